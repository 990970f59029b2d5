// A run's status box and Stop button on real widgets, offscreen.
#include "RunStatusView.h"
#include "StatusLog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

class TestRunStatusView : public QObject {
    Q_OBJECT
private slots:
    void boxFollowsStatusLog();
    void stopButtonIsCancelRequest();
};

void TestRunStatusView::boxFollowsStatusLog()
{
    RunAllCmd::Run run;
    mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("before"));
    auto *box = new QPlainTextEdit;
    box->resize(200, 60);
    box->show();
    // One line is already in the log at this point, so the check that follows shows that binding
    // carries over existing text and not just later changes.
    RunAllCmd::BindStatusBox(run.StatusBox, box);
    QCOMPARE(box->toPlainText(), QStringLiteral("before"));
    // Fifty lines cannot fit in a box 60 pixels high. The scroll check needs that overflow: with a
    // maximum of 0 it would hold without any scrolling.
    for (int i = 0; i < 50; ++i)
        mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("line %1").arg(i));
    mCmdRSH::AppendStatusText(run.StatusBox, QStringLiteral(" ."));
    mCmdRSH::ReplaceLastStatusLine(run.StatusBox, QStringLiteral("counter 09 sec."));
    QString expect = run.StatusBox.Text();
    // The log parts its lines with "\r\n", while toPlainText() gives "\n", so the expected text is
    // converted before comparing.
    expect.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(box->toPlainText(), expect);
    QVERIFY(box->toPlainText().endsWith(QLatin1String("counter 09 sec.")));
    // Scrolled to the last line.
    QCOMPARE(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
    // A box closed under a running command: the log goes on without it.
    delete box;
    mCmdRSH::AddStatusLine(run.StatusBox, QStringLiteral("after"));
    QVERIFY(run.StatusBox.Text().endsWith(QLatin1String("\r\nafter")));
}

void TestRunStatusView::stopButtonIsCancelRequest()
{
    RunAllCmd::Run run;
    // Declared after run, so the widget is destroyed before the run it is bound to.
    QPushButton stop;
    RunAllCmd::BindCancelButton(run.CancelButton, &stop);
    QVERIFY(stop.isEnabled());
    stop.click();
    QVERIFY(!run.CancelButton.Enabled());
    QVERIFY(!stop.isEnabled());
    // Tests the other direction: a change on the run's side must reach the widget.
    run.CancelButton.SetEnabled(true); // the user answered No
    QVERIFY(stop.isEnabled());
}

QTEST_MAIN(TestRunStatusView)
#include "tst_runstatusview.moc"
