// Auto-configuration groups: the environment file's reader and writer with
// the INI rules, and the matching of devices to groups.
#include "mAutoConf.h"
#include "AutoConfDevices.h"
#include "IniFile.h"
#include "HangGuard.h"
#include "HeldBeside.h"
#include "HungMount.h"
#include "Pump.h"
#include "TestFiles.h"
#include "mRegistry.h"
#include "mString.h"
#include "mTranslate.h"
#include "ScriptedPrompt.h"
#include "SharedMode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <climits>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mAutoConf;

namespace {
// A group from a short description: "type[/typeAutoConf]:item;item;...".
AutoConfGroup group(const QString &desc)
{
    // For example, "1:4447K8200100;4447K8200258,lab1" gives Type 1 and two items. The items are
    // what follows the first colon, split at semicolons, so an item keeps its commas for the
    // per-device values.
    AutoConfGroup g;
    const QString head = desc.section(QLatin1Char(':'), 0, 0);
    const QString items = desc.section(QLatin1Char(':'), 1);
    g.Type = head.section(QLatin1Char('/'), 0, 0).toInt();
    // A description without a slash has no second section, and toInt on nothing gives 0. That is
    // why "4" and "4/0" build the same request kind, the one that no flag skips.
    g.TypeAutoConf = head.section(QLatin1Char('/'), 1, 1).toInt();
    g.Name = QStringLiteral("G") + desc;
    // Splitting an empty text would give a list of one empty entry and so a count of 1. The test
    // for emptiness keeps "4" and "5:" at no item.
    g.Items = items.isEmpty() ? QStringList() : items.split(QLatin1Char(';'));
    g.NbItem = int(g.Items.size());
    // One spare slot follows the counted items, as the console's reader leaves it: NbItem 2 goes
    // with three entries, and NbItem 0 with the single entry "0". writeAndReadBack compares whole
    // item lists, so this shape has to stay equal to what ReadAutoConfFile builds.
    g.Items << QString();
    if (g.NbItem == 0)
        g.Items[0] = QStringLiteral("0");
    return g;
}

std::vector<AutoConfGroup> groups(const QStringList &specs)
{
    // The order of the descriptions is kept, so the group number a test expects is simply the
    // position of the description in its list, counted from 0.
    std::vector<AutoConfGroup> out;
    for (const QString &s : specs)
        out.push_back(group(s));
    return out;
}

QByteArray readAll(const QString &path) { return vesk::test::readFile(path); }
using vesk::test::writeFile;

// The step fields that the per-device values go to.
struct Step {
    // The order matters: terminalValues fills a Step by position, and the parts of a value text
    // are expected in this same order of name, address, netmask and router.
    QString NewName, NewIPAddress, NewNetmask, NewRouter;
};
// Stands in for the run that ParseTerminalValues writes to. Three steps are enough to show that
// the step asked for is filled, that a neighbour stays untouched and that a number past the end
// does nothing.
struct Steps {
    Step steps[3];
    // Step numbers count from 1, so Job(2) is steps[1]. Numbers outside 1 to 3 give null, which
    // the call with step 4 in terminalValues depends on.
    Step *Job(int n) { return n >= 1 && n <= 3 ? &steps[n - 1] : nullptr; }
};

// Device MACs and the serial numbers they give.
const QString K82_258 = QStringLiteral("02:5E:71:0B:01:02");  // 4447K8200258, model class 0
// The last two bytes read as one hexadecimal number give the end of the serial number: 01:02 is
// 258 and 01:2C is 300. The two K82 devices therefore differ in number only, which the range rows
// use.
const QString K82_300 = QStringLiteral("02:5E:71:0B:01:2C");  // 4447K8200300
const QString J72_5 = QStringLiteral("02:5E:71:22:00:05");    // 423072J..., class 1
const QString K97_1 = QStringLiteral("02:5E:71:36:00:01");    // H831K97..., class 9
// This device has a serial number but belongs to no model class, so it shows that a class rule can
// fail for a device of the maker. Foreign below lacks the maker's first three bytes altogether.
const QString K72_1 = QStringLiteral("02:5E:71:07:00:01");    // 3144K7200001, no class
const QString Foreign = QStringLiteral("00:11:22:33:44:55");
} // namespace

// The test functions share the global table, path, settings and modified flag of mAutoConf, and
// one temporary folder. init resets the table, the path and the flag but not AutoConfSettings, so
// a test that checks a setting has to set it or read it first. Files stay in the folder from one
// test to the next, so use a new file name unless an old file is wanted.
class TestMAutoConf : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The console's read waits beside the window, in its caller's scope.
    std::optional<vesk::WaitScope> m_scope;

