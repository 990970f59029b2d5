/*
 * Turns a device's statistics and set-up texts into a tree of keyed nodes. ParseStatistics and
 * ParsePortTraffic read the statistics line by line, note who is connected, and then call
 * ParseSetup or ParsePortSetup, which look up set-up values and use those notes to mark sessions,
 * ports and channels. The word table, read position and connected table in Builder are shared by
 * these steps, so the statistics must be read first. The fixed top nodes must be in the tree
 * beforehand, since Tree refuses a child whose parent is absent.
 */
#include "InfoTree.h"
#include "mString.h"

#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mVariable.h"

namespace InfoTree {

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
const QString Crlf = QStringLiteral("\r\n");
} // namespace

// ---------------------------------------------------------------- Tree

bool Tree::add(const QString &parent, const QString &key, const QString &text, const QString &image)
{
    // An empty key is refused because an empty parent means a root, so no child could name such a
    // node.
    if (key.isEmpty() || contains(key))
        return false;
    if (!parent.isEmpty() && !contains(parent))
        return false;
    m_nodes.push_back(Node{key, parent, text, image, false});
    return true;
}

void Tree::remove(const QString &key)
{
    if (!contains(key))
        return;
    // Nodes are added after their parent, so one pass in order finds every descendant.
    QStringList gone{key};
    // gone grows during the walk: with B under A and C under B, removing A drops A, then B because
    // A is in gone, then C because B is. The nodes that stay keep their order.
    std::vector<Node> kept;
    kept.reserve(m_nodes.size());
    for (const Node &n : m_nodes) {
        if (n.key == key || (!n.parent.isEmpty() && gone.contains(n.parent))) {
            if (n.key != key)
                gone.append(n.key);
            continue;
        }
        kept.push_back(n);
    }
    m_nodes.swap(kept);
}

int Tree::indexOf(const QString &key) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].key == key)
            return int(i);
    return -1;
}

const Node *Tree::find(const QString &key) const
{
    // The pointer goes into the vector and holds only until a node is added or removed.
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_nodes[size_t(i)];
}

void Tree::setText(const QString &key, const QString &text)
{
    const int i = indexOf(key);
    if (i >= 0)
        m_nodes[size_t(i)].text = text;
}

void Tree::setExpanded(const QString &key, bool on)
{
    const int i = indexOf(key);
    if (i >= 0)
        m_nodes[size_t(i)].expanded = on;
}

QStringList Tree::children(const QString &key) const
{
    QStringList out;
    for (const Node &n : m_nodes)
        if (n.parent == key)
            out.append(n.key);
    return out;
}

// ---------------------------------------------------------------- Builder

Builder::Builder()
{
    // The order counts: ParseStatistics takes the name for "para." from index 2, "parallel". The
    // same words are prefixes of set-up keys and the keys of the port nodes.
    const char *const names[11] = {"aux1", "aux2", "parallel", "usb1", "usb2", "usb3",
                                   "usb4", "net1", "net2",     "net3", "net4"};
    for (size_t i = 0; i < 11; ++i)
        PortKeywords[i] = QString::fromLatin1(names[i]);
}

// For "ab" CR LF "cd" CR LF at position 1, start is 0 and p is 2; the position becomes 5, the "c",
// and the result is "ab" with its CR. That CR tells a blank line from the end of the text: the end
// gives an empty string and leaves the position alone, so later calls give it again.
QString Builder::ReadLine()
{
    const qsizetype start = std::max<qsizetype>(StatisticsPos, 1) - 1;
    if (start >= StatisticsText.size())
        return QString();
    const qsizetype p = StatisticsText.indexOf(Crlf, start);
    if (p < 0)
        return QString();
    StatisticsPos = p + 3; // 1-based position after the LF
    return StatisticsText.mid(start, p - start + 1);
}

