/*
 * Lets the user choose columns, a separator and a target file, then has the inventory write one
 * folder's subtree as delimited text. The constructor builds the controls, sends DisableMain and
 * settles the start folder; Browse fills in the file name, and a non-empty name unlocks the export
 * button. Export turns the tick boxes into a mask string and closes the dialog when the inventory
 * reports success. Closing and destruction both lead to enableMain, which sends EnableMain once.
 */
#include "frmExport.h"
#include "Inventory.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "Named.h"
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString msg(const char *key)
{
    return mTranslate::GetMessage(QString::fromLatin1(key));
}

// Captions of chkField(0..6), in the order of the file's columns.
const char *const kFieldKeys[frmExport::FieldCount] = {"MAIN_LSV_COL1", "MAIN_LSV_COL3", "MAIN_LSV_COL2",
                                                       "MAIN_LSV_COL7", "MAIN_LSV_COL4", "MAIN_LSV_COL5",
                                                       "MAIN_LSV_COL6"};
} // namespace

frmExport::frmExport(Inventory &inventory, const QString &selectedKey, QWidget *parent)
    : QDialog(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmExport"));
    setWindowTitle(QStringLiteral("Export Database"));
    lblList = vesk::ui::named(new QLabel(QStringLiteral("Fields to be included:"), this), "lblList");
    lblSeparator = vesk::ui::named(new QLabel(QStringLiteral("Separator:"), this), "lblSeparator");
    lblFile = vesk::ui::named(new QLabel(QStringLiteral("Export File:"), this), "lblFile");
    for (int i = 0; i < FieldCount; ++i)
        chkField[i] = new QCheckBox(this);
    for (int i = 0; i < FieldCount; ++i)
        chkField[i]->setObjectName(QStringLiteral("chkField_%1").arg(i));
    cbxSeparator = vesk::ui::named(new QComboBox(this), "cbxSeparator");
    txtFile = vesk::ui::named(new QLineEdit(this), "txtFile");
    cmdBrowse = vesk::ui::named(new QPushButton(QStringLiteral("..."), this), "cmdBrowse");
    cmdOK = vesk::ui::named(new QPushButton(QStringLiteral("Export"), this), "cmdOK");
    cmdCancel = vesk::ui::named(new QPushButton(QStringLiteral("Exit"), this), "cmdCancel");

    auto *grid = new QGridLayout(this);
    grid->addWidget(lblList, 0, 0, 1, 3);
    for (int i = 0; i < FieldCount; ++i)
        grid->addWidget(chkField[i], 1 + i, 0, 1, 3);
    grid->addWidget(lblSeparator, 8, 0);
    grid->addWidget(cbxSeparator, 8, 1, 1, 2);
    grid->addWidget(lblFile, 9, 0);
    grid->addWidget(txtFile, 9, 1);
    grid->addWidget(cmdBrowse, 9, 2);
    grid->addWidget(cmdOK, 10, 1);
    grid->addWidget(cmdCancel, 10, 2);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    mMainLink::CallMain("DisableMain", false);
    mVariable::FollowToolWindow(this);
    mMainLink::TakeMainIcon(this);

    setWindowTitle(msg("MNU_FILE_EXPORT"));
    cmdBrowse->setText(QStringLiteral("..."));
    for (int i = 0; i < FieldCount; ++i) {
        chkField[i]->setText(msg(kFieldKeys[i]));
        chkField[i]->setChecked(true);
    }
    // The first column stays ticked and can't be changed, which is why Export leaves it out of the
    // mask.
    chkField[0]->setEnabled(false);
    cbxSeparator->addItems({msg("EXPORT_SEPARATOR1"), msg("EXPORT_SEPARATOR2"), msg("EXPORT_SEPARATOR3")});
    cbxSeparator->setCurrentIndex(0);

    // The selected folder; a device stands for its folder, nothing for the root.
    StartKey = selectedKey;
    if (StartKey.isEmpty() || !m_inv.hasNode(StartKey))
        StartKey = Inventory::RootKey;
    else if (Inventory::IsDeviceKey(StartKey))
        StartKey = m_inv.parentKey(StartKey);
    // Appends to the title set above, so it has to follow both that call and the choice of
    // StartKey.
    setWindowTitle(windowTitle() + QStringLiteral(" (") + m_inv.nodeText(StartKey) + QLatin1Char(')'));

    cmdOK->setEnabled(false);
    connect(txtFile, &QLineEdit::textChanged, this, [this](const QString &t) { cmdOK->setEnabled(!t.isEmpty()); });
    connect(cmdBrowse, &QPushButton::clicked, this, &frmExport::Browse);
    connect(cmdOK, &QPushButton::clicked, this, &frmExport::Export);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::close);
}

frmExport::~frmExport()
{
    // Covers a dialog destroyed without an accepted close event; after one, the flag makes this
    // call do nothing.
    enableMain();
}

void frmExport::enableMain()
{
    if (m_mainEnabled)
        return;
    // Raised before the call, so that a close followed by the destructor, or a nested call, sends
    // EnableMain a single time.
    m_mainEnabled = true;
    mMainLink::CallMain("EnableMain", true);
}

void frmExport::closeEvent(QCloseEvent *event)
{
    // The base class may ignore the event, so its verdict is read afterwards; a refused close
    // leaves EnableMain unsent.
    QDialog::closeEvent(event);
    if (event->isAccepted())
        enableMain();
}

void frmExport::Browse()
{
    const QString filter = msg("ALL_BROWSE_DISK12") + QStringLiteral(" (*.txt);;") + msg("ALL_BROWSE_DISK4")
        + QStringLiteral(" (*.*)");
    const QString path = vesk::prompt::saveFile(this, msg("ALL_BROWSE_DISK1"), txtFile->text(), filter);
    if (!path.isEmpty())
        txtFile->setText(path);
}

void frmExport::Export()
{
    // One character per optional column, starting at box 1: with only boxes 1 and 3 ticked the
    // mask is "101000".
    QString mask;
    for (int i = 1; i < FieldCount; ++i)
        mask += chkField[i]->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    static const QChar separators[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};
    // With no entry selected the index is -1, which the clamp turns into 0, a comma; the array
    // follows the order in which the constructor fills the combo box.
    const int index = std::clamp(cbxSeparator->currentIndex(), 0, 2);
    // On a false result the dialog stays open with its settings, so the user can change them and
    // try again.
    if (m_inv.ExportDeviceList(txtFile->text(), mask, separators[index], StartKey))
        close();
}
