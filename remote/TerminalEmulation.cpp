/*
 * Turns the byte stream of a telnet session into changes of a TerminalScreen. Process drives a
 * state machine: plain text goes to the screen in runs, escape sequences are collected and then
 * executed, and telnet commands are answered through SendAnswer. The state, the parameters
 * collected and the pending telnet command live in members, so a sequence may be split between two
 * calls at any byte. Cursor, colours and other attributes live in the screen and carry over from
 * one run to the next.
 */
#include "TerminalEmulation.h"

#include "mVariable.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::remote {

namespace {
constexpr quint8 ESC = 27;
constexpr quint8 IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr quint8 OptEcho = 1, OptSuppressGoAhead = 3, OptTerminalType = 24;
constexpr quint8 TerminalTypeIs = 0;

// Bytes that the Data state writes as they are; the others are read one by one.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t {};
    t.fill(true);
    // Other control bytes, tab (9) among them, count as plain and go to the screen as character
    // codes.
    for (int b : {0, 7, 8, 10, 13, int(ESC), int(IAC)})
        t[b] = false;
    return t;
}();
}

// Only the parser starts afresh; the screen's contents, cursor and attributes stay. Clearing
// m_reported lets an unknown final byte be reported once more.
void TerminalEmulation::Reset()
{
    m_state = State::Data;
    startSequence();
    m_reported.reset();
}

// Reads a number leniently: leading blanks and one sign are accepted, and reading stops at the
// first other character. "12x" gives 12 and an empty text 0.
int TerminalEmulation::Value(const char *text, int length)
{
    int i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int v = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min(v * 10 + (text[i] - '0'), 99999);
    return negative ? -v : v;
}

// Reads the number behind a prefix: "=5" from position 1 gives 5. Cutting from to the length makes
// an empty parameter give 0.
int TerminalEmulation::Param::value(int from) const
{
    from = std::min(from, length);
    return Value(text.data() + from, length - from);
}

// The reply is handed over as one block; without a SendAnswer callback it is dropped.
void TerminalEmulation::answer(std::initializer_list<quint8> bytes)
{
    if (!SendAnswer)
        return;
    QByteArray block;
    block.reserve(int(bytes.size()));
    for (quint8 b : bytes)
        block.append(char(b));
    SendAnswer(block);
}

// Agrees only to echo and suppress go ahead from the server, and to terminal type from this side:
// IAC WILL 1 gets IAC DO 1, while IAC DO 31 gets IAC WONT 31.
void TerminalEmulation::answerOption(quint8 command, quint8 option)
{
    // A WONT or DONT asks for nothing we have agreed to keep: no answer, so
    // that no negotiation loop can start.
    if (command == WILL)
        answer({IAC, quint8(option == OptEcho || option == OptSuppressGoAhead ? DO : DONT), option});
    else if (command == DO)
        answer({IAC, quint8(option == OptTerminalType ? WILL : WONT), option});
}

void TerminalEmulation::putChar(quint8 c)
{
    TerminalScreen &s = m_screen;
    if (c == 13) {
        // The two line codes are independent: carriage return keeps the row, line feed keeps the
        // column.
        s.CursorCol = 0;
        return;
    }
    if (c == 10) {
        if (++s.CursorRow > s.LastRow)
            s.ScrollUp();
        return;
    }
    // In the high half a byte stands for the glyph 128 above it; a byte that
    // is already there stays itself.
    const quint8 code = s.HighHalf ? quint8(c | 0x80) : c;
    s.DrawCell(s.CursorCol, s.CursorRow, code, s.CurFore, s.CurBack, s.BoldOffset, s.CurUnderline);
    if (++s.CursorCol >= TerminalScreen::Columns) {
        s.CursorCol = 0;
        // Past the last row the cursor wraps to the top; the screen does not scroll.
        if (++s.CursorRow > s.LastRow)
            s.CursorRow = 0;
    }
}

// Writes a run of plain bytes row by row and returns the first byte it did not take. The caller
// must pass at least one byte, already known to be plain, since the first is taken untested. With
// 5 columns left and 12 plain bytes, the first pass writes 5 and wraps, and the next goes on with
// the other 7.
const quint8 *TerminalEmulation::putText(const quint8 *p, const quint8 *end)
{
    TerminalScreen &s = m_screen;
    const quint8 high = s.HighHalf ? 0x80 : 0;
    do {
        // Up to the row's end, where the cursor wraps.
        const qsizetype room = std::max(1, TerminalScreen::Columns - s.CursorCol);
        const quint8 *stop = end - p > room ? p + room : end;
        const quint8 *q = p + 1;
        while (q < stop && kPlain[*q])
            ++q;
        const int n = int(q - p);
        s.WriteText(s.CursorCol, s.CursorRow, p, n, high);
        p = q;
        if ((s.CursorCol += n) >= TerminalScreen::Columns) {
            s.CursorCol = 0;
            // Past the last row the cursor wraps to the top; the screen does not scroll.
            if (++s.CursorRow > s.LastRow)
                s.CursorRow = 0;
        }
    } while (p < end && kPlain[*p]);
    return p;
}

