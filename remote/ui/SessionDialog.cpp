#include "SessionDialog.h"
#include "Settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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
}