// The whole table is cleared first, so a word the line does not have reads as empty and the
// callers can test word(3) or word(5) without looking at the count. CR counts as a blank, so it
// never ends up in a word.
int Builder::SplitWords(const QString &line)
{
    for (QString &w : LineWords)
        w.clear();
    int n = 0;
    bool inWord = false;
    for (const QChar c : line) {
        if (c.unicode() > 32) {
            if (!inWord) {
                inWord = true;
                ++n;
            }
            // Words past the table are dropped; the line is still walked to the end.
            if (n <= MaxWords)
                LineWords[size_t(n)] += c;
        } else {
            inWord = false;
        }
    }
    // n went on counting past the table; a line of 35 words gives 30 here, which keeps the
    // callers' loops inside LineWords.
    m_wordCount = std::min(n, int(MaxWords));
    return m_wordCount;
}

// Index 0 of the table stays unused so that 0 can mean no entry. The compare is case-sensitive, so
// callers must pass the spelling the statistics parser stored.
int Builder::FindSession(const QString &name) const
{
    for (int i = 1; i <= ConnectedCount && i <= MaxConnected; ++i)
        if (ConnectedNames[size_t(i)] == name)
            return i;
    return 0;
}

QString Builder::GetWirelessMac() const
{
    const qsizetype w = SetupBuffer.indexOf(QLatin1String("WIRELESS"));
    if (w < 0)
        return QString();
    const QLatin1String macWord("MAC address");
    const qsizetype m = SetupBuffer.indexOf(macWord, w);
    if (m < 0)
        return QString();
    // Two characters between the label and the address are skipped; 17 is six two-digit groups and
    // five separators. A text that ends sooner gives what is left.
    return SetupBuffer.mid(m + macWord.size() + 2, 17);
}

QString Builder::value(const QString &key) const { return mVariable::GetSetupValue(SetupBuffer, key); }

void Builder::addConnected(const QString &name, const QString &peer)
{
    // Entries past the table are ignored.
    if (ConnectedCount >= MaxConnected)
        return;
    ++ConnectedCount;
    ConnectedNames[size_t(ConnectedCount)] = name;
    ConnectedPeers[size_t(ConnectedCount)] = peer;
}

// A refused add passes silently: below a removed or absent parent, later nodes are simply left
// out, and without a tree nothing is stored.
void Builder::add(const QString &parent, const QString &key, const QString &text, const QString &image)
{
    if (tree)
        tree->add(parent, key, text, image);
}

void Builder::connectionLook(const QString &name, const QString &label, bool parenthesised, QString &text,
                             QString &image) const
{
    // For label "aux1" and peer "alpha" the text is "aux1 (", the connected message, then "
    // alpha)"; without parentheses it starts "aux1: " and nothing closes it. Off line there are no
    // statistics to judge by, so an entry not found shows its label alone.
    const int n = FindSession(name);
    const QString open = parenthesised ? QStringLiteral(" (") : QStringLiteral(": ");
    const QString close = parenthesised ? QStringLiteral(")") : QString();
    if (n > 0) {
        image = QStringLiteral("Connect");
        text = label + open + msg("STATUS_MSG_STATUSCONNECT") + QLatin1Char(' ') + ConnectedPeers[size_t(n)] + close;
    } else {
        image = QStringLiteral("Disconnect");
        text = OffLineMode ? label : label + open + msg("STATUS_MSG_STATUSNOTCONNECT") + close;
    }
}

// ---------------------------------------------------------------- first family

