// The runner's text work without a device: status log, job list bounds,
// cancel question, set-up reading and patching, generated set-ups, names.
#include "RunnerFixture.h"
#include "ScriptedPrompt.h"
#include "mAutoConfPath.h"

#include <QTemporaryDir>
#include <QtTest>

using RunAllCmd::Run;

// Qt Test finds the private slots through the meta-object. Where a slot has a partner ending in
// _data, that one runs first and builds a table, and the test slot then runs once for each row.
// QFETCH looks a column up by its name, so name and type must agree with addColumn, and the values
// streamed into a row must follow the order of the columns.
class TestRunnerSetup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and again before each data row, so the
    // environment is set up ahead of every case, including one that changes the shared Settings.
    void init() { runnertest::setUpEnvironment(); }

    void statusLog_data();
    void statusLog();
    void statusLogFollowsView();
    void jobListBounds();
    void cancelQuestion_data();
    void cancelQuestion();
    void setSetupKey_data();
    void setSetupKey();
    void setSetupName_data();
    void setSetupName();
    void valueAt_data();
    void valueAt();
    void readSetupFile_data();
    void readSetupFile();
    void autoConfSetup_data();
    void autoConfSetup();
    void setupCommentAndName_data();
    void setupCommentAndName();
    void uncommentOutputKey();
    void archiveFileName_data();
    void archiveFileName();
    void expandFirmwarePath_data();
    void expandFirmwarePath();
};

void TestRunnerSetup::statusLog_data()
{
    // Operations: "+x" add line, ">x" append, "=x" replace last line, "!x" set text.
    QTest::addColumn<QStringList>("ops");
    // The first character of an operation picks the call and the rest is its text with blanks
    // kept, so "> ." appends " .". A row's operations run in order on one box, and the text is
    // compared after the last.
    QTest::addColumn<QString>("text");
    QTest::newRow("first line has no break") << QStringList{"+a"} << "a";
    QTest::newRow("second line") << QStringList{"+a", "+b"} << "a\r\nb";
    // The break goes in front of a new line, not behind it. An empty second line therefore shows
    // up as a trailing CR LF.
    QTest::newRow("empty line is blank") << QStringList{"+a", "+"} << "a\r\n";
    // An empty first line leaves the box empty, so the line after it counts as the first again:
    // "+" then "+a" gives "a", not a break followed by "a".
    QTest::newRow("empty first line") << QStringList{"+", "+a"} << "a";
    QTest::newRow("append") << QStringList{"+a", "> .", "> ."} << "a . .";
    QTest::newRow("replace without lf") << QStringList{"!abc", "=x"} << "x";
    QTest::newRow("replace last line") << QStringList{"+a", "+b", "=x"} << "a\r\nx";
    // The last line is what follows the final LF. Here that is empty, so "x" lands behind the
    // break and "a" survives.
    QTest::newRow("replace after final lf appends") << QStringList{"!a\r\n", "=x"} << "a\r\nx";
    QTest::newRow("set text") << QStringList{"+a", "!z"} << "z";
}

void TestRunnerSetup::statusLog()
{
    QFETCH(QStringList, ops);
    QFETCH(QString, text);
    Run run;
    for (const QString &op : ops) {
        // An operation needs at least its command character, as at(0) may not be called on an
        // empty string. For a bare "+" mid(1) gives an empty text, which is how the rows add an
        // empty line.
        const QString arg = op.mid(1);
        switch (op.at(0).toLatin1()) {
        case '+': mCmdRSH::AddStatusLine(run.StatusBox, arg); break;
        case '>': mCmdRSH::AppendStatusText(run.StatusBox, arg); break;
        case '=': mCmdRSH::ReplaceLastStatusLine(run.StatusBox, arg); break;
        case '!': mCmdRSH::SetStatusText(run.StatusBox, arg); break;
        }
    }
    QCOMPARE(run.StatusBox.Text(), text);
}

