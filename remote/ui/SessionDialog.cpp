/*
 * Builds the controls shared by the windows that open sessions and ties their status box to a
 * run's log. Build passes the caller's fillFrame to BuildSessionDialog, which makes the frame and
 * its grid, lets the callback fill them, and then makes the remaining controls. Build copies the
 * returned pointers into the members and binds the log last, once the text box exists. The widgets
 * belong to their Qt parents, so the parts structure merely carries pointers.
 */
#include "SessionDialog.h"
#include "RunStatusView.h"
#include "Settings.h"
#include "StatusLog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vesk::remote {

void AddPingAndTrueColor(SessionDialogParts &p)
{
    p.cmdPing = new QPushButton(QStringLiteral("Ping"), p.frmConn);
    p.cmdPing->setObjectName(QStringLiteral("cmdPing"));
    p.chkTrueColor = new QCheckBox(QStringLiteral("True Color Mode"), p.frmConn);
    p.chkTrueColor->setObjectName(QStringLiteral("chkTrueColor"));
}

SessionDialogParts BuildSessionDialog(QWidget *window, const std::function<void(SessionDialogParts &)> &fillFrame)
{
    SessionDialogParts p;
    auto *v = new QVBoxLayout(window);
    p.frmConn = new QGroupBox(QStringLiteral("Connection"), window);
    p.frmConn->setObjectName(QStringLiteral("frmConn"));
    p.grid = new QGridLayout(p.frmConn);
    // Runs before Connect, the status box and Exit are made: Qt's default tab order follows
    // creation, so the frame's controls come first. The callback can use p.frmConn and p.grid,
    // while the other pointers are still null.
    fillFrame(p);

    p.cmdConnect = new QPushButton(QStringLiteral("Connect to Orva device"), window);
    p.cmdConnect->setObjectName(QStringLiteral("cmdConnect"));
    p.cmdConnect->setDefault(true);
    p.txtTelnet = new QPlainTextEdit(window);
    p.txtTelnet->setObjectName(QStringLiteral("txtTelnet"));
    p.txtTelnet->setReadOnly(true);
    p.txtTelnet->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    p.cmdExit = new QPushButton(QStringLiteral("Exit"), window);
    p.cmdExit->setObjectName(QStringLiteral("cmdExit"));

    v->addWidget(p.frmConn);
    auto *h = new QHBoxLayout;
    h->addWidget(p.cmdConnect);
    h->addStretch();
    v->addLayout(h);
    v->addWidget(p.txtTelnet, 1);
    auto *h2 = new QHBoxLayout;
    h2->addStretch();
    h2->addWidget(p.cmdExit);
    v->addLayout(h2);
    return p;
}

QRadioButton *AddSessionOption(const SessionDialogParts &parts, QButtonGroup *group, int index, int row)
{
    static const char *captions[4] = {"Set-Up via telnet (OV7100 and OV8500)", "Set-Up via serial (OV8500 only)",
                                      "Text-only Remote Control (OV7100 only)", "VNC Remote Control (OV7100 only)"};
    auto *o = new QRadioButton(QString::fromLatin1(captions[index]), parts.frmConn);
    o->setObjectName(QStringLiteral("optSetup_") + QString::number(index));
    // The index becomes the button's id in the group, so the checked id is the session option.
    group->addButton(o, index);
    parts.grid->addWidget(o, row, 0);
    return o;
}

QString DefaultSessionPort(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("4096");
    case 3:
        return QString::number(Settings.VNCControlPort);
    default:
        return QString::number(Settings.RemoteControlPort);
    }
}

SessionDialog::SessionDialog(Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
{
}

// BindStatusBox was given the text box; clearing OnChange keeps a late change of the log from
// calling into a window being torn down.
SessionDialog::~SessionDialog() { m_run.StatusBox.OnChange = nullptr; }

void SessionDialog::Build(const std::function<void(SessionDialogParts &)> &fillFrame)
{
    const SessionDialogParts parts = BuildSessionDialog(this, fillFrame);
    frmConn = parts.frmConn;
    m_grid = parts.grid;
    cmdPing = parts.cmdPing;
    chkTrueColor = parts.chkTrueColor;
    cmdConnect = parts.cmdConnect;
    txtTelnet = parts.txtTelnet;
    cmdExit = parts.cmdExit;
    RunAllCmd::BindStatusBox(m_run.StatusBox, txtTelnet);
}

QLineEdit *SessionDialog::AddPortEdit(const SessionDialogParts &parts, const QString &name)
{
    // Index 0 is the telnet option, so the box starts with 4096; five characters hold the highest
    // port, 65535.
    auto *e = new QLineEdit(DefaultSessionPort(0), parts.frmConn);
    e->setObjectName(name);
    e->setMaxLength(5);
    return e;
}

void SessionDialog::AddStatusLine(const QString &line) { mCmdRSH::AddStatusLine(m_run.StatusBox, line); }
}
