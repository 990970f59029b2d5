/*
 * Drives the start-up password prompt against a temporary settings store and checks who is let
 * through. Each test first stores a password, either directly or through the preferences dialog,
 * then either steps a frmPwd by hand (Form_Load, Start, clicks) or calls ProcessPassword while a
 * timer does the typing. The outcome is read from the finished signal or the return value, and
 * from the stored Passwd value. Settings.Passwd and that stored value are shared by the tests, so
 * the settings are reset before each run and Settings.Passwd is cleared where a second start is
 * imitated.
 */
#include "frmPwd.h"
#include "frmTunings.h"
#include "tst_frmtunings_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace tunings_test;
using vesk::prompt::Answer;

class tst_frmPwd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Any form other than "hash", "earlier" and "missing" stores a null string, which is how the
    // "empty" row gets its value; "missing" writes nothing at all. A failing QVERIFY returns from
    // this helper only, so the calling test still runs on, already marked as failed.
    static void storePasswd(const QString &form, const QString &password)
    {
        QString stored;
        if (form == QLatin1String("hash"))
            stored = frmTunings::EncodePasswd(password);
        else if (form == QLatin1String("earlier"))
            stored = frmTunings::CodeDecodePasswd(password);
        if (form != QLatin1String("missing"))
            QVERIFY(mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("Passwd"), stored));
    }

    static frmPwd *visiblePrompt()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<frmPwd *>(w); p && p->isVisible())
                return p;
        return nullptr;
    }

    // Types into the prompt once it shows, then presses OK (or Cancel for "").
    static void typeWhenShown(const QStringList &attempts)
    {
        // The list and the counter are reached through copied pointers, so their state lasts from
        // tick to tick after this function has returned. Call it before ProcessPassword: the
        // typing happens in timer ticks, delivered while that call waits.
        auto remaining = std::make_shared<QStringList>(attempts);
        auto *timer = new QTimer(qApp);
        auto *elapsed = new int(0);
        QObject::connect(timer, &QTimer::timeout, timer, [=] {
            // Gives up after 200 ticks of 10 ms, about two seconds. The empty-list test comes
            // before the search for a prompt, so a timer left from an earlier start cannot type
            // into the next prompt.
            if (++*elapsed > 200 || remaining->isEmpty()) {
                timer->deleteLater();
                return;
            }
            frmPwd *p = visiblePrompt();
            if (!p)
                return;
            // Taken off the list before the click, so that a tick arriving while the click is
            // still being handled cannot type the same attempt again.
            const QString next = remaining->takeFirst();
            if (next.isEmpty()) {
                p->cmdCancel->click();
                return;
            }
            p->txtPwd->setText(next);
            p->cmdOK->click();
        });
        timer->start(10);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("VESK_MACHINE_KEY", m_dir.filePath(QStringLiteral("machine.key")).toLocal8Bit());
    }

    // Qt Test calls this before each data row as well as each plain test, so no row sees the
    // password stored by the one before.
    void init() { resetSettings(m_dir.path()); }

    void passwordStep_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("missing: created empty") << "missing" << false;
        QTest::newRow("empty") << "empty" << false;
        QTest::newRow("hashed") << "hash" << true;
        QTest::newRow("earlier form") << "earlier" << true;
    }
    void passwordStep()
    {
        QFETCH(QString, form);
        QFETCH(bool, prompted);
        storePasswd(form, QStringLiteral("Secret"));
        frmPwd p;
        QList<bool> finished;
        // Connected before Form_Load and Start, since without a password the signal arrives before
        // Start has returned. Comparing whole lists also catches a signal sent twice.
        connect(&p, &frmPwd::finished, this, [&](bool g) { finished << g; });
        p.Form_Load();
        QCOMPARE(p.Start(), prompted);
        QCOMPARE(p.isVisible(), prompted);
        QCOMPARE(finished, prompted ? QList<bool>{} : QList<bool>{true});
        QCOMPARE(Settings.Passwd.isEmpty(), !prompted);
        // The value is always there afterwards.
        QVERIFY(sz(QStringLiteral("Passwd")).isValid());
        QVERIFY(!p.cmdOK->isEnabled());
        p.txtPwd->setText(QStringLiteral("a"));
        QVERIFY(p.cmdOK->isEnabled());
        p.txtPwd->clear();
        QVERIFY(!p.cmdOK->isEnabled());
        QCOMPARE(p.txtPwd->echoMode(), QLineEdit::Password);
    }

    void okButton_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer"); // to "try again?"
        QTest::addColumn<QList<bool>>("finished");
        QTest::addColumn<int>("boxes");
        // An empty list means no verdict yet: after a wrong password and Yes, the prompt stays
        // open and finished has not been emitted.
        const QList<bool> on{true}, off{false}, none{};
        QTest::newRow("hash, right") << "hash" << "Secret" << 0 << on << 0;
        QTest::newRow("hash, other case, retry") << "hash" << "secret" << int(Answer::Yes) << none << 1;
        QTest::newRow("hash, wrong, No ends") << "hash" << "nope" << int(Answer::No) << off << 1;
        QTest::newRow("earlier, right") << "earlier" << "Secret" << 0 << on << 0;
        QTest::newRow("earlier, other case, No ends") << "earlier" << "SECRET" << int(Answer::No) << off << 1;
    }
    void okButton()
    {
        QFETCH(QString, form);
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(QList<bool>, finished);
        QFETCH(int, boxes);
        storePasswd(form, QStringLiteral("Secret"));
        const QString before = sz(QStringLiteral("Passwd")).toString();
        ScriptedPrompt prompt;
        // Rows with the right password queue 0 here, but expect no box, so that entry is never
        // used up.
        prompt.answers.enqueue(Answer(answer));
        frmPwd p;
        QList<bool> got;
        connect(&p, &frmPwd::finished, this, [&](bool g) { got << g; });
        p.Form_Load();
        QVERIFY(p.Start());
        p.txtPwd->setText(typed);
        p.cmdOK->click();
        QCOMPARE(got, finished);
        QCOMPARE(prompt.messages().size(), boxes);
        if (boxes) {
            QCOMPARE(prompt.messages()[0], QStringLiteral("Incorrect Password\r\n\r\nDo you wan to try again?"));
            QCOMPARE(prompt.shown[0].icon, vesk::prompt::Icon::Warning);
            QCOMPARE(prompt.shown[0].buttons, vesk::prompt::Buttons::YesNo);
        }
        if (answer == int(Answer::Yes)) {
            QVERIFY(p.isVisible());
            QVERIFY(p.txtPwd->text().isEmpty());
        }
        const QString after = sz(QStringLiteral("Passwd")).toString();
        // Only a successful login replaces the earlier form. "SECRET" against an earlier-form
        // "Secret" fails, so the stored text must stay as it was; a hash that matched is not
        // rewritten either.
        if (form == QLatin1String("earlier") && finished == QList<bool>{true}) {
            // The recoverable form is gone: a hash of the same password is stored.
            QVERIFY(frmTunings::IsHashedPasswd(after));
            QCOMPARE(Settings.Passwd, after);
            QVERIFY(frmTunings::MatchPasswd(QStringLiteral("Secret"), after));
        } else {
            QCOMPARE(after, before);
        }
    }

    void closingThePromptEnds()
    {
        storePasswd(QStringLiteral("hash"), QStringLiteral("Secret"));
        frmPwd p;
        QList<bool> got;
        connect(&p, &frmPwd::finished, this, [&](bool g) { got << g; });
        p.Form_Load();
        QVERIFY(p.Start());
        p.close();
        // Closing the window counts as a refusal, reported exactly once.
        QCOMPARE(got, QList<bool>{false});
    }

    // The whole step as the start-up runs it, twice: the earlier form is
    // replaced at the first start, the hash accepted at the second.
    void earlierFormThenNextStart()
    {
        storePasswd(QStringLiteral("earlier"), QStringLiteral("Pa55"));
        typeWhenShown({QStringLiteral("Pa55")});
        QVERIFY(frmPwd::ProcessPassword());
        const QString stored = sz(QStringLiteral("Passwd")).toString();
        QVERIFY(frmTunings::IsHashedPasswd(stored));

        // Emptied so that the second start has to take the password from the store, as a new
        // process would.
        Settings.Passwd.clear();
        ScriptedPrompt prompt;
        prompt.answers.enqueue(Answer::Yes);
        // "pa55" differs in case only, so it raises the single question, answered Yes; "Pa55" then
        // gets through and leaves the stored hash untouched.
        typeWhenShown({QStringLiteral("pa55"), QStringLiteral("Pa55")});
        QVERIFY(frmPwd::ProcessPassword());
        QCOMPARE(prompt.messages().size(), 1);
        QCOMPARE(sz(QStringLiteral("Passwd")).toString(), stored);
    }

    // A password set in the preferences is asked for at the next start.
    void passwordFromPreferences_data()
    {
        QTest::addColumn<QStringList>("attempts");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("goOn");
        QTest::newRow("right") << QStringList{"Tw1ce typed"} << QList<int>{} << true;
        // "Tw1ce" is the beginning of the real password, so this row also shows that a partial
        // match is refused.
        QTest::newRow("wrong, No") << QStringList{"Tw1ce"} << QList<int>{int(Answer::No)} << false;
        QTest::newRow("Cancel") << QStringList{""} << QList<int>{} << false;
    }
    void passwordFromPreferences()
    {
        QFETCH(QStringList, attempts);
        QFETCH(QList<int>, answers);
        QFETCH(bool, goOn);
        {
            frmTunings d;
            d.Form_Load();
            d.chkPasswd->setChecked(true);
            d.txtPwd1->setText(QStringLiteral("Tw1ce typed"));
            d.txtPwd2->setText(QStringLiteral("Tw1ce typed"));
            QVERIFY(d.cmdClose->isEnabled());
            d.cmdClose_Click();
        }
        Settings.Passwd.clear(); // the next start reads it again
        ScriptedPrompt prompt;
        for (int a : answers)
            prompt.answers.enqueue(Answer(a));
        typeWhenShown(attempts);
        QCOMPARE(frmPwd::ProcessPassword(), goOn);
        QVERIFY(!visiblePrompt());
    }

    void noPasswordNoPrompt()
    {
        {
            frmTunings d;
            // Set before Form_Load so that the dialog opens with a password in force, which
            // unticking the box and closing then removes.
            Settings.Passwd = frmTunings::EncodePasswd(QStringLiteral("old"));
            d.Form_Load();
            d.chkPasswd->setChecked(false);
            d.cmdClose_Click();
        }
        // No typing is arranged here, so the true result has to come without an answer from a
        // prompt.
        QVERIFY(frmPwd::ProcessPassword());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so moc's output must be included after it.
QTEST_MAIN(tst_frmPwd)
#include "tst_frmpwd.moc"