private slots:
    void initTestCase()
    {
        // The tests compare message texts in English, so the English language file is chosen
        // before a test can raise a message. If the file is not found, the check below stops the
        // run here instead of letting later text comparisons fail one by one.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        QVERIFY(QFile::exists(mTranslate::LanguagePath));
    }
    // QtTest calls this before each test function and again before each data row, so a row never
    // sees the table, path or modified flag that the row before it left.
    void init()
    {
        InitQJCodes();
        AutoConfGroups.clear();
        AutoConfEnvFile.clear();
        AutoConfModified = false;
        // The scope is built in place and lives until cleanup. Tests that need a window open their
        // own WaitScope inside this one and close it before they return, so the scopes nest.
        m_scope.emplace(vesk::WaitScope::Process{});
    }
    // QtTest runs this after a failed test too. A failed QVERIFY or QCOMPARE returns early from
    // the test function, so the scope could not be closed reliably at the end of the tests
    // themselves.
    void cleanup() { m_scope.reset(); }

    // ---- matching ----

    void findDevice_data()
    {
        // The column names and types must agree with the QFETCH lines in findDevice, since QtTest
        // looks columns up by name at run time. The expected number is a position in the table,
        // with -1 for no match.
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("values"); // the match's per-device values

        // model classes
        QTest::newRow("class 0 by K82") << QStringList{"0:0"} << K82_258 << "" << "" << 0 << 0 << "";
        // Two groups are listed so that the answer 1 proves that the class 0 group was tried and
        // passed over. With one group alone, a rule that accepts too much would go unnoticed.
        QTest::newRow("class 1 by 72J") << QStringList{"0:0", "0:1"} << J72_5 << "" << "" << 0 << 1 << "";
        QTest::newRow("class 9 by K97") << QStringList{"0:9"} << K97_1 << "" << "" << 0 << 0 << "";
        QTest::newRow("class of no device") << QStringList{"0:0", "0:1"} << K72_1 << "" << "" << 0 << -1 << "";
        QTest::newRow("class 10 selects nothing") << QStringList{"0:10"} << K82_258 << "" << "" << 0 << -1 << "";
        // The item is " 1 x", and the class is read from its leading number: the blank is skipped,
        // reading stops at the x, and the result is class 1, the class of this device.
        QTest::newRow("class with leading number") << QStringList{"0: 1 x"} << J72_5 << "" << "" << 0 << 0 << "";
        // serial lists
        QTest::newRow("serial list with values")
            << QStringList{"1:4447K8200100;4447K8200258,lab1,10.0.0.5,255.0.0.0,10.0.0.1"} << K82_258 << "" << ""
            << 0 << 0 << "lab1,10.0.0.5,255.0.0.0,10.0.0.1";
        // A serial number has 12 characters: four of head, three of model code and five digits.
        // The head is not compared, so XXXXK8200258 still fits 4447K8200258, while the next row
        // changes K82 to K83 and does not fit.
        QTest::newRow("serial list, other head still fits")
            << QStringList{"1:XXXXK8200258"} << K82_258 << "" << "" << 0 << 0 << "";
        QTest::newRow("serial list, model code compared")
            << QStringList{"1:4447K8300258"} << K82_258 << "" << "" << 0 << -1 << "";
        // The item has only 8 characters because the head is left out, so its model code and
        // number are not where the rule looks for them. The device then falls through to the
        // default group at position 1.
        QTest::newRow("serial list, short entry fits nothing")
            << QStringList{"1:K8200258", "4"} << K82_258 << "" << "" << 0 << 1 << "";
        // The values begin after the 13th character, the comma that follows the serial number.
        // Here the comma is the last character, so the device matches but gets no values.
        QTest::newRow("serial list, 13 characters: no values")
            << QStringList{"1:4447K8200258,"} << K82_258 << "" << "" << 0 << 0 << "";
        QTest::newRow("serial list, lower case differs")
            << QStringList{"1:4447k8200258"} << K82_258 << "" << "" << 0 << -1 << "";
        // serial ranges
        QTest::newRow("range, inside") << QStringList{"2:4447K8200200;4447K8200299"} << K82_258 << "" << "" << 0 << 0 << "";
        // Both bounds are the device's own number, so the row fits only if the lower and the upper
        // bound are both inclusive. A strict comparison at either end would give -1.
        QTest::newRow("range, bounds included") << QStringList{"2:4447K8200258;4447K8200258"} << K82_258 << "" << ""
                                                << 0 << 0 << "";
        QTest::newRow("range, above") << QStringList{"2:4447K8200200;4447K8200299"} << K82_300 << "" << "" << 0 << -1 << "";
        // Only the number of the end bound counts: 300 lies between 200 and 999, although the end
        // names model code Z99. The next row turns this round: 300 lies between 0 and 99999, but
        // the first bound has 72J instead of K82, so nothing fits.
        QTest::newRow("range, end's model code not compared")
            << QStringList{"2:4447K8200200;9999Z9900999"} << K82_300 << "" << "" << 0 << 0 << "";
        QTest::newRow("range, other model code than the first")
            << QStringList{"2:423072J00000;4447K8299999"} << K82_300 << "" << "" << 0 << -1 << "";
        // The helper's spare entry after the single value is empty, so the rule finds no usable
        // upper bound. It must not take that as a range without an end.
        QTest::newRow("range with one value fits nothing")
            << QStringList{"2:4447K8200200"} << K82_258 << "" << "" << 0 << -1 << "";
        // firmware family
        QTest::newRow("family QJ42") << QStringList{"3:0"} << K82_258 << "QJ42-1.2" << "" << 0 << 0 << "";
        // Index 14 is the highest that fits, as the row with index 15 shows. Both ends of the code
        // list are probed, since the index comes from a file that can be edited by hand: 15 and -1
        // must fit nothing and not reach outside the list.
        QTest::newRow("family QJ23 by index 14") << QStringList{"3:14"} << K82_258 << "QJ23-9" << "" << 0 << 0 << "";
        QTest::newRow("family, other code") << QStringList{"3:1"} << K82_258 << "QJ42-1.2" << "" << 0 << -1 << "";
        QTest::newRow("family, empty version") << QStringList{"3:0"} << K82_258 << "" << "" << 0 << -1 << "";
        // A family code has four characters, so a version of three cannot hold one. It must be
        // refused, even though "QJ4" is the beginning of the code QJ42 that index 0 stands for.
        QTest::newRow("family, version shorter than 4") << QStringList{"3:0"} << K82_258 << "QJ4" << "" << 0 << -1 << "";
        QTest::newRow("family, index 15 fits nothing") << QStringList{"3:15"} << K82_258 << "QJ42" << "" << 0 << -1 << "";
        QTest::newRow("family, index -1 fits nothing") << QStringList{"3:-1"} << K82_258 << "QJ42" << "" << 0 << -1 << "";
        // default
        QTest::newRow("default") << QStringList{"0:5", "4"} << K82_258 << "" << "" << 0 << 1 << "";
        QTest::newRow("default first takes every device") << QStringList{"4", "0:0"} << K82_258 << "" << "" << 0 << 0 << "";
        // The device fits both groups: its address lies in the subnet and its model is class 0.
        // The position in the table decides, not how narrow the rule is.
        QTest::newRow("earlier of two fitting groups wins")
            << QStringList{"5:192.168.1.0/24", "0:0"} << K82_258 << "" << "192.168.1.77" << 0 << 0 << "";
        // subnets
        QTest::newRow("subnet /24 fits") << QStringList{"5:192.168.1.0/24"} << K82_258 << "" << "192.168.1.77" << 0 << 0 << "";
        QTest::newRow("subnet /24 other net") << QStringList{"5:192.168.1.0/24"} << K82_258 << "" << "192.168.2.77" << 0
                                              << -1 << "";
        // The address parts are compared as numbers and not as text, so 001 equals 1 and a client
        // address padded to three digits still falls into the subnet.
        QTest::newRow("subnet, padded client") << QStringList{"5:192.168.1.0/24"} << K82_258 << ""
                                               << "192.168.001.077" << 0 << 0 << "";
        // With 20 bits the third part is compared under the mask 240: 31 and 240 gives 16, which
        // equals the 16 of the rule. In the next row 32 and 240 gives 32, so the address lies just
        // outside.
        QTest::newRow("subnet /20") << QStringList{"5:10.1.16.0/20"} << K82_258 << "" << "10.1.31.200" << 0 << 0 << "";
        QTest::newRow("subnet /20 outside") << QStringList{"5:10.1.16.0/20"} << K82_258 << "" << "10.1.32.1" << 0 << -1 << "";
        QTest::newRow("subnet /32") << QStringList{"5:10.1.16.3/32"} << K82_258 << "" << "10.1.16.3" << 0 << 0 << "";
        // By the usual meaning a length of 0 would take in every address. Here it fits nothing, so
        // accepted lengths run from 1 to 32 and a group for all devices has to use rule type 4.
        QTest::newRow("subnet /0 fits nothing") << QStringList{"5:10.0.0.0/0"} << K82_258 << "" << "10.0.0.1" << 0 << -1 << "";
        QTest::newRow("subnet /33 fits nothing") << QStringList{"5:10.0.0.0/33"} << K82_258 << "" << "10.0.0.1" << 0 << -1 << "";
        QTest::newRow("subnet, slash at 8 accepted") << QStringList{"5:1.2.3.4/8"} << K82_258 << "" << "1.9.9.9" << 0 << 0 << "";
        QTest::newRow("subnet, slash too early") << QStringList{"5:1.2.3/8"} << K82_258 << "" << "1.2.3.0" << 0 << -1 << "";
        QTest::newRow("subnet, slash last") << QStringList{"5:192.168.1.0/"} << K82_258 << "" << "192.168.1.1" << 0 << -1 << "";
        QTest::newRow("subnet, no slash") << QStringList{"5:192.168.1.0"} << K82_258 << "" << "192.168.1.0" << 0 << -1 << "";
        QTest::newRow("subnet, empty") << QStringList{"5:"} << K82_258 << "" << "192.168.1.0" << 0 << -1 << "";
        QTest::newRow("subnet, host name client") << QStringList{"5:192.168.1.0/24"} << K82_258 << "" << "lab1.example"
                                                  << 0 << -1 << "";
        // A length of 16 compares only 192.168, and these parts agree. The rule must still fit
        // nothing, because one part out of range makes the whole address invalid, even where the
        // mask would hide that part.
        QTest::newRow("subnet, number above 255") << QStringList{"5:192.168.300.0/16"} << K82_258 << ""
                                                  << "192.168.1.1" << 0 << -1 << "";
        // request kinds
        QTest::newRow("flag 0 skips nothing") << QStringList{"4/1", "4/2"} << K82_258 << "" << "" << 0 << 0 << "";
        // The skipped group keeps its place in the count: the answer is 1, the position in the
        // whole table, and not 0, the position among the groups that were left to try.
        QTest::newRow("flag 1 skips TypeAutoConf 2") << QStringList{"4/2", "4/1"} << K82_258 << "" << "" << 1 << 1 << "";
        QTest::newRow("flag 2 skips TypeAutoConf 1") << QStringList{"4/1", "4/2"} << K82_258 << "" << "" << 2 << 1 << "";
        QTest::newRow("TypeAutoConf 0 never skipped") << QStringList{"4/0"} << K82_258 << "" << "" << 2 << 0 << "";
        // unknown rule, devices without serial number
        QTest::newRow("rule type 6 never fits") << QStringList{"6", "4"} << K82_258 << "" << "" << 0 << 1 << "";
        QTest::newRow("no group") << QStringList{} << K82_258 << "" << "" << 0 << -1 << "";
        // The default group takes every device of a known model, but a MAC address that leads to
        // no model is turned away before the rules are tried. The next row shows the same for an
        // address with the maker's first three bytes and an unknown model.
        QTest::newRow("foreign MAC matches nothing") << QStringList{"4"} << Foreign << "" << "" << 0 << -1 << "";
        QTest::newRow("maker MAC of no model matches nothing") << QStringList{"4"} << "02:5E:71:0F:00:01" << "" << ""
                                                              << 0 << -1 << "";
        // 02:5E:71:21:FF:FF has no five-digit serial number: only the rules
        // that do not read it can fit.
        QTest::newRow("number above 99999: serial rules skipped")
            << QStringList{"0:0", "1:483882J31071", "2:483882J00000;483882J99999", "5:10.1.2.0/24", "4"}
            << "02:5E:71:21:FF:FF" << "" << "10.1.2.77" << 0 << 3 << "";
        // Hexadecimal 1FFFF is 131071, and its last five digits are the 31071 in the serial list
        // of the row above, so a number cut to five digits would have fitted there by mistake.
        // Unlike a foreign MAC, this device still reaches the default group.
        QTest::newRow("number above 99999: every device")
            << QStringList{"0:0", "4"} << "02:5E:71:21:FF:FF" << "" << "" << 0 << 1 << "";
    }
    void findDevice()
    {
        QFETCH(QStringList, table);
        QFETCH(QString, mac);
        QFETCH(QString, version);
        QFETCH(QString, client);
        QFETCH(int, flag);
        QFETCH(int, expected);
        QFETCH(QString, values);
        // The FindDevice overload with four arguments reads the global table, so it is filled
        // first. The legacy and thread tests use the overload that takes the table and the profile
        // as arguments.
        AutoConfGroups = groups(table);
        const Match m = FindDevice(mac, version, client, flag);
        QCOMPARE(m.Group, expected);
        // The values are compared for rows without a match too, so values left over from an item
        // that was looked at but not chosen would be noticed.
        QCOMPARE(m.DeviceValues, values);
    }

    // The legacy service's matching: rule types 0 to 4, model classes 0 to
    // 5, eleven family codes, no request kinds.
    void findDeviceLegacy_data()
    {
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");
        // In these rows a trailing "4" shows that an unsupported rule is passed over and the
        // search goes on to the next group. Without it the answer is -1.
        QTest::newRow("class 5 by K92") << QStringList{"0:5"} << "02:5E:71:2E:00:01" << "" << 0;
        QTest::newRow("class 9 fits nothing") << QStringList{"0:9", "4"} << K97_1 << "" << 1;
        QTest::newRow("class 6 fits nothing") << QStringList{"0:6"} << K82_258 << "" << -1;
        QTest::newRow("family index 10") << QStringList{"3:10"} << K82_258 << "QJ84-1" << 0;
        QTest::newRow("family index 11 fits nothing") << QStringList{"3:11", "4"} << K82_258 << "QJ82-1" << 1;
        QTest::newRow("subnet fits nothing") << QStringList{"5:127.0.0.0/8", "4"} << K82_258 << "" << 1;
        QTest::newRow("request kind not read") << QStringList{"4/2"} << K82_258 << "" << 0;
        QTest::newRow("range with one value fits nothing") << QStringList{"2:4447K8200200", "4"} << K82_258 << "" << 1;
        QTest::newRow("foreign MAC") << QStringList{"4"} << Foreign << "" << -1;
    }
    void findDeviceLegacy()
    {
        QFETCH(QStringList, table);
        QFETCH(QString, mac);
        QFETCH(QString, version);
        QFETCH(int, expected);
        // The address and the flag are fixed so that they would matter if they were read: with
        // flag 1 the current profile skips a group of TypeAutoConf 2, while the legacy profile has
        // to return it.
        const Match m = FindDevice(groups(table), mac, version, QStringLiteral("127.0.0.1"), 1, Profile::Legacy);
        QCOMPARE(m.Group, expected);
    }

    // Matches on several threads over one shared table each get their own
    // values: the matching keeps no state between calls.
    void matchesOnThreads()
    {
        const std::vector<AutoConfGroup> table = groups({"1:4447K8200258,n,1.2.3.4,,", "4"});
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    // Adding the thread number makes neighbouring threads start with different
                    // devices, and each thread alternates between the two. State kept between
                    // calls would thus soon be seen by a call for the other device.
                    const bool listed = (i + t) % 2 == 0;
                    const Match m = FindDevice(table, listed ? K82_258 : K82_300, {}, {}, 0, Profile::Current);
                    // A QCOMPARE here would only return from the lambda and the loop of that
                    // thread. The mismatches of the 16000 calls are counted in an atomic instead
                    // and judged once by the main thread.
                    if (m.Group != (listed ? 0 : 1) || m.DeviceValues != (listed ? "n,1.2.3.4,," : ""))
                        ++wrong;
                }
            });
        // Joining must come before the count is read, or it could still grow. It is also needed
        // because destroying a std::thread that is still joinable ends the program.
        for (auto &th : threads)
            th.join();
        QCOMPARE(wrong.load(), 0);
    }

    void terminalValues_data()
    {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QStringList>("fields"); // name, ip, netmask, router
        QTest::newRow("all four") << "lab1,10.0.0.5,255.0.0.0,10.0.0.1" << QStringList{"lab1", "10.0.0.5", "255.0.0.0", "10.0.0.1"};
        QTest::newRow("only the address") << ",10.0.0.5,," << QStringList{"", "10.0.0.5", "", ""};
        QTest::newRow("fewer parts") << "lab1" << QStringList{"lab1", "", "", ""};
        // The text is split at the commas and only the first four parts have a field. Parts that
        // are not there leave their field empty, and blanks around a part stay, as the other rows
        // show.
        QTest::newRow("fifth part dropped") << "a,b,c,d,e,f" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("blanks kept") << " a , b" << QStringList{" a ", " b", "", ""};
        QTest::newRow("empty") << "" << QStringList{"", "", "", ""};
    }
    void terminalValues()
    {
        QFETCH(QString, values);
        QFETCH(QStringList, fields);
        Steps run;
        // The step is filled beforehand so that a field expected to be empty proves that it was
        // overwritten. With a fresh Step, a parser that skips missing parts would pass as well.
        run.steps[1] = Step{"x", "x", "x", "x"};
        ParseTerminalValues(values, 2, run);
        const Step &s = run.steps[1];
        QCOMPARE((QStringList{s.NewName, s.NewIPAddress, s.NewNetmask, s.NewRouter}), fields);
        QCOMPARE(run.steps[0].NewName, QString()); // other steps untouched
        ParseTerminalValues(values, 4, run);       // outside the list: nothing
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("n16");
        QTest::newRow("plain") << "12" << 12.0 << 12;
        QTest::newRow("leading part") << "12abc" << 12.0 << 12;
        // Blanks are dropped even between digits, so " 1 2" reads as 12. AtoI, which the current
        // profile uses, stops at the inner blank and reads "1 2" as 1, so the two readers cannot
        // be exchanged.
        QTest::newRow("blanks skipped") << " 1 2" << 12.0 << 12;
        QTest::newRow("none") << "abc" << 0.0 << 0;
        QTest::newRow("empty") << "" << 0.0 << 0;
        QTest::newRow("negative") << "-3" << -3.0 << -3;
        // A half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Ordinary rounding
        // would give 3 for the first, and cutting off would give 3 for the second, so the two rows
        // together pin the rule down.
        QTest::newRow("half to even down") << "2.5" << 2.5 << 2;
        QTest::newRow("half to even up") << "3.5" << 3.5 << 4;
        QTest::newRow("exponent") << "1e3" << 1000.0 << 1000;
        QTest::newRow("dangling exponent") << "7e" << 7.0 << 7;
        // Only Number16 is held to the range of 16 bits. LeadingNumber returns 99999 unchanged, so
        // the clamping happens after the text has been read and not during it.
        QTest::newRow("clamped high") << "99999" << 99999.0 << 32767;
        QTest::newRow("clamped low") << "-99999" << -99999.0 << -32768;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QFETCH(int, n16);
        QCOMPARE(mString::LeadingNumber(text), value);
        QCOMPARE(mString::Number16(text), n16);
    }

    // ---- reading ----

    void readHandWritten()
    {
        ScriptedPrompt prompt;
        // The folder with the test data comes from the environment, so VESK_TEST_DATA must be set
        // for this test. Without it the path begins at /autoconf, and the read fails.
        AutoConfEnvFile = QString::fromLocal8Bit(qgetenv("VESK_TEST_DATA")) + QStringLiteral("/autoconf/handwritten.ini");
        // Set to true so that the check after the read proves that a successful read clears the
        // flag. init leaves it false, and the check would then prove nothing.
        AutoConfModified = true;
        QVERIFY(ReadAutoConfFile());
        QVERIFY(prompt.messages().isEmpty());
        QVERIFY(!AutoConfModified);
        QCOMPARE(AutoConfSettings.TcpPort, QStringLiteral("8080"));
        QCOMPARE(AutoConfSettings.AcceptNotListed, 1);
        QCOMPARE(AutoConfSettings.AutoReRead, 1);
        QCOMPARE(int(AutoConfGroups.size()), 3);

        const AutoConfGroup &g0 = AutoConfGroups[0];
        QCOMPARE(g0.Name, QStringLiteral("Lab terminals")); // quotes stripped
        QCOMPARE(g0.Password, QStringLiteral("se\u00e9cret")); // Windows-1252
        QCOMPARE(g0.Type, 1);
        QCOMPARE(g0.NbItem, 2);
        // NbItem is 2 and the list has three entries: the console's reader adds the spare slot
        // that the helper group() imitates.
        QCOMPARE(g0.Items.size(), 3);
        QCOMPARE(g0.Items[0], QStringLiteral("4447K8200258,lab1,,255.255.255.0,"));
        QCOMPARE(g0.Items[1], QString()); // missing below NbItem: empty
        QCOMPARE(g0.LOGO, QStringLiteral("logo.bmp")); // "Logo" found as LOGO
        QCOMPARE(g0.Setup, QString());                 // present and empty: own set-up
        QCOMPARE(g0.ResetAutoConf, 1);
        QCOMPARE(g0.TypeAutoConf, 2);
        QCOMPARE(g0.Firmware, QStringLiteral("/srv/fw/%QJ%.bin"));

        // NbGroup counts this group, but the file has no section for it. The console then fills in
        // its defaults, "unknown" for texts and 0 for numbers, and keeps the place in the table so
        // that the groups after it do not move up.
        const AutoConfGroup &g1 = AutoConfGroups[1]; // no section at all
        QCOMPARE(g1.Name, QStringLiteral("unknown"));
        QCOMPARE(g1.Setup, QStringLiteral("unknown"));
        QCOMPARE(g1.Type, 0);
        QCOMPARE(g1.NbItem, 0);
        QCOMPARE(g1.Items, QStringList{QStringLiteral("0")});

        QCOMPARE(AutoConfGroups[2].Items[0], QStringLiteral("192.168.1.0/24"));
        // The table read is the one the matching uses.
        const Match m = FindDevice(K82_258, {}, QStringLiteral("192.168.1.9"), 0);
        QCOMPARE(m.Group, 0);
        QCOMPARE(m.DeviceValues, QStringLiteral("lab1,,255.255.255.0,"));
        // This device is not in the list of group 0, and its class 1 does not fit the class 0 of
        // the missing section. Only the subnet of group 2 takes it, by the client address.
        QCOMPARE(FindDevice(J72_5, {}, QStringLiteral("192.168.1.9"), 0).Group, 2);
        // Group 0 answers other requests only; the missing section reads as
        // model class 0, which this device is.
        QCOMPARE(FindDevice(K82_258, {}, QStringLiteral("192.168.1.9"), 1).Group, 1);
    }

    void readRefused_data()
    {
        QTest::addColumn<QString>("name"); // "" = no path; "missing" = no file
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("pathKept");
        QTest::newRow("no path") << "" << QByteArray() << "" << true;
        QTest::newRow("missing file") << "missing" << QByteArray() << "Can not open this file: " << false;
        QTest::newRow("no TcpPort") << "a.ini" << QByteArray("[Global]\r\nNbGroup=1\r\n[Group0]\r\nName=x\r\n")
                                    << "File error: Header missing (no environment file)" << false;
        // The blanks after the equals sign are trimmed, so a port of blanks alone counts as
        // missing. The next row shows that a port in a section other than Global does not count
        // either.
        QTest::newRow("empty TcpPort") << "b.ini" << QByteArray("[Global]\r\nTcpPort=  \r\n")
                                       << "File error: Header missing (no environment file)" << false;
        QTest::newRow("TcpPort in another section") << "c.ini" << QByteArray("[Group0]\r\nTcpPort=80\r\n")
                                                    << "File error: Header missing (no environment file)" << false;
    }
    void readRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(bool, pathKept);
        ScriptedPrompt prompt;
        QString path;
        if (!name.isEmpty()) {
            path = m_dir.filePath(name);
            if (name != QLatin1String("missing"))
                writeFile(path, content);
        }
        // The table and AutoReRead get values that the refused file does not hold. The checks can
        // then tell what a refusal clears, which is the table, from what it leaves alone, which is
        // this setting.
        AutoConfGroups = groups({"4"});
        AutoConfSettings.AutoReRead = 7;
        AutoConfEnvFile = path;
        QVERIFY(!ReadAutoConfFile());
        QCOMPARE(AutoConfGroups.size(), size_t(0));
        QCOMPARE(AutoConfSettings.AutoReRead, 7); // kept on refusal
        if (message.isEmpty()) {
            QVERIFY(prompt.messages().isEmpty());
            QCOMPARE(AutoConfSettings.TcpPort, QStringLiteral("80"));
        } else {
            // Exactly one box is expected, and only its beginning is compared, so text after it,
            // such as the path, does not matter here.
            QCOMPARE(prompt.messages().size(), 1);
            QVERIFY2(prompt.messages().first().startsWith(message), qPrintable(prompt.messages().first()));
            // A file without its port leaves no port; a missing file the default.
            QCOMPARE(AutoConfSettings.TcpPort, name == QLatin1String("missing") ? QStringLiteral("80") : QString());
        }
        // The path ends up empty in all rows: a refused read clears it, and in the row without a
        // path it was empty from the start.
        QCOMPARE(AutoConfEnvFile.isEmpty(), !pathKept || path.isEmpty());

        // Silently: the same refusal without a box.
        prompt.clear();
        // The first read cleared the path, so it must be set again. Otherwise the silent read
        // would only repeat the case without a path.
        AutoConfEnvFile = path;
        QVERIFY(!ReadAutoConfFile(true));
        QVERIFY(prompt.messages().isEmpty());
    }

    // Too many reads already hang beside the window: the console's read is
    // refused at once and says so; no table of the file, and no name a save
    // would write another table to.
    void readRefusedWhileReadsHang()
    {
        const QString path = m_dir.filePath(QStringLiteral("refused.ini"));
        writeFile(path, "[Global]\r\nTcpPort=81\r\nNbGroup=1\r\n[Group0]\r\nName=new\r\n");
        // Held in an optional so that the test can free the threads halfway through with reset and
        // then read the same file again.
        std::optional<vesk::test::HeldBeside> held;
        held.emplace();
        // Checks the precondition: with even one place free the read would go ahead, and the test
        // would no longer be about a refusal.
        QCOMPARE(vesk::besideThreads(), vesk::MaxBesideThreads);
        for (const bool silent : {false, true}) {
            ScriptedPrompt prompt;
            AutoConfGroups = groups({"4"});
            AutoConfSettings.TcpPort = QStringLiteral("99");
            AutoConfSettings.AutoReRead = 7;
            AutoConfEnvFile = path;
            QObject window;
            // Declared after the window that it points to, so it is destroyed first and never
            // refers to a window that is gone.
            vesk::WaitScope scope(&window);
            // Cleared so that the EAGAIN checked after the call was set by this read and is not
            // left over from an earlier call, for instance from the first round of the loop.
            errno = 0;
            QVERIFY(!ReadAutoConfFile(silent));
            QCOMPARE(errno, EAGAIN);
            QCOMPARE(AutoConfGroups.size(), size_t(0));
            // The port falls back to the default 80, as it does for a missing file. It is neither
            // the 99 from before nor the 81 in the file, so nothing of the file was taken.
            QCOMPARE(AutoConfSettings.TcpPort, QStringLiteral("80"));
            QCOMPARE(AutoConfSettings.AutoReRead, 7);
            QVERIFY(AutoConfEnvFile.isEmpty());
            if (silent) {
                QVERIFY(prompt.messages().isEmpty());
            } else {
                QCOMPARE(prompt.messages().size(), 1);
                const QString box = prompt.messages().first();
                // The second half of the condition is needed because contains is true for an empty
                // text. If the reason for the refusal were empty, the first half alone would pass
                // without a reason in the box.
                QVERIFY2(box.startsWith(QStringLiteral("Can not open this file: ") + path)
                             && box.contains(vesk::refusedText()) && !vesk::refusedText().isEmpty(),
                         qPrintable(box));
            }
        }
        held.reset();
        // The same file is read once the threads are free. This shows that the refusals came from
        // the full count of waiting threads and not from the file.
        AutoConfEnvFile = path;
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfGroups.at(0).Name, QStringLiteral("new"));
    }

    // The file on a volume that stops answering: the window's events go on
    // while its open is held, the table it had stays whole meanwhile, and
    // a close of the window ends the wait without a box; once the volume
    // answers, the file is read.
    void readHeldBesideTheWindow()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a file system that hangs");
        vesk::test::HungMount hung(m_dir.filePath(QStringLiteral("hung")), QStringLiteral("AutoConfEnv.ini"),
                                   "[Global]\r\nTcpPort=82\r\nNbGroup=1\r\n[Group0]\r\nName=held\r\n");
        if (!hung.mounted())
            QSKIP("no FUSE mount can be made here");
        ScriptedPrompt prompt;
        AutoConfGroups = groups({"4", "5:10.0.0.0/8"});
        AutoConfSettings.TcpPort = QStringLiteral("99");
        AutoConfEnvFile = hung.filePath();
        QObject window;
        int pumped = 0;
        bool wholeMeanwhile = true;
        // The wait calls this again and again while the read is held. It is the only place where
        // the test can look at the globals during the read, so the findings are kept in variables
        // and checked afterwards.
        vesk::setPump([&] {
            ++pumped;
            wholeMeanwhile = wholeMeanwhile && AutoConfGroups.size() == 2 && AutoConfSettings.TcpPort == u"99"
                             && AutoConfEnvFile == hung.filePath();
            // The window is closed once the read is held in the volume.
            if (hung.heldOpens() > 0)
                vesk::WaitScope::cancelWaits(&window);
        });
        // The pump refers to local variables of this test, so it has to be removed on every way
        // out, also when a check fails. The guard is declared after the mount and so runs before
        // the mount is taken down.
        const auto noPump = qScopeGuard([] { vesk::setPump({}); });
        {
            // If cancelling did not work, the read would wait for good. The guard covers only this
            // block, so it is gone before the volume is released and the file is read normally.
            const vesk::test::HangGuard guard("the environment file's read in a volume that does not answer");
            vesk::WaitScope scope(&window);
            QVERIFY(!ReadAutoConfFile());
        }
        QVERIFY(pumped > 0);
        QVERIFY(wholeMeanwhile);
        QVERIFY2(prompt.messages().isEmpty(), qPrintable(prompt.messages().join(QStringLiteral(" | "))));
        // A cancelled read leaves the same state as a refused one: an empty table and no path. The
        // old table was whole only as long as the wait lasted.
        QCOMPARE(AutoConfGroups.size(), size_t(0));
        QVERIFY(AutoConfEnvFile.isEmpty());
        QCOMPARE(vesk::besideThreads(), 1); // the read still waits in the volume
        hung.release();
        // Releasing the volume only lets the thread go on, and it ends in its own time. The count
        // is therefore polled for a while and not compared once.
        QTRY_COMPARE(vesk::besideThreads(), 0);
        AutoConfEnvFile = hung.filePath();
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfSettings.TcpPort, QStringLiteral("82"));
        QCOMPARE(AutoConfGroups.at(0).Name, QStringLiteral("held"));
    }

    void readLimits()
    {
        const QString path = m_dir.filePath(QStringLiteral("limits.ini"));
        // 300 characters are longer than the 254 that a reader returns for one value, so the name
        // comes back cut to its first 254 characters.
        const QByteArray longValue(300, 'a');
        writeFile(path, "[Global]\r\nTcpPort=81\r\nNbGroup=1\r\n[Group0]\r\nName=" + longValue
                            + "\r\nNbItem=1\r\nItem0=x\r\nItem1=beyond\r\nResetAutoConf=yes\r\n");
        AutoConfEnvFile = path;
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfGroups[0].Name, QString(254, QLatin1Char('a')));
        QCOMPARE(AutoConfGroups[0].Items, (QStringList{"x", ""})); // Item1 ignored
        QCOMPARE(AutoConfGroups[0].ResetAutoConf, 0);
        // Counts outside the table's room in a hand-edited file.
        writeFile(path, "[Global]\r\nTcpPort=81\r\nNbGroup=-4\r\n");
        // A negative count is read as 0 and is not an error: the read succeeds with an empty table
        // because the port is there. In the same way NbItem=-2 below gives the list of a group
        // without items.
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfGroups.size(), size_t(0));
        writeFile(path, "[Global]\r\nTcpPort=81\r\nNbGroup=1\r\n[Group0]\r\nNbItem=-2\r\n");
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfGroups[0].NbItem, 0);
        QCOMPARE(AutoConfGroups[0].Items, QStringList{QStringLiteral("0")});
        // Above the room: cut, and the caller is told.
        writeFile(path, "[Global]\r\nTcpPort=81\r\nNbGroup=201\r\n");
        // The notes are handed back through an optional argument. The first reads of this test
        // leave it out, so a caller that does not want them need not supply a list.
        QStringList notes;
        QVERIFY(ReadAutoConfFile(false, &notes));
        QCOMPARE(int(AutoConfGroups.size()), MaxGroups);
        QCOMPARE(notes, QStringList{"NbGroup = 201 is above 200: the rest is ignored"});
    }

    // The current service's rules: empty defaults, C number reading, exactly
    // NbItem items, counts cut to the table's room with a note.
    void readCurrentProfile()
    {
        const QString path = m_dir.filePath(QStringLiteral("current.ini"));
        // The section and key names are in lower case on purpose, since names are matched without
        // regard to case. The blank before 12abc is trimmed, but the port stays a text, and only
        // AtoI turns it into 12.
        writeFile(path, "[global]\r\ntcpport= 12abc\r\nNbGroup=2\r\nAutoReRead=+1\r\nAnalyseFW=x\r\n"
                        "[Group0]\r\nType=3.7\r\nNbItem=1\r\nItem0=A\r\nItem1=stale\r\nLogo=l.bmp\r\n");
        AutoConfTable t;
        QCOMPARE(ReadEnvironment(path, Profile::Current, t), ReadStatus::Ok);
        QCOMPARE(t.Settings.TcpPort, QStringLiteral("12abc"));
        QCOMPARE(AtoI(t.Settings.TcpPort), 12);
        QCOMPARE(t.Settings.AutoReRead, 1);
        QCOMPARE(t.Settings.AnalyseFW, 0);
        QCOMPARE(t.Groups.size(), size_t(2));
        // This profile cuts the fraction, so 3.7 becomes 3. The console's Number16 rounds and
        // would give 4, which is a different rule type, so the same file can mean different things
        // to the two readers.
        QCOMPARE(t.Groups[0].Type, 3);
        // The list holds exactly NbItem entries, without the spare slot of the console's reader.
        // Code that walks the items has to use the count and must not rely on an empty entry at
        // the end.
        QCOMPARE(t.Groups[0].Items, QStringList{"A"});
        QCOMPARE(t.Groups[0].LOGO, QStringLiteral("l.bmp"));
        QCOMPARE(t.Groups[1].Name, QString()); // missing section: empty, not "unknown"
        QCOMPARE(t.Groups[1].Setup, QString());
        QCOMPARE(t.Groups[1].Items, QStringList());
        QVERIFY(t.Notes.isEmpty());

        // A hand-made file that counts far beyond the table: cut, noted, and
        // read at once although almost every key it counts is missing.
        writeFile(path, "[Global]\r\nTcpPort=80\r\nNbGroup=32767\r\n[Group0]\r\nNbItem=99999\r\n");
        {
            // Reading every counted key would take hours.
            vesk::test::HangGuard guard("reading a file that counts far beyond the table", 60000);
            QCOMPARE(ReadEnvironment(path, Profile::Current, t), ReadStatus::Ok);
        }
        // The table keeps its full 200 places although only Group0 has a section. The item count
        // is cut separately to 500, and each cut leaves its own note, in the order in which the
        // file is read.
        QCOMPARE(t.Groups.size(), size_t(MaxGroups));
        QCOMPARE(t.Groups[0].NbItem, MaxItems);
        QCOMPARE(t.Groups[0].Items.size(), MaxItems);
        QCOMPARE(t.Notes, (QStringList{"NbGroup = 32767 is above 200: the rest is ignored",
                                       "Group0 NbItem = 99999 is above 500: the rest is ignored"}));

        // Refusals leave the caller's table as it was.
        writeFile(path, "[Global]\r\nNbGroup=1\r\n");
        QCOMPARE(ReadEnvironment(path, Profile::Current, t), ReadStatus::NoPort);
        // The 200 groups are those of the read before this one. A caller can therefore go on with
        // its old table when a new version of the file is refused.
        QCOMPARE(t.Groups.size(), size_t(MaxGroups));
        QCOMPARE(ReadEnvironment(m_dir.filePath(QStringLiteral("none.ini")), Profile::Current, t), ReadStatus::NoFile);
        QCOMPARE(ReadEnvironment(QString(), Profile::Current, t), ReadStatus::NoPath);
    }

    // The legacy service reads as the console does, without the fields it
    // does not know.
    void readLegacyProfile()
    {
        const QString path = m_dir.filePath(QStringLiteral("legacy.ini"));
        // Every field that this profile does not know has a value other than its default in the
        // file. The checks for empty or 0 thus prove that the field was ignored and not just
        // missing.
        writeFile(path, "[Global]\r\nTcpPort=8080\r\nNbGroup=2\r\nAutoReRead=1\r\nAnalyseFW=1\r\n"
                        "[Group0]\r\nType=99999\r\nNbItem=1\r\nItem0=A\r\nLOGO=l.bmp\r\nResetAutoConf=1\r\n"
                        "TypeAutoConf=2\r\n");
        AutoConfTable t;
        QCOMPARE(ReadEnvironment(path, Profile::Legacy, t), ReadStatus::Ok);
        QCOMPARE(t.Settings.TcpPort, QStringLiteral("8080"));
        QCOMPARE(t.Settings.AutoReRead, 1);
        QCOMPARE(t.Settings.AnalyseFW, 0);
        const AutoConfGroup &g = t.Groups[0];
        QCOMPARE(g.Type, 32767); // a 16-bit number
        QCOMPARE(g.LOGO, QString());
        QCOMPARE(g.ResetAutoConf, 0);
        QCOMPARE(g.TypeAutoConf, 0);
        QCOMPARE(g.Items.first(), QStringLiteral("A"));
        // Here the legacy reader agrees with the console: a counted group without a section has
        // "unknown" as its texts, where the current profile leaves them empty.
        QCOMPARE(t.Groups[1].Name, QStringLiteral("unknown"));
        QCOMPARE(t.Groups[1].Setup, QStringLiteral("unknown"));
        QCOMPARE(t.Groups[1].Items.first(), QStringLiteral("0"));
    }

    void atoi_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("blanks and sign") << " \t-42x" << -42;
        QTest::newRow("no digits") << "x1" << 0;
        QTest::newRow("fraction cut") << "3.9" << 3;
        QTest::newRow("blank inside stops") << "1 2" << 1;
        // 99999999999 does not fit into an int, so the result stays at the largest int and does
        // not wrap round to an arbitrary number.
        QTest::newRow("too large") << "99999999999" << INT_MAX;
    }
    void atoi()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(AtoI(text), value);
    }

    void familyCode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        // The code is the part of the version before its first dash, so QJ42-1.2/3.06 gives QJ42.
        // The slash after the dash plays no part. Without a dash there is no code, and the
        // placeholder stays in the path.
        QTest::newRow("substituted") << "/fw/%QJ%.bin" << "QJ42-1.2/3.06" << "/fw/QJ42.bin";
        QTest::newRow("first only") << "/fw/%QJ%/%QJ%" << "QJ42-1" << "/fw/QJ42/%QJ%";
        QTest::newRow("no dash") << "/fw/%QJ%.bin" << "QJ42" << "/fw/%QJ%.bin";
        QTest::newRow("no placeholder") << "/fw/a.bin" << "QJ42-1" << "/fw/a.bin";
        // The part before the dash is ../x, which would turn the path into /fw/../x.bin. A code
        // that contains path parts is not put in, and the path comes back unchanged.
        QTest::newRow("code leaving the folder") << "/fw/%QJ%.bin" << "../x-1" << "/fw/%QJ%.bin";
    }
    void familyCode()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        QCOMPARE(SubstituteFamilyCode(path, version), expected);
    }

    // ---- writing ----

    void writeAndReadBack()
    {
        ScriptedPrompt prompt;
        const QString path = m_dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        QFile::remove(path);
        AutoConfSettingsRecord globals;
        globals.TcpPort = QStringLiteral("8081");
        globals.AcceptNotListed = 1;
        globals.AnalyseFW = 1;
        std::vector<AutoConfGroup> table = groups({"1:4447K8200258,lab1,10.0.0.5,,;4447K8200300", "4", "5:10.0.0.0/8"});
        table[0].Name = QStringLiteral("Caf\u00e9");
        // The value holds an equals sign itself. Only the first one on the line separates key and
        // value, so the password must come back as the full p=w.
        table[0].Password = QStringLiteral("p=w");
        table[0].Setup.clear();
        table[1].Setup = QStringLiteral("/srv/setup/default.txt");
        table[1].Firmware = QStringLiteral("/srv/fw/%QJ%.bin");
        table[1].ResetAutoConf = 1;
        table[2].LOGO = QString(254, QLatin1Char('L')); // the longest value a reader gets back whole
        AutoConfModified = true;
        QVERIFY(WriteAutoConfFile(path, globals, table));
        QVERIFY(prompt.messages().isEmpty());
        QVERIFY(!AutoConfModified);
        QCOMPARE(AutoConfEnvFile, path);
        QVariant stored;
        // A successful write also stores the path as the AutoConfFile setting. writeFailure relies
        // on this when it checks that a failed write leaves the setting at the last good file.
        QVERIFY(mRegistry::ReadValue(QStringLiteral("AutoConfFile"), mRegistry::REG_SZ, stored));
        QCOMPARE(stored.toString(), path);

        const QByteArray bytes = readAll(path);
        // The exact bytes are fixed here: an empty first line, CRLF line ends, the order of the
        // keys and Windows-1252 text, where the accented letter is the single byte E9. NbItem
        // comes before the items that it counts.
        QVERIFY(bytes.startsWith("\r\n[Global]\r\nTcpPort=8081\r\nAcceptNotListed=1\r\nNbGroup=3\r\nAutoReRead=0\r\n"
                                 "AnalyseFW=1\r\n[Group0]\r\nName=Caf\xe9\r\nPassword=p=w\r\nResetAutoConf=0\r\n"
                                 "Type=1\r\nFirmware=\r\nSetup=\r\nLOGO=\r\nTypeAutoConf=0\r\nNbItem=2\r\n"
                                 "Item0=4447K8200258,lab1,10.0.0.5,,\r\nItem1=4447K8200300\r\n[Group1]\r\n"));
        QVERIFY(!bytes.contains("\n\n") && !bytes.contains("\r\r"));
        // Readable by the owner and group only: the group passwords are in it.
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), QFileDevice::Permissions());

        // Cleared so that the comparisons below see only what came from the file. The path need
        // not be set, because the write has just stored it in AutoConfEnvFile.
        AutoConfGroups.clear();
        QVERIFY(ReadAutoConfFile());
        QCOMPARE(AutoConfSettings.TcpPort, QStringLiteral("8081"));
        QCOMPARE(AutoConfSettings.AnalyseFW, 1);
        QCOMPARE(AutoConfGroups.size(), size_t(3));
        for (size_t i = 0; i < table.size(); ++i) {
            const AutoConfGroup &a = table[i], &b = AutoConfGroups[i];
            QCOMPARE(b.Name, a.Name);
            QCOMPARE(b.Password, a.Password);
            QCOMPARE(b.Setup, a.Setup);
            QCOMPARE(b.Firmware, a.Firmware);
            QCOMPARE(b.LOGO, a.LOGO);
            QCOMPARE(b.Type, a.Type);
            QCOMPARE(b.ResetAutoConf, a.ResetAutoConf);
            // Compares the whole lists including the spare slot, so a group without items has to
            // come back as the single entry "0", just as the helper built it.
            QCOMPARE(b.Items, a.Items);
        }

        // Saving again gives the same file; fewer groups leave no old section.
        QVERIFY(WriteAutoConfFile(path, globals, table));
        QCOMPARE(readAll(path), bytes);
        table.pop_back();
        QVERIFY(WriteAutoConfFile(path, globals, table));
        QVERIFY(!readAll(path).contains("[Group2]"));
        QVERIFY(!readAll(path).contains("10.0.0.0/8"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(m_dir.path()).entryList({"AutoConfEnv.ini*"}, QDir::Files), QStringList{"AutoConfEnv.ini"});
    }

    // The largest file the console writes (every group and item the table
    // holds, every value as long as a reader gets back whole) is read back
    // by the console and by both services.
    void largestWrittenFileReadsBack()
    {
        ScriptedPrompt prompt;
        const QString path = m_dir.filePath(QStringLiteral("Largest.ini"));
        AutoConfSettingsRecord globals;
        globals.TcpPort = QStringLiteral("8081");
        std::vector<AutoConfGroup> table(MaxGroups);
        for (int g = 0; g < MaxGroups; ++g) {
            AutoConfGroup &group = table[size_t(g)];
            group.Name = QString(MaxValueChars, QLatin1Char('n'));
            group.Setup = group.Firmware = group.LOGO = QString(MaxValueChars, QLatin1Char('f'));
            group.NbItem = MaxItems;
            group.Items.clear();
            // The text begins with the group and item number, such as 199.499, and is then padded
            // to full length. The last item of the last group thus differs from all others, and
            // comparing it shows that the file was read to its end and in order.
            for (int i = 0; i < MaxItems; ++i)
                group.Items << QStringLiteral("%1.%2,").arg(g).arg(i).leftJustified(MaxValueChars, QLatin1Char('x'));
            group.Items << QString();
        }
        QVERIFY(WriteAutoConfFile(path, globals, table));
        // 200 groups of 500 items with 254 characters each are already 25,400,000 bytes, against
        // 16,777,216 for 16 MiB. The next check makes sure that the readers' limit is not below
        // what the writer can produce.
        QVERIFY2(QFileInfo(path).size() > 16 * 1024 * 1024, "the file is past the old bound");
        QVERIFY(QFileInfo(path).size() <= MaxEnvironmentBytes);
        QVERIFY(ReadAutoConfFile(true));
        QCOMPARE(int(AutoConfGroups.size()), MaxGroups);
        QCOMPARE(AutoConfGroups.back().Items.at(MaxItems - 1), table.back().Items.at(MaxItems - 1));
        for (Profile profile : {Profile::Current, Profile::Legacy}) {
            AutoConfTable read;
            QString why;
            QCOMPARE(ReadEnvironment(path, profile, read, &why), ReadStatus::Ok);
            QCOMPARE(int(read.Groups.size()), MaxGroups);
            QCOMPARE(read.Groups.back().Items.at(MaxItems - 1), table.back().Items.at(MaxItems - 1));
        }
        // The file is far larger than the others in the shared folder and is not used again, so it
        // is removed now and not only when the folder goes.
        QFile::remove(path);
    }

    void savedAsTheKeyByKeyWriterSavedIt_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("odd"); // what else the table holds
        QTest::newRow("no group") << 0 << 0 << QString();
        QTest::newRow("one group, no item") << 1 << 0 << QString();
        QTest::newRow("texts of every kind") << 3 << 4 << QStringLiteral("texts");
        QTest::newRow("20 groups of 50") << 20 << 50 << QString();
        QTest::newRow("10 groups of 500") << 10 << MaxItems << QString();
    }

    // The file is laid out in one pass; it holds the bytes that writing each
    // value in turn into the file built so far gave.
    void savedAsTheKeyByKeyWriterSavedIt()
    {
        QFETCH(int, count);
        QFETCH(int, items);
        QFETCH(QString, odd);
        ScriptedPrompt prompt;
        AutoConfSettingsRecord globals;
        globals.TcpPort = QStringLiteral("8080");
        globals.AutoReRead = 1;
        std::vector<AutoConfGroup> table = vesk::test::environmentTable(count, items);
        if (odd == QLatin1String("texts")) {
            // These characters have a meaning in an INI file, but inside a value they must stay
            // plain text: the equals sign, the brackets and the semicolon. The euro sign is
            // outside Latin-1 but has a byte of its own in Windows-1252.
            table[0].Name = QStringLiteral("Caf\u00e9 = \u20ac [x] ;y");
            table[0].Password = QStringLiteral("p=w;[q]");
            table[1].Name = QStringLiteral("\u4e2d"); // no Windows-1252 form: "?"
            table[1].LOGO = QString(254, QLatin1Char('L'));
            table[1].Items[1].clear();
            // These values look like a section header and like another key. They stand behind
            // their Item key on the line, so neither way of writing may take them for structure
            // when it looks for the place of the next key.
            table[2].Items[0] = QStringLiteral("[Group0]");
            table[2].Items[2] = QStringLiteral("Name=other");
            table[2].TypeAutoConf = 2;
            table[2].ResetAutoConf = 1;
            table[2].Type = 5;
        }
        const QString path = m_dir.filePath(QStringLiteral("onepass.ini"));
        QVERIFY(WriteAutoConfFile(path, globals, table));
        QVERIFY(prompt.messages().isEmpty());

        // The slow way starts from the same empty line that the writer puts first. Without it
        // setString would begin with the section header, and the files would differ from the first
        // byte.
        QByteArray before("\r\n");
        const auto put = [&](const QString &section, const QString &key, const QString &value) {
            QVERIFY(vesk::ini::setString(before, section, key, value));
        };
        const auto num = [](int v) { return QString::number(v); };
        // The order of these calls has to be that of the writer, because a new key goes behind
        // those already in its section. If a field is added to the file, it has to be added here
        // at the same place.
        put("Global", "TcpPort", globals.TcpPort);
        put("Global", "AcceptNotListed", num(globals.AcceptNotListed));
        put("Global", "NbGroup", num(int(table.size())));
        put("Global", "AutoReRead", num(globals.AutoReRead));
        put("Global", "AnalyseFW", num(globals.AnalyseFW));
        for (size_t i = 0; i < table.size(); ++i) {
            const AutoConfGroup &g = table[i];
            const QString s = QStringLiteral("Group%1").arg(i);
            put(s, "Name", g.Name);
            put(s, "Password", g.Password);
            put(s, "ResetAutoConf", num(g.ResetAutoConf));
            put(s, "Type", num(g.Type));
            put(s, "Firmware", g.Firmware);
            put(s, "Setup", g.Setup);
            put(s, "LOGO", g.LOGO);
            put(s, "TypeAutoConf", num(g.TypeAutoConf));
            put(s, "NbItem", num(g.NbItem));
            // value(j) returns an empty text for a place that the list does not have, where
            // indexing would go out of bounds. An item missing below NbItem is therefore written
            // as an empty one.
            for (int j = 0; j < g.NbItem; ++j)
                put(s, QStringLiteral("Item%1").arg(j), g.Items.value(j));
        }
        QCOMPARE(readAll(path), before);
    }

    // A reader that opened the old file keeps reading it whole: the new file
    // is renamed over it, not written into it.
    void replaceIsAtomic()
    {
        const QString path = m_dir.filePath(QStringLiteral("atomic.ini"));
        std::vector<AutoConfGroup> table = groups({"4", "0:1"});
        QVERIFY(WriteAutoConfFile(path, {}, table));
        const QByteArray before = readAll(path);
        ::chmod(QFile::encodeName(path).constData(), 0604);
        // The descriptor stays bound to the file that was opened, even when another file is
        // renamed to the same path. It plays the part of a reader that is halfway through the old
        // file during a save.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        table.push_back(group("5:10.0.0.0/8"));
        QVERIFY(WriteAutoConfFile(path, {}, table));
        // The buffer is 100 bytes longer than the old file. Had the longer new text been written
        // into the same file, the read would return more bytes than before and the comparison
        // would fail.
        QByteArray seen(before.size() + 100, '\0');
        const ssize_t n = ::pread(fd, seen.data(), size_t(seen.size()), 0);
        ::close(fd);
        QCOMPARE(seen.left(int(n)), before);
        QVERIFY(readAll(path).contains("[Group2]"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The group passwords are in it: owner and group only, whatever the old file allowed.
        QCOMPARE(int(st.st_mode & 0777), vesk::test::sharedModeAt(path, 0640));
        // The folder's group rule, whether the machine has group vesk or not:
        // this test's private folder hands it none.
        QCOMPARE(st.st_gid, vesk::test::newFileGroupIn(m_dir.path()));
    }

    void writeFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder missing") << "nofolder";
        QTest::newRow("line break in a value") << "linebreak";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("value of 255 characters") << "toolong";
        // In these rows the text after "altered:" is the password itself, which the test cuts out
        // with mid(8). A reader strips such blanks and quotes, so the value would not come back as
        // written.
        QTest::newRow("leading blank") << "altered: x";
        QTest::newRow("trailing tab") << "altered:x\t";
        QTest::newRow("double quotes around") << "altered:\"x\"";
        QTest::newRow("single quotes around") << "altered:'x'";
    }
    void writeFailure()
    {
        QFETCH(QString, kind);
        ScriptedPrompt prompt;
        const QString good = m_dir.filePath(QStringLiteral("kept.ini"));
        // The good save comes first and sets up what must survive a failure: the bytes of kept.ini
        // and the stored setting that names it. Several of the rows then fail while writing to
        // this same path.
        QVERIFY(WriteAutoConfFile(good, {}, groups({"4"})));
        const QByteArray goodBytes = readAll(good);
        std::vector<AutoConfGroup> table = groups({"4"});
        QString path = good;
        if (kind == QLatin1String("nofolder"))
            path = m_dir.filePath(QStringLiteral("no/such/AutoConfEnv.ini"));
        else if (kind == QLatin1String("folder"))
            path = m_dir.path();
        else if (kind == QLatin1String("toolong")) {
            // The value that is too long is the second item, behind an empty one, so the writer
            // has to check all counted items. 255 characters are one more than a reader returns.
            table[0].Items = QStringList{QString(), QString(255, QLatin1Char('s')), QString()};
            table[0].NbItem = 2;
        } else if (kind.startsWith(QLatin1String("altered:"))) {
            table[0].Password = kind.mid(8);
        } else
            table[0].Name = QStringLiteral("two\r\nlines");
        AutoConfModified = true;
        // This name is neither the good file nor the target of the write that fails. If the path
        // were set before the write had succeeded, or cleared by the failure, the check below
        // would notice it.
        AutoConfEnvFile = QStringLiteral("before.ini");
        QVERIFY(!WriteAutoConfFile(path, {}, table));
        // The message names the group and shows only the first 40 characters of the long value,
        // followed by dots. A line break has no message of its own and is reported like a file
        // that cannot be opened.
        if (kind == QLatin1String("toolong"))
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("This value is longer than 254 characters and would be "
                                                                   "cut when the file is read: Group0: ")
                                                    + QString(40, QLatin1Char('s')) + QStringLiteral("...")});
        else if (kind.startsWith(QLatin1String("altered:")))
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("This value has blanks or quotes around it that would "
                                                                   "be lost when the file is read: Group0: ")
                                                    + kind.mid(8) + QStringLiteral("...")});
        else
            QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Can not open this file: ") + path});
        QVERIFY(AutoConfModified);
        QCOMPARE(AutoConfEnvFile, QStringLiteral("before.ini"));
        QVariant stored;
        QVERIFY(mRegistry::ReadValue(QStringLiteral("AutoConfFile"), mRegistry::REG_SZ, stored));
        QCOMPARE(stored.toString(), good); // the setting names the last good file
        QCOMPARE(readAll(good), goodBytes);
        // A new file is built under a temporary name beside the old one before the rename. The
        // pattern would find such a leftover of a failed write.
        QCOMPARE(QDir(m_dir.path()).entryList({"kept.ini.*"}, QDir::Files), QStringList());
    }

    void fileExists()
    {
        QVERIFY(!FileExists(QString()));
        QVERIFY(!FileExists(m_dir.filePath(QStringLiteral("none"))));
        QVERIFY(!FileExists(m_dir.path())); // a folder is not a file
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        // Opening a named pipe for reading normally waits until a writer appears. With no writer
        // here, a plain open would hang the test, so this also shows that FileExists does not
        // wait.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        QVERIFY(!FileExists(fifo)); // refused at once, not waited on
        const QString p = m_dir.filePath(QStringLiteral("x"));
        writeFile(p, "x");
        QVERIFY(FileExists(p));
        // Root may read files whatever their permissions, so this part can only be checked as an
        // ordinary user. A file that exists but cannot be read counts as absent.
        if (::geteuid() != 0) {
            QFile::setPermissions(p, QFileDevice::WriteOwner);
            QVERIFY(!FileExists(p));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed, and the boxes are taken by
// ScriptedPrompt. The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestMAutoConf)
#include "tst_mautoconf.moc"
