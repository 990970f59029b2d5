#include "IniFile.h"
#include "TextCodec.h"
#include "mTranslate.h"
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>

// The English language file as built from the fragments of every module: it
// must read back as its authors wrote it.
class tst_LanguageFile : public QObject {
    Q_OBJECT
    QString path;
    QByteArray bytes;

private slots:
    void initTestCase()
    {
        path = QDir(qEnvironmentVariable("VESK_LANG_DIR")).filePath(QStringLiteral("ENGLISH.LNG"));
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        bytes = f.readAll();
        QVERIFY(!bytes.isEmpty());
    }

    void linesEndInCrLf()
    {
        const QByteArray noCrLf = QByteArray(bytes).replace("\r\n", "");
        QVERIFY2(!noCrLf.contains('\n') && !noCrLf.contains('\r'), "a line break other than CR LF");
    }

    // Every line is a section, a key=value line or blank; a key given twice in
    // a section with different texts would lose the second text without a
    // word (the first one counts); a text above 254 characters is cut.
    void everyKeyReadsBack()
    {
        const QStringList lines = vesk::codec::fromAnsi(bytes).split(QStringLiteral("\r\n"));
        static const QRegularExpression sectionRe(QStringLiteral("^\\s*\\[([^\\]]+)\\]\\s*$"));
        QString section;
        QHash<QString, QString> seen; // section/key (lower case) -> first line
        QStringList problems;
        int keys = 0;
        for (const QString &line : lines) {
            if (line.trimmed().isEmpty() || line.trimmed().startsWith(u';'))
                continue;
            if (auto m = sectionRe.match(line); m.hasMatch()) {
                section = m.captured(1).trimmed();
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            if (eq <= 0 || section.isEmpty()) {
                problems << QStringLiteral("not a key line: ") + line;
                continue;
            }
            const QString key = line.left(eq).trimmed();
            const QString raw = line.mid(eq + 1).trimmed();
            const QString id = section.toLower() + u'/' + key.toLower();
            if (auto it = seen.constFind(id); it != seen.constEnd()) {
                if (it.value() != raw)
                    problems << QStringLiteral("[%1] %2 given twice with different texts").arg(section, key);
                continue;
            }
            seen.insert(id, raw);
            ++keys;
            const QString read = vesk::ini::readString(path, section, key, QStringLiteral("<missing>"));
            if (read == QStringLiteral("<missing>"))
                problems << QStringLiteral("[%1] %2 not found").arg(section, key);
            if (raw.size() > 256 || read.size() > 254)
                problems << QStringLiteral("[%1] %2 longer than 254 characters").arg(section, key);
            // Quotes around the whole text are taken off; quotes inside such a
            // text mean two quoted pieces were meant, and the reader would
            // leave a stray quote at each end.
            if (raw.size() >= 2 && (raw.front() == u'"' || raw.front() == u'\'') && raw.back() == raw.front()
                && raw.mid(1, raw.size() - 2).contains(raw.front()))
                problems << QStringLiteral("[%1] %2 reads as %3").arg(section, key, read);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        QVERIFY(keys > 0);
        QVERIFY(vesk::ini::sectionNames(path).contains(QStringLiteral("MSG")));
    }

    // Texts that begin or end with blanks keep them through their quotes.
    void blanksKeptInQuotes()
    {
        mTranslate::LanguagePath = path;
        QCOMPARE(mTranslate::GetMessage("DHCP_WARNING2"),
                 QStringLiteral("   - disable the third party DHCP/BOOTP server or "));
        QCOMPARE(mTranslate::GetMessage("SHIPPING_TITLE"), QStringLiteral("'Prepare for shipping' option"));
    }
};

QTEST_GUILESS_MAIN(tst_LanguageFile)
#include "tst_languagefile.moc"
