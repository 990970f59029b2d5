/*
 * Checks the text lookups of mTranslate: messages from the [MSG] section of a language file,
 * general reads and writes of ini files, and the search for a language file by name. GetMessage
 * takes its file from the global LanguagePath, which the tests set themselves and cleanup()
 * empties after each test or row. One language file, written once by initTestCase(), serves the
 * getMessage() rows; the other tests write files of their own.
 */
#include "mTranslate.h"
#include "TestFiles.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Message lookup in the language file of the last translated window.
class tst_mTranslate : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString lng;

    static void writeAll(const QString &path, const QByteArray &bytes) { vesk::test::writeFile(path, bytes); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        lng = tmp.filePath(QStringLiteral("FRANCAIS.LNG"));
        QByteArray b;
        // The same key stands first in another section with another text, so a lookup that ignores
        // section borders gives "wrong section".
        b += "[frmMain]\r\n";
        b += "DEVICE_MSG_ERROR1=wrong section\r\n";
        b += "[MSG]\r\n";
        b += "DEVICE_MSG_ERROR1=not an Orva device\r\n";
        // The byte E9 is é in Windows-1252. The quotes are dropped on reading, but they keep the
        // two blanks at either end, which would otherwise be open to trimming.
        b += "quoted_key=\"  Ins\xe9rer  \"\r\n";
        b += "EMPTY_KEY=\r\n";
        b += "BLANK_KEY=   \r\n";
        b += "LONG_KEY=" + QByteArray(300, 'z') + "\r\n";
        writeAll(lng, b);
    }
    void cleanup() { mTranslate::LanguagePath.clear(); }

    void getMessage_data()
    {
        QTest::addColumn<QString>("path"); // relative to the test folder; "" = none yet
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found") << "FRANCAIS.LNG" << "DEVICE_MSG_ERROR1" << "not an Orva device";
        QTest::newRow("key case") << "FRANCAIS.LNG" << "device_msg_error1" << "not an Orva device";
        QTest::newRow("quotes, ANSI") << "FRANCAIS.LNG" << "QUOTED_KEY" << QString::fromUtf8("  Insérer  ");
        // An empty or blank value is treated like a missing key: the result is a placeholder
        // naming the key, so the gap shows up on screen.
        QTest::newRow("empty value") << "FRANCAIS.LNG" << "EMPTY_KEY" << "'EMPTY_KEY' not translated";
        QTest::newRow("blank value") << "FRANCAIS.LNG" << "BLANK_KEY" << "'BLANK_KEY' not translated";
        QTest::newRow("missing key") << "FRANCAIS.LNG" << "MAIN_LOCK2" << "'MAIN_LOCK2' not translated";
        // The stored text has 300 characters; GetMessage gives the first 254.
        QTest::newRow("300 chars") << "FRANCAIS.LNG" << "LONG_KEY" << QString(254, u'z');
        QTest::newRow("missing file") << "NONE.LNG" << "DEVICE_MSG_ERROR1" << "'DEVICE_MSG_ERROR1' not translated";
        QTest::newRow("no window translated yet") << "" << "DEVICE_MSG_ERROR1"
                                                  << "'DEVICE_MSG_ERROR1' not translated";
    }
    void getMessage()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // An empty path has to stay empty to stand for "no file yet"; joined to the test folder it
        // would name the folder itself.
        mTranslate::LanguagePath = path.isEmpty() ? QString() : tmp.filePath(path);
        QCOMPARE(mTranslate::GetMessage(key), expected);
    }

    // Nothing is cached across a change of the file: a lookup after the file
    // changed gives the new text.
    void getMessageRereads()
    {
        const QString path = tmp.filePath(QStringLiteral("CHANGING.LNG"));
        writeAll(path, "[MSG]\r\nK=one\r\n");
        mTranslate::LanguagePath = path;
        QCOMPARE(mTranslate::GetMessage("K"), QStringLiteral("one"));
        // The new file is exactly as long as the old one, so its size alone would not give the
        // change away.
        writeAll(path, "[MSG]\r\nK=two\r\n");
        QCOMPARE(mTranslate::GetMessage("K"), QStringLiteral("two"));
    }

    void readWriteIni()
    {
        const QString env = tmp.filePath(QStringLiteral("AutoConfEnv.ini"));
        // The file does not exist yet, so the default comes back.
        QCOMPARE(mTranslate::ReadIniString(env, "Global", "Port", "80"), QStringLiteral("80"));
        QVERIFY(mTranslate::WriteIniString(env, "Global", "Port", "8080"));
        QVERIFY(mTranslate::WriteIniString(env, "Group0", "Name", "Lab"));
        // Section and key are matched without regard to case, so this replaces 8080 instead of
        // adding a second entry.
        QVERIFY(mTranslate::WriteIniString(env, "global", "port", "9090"));
        QCOMPARE(mTranslate::ReadIniString(env, "GLOBAL", "PORT", "80"), QStringLiteral("9090"));
        QCOMPARE(mTranslate::ReadIniString(env, "Group0", "Name", ""), QStringLiteral("Lab"));
        QFile f(env);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The exact bytes matter: lines end in CR LF, the first spelling of "Global" and "Port"
        // survives the later write in lower case, and no blank line separates the sections.
        QCOMPARE(f.readAll(), QByteArray("[Global]\r\nPort=9090\r\n[Group0]\r\nName=Lab\r\n"));
        // A missing folder is not created; the write reports failure.
        QVERIFY(!mTranslate::WriteIniString(tmp.filePath(QStringLiteral("missing/dir.ini")), "A", "k", "v"));
    }

    // Stored names are upper case; a file delivered in lower case is found.
    void languageFilePath_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // file name, "" = none found
        QTest::newRow("exact") << QStringList{"ENGLISH.LNG"} << "ENGLISH.LNG" << "ENGLISH.LNG";
        QTest::newRow("lower-case file") << QStringList{"francais.lng"} << "FRANCAIS.LNG" << "francais.lng";
        // Both spellings exist here, which takes a case-sensitive file system. The exact name must
        // win over a match in another case.
        QTest::newRow("exact before other case") << QStringList{"DE.LNG", "de.lng"} << "de.lng" << "de.lng";
        QTest::newRow("missing") << QStringList{"ENGLISH.LNG"} << "DEUTSCH.LNG" << "";
    }
    void languageFilePath()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &f : files)
            writeAll(dir.filePath(f), "[MSG]\r\n");
        // Each row has its own folder, so LanguageFolder() must follow the variable as it is now
        // and not keep an earlier answer.
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        QCOMPARE(mTranslate::LanguageFolder(), dir.path());
        const QString path = mTranslate::LanguageFilePath(name);
        if (expected.isEmpty()) {
            QVERIFY(!QFile::exists(path));
            // With nothing found, the result is still a full path with the name as asked, not an
            // empty text. Callers therefore have to test whether the file exists.
            QCOMPARE(path, dir.filePath(name));
        } else {
            QCOMPARE(path, dir.filePath(expected));
        }
    }
};

QTEST_GUILESS_MAIN(tst_mTranslate)
#include "tst_mtranslate.moc"