void Builder::ParseStatistics(const QString &mac)
{
    ConnectedCount = 0;
    // -1 means the statistics had no USB section, which ParseSetup tells from 0, a section without
    // devices. The read position is not reset here; the caller sets it with the text.
    UsbDeviceCount = -1;
    int trafficBlocks = 0;
    const bool wireless = mOrvaDevice::HasWireless(mac);

    for (;;) {
        QString line = ReadLine();
        SplitWords(line);
        if (word(1) == QLatin1String("Output")) {
            // The line after the heading has the in and out figures as its first two words; one
            // line is skipped, and all words of the next are summed as errors, so "2 0 1" gives 3.
            SplitWords(ReadLine());
            QString text = msg("STATUS_MSG_TRAFFIC") + QStringLiteral(": in=") + word(1) + QStringLiteral(" / out=")
                           + word(2);
            ReadLine();
            // Read into line, not a temporary, so that a text ending inside the block is seen by
            // the end test below.
            line = ReadLine();
            const int n = SplitWords(line);
            qint64 errors = 0;
            for (int i = 1; i <= n; ++i)
                errors += mString::LeadingInteger(word(i), NumberCap);
            text += QStringLiteral(" / Errors=") + QString::number(errors);
            ++trafficBlocks;
            // One node per interface; any further block is read and dropped.
            if (trafficBlocks == 1)
                add(QStringLiteral("Network"), QStringLiteral("Traffic"), text);
            else if (trafficBlocks == 2 && wireless)
                add(QStringLiteral("Wireless"), QStringLiteral("WTraffic"), text);
        }
        if (word(3) == QLatin1String("Connected")) {
            // The statistics write "para." where the set-up keys have "parallel"; the name must
            // match the port keyword or FindSession would miss it.
            const QString name = word(1) == QLatin1String("para.") ? PortKeywords[2] : word(1);
            addConnected(name, word(5));
        }
        if (word(1) == QLatin1String("USB") && word(2) == QLatin1String("DEVICES")) {
            UsbDeviceCount = 0;
            ReadLine();
            for (;;) {
                const QString dev = ReadLine();
                // A blank line, an indented line or the end of the text closes the list. Devices
                // past the table are still read, so the loop gets to that end.
                if (dev.isEmpty() || dev.startsWith(u' ') || dev == QLatin1String("\r"))
                    break;
                if (UsbDeviceCount < MaxUsbDevices) {
                    ++UsbDeviceCount;
                    UsbDevices[size_t(UsbDeviceCount)] = dev.chopped(1);
                }
            }
            ParseSetup(mac);
            return;
        }
        // With no statistics text the first line is already empty, so the tree is still built from
        // the set-up text alone.
        if (line.isEmpty()) {
            ParseSetup(mac);
            return;
        }
    }
}

