/*
 * Edits a device's set-up text in place and converts it to and from its one-line transport form.
 * Each edit first finds the key's position, then either swaps the content of that line or puts a
 * new line in front of the end mark. Positions are plain byte offsets, so an edit that changes the
 * length makes offsets further on stale and they must be looked up again. The code holds no state
 * between calls; the caller's text is the only thing changed.
 */
#include "SetupEdit.h"

namespace SetupEdit {

namespace {
const QByteArray kEnd = "END_OV_SETUP";

// Start of the line holding pos: the key, or the '#' right before it.
qsizetype lineStartOf(const QByteArray &text, qsizetype keyPos)
{
    return keyPos > 0 && text[keyPos - 1] == '#' ? keyPos - 1 : keyPos;
}

// Does nothing when no line feed follows keyPos, so an unterminated last line is never edited. For
// "#k=1\r\n" with keyPos 1 and the line "k=2", bytes 0 to 3 are replaced, giving "k=2\r\n".
void replaceLine(QByteArray &text, qsizetype keyPos, const QByteArray &line)
{
    const qsizetype start = lineStartOf(text, keyPos);
    const qsizetype lf = text.indexOf('\n', keyPos);
    if (lf < 0)
        return;
    // A CR before the line feed stays with it.
    const qsizetype end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    text.replace(start, end - start, line);
}

void insertBeforeEnd(QByteArray &text, const QByteArray &line)
{
    const qsizetype end = text.indexOf(kEnd);
    if (end < 0)
        return;
    // Whatever followed the end mark is dropped here. Without a mark the text is left as it was.
    text.truncate(end);
    text += line + '\n' + kEnd;
}
} // namespace

QByteArray MakeEmptySetup() { return "BEGIN_OV_SETUP V1.1\r\nEND_OV_SETUP\r\n"; }

qsizetype FindKey(const QByteArray &text, const QByteArray &key)
{
    if (key.isEmpty())
        return -1;
    qsizetype at = 0;
    while ((at = text.indexOf(key, at)) >= 0) {
        qsizetype lineStart = at;
        if (lineStart > 0 && text[lineStart - 1] == '#')
            --lineStart;
        const bool atLineStart = lineStart == 0 || text[lineStart - 1] == '\n' || text[lineStart - 1] == '\r';
        const qsizetype after = at + key.size();
        if (atLineStart && after < text.size() && text[after] == '=')
            return at;
        // A hit inside a longer key or a value is skipped whole, and the search goes on behind it.
        at = after;
    }
    return -1;
}

void SetSetupValue(QByteArray &text, const QByteArray &key, const QByteArray &value)
{
    if (value.isEmpty())
        return;
    const qsizetype pos = FindKey(text, key);
    if (pos >= 0)
        replaceLine(text, pos, key + '=' + value);
    else
        insertBeforeEnd(text, key + '=' + value);
}

QByteArray GetSetupValue(const QByteArray &text, qsizetype position)
{
    if (position < 0 || (position > 0 && text[position - 1] == '#'))
        return {};
    const qsizetype eq = text.indexOf('=', position);
    const qsizetype lf = text.indexOf('\n', position);
    // An '=' beyond the line feed belongs to a later line, so this line has no value.
    if (eq < 0 || lf < 0 || eq > lf)
        return {};
    QByteArray v = text.mid(eq + 1, lf - eq - 1);
    if (v.endsWith('\r'))
        v.chop(1);
    return v;
}

void RemoveSetupLine(QByteArray &text, qsizetype position)
{
    if (position < 0)
        return;
    replaceLine(text, position, QByteArray());
}

void SetTerminalName(QByteArray &text, const QByteArray &name)
{
    if (name.isEmpty())
        return;
    const qsizetype enc = FindKey(text, "ovname_encoding_string");
    // A commented-out encoding line reads as empty and therefore counts as off.
    const bool encoding = enc >= 0 && GetSetupValue(text, enc) == "yes";
    const qsizetype ov = FindKey(text, "tcp_ovname");
    if (ov >= 0) {
        const QByteArray v = GetSetupValue(text, ov);
        // An existing tcp_ovname survives only when encoding is on and its value holds "<$".
        if (!(encoding && v.contains("<$")))
            RemoveSetupLine(text, ov);
    }
    RemoveSetupLine(text, FindKey(text, "ethernet_ovname"));
    RemoveSetupLine(text, FindKey(text, "ethernet_ovDNS"));
    const QByteArray line = "ethernet_dhcp_ovname=" + name;
    const qsizetype dhcp = FindKey(text, "ethernet_dhcp_ovname");
    if (dhcp >= 0) {
        replaceLine(text, dhcp, line);
        return;
    }
    // Looked up again because the lines emptied above may have shifted the earlier position.
    const qsizetype encAgain = FindKey(text, "ovname_encoding_string");
    if (encAgain >= 0) {
        const qsizetype lf = text.indexOf('\n', encAgain);
        if (lf < 0 || text.indexOf('\n', lf + 1) < 0)
            return;
        replaceLine(text, lf + 1, line);
        return;
    }
    insertBeforeEnd(text, line);
}

TerminalValues SplitTerminalValues(const QByteArray &values)
{
    TerminalValues t;
    QByteArray *out[4] = {&t.Name, &t.IP, &t.Mask, &t.Router};
    int part = 0;
    for (const char c : values) {
        if (c == ',') {
            ++part;
            continue;
        }
        if (part < 4)
            out[part]->append(c);
    }
    return t;
}

void ApplyDeviceValues(QByteArray &text, const QByteArray &values, bool resetAutoConf)
{
    const TerminalValues v = SplitTerminalValues(values);
    if (!v.IP.isEmpty()) {
        SetSetupValue(text, "ethernet_dhcp_used", "no");
        SetSetupValue(text, "ethernet_ipaddr", v.IP);
    }
    SetTerminalName(text, v.Name);
    SetSetupValue(text, "ethernet_netmask", v.Mask);
    SetSetupValue(text, "tcp_router1_ip", v.Router);
    // The target is a constant, so SetSetupValue's own check for an empty value would not hold it
    // back when there is no router.
    if (!v.Router.isEmpty())
        SetSetupValue(text, "tcp_router1_target", "default");
    if (resetAutoConf)
        SetSetupValue(text, "term_autoconf_force", "no");
    // Inserting a line leaves the end mark without its line feed, so it is put back once all edits
    // are done.
    if (!text.endsWith('\n'))
        text += '\n';
}

QByteArray EscapeSetup(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (const char ch : text) {
        // Unsigned, so that bytes from 128 up pass the test against 32 instead of counting as
        // negative and being lost.
        const uchar c = uchar(ch);
        if (c == '<')
            out += "&lt;";
        else if (c == '\n')
            out += "<BR>";
        else if (c == '\t')
            out += ' ';
        else if (c >= 32)
            out += ch;
    }
    return out;
}

QByteArray UnescapeSetup(const QByteArray &text)
{
    QByteArray out = text;
    // Line breaks must come first: a literal "<BR>" travels as "&lt;BR>", and decoding "&lt;"
    // earlier would turn it into a line break.
    out.replace("<BR>", "\r\n");
    out.replace("&lt;", "<");
    if (out.endsWith("\r\n"))
        out.chop(2);
    return out;
}

} // namespace SetupEdit
