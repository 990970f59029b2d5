// Names, comments and answers that another account or a device wrote, in
// every window that shows them: each is shown as it is written, and none
// makes a window open what an <img src> in it names. A watcher opens the
// FIFO the names point at for writing, without waiting, all along: an open
// that finds a reader (one held in its open counts) fails the row. Each
// window is opened, its rows selected and hovered, its controls' tooltips
// shown.
#include "tst_startup_fixture.h"

#include "AutoConfDevices.h"
#include "CTooltip.h"
#include "DhcpListener.h"
#include "FakeDevice.h"
#include "FakeRemoteControl.h"
#include "FifoWatch.h"
#include "Pump.h"
#include "RunnerFixture.h"
#include "Selection.h"
#include "TestFiles.h"
#include "frmAutoConfig.h"
#include "frmCommand.h"
#include "frmDispFile.h"
#include "frmImportAutoConf.h"
#include "frmImportV2.h"
#include "frmListDiscover.h"
#include "frmShipping.h"
#include "frmSpyScreen.h"
#include "frmStatus.h"
#include "frmStore.h"
#include "mAutoConf.h"
#include "mRegistry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMac = QStringLiteral("02:5E:71:0B:00:01");
const QString kAddress = QStringLiteral("192.168.001.010");

// A remote-control window's opener that only listens.
struct QuietOpener : vesk::remote::SessionOpener {
    QWidget *OpenerWindow() const override { return nullptr; }
    void AddStatusLine(const QString &) override {}
    void AfterTelnet() override {}
};

// What a row saw: labels that take the name as markup, and where it was shown.
struct Seen {
    QStringList faults;
    QStringList tips;   // texts of the tooltips shown
    QStringList places; // "object: text" of the labels, items and fields that show the name
};

bool isShownWindow(QWidget *w)
{
    return w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup
           && !qobject_cast<QMenu *>(w);
}

QString nameOf(const QObject *o)
{
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}

// Every label of every window (tooltips included) that shows the name: it
// shows it as text, not markup, and has no buddy (which would take an "&" in
// it as a mnemonic).
void lookAtLabels(const QString &name, Seen &seen)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        QList<QLabel *> labels = top->findChildren<QLabel *>();
        if (auto *l = qobject_cast<QLabel *>(top))
            labels << l;
        for (QLabel *l : labels) {
            if (!l->text().contains(name))
                continue;
            const QString what = nameOf(l) + QStringLiteral(" \"") + l->text() + u'"';
            if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
                seen.faults << what + QStringLiteral(" is shown as markup");
            if (l->buddy())
                seen.faults << what + QStringLiteral(" takes \"&\" as a mnemonic");
            if (l->windowType() == Qt::ToolTip && l->isVisible())
                seen.tips << l->text();
            else
                seen.places << nameOf(l) + QStringLiteral(": ") + l->text();
        }
    }
}

// The tooltip, if any, that a hover at pos over w asks for.
void hover(QWidget *w, const QPoint &pos, const QString &name, Seen &seen)
{
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QHelpEvent help(QEvent::ToolTip, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &help);
    lookAtLabels(name, seen);
}

void indexes(const QAbstractItemModel *m, const QModelIndex &parent, QList<QModelIndex> &out)
{
    for (int r = 0; r < m->rowCount(parent) && out.size() < 500; ++r)
        for (int c = 0; c < m->columnCount(parent); ++c) {
            const QModelIndex i = m->index(r, c, parent);
            out << i;
            if (c == 0)
                indexes(m, i, out);
        }
}