// Setting the lengths to zero is enough, as old text beyond a length is not read. Parameters that
// a sequence omits then count as empty in execute.
void TerminalEmulation::startSequence()
{
    m_paramCount = 0;
    for (Param &p : m_params)
        p.length = 0;
}

void TerminalEmulation::endParam()
{
    // Parameters past the sixth are read into the spare one and dropped.
    if (m_paramCount < MaxParams)
        ++m_paramCount;
    m_params[m_paramCount].length = 0;
}

// Collects parameter text up to the final byte, the first one of 64 or above, and returns the
// position after it. In "1;31m" the ";" closes "1", the "m" closes "31", and execute sees two
// parameters. When the bytes run out first, the state stays Sequence and the next call continues
// the same parameter.
const quint8 *TerminalEmulation::readSequence(const quint8 *p, const quint8 *end)
{
    for (; p < end; ++p) {
        const quint8 c = *p;
        if (c == ';') {
            endParam();
        } else if (c < 64) {
            Param &cur = m_params[m_paramCount];
            // Characters beyond MaxParamText are dropped, but the sequence still runs to its end.
            if (cur.length < MaxParamText)
                cur.text[cur.length++] = char(c);
        } else {
            // Closing the last parameter here counts it even when empty, so "ESC[m" has one empty
            // parameter and resets the attributes.
            endParam();
            m_state = State::Data;
            execute(c);
            return p + 1;
        }
    }
    return p;
}

void TerminalEmulation::attribute(const Param &p)
{
    TerminalScreen &s = m_screen;
    if (p.length == 0 || p.is("0")) {
        s.ResetAttributes();
        return;
    }
    if (p.is("1"))
        s.BoldOffset = 8;
    else if (p.is("4"))
        s.CurUnderline = true;
    else if (p.is("7"))
        std::swap(s.CurFore, s.CurBack);
    else if (p.is("10"))
        s.HighHalf = false;
    else if (p.is("12"))
        s.HighHalf = true;
    else if (const int v = p.value(); v >= 30 && v <= 37)
        s.CurFore = v - 30;
    else if (v >= 40 && v <= 47)
        s.CurBack = v - 40;
}

// Runs one complete sequence, chosen by its final byte. Device-specific forms are told apart by
// the text of the first parameter, such as "<3" or "=5".
void TerminalEmulation::execute(quint8 final)
{
    TerminalScreen &s = m_screen;
    const Param &p0 = m_params[0];
    const Param &p1 = m_params[1];
    const Param &p2 = m_params[2];
    // Only a missing count means 1; an explicit 0 stays 0 and moves nothing.
    const int n = p0.length == 0 ? 1 : p0.value();
    const int last = s.LastRow;
    switch (final) {
    case '@':
        if (p0.is("<0"))
            s.CursorEnabled = false;
        else if (p0.is("<1"))
            s.CursorEnabled = true;
        break;
    case 'A':
        if (p0.startsWith('=')) {
            const int i = p0.value(1);
            if (i >= 0 && i < int(mVariable::Palette.size()))
                s.SetBorderColor(mVariable::Palette[i]);
        } else {
            s.CursorRow = std::clamp(s.CursorRow - n, 0, last);
        }
        break;
    case 'B': {
        const int row = s.CursorRow + n;
        // Exactly one row past the end wraps to the top, while a larger step stops at the last
        // row. From row 20 with last row 24, a count of 5 gives row 0 and a count of 9 gives row
        // 24.
        s.CursorRow = row == last + 1 ? 0 : std::clamp(row, 0, last);
        break;
    }
    case 'C':
        if (p0.startsWith('=')) {
            // The two numbers are compared, not stored: "=14;12" hides the cursor and "=12;14"
            // shows it.
            s.CursorEnabled = p1.value() >= p0.value(1);
        } else {
            const int col = s.CursorCol + n;
            // Same rule as for rows: landing exactly on Columns wraps to column 0, going further
            // stops at the last column.
            s.CursorCol = col == TerminalScreen::Columns ? 0 : std::clamp(col, 0, TerminalScreen::Columns - 1);
        }
        break;
    case 'D':
        if (!p0.is("="))
            s.CursorCol = std::clamp(s.CursorCol - n, 0, TerminalScreen::Columns - 1);
        break;
    case 'E':
        // Accepted without effect, which keeps it from being reported as unknown below.
        break;
    case 'G':
        if (p0.is("<3")) {
            const int entry = p1.value(), color = p2.value();
            if (entry >= 0 && entry < TerminalScreen::ColorCount && color >= 0 && color < int(mVariable::Palette.size()))
                s.SetColor(entry, mVariable::Palette[color]);
        }
        break;
    case 'H': {
        // Positions count from 1 on the wire. A missing one reads as 0, becomes -1 and is clamped
        // to 0, so "ESC[H" goes to the top left corner.
        const int row = std::clamp(p0.value() - 1, 0, TerminalScreen::BufferRows - 1);
        s.CursorCol = std::clamp(p1.value() - 1, 0, TerminalScreen::Columns - 1);
        s.CursorRow = row;
        // A row below the present last row is passed to SetScreenRows, unlike the relative moves,
        // which stay within LastRow.
        if (row > s.LastRow)
            s.SetScreenRows(row);
        break;
    }
    case 'J':
        if (p0.is("2"))
            s.ClearScreen();
        break;
    case 'M':
        s.DeleteLines(n);
        break;
    case 'm':
        // Applied from left to right, so "0;1;31" resets first and then sets bold and colour 1.
        for (int i = 0; i < m_paramCount; ++i)
            attribute(m_params[i]);
        break;
    case 'h':
        if (p0.is("?25"))
            s.CursorEnabled = true;
        break;
    case 'l':
        if (p0.is("?25"))
            s.CursorEnabled = false;
        break;
    default:
        if (!m_reported[final]) {
            m_reported[final] = true;
            if (UnknownSequence)
                UnknownSequence(final);
        }
        break;
    }
}

