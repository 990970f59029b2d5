/*
 * Lets the user pick an object for the store, a logo or a certificate, and passes it on. InitBox
 * creates the window, fills the lists and calls cbxType_Click, which shows the rows that fit the
 * type; the change handlers then keep the password row and the OK button in step. cmdOK_Click
 * turns the choice into a type number and hands the values to Sink or, without one, to the store's
 * DoAdd. The type list, FileExtensions and TypeIndex share one order and must change together.
 * closeEvent gives the store window back to the user.
 */
#include "frmAddObject.h"
#include "Twips.h"

#include "CertScramble.h"
#include "ConsoleStartup.h"
#include "Prompt.h"
#include "Pump.h"
#include "frmMain.h"
#include "frmStore.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
int px(double twips) { return vesk::ui::TwipsToPixels(twips); }
// A QPointer turns null by itself when the window is deleted, so current() never returns a dead
// dialog and the destructor has nothing to reset.
QPointer<frmAddObject> s_current;

// These are positions in cbxType and in FileExtensions, so the order in which InitBox adds the
// items must match.
enum TypeIndex { Logo = 0, Pfx = 1, Pem = 2, P12 = 3, Cer = 4 };
enum CertKind { Personal = 0, CA = 1 };
} // namespace

frmAddObject *frmAddObject::current() { return s_current.data(); }

frmAddObject *frmAddObject::InitBox(const QString &Title, frmStore *store)
{
    // The store window owns the dialog when there is one, otherwise the main window does.
    auto *f = new frmAddObject(store ? static_cast<QWidget *>(store) : frmMain::instance());
    f->m_store = store;
    if (frmMain *m = frmMain::instance())
        f->setWindowIcon(m->windowIcon());
    f->setWindowTitle(Title);
    f->show();
    f->cbxType->clear();
    f->cbxType->addItem(msg("STORE_OBJ_TYPE1"));
    // The certificate types are offered only while the start-up has switched them on.
    if (ExtendedObjectTypes == 1)
        f->cbxType->addItems({msg("STORE_OBJ_TYPE2"), msg("STORE_OBJ_TYPE3"), msg("STORE_OBJ_TYPE4"), msg("STORE_OBJ_TYPE8")});
    f->cbxCertType->clear();
    f->cbxCertType->addItems({msg("STORE_OBJ_CERT_PERSO"), msg("STORE_OBJ_CERT_CA")});
    f->cbxCertType->setCurrentIndex(0);
    // One extension per type, looked up by the cbxType index in cmdBrowse_Click: index 2 gives
    // "pem".
    f->FileExtensions = {QStringLiteral("jpg"), QStringLiteral("pfx"), QStringLiteral("pem"), QStringLiteral("p12"),
                         QStringLiteral("cer")};
    f->cbxType->setCurrentIndex(0);
    // The list is connected through activated, which fires for the user's choices and not for
    // setCurrentIndex, so the first layout needs this call.
    f->cbxType_Click();
    return f;
}

frmAddObject::frmAddObject(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAddObject"));
    // Closing deletes the window, so a pointer kept from InitBox is dead afterwards; current()
    // gives null instead.
    setAttribute(Qt::WA_DeleteOnClose);
    s_current = this;
    buildControls();
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
}

frmAddObject::~frmAddObject() = default;

