/*
 * Collects the settings for one device in a dialog and turns them into a configuration group that
 * holds just that device. The constructor builds and wires the controls once; EnterParam() then
 * derives the serial number, sets the texts, empties the boxes and shows the window without
 * blocking. Edits run UpdateOKButton(), whose verdict OK() relies on. The result leaves through
 * the shared mAutoConf::GroupEditBuffer, which OK() fills before it calls the host.
 */
#include "frmNewSN.h"

#include "AutoConfGroupHost.h"
#include "Mnemonics.h"
#include "frmAddEditGroup.h"
#include "mAutoConf.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}
}

frmNewSN::frmNewSN(AutoConfGroupHost &host) : HostedDialog(host.HostWindow(), QStringLiteral("frmNewSN")), m_host(host)
{
    // No close box: the dialog ends by OK or Cancel (Escape).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto *grid = new QGridLayout(this);
    // Ties the window size to the layout, so it cannot be resized by hand and follows the label
    // texts that EnterParam() sets later.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    int row = 0;
    // Adds one label and box pair on the next grid row. Without a browse button the box spans
    // columns 1 and 2, so the right edges line up.
    auto field = [&](QLabel *&label, const char *labelName, QLineEdit *&box, const char *boxName,
                     QPushButton **browse = nullptr, const char *browseName = nullptr) {
        label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(labelName));
        box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(boxName));
        label->setBuddy(box);
        grid->addWidget(label, row, 0);
        if (browse) {
            *browse = new QPushButton(QStringLiteral("..."), this);
            (*browse)->setObjectName(QString::fromLatin1(browseName));
            (*browse)->setAutoDefault(false);
            grid->addWidget(box, row, 1);
            grid->addWidget(*browse, row, 2);
        } else {
            grid->addWidget(box, row, 1, 1, 2);
        }
        ++row;
    };
    field(lblPassword, "lblPassword", txtPassword, "txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    field(lblFirmware, "lblFirmware", txtFWFile, "txtFWFile", &cmdFWBrowse, "cmdFWBrowse");
    field(lblSetup, "lblSetup", txtSetUpFile, "txtSetUpFile", &cmdSetupBrowse, "cmdSetupBrowse");
    field(lblName, "lblName", txtName, "txtName");
    field(lblIP, "lblIP", txtIP, "txtIP");
    field(lblMask, "lblMask", txtMask, "txtMask");
    field(lblRouter, "lblRouter", txtRouter, "txtRouter");
    grid->setColumnMinimumWidth(1, 300);

    auto *buttons = new QHBoxLayout;
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // With auto-default off here and on the browse buttons, Enter goes to OK even when one of them
    // has the focus.
    cmdCancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    grid->addLayout(buttons, row, 0, 1, 3);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);

    // The password is left out because the OK test does not read it.
    for (QLineEdit *box : {txtFWFile, txtSetUpFile, txtName, txtIP, txtMask, txtRouter})
        connect(box, &QLineEdit::textChanged, this, &frmNewSN::UpdateOKButton);
    connect(cmdFWBrowse, &QPushButton::clicked, this, [this] { BrowseFirmware(txtFWFile); });
    connect(cmdSetupBrowse, &QPushButton::clicked, this, [this] { BrowseSetup(txtSetUpFile); });
    connect(cmdOK, &QPushButton::clicked, this, &frmNewSN::OK);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The MAC is converted before anything else changes, so a failure leaves the edit buffer and the
// host window as they were. The dialog must be on the heap, since both ways out end in its
// deletion; deleteLater() delays that until control is back in the event loop.
bool frmNewSN::EnterParam(const QString &theMac, const QString &theFw)
{
    QString serial;
    if (!mOrvaDevice::MacToSerial(theMac, serial, true)) {
        deleteLater();
        return false;
    }
    m_serial = serial;
    mAutoConf::GroupEditBuffer.Name = serial;
    setWindowTitle(serial + QStringLiteral(" - ") + theFw);
    DisableHost();
    lblPassword->setText(mTranslate::GetMessage(QStringLiteral("CDM_LBL_PASSWORD")));
    lblFirmware->setText(msg("AUTOCONF_LSV2", "Firmware File"));
    lblSetup->setText(msg("AUTOCONF_LSV3", "Set-Up File"));
    lblName->setText(msg("CDM_LBL_FORCENAME", "Force new name"));
    lblIP->setText(msg("CDM_LBL_FORCEIP", "Force new IP address"));
    lblMask->setText(msg("CDM_LBL_FORCEMASK", "Force new netmask"));
    lblRouter->setText(msg("CDM_LBL_FORCEROUTER", "Force new router"));
    cmdFWBrowse->setText(QStringLiteral("..."));
    cmdSetupBrowse->setText(QStringLiteral("..."));
    for (QLineEdit *box : {txtPassword, txtFWFile, txtSetUpFile, txtName, txtIP, txtMask, txtRouter})
        box->clear();
    // Called explicitly because clearing a box that is already empty emits no textChanged, so on
    // first use no signal would set the button's state.
    UpdateOKButton();
    // Must follow the last setText(), which would overwrite a mnemonic placed in a label.
    vesk::ui::AssignWindowMnemonics(this);
    ShowOverHost();
    return true;
}

void frmNewSN::UpdateOKButton()
{
    cmdOK->setEnabled(!txtSetUpFile->text().isEmpty()
                      && frmAddEditGroup::AreValidDeviceValues(txtName->text(), txtIP->text(), txtMask->text(),
                                                               txtRouter->text()));
}

void frmNewSN::OK()
{
    if (!cmdOK->isEnabled())
        return;
    mAutoConf::AutoConfGroup g;
    g.Name = m_serial;
    g.Password = txtPassword->text();
    g.Setup = txtSetUpFile->text();
    g.Firmware = txtFWFile->text();
    g.Type = mAutoConf::SerialList;
    g.NbItem = 1;
    const QChar comma = QLatin1Char(',');
    g.Items = QStringList{m_serial + comma + txtName->text() + comma + txtIP->text() + comma + txtMask->text() + comma
                              + txtRouter->text(),
                          QString()};
    // AddNewGroup() takes no argument, so the group has to be in the shared buffer before the
    // call.
    mAutoConf::GroupEditBuffer = g;
    m_host.AddNewGroup();
    accept();
}
