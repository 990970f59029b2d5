/*
 * Asks for one password at a time and reports the outcome through the callbacks given at
 * construction. GetPWD opens the dialog empty and starts a one-shot timer that each edit restarts;
 * the prompt then ends through send, cancelled or timedOut. On all three ways the field is emptied
 * and the dialog hidden before the callback runs, so the callback finds the prompt closed and the
 * same object can be opened again.
 */
#include "frmSpyPwd.h"

#include "Prompt.h"
#include "mTranslate.h"
#include "mTranslateForm.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

frmSpyPwd::frmSpyPwd(QWidget *parent, Actions actions, int limitMs)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("frmSpyPwd"));
    setWindowTitle(QStringLiteral("Enter the password"));
    lblPwd = new QLabel(QStringLiteral("Enter the password"), this);
    lblPwd->setObjectName(QStringLiteral("lblPwd"));
    lblPwd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtPwd = new QLineEdit(this);
    txtPwd->setObjectName(QStringLiteral("txtPwd"));
    txtPwd->setEchoMode(QLineEdit::Password);
    lblPwd->setBuddy(txtPwd);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(lblPwd, 0, 0);
    grid->addWidget(txtPwd, 0, 1);
    grid->addWidget(cmdOK, 1, 0);
    grid->addWidget(cmdCancel, 1, 1);
    tmrPrompt = new QTimer(this);
    tmrPrompt->setObjectName(QStringLiteral("tmrPrompt"));
    tmrPrompt->setSingleShot(true);
    tmrPrompt->setInterval(limitMs);
    mTranslate::TranslateForm(this);
    setFixedSize(sizeHint());

    connect(txtPwd, &QLineEdit::textChanged, this, [this](const QString &t) {
        cmdOK->setEnabled(!t.isEmpty());
        tmrPrompt->start();
    });
    connect(cmdOK, &QPushButton::clicked, this, &frmSpyPwd::ok);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSpyPwd::cancel);
    connect(tmrPrompt, &QTimer::timeout, this, [this] {
        clearText();
        hide();
        if (m_actions.timedOut)
            m_actions.timedOut();
    });
}

frmSpyPwd::~frmSpyPwd()
{
    clearText();
}

void frmSpyPwd::clearText()
{
    // Without the blocker, emptying the field would emit textChanged and start the timer that ok
    // and cancel have just stopped, and timedOut would follow on a hidden prompt.
    const QSignalBlocker b(txtPwd);
    txtPwd->clear();
}

void frmSpyPwd::GetPWD(const QString &caption)
{
    setWindowTitle(caption);
    clearText();
    // Done by hand, as clearText keeps the handler that sets this button from running.
    cmdOK->setEnabled(false);
    tmrPrompt->start();
    show();
    raise();
    activateWindow();
    txtPwd->setFocus();
}

void frmSpyPwd::ok()
{
    if (txtPwd->text().isEmpty())
        return;
    tmrPrompt->stop();
    // Copied first, since clearText empties the field before send runs.
    QString pwd = txtPwd->text();
    clearText();
    hide();
    if (m_actions.send)
        m_actions.send(pwd);
    pwd.fill(QChar(0));
}

void frmSpyPwd::cancel()
{
    // The box runs its own event loop, in which this dialog can be deleted.
    QPointer<frmSpyPwd> self(this);
    const auto a = vesk::prompt::msgBox(this, mTranslate::GetMessage(QStringLiteral("MAIN_MSG_OPERATION")),
                                        vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Critical,
                                        QStringLiteral("Vesk"));
    if (!self || a == vesk::prompt::Answer::No)
        return;
    tmrPrompt->stop();
    clearText();
    hide();
    if (m_actions.cancelled)
        m_actions.cancelled();
}

void frmSpyPwd::reject()
{
    // The base version would hide the dialog without running any action.
    cancel();
}