void frmAddObject::buildControls()
{
    const char *const captions[7] = {"Object Type",
                                     "Filename",
                                     "Certificat Friendly Name",
                                     "Certificate Password (optional)",
                                     "Clear Object Store before Adding",
                                     "Clear an existing logo",
                                     "Certificate Type"};
    // Rows: type, file, clear all, clear logo / certificate kind, friendly name, password.
    const int rowTop[7] = {120, 540, 1800, 2220, 960, 1380, 1380};
    // Labels 5 and 6 share the top 1380 because cbxType_Click shows one and hides the other.
    for (int i = 0; i < 7; ++i) {
        Label1[size_t(i)] = new QLabel(QString::fromLatin1(captions[i]), this);
        Label1[size_t(i)]->setObjectName(QStringLiteral("Label1_%1").arg(i));
        Label1[size_t(i)]->setGeometry(px(120), px(rowTop[i] + 30), px(2600), px(255));
    }
    auto place = [](QWidget *w, const char *name, int l, int t, int wd, int h) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(l), px(t), px(wd), px(h));
    };
    cbxType = new QComboBox(this);
    place(cbxType, "cbxType", 2800, 120, 2800, 315);
    txtFile = new QLineEdit(this);
    place(txtFile, "txtFile", 2800, 540, 2400, 315);
    cmdBrowse = new QPushButton(QStringLiteral("..."), this);
    place(cmdBrowse, "cmdBrowse", 5250, 540, 350, 315);
    chkClearAll = new QCheckBox(this);
    place(chkClearAll, "chkClearAll", 2800, 960, 300, 315);
    chkClearLogo = new QCheckBox(this);
    place(chkClearLogo, "chkClearLogo", 2800, 1380, 300, 315);
    cbxCertType = new QComboBox(this);
    place(cbxCertType, "cbxCertType", 2800, 1380, 2800, 315);
    txtUser = new QLineEdit(this);
    place(txtUser, "txtUser", 2800, 1800, 2800, 315);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    // The limit comes from the scrambler, so the field cannot take a longer password than its
    // constant allows.
    txtPassword->setMaxLength(CertScramble::MaxPasswordChars);
    place(txtPassword, "txtPassword", 2800, 2220, 2800, 315);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    place(cmdOK, "cmdOK", 1500, 2760, 1200, 375);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cmdCancel, "cmdCancel", 3000, 2760, 1200, 375);
    setFixedSize(px(5760), px(3360));

    connect(cbxType, qOverload<int>(&QComboBox::activated), this, [this] { cbxType_Click(); });
    connect(cbxCertType, qOverload<int>(&QComboBox::activated), this, [this] { cbxCertType_Click(); });
    connect(chkClearAll, &QCheckBox::clicked, this, &frmAddObject::chkClearAll_Click);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmAddObject::cmdBrowse_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmAddObject::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmAddObject::cmdCancel_Click);
    connect(txtFile, &QLineEdit::textChanged, this, &frmAddObject::CheckOK);
    connect(txtUser, &QLineEdit::textChanged, this, &frmAddObject::CheckOK);
}

// Lays out the rows for the chosen type. For Pem the certificate rows appear, the kind starts at
// CA and may be changed, and the password is off until Personal is picked. For Pfx and P12 the
// kind is Personal and locked, for Cer it is CA and locked.
void frmAddObject::cbxType_Click()
{
    const int i = cbxType->currentIndex();
    const bool cert = i != Logo;
    Label1[2]->setVisible(cert);
    txtUser->setVisible(cert);
    Label1[3]->setVisible(cert);
    txtPassword->setVisible(cert);
    Label1[5]->setVisible(!cert);
    chkClearLogo->setVisible(!cert);
    Label1[6]->setVisible(cert);
    cbxCertType->setVisible(cert);
    // Each choice of a type resets the kind. This must come before UpdatePasswordField, which
    // reads it.
    cbxCertType->setCurrentIndex(i == Pfx || i == P12 ? Personal : CA);
    Label1[6]->setEnabled(i == Pem);
    cbxCertType->setEnabled(i == Pem);
    UpdatePasswordField();
    CheckOK();
}

void frmAddObject::cbxCertType_Click() { UpdatePasswordField(); }

void frmAddObject::UpdatePasswordField()
{
    const int i = cbxType->currentIndex();
    // Pem with CA gives false || false, so the password is off; Pem with Personal turns it on. Pfx
    // and P12 pass on the first test alone. Logo passes too, but its password row is hidden.
    const bool on = (i != Pem && i != Cer) || cbxCertType->currentIndex() == Personal;
    Label1[3]->setEnabled(on);
    txtPassword->setEnabled(on);
}

void frmAddObject::chkClearAll_Click()
{
    // Clearing the whole store includes the logo, so the logo box is greyed. Its tick stays, and
    // cmdOK_Click leaves it out while "clear all" is set.
    const bool on = !chkClearAll->isChecked();
    Label1[5]->setEnabled(on);
    chkClearLogo->setEnabled(on);
}

