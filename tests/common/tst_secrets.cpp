/*
 * Checks how passwords are stored: as salted PBKDF2 hashes, in the older reversible scramble that
 * is still accepted, and, for the SQL password, as text protected with a key file on this machine.
 * frmTuningsPasswd is tested on top of vesk::secret, which supplies the hash, the random source
 * and the key. init() points the settings and the key file into one temporary folder and deletes
 * the settings, but it leaves the key file, so a key made by one test is still there for the next.
 * The last tests tamper with that key file and expect a refusal with its reason.
 */
#include "ScriptedPrompt.h"
#include "SecretStore.h"
#include "mTranslate.h"
#include "TextCodec.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include "SharedMode.h"
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

class tst_Secrets : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The default name is the one init() puts into VESK_MACHINE_KEY; other names serve as keys of
    // other machines or as the target of a link.
    QString keyPath(const QString &name = QStringLiteral("machine.key")) const { return dir.filePath(name); }

private slots:
    void init()
    {
        qputenv("VESK_SETTINGS", dir.filePath(QStringLiteral("Vesk V2.conf")).toLocal8Bit());
        QFile::remove(dir.filePath(QStringLiteral("Vesk V2.conf")));
        qputenv("VESK_MACHINE_KEY", keyPath().toLocal8Bit());
        // The random source is shared by the whole process; null brings back the normal one.
        vesk::secret::setRandomSourceForTests(nullptr);
    }
    // Runs after a failed test too, so a random source made to fail cannot reach the next test.
    void cleanup() { vesk::secret::setRandomSourceForTests(nullptr); }

    // Known answers of PBKDF2-HMAC-SHA-256 (RFC 7914, section 11).
    void pbkdf2KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<unsigned>("iterations");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("c=1") << QByteArray("passwd") << QByteArray("salt") << 1u
                             << QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                           "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("c=80000") << QByteArray("Password") << QByteArray("NaCl") << 80000u
                                 << QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                               "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    }
    void pbkdf2KnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(unsigned, iterations);
        QFETCH(QByteArray, hex);
        // 64 bytes are two SHA-256 blocks of 32, so the way the second block is derived is checked
        // as well.
        QCOMPARE(vesk::secret::pbkdf2Sha256(password, salt, iterations, 64).toHex(), hex);
    }

    void hashedPasswordsMatchOnlyTheirPassword()
    {
        bool ok1 = false, ok2 = false;
        const QString a = frmTuningsPasswd::EncodePasswd(QStringLiteral("Geheim-\u00e9"), &ok1);
        const QString b = frmTuningsPasswd::EncodePasswd(QStringLiteral("Geheim-\u00e9"), &ok2);
        QVERIFY(ok1 && ok2);
        QVERIFY(a != b); // a new salt each time
        QVERIFY(!a.contains(QStringLiteral("Geheim")));
        QVERIFY(frmTuningsPasswd::IsHashedPasswd(a));
        for (const QString &stored : {a, b}) {
            QVERIFY(frmTuningsPasswd::MatchPasswd(QStringLiteral("Geheim-\u00e9"), stored));
            QVERIFY(!frmTuningsPasswd::MatchPasswd(QStringLiteral("geheim-\u00e9"), stored));
            QVERIFY(!frmTuningsPasswd::MatchPasswd(QStringLiteral("Geheim-"), stored));
            // An empty entry must not open a set password.
            QVERIFY(!frmTuningsPasswd::MatchPasswd(QString(), stored));
        }
    }

    void emptyPasswordIsNeverEncoded()
    {
        bool ok = true;
        // The empty result comes with ok false and must not be stored: an empty stored text means
        // that no password is set, as the first rows of match_data() show.
        QCOMPARE(frmTuningsPasswd::EncodePasswd(QString(), &ok), QString());
        QVERIFY(!ok);
    }

    // Stored texts of every form against typed texts.
    void match_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("match");
        // "abc" as older installations stored it: 255 minus each code,
        // Windows-1252 (0x9E, 0x9D, 0x9C).
        const QString legacyAbc = QString::fromUtf16(u"\u017E\u009D\u0153");
        QTest::newRow("no password, nothing typed") << "" << "" << true;
        QTest::newRow("no password, text typed") << "x" << "" << false;
        QTest::newRow("earlier form, right") << "abc" << legacyAbc << true;
        QTest::newRow("earlier form, other case") << "ABC" << legacyAbc << false;
        QTest::newRow("earlier form, empty typed") << "" << legacyAbc << false;
        QTest::newRow("earlier form, prefix") << "ab" << legacyAbc << false;
        // Nothing is typed and no key is stored, so comparing the two as they are could end in a
        // match. A text with this prefix that cannot be taken apart matches nothing.
        QTest::newRow("malformed: prefix only") << "" << "$pbkdf2-sha256$" << false;
        QTest::newRow("malformed: parts missing") << "abc" << "$pbkdf2-sha256$1000$AAAA" << false;
        QTest::newRow("malformed: zero count") << "abc" << "$pbkdf2-sha256$0$AAAA$AAAA" << false;
        // The count comes from the stored text; working through four billion rounds would block
        // the check for a very long time.
        QTest::newRow("malformed: huge count") << "abc" << "$pbkdf2-sha256$4000000000$AAAA$AAAA" << false;
        QTest::newRow("malformed: bad base64") << "abc" << "$pbkdf2-sha256$1000$!!$AAAA" << false;
        // A stored key of no bytes would equal any derived key cut to that length, so it has to be
        // refused.
        QTest::newRow("malformed: empty key") << "abc" << "$pbkdf2-sha256$1000$AAAA$" << false;
        QTest::newRow("malformed: extra part") << "abc" << "$pbkdf2-sha256$1000$AAAA$AAAA$AAAA" << false;
        // A stored count other than today's still checks.
        const QByteArray key = vesk::secret::pbkdf2Sha256("pw", "0123456789abcdef", 1000, 32);
        // Put together by hand, which pins the stored form: prefix, count, salt in base64 and key
        // in base64, separated by $. The count is read from the text, so raising today's count
        // leaves older hashes valid.
        const QString thousand = "$pbkdf2-sha256$1000$" + QByteArray("0123456789abcdef").toBase64() + "$" + key.toBase64();
        QTest::newRow("other count, right") << "pw" << thousand << true;
        QTest::newRow("other count, wrong") << "pW" << thousand << false;
    }
    void match()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, match);
        QCOMPARE(frmTuningsPasswd::MatchPasswd(typed, stored), match);
    }

    void scrambleIsItsOwnInverse_data()
    {
        QTest::addColumn<int>("constant");
        QTest::newRow("255") << 255;
        QTest::newRow("200") << 200;
        // With 0 the subtraction goes below zero for each code but 0 and wraps round: code 1
        // becomes 255, and 255 becomes 1 again.
        QTest::newRow("0") << 0;
    }
    void scrambleIsItsOwnInverse()
    {
        QFETCH(int, constant);
        // Runs through each of the 256 byte values, which also shows that the conversion to text
        // and back loses none of them.
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = static_cast<char>(i);
        const QString text = vesk::codec::fromAnsi(all);
        const QString once = frmTuningsPasswd::CodeDecodePasswd(text, constant);
        QCOMPARE(once.size(), 256);
        // A code becomes the constant minus the code, modulo 256. With 200, code 250 gives -50,
        // which wraps to 206, and 200 - 206 = -6 wraps back to 250.
        QCOMPARE(vesk::codec::toAnsi(once).at(1), static_cast<char>((constant - 1) & 0xFF));
        QCOMPARE(frmTuningsPasswd::CodeDecodePasswd(once, constant), text);
        QCOMPARE(frmTuningsPasswd::CodeDecodePasswd(QString(), constant), QString());
    }

    void scrambleConstantIsASetting()
    {
        // init() has removed the settings file, so this is the default.
        QCOMPARE(frmTuningsPasswd::PasswdScrambleConstant(), 255);
        QVERIFY(mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("PasswdScrambleConstant"), 200));
        QCOMPARE(frmTuningsPasswd::PasswdScrambleConstant(), 200);
        const QString stored = frmTuningsPasswd::CodeDecodePasswd(QStringLiteral("abc"), 200);
        QVERIFY(frmTuningsPasswd::MatchPasswd(QStringLiteral("abc"), stored));
        // MatchPasswd undoes the scramble with the current setting, 200. The a scrambled with 255
        // is stored as 158 and no longer leads back to 97, so changing the setting locks out
        // passwords stored in the older form.
        QVERIFY(!frmTuningsPasswd::MatchPasswd(QStringLiteral("abc"), frmTuningsPasswd::CodeDecodePasswd(QStringLiteral("abc"), 255)));
    }

    void randomSourceFailure()
    {
        // Stands in for a random source that cannot deliver: it fills nothing and reports failure.
        vesk::secret::setRandomSourceForTests([](void *, std::size_t) { return false; });
        bool ok = true;
        QCOMPARE(frmTuningsPasswd::EncodePasswd(QStringLiteral("pw"), &ok), QString());
        QVERIFY(!ok);
        ok = true;
        QCOMPARE(frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw"), &ok), QString());
        QVERIFY(!ok);
        // This holds only while no earlier test has made the default key, because init() does not
        // delete it. Tests that protect a SQL password therefore have to stay below this one.
        QVERIFY(!QFile::exists(keyPath())); // no key made of no randomness
    }

    void storeFailureBox()
    {
        // The text of the box comes from the language file. LanguageFilePath gives a path even if
        // there is no such file, hence the check that follows.
        mTranslate::LanguagePath = mTranslate::LanguageFilePath(QStringLiteral("ENGLISH.LNG"));
        if (!QFile::exists(mTranslate::LanguagePath))
            QSKIP("the English language file is not built");
        ScriptedPrompt prompt;
        frmTuningsPasswd::ReportStoreFailure();
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("The password could not be stored safely (no random source or machine key "
                                            "is available).\r\nThe stored value has been left unchanged.")});
        QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Warning);
    }

    void sqlPasswordRoundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("ascii") << QStringLiteral("sa-Pass1");
        QTest::newRow("one char") << QStringLiteral("x");
        QTest::newRow("non-ASCII") << QStringLiteral("p\u00e4ss \u20ac");
        // A password that happens to start like the stored form must be protected like any other
        // and not be taken for already protected.
        QTest::newRow("looks protected") << QStringLiteral("dp1:abc");
        QTest::newRow("long") << QString(1000, QLatin1Char('z'));
    }
    void sqlPasswordRoundTrip()
    {
        QFETCH(QString, plain);
        bool ok = false;
        const QString stored = frmTuningsPasswd::EncodeSQLPasswd(plain, &ok);
        QVERIFY(ok);
        QVERIFY(frmTuningsPasswd::IsProtectedSQLPasswd(stored));
        // The first four characters are left out because of the row "dp1:abc": the stored text
        // starts with dp1: too, so only "abc" tells whether the password shows through. The
        // one-character row is exempt, since a single letter can turn up in base64 by chance.
        QVERIFY(plain.size() < 3 || !stored.contains(plain.mid(4)));
        QVERIFY(stored != frmTuningsPasswd::EncodeSQLPasswd(plain)); // a new nonce each time
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), plain);
    }

    void sqlPasswordEarlierForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << "" << "";
        // A text without the dp1: prefix is taken as the password itself, so installations from
        // before the protection keep working.
        QTest::newRow("plain from an older installation") << "oldSecret" << "oldSecret";
        // Once the prefix is there, a text that cannot be decoded gives an empty password and is
        // never handed on as it stands.
        QTest::newRow("protected but not base64") << "dp1:***" << "";
        QTest::newRow("protected but too short") << "dp1:AAAA" << "";
    }
    void sqlPasswordEarlierForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, plain);
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), plain);
        bool ok = false;
        // An empty SQL password is a valid setting: it stays empty and ok is true, unlike in
        // EncodePasswd, which refuses it.
        QCOMPARE(frmTuningsPasswd::EncodeSQLPasswd(QString(), &ok), QString());
        QVERIFY(ok);
    }

    void keyFileIsCreatedPrivate()
    {
        // Protecting a value makes the key file if there is none yet.
        QVERIFY(!frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw")).isEmpty());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &st), 0);
        // The mode asked for is 0640; sharedModeAt() gives the mode to expect for it at this
        // place.
        QCOMPARE(int(st.st_mode & 0777), vesk::test::sharedModeAt(keyPath(), 0640));
        QCOMPARE(st.st_size, off_t(32));
        // The group's where its folder is the group's; a private folder
        // (this test's) hands it none.
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
        // On a machine without that group g is null. The other branch then compares with
        // gid_t(-1), which is not the group of any file.
        if (const struct group *g = ::getgrnam("vesk"); g && folder.st_gid == g->gr_gid)
            QCOMPARE(st.st_gid, g->gr_gid);
        else
            QVERIFY(st.st_gid != (g ? g->gr_gid : gid_t(-1)));
    }

    void protectedValueNeedsThisMachinesKey()
    {
        const QString stored = frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw"));
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), QStringLiteral("pw"));

        // Another machine: another key.
        qputenv("VESK_MACHINE_KEY", keyPath(QStringLiteral("other.key")).toLocal8Bit());
        // Makes the second key, so the next decode fails because the key is the wrong one and not
        // because there is none.
        QVERIFY(!frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("x")).isEmpty());
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), QString());

        // No key at all, and none can be made there.
        qputenv("VESK_MACHINE_KEY", "/dev/null/x/machine.key");
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), QString());
        bool ok = true;
        // Without a key the password is not stored in plain text instead: the result is empty and
        // ok is false.
        QCOMPARE(frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw"), &ok), QString());
        QVERIFY(!ok);

        // The right key again, the value altered.
        qputenv("VESK_MACHINE_KEY", keyPath().toLocal8Bit());
        // Skips the four characters of dp1: to get at the encoded bytes.
        QByteArray data = QByteArray::fromBase64(stored.mid(4).toLatin1());
        // One flipped bit in the middle must make the whole value invalid; a slightly different
        // password must not come out.
        data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 1);
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(QStringLiteral("dp1:") + QString::fromLatin1(data.toBase64())),
                 QString());
    }

    void keyFileOthersCanReadIsRefused()
    {
        const QString stored = frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw"));
        // Adds read access for others to the usual owner and group rights.
        QVERIFY(QFile::setPermissions(keyPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                     | QFile::ReadOther));
        vesk::secret::KeyError error = vesk::secret::KeyError::None;
        // The 64 bytes are no real protected value. They need not be, because the state of the key
        // file has to decide the outcome.
        QVERIFY(!vesk::secret::unprotect(QByteArray(64, 'a'), &error));
        QCOMPARE(error, vesk::secret::KeyError::Unsafe);
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), QString());
        bool ok = true;
        frmTuningsPasswd::EncodeSQLPasswd(QStringLiteral("pw"), &ok);
        // Storing is refused as well, and no new key replaces the exposed one, which would make
        // existing values unreadable.
        QVERIFY(!ok);
        QVERIFY(QFile::setPermissions(keyPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // With the rights put back, the old value opens again, so the refusals left the key itself
        // unchanged.
        QCOMPARE(frmTuningsPasswd::DecodeSQLPasswd(stored), QStringLiteral("pw"));
    }

    // What another account could put at the key's name is refused, with its
    // reason, before anything opens it: no FIFO opened (or waited on), no
    // device opened, a link not followed to the key it names.
    void plantedKeyIsRefusedUnopened_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("a FIFO, not a regular file");
        QTest::newRow("device node") << QStringLiteral("device") << QStringLiteral("a device, not a regular file");
        QTest::newRow("member's link to a key") << QStringLiteral("link") << QStringLiteral("is a link to");
    }
    void plantedKeyIsRefusedUnopened()
    {
        QFETCH(QString, plant);
        QFETCH(QString, reason);
        // A sound key elsewhere, where the link leads.
        const QString real = keyPath(QStringLiteral("real.key"));
        qputenv("VESK_MACHINE_KEY", real.toLocal8Bit());
        // Protecting something is what creates the key at this place.
        QVERIFY(vesk::secret::protect("x").has_value());
        qputenv("VESK_MACHINE_KEY", keyPath().toLocal8Bit());
        // An earlier test may have left a key here, and mkfifo, mknod and symlink all fail on a
        // name that exists.
        QFile::remove(keyPath());
        const QByteArray at = QFile::encodeName(keyPath());
        QByteArray watched = at;
        if (plant == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(at.constData(), 0666), 0);
        } else if (plant == QLatin1String("device")) {
            if (::geteuid() != 0)
                QSKIP("a device node needs root");
            QCOMPARE(::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else {
            // For a link the key behind it is watched, because following the link would open that
            // file.
            watched = QFile::encodeName(real);
            QCOMPARE(::symlink(watched.constData(), at.constData()), 0);
            // lchown changes the owner of the link itself and leaves the key it points to alone.
            // Only root can give the link to another account.
            if (::geteuid() == 0)
                QCOMPARE(::lchown(at.constData(), 54322, 54321), 0);
        }
        // Every open of the planted file is queued here as it happens.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The watch has to be in place before the calls below, as opens that came earlier are not
        // reported.
        QVERIFY(::inotify_add_watch(watch, watched.constData(), IN_OPEN) >= 0);

        vesk::secret::KeyError error = vesk::secret::KeyError::None;
        QString why;
        QVERIFY(!vesk::secret::unprotect(QByteArray(64, 'a'), &error, &why));
        QCOMPARE(error, vesk::secret::KeyError::Unreadable);
        QVERIFY2(why.contains(keyPath()) && why.contains(reason), qPrintable(why));
        // Not taken for a missing key either: nothing is made over it.
        why.clear();
        // protect() makes a key where none exists, so it is the call that could replace the
        // planted file.
        QVERIFY(!vesk::secret::protect("x", &error, &why));
        QCOMPARE(error, vesk::secret::KeyError::Unreadable);
        QVERIFY2(why.contains(reason), qPrintable(why));

        char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        // Kept at once, because close() may change errno before it is checked.
        const int err = errno;
        ::close(watch);
        // The watch does not block: with no open recorded, read() fails with EAGAIN, while a
        // recorded open would give a positive count.
        QVERIFY2(n < 0 && err == EAGAIN, "the planted file was opened");
        // Not reached when a check above fails; the removal before planting covers that case for
        // the next row.
        QFile::remove(keyPath());
    }
};

QTEST_GUILESS_MAIN(tst_Secrets)
#include "tst_secrets.moc"