void TestRunnerSetup::statusLogFollowsView()
{
    // A window mirrors its run's box; another run's lines stay in that run.
    Run a, b;
    QString mirrored;
    // An Appended change carries just the new piece, while for other changes the piece is the
    // whole new text, so the mirror has to be overwritten. The lambda holds a reference to
    // mirrored, which must stay alive while the box can still change.
    a.StatusBox.OnChange = [&](RunAllCmd::StatusLogBox::Change c, const QString &piece) {
        if (c == RunAllCmd::StatusLogBox::Change::Appended)
            mirrored += piece;
        else
            mirrored = piece;
    };
    mCmdRSH::AddStatusLine(a.StatusBox, QStringLiteral("one"));
    mCmdRSH::AddStatusLine(b.StatusBox, QStringLiteral("query"));
    mCmdRSH::AppendStatusText(a.StatusBox, QStringLiteral(" ."));
    // Box a holds the single line "one ." at this point, so replacing its last line replaces the
    // whole text. A listener that appended here would end up with "one .two".
    mCmdRSH::ReplaceLastStatusLine(a.StatusBox, QStringLiteral("two"));
    QCOMPARE(a.StatusBox.Text(), QStringLiteral("two"));
    QCOMPARE(mirrored, a.StatusBox.Text());
    QCOMPARE(b.StatusBox.Text(), QStringLiteral("query"));
}

void TestRunnerSetup::jobListBounds()
{
    Run run;
    // Jobs are numbered from 1. An empty list already shows CMD_END in slot 1, so code that walks
    // the jobs until CMD_END stops at once. Numbers outside 1 to MaxJobs give null.
    QCOMPARE(run.Job(1)->CommandCode, qint16(RunAllCmd::CMD_END));
    QVERIFY(!run.Job(0));
    QVERIFY(!run.Job(RunAllCmd::MaxJobs + 1));
    QVERIFY(run.Job(RunAllCmd::MaxJobs));
    CommandJob j = runnertest::job(QStringLiteral("1.2.3.4"), 1, 1);
    // The list takes MaxSteps jobs. The next AddJob returns false and leaves JobCount alone, and
    // slot MaxJobs still reads CMD_END, so a walk over a full list also meets an end mark.
    for (int i = 0; i < RunAllCmd::MaxSteps; ++i)
        QVERIFY(run.AddJob(j));
    QVERIFY(!run.AddJob(j));
    QCOMPARE(run.JobCount, RunAllCmd::MaxSteps);
    QCOMPARE(run.Job(RunAllCmd::MaxJobs)->CommandCode, qint16(RunAllCmd::CMD_END));
    // Clearing must put the end mark back into slot 1 as well as reset the count, or a walk would
    // run the old jobs again.
    run.ClearJobs();
    QCOMPARE(run.JobCount, 0);
    QCOMPARE(run.Job(1)->CommandCode, qint16(RunAllCmd::CMD_END));
}

