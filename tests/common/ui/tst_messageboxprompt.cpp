#include "MessageBoxPrompt.h"
#include "Pump.h"
#include <QAbstractButton>
#include <QDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>

using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

// The windowed prompt service, answered by "clicking" in the box it opens.
class tst_MessageBoxPrompt : public QObject {
    Q_OBJECT
    MessageBoxPrompt prompt;

    // Runs act on the modal box once it is up (bounded wait).
    static void whenModal(std::function<void(QWidget *)> act)
    {
        auto *timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act, tries = 0]() mutable {
            if (QWidget *w = QApplication::activeModalWidget()) {
                timer->stop();
                timer->deleteLater();
                act(w);
                return;
            }
            if (++tries < 200)
                return;
            timer->stop();
            timer->deleteLater();
            // Never leave a box waiting for a user: the test fails instead.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                    d->reject();
        });
        timer->start();
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press"); // QMessageBox::StandardButton, 0 = Escape, -1 = Enter
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(Buttons::Ok) << int(QMessageBox::Ok) << int(Answer::Ok);
        QTest::newRow("ok, escape") << int(Buttons::Ok) << 0 << int(Answer::Ok);
        QTest::newRow("yes") << int(Buttons::YesNo) << int(QMessageBox::Yes) << int(Answer::Yes);
        QTest::newRow("no") << int(Buttons::YesNo) << int(QMessageBox::No) << int(Answer::No);
        QTest::newRow("cancel") << int(Buttons::YesNoCancel) << int(QMessageBox::Cancel) << int(Answer::Cancel);
        QTest::newRow("yes/no/cancel, escape") << int(Buttons::YesNoCancel) << 0 << int(Answer::Cancel);
        QTest::newRow("retry") << int(Buttons::RetryCancel) << int(QMessageBox::Retry) << int(Answer::Retry);
        QTest::newRow("ignore") << int(Buttons::AbortRetryIgnore) << int(QMessageBox::Ignore) << int(Answer::Ignore);
        QTest::newRow("ok/cancel, escape") << int(Buttons::OkCancel) << 0 << int(Answer::Cancel);
        // A confirmation whose Yes destroys data: only a click on Yes confirms.
        QTest::newRow("deleting, enter") << int(Buttons::YesNoDefaultNo) << -1 << int(Answer::No);
        QTest::newRow("deleting, escape") << int(Buttons::YesNoDefaultNo) << 0 << int(Answer::No);
        QTest::newRow("deleting, yes") << int(Buttons::YesNoDefaultNo) << int(QMessageBox::Yes) << int(Answer::Yes);
    }
    void answers()
    {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        QString seenTitle, seenText;
        int seenFormat = -1;
        whenModal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return;
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenFormat = int(box->textFormat());
            if (press == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else if (press == -1)
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(QMessageBox::StandardButton(press))->click();
        });
        const Answer a = prompt.message(nullptr, QStringLiteral("<b>dev</b>\r\nline 2"), Buttons(buttons), Icon::Question, QString());
        QCOMPARE(int(a), answer);
        QCOMPARE(seenTitle, QStringLiteral("Vesk"));
        QCOMPARE(seenText, QStringLiteral("<b>dev</b>\nline 2"));
        QCOMPARE(seenFormat, int(Qt::PlainText));
    }

    // A key the box did not see go down answers nothing: Enter held since
    // before the box (the password typed just before it) reaches the box as
    // repeats and a last release; a key pressed in the box acts, its own
    // repeats included. Steps: "p"/"r" press/release, "P"/"R" repeats, "T"
    // a repeat as a release and a press of one time stamp.
    void keysFromBeforeTheBox_data()
    {
        QTest::addColumn<QString>("steps"); // one letter a step, the key below
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answered"); // by the keys, not by the closing Escape
        QTest::newRow("keyHeldFromBefore: Enter repeats, then its release") << "RPRPRPr" << int(Qt::Key_Return) << false;
        QTest::newRow("keyHeldFromBefore: keypad Enter repeats") << "PRPr" << int(Qt::Key_Enter) << false;
        QTest::newRow("keyHeldFromBefore: Escape repeats") << "PRPr" << int(Qt::Key_Escape) << false;
        QTest::newRow("keyHeldFromBefore: Space on the button, released") << "PRPr" << int(Qt::Key_Space) << false;
        QTest::newRow("keyHeldFromBefore: repeats unmarked, a release and a press at one time")
            << "TTTr" << int(Qt::Key_Return) << false;
        QTest::newRow("Enter pressed in the box") << "pr" << int(Qt::Key_Return) << true;
        QTest::newRow("keyRepeatsInTheBox: Enter pressed in the box and held") << "pPRPr" << int(Qt::Key_Return) << true;
        QTest::newRow("Enter held from before, then pressed anew") << "PRPrpr" << int(Qt::Key_Return) << true;
    }
    void keysFromBeforeTheBox()
    {
        QFETCH(QString, steps);
        QFETCH(int, key);
        QFETCH(bool, answered);
        bool openAfter = false;
        whenModal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return;
            QPointer<QMessageBox> alive(box);
            quint64 time = 1000;
            const auto send = [&](QEvent::Type type, bool repeat, quint64 at) {
                QWidget *to = box->focusWidget() ? box->focusWidget() : box;
                QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), repeat);
                e.setTimestamp(at);
                QApplication::sendEvent(to, &e);
                return alive && box->isVisible();
            };
            for (const QChar step : steps) {
                bool open = true;
                if (step == u'T') // a repeat as a release and a press at one time, neither marked
                    open = send(QEvent::KeyRelease, false, ++time) && send(QEvent::KeyPress, false, time);
                else
                    open = send(step.toLower() == u'p' ? QEvent::KeyPress : QEvent::KeyRelease, step.isUpper(), ++time);
                if (!open)
                    return;
            }
            openAfter = true;
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &esc);
        });
        const Answer a = prompt.message(nullptr, QStringLiteral("Values wait"), Buttons::OkCancel, Icon::Warning, QString());
        QCOMPARE(openAfter, !answered);
        const Answer byKeys = key == Qt::Key_Escape ? Answer::Cancel : Answer::Ok;
        QCOMPARE(int(a), int(answered ? byKeys : Answer::Cancel));
    }

    void input()
    {
        whenModal([](QWidget *w) {
            if (auto *d = qobject_cast<QInputDialog *>(w)) {
                d->setTextValue(QStringLiteral("New folder"));
                d->accept();
            }
        });
        QCOMPARE(prompt.input(nullptr, QStringLiteral("Name:"), QStringLiteral("Folder"), QStringLiteral("x")),
                 std::optional<QString>(QStringLiteral("New folder")));
        whenModal([](QWidget *w) {
            if (auto *d = qobject_cast<QInputDialog *>(w))
                d->reject();
        });
        QCOMPARE(prompt.input(nullptr, QStringLiteral("Name:"), QStringLiteral("Folder"), QStringLiteral("x")), std::nullopt);
    }

    // A box is never its owner's child: the owner may be closed or deleted
    // while the box is open (a session ends under its question). Either
    // waits until the box has returned, which gives the answer of its close
    // box; the owner then goes its way, and a box asked for it afterwards is
    // not shown.
    void ownerGoesWhileOpen_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("closed") << false;
        QTest::newRow("deleted later") << true;
    }
    void ownerGoesWhileOpen()
    {
        QFETCH(bool, deleted);
        QPointer<QWidget> owner = new QWidget;
        owner->setAttribute(Qt::WA_DeleteOnClose);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner));
        QPointer<QWidget> seen;
        bool ownerWhileOpen = false;
        whenModal([&](QWidget *w) {
            seen = w;
            ownerWhileOpen = w->parentWidget() == nullptr && w->isVisible();
            if (deleted)
                owner->deleteLater();
            else
                owner->close();
            // Held while the box is up: the owner is still there.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ownerWhileOpen = ownerWhileOpen && owner;
        });
        const Answer a = prompt.message(owner.data(), QStringLiteral("Second screen?"), Buttons::YesNo, Icon::Question,
                                        QString());
        QCOMPARE(int(a), int(Answer::No));
        QVERIFY(ownerWhileOpen);
        QVERIFY(!seen || !seen->isVisible());
        QVERIFY(owner); // still there: the caller has not returned yet
        if (!deleted)
            QVERIFY(!owner->isVisible());
        {
            // The handler's next wait ends at once: its window is on its way out.
            vesk::WaitScope next(owner.data());
            QVERIFY(next.cancelled());
        }
        // A box of the window stays away: it would come back over another.
        QCOMPARE(int(prompt.message(owner.data(), QStringLiteral("late"), Buttons::OkCancel, Icon::None, QString())),
                 int(Answer::Cancel));
        QTRY_VERIFY(!owner);
    }

    // While a window's handler waits, a close asked from inside the wait is
    // held and cancels the wait, then made once the handler returns; the
    // handler's own close of its window (done, accept) goes through at once
    // and keeps its result.
    void handlersOwnCloseGoesThrough_data()
    {
        QTest::addColumn<bool>("fromInsideTheWait");
        QTest::newRow("the handler's own accept") << false;
        QTest::newRow("a close from inside the wait") << true;
    }
    void handlersOwnCloseGoesThrough()
    {
        QFETCH(bool, fromInsideTheWait);
        vesk::setPump([] { QCoreApplication::processEvents(); });
        QDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        bool cancelled = false, visibleInside = false;
        {
            vesk::WaitScope wait(&d);
            if (fromInsideTheWait) {
                QTimer::singleShot(0, &d, [&d] { d.close(); });
                cancelled = !vesk::pauseFor(30000, wait.cancel());
            } else {
                d.done(QDialog::Accepted);
            }
            visibleInside = d.isVisible();
        }
        vesk::setPump({});
        QCOMPARE(cancelled, fromInsideTheWait);
        QCOMPARE(visibleInside, fromInsideTheWait); // held until the handler returned
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), fromInsideTheWait ? int(QDialog::Rejected) : int(QDialog::Accepted));
    }

    void dialogFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("qt form kept") << "Text (*.txt);;All (*)" << "Text (*.txt);;All (*)";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("one pair") << "Database|*.ovd" << "Database (*.ovd)";
        QTest::newRow("two pairs, several patterns") << "Firmware (*.bin)|*.bin;*.img|All files|*.*"
                                                     << "Firmware (*.bin) (*.bin *.img);;All files (*.*)";
        QTest::newRow("odd part dropped") << "Setup|*.txt|dangling" << "Setup (*.txt)";
    }
    void dialogFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QCOMPARE(MessageBoxPrompt::dialogFilter(filter), expected);
    }
};

QTEST_MAIN(tst_MessageBoxPrompt)
#include "tst_messageboxprompt.moc"
