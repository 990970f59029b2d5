/*
 * Asks for the console password in a small fixed window and reports a single yes-or-no result.
 * ProcessPassword builds the form, runs Form_Load and Start, then blocks in a local event loop
 * until finished arrives. Start loads the stored value into Settings.Passwd, which cmdOK_Click
 * later compares with the typed text. A right password, Cancel and closing the window all end in
 * finish, whose m_done flag lets one result through, so a form serves for one prompt.
 */
#include "frmPwd.h"

#include "Prompt.h"
#include "Settings.h"
#include "frmTuningsPasswd.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {
// Sizes are given in twips at 15 to the pixel, and integer division drops a remainder: px(4680) is
// 312 and px(2160) is 144.
constexpr int px(int twips) { return twips / 15; }

QString message(const char *key, const char *english)
{
    // A missing translation is recognised by the ending of the returned text, so the English
    // fallback depends on GetMessage keeping that exact wording.
    const QString k = QString::fromLatin1(key);
    const QString t = mTranslate::GetMessage(k);
    return t.endsWith(QLatin1String("' not translated")) ? QString::fromLatin1(english) : t;
}
}

frmPwd::frmPwd(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmPwd"));
    setWindowTitle(QStringLiteral("Vesk Password Protection"));
    setFixedSize(px(4680), px(2160));

    lblTitle = new QLabel(QStringLiteral("Vesk is password protected"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setGeometry(px(240), px(180), px(4200), px(300));

    Label1 = new QLabel(QStringLiteral("Enter the password: "), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(px(240), px(720), px(1800), px(300));

    txtPwd = new QLineEdit(this);
    txtPwd->setObjectName(QStringLiteral("txtPwd"));
    txtPwd->setEchoMode(QLineEdit::Password);
    txtPwd->setGeometry(px(2100), px(690), px(2340), px(330));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdOK->setGeometry(px(840), px(1440), px(1215), px(375));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(px(2640), px(1440), px(1215), px(375));

    connect(txtPwd, &QLineEdit::textChanged, this, [this](const QString &t) { cmdOK->setEnabled(!t.isEmpty()); });
    // The window is a plain QWidget without QDialog's default-button handling, so Enter is taken
    // from the field; the check keeps an empty field from being submitted.
    connect(txtPwd, &QLineEdit::returnPressed, this, [this] {
        if (cmdOK->isEnabled())
            cmdOK_Click();
    });
    connect(cmdOK, &QPushButton::clicked, this, &frmPwd::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmPwd::cmdCancel_Click);
}

void frmPwd::Form_Load()
{
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    // textChanged fires only on a change, so the starting state of OK has to be set by hand.
    cmdOK->setEnabled(!txtPwd->text().isEmpty());
}

void frmPwd::ReadStoredPasswd()
{
    QVariant v;
    if (mRegistry::ReadValue(QStringLiteral("Passwd"), mRegistry::REG_SZ, v)) {
        Settings.Passwd = v.toString();
    } else {
        Settings.Passwd.clear();
        mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("Passwd"), QString());
    }
}

bool frmPwd::Start()
{
    ReadStoredPasswd();
    if (Settings.Passwd.isEmpty()) {
        // This emits finished before Start returns, so a caller must connect to the signal first.
        finish(true);
        return false;
    }
    show();
    txtPwd->clear();
    txtPwd->setFocus(Qt::OtherFocusReason);
    return true;
}

bool frmPwd::ProcessPassword(const QIcon &icon)
{
    QPointer<frmPwd> prompt = new frmPwd;
    prompt->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!icon.isNull())
        prompt->setWindowIcon(icon);
    prompt->Form_Load();
    bool goOn = false;
    // Start can emit finished before the loop runs, and quit does nothing to a loop that is not
    // running; without this flag exec would then wait forever.
    bool done = false;
    QEventLoop loop;
    connect(prompt.data(), &frmPwd::finished, &loop, [&](bool g) {
        goOn = g;
        done = true;
        loop.quit();
    });
    prompt->Start();
    if (!done)
        loop.exec();
    delete prompt.data();
    return goOn;
}

void frmPwd::cmdOK_Click()
{
    const QString typed = txtPwd->text();
    if (frmTuningsPasswd::MatchPasswd(typed, Settings.Passwd)) {
        if (!frmTuningsPasswd::IsHashedPasswd(Settings.Passwd)) {
            // The earlier, recoverable form is replaced by the hash; when no
            // hash can be made the old value stays and the console still starts.
            bool ok = false;
            const QString stored = frmTuningsPasswd::EncodePasswd(typed, &ok);
            if (ok) {
                // Settings.Passwd changes only after the registry write succeeds, so memory does
                // not run ahead of the stored value.
                if (mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("Passwd"), stored))
                    Settings.Passwd = stored;
            } else {
                frmTuningsPasswd::ReportStoreFailure();
            }
        }
        txtPwd->clear();
        finish(true);
        return;
    }
    const auto answer = vesk::prompt::msgBox(this, message("PWD_MSG1", "Incorrect Password") + QStringLiteral("\r\n\r\n")
                                                 + message("PWD_MSG2", "Do you wan to try again?"),
                                             vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Warning);
    if (answer == vesk::prompt::Answer::Yes) {
        txtPwd->clear();
        txtPwd->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Any answer other than Yes counts as giving up.
    cmdCancel_Click();
}

void frmPwd::cmdCancel_Click()
{
    txtPwd->clear();
    finish(false);
}

void frmPwd::closeEvent(QCloseEvent *e)
{
    finish(false);
    e->accept();
}

void frmPwd::finish(bool goOn)
{
    if (m_done)
        return;
    // Set before hide and emit, so a slot that closes the form meets the guard above instead of
    // emitting a second time.
    m_done = true;
    hide();
    emit finished(goOn);
}
