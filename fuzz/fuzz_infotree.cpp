// The device information tree of both families: statistics and set-up
// texts (split at the first zero byte) in, a tree with unique keys out.
#include "FuzzSupport.h"
#include "InfoTree.h"
#include <QSet>

// Seeds a small tree, runs one Builder over it with the two texts, then walks the result. The
// builder holds a pointer to the local tree, so seeded and parsed nodes share one set of keys. A
// run takes either the port parsers or the general ones, statistics before set-up.
VESK_FUZZ_DEFAULT_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Bit 0 picks the parsers, bit 1 the offline mode: a first byte of 7 gives 3, port parsers
    // offline.
    const int mode = data[0] % 4;
    const QByteArray in = vesk::fuzz::bytes(data + 1, size - 1);
    // Later zero bytes stay in the set-up text; with none at all, everything is statistics.
    const qsizetype cut = in.indexOf('\0');
    const QString stats = QString::fromLatin1(cut < 0 ? in : in.left(cut));
    const QString setup = cut < 0 ? QString() : QString::fromLatin1(in.mid(cut + 1));

    InfoTree::Tree tree;
    tree.add({}, QStringLiteral("Root"), QStringLiteral("model"), QStringLiteral("OV7"));
    tree.add(QStringLiteral("Root"), QStringLiteral("Network"), QStringLiteral("Network"), QStringLiteral("Net"));
    tree.add(QStringLiteral("Root"), QStringLiteral("Wireless"), QStringLiteral("802.11"), QStringLiteral("Wan"));
    tree.add(QStringLiteral("Network"), QStringLiteral("MAC"), QStringLiteral("MAC Address"), QStringLiteral("Line"));
    tree.add(QStringLiteral("Root"), QStringLiteral("Desktop"), QStringLiteral("Desktop"));
    tree.add(QStringLiteral("Root"), QStringLiteral("Sessions"), QStringLiteral("Sessions"));
    tree.add(QStringLiteral("Root"), QStringLiteral("Aux"), QStringLiteral("Aux"));

    InfoTree::Builder b;
    b.tree = &tree;
    b.StatisticsText = stats;
    b.StatisticsPos = 1;
    b.SetupBuffer = setup;
    b.OffLineMode = mode & 2;
    const char *ports[] = {"aux1", "aux2", "aux3", "aux4", "aux5", "aux6", "aux7", "aux8", "net1", "net2", "net4"};
    // The names above must number at least PortKeywords.size().
    for (size_t i = 0; i < b.PortKeywords.size(); ++i)
        b.PortKeywords[i] = QString::fromLatin1(ports[i]);
    if (mode & 1) {
        b.ParsePortTraffic();
        b.ParsePortSetup();
    } else {
        b.ParseStatistics(QStringLiteral("02:5E:71:0A:0B:0C"));
        b.ParseSetup(QStringLiteral("02:5E:71:0A:0B:0C"));
    }
    QSet<QString> keys;
    for (const auto &n : tree.nodes()) {
        VESK_FUZZ_CHECK(!keys.contains(n.key));
        keys.insert(n.key);
        // The set holds only nodes seen so far, so a parent must be listed before its children.
        VESK_FUZZ_CHECK(n.parent.isEmpty() || keys.contains(n.parent));
    }
    return 0;
}