void Builder::ParseSetup(const QString &mac)
{
    const QString network = QStringLiteral("Network");
    const QString wirelessNode = QStringLiteral("Wireless");

    // 1. Name.
    QString name = value(QStringLiteral("ethernet_ovname"));
    if (name.isEmpty())
        name = value(QStringLiteral("tcp_ovname"));
    const QString nameText = msg("MAIN_LSV_COL1") + QStringLiteral(": ") + name;
    if (!name.isEmpty())
        add(network, QStringLiteral("FQDN"), nameText);

    // 2. Ethernet address.
    QString address = value(QStringLiteral("#ethernet_ipaddr"));
    if (!address.isEmpty()) {
        if (value(QStringLiteral("ethernet_dhcp_used")) == QLatin1String("yes"))
            address += QStringLiteral(" (DHCP)");
        add(network, QStringLiteral("IP"), msg("MAIN_LSV_COL3") + QStringLiteral(": ") + address);
    } else if (tree) {
        // This also drops the Traffic and FQDN nodes added earlier under Network.
        tree->remove(network);
    }

    // 3. Wireless interface; its nodes have keys of their own, apart from the Ethernet ones.
    if (mOrvaDevice::HasWireless(mac)) {
        QString waddress = value(QStringLiteral("#wireless_ipaddr"));
        if (!waddress.isEmpty()) {
            if (!name.isEmpty())
                add(wirelessNode, WirelessFqdnKey, nameText);
            if (value(QStringLiteral("wireless_dhcp_used")) == QLatin1String("yes"))
                waddress += QStringLiteral(" (DHCP)");
            add(wirelessNode, WirelessIpKey, msg("MAIN_LSV_COL3") + QStringLiteral(": ") + waddress);
            add(wirelessNode, WirelessMacKey, msg("MAIN_LSV_COL2") + QStringLiteral(": ") + GetWirelessMac());
        } else if (tree) {
            tree->remove(wirelessNode);
        }
    }

    // 4. Remote desktop.
    const QString desktop = QStringLiteral("Desktop");
    const QString kind = value(QStringLiteral("remdsk_active"));
    if (!kind.isEmpty() && kind != QLatin1String("no")) {
        add(desktop, QStringLiteral("dsk_type"), msg("STATUS_MSG_TYPE") + QStringLiteral(": ") + kind);
        const QString master = value(QStringLiteral("remdsk_masterbr"));
        if (!master.isEmpty())
            add(desktop, QStringLiteral("dsk_srv"),
                msg("STATUS_MSG_SERVER") + QStringLiteral(": ") + master + QLatin1Char(':')
                    + value(QStringLiteral("remdsk_portbr")));
        const QString nb = value(QStringLiteral("remdsk_nbsession"));
        if (!nb.isEmpty())
            add(desktop, QStringLiteral("dsk_nb"), msg("STATUS_MSG_SESSION") + QStringLiteral(": ") + nb);
    } else if (tree) {
        tree->remove(desktop);
    }

    // 5. Sessions.
    for (int i = 1; i <= SessionCount; ++i) {
        // Lower case is the prefix of the set-up keys; upper case is the node key and the name
        // FindSession looks for, so "s3" and "S3" cannot be swapped.
        const QString s = QStringLiteral("s%1").arg(i);
        const QString S = QStringLiteral("S%1").arg(i);
        const QString skind = value(s + QStringLiteral("_predefined_setup"));
        if (skind.isEmpty() || skind == QLatin1String("Undefined"))
            continue;
        QString label = value(s + QStringLiteral("_associate_label"));
        if (label.isEmpty())
            label = QStringLiteral("Session %1").arg(i);
        QString text, image;
        connectionLook(S, label, true, text, image);
        add(QStringLiteral("Sessions"), S, text, image);
        const QString host = value(s + QStringLiteral("_associate_host"));
        if (!host.isEmpty())
            add(S, QStringLiteral("server") + S, msg("STATUS_MSG_SERVER") + QStringLiteral(": ") + host);
        add(S, QStringLiteral("proto") + S, msg("STATUS_MSG_TYPE") + QStringLiteral(": ") + skind);
        const QString devname = value(s + QStringLiteral("_associate_devname"));
        if (!devname.isEmpty())
            add(S, QStringLiteral("devname") + S, QStringLiteral("DEVNAME=") + devname);
        const QString term = value(s + QStringLiteral("_associate_term"));
        if (!term.isEmpty())
            add(S, QStringLiteral("term") + S, QStringLiteral("TERM=") + term);
        QString geometry;
        // The first key with a value wins, and the last one is shared by all sessions: with no
        // geometry of its own, session 2 shows term_default_geometry.
        for (const QString &k : {s + QStringLiteral("_rdp_geometry"), s + QStringLiteral("_ica_geometry"),
                                 s + QStringLiteral("_vnc_geometry"), s + QStringLiteral("_display_geometry"),
                                 QStringLiteral("term_default_geometry")}) {
            geometry = value(k);
            if (!geometry.isEmpty())
                break;
        }
        if (!geometry.isEmpty())
            add(S, QStringLiteral("resolution") + S, msg("STATUS_MSG_RESOLUTION") + QStringLiteral(": ") + geometry);
    }

    // 6. Ports.
    for (size_t pi = 0; pi < PortKeywords.size(); ++pi) {
        const QString &P = PortKeywords[pi];
        const QString service = value(P + QStringLiteral("_service"));
        const QString printer = value(P + QStringLiteral("_associate_prnname"));
        const QString printer2 = value(P + QStringLiteral("_associate_prnname2"));
        const QString com = value(P + QStringLiteral("_associate_comname"));
        const QString host = P.startsWith(QLatin1String("net")) ? value(P + QStringLiteral("_host")) : QString();
        const bool hasService = !service.isEmpty() && service != QLatin1String("none");
        if (!hasService && printer.isEmpty() && com.isEmpty())
            continue;
        QString text, image;
        connectionLook(P, P, true, text, image);
        add(QStringLiteral("Aux"), P, text, image);
        if (!printer2.isEmpty() || !printer.isEmpty() || !com.isEmpty()) {
            const QString redir = QStringLiteral("redir") + P;
            // This node must be added before the printer and COM nodes, which name it as their
            // parent.
            add(P, redir, msg("STATUS_MSG_REDIRECTION") + QStringLiteral(": "));
            if (!printer.isEmpty())
                add(redir, QStringLiteral("prn") + P,
                    msg("STATUS_MSG_PRINTER") + QStringLiteral(": ") + printer + QStringLiteral(" (")
                        + value(P + QStringLiteral("_associate_prndriver")) + QLatin1Char(')'));
            if (!printer2.isEmpty())
                add(redir, QStringLiteral("prn2") + P,
                    msg("STATUS_MSG_PRINTER") + QStringLiteral(": ") + printer2 + QStringLiteral(" (")
                        + value(P + QStringLiteral("_associate_prndriver2")) + QLatin1Char(')'));
            if (!com.isEmpty())
                add(redir, QStringLiteral("com") + P, msg("STATUS_MSG_COM") + QStringLiteral(": COM") + com);
        }
        if (!host.isEmpty()) {
            QString hostAddress;
            // The set-up text's own host table, entries 1 to 8, is searched for the name; a host
            // that is not there, or has no address, is shown with "DNS".
            for (int n = 1; n <= 8; ++n) {
                if (value(QStringLiteral("tcp_host%1_name").arg(n)) == host) {
                    hostAddress = value(QStringLiteral("tcp_host%1_ip").arg(n));
                    break;
                }
            }
            if (hostAddress.isEmpty())
                hostAddress = QStringLiteral("DNS");
            add(P, QStringLiteral("net") + P,
                msg("STATUS_MSG_NETPRN") + QStringLiteral(": ") + host + QStringLiteral(" (") + hostAddress
                    + QLatin1Char(')'));
        }
        if (hasService) {
            const QString srv = QStringLiteral("srv") + P;
            add(P, srv, msg("STATUS_MSG_SERVICE") + QStringLiteral(": ") + service);
            add(srv, QStringLiteral("server") + P,
                msg("STATUS_MSG_SERVER") + QStringLiteral(": ") + value(P + QStringLiteral("_associate_host")));
            const QString devname = value(P + QStringLiteral("_associate_devname"));
            if (!devname.isEmpty())
                add(srv, QStringLiteral("devname") + P, QStringLiteral("DEVNAME=") + devname);
            const QString term = value(P + QStringLiteral("_associate_term"));
            if (!term.isEmpty())
                add(srv, QStringLiteral("term") + P, QStringLiteral("TERM=") + term);
        }
    }

    // 7. USB devices listed by the statistics.
    if (UsbDeviceCount != -1) {
        add(QStringLiteral("Root"), QStringLiteral("Usb"), QStringLiteral("USB Devices"), QStringLiteral("USB"));
        static const std::pair<const char *, const char *> classes[] = {
            {"(MOUSE)", "USB_MOUSE"},    {"(KEYBOARD)", "USB_KBD"},     {"(SMART CARD)", "USB_SCARD"},
            {"(AUDIO)", "USB_AUDIO"},    {"(STORAGE)", "USB_MSC"},      {"(COM)", "Aux"},
            {"(POINTER)", "USB_TOUCHSCR"}, {"(PRINTER)", "USB_PRINTER"}, {"(CDROM)", "USB_CDROM"},
            {"(HUB)", "USB"},            {"(NOT SUPPORTED)", "NotAlive"}};
        const int count = std::min(UsbDeviceCount, int(MaxUsbDevices));
        for (int i = 1; i <= count; ++i) {
            const QString &line = UsbDevices[size_t(i)];
            const QString upper = line.toUpper();
            // The search does not stop at a match, so the last matching class in the table wins: a
            // line with both "(MOUSE)" and "(NOT SUPPORTED)" gets "NotAlive". With no match the
            // image is empty, not the "Line" default of add.
            QString image;
            for (const auto &c : classes)
                if (upper.contains(QLatin1String(c.first)))
                    image = QString::fromLatin1(c.second);
            // A dot as second character, as in "1.2", indents the entry by three blanks; the size
            // test keeps line[1] in range.
            const QString text = line.size() >= 2 && line[1] == u'.' ? QStringLiteral("   ") + line : line;
            // The ordinal keeps two identical devices apart, and "usbdev1" differs from the port
            // key "usb1".
            add(QStringLiteral("Usb"), UsbNodeKey(i), text, image);
        }
    }
}