void TestRunnerSetup::cancelQuestion_data()
{
    QTest::addColumn<bool>("stopPressed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("enabledAfter");
    QTest::addColumn<int>("questions");
    // An answer is queued in this row too. The expected count of 0 questions shows that the prompt
    // is not consulted while the button is enabled.
    QTest::newRow("not pressed") << false << int(vesk::prompt::Answer::Yes) << false << true << 0;
    QTest::newRow("pressed, yes") << true << int(vesk::prompt::Answer::Yes) << true << false << 1;
    // Answering No has to enable the button again, since a disabled button is what CheckCancel
    // takes as a request to stop. If it stayed disabled, the next check would ask once more.
    QTest::newRow("pressed, no") << true << int(vesk::prompt::Answer::No) << false << true << 1;
}

void TestRunnerSetup::cancelQuestion()
{
    QFETCH(bool, stopPressed);
    QFETCH(int, answer);
    QFETCH(bool, cancelled);
    QFETCH(bool, enabledAfter);
    QFETCH(int, questions);
    ScriptedPrompt prompt;
    prompt.answers.enqueue(vesk::prompt::Answer(answer));
    Run run;
    // A disabled CancelButton stands for "stop was pressed", hence the negation.
    run.CancelButton.SetEnabled(!stopPressed);
    QCOMPARE(RunAllCmd::CheckCancel(run), cancelled);
    QCOMPARE(run.CancelButton.Enabled(), enabledAfter);
    QCOMPARE(prompt.messages().size(), questions);
    // first() may not be called on an empty list, so the wording is compared just for the rows
    // that expect a question.
    if (questions)
        QCOMPARE(prompt.messages().first(), QStringLiteral("Please confirm:"));
    QCOMPARE(run.StatusBox.Text(), cancelled ? QStringLiteral("===== Command(s) aborted by user ====") : QString());
}

void TestRunnerSetup::setSetupKey_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    const QString b = QStringLiteral("BEGIN_OV_SETUP V1.1\r\n");
    const QString e = QStringLiteral("END_OV_SETUP\n");
    // Only the value changes; the line keeps its own line end. The end line in e closes with a
    // bare LF while the lines above it use CR LF, so the rows also show that mixed line ends are
    // left as they are.
    QTest::newRow("replace, CR LF kept") << b + "ethernet_ipaddr=1.1.1.1\r\n" + e << "ethernet_ipaddr" << "10.0.0.5"
                                         << b + "ethernet_ipaddr=10.0.0.5\r\n" + e;
    QTest::newRow("switched-off line switched on") << b + "#ethernet_ipaddr=1.1.1.1\r\n" + e << "ethernet_ipaddr"
                                                    << "10.0.0.5" << b + "ethernet_ipaddr=10.0.0.5\r\n" + e;
    // The "=" must follow the key directly, otherwise ethernet_ipaddr would also hit
    // ethernet_ipaddr_alt, which comes first in this buffer.
    QTest::newRow("longer key untouched")
        << b + "ethernet_ipaddr_alt=9\r\nethernet_ipaddr=1\r\n" + e << "ethernet_ipaddr" << "2"
        << b + "ethernet_ipaddr_alt=9\r\nethernet_ipaddr=2\r\n" + e;
    // A key counts only at the start of a line. The text inside the comment value is no match, so
    // the key is treated as missing and a new line is inserted.
    QTest::newRow("key inside a value untouched")
        << b + "term_comment_string=ethernet_ipaddr=x\r\n" + e << "ethernet_ipaddr" << "2"
        << b + "term_comment_string=ethernet_ipaddr=x\r\nethernet_ipaddr=2\r\n" + e;
    QTest::newRow("key ending another key untouched")
        << b + "xtcp_router1_ip=1\r\n" + e << "tcp_router1_ip" << "2" << b + "xtcp_router1_ip=1\r\ntcp_router1_ip=2\r\n" + e;
    // The new line gets CR LF although the end line closes with LF alone. The next row, where the
    // whole set-up uses LF, gets a bare LF.
    QTest::newRow("missing inserted before end line") << b + e << "tcp_router1_target" << "default"
                                                      << b + "tcp_router1_target=default\r\n" + e;
    QTest::newRow("LF set-up keeps LF") << "BEGIN_OV_SETUP V1.1\na=1\nEND_OV_SETUP\n" << "b" << "2"
                                        << "BEGIN_OV_SETUP V1.1\na=1\nb=2\nEND_OV_SETUP\n";
    // END_OV8530_SETUP also serves as the end line to insert before. SetSetupName differs here:
    // with a channel end line it inserts nothing.
    QTest::newRow("channel end line") << b + "END_OV8530_SETUP\n" << "ethernet_ipmask" << "255.0.0.0"
                                      << b + "ethernet_ipmask=255.0.0.0\r\nEND_OV8530_SETUP\n";
    // An empty value means "leave as it is"; it does not blank the existing a=1.
    QTest::newRow("empty value changes nothing") << b + "a=1\r\n" + e << "a" << "" << b + "a=1\r\n" + e;
    // A missing key needs an end line to be placed before. Without one the buffer stays unchanged
    // rather than growing at its end.
    QTest::newRow("no end line, nothing inserted") << b + "a=1\r\n" << "z" << "9" << b + "a=1\r\n";
    QTest::newRow("last line without LF") << b + "a=1" << "a" << "2" << b + "a=2";
}

