// A look-up given up for want of a thread (the task limit: no thread can be
// started) is reported as that, naming the limit, in every box that reports
// it: the console's start looking up its own host name, and an RSH step to a
// device given by name. Neither says the name is unknown: it was never asked.
#include "tst_startup_fixture.h"
#include "HangGuard.h"
#include "ProgramStart.h"
#include "Pump.h"
#include "ThreadLimit.h"
#include "mCmdRSH.h"

#include <QApplication>

using namespace startup;

class tst_TaskLimitBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!vesk::test::ThreadLimit::available())
            QSKIP("no pids cgroup for one thread here (root, cgroup v1)");
        // As the console's start, before any window.
        vesk::prepareProgram();
    }

    void consoleStartLooksUpItsName()
    {
        World w;
        w.host = QStringLiteral("localhost");
        frmMain::ResolveHostName = nullptr; // the real look-up
        w.settledDatabase();
        ScriptedPrompt prompt;
        std::unique_ptr<frmMain> m;
        {
            const vesk::test::HangGuard guard("the console's start at the task limit");
            vesk::test::ThreadLimit limit;
            QVERIFY(limit.start());
            m = load();
        }
        QVERIFY(m);
        const QStringList boxes = prompt.messages();
        QVERIFY2(!boxes.isEmpty(), "no box told of the look-up given up");
        for (const QString &text : boxes)
            QVERIFY2(text.contains(QLatin1String("task limit")), qPrintable(text));
        QVERIFY2(boxes.first().startsWith(QLatin1String("localhost: ")), qPrintable(boxes.first()));
    }

    void rshStepToADeviceByName()
    {
        vesk::WaitScope scope{vesk::WaitScope::Process{}};
        ScriptedPrompt prompt;
        mCmdRSH::RshStep step;
        step.Target = QStringLiteral("localhost");
        step.CommandCode = 1;
        mCmdRSH::RshResult res;
        bool ran = true;
        {
            const vesk::test::HangGuard guard("an RSH step at the task limit");
            vesk::test::ThreadLimit limit;
            QVERIFY(limit.start());
            ran = mCmdRSH::RunRshStep(mCmdRSH::Context{}, step, res, QStringLiteral("127.0.0.1"), true, false, false,
                                      false);
        }
        QVERIFY(!ran);
        const QStringList boxes = prompt.messages();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QLatin1String("localhost: ")) && boxes.first().contains(QLatin1String("task limit")),
                 qPrintable(boxes.first()));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_TaskLimitBoxes t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_tasklimitboxes.moc"
