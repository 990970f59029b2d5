/*
 * Runs Form_Load() on a new frmLanguage and checks which way the start goes: the stored language
 * is handed over, the choice is shown, or the start ends. The environment steers it, with
 * VESK_LANG_DIR for the language files and VESK_SETTINGS for the settings file, so both are set
 * before the load. QtTest calls init() before each test and each data row, which removes the
 * settings file and resets the globals. The language in memory and the one in the file are checked
 * apart, because a choice can reach the first without the second.
 */
#include "OtherAccount.h"
#include "ScriptedPrompt.h"
#include "Settings.h"
#include "frmLanguage.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mVariable.h"
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using vesk::prompt::Icon;

// The language choice at the console's start, with the program's folder and
// the settings file of the test's own.
class tst_frmLanguage : public QObject {
    Q_OBJECT
    QTemporaryDir m_settings; // no other account writes it, whoever owns the build folder

    // Size 0 leaves an empty file, which the start treats like a missing one when it is the stored
    // language.
    static void makeFile(const QString &path, qint64 size)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(QByteArray(size, ';')), size);
    }
    // Keeps "no value" apart from a stored empty name: the first gives "<unset>", the second an
    // empty string.
    static QString storedLanguage()
    {
        QVariant v;
        return mRegistry::ReadValue(QStringLiteral("LanguageFile"), mRegistry::REG_SZ, v) ? v.toString()
                                                                                         : QStringLiteral("<unset>");
    }
    // isVisible() is false for buttons in a hidden window, so the list means something only after
    // the load has shown the form.
    static QStringList visibleOptions(const frmLanguage &w)
    {
        QStringList out;
        for (QRadioButton *o : w.optLang)
            if (o->isVisible())
                out << o->text();
        return out;
    }