void TestRunnerSetup::setSetupKey()
{
    QFETCH(QString, buffer);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, result);
    Run run;
    run.SetupBuffer = buffer;
    RunAllCmd::SetSetupKey(run, key, value);
    QCOMPARE(run.SetupBuffer, result);
}

void TestRunnerSetup::setSetupName_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    const QString b = QStringLiteral("BEGIN_OV_SETUP V1.1\n");
    const QString e = QStringLiteral("END_OV_SETUP\n");
    // Three older name keys are deleted and the name is written under ethernet_dhcp_ovname, so the
    // set-up does not carry two competing names. Other lines keep their order.
    QTest::newRow("old names removed, new inserted before end")
        << b + "tcp_ovname=a\nethernet_ovname=b\nethernet_ovDNS=c\nx=1\n" + e << "t9" << b + "x=1\nethernet_dhcp_ovname=t9\n" + e;
    QTest::newRow("replaced, switched on") << b + "#ethernet_dhcp_ovname=old\n" + e << "t9"
                                           << b + "ethernet_dhcp_ovname=t9\n" + e;
    // An ovname_encoding_string line decides the place: the name goes directly behind it, ahead of
    // x=1, instead of before the end line.
    QTest::newRow("after encoding line") << b + "ovname_encoding_string=no\nx=1\n" + e << "t9"
                                         << b + "ovname_encoding_string=no\nethernet_dhcp_ovname=t9\nx=1\n" + e;
    // With encoding set to yes, an old name line holding <$MAC> stays, and the new name is still
    // inserted. With no, in the next row, the same line is deleted like any other old name.
    QTest::newRow("placeholder kept when encoding on")
        << b + "ovname_encoding_string=yes\ntcp_ovname=T<$MAC>\n" + e << "t9"
        << b + "ovname_encoding_string=yes\nethernet_dhcp_ovname=t9\ntcp_ovname=T<$MAC>\n" + e;
    QTest::newRow("placeholder removed when encoding off")
        << b + "ovname_encoding_string=no\ntcp_ovname=T<$MAC>\n" + e << "t9"
        << b + "ovname_encoding_string=no\nethernet_dhcp_ovname=t9\n" + e;
    QTest::newRow("similar key untouched") << b + "tcp_ovname_x=1\n" + e << "t9"
                                           << b + "tcp_ovname_x=1\nethernet_dhcp_ovname=t9\n" + e;
    // An empty name returns the buffer untouched, so the old tcp_ovname is not deleted either.
    // Deleting first would leave the set-up without a name.
    QTest::newRow("empty name") << b + "tcp_ovname=a\n" + e << "" << b + "tcp_ovname=a\n" + e;
    QTest::newRow("channel end line: nothing inserted") << b + "END_OV8560_SETUP\n" << "t9" << b + "END_OV8560_SETUP\n";
}

void TestRunnerSetup::setSetupName()
{
    QFETCH(QString, buffer);
    QFETCH(QString, name);
    QFETCH(QString, result);
    Run run;
    run.SetupBuffer = buffer;
    RunAllCmd::SetSetupName(run, name);
    QCOMPARE(run.SetupBuffer, result);
}

void TestRunnerSetup::valueAt_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("value");
    // The position is a character index into the buffer, not a line number. The value comes back
    // without the CR that precedes the LF.
    QTest::newRow("plain") << "a=1\r\n" << 1 << "1";
    // Position 0 yields nothing even though a readable line starts there, and so do positions past
    // the end or below zero. Callers get an empty string, not an error.
    QTest::newRow("zero") << "a=1\n" << 0 << "";
    QTest::newRow("beyond") << "a=1\n" << 99 << "";
    QTest::newRow("negative") << "a=1\n" << -4 << "";
    QTest::newRow("switched off") << "#a=1\n" << 2 << "";
    // The line must be closed by an LF to be read, so the same text that gives "1" in the first
    // row gives nothing here.
    QTest::newRow("no lf") << "a=1" << 1 << "";
    QTest::newRow("no equals") << "a\n" << 1 << "";
    // An empty value and a failed lookup both come back as an empty string, so the caller can't
    // tell them apart.
    QTest::newRow("equals last") << "a=\n" << 1 << "";
}

