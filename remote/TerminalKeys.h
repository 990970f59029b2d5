#pragma once
#include <QByteArray>
#include <QString>

// What a key typed in the set-up terminal sends to the device.
namespace vesk::remote {

struct TerminalKey {
    QByteArray bytes;         // empty: the key sends nothing
    bool toggleCursor = false; // Insert: the cursor switches between a bar and a block
};

// key: a Qt::Key value; text: the text the key produces. The editing and
// function keys send the device's sequences whatever the modifiers; other
// keys send their character in the workstation's character set (Windows-1252),
// Enter the two bytes 13 0, the euro sign the byte 164 (ISO 8859-15).
TerminalKey TerminalKeyBytes(int key, const QString &text);

}