void TerminalEmulation::Process(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const quint8 *>(data);
    const auto *end = p + size;
    while (p < end) {
        const quint8 c = *p;
        switch (m_state) {
        case State::Data:
            if (kPlain[c]) {
                p = putText(p, end);
                // putText has already moved p past the run; the step at the loop's end would skip
                // a byte.
                continue;
            }
            switch (c) {
            case 0:
                break;
            case 7:
                if (Beep)
                    Beep();
                break;
            case 8:
                if (m_screen.CursorCol > 0)
                    --m_screen.CursorCol;
                break;
            case ESC:
                SetupScreenSeen = true;
                m_state = State::Escape;
                break;
            case IAC:
                m_state = State::Command;
                break;
            default:
                putChar(c);
                break;
            }
            break;
        case State::Escape:
            // Set first, so that one byte after ESC ends the escape unless it is "[".
            m_state = State::Data;
            if (c == '[') {
                startSequence();
                m_state = State::Sequence;
            } else if (c == '7') {
                m_screen.SavedRow = m_screen.CursorRow;
                m_screen.SavedCol = m_screen.CursorCol;
            } else if (c == '8') {
                // Clamped again because the number of rows may have changed since the position was
                // saved.
                m_screen.CursorRow = std::clamp(m_screen.SavedRow, 0, m_screen.LastRow);
                m_screen.CursorCol = std::clamp(m_screen.SavedCol, 0, TerminalScreen::Columns - 1);
            } else {
                // Not a sequence of the device: the ESC shows as its glyph, this byte is lost.
                putChar(ESC);
            }
            break;
        case State::Sequence:
            p = readSequence(p, end);
            continue;
        case State::Command:
            if (c == SB) {
                m_subnegCount = 0;
                m_state = State::Subnegotiation;
            } else if (c >= WILL && c <= DONT) {
                m_command = c;
                m_state = State::Option;
            } else {
                // A doubled IAC is the data byte 255; other two-byte commands are dropped.
                if (c == IAC)
                    putChar(IAC);
                m_state = State::Data;
            }
            break;
        case State::Option:
            m_state = State::Data;
            answerOption(m_command, c);
            break;
        case State::Subnegotiation:
            if (c == SE) {
                m_state = State::Data;
                // The request IAC SB 24 1 IAC SE gets here with 24 as its first byte; the bytes
                // after it are only counted.
                if (m_subnegCount > 0 && m_subnegFirst == OptTerminalType)
                    answer({IAC, SB, OptTerminalType, TerminalTypeIs, 'o', 'r', 'v', 'a', IAC, SE});
            } else {
                if (m_subnegCount == 0)
                    m_subnegFirst = c;
                // Only empty or not empty matters, so the count stops at 2 however long the block
                // is.
                m_subnegCount = std::min(m_subnegCount + 1, 2);
            }
            break;
        }
        ++p;
    }
}

}