// ---------------------------------------------------------------- second family

void Builder::ParsePortTraffic()
{
    ConnectedCount = 0;
    bool trafficSeen = false;
    for (;;) {
        QString line = ReadLine();
        SplitWords(line);
        if (word(1) == QLatin1String("Intr")) {
            int n = SplitWords(ReadLine());
            // The incoming count is word 7 of the line after the heading; the other words from the
            // second on are added as errors.
            QString text = msg("STATUS_MSG_TRAFFIC") + QStringLiteral(": in=") + word(7);
            // At most 28 words here and 27 from the second line are added, each no more than
            // NumberCap, so the total stays below 2 to the power 46.
            qint64 errors = 0;
            for (int i = 2; i <= n; ++i)
                if (i != 7)
                    errors += mString::LeadingInteger(word(i), NumberCap);
            ReadLine();
            // The outgoing count is word 3 of this line, and word 5 is left out of the errors.
            line = ReadLine();
            n = SplitWords(line);
            text += QStringLiteral(" / out=") + word(3);
            for (int i = 2; i <= n; ++i)
                if (i != 3 && i != 5)
                    errors += mString::LeadingInteger(word(i), NumberCap);
            text += QStringLiteral(" / Errors=") + QString::number(errors);
            // One traffic node; a repeated block is read and dropped.
            if (!trafficSeen)
                add(QStringLiteral("Network"), QStringLiteral("Traffic"), text);
            trafficSeen = true;
        }
        if (word(1) == QLatin1String("Chan")) {
            // Rows are read until one starts with neither a lone "-" nor "*". "*3" is stored as
            // "ch3", the name ParsePortSetup looks up. The row that ends the list is used up: only
            // its being empty is still tested.
            for (;;) {
                line = ReadLine();
                SplitWords(line);
                const QString w1 = word(1);
                if (w1 == QLatin1String("-"))
                    continue;
                if (w1.startsWith(u'*')) {
                    addConnected(QStringLiteral("ch") + w1.mid(1), word(5));
                    continue;
                }
                break;
            }
        }
        if (line.isEmpty()) {
            ParsePortSetup();
            return;
        }
    }
}