private slots:
    void initTestCase()
    {
        qputenv("VESK_SETTINGS", QFile::encodeName(m_settings.filePath(QStringLiteral("etc/Vesk V2.conf"))));
    }

    void init()
    {
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        QVERIFY(!settings.isEmpty());
        QDir().mkpath(QFileInfo(settings).path());
        QFile::remove(settings);
        // A marker that no row expects afterwards, so a load that leaves the value alone is
        // noticed. The zero below serves the same end for the screen depth.
        Settings.LanguageFile = QStringLiteral("<before>");
        mVariable::ScreenBitsPerPixel = 0;
    }

    void start_data()
    {
        QTest::addColumn<QStringList>("files"); // "NAME" or "NAME:size"
        QTest::addColumn<QString>("stored");    // "<unset>": no value
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("box");       // text after the folder is put in, "" = none
        QTest::addColumn<int>("choose");        // option clicked before GO, -1 = GO not pressed
        QTest::addColumn<QString>("storedAfter");

        // The results travel as int, which QtTest can store in a column and print without the enum
        // being registered.
        const int handed = int(frmLanguage::LoadResult::HandedOver);
        const int shown = int(frmLanguage::LoadResult::Shown);
        const int ended = int(frmLanguage::LoadResult::Ended);
        QTest::newRow("stored file present") << QStringList{"ENGLISH.LNG", "FRANCAIS.LNG"} << "ENGLISH.LNG" << handed
                                             << QStringList{} << "" << -1 << "ENGLISH.LNG";
        QTest::newRow("stored file delivered lower case") << QStringList{"francais.lng"} << "FRANCAIS.LNG" << handed
                                                          << QStringList{} << "" << -1 << "FRANCAIS.LNG";
        // The empty ENGLISH.LNG is refused as the stored language but is still offered as an
        // option. Option 1 is then FRANCAIS.
        QTest::newRow("stored file empty") << QStringList{"ENGLISH.LNG:0", "FRANCAIS.LNG"} << "ENGLISH.LNG" << shown
                                           << QStringList{"ENGLISH", "FRANCAIS"}
                                           << "ENGLISH.LNG is missing in %1\r\nSelect another language" << 1
                                           << "FRANCAIS.LNG";
        QTest::newRow("stored file gone") << QStringList{"ENGLISH.LNG"} << "DEUTSCH.LNG" << shown
                                          << QStringList{"ENGLISH"}
                                          << "DEUTSCH.LNG is missing in %1\r\nSelect another language" << 0
                                          << "ENGLISH.LNG";
        // Sorted without case the files are deutsch.Lng, ENGLISH.LNG and francais.lng, so option 2
        // is the last. Its name is stored in upper case although the file has lower case.
        QTest::newRow("first start, sorted without case") << QStringList{"francais.lng", "ENGLISH.LNG", "deutsch.Lng"}
                                                          << "<unset>" << shown
                                                          << QStringList{"DEUTSCH", "ENGLISH", "FRANCAIS"} << "" << 2
                                                          << "FRANCAIS.LNG";
        // Here choose is -2: GO is pressed but no option is clicked first.
        QTest::newRow("GO without a click takes the first") << QStringList{"ENGLISH.LNG", "FRANCAIS.LNG"} << "<unset>"
                                                            << shown << QStringList{"ENGLISH", "FRANCAIS"} << "" << -2
                                                            << "ENGLISH.LNG";
        // The label ends at the first dot, while the whole file name is stored.
        QTest::newRow("name with two dots") << QStringList{"EN.US.LNG"} << "<unset>" << shown << QStringList{"EN"}
                                            << "" << 0 << "EN.US.LNG";
        // An empty stored name brings no box, just like a first start, and stays as it is while GO
        // is not pressed.
        QTest::newRow("empty stored name") << QStringList{"ENGLISH.LNG"} << "" << shown << QStringList{"ENGLISH"}
                                           << "" << -1 << "";
        // ENGLISH.LNG.bak does not count, as the extension has to come last.
        QTest::newRow("no language file") << QStringList{"readme.txt", "ENGLISH.LNG.bak"} << "<unset>" << ended
                                          << QStringList{} << "Language files are missing in %1\r\nVesk ended" << -1
                                          << "<unset>";
        QTest::newRow("empty folder, stored name missing") << QStringList{} << "ENGLISH.LNG" << ended << QStringList{}
                                                           << "ENGLISH.LNG is missing in %1\r\nSelect another language"
                                                           << -1 << "ENGLISH.LNG";
    }
    void start()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, stored);
        QFETCH(int, result);
        QFETCH(QStringList, options);
        QFETCH(QString, box);
        QFETCH(int, choose);
        QFETCH(QString, storedAfter);

        QTemporaryDir dir;
        // "ENGLISH.LNG:0" gives the name ENGLISH.LNG and size 0; an entry without a colon gets 100
        // bytes.
        for (const QString &f : files)
            makeFile(dir.filePath(f.section(u':', 0, 0)), f.contains(u':') ? f.section(u':', 1).toLongLong() : 100);
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        if (stored != "<unset>")
            QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("LanguageFile"), stored));

        ScriptedPrompt prompt;
        frmLanguage w;
        // Connected before the load, because with a usable stored language the signal comes from
        // inside Form_Load().
        QSignalSpy handOver(&w, &frmLanguage::handOver);
        QCOMPARE(int(w.Form_Load()), result);
        QVERIFY(mVariable::ScreenBitsPerPixel > 0);

        QStringList boxes;
        if (!box.isEmpty())
            boxes << box.arg(dir.path());
        // With a stored name missing and no other file to offer, two boxes come in this order:
        // first the stored file, then the language files as a whole. The row without a stored name
        // gets the second alone.
        if (result == int(frmLanguage::LoadResult::Ended) && box.startsWith(stored + " is missing"))
            boxes << QStringLiteral("Language files are missing in %1\r\nVesk ended").arg(dir.path());
        QCOMPARE(prompt.messages(), boxes);
        for (const auto &s : prompt.shown) {
            QCOMPARE(s.title, QStringLiteral("Vesk"));
            // The text tells the boxes apart: "is missing in" names one file and lets the user
            // choose, while "are missing in" does not match and ends the start.
            QCOMPARE(s.icon, s.text.contains(" is missing in ") ? Icon::Information : Icon::Critical);
        }

        if (result == int(frmLanguage::LoadResult::HandedOver)) {
            QCOMPARE(handOver.count(), 1);
            QVERIFY(!w.isVisible());
            QCOMPARE(Settings.LanguageFile, stored);
        } else if (result == int(frmLanguage::LoadResult::Ended)) {
            QCOMPARE(handOver.count(), 0);
            QVERIFY(!w.isVisible());
        } else {
            QCOMPARE(handOver.count(), 0);
            QVERIFY(w.isVisible());
            QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Language Selection"));
            QCOMPARE(w.lblTitle->text(), QStringLiteral("Select the language:"));
            QCOMPARE(w.cmdGo->text(), QStringLiteral("GO"));
            QCOMPARE(visibleOptions(w), options);
            QVERIFY(w.optLang[0]->isChecked());
            QCOMPARE(w.optLang[0]->objectName(), QStringLiteral("optLang_0"));
            // Options stacked under one another, GO under the last one.
            for (int i = 1; i < options.size(); ++i)
                QCOMPARE(w.optLang[i]->y(), w.optLang[i - 1]->geometry().bottom() + 1);
            // bottom() is y + height - 1, the last pixel row inside the widget. An option at y 40
            // with height 20 has bottom 59, so the next one starts at 60 and GO must lie beyond
            // 59.
            QVERIFY(w.cmdGo->y() > w.optLang[options.size() - 1]->geometry().bottom());
            QVERIFY(w.height() > w.cmdGo->geometry().bottom());
            // After the box the unusable name is gone from memory, while the settings file keeps
            // it until GO.
            if (!box.isEmpty())
                QCOMPARE(Settings.LanguageFile, QString());
            // Lets -2 and the option numbers through to GO; -1 leaves the form open.
            if (choose >= -2 && choose != -1) {
                if (choose >= 0) {
                    w.optLang[choose]->click();
                    QCOMPARE(w.ChosenIndex(), choose);
                }
                w.cmdGo->click();
                QCOMPARE(handOver.count(), 1);
                QVERIFY(!w.isVisible());
                QCOMPARE(Settings.LanguageFile, storedAfter);
                // What is stored is found again at the next start.
                QVERIFY(QFileInfo(mTranslate::LanguageFilePath(storedAfter)).isFile());
            }
        }
        // Checked for all three results, so a start that ends or waits must not have touched the
        // stored value.
        QCOMPARE(storedLanguage(), storedAfter);
    }

    // A choice that cannot be stored still carries on, with the language in
    // memory, after the settings store's own warning.
    void choiceNotStorable()
    {
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("ENGLISH.LNG")), 10);
        // A plain file where the settings path needs a folder. This stops root as well, which
        // permission bits would not.
        makeFile(dir.filePath(QStringLiteral("blocker")), 1);
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        const QByteArray settings = qgetenv("VESK_SETTINGS");
        qputenv("VESK_SETTINGS", dir.filePath(QStringLiteral("blocker/Vesk.conf")).toLocal8Bit());
        // The flag outlives a single form, so it is cleared before the one warning expected below.
        mRegistry::ErrorShown = false;
        ScriptedPrompt prompt;
        frmLanguage w;
        QSignalSpy handOver(&w, &frmLanguage::handOver);
        QCOMPARE(w.Form_Load(), frmLanguage::LoadResult::Shown);
        w.cmdGo->click();
        // Put back before the checks, since a failed one returns at once and the later tests need
        // the path.
        qputenv("VESK_SETTINGS", settings);
        QCOMPARE(handOver.count(), 1);
        QCOMPARE(Settings.LanguageFile, QStringLiteral("ENGLISH.LNG"));
        QCOMPARE(prompt.messages().size(), 1);
        QVERIFY(prompt.messages().first().startsWith(QStringLiteral("Error Creating Registry Key Entry")));
    }

    // Settings another account could change: the start ends at once with one
    // box naming the file and the command that mends it, for root and for an
    // operator alike, and nothing is read or written.
    void refusesSettingsOthersCanChange_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<QString>("layout");
        QTest::newRow("root, file 0664") << 0u << "file";
        QTest::newRow("root, folder 0775") << 0u << "folder";
        QTest::newRow("operator, file 0664") << 47331u << "file";
        QTest::newRow("operator, folder 0775") << 47331u << "folder";
    }
    void refusesSettingsOthersCanChange()
    {
        QFETCH(uint, uid);
        QFETCH(QString, layout);
        if (::geteuid() != 0)
            QSKIP("needs root to make the files root's and to act as an operator");
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("ENGLISH.LNG")), 10);
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        const QString settings = qEnvironmentVariable("VESK_SETTINGS");
        const QString folder = QFileInfo(settings).path();
        {
            QFile f(settings);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\nLanguageFile=ENGLISH.LNG\n");
        }
        // QTemporaryDir gives its folder to the owner alone, so the operator's account could not
        // reach the files without these rights.
        for (const QString &p : {m_settings.path(), dir.path()})
            QVERIFY(QFile::setPermissions(p, QFile::permissions(p) | QFile::ReadOther | QFile::ExeOther));
        // Just the item named by layout becomes writable for the group; the other keeps 0755 or
        // 0644, so each row tests one cause.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), layout == QLatin1String("folder") ? 0775 : 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(settings).constData(), layout == QLatin1String("file") ? 0664 : 0644) == 0);
        const auto start = [settings] {
            qputenv("VESK_USER_SETTINGS", "/nonexistent/own.conf");
            ScriptedPrompt prompt;
            frmLanguage w;
            QSignalSpy handOver(&w, &frmLanguage::handOver);
            const auto result = w.Form_Load();
            // Packs the outcome into one string, such as "result|0|text". One box gives three
            // parts and a second box would give four, which the size check below catches.
            return QStringLiteral("%1|%2|").arg(int(result)).arg(handOver.count()) + prompt.messages().join(u'|');
        };
        const QString got = uid == 0 ? start() : vesk::test::asAccount(uid, uid, start);
        (void)::chmod(QFile::encodeName(folder).constData(), 0755);
        const QStringList parts = got.split(u'|');
        QVERIFY2(parts.size() == 3, qPrintable(got));
        QCOMPARE(parts[0], QString::number(int(frmLanguage::LoadResult::Ended)));
        QCOMPARE(parts[1], QStringLiteral("0"));
        QVERIFY2(parts[2].startsWith(QStringLiteral("The settings file %1 ").arg(settings))
                     && parts[2].contains(QStringLiteral("sudo scripts/setup-machine.sh")),
                 qPrintable(got));
    }

    void folderMissing()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("gone"));
        qputenv("VESK_LANG_DIR", folder.toLocal8Bit());
        ScriptedPrompt prompt;
        frmLanguage w;
        QCOMPARE(w.Form_Load(), frmLanguage::LoadResult::Ended);
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("Not allowed to browse %1\r\nprogram ended").arg(folder)});
    }

    void folderNotReadable()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("ENGLISH.LNG")), 10);
        // Write permission alone lets the owner neither list the folder nor enter it.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::WriteOwner));
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        ScriptedPrompt prompt;
        frmLanguage w;
        const auto result = w.Form_Load();
        // Restored before the checks, as a failed one returns and QTemporaryDir has to list the
        // folder to delete it.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(result, frmLanguage::LoadResult::Ended);
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("Not allowed to browse %1\r\nprogram ended").arg(dir.path())});
    }
};

QTEST_MAIN(tst_frmLanguage)
#include "tst_frmlanguage.moc"