// Every row of the window's lists and trees hovered (and, unless the window
// handles its own clicks, made current), every choice of its lists tried,
// every control with a tooltip hovered; the items and fields that show the
// name are noted.
void sweep(QWidget *window, const QString &name, Seen &seen, bool select)
{
    for (QAbstractItemView *v : window->findChildren<QAbstractItemView *>()) {
        if (!v->isVisible() || !v->model() || v->window() != window)
            continue;
        QList<QModelIndex> all;
        indexes(v->model(), QModelIndex(), all);
        for (const QModelIndex &i : all) {
            if (i.data(Qt::DisplayRole).toString().contains(name))
                seen.places << nameOf(v) + QStringLiteral(": ") + i.data(Qt::DisplayRole).toString();
            if (select && i.column() == 0)
                v->setCurrentIndex(i);
            v->scrollTo(i);
            const QRect r = v->visualRect(i);
            if (r.isValid() && v->viewport()->rect().intersects(r))
                hover(v->viewport(), r.intersected(v->viewport()->rect()).center(), name, seen);
        }
    }
    if (select)
        for (QComboBox *c : window->findChildren<QComboBox *>())
            if (c->isVisible() && c->window() == window)
                for (int i = 0; i < c->count(); ++i)
                    c->setCurrentIndex(i);
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->isVisible() && w->window() == window && !w->toolTip().isEmpty())
            hover(w, w->rect().center(), name, seen);
    for (QLineEdit *e : window->findChildren<QLineEdit *>())
        if (e->text().contains(name))
            seen.places << nameOf(e) + QStringLiteral(": ") + e->text();
    lookAtLabels(name, seen);
}

// A click on a tree node, then on list rows, as the window's own handlers make them.
void selectNode(frmMain &w, const QString &key)
{
    w.SetSelectedTreeKey(key);
    w.UpdateMenusForNode(key.at(0));
    w.SelectTreeNode();
}
void selectRows(frmMain &w, const QStringList &keys)
{
    w.FocusedPane = 2;
    w.SelectListKeys(keys);
    w.BuildTargetList(false);
}

QString keyNamed(const Inventory &inv, const QString &name) { return startup::keyOf(inv, name); }

// A DHCPDISCOVER of the maker's MAC that names its device in the client FQDN option.
QByteArray discoverNaming(const QByteArray &hexMac, const QString &name)
{
    QByteArray d(240, '\0');
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d.replace(28, 6, QByteArray::fromHex(hexMac));
    d.replace(236, 4, QByteArray::fromHex("63825363"));
    const QByteArray n = name.toLatin1();
    d += QByteArray::fromHex("350101");
    d += char(81);
    d += char(3 + n.size());
    d += QByteArray(3, '\0') + n;
    d += char(255);
    return d;
}
} // namespace

class tst_PlainNames : public QObject {
    Q_OBJECT
    QTemporaryDir m_fifoDir{QDir::tempPath() + QStringLiteral("/vpn-XXXXXX")};
    QString m_fifo;
    std::unique_ptr<vesk::test::FifoWatch> m_watch;

    // The planted name of a form; the FIFO is the watched one.
    QString planted(const QString &form) const
    {
        if (form == QLatin1String("image of a FIFO"))
            return QStringLiteral("x<img src=%1>").arg(m_fifo);
        if (form == QLatin1String("bold"))
            return QStringLiteral("<b>x</b>");
        if (form == QLatin1String("ampersand"))
            return QStringLiteral("A&B");
        return QStringLiteral("x\n<img src=%1>").arg(m_fifo); // a tag on a second line
    }

