/*
 * Checks vesk::ini, which reads and writes Windows-1252 INI files, against exact bytes.
 * initTestCase writes one sample file whose lines each stand for a case, and the reading tests
 * look keys up in it without changing it. The writing tests lay out small files of their own in
 * the same temporary folder, or one apart, and compare the whole content afterwards. Writer is
 * held against setString, applied key by key to the same starting bytes.
 */
#include "IniFile.h"
#include "TestFiles.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// The language and environment files are Windows-1252 INI files written by
// hand or by older programs: the reader must take them as they come.
class tst_IniFile : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Path of the shared sample. Later tests depend on its content, so a test that writes must use
    // another file.
    QString sample;

    static QByteArray readAll(const QString &path) { return vesk::test::readFile(path, "<missing>"); }
    static void writeAll(const QString &path, const QByteArray &bytes) { vesk::test::writeFile(path, bytes); }
    // A failed stat gives 0, so a missing file also differs from any earlier inode; the caller has
    // to check separately that the file is there.
    static ino_t inodeOf(const QString &path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }

private slots:
    void initTestCase()
    {
        // The sample and the files of most other tests go into this folder, so nothing further
        // makes sense without it.
        QVERIFY(tmp.isValid());
        sample = tmp.filePath(QStringLiteral("SAMPLE.LNG"));
        QByteArray b;
        b += "; delivered with the program\r\n";
        // Belongs to no section, and asking with an empty section name must not find it.
        b += "orphan=before any section\r\n";
        b += "[MSG]\r\n";
        b += "DEVICE_MSG_ERROR1=not an Orva device\r\n";
        // Blanks stand both around the equals sign and inside the quotes; only the outer ones may
        // go.
        b += "Quoted = \"  spaced value  \"\r\n";
        b += "Single='x'\r\n";
        b += "Mismatch=\"abc'\r\n";
        b += "OnlyQuote=\"\r\n";
        b += "TwoQuotes=\"\"\r\n";
        b += "Inner=say \"hi\" now\r\n";
        b += "Empty=\r\n";
        b += "Dup=first\r\n";
        // Differs from the line above only in case, so it is the same key and is hidden by the
        // first.
        b += "dup=second\r\n";
        b += "Eq=a=b\r\n";
        b += "Tabs=\t tabbed \t\r\n";
        // 0xe9, 0x80 and 0x9c are é, € and œ in Windows-1252. The blanks also end the hex escapes,
        // which would swallow a following hex digit.
        b += "Ansi=caf\xe9 \x80 \x9c\r\n";
        b += "Long=" + QByteArray(300, 'x') + "\r\n";
        // Exactly as long as a buffer of 255 can return, while the line above is cut.
        b += "Edge=" + QByteArray(254, 'y') + "\r\n";
        b += "  Indented  = yes\r\n";
        b += "NoEquals\r\n";
        b += ";Commented=no\r\n";
        b += "[frmPing]\r\n";
        b += "Form.Caption=Ping\r\n";
        b += "optType(3).Caption=Three\r\n";
        b += "[  Spaced Section  ]\r\n";
        b += "k=v\r"; // CR alone ends a line
        b += "[msg]\r\n"; // the same section again, further down
        b += "Later=later\r\n";
        // A third Dup under the repeated header: neither the lookup nor the list of key names may
        // pick it up.
        b += "Dup=third\r\n";
        b += "[Tail]\r\n";
        b += "LFonly=lf\n";
        // The end of the file has to close this line as a line break would.
        b += "Last=no line break";
        writeAll(sample, b);
    }

    void read_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("def");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<QString>("expected");
        // Not empty, so that a key found with an empty value can be told from a key that was not
        // found.
        const QString d = QStringLiteral("DEF");
        QTest::newRow("plain") << "MSG" << "DEVICE_MSG_ERROR1" << d << 255 << "not an Orva device";
        QTest::newRow("key case") << "MSG" << "device_msg_error1" << d << 255 << "not an Orva device";
        QTest::newRow("section case") << "msg" << "DEVICE_MSG_ERROR1" << d << 255 << "not an Orva device";
        // Trimming comes first and then one pair of quotes is taken off, so the blanks within the
        // quotes survive.
        QTest::newRow("blanks then quotes") << "MSG" << "Quoted" << d << 255 << "  spaced value  ";
        QTest::newRow("single quotes") << "MSG" << "Single" << d << 255 << "x";
        QTest::newRow("unmatched quotes kept") << "MSG" << "Mismatch" << d << 255 << "\"abc'";
        // The one character is both the first and the last of the value, so a pair needs a length
        // of at least two.
        QTest::newRow("lone quote kept") << "MSG" << "OnlyQuote" << d << 255 << "\"";
        QTest::newRow("two quotes empty") << "MSG" << "TwoQuotes" << d << 255 << "";
        QTest::newRow("inner quotes kept") << "MSG" << "Inner" << d << 255 << "say \"hi\" now";
        QTest::newRow("empty value is not default") << "MSG" << "Empty" << d << 255 << "";
        QTest::newRow("first match wins") << "MSG" << "DUP" << d << 255 << "first";
        QTest::newRow("value after first =") << "MSG" << "Eq" << d << 255 << "a=b";
        QTest::newRow("tabs trimmed") << "MSG" << "Tabs" << d << 255 << "tabbed";
        QTest::newRow("windows-1252") << "MSG" << "Ansi" << d << 255 << QString::fromUtf8("café € œ");
        // The buffer size counts a closing zero, as in the Windows profile functions: 255 leaves
        // room for 254 characters, and the 10 below for 9.
        QTest::newRow("300 chars cut to 254") << "MSG" << "Long" << d << 255 << QString(254, u'x');
        QTest::newRow("254 chars whole") << "MSG" << "Edge" << d << 255 << QString(254, u'y');
        QTest::newRow("smaller buffer") << "MSG" << "Long" << d << 10 << QString(9, u'x');
        QTest::newRow("indented key") << "MSG" << "Indented" << d << 255 << "yes";
        QTest::newRow("line without =") << "MSG" << "NoEquals" << d << 255 << "DEF";
        // Split at its equals sign the line would give just this name, so comment lines have to be
        // dropped before keys are looked at.
        QTest::newRow("comment line") << "MSG" << ";Commented" << d << 255 << "DEF";
        QTest::newRow("missing key") << "MSG" << "NOPE" << d << 255 << "DEF";
        QTest::newRow("missing section") << "Nowhere" << "Dup" << d << 255 << "DEF";
        QTest::newRow("key of other section") << "frmPing" << "Dup" << d << 255 << "DEF";
        QTest::newRow("key before sections") << "" << "orphan" << d << 255 << "DEF";
        QTest::newRow("dotted key") << "FRMPING" << "form.caption" << d << 255 << "Ping";
        // Keys are compared as written: the name of the window is not taken for the word Form.
        QTest::newRow("window name key unused") << "frmPing" << "frmPing.Caption" << d << 255 << "DEF";
        QTest::newRow("array key") << "frmPing" << "optType(3).Caption" << d << 255 << "Three";
        // The index is part of the key, so leaving it out finds nothing.
        QTest::newRow("array key without index") << "frmPing" << "optType.Caption" << d << 255 << "DEF";
        QTest::newRow("blanks in brackets") << "Spaced Section" << "k" << d << 255 << "v";
        QTest::newRow("CR-only line end") << "Spaced Section" << "K" << d << 255 << "v";
        // Only the first section of a name is searched, even when the key is missing there.
        QTest::newRow("repeated section not read") << "MSG" << "Later" << d << 255 << "DEF";
        QTest::newRow("LF-only line end") << "Tail" << "LFonly" << d << 255 << "lf";
        QTest::newRow("last line without break") << "Tail" << "Last" << d << 255 << "no line break";
        // A default is treated in its own way: blanks at its end go, blanks at its start stay, and
        // it is cut to the buffer like a value.
        QTest::newRow("default trailing blanks") << "MSG" << "NOPE" << "Caption   " << 255 << "Caption";
        QTest::newRow("default leading blanks kept") << "MSG" << "NOPE" << "  Caption" << 255 << "  Caption";
        QTest::newRow("long default cut") << "MSG" << "NOPE" << QString(300, u'd') << 255 << QString(254, u'd');
    }
    void read()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, def);
        QFETCH(int, buffer);
        QFETCH(QString, expected);
        QCOMPARE(vesk::ini::readString(sample, section, key, def, buffer), expected);
    }

    void readMissingFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("no such file") << tmp.filePath(QStringLiteral("NONE.LNG"));
        QTest::newRow("empty name") << QString();
        QTest::newRow("a folder") << tmp.path();
    }
    void readMissingFile()
    {
        QFETCH(QString, file);
        // The default loses its trailing blanks here too, so a file that cannot be read behaves
        // like a missing key.
        QCOMPARE(vesk::ini::readString(file, "MSG", "Dup", "fallback  "), QStringLiteral("fallback"));
        QVERIFY(vesk::ini::sectionNames(file).isEmpty());
    }

    void names()
    {
        // Names come in file order and in their first spelling, with blanks inside the brackets
        // removed; the later [msg] adds no second entry.
        QCOMPARE(vesk::ini::sectionNames(sample),
                 QStringList({"MSG", "frmPing", "Spaced Section", "Tail"}));
        QCOMPARE(vesk::ini::keyNames(sample, "frmping"), QStringList({"Form.Caption", "optType(3).Caption"}));
        const QStringList msg = vesk::ini::keyNames(sample, "MSG");
        // The pattern is anchored and ignores case, so it would count Dup and dup as two if both
        // were listed.
        QCOMPARE(msg.filter(QRegularExpression("^dup$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
        QVERIFY(!msg.contains("Later"));  // only in the repeated section
        QVERIFY(!msg.contains("NoEquals"));
        QVERIFY(!msg.contains(";Commented"));
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before"); // "<missing>": no file
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        // Missing files and sections are created, with CR LF as the line end.
        QTest::newRow("create file") << QByteArray("<missing>") << "Global" << "Port" << "80"
                                     << QByteArray("[Global]\r\nPort=80\r\n");
        QTest::newRow("empty file") << QByteArray() << "Global" << "Port" << "80"
                                    << QByteArray("[Global]\r\nPort=80\r\n");
        QTest::newRow("replace keeps the rest") << QByteArray("; c\r\n[G]\r\nk=old\r\nz=1\r\n") << "G" << "k" << "new"
                                                << QByteArray("; c\r\n[G]\r\nk=new\r\nz=1\r\n");
        // The line is written anew: the key keeps the spelling of the file, while the blanks
        // around the equals sign and the value go.
        QTest::newRow("replace by other case") << QByteArray("[g]\r\nKEY = old \r\n") << "G" << "key" << "new"
                                               << QByteArray("[g]\r\nKEY=new\r\n");
        QTest::newRow("replace first of two") << QByteArray("[A]\r\nk=1\r\nk=2\r\n") << "A" << "k" << "9"
                                              << QByteArray("[A]\r\nk=9\r\nk=2\r\n");
        // The k under [a] is out of reach for reading, so the new line must go into the first [A]
        // to be found again.
        QTest::newRow("repeated section not written") << QByteArray("[A]\r\nx=1\r\n[B]\r\n[a]\r\nk=1\r\n") << "A" << "k" << "2"
                                                      << QByteArray("[A]\r\nx=1\r\nk=2\r\n[B]\r\n[a]\r\nk=1\r\n");
        // The new key goes after the last line that is not blank, which keeps the empty line as
        // the gap before [B].
        QTest::newRow("add at end of section") << QByteArray("[A]\r\na=1\r\n\r\n[B]\r\nb=1\r\n") << "A" << "c" << "3"
                                               << QByteArray("[A]\r\na=1\r\nc=3\r\n\r\n[B]\r\nb=1\r\n");
        QTest::newRow("add before blank-only line") << QByteArray("[A]\r\na=1\r\n  \t\r\n[B]\r\n") << "A" << "c" << "3"
                                                    << QByteArray("[A]\r\na=1\r\nc=3\r\n  \t\r\n[B]\r\n");
        QTest::newRow("add to empty section") << QByteArray("[A]\r\n[B]\r\n") << "a" << "k" << "v"
                                              << QByteArray("[A]\r\nk=v\r\n[B]\r\n");
        // The old last line gets a break first; otherwise the result would be a single line,
        // a=1b=2.
        QTest::newRow("add after last line without break") << QByteArray("[A]\r\na=1") << "A" << "b" << "2"
                                                           << QByteArray("[A]\r\na=1\r\nb=2\r\n");
        QTest::newRow("add section after last line without break") << QByteArray("[A]\r\na=1") << "B" << "b" << "2"
                                                                   << QByteArray("[A]\r\na=1\r\n[B]\r\nb=2\r\n");
        // The replaced line keeps its own LF, and the mixed line ends around it are left as they
        // were.
        QTest::newRow("other line ends kept") << QByteArray("[A]\na=1\n[B]\rb=1\n") << "B" << "b" << "9"
                                              << QByteArray("[A]\na=1\n[B]\rb=9\n");
        QTest::newRow("empty value") << QByteArray("[A]\r\nk=v\r\n") << "A" << "k" << ""
                                     << QByteArray("[A]\r\nk=\r\n");
        QTest::newRow("windows-1252 out") << QByteArray() << "A" << "k" << QString::fromUtf8("café €")
                                          << QByteArray("[A]\r\nk=caf\xe9 \x80\r\n");
        QTest::newRow("comment is not the key") << QByteArray("[A]\r\n;k=1\r\n") << "A" << "k" << "2"
                                                << QByteArray("[A]\r\n;k=1\r\nk=2\r\n");
    }
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        // Each row has a file name of its own, so nothing read from one row's file can show up in
        // the next.
        const QString path = tmp.filePath(QStringLiteral("w-%1.ini").arg(QTest::currentDataTag()));
        // The row without a file must start with none, even if one of that name is there.
        QFile::remove(path);
        if (before != "<missing>")
            writeAll(path, before);
        QVERIFY(vesk::ini::writeString(path, section, key, value));
        QCOMPARE(readAll(path), after);
        // Reading drops blanks around a value, so the value is compared trimmed.
        QCOMPARE(vesk::ini::readString(path, section, key, "DEF"), value.trimmed());
    }

    // A name or a value that would add lines (or keys) of its own is refused,
    // and the file stays as it was.
    void writeRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Written as it is, this value would end its line and open a [Global] section with a key
        // of its own.
        QTest::newRow("value with CR LF") << "A" << "k" << "x\r\n[Global]\r\nPort=1";
        QTest::newRow("value with LF") << "A" << "k" << "x\nk2=y";
        QTest::newRow("key with =") << "A" << "k=2" << "v";
        QTest::newRow("key with line break") << "A" << "k\r\nz" << "v";
        // Blanks around a key do not count, so nothing is left of this one.
        QTest::newRow("empty key") << "A" << "  " << "v";
        QTest::newRow("empty section") << "" << "k" << "v";
        // The bracket would close the header early, and the section could not be found again under
        // this name.
        QTest::newRow("section with ]") << "A]x" << "k" << "v";
        // The line would read back as a comment, so the key would be lost on the next read.
        QTest::newRow("comment key") << "A" << ";k" << "v";
    }
    void writeRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = tmp.filePath(QStringLiteral("refused.ini"));
        const QByteArray before("[A]\r\nk=1\r\n");
        writeAll(path, before);
        QVERIFY(!vesk::ini::writeString(path, section, key, value));
        // A false result alone is not enough; the old bytes must still be there in full.
        QCOMPARE(readAll(path), before);
    }

    // A file laid out in one pass holds what writing each key in turn gave:
    // a section or key met again (in any case) is the first one, a value set
    // again replaces the first, a refused key changes nothing.
    void writerAsKeyByKey_data()
    {
        QTest::addColumn<QByteArray>("start");
        // Each entry is split at the bars. Empty parts are kept, so "C|x|" still gives three
        // fields, the last one an empty value.
        QTest::addColumn<QStringList>("sets"); // section|key|value
        QTest::newRow("none") << QByteArray("\r\n") << QStringList();
        QTest::newRow("sections in turn") << QByteArray("\r\n") << QStringList{"A|a|1", "A|b|2", "B|a|3", "C|x|"};
        QTest::newRow("section met again") << QByteArray("\r\n") << QStringList{"A|a|1", "B|b|2", "a|c|3", "B|d|4"};
        QTest::newRow("key set again") << QByteArray() << QStringList{"A|Key|1", "A|b|2", "A|KEY|3", "a|key|4"};
        // The start has no line break at its end, and the names carry blanks and a tab; the second
        // entry must hit the same key.
        QTest::newRow("blanks around names") << QByteArray("; head") << QStringList{" A |  k\t| v ", "A|k|w"};
        // The last entry is a plain one and shows that the refusals before it did not disturb the
        // writer.
        QTest::newRow("refused keys") << QByteArray("\r\n")
                                      << QStringList{"A|k=2|v", "A|;c|v", "A|[s|v", "A|k|x\ny", "A] |k|v", "A|ok|1"};
        // Includes a character that Windows-1252 lacks and a section met again with its accented
        // letter in the other case. Both ways have to treat them alike, whatever the result.
        QTest::newRow("windows-1252") << QByteArray("\r\n")
                                      << QStringList{QString::fromUtf8("Caf\u00e9|\u00e9t\u00e9|\u20ac \u4e2d"),
                                                     QString::fromUtf8("CAF\u00c9|x|[y]=z")};
    }
    void writerAsKeyByKey()
    {
        QFETCH(QByteArray, start);
        QFETCH(QStringList, sets);
        vesk::ini::Writer writer(start);
        // setString changes this copy in place, so it carries the result of all the entries so
        // far.
        QByteArray before = start;
        for (const QString &set : sets) {
            const QStringList f = set.split(u'|');
            // The return values are compared at every step, so both ways must accept and refuse
            // the same entries; the bytes are compared once at the end.
            QCOMPARE(writer.set(f[0], f[1], f[2]), vesk::ini::setString(before, f[0], f[1], f[2]));
        }
        QCOMPARE(writer.bytes(), before);
    }

    void writeFailsWithoutFolder()
    {
        // The folders on the way to the file are not created; the write reports failure instead.
        QVERIFY(!vesk::ini::writeString(tmp.filePath(QStringLiteral("no/such/dir/x.ini")), "A", "k", "v"));
    }

    // The new content goes to a file beside the old one that is renamed over
    // it: the old inode is left alone and no temporary file stays behind.
    void writeReplacesByRename()
    {
        // A folder of its own, since the listing at the end must show this one file and nothing
        // from other tests.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("AutoConfEnv.ini"));
        writeAll(path, "[Global]\r\nPort=80\r\n");
        const ino_t before = inodeOf(path);
        QVERIFY(vesk::ini::writeString(path, "Global", "Port", "8080"));
        // Overwriting in place would keep the inode. A file made while the old one still existed
        // must have another.
        QVERIFY(inodeOf(path) != before);
        // Hidden files are listed as well, as a leftover whose name starts with a dot would
        // otherwise go unnoticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"AutoConfEnv.ini"});
    }

    // Parses are reused while a file is unchanged: a change made behind the
    // reader's back (same size, same second) must still be seen.
    void readSeesChanges()
    {
        const QString path = tmp.filePath(QStringLiteral("changing.ini"));
        writeAll(path, "[A]\r\nk=1\r\n");
        // This first read lets the parse be kept, so the next one has something stale to fall for.
        QCOMPARE(vesk::ini::readString(path, "A", "k", ""), QStringLiteral("1"));
        // Both contents are 10 bytes long, so the size cannot give the change away.
        writeAll(path, "[A]\r\nk=2\r\n");
        QCOMPARE(vesk::ini::readString(path, "A", "k", ""), QStringLiteral("2"));
        // A write through the library must not leave the older parse in use either.
        QVERIFY(vesk::ini::writeString(path, "A", "k", "3"));
        QCOMPARE(vesk::ini::readString(path, "A", "k", ""), QStringLiteral("3"));
        // Once the file is gone the default has to come back, not the last value read.
        QFile::remove(path);
        QCOMPARE(vesk::ini::readString(path, "A", "k", "gone"), QStringLiteral("gone"));
    }
};

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
