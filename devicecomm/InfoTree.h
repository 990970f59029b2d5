#pragma once
// The device information tree without a window: the statistics and set-up
// texts of one device go in, a tree of keyed nodes comes out. The window
// (frmStatus) adds its fixed top nodes, calls the family's builder, and shows
// the result.
//
// Device texts are not trusted: every table is bounded (extra words, entries
// and lines are ignored), read positions are wide, error totals cannot wrap,
// and no two nodes ever share a key (an add with a taken key is refused).
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace InfoTree {

struct Node {
    QString key;
    QString parent; // empty for the root
    QString text;
    QString image;  // a key of the window's image list, or empty
    bool expanded = false;
};

// Nodes in the order they were added; keys are unique.
class Tree {
public:
    void clear() { m_nodes.clear(); }
    // Adds the last child of parent (no parent: a root). False, and nothing
    // added, when the key is taken or the parent does not exist.
    bool add(const QString &parent, const QString &key, const QString &text, const QString &image = {});
    // Removes the node and everything below it.
    void remove(const QString &key);
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    int indexOf(const QString &key) const;
    const Node *find(const QString &key) const;
    void setText(const QString &key, const QString &text);
    void setExpanded(const QString &key, bool on);
    QStringList children(const QString &key) const;
    const std::vector<Node> &nodes() const { return m_nodes; }
    int size() const { return int(m_nodes.size()); }

private:
    std::vector<Node> m_nodes;
};

// Error counts are read with mString::LeadingInteger, held at this cap: far
// below the range of the sums they go into, even over a long text.
constexpr qint64 NumberCap = qint64(1) << 40;

// The builders of both device families and the text routines they share.
class Builder {
public:
    static constexpr int MaxWords = 30;
    static constexpr int MaxConnected = 20;
    static constexpr int MaxUsbDevices = 20;
    static constexpr int SessionCount = 8;
    static constexpr int ChannelCount = 8;

    Builder();

    // ---- inputs, set by the window before a builder runs ----
    QString StatisticsText;      // lines ending with CR LF; empty off line
    qsizetype StatisticsPos = 1; // 1-based read position
    QString SetupBuffer;         // the set-up text
    bool OffLineMode = false;
    std::array<QString, 11> PortKeywords; // "aux1" ... "net4"
    Tree *tree = nullptr;        // where the nodes go (holds "Root", "Network", ...)

    // ---- the builders' own state ----
    std::array<QString, MaxWords + 1> LineWords; // 1..30
    int ConnectedCount = 0;
    std::array<QString, MaxConnected + 1> ConnectedNames; // 1..20
    std::array<QString, MaxConnected + 1> ConnectedPeers;
    int UsbDeviceCount = -1;
    std::array<QString, MaxUsbDevices + 1> UsbDevices;

    // The next line including its CR, or "" at the end (a last line without
    // CR LF is never returned).
    QString ReadLine();
    // Words of the line (characters above code 32) into LineWords; the
    // number of words kept (at most MaxWords).
    int SplitWords(const QString &line);
    // Index of the first connected entry named name, 0 when none.
    int FindSession(const QString &name) const;
    // The wireless interface's MAC address as the set-up text writes it.
    QString GetWirelessMac() const;

    // First family: statistics, then ParseSetup.
    void ParseStatistics(const QString &mac);
    void ParseSetup(const QString &mac);
    // Second family: statistics, then ParsePortSetup.
    void ParsePortTraffic();
    void ParsePortSetup();

    // Keys of the nodes of this module that would collide with others.
    static QString UsbNodeKey(int ordinal) { return QStringLiteral("usbdev%1").arg(ordinal); }
    static inline const QString WirelessFqdnKey = QStringLiteral("WFQDN");
    static inline const QString WirelessIpKey = QStringLiteral("WIP");
    static inline const QString WirelessMacKey = QStringLiteral("WMAC");

private:
    QString word(int i) const { return i >= 1 && i <= MaxWords ? LineWords[size_t(i)] : QString(); }
    QString value(const QString &key) const;
    void addConnected(const QString &name, const QString &peer);
    void add(const QString &parent, const QString &key, const QString &text, const QString &image = QStringLiteral("Line"));
    // Text and image of a session, port or channel by its connected state.
    void connectionLook(const QString &name, const QString &label, bool parenthesised, QString &text, QString &image) const;
    int m_wordCount = 0;
};

} // namespace InfoTree