void Builder::ParsePortSetup()
{
    // The address node is added even when the value is empty; Network is not removed here, unlike
    // in ParseSetup.
    add(QStringLiteral("Network"), QStringLiteral("IP"),
        msg("MAIN_LSV_COL3") + QStringLiteral(": ") + value(QStringLiteral("#ethernet_ipaddr")));
    for (int i = 1; i <= ChannelCount; ++i) {
        const QString C = QStringLiteral("ch%1").arg(i);
        const QString mode = value(C + QStringLiteral("_service_mode"));
        if (mode.isEmpty() || mode == QLatin1String("none"))
            continue;
        const QString type = value(C + QStringLiteral("_service_type"));
        const QString label = msg("STATUS_MSG_OV8CHANNEL") + QStringLiteral(" #") + QString::number(i);
        QString text, image;
        connectionLook(C, label, false, text, image);
        add(QStringLiteral("Aux"), C, text, image);
        add(C, QStringLiteral("proto") + C, msg("STATUS_MSG_SERVICE") + QStringLiteral(": ") + mode + QLatin1Char(' ') + type);
        const QString port = value(C + QStringLiteral("_service_tcpport"));
        // A client channel shows its port joined to the remote host, "host:port", even when either
        // is empty; other modes show the port alone, and only when one is set.
        if (mode == QLatin1String("client"))
            add(C, QStringLiteral("clt") + C,
                msg("STATUS_MSG_REMOTEHOST") + QStringLiteral(": ") + value(C + QStringLiteral("_associate_host"))
                    + QLatin1Char(':') + port);
        else if (!port.isEmpty())
            add(C, QStringLiteral("clt") + C, msg("OVVIEWER_PORT") + QStringLiteral(": ") + port);
        const QString qname = value(C + QStringLiteral("_service_qname"));
        if (!qname.isEmpty())
            add(C, QStringLiteral("qname") + C, msg("STATUS_MSG_QUEUENAME") + QStringLiteral(": ") + qname);
        add(C, QStringLiteral("line") + C,
            msg("STATUS_MSG_BAUDRATE") + QStringLiteral(": ") + value(C + QStringLiteral("_speed"))
                + QStringLiteral(" bds / ") + msg("STATUS_MSG_DATA") + QStringLiteral(": ")
                + value(C + QStringLiteral("_data")));
    }
}

} // namespace InfoTree
