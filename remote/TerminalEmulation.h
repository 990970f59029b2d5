#pragma once
#include "TerminalScreen.h"

#include <QByteArray>
#include <array>
#include <bitset>
#include <cstring>
#include <functional>

// The set-up terminal's byte reader: one state machine for the telnet
// commands with the option negotiation a device's set-up server expects, the
// terminal-type exchange, and the device's subset of escape sequences.
// Printable bytes are written into the screen. The state persists between
// blocks, so a sequence or a command split anywhere is read as one.
namespace vesk::remote {

class TerminalEmulation {
public:
    enum class State { Data, Escape, Sequence, Command, Option, Subnegotiation };

    static constexpr int MaxParams = 6;
    // Longer parameter texts keep their first characters: no value the
    // screen can use needs more.
    static constexpr int MaxParamText = 15;

    explicit TerminalEmulation(TerminalScreen &screen) : m_screen(screen) {}

    // Negotiation answers, each one block, sent at once. Without it (a serial
    // line) the answers are dropped.
    std::function<void(const QByteArray &)> SendAnswer;
    // The workstation's beep (byte 7).
    std::function<void()> Beep;
    // A sequence with a final byte the device's subset does not have; told
    // once per final byte until the next Reset.
    std::function<void(quint8 final)> UnknownSequence;

    // Set by every ESC byte: the device sent a set-up screen.
    bool SetupScreenSeen = false;

    State ParserState() const { return m_state; }
    // Back to Data (a new connection); forgets the reported sequences.
    void Reset();

    void Process(const char *data, qsizetype size);
    void Process(const QByteArray &block) { Process(block.constData(), block.size()); }

    // The value of a parameter text: the decimal number at its start
    // (leading blanks skipped, an optional sign; 0 when there is none),
    // held within +-99999.
    static int Value(const char *text, int length);

private:
    struct Param {
        std::array<char, MaxParamText> text {};
        int length = 0;
        // Against a literal: its length is known, so the compare is a few loads.
        template <std::size_t N>
        bool is(const char (&s)[N]) const
        {
            return length == int(N - 1) && std::memcmp(text.data(), s, N - 1) == 0;
        }
        int value(int from = 0) const;
        bool startsWith(char c) const { return length > 0 && text[0] == c; }
    };

    void putChar(quint8 c);
    // Writes the printable bytes from p on (at least one) and returns where they end.
    const quint8 *putText(const quint8 *p, const quint8 *end);
    // Reads a sequence's bytes from p on; returns where it stopped (its end
    // byte read and executed, or the block's end).
    const quint8 *readSequence(const quint8 *p, const quint8 *end);
    void startSequence();
    void endParam();
    void execute(quint8 final);
    void attribute(const Param &p);
    void answer(std::initializer_list<quint8> bytes);
    void answerOption(quint8 command, quint8 option);

    TerminalScreen &m_screen;
    State m_state = State::Data;
    quint8 m_command = 0;
    int m_subnegCount = 0;
    quint8 m_subnegFirst = 0;
    // The parameters read so far, the one being read at m_paramCount; those
    // past the sixth are read into the spare one and dropped.
    std::array<Param, MaxParams + 1> m_params {};
    int m_paramCount = 0;
    std::bitset<256> m_reported;
};

}