    // Windows shown now but the main window, closed and gone.
    static void closeOthers(QWidget *main)
    {
        for (int round = 0; round < 3; ++round) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w != main && isShownWindow(w) && !w->close()) {
                    // A wizard past its first step refuses its close box.
                    w->hide();
                    w->deleteLater();
                }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (main)
            main->setEnabled(true);
    }

    // Every window shown but the main window swept.
    static void sweepOthers(QWidget *main, const QString &name, Seen &seen)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && isShownWindow(w))
                sweep(w, name, seen, true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fifoDir.isValid());
        m_fifo = m_fifoDir.filePath(QStringLiteral("f"));
        QVERIFY(::mkfifo(QFile::encodeName(m_fifo).constData(), 0666) == 0);
        m_watch = std::make_unique<vesk::test::FifoWatch>(m_fifo);
        // As the console runs: the window's events between the rounds of a wait.
        vesk::setPump([] { QCoreApplication::processEvents(); });
    }
    void cleanupTestCase()
    {
        vesk::setPump({});
        m_watch.reset();
    }

    void shownAsWritten_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("form");
        const QStringList inOneLine{QStringLiteral("image of a FIFO"), QStringLiteral("bold"), QStringLiteral("ampersand")};
        const QStringList anyText = inOneLine + QStringList{QStringLiteral("tag on a second line")};
        const QList<QPair<const char *, QStringList>> fields{
            {"group name", inOneLine},
            {"device name", inOneLine},
            {"comment", inOneLine},
            {"address field", inOneLine},
            {"environment file group", inOneLine},
            {"transaction record name", inOneLine},
            {"discovered device comment", inOneLine},
            {"device set-up answer", inOneLine},
            {"output file name", anyText},
            {"DHCP host name", inOneLine},
            {"setting", inOneLine},
            {"import file field", inOneLine},
            {"remote session name", inOneLine},
        };
        for (const auto &f : fields)
            for (const QString &form : f.second)
                QTest::newRow(qPrintable(QString::fromLatin1(f.first) + QStringLiteral(", ") + form))
                    << QString::fromLatin1(f.first) << form;
    }
    void shownAsWritten()
    {
        QFETCH(QString, field);
        QFETCH(QString, form);
        const QString name = planted(form);
        m_watch->takeReaders();
        Seen seen;
        QStringList expected; // object names whose text must show the name

        startup::World world;
        ScriptedPrompt prompt;
        // The console's database as another account left it.
        {
            Inventory inv;
            inv.LoadDatabase(world.path(QStringLiteral("none.ovd")), true);
            if (field == QLatin1String("group name")) {
                const QString lab = inv.AddFolder(Inventory::RootKey, name);
                inv.AddDevice(lab, QStringLiteral("d1"), kAddress, kMac, QString(), QString());
            } else if (field == QLatin1String("device name")) {
                // The one device under the root: the status line shows it at the start.
                inv.AddDevice(Inventory::RootKey, name, kAddress, kMac, QString(), QString());
            } else if (field == QLatin1String("comment")) {
                inv.AddDevice(Inventory::RootKey, QStringLiteral("d1"), kAddress, kMac, QStringLiteral("1/QJ1"), name);
            } else if (field == QLatin1String("address field")) {
                inv.AddDevice(Inventory::RootKey, QStringLiteral("d1"), name, kMac, QString(), QString());
            } else {
                inv.AddDevice(Inventory::RootKey, QStringLiteral("d1"), kAddress, kMac, QString(), QString());
            }
            const QString db = world.path(QStringLiteral("net.ovd"));
            QVERIFY(inv.SaveDatabase(db));
            world.settled(db);
        }
        std::unique_ptr<frmMain> main = startup::load();
        QVERIFY(main);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get(), 30000));
        // A narrow tree: its names are cut, and a hover shows them whole.
        main->tvNet()->resize(40, main->tvNet()->height());
        lookAtLabels(name, seen);
        Inventory &inv = Inventory::instance();
        const QString d1 = keyNamed(inv, QStringLiteral("d1"));

        if (field == QLatin1String("group name")) {
            main->tvNet()->expandAll();
            selectNode(*main, keyNamed(inv, name));
            selectRows(*main, {d1});
            expected << QStringLiteral("lblStatusBar") << QStringLiteral("tooltip") << QStringLiteral("tvNet");
        } else if (field == QLatin1String("device name")) {
            expected << QStringLiteral("lblStatusBar") << QStringLiteral("tvNet") << QStringLiteral("lsvNode");
        } else if (field == QLatin1String("comment")) {
            selectRows(*main, {d1});
            expected << QStringLiteral("lsvNode");
        } else if (field == QLatin1String("address field")) {
            selectRows(*main, {d1});
            expected << QStringLiteral("lsvNode") << QStringLiteral("lblValTarget");
            frmCommand::PrepareCommand(0);
            sweepOthers(main.get(), name, seen);
            closeOthers(main.get());
            frmStore::InitBox(true);
        } else if (field == QLatin1String("environment file group")) {
            mAutoConf::AutoConfSettingsRecord globals;
            const QString file = world.path(QStringLiteral("AutoConfEnv.ini"));
            QVERIFY(mAutoConf::WriteAutoConfFile(file, globals,
                                                 {vesk::test::autoConfGroup(name, mAutoConf::DefaultGroup)}));
            Settings.AutoConfFile = file;
            frmAutoConfig::StartAutoConfig(Inventory::RootKey);
            expected << QStringLiteral("lsvAutoList");
        } else if (field == QLatin1String("transaction record name")) {
            const QString file = world.path(QStringLiteral("transactions.txt"));
            QVERIFY(vesk::test::writeFile(file, "Vesk Transaction Header V1.0\r\n02:5E:71:0C:00:01,10.1.0.1,0,"
                                                    + name.toLatin1() + ",0/QJ4,hall\r\n"));
            auto *w = new frmImportAutoConf(inv, main.get());
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
            w->InitBox(file, true);
            w->chkSNMP->setChecked(false);
            sweep(w, name, seen, true);
            w->Accept();
            closeOthers(main.get());
            const QString added = inv.FindDeviceByMAC(QStringLiteral("02:5E:71:0C:00:01"));
            QVERIFY(!added.isEmpty());
            selectNode(*main, Inventory::RootKey);
            selectRows(*main, {added});
            expected << QStringLiteral("lstDiscover") << QStringLiteral("lblStatusBar");
        } else if (field == QLatin1String("discovered device comment")) {
            // The comment of a device's description, its blanks as it sends them.
            QString sent = name;
            sent.replace(u' ', QChar(31));
            frmListDiscover::FillResultList(
                {{QStringLiteral("ORVA:02:5E:71:0B:00:05 FW:QJ1 COMMENT:") + sent, QStringLiteral("127.000.000.005")}},
                main.get());
            expected << QStringLiteral("lstDiscover");
        } else if (field == QLatin1String("device set-up answer")) {
            // The main window's bubble over the device's archived set-up.
            Settings.UseArchiveSetup = 1;
            Settings.ArchiveSetupFolder = world.path(QStringLiteral("archive"));
            QVERIFY(QDir().mkpath(Settings.ArchiveSetupFolder));
            QVERIFY(vesk::test::writeFile(Inventory::ArchivedSetupPath(Settings.ArchiveSetupFolder, kMac),
                                          "BEGIN_OV\r\ns1_predefined_setup=3270\r\ns1_associate_devname="
                                              + name.toLatin1() + "\r\nEND_OV_SETUP\r\n"));
            main->ListHover(0);
            QTRY_VERIFY_WITH_TIMEOUT(main->tooltip()->hasWindow(), 30000);
            QVERIFY2(main->tooltip()->shownText().contains(name), qPrintable(main->tooltip()->shownText()));
            main->ListHover(-1);
            // The information window over the device, then the viewer of its outputs.
            runnertest::setUpEnvironment();
            const auto hooks = qScopeGuard([] { RunAllCmd::resetDefaultHooks(); });
            runnertest::PingByFakes ping;
            FakeDevice dev(kMac, QStringLiteral("127.0.0.1"), 0);
            QVERIFY(dev.start());
            dev.setSender(kMac, QStringLiteral("H1/F2"));
            ping.add(dev);
            Settings.XMLPort = dev.port();
            dev.setSetup(QStringLiteral("ethernet_ovname=%1\r\n#ethernet_ipaddr=127.0.0.1\r\nterm_comment_string=%1\r\n")
                             .arg(name));
            FakeDevice::Reply stats;
            stats.output = FakeDevice::escape(QStringLiteral("Output\r\n10 20\r\n-\r\n1 1\r\nS1 x Connected to 10.0.0.7\r\n"));
            dev.setReply(QStringLiteral("ov_getstat"), stats);
            frmDispFile::InitFileList();
            TargetList.clear();
            TargetList.append(dev.address(), QStringLiteral("d1"), kMac);
            QPointer<frmStatus> status = frmStatus::InitBox();
            QVERIFY(status);
            sweepOthers(main.get(), name, seen);
            // The outputs it handed to the viewer.
            auto *d = new frmDispFile(main.get());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->DisplayText(QStringLiteral("Outputs"), QString());
            d->show();
            QVERIFY(frmDispFile::GetFileListNB() > 0);
            QVERIFY2(d->txtDispFile->toPlainText().contains(name), qPrintable(d->txtDispFile->toPlainText()));
            sweep(d, name, seen, true);
            expected << QStringLiteral("tvOV");
        } else if (field == QLatin1String("output file name")) {
            // An output saved in a folder whose name holds the text.
            const QString folder = world.path(name);
            QVERIFY(QDir().mkpath(folder));
            const QString file = folder + QStringLiteral("/out.txt");
            QVERIFY(vesk::test::writeFile(file, "version QJ42\r\n"));
            frmDispFile::InitFileList();
            frmDispFile::AddFileListItem(QStringLiteral("10.1.0.1"), name, true, file);
            auto *d = new frmDispFile(main.get());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->DisplayText(QStringLiteral("Outputs"), name);
            d->show();
            QTRY_VERIFY_WITH_TIMEOUT(d->txtDispFile->toPlainText().contains(QStringLiteral("QJ42")), 30000);
            expected << QStringLiteral("lblFile") << QStringLiteral("lblDevice");
        } else if (field == QLatin1String("DHCP host name")) {
            const QString added = DhcpListener::HandleDatagram(*main, discoverNaming("025e710a0d01", name));
            QVERIFY(!added.isEmpty());
            selectNode(*main, Inventory::RootKey);
            selectRows(*main, {added});
            expected << QStringLiteral("lblStatusBar") << QStringLiteral("lsvNode");
        } else if (field == QLatin1String("setting")) {
            QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("ShippingFirmware"), name));
            frmForShipping::Show();
            expected << QStringLiteral("txtFirmware");
        } else if (field == QLatin1String("import file field")) {
            const QString file = world.path(QStringLiteral("list.txt"));
            // Its fields are shown as the tooltips of their ticks.
            QVERIFY(vesk::test::writeFile(file, "d2,192.168.001.020,02:5E:71:0B:00:07,QJ1/QJ2," + name.toLatin1() + "\r\n"));
            auto *w = new frmImportV2(inv, d1);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
            w->txtFile->setText(file);
            w->cmdNext->click();
            QCOMPARE(w->Step, 2);
            expected << QStringLiteral("tooltip");
        } else if (field == QLatin1String("remote session name")) {
            // The device names its sessions in the remote-control window.
            FakeRemoteControl sim(0x3C);
            QVERIFY(sim.start());
            SpyScreenOptions o;
            o.CipherStart = 0x3C;
            o.GreetingMs = 400;
            o.BeepFile = QStringLiteral("/nonexistent/VeskBeep.wav");
            QuietOpener opener;
            QPointer<frmSpyScreen> w = new frmSpyScreen(&opener, o);
            w->ConnectTo(QStringLiteral("127.0.0.1"), QString::number(sim.port()));
            QTRY_VERIFY_WITH_TIMEOUT(w && w->AskOnClose(), 30000);
            const QByteArray list = char(2) + name.toLatin1() + '\0' + "two" + '\0';
            sim.send(FakeRemoteControl::cmd('s', char(list.size()) + list));
            QTRY_COMPARE_WITH_TIMEOUT(w->SessionLabel(0)->text(), name, 30000);
            sweep(w, name, seen, false);
            w->EndPrg();
            QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
            expected << QStringLiteral("lblSession_0");
        }
        sweepOthers(main.get(), name, seen);
        sweep(main.get(), name, seen, false);
        closeOthers(main.get());
        QToolTip::hideText();
        main.reset();

        QCOMPARE(m_watch->otherError(), 0);
        QVERIFY2(m_watch->takeReaders() == 0, "a window opened the FIFO an <img> of the text named");
        seen.faults.removeDuplicates();
        QVERIFY2(seen.faults.isEmpty(), qPrintable(seen.faults.join(u'\n')));
        // Where the text is shown, it is shown whole, as it is written.
        for (const QString &where : expected) {
            bool shown = false;
            if (where == QLatin1String("tooltip"))
                shown = seen.tips.contains(name);
            else
                for (const QString &p : seen.places)
                    shown = shown || p.startsWith(where + QStringLiteral(": "));
            QVERIFY2(shown, qPrintable(where + QStringLiteral(" did not show \"") + name + QStringLiteral("\"; seen: ")
                                       + (seen.places + seen.tips).join(QStringLiteral(" | "))));
        }
    }
};

QTEST_MAIN(tst_PlainNames)
#include "tst_plainnames.moc"
