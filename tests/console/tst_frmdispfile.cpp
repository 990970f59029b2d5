// The command output viewer: its list, labels, showing text and file entries,
// saving exactly what the devices sent, and the runner's hand-over.
#include "FakeDevice.h"
#include "MembersLink.h"
#include "ConsoleSetup.h"
#include "TestFiles.h"
#include "RunAllCmd.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmDispFile.h"
#include "mTranslate.h"
#include "mXML.h"
#include "Pump.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives the command output viewer through its static entry list and its widgets, with a
// ScriptedPrompt answering the dialogs. A typical test adds entries with AddFileListItem, calls
// DisplayText on a new window so that the combo box is filled from the list, then picks entries or
// saves and compares the result. The list is static and outlives windows and tests, so init()
// empties it first. A save takes its path from the prompt's queue, which must be filled before the
// button is clicked. The last test gets its entries from a real command run against a FakeDevice
// instead of adding them by hand.
class tst_frmDispFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Made anew in init() and dropped in cleanup(), so that answers left in the queue or boxes
    // recorded by one test cannot reach the next.
    std::unique_ptr<ScriptedPrompt> m_prompt;

    QString writeFile(const QString &name, const QByteArray &bytes) { return vesk::test::writeFileIn(m_dir, name, bytes); }
    static QByteArray readAll(const QString &path) { return vesk::test::readFile(path, "<missing>"); }
    // The bytes a save writes, with the file dialog answering path.
    QByteArray save(frmDispFile &w, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // m_dir lives as long as the test class and data rows reuse the same name, so a file left
        // by an earlier row could pass for the result of this save.
        QFile::remove(path);
        // The click runs its handler before it returns and asks for the path in there, so the
        // answer has to be queued first.
        m_prompt->inputs.enqueue(path);
        w.cmdSaveAs->click();
        return readAll(path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        vesk::test::useEnglishTexts();
    }
    void init()
    {
        m_prompt = std::make_unique<ScriptedPrompt>();
        Settings.SetupFolder = m_dir.path();
        // init() runs before each data row too. Without this, labels() would find two entries on
        // its second row where it expects one.
        frmDispFile::InitFileList();
    }
    void cleanup() { m_prompt.reset(); }

    // The label is the name followed by the ip in brackets, unless the name is itself an address;
    // then it is the ip alone. The rows probe where that line is drawn.
    void labels_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("name") << "10.0.0.5" << "Orva-0B:00:05" << "Orva-0B:00:05 (10.0.0.5)";
        QTest::newRow("translated word") << "10.0.0.5" << "Set-Up" << "Set-Up (10.0.0.5)";
        QTest::newRow("name is an address") << "10.0.0.5" << "10.0.0.5" << "10.0.0.5";
        // The expected label is the ip argument and not the name with its zeros removed. The next
        // row proves it: an address as name with an empty ip gives an empty label.
        QTest::newRow("padded address as name") << "10.0.0.5" << "010.000.000.005" << "10.0.0.5";
        QTest::newRow("address name, empty ip") << "" << "10.0.0.5" << "";
        // Three numbers and a trailing dot do not count as an address, so the usual form with
        // brackets applies.
        QTest::newRow("trailing dot is a name") << "10.0.0.5" << "10.0.0." << "10.0.0. (10.0.0.5)";
        QTest::newRow("empty name") << "10.0.0.5" << "" << " (10.0.0.5)";
        QTest::newRow("host name target") << "term1.lab" << "Front desk" << "Front desk (term1.lab)";
    }
    void labels()
    {
        QFETCH(QString, ip);
        QFETCH(QString, name);
        QFETCH(QString, label);
        // The content "x" matters, because an entry with empty content is not added at all, as
        // listBounds() shows.
        frmDispFile::AddFileListItem(ip, name, false, QStringLiteral("x"));
        QCOMPARE(frmDispFile::GetFileListNB(), 1);
        QCOMPARE(frmDispFile::FileListItem(1)->Label, label);
    }

    // The list counts from 1 to Capacity. Entries with empty content and entries beyond Capacity
    // are dropped without any error, and an index outside the range gives null.
    void listBounds()
    {
        frmDispFile::AddFileListItem("1.2.3.4", "a", false, QString());
        frmDispFile::AddFileListItem("1.2.3.4", "a", true, QString());
        QCOMPARE(frmDispFile::GetFileListNB(), 0);
        for (int i = 0; i < frmDispFile::Capacity; ++i)
            frmDispFile::AddFileListItem("1.2.3.4", "a", false, QStringLiteral("t"));
        QCOMPARE(frmDispFile::GetFileListNB(), frmDispFile::Capacity);
        frmDispFile::AddFileListItem("1.2.3.4", "one too many", false, QStringLiteral("t"));
        QCOMPARE(frmDispFile::GetFileListNB(), frmDispFile::Capacity);
        // The last place still holds "a", so the surplus entry was dropped and did not overwrite
        // it.
        QCOMPARE(frmDispFile::FileListItem(frmDispFile::Capacity)->Label, QStringLiteral("a (1.2.3.4)"));
        QVERIFY(!frmDispFile::FileListItem(0));
        QVERIFY(!frmDispFile::FileListItem(frmDispFile::Capacity + 1));
        frmDispFile::InitFileList();
        QCOMPARE(frmDispFile::GetFileListNB(), 0);
    }

    // Having exactly one entry is what greys the device choice and the check box out; an empty
    // list leaves them enabled. A label passed to DisplayText replaces the device label and hides
    // chkSave, whatever the count.
    void controlsByCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("newLabel");
        QTest::addColumn<bool>("selectable"); // lblDevice and cbxDevice enabled
        QTest::addColumn<bool>("chkEnabled");
        QTest::addColumn<bool>("chkShown");
        QTest::addColumn<QString>("lblText");
        QTest::newRow("empty list") << 0 << "" << true << true << true << "Select the device :";
        QTest::newRow("one entry") << 1 << "" << false << false << true << "Select the device :";
        QTest::newRow("two entries") << 2 << "" << true << true << true << "Select the device :";
        QTest::newRow("information label") << 2 << "Information to be displayed" << true << true << false
                                           << "Information to be displayed";
    }
    void controlsByCount()
    {
        QFETCH(int, count);
        QFETCH(QString, newLabel);
        for (int i = 1; i <= count; ++i)
            frmDispFile::AddFileListItem("10.0.0." + QString::number(i), "T" + QString::number(i), false,
                                         "text " + QString::number(i));
        frmDispFile w;
        w.DisplayText(QStringLiteral("Display more Information"), newLabel);
        QCOMPARE(w.windowTitle(), QStringLiteral("Display more Information"));
        QCOMPARE(w.cbxDevice->count(), count);
        // QTEST compares the value with the named column of the current data row, which is why
        // these columns are not fetched above.
        QTEST(w.lblDevice->isEnabled(), "selectable");
        QTEST(w.cbxDevice->isEnabled(), "selectable");
        QTEST(w.chkSave->isEnabled(), "chkEnabled");
        // The window is not shown in this test, so isVisible() would be false for each child.
        // isHidden() tells whether the check box itself was hidden.
        QTEST(!w.chkSave->isHidden(), "chkShown");
        QTEST(w.lblDevice->text(), "lblText");
        // The first entry shows at once.
        QCOMPARE(w.txtDispFile->toPlainText(), count ? QStringLiteral("text 1") : QString());
        // The entries here are texts, and lblFile carries a path just for file entries.
        QVERIFY(w.lblFile->text().isEmpty());
    }

    void mixedEntries()
    {
        QByteArray fileBytes;
        // The letters run from a to z over and over, so a shifted or cut text would differ. The
        // last one, i = 299, is 299 % 26 = 13, an "n".
        for (int i = 0; i < 300; ++i)
            fileBytes.append(char('a' + i % 26));
        const QString file = writeFile("stat.txt", fileBytes);
        frmDispFile::AddFileListItem("10.0.0.1", "A", true, file);
        frmDispFile::AddFileListItem("10.0.0.2", "B", false, QStringLiteral("version QJ42"));
        frmDispFile w;
        w.DisplayText("t", QString());
        QCOMPARE(w.cbxDevice->itemText(0), QStringLiteral("A (10.0.0.1)"));
        QCOMPARE(w.lblFile->text(), file);
        // The file's content, no blanks after its end.
        QCOMPARE(w.txtDispFile->toPlainText(), QString::fromLatin1(fileBytes));
        // The change of index is handled before the call returns, so the label and the text can be
        // checked at once.
        w.cbxDevice->setCurrentIndex(1);
        QVERIFY(w.lblFile->text().isEmpty());
        QCOMPARE(w.txtDispFile->toPlainText(), QStringLiteral("version QJ42"));
        w.cbxDevice->setCurrentIndex(0);
        QCOMPARE(w.lblFile->text(), file);
        // Going back replaces the text and does not add to it: 300 characters, not 312 with the 12
        // of "version QJ42".
        QCOMPARE(w.txtDispFile->toPlainText().size(), 300);
    }

    void fileErrors_data()
    {
        QTest::addColumn<QString>("kind");
        // The reason expected as placeholder text, with %1 where the path goes. An empty value
        // asks merely that some reason is given, without fixing its words, as for the folder.
        QTest::addColumn<QString>("error");
        QTest::newRow("no name") << "noname" << "The filename is required";
        QTest::newRow("missing") << "missing" << "Can not open this file:%1";
        QTest::newRow("empty") << "empty" << "This file is empty";
        QTest::newRow("folder") << "folder" << "";
        // Refused at once on what is there, never opened: the window stays
        // alive and says why.
        QTest::newRow("FIFO") << "fifo" << "Can not open this file:%1\n%1: a FIFO, not a regular file: it is not opened";
        QTest::newRow("pseudo-terminal")
            << "pty" << "Can not open this file:%1\n%1: a device, not a regular file: it is not opened";
        // In a folder others may write, read only as the group could.
        QTest::newRow("private file in a folder others write")
            << "shared" << "Can not open this file:%1\n%1: group vesk may not read it, and another account could have "
                           "chosen it: it is not read";
    }
    // Builds the path that the kind calls for, puts it behind a readable text entry and selects
    // it. The box must then stay empty with the reason as its placeholder, while the label still
    // names the path.
    void fileErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QString path;
        if (kind == "missing")
            path = m_dir.filePath("nothing-here.txt");
        else if (kind == "empty")
            path = writeFile("empty.txt", {});
        else if (kind == "folder")
            path = m_dir.path();
        int master = -1;
        // A failing check returns from the function early, so the descriptor is closed by a guard.
        // It has to stay open until the end, because the terminal's path is usable just as long as
        // its master is.
        const auto closeMaster = qScopeGuard([&] {
            if (master >= 0)
                ::close(master);
        });
        if (kind == "fifo") {
            path = m_dir.filePath("fifo");
            // mkfifo() fails when the name is already taken.
            QFile::remove(path);
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == "pty") {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            // The slave side cannot be opened before grantpt() and unlockpt(), so without them the
            // refusal could come from the system instead of from the check on the kind of file.
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            path = QString::fromLatin1(::ptsname(master));
        } else if (kind == "shared") {
            const QString open = m_dir.filePath("open");
            // QTemporaryDir creates its folder for the owner alone, which would keep other
            // accounts away from the open folder inside it. With 0755 they can reach it.
            QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
            QVERIFY(QDir().mkpath(open));
            // The mode is set explicitly because the umask can take the write permission for
            // others from a folder that mkpath() creates.
            QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
            path = vesk::test::writeFileIn(m_dir, "open/private.txt", "private");
            // With 0600 the owner can read the file but the group cannot, and that difference is
            // what the expected message is about.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        }
        // A file entry with an empty name cannot be added; the window still
        // has to cope with one that cannot be read.
        frmDispFile::AddFileListItem("10.0.0.1", "Before", false, QStringLiteral("earlier text"));
        // For "noname" the entry gets the name "x" just to be accepted into the list; the empty
        // name is then passed straight to LoadFileText().
        frmDispFile::AddFileListItem("10.0.0.1", "A", true, kind == "noname" ? QStringLiteral("x") : path);
        frmDispFile w;
        w.DisplayText("t", QString());
        if (kind == "noname") {
            QCOMPARE(w.LoadFileText(QString()), QStringLiteral("The filename is required"));
            QVERIFY(w.txtDispFile->toPlainText().isEmpty());
            return;
        }
        w.cbxDevice->setCurrentIndex(1);
        QCOMPARE(w.lblFile->text(), path);
        QVERIFY(w.txtDispFile->toPlainText().isEmpty());
        // arg() puts the path in place of each %1, so one call fills both places in the messages
        // with two lines. It is skipped for texts without a marker, where Qt would print a
        // warning.
        if (!error.isEmpty())
            QCOMPARE(w.txtDispFile->placeholderText(), error.contains("%1") ? error.arg(path) : error);
        else
            QVERIFY(!w.txtDispFile->placeholderText().isEmpty());
        // An unreadable entry adds nothing to a save of all entries.
        QCOMPARE(save(w, "out.txt"), QByteArray("earlier text"));
        // Picking a readable entry takes the reason away.
        w.cbxDevice->setCurrentIndex(0);
        QVERIFY(w.txtDispFile->placeholderText().isEmpty());
    }

    void saving_data()
    {
        QTest::addColumn<bool>("onlyCurrent");
        QTest::addColumn<QString>("newLabel");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expect"); // which entries, in order: f = file, t = text, c = cp1252 text
        QTest::newRow("all, back to back") << false << "" << 0 << "ftc";
        QTest::newRow("current only, the file") << true << "" << 0 << "f";
        QTest::newRow("current only, a text") << true << "" << 2 << "c";
        // The check box is ticked but hidden in this window, and the tick must then have no
        // effect: the three entries are saved although the second is selected.
        QTest::newRow("information window saves all") << true << "Information to be displayed" << 1 << "ftc";
    }
    void saving()
    {
        QFETCH(bool, onlyCurrent);
        QFETCH(QString, newLabel);
        QFETCH(int, position);
        QFETCH(QString, expect);
        // A 300-byte file with CR LF and a byte above 127: saved exactly, not
        // padded to 512 with blanks, line ends kept.
        QByteArray fileBytes = "BEGIN_OV_SETUP V1.1\r\ntcp_ovname=Caf\xe9\r\n";
        // Filling up to 298 leaves room for the final CR LF, which makes 300 bytes.
        while (fileBytes.size() < 298)
            fileBytes.append('#');
        fileBytes.append("\r\n");
        QCOMPARE(fileBytes.size(), 300);
        const QString file = writeFile("setup.txt", fileBytes);
        const QString text = QStringLiteral("Version: QJ42-1.2.3\r\nOK\r\n");
        // The euro sign is byte 0x80 in cp1252 and has no place in Latin-1, so the expected bytes
        // are written out by hand below while the plain text can use toLatin1().
        const QString ansi = QStringLiteral("Stat \u20ac 5\r\n");
        frmDispFile::AddFileListItem("10.0.0.1", "A", true, file);
        frmDispFile::AddFileListItem("10.0.0.2", "B", false, text);
        frmDispFile::AddFileListItem("10.0.0.3", "C", false, ansi);
        QMap<QChar, QByteArray> bytes{{'f', fileBytes}, {'t', text.toLatin1()}, {'c', QByteArray("Stat \x80 5\r\n")}};
        // The entries follow each other with nothing between them: "ftc" gives 300 + 25 + 10 = 335
        // bytes.
        QByteArray expected;
        for (QChar c : expect)
            expected += bytes[c];

        frmDispFile w;
        w.DisplayText("t", newLabel);
        w.cbxDevice->setCurrentIndex(position);
        w.chkSave->setChecked(onlyCurrent);
        QCOMPARE(save(w, "saved.txt"), expected);
        QVERIFY(m_prompt->messages().isEmpty());
        // The save dialog is recorded in shown but not in messages(), so the empty messages()
        // above means that no box followed the save.
        QCOMPARE(m_prompt->shown.first().kind, QStringLiteral("save"));
        // Saving all entries moves the selection. The rows start at position 0 or 1 and end on
        // index 2, the third entry.
        if (expect.size() > 1)
            QCOMPARE(w.cbxDevice->currentIndex(), 2); // the last one stays shown
    }

    void saveRefusedOrCancelled()
    {
        frmDispFile::AddFileListItem("10.0.0.1", "A", false, QStringLiteral("x"));
        frmDispFile w;
        w.DisplayText("t", QString());
        // Cancel: nothing written, nothing said.
        m_prompt->inputs.enqueue(std::nullopt);
        w.cmdSaveAs->click();
        QVERIFY(m_prompt->messages().isEmpty());
        // A file that cannot be created.
        const QString bad = m_dir.filePath("no-such-folder/out.txt");
        m_prompt->inputs.enqueue(bad);
        w.cmdSaveAs->click();
        // One box in total, so the cancelled save before it added none.
        QCOMPARE(m_prompt->messages().size(), 1);
        // The first line alone is compared, since more lines may follow with the reason.
        QCOMPARE(m_prompt->messages()[0].section('\n', 0, 0), "Could not open/create " + bad);
        QVERIFY(!QFile::exists(bad));
    }

    // Save As onto a link in a folder others can write (the set-up folder is
    // the group's): a member's link is refused, its target left as it was
    // and the box says why; this account's own link is followed.
    void saveOntoALink_data()
    {
        QTest::addColumn<bool>("members");
        QTest::newRow("a member's link") << true;
        QTest::newRow("this account's own link") << false;
    }
    void saveOntoALink()
    {
        QFETCH(bool, members);
        QTemporaryDir base;
        vesk::test::LinkInSharedFolder at;
        // make() returns a reason when this machine cannot provide such a link. The row is then
        // skipped, as that says nothing about the viewer.
        if (const QString why = at.make(base.path(), members, "precious\n"); !why.isEmpty())
            QSKIP(qPrintable(why));
        frmDispFile::AddFileListItem("10.0.0.1", "A", false, QStringLiteral("saved\r\n"));
        frmDispFile w;
        w.DisplayText("t", QString());
        m_prompt->inputs.enqueue(at.link);
        w.cmdSaveAs->click();
        // Checked for both rows: a save that put a regular file in place of the link would be
        // wrong even where the link may be followed.
        QVERIFY(at.stillALink());
        if (members) {
            QCOMPARE(readAll(at.target), QByteArray("precious\n"));
            QCOMPARE(m_prompt->messages().size(), 1);
            const QString text = m_prompt->messages()[0];
            QCOMPARE(text.section('\n', 0, 0), "Could not open/create " + at.link);
            // The lines after the first give the reason, and they have to name the link again.
            QVERIFY2(text.section('\n', 1).contains(at.link), qPrintable(text));
        } else {
            QCOMPARE(readAll(at.target), QByteArray("saved\r\n"));
            QVERIFY2(m_prompt->messages().isEmpty(), qPrintable(m_prompt->messages().join('|')));
        }
    }

    void listOutlivesWindow()
    {
        frmDispFile::AddFileListItem("10.0.0.1", "A", false, QStringLiteral("one"));
        frmDispFile::AddFileListItem("10.0.0.2", "B", false, QStringLiteral("two"));
        QStringList seen;
        // ShowList() does not return until the window is closed, so the checks and the closing
        // click are queued beforehand and run in the event loop of the modal window.
        QTimer::singleShot(0, [&] {
            frmDispFile *w = frmDispFile::current();
            QVERIFY(w && w->isVisible() && w->isModal());
            seen << w->windowTitle() << w->txtDispFile->toPlainText();
            w->cmdClose->click();
        });
        frmDispFile::ShowList(QStringLiteral("Display"), QString());
        QCOMPARE(seen, (QStringList{"Display", "one"}));
        // The window is gone when ShowList() returns, yet the next line still finds both entries.
        QVERIFY(!frmDispFile::current());
        QCOMPARE(frmDispFile::GetFileListNB(), 2);
        // A new window is filled again from the list.
        frmDispFile w;
        w.DisplayText("again", QString());
        QCOMPARE(w.cbxDevice->count(), 2);
    }

    // The runner hands each output to the list once the hook is installed:
    // text entries without an output file, file entries with one, none for
    // the settings archive.
    void runnerHandsOver()
    {
        RunAllCmd::resetDefaultHooks();
        RunAllCmd::InitCommandNames();
        RunAllCmd::InitCommandLabels();
        RunAllCmd::setTimeScale(1);
        mXML::SetSecondMs(50);
        Settings.XMLTimer = 10;
        Settings.EnabledRSH = 0;
        Settings.DBAutoUpdate = 0;
        FakeDevice dev(QStringLiteral("02:5E:71:0B:00:07"), QStringLiteral("127.0.0.1"));
        QVERIFY(dev.start());
        Settings.XMLPort = dev.port();
        dev.setSetup(QStringLiteral("BEGIN_OV_SETUP V1.1\r\ntcp_ovname=Desk\r\nEND_OV_SETUP\r\n"));
        FakeDevice::Reply stat;
        stat.output = QStringLiteral("Packets: 12");
        dev.setReply(QStringLiteral("ov_getstat"), stat);
        frmDispFile::InstallOutputHook();
        // Answers 0 at once and hands the target back as the address, so the run depends on no
        // real ping.
        RunAllCmd::defaultHooks().PingWithRetry = [](const QString &t, QString &d, bool, int, const vesk::CancelFn &) { d = t; return 0; };

        RunAllCmd::Run run;
        // Makes jobs for one and the same device. They differ in command, target number (1 for the
        // first, 0 for the others), output file and archive step.
        auto step = [](const QString &name, int code, int first, const QString &file = {}, int archive = 0) {
            CommandJob j;
            j.Target = QStringLiteral("127.0.0.1");
            j.DisplayName = name;
            j.MacAddress = QStringLiteral("02:5E:71:0B:00:07");
            j.CommandCode = qint16(code);
            j.TargetNumber = qint16(first);
            j.FileName = file;
            j.ArchiveStep = qint16(archive);
            return j;
        };
        const QString outFile = m_dir.filePath("desk-setup.txt");
        run.AddJob(step("Desk", RunAllCmd::CMD_STATISTICS, 1));
        run.AddJob(step("Desk", RunAllCmd::CMD_SETUP_GET, 0, outFile));
        // This job has an output file like the one before it. Its archive step of -1 is the
        // difference that keeps it off the list, hence two entries below and not three.
        run.AddJob(step("Desk", RunAllCmd::CMD_SETUP_GET, 0, m_dir.filePath("archive.txt"), -1));
        {
            // The test runs the list itself, with no window.
            vesk::WaitScope waits{vesk::WaitScope::Process{}};
            RunAllCmd::RunCommandList(run);
        }
        // The hooks belong to the whole process. They are reset before the checks, because a
        // failing check returns at once and would leave the ping replacement in place for later
        // tests.
        RunAllCmd::resetDefaultHooks();

        QCOMPARE(frmDispFile::GetFileListNB(), 2);
        QCOMPARE(frmDispFile::FileListItem(1)->Label, QStringLiteral("Desk (127.0.0.1)"));
        QVERIFY(!frmDispFile::FileListItem(1)->IsFile);
        QVERIFY(frmDispFile::FileListItem(1)->Blob.contains("Packets: 12"));
        QVERIFY(frmDispFile::FileListItem(2)->IsFile);
        // For a file entry Blob holds the path and not the content; for a text entry, as above, it
        // holds the text itself.
        QCOMPARE(frmDispFile::FileListItem(2)->Blob, outFile);

        // What the viewer saves of the file entry is the file as written.
        frmDispFile w;
        w.DisplayText("t", QString());
        // The combo box counts from 0 and the list from 1, so index 1 is FileListItem(2), the file
        // entry.
        w.cbxDevice->setCurrentIndex(1);
        w.chkSave->setChecked(true);
        QCOMPARE(save(w, "copy.txt"), readAll(outFile));
    }
};

QTEST_MAIN(tst_frmDispFile)
#include "tst_frmdispfile.moc"