void TestRunnerSetup::valueAt()
{
    QFETCH(QString, buffer);
    QFETCH(int, position);
    QFETCH(QString, value);
    Run run;
    run.SetupBuffer = buffer;
    QCOMPARE(RunAllCmd::GetSetupValueAt(run, position), value);
}

void TestRunnerSetup::readSetupFile_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("buffer");
    const QByteArray head = "BEGIN_OV_SETUP V1.1\r\n";
    QTest::newRow("missing") << QByteArray("<none>") << "Can not open this file:" << "";
    QTest::newRow("empty") << QByteArray() << "This file is empty" << "";
    QTest::newRow("no header") << QByteArray("x=1\r\nEND_OV_SETUP\r\n") << "Set-up header (BEGIN_OV_SETUP) not found" << "";
    QTest::newRow("no trailer") << head + "x=1\r\n" << "Set-up trailer (END_OV_SETUP) not found" << "";
    // Whatever follows the trailer is cut off, and the trailer then gets one LF. Its own CR LF is
    // replaced as well, while the lines above keep theirs.
    QTest::newRow("tail dropped") << head + "x=1\r\nEND_OV_SETUP\r\ngarbage" << "" << QString::fromLatin1(head) + "x=1\r\nEND_OV_SETUP\n";
    QTest::newRow("8530 trailer") << head + "END_OV8530_SETUP" << "" << QString::fromLatin1(head) + "END_OV8530_SETUP\n";
    QTest::newRow("8560 trailer") << head + "END_OV8560_SETUP\r\n" << "" << QString::fromLatin1(head) + "END_OV8560_SETUP\n";
    // Bytes above 7F are read as Windows-1252: E9 becomes U+00E9 and 80 becomes the euro sign
    // U+20AC. Latin-1 would turn 80 into a control character instead, so this byte tells the two
    // apart.
    QTest::newRow("ANSI text") << head + "term_comment_string=caf\xe9 \x80\r\nEND_OV_SETUP\r\n" << ""
                               << QString::fromLatin1(head) + QStringLiteral("term_comment_string=caf\u00e9 \u20ac\r\nEND_OV_SETUP\n");
    // The 14 stands for CR LF plus the 12 characters of END_OV_SETUP. With a head of 21 bytes the
    // filler is 99964, and 21 + 99964 + 14 = 99999, the largest size accepted. One more byte makes
    // 100000 and is refused.
    QByteArray exact = head + QByteArray(99999 - head.size() - 14, 'k') + "\r\nEND_OV_SETUP";
    QTest::newRow("99999 accepted") << exact << "" << QString::fromLatin1(exact) + "\n";
    QTest::newRow("100000 too big") << exact + "x" << "This file is too big" << "";
}