void frmAddObject::CheckOK()
{
    // A certificate needs a file and a friendly name, a logo just the file. The file's existence
    // is not checked here.
    cmdOK->setEnabled(!txtFile->text().isEmpty() && (!txtUser->text().isEmpty() || cbxType->currentIndex() == Logo));
}

void frmAddObject::cmdBrowse_Click()
{
    // An empty list has the index -1, which would reach outside FileExtensions.
    const int i = std::clamp(cbxType->currentIndex(), 0, 4);
    const QString filter = cbxType->currentText() + QStringLiteral(" (*.") + FileExtensions[size_t(i)]
                           + QStringLiteral(");;") + msg("ALL_BROWSE_DISK4") + QStringLiteral(" (*)");
    const QString path = vesk::prompt::openFile(this, msg("ALL_BROWSE_DISK1"), txtFile->text(), filter);
    if (!path.isEmpty())
        txtFile->setText(path);
}

QString frmAddObject::ScramblePassword(const QString &password)
{
    return CertScramble::Scramble(password, CertScramble::FromSettings());
}

int frmAddObject::RandomNumber(int Upper, int Lower)
{
    // A reversed range gives 1, whatever the bounds are.
    if (Upper < Lower)
        return 1;
    // Both ends are included: for Upper 6 and Lower 1 the draw is 0 to 5 and the result 1 to 6.
    return Lower + int(QRandomGenerator::global()->bounded(qint64(Upper) - Lower + 1));
}

// The number sent is t + 2: Logo 2, Pfx 3, personal Pem 4, P12 5, CA Pem 7 and Cer 9. For the last
// two the password is cleared first, so none goes out with them.
void frmAddObject::cmdOK_Click()
{
    const int index = cbxType->currentIndex();
    int t = index;
    if (index == Pem && cbxCertType->currentIndex() == CA) {
        txtPassword->clear();
        t = 5;
    } else if (index == Cer) {
        txtPassword->clear();
        t = 7;
    }
    // This asks for Pfx, P12 and personal Pem without a password. Any answer but OK leaves the
    // dialog open with its values.
    if (txtPassword->text().isEmpty() && index != Logo && t != 5 && t != 7) {
        const QString question = msg("STORE_MSG3") + QStringLiteral("\r\n\r\n") + msg("STORE_ASK3");
        if (vesk::prompt::msgBox(this, question, vesk::prompt::Buttons::OkCancel, vesk::prompt::Icon::Warning)
            != vesk::prompt::Answer::Ok)
            return;
    }
    // Only the rows the chosen type shows are sent: a friendly name typed for
    // a certificate does not go out with a logo, and a clear-logo tick left
    // from the logo does not delete the logo when a certificate is added.
    const bool cert = index != Logo;
    const QString password = cert && !txtPassword->text().isEmpty() ? ScramblePassword(txtPassword->text()) : QString();
    const QString friendlyName = cert ? txtUser->text() : QString();
    const int clearAll = chkClearAll->isChecked() ? 1 : 0;
    const int clearLogo = !cert && chkClearLogo->isChecked() && clearAll == 0 ? 1 : 0;
    hide();
    {
        // The hide shows before the store's run begins. A close of either
        // window meanwhile (or the program's quit) is held and ends the click.
        vesk::WaitScope wait(this);
        vesk::WaitScope storeWait(m_store);
        if (!vesk::pauseFor(0, wait.cancel(storeWait.cancel())))
            return;
    }
    // Sink, when set, takes the place of the store. With neither, nothing is sent and the dialog
    // still closes.
    if (Sink)
        Sink(t + 2, txtFile->text(), friendlyName, password, clearAll, clearLogo);
    else if (m_store)
        m_store->DoAdd(t + 2, txtFile->text(), friendlyName, password, clearAll, clearLogo);
    close();
}

void frmAddObject::cmdCancel_Click() { close(); }

void frmAddObject::closeEvent(QCloseEvent *e)
{
    e->accept();
    // A window can get more than one close event; the flag makes sure the store is enabled once
    // per dialog.
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (m_store)
        m_store->setEnabled(true);
}