void TestRunnerSetup::readSetupFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(QString, buffer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.txt"));
    if (content != "<none>") {
        // The QFile lives in this block so that its destructor flushes and closes it before
        // ReadSetupFile opens the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Run run;
    const QString got = RunAllCmd::ReadSetupFile(run, path);
    // This error ends with the path, which lies in a temporary directory with a new name each
    // time, so the row can't hold it and it is added here. An empty return value means success.
    if (error.startsWith(QLatin1String("Can not open")))
        QCOMPARE(got, error + path);
    else
        QCOMPARE(got, error);
    if (error.isEmpty())
        QCOMPARE(run.SetupBuffer, buffer);

    QCOMPARE(RunAllCmd::ReadSetupFile(run, QString()), QStringLiteral("The filename is required"));
    run.EmptySetupText = QStringLiteral("BEGIN_OV_SETUP V1.1\r\nterm_autoconf_force=no\r\nEND_OV_SETUP\r\n");
    // OrvaEmptySetUp is not opened as a file; it selects run.EmptySetupText. That text gets the
    // same treatment as file content, which is why the CR LF behind its trailer comes out as LF.
    QCOMPARE(RunAllCmd::ReadSetupFile(run, QStringLiteral("OrvaEmptySetUp")), QString());
    QCOMPARE(run.SetupBuffer, QStringLiteral("BEGIN_OV_SETUP V1.1\r\nterm_autoconf_force=no\r\nEND_OV_SETUP\n"));
}

void TestRunnerSetup::autoConfSetup_data()
{
    QTest::addColumn<int>("enabled");
    QTest::addColumn<int>("dhcp");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("lines");
    // When disabled, the timeout, DHCP and server lines are left out altogether, although the call
    // still passes values for them. The empty last entry makes join() close the text with CR LF.
    QTest::newRow("disabled") << 0 << 0 << "10.0.0.1"
                              << QStringList{"BEGIN_OV_SETUP V1.1", "term_autoconf_force=no", "END_OV_SETUP", ""};
    // With DHCP on, the server and port passed in are not written.
    QTest::newRow("dhcp") << 1 << 1 << "10.0.0.1"
                          << QStringList{"BEGIN_OV_SETUP V1.1", "term_autoconf_force=yes", "term_autoconf_to=30",
                                         "term_autoconf_dhcp=yes", "END_OV_SETUP", ""};
    QTest::newRow("address") << 1 << 0 << "10.0.0.1"
                             << QStringList{"BEGIN_OV_SETUP V1.1", "term_autoconf_force=yes", "term_autoconf_to=30",
                                            "term_autoconf_dhcp=no", "term_autoconf_ip=10.0.0.1",
                                            "term_autoconf_port=4099", "END_OV_SETUP", ""};
    QTest::newRow("host name") << 1 << 0 << "acserver"
                               << QStringList{"BEGIN_OV_SETUP V1.1", "term_autoconf_force=yes", "term_autoconf_to=30",
                                              "term_autoconf_dhcp=no", "term_autoconf_name=acserver",
                                              "term_autoconf_port=4099", "END_OV_SETUP", ""};
}

void TestRunnerSetup::autoConfSetup()
{
    QFETCH(int, enabled);
    QFETCH(int, dhcp);
    QFETCH(QString, server);
    QFETCH(QStringList, lines);
    QCOMPARE(RunAllCmd::BuildAutoConfSetup(enabled, QStringLiteral("30"), dhcp, server, QStringLiteral("4099")),
             lines.join(QStringLiteral("\r\n")));
}

void TestRunnerSetup::setupCommentAndName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("name");
    QTest::newRow("term keys") << "term_comment_string=Front desk\r\nethernet_ovname=t7\r\n" << "Front desk" << "t7";
    QTest::newRow("tcp keys") << "tcp_comment_string=Back\ntcp_ovname=t8\n" << "Back" << "t8";
    // The choice goes by key, not by position: the term comment wins although the tcp comment
    // stands first. Without a name key the name is empty.
    QTest::newRow("term wins") << "tcp_comment_string=B\nterm_comment_string=A\n" << "A" << "";
    // The value may run to the end of the text here, unlike in GetSetupValueAt, which needs a
    // closing LF.
    QTest::newRow("at end of text") << "term_comment_string=End" << "End" << "";
    QTest::newRow("none") << "x=1\n" << "" << "";
    QTest::newRow("key within another key") << "xterm_comment_string=no\nmy_ethernet_ovname=no\n" << "" << "";
}

void TestRunnerSetup::setupCommentAndName()
{
    QFETCH(QString, text);
    QFETCH(QString, comment);
    QFETCH(QString, name);
    QCOMPARE(RunAllCmd::GetSetupComment(text), comment);
    QCOMPARE(RunAllCmd::GetSetupName(text), name);
}

void TestRunnerSetup::uncommentOutputKey()
{
    Run run;
    // The first line has a blank behind its "#", which has to go too, or the key would not start
    // its line. The third line is named by none of the calls and must stay switched off.
    run.CommandOutput = QStringLiteral("# RESET_CMOS=yes\r\n#tcp_ovname=x\r\n#other=1\r\n");
    RunAllCmd::UncommentOutputKey(run, QStringLiteral("RESET_CMOS"));
    RunAllCmd::UncommentOutputKey(run, QStringLiteral("tcp_ovname"));
    // An empty key must change nothing, so that #other=1 is not switched on by accident.
    RunAllCmd::UncommentOutputKey(run, QString());
    QCOMPARE(run.CommandOutput, QStringLiteral("RESET_CMOS=yes\r\ntcp_ovname=x\r\n#other=1\r\n"));
}

void TestRunnerSetup::archiveFileName_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("file");
    // The colons become dashes, and the folder and ".txt" are put around the result. Text that is
    // not a full address gives an empty name, so nothing outside that pattern reaches the path.
    QTest::newRow("mac") << "02:5E:71:10:00:2A" << "/srv/OrvaSetup/02-5E-71-10-00-2A.txt";
    QTest::newRow("not a mac") << "../../etc/passwd" << "";
    QTest::newRow("short") << "02:5E:71" << "";
    // This text has the same 17 characters as a real address, so a check of the length alone would
    // let the slash through and name a subfolder.
    QTest::newRow("slash inside") << "02:5E:71:10/00:2A" << "";
}

void TestRunnerSetup::archiveFileName()
{
    QFETCH(QString, mac);
    QFETCH(QString, file);
    Settings.ArchiveSetupFolder = QStringLiteral("/srv/OrvaSetup");
    QCOMPARE(RunAllCmd::ArchiveFileName(mac), file);
}

void TestRunnerSetup::expandFirmwarePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("result");
    // The placeholder is replaced by the part of the version before its dash, so "QJ42-1.2" gives
    // "QJ42". When the version does not fit, the path comes back with %QJ% still in it, not with a
    // gap.
    QTest::newRow("family") << "/fw/%QJ%.bin" << "QJ42-1.2" << "/fw/QJ42.bin";
    QTest::newRow("not QJ") << "/fw/%QJ%.bin" << "V1-2" << "/fw/%QJ%.bin";
    QTest::newRow("no dash") << "/fw/%QJ%.bin" << "QJ42" << "/fw/%QJ%.bin";
    QTest::newRow("empty version") << "/fw/%QJ%.bin" << "" << "/fw/%QJ%.bin";
    // One placeholder is replaced per call; the second stays as literal text.
    QTest::newRow("only the first") << "/%QJ%/%QJ%.bin" << "QJ7-x" << "/QJ7/%QJ%.bin";
    QTest::newRow("lower case untouched") << "/fw/%qj%.bin" << "QJ42-1" << "/fw/%qj%.bin";
    QTest::newRow("no placeholder") << "/fw/a.bin" << "QJ42-1" << "/fw/a.bin";
    QTest::newRow("lower-case version") << "/fw/%QJ%.bin" << "qj42-1" << "/fw/%QJ%.bin";
    // Taking the text up to the dash would give "QJ/../../etc/x", which starts with QJ but leads
    // to another directory. Separators and dots in that part therefore leave the path unexpanded.
    QTest::newRow("version climbing out") << "/fw/%QJ%.bin" << "QJ/../../etc/x-1" << "/fw/%QJ%.bin";
    QTest::newRow("version with dots") << "/fw/%QJ%.bin" << "QJ..-1" << "/fw/%QJ%.bin";
    QTest::newRow("version with backslash") << "/fw/%QJ%.bin" << "QJ\\x-1" << "/fw/%QJ%.bin";
}

void TestRunnerSetup::expandFirmwarePath()
{
    QFETCH(QString, path);
    QFETCH(QString, version);
    QFETCH(QString, result);
    QCOMPARE(mAutoConf::ExpandFirmwarePath(path, version), result);
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRunnerSetup)
#include "tst_runnersetup.moc"
