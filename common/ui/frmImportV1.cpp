/*
 * Runs one of three file operations behind a single file box and an OK button. The caller
 * constructs the dialog with the selected node, from which the target folder is worked out, and
 * then calls ImportV1, ConvertV2 or ExportToSQL, which record the mode and show the window. browse
 * and ok read that mode later to pick the kind of file prompt and the operation. The constructor
 * sends DisableMain, and the first accepted close, or else the destructor, answers it with
 * EnableMain.
 */
#include "frmImportV1.h"
#include "Inventory.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "Pump.h"
#include "SqlStore.h"
#include "mImportV1.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromUtf8(english));
}
}

frmImportV1::frmImportV1(Inventory &inventory, const QString &selectedKey, QWidget *parent)
    : QDialog(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmImportV1"));
    lblImport = new QLabel(this);
    lblImport->setObjectName(QStringLiteral("lblImport"));
    // Folder names go into this label, and plain text keeps Qt from reading markup in them.
    lblImport->setTextFormat(Qt::PlainText);
    txtFileDB = new QLineEdit(this);
    txtFileDB->setObjectName(QStringLiteral("txtFileDB"));
    cmdBrowse = new QPushButton(QStringLiteral("..."), this);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(lblImport, 0, 0, 1, 2);
    grid->addWidget(txtFileDB, 1, 0);
    grid->addWidget(cmdBrowse, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    mMainLink::CallMain("DisableMain", false);
    mMainLink::TakeMainIcon(this);
    cmdOK->setEnabled(!txtFileDB->text().isEmpty());

    // The target: the selected folder, the root, or a selected device's folder.
    m_target = m_inv.hasNode(selectedKey) ? selectedKey : Inventory::RootKey;
    if (Inventory::IsDeviceKey(m_target))
        m_target = m_inv.parentKey(m_target);
    QStringList names;
    // Walks from the target up to the node whose parent key is empty, prepending each text: Lab
    // inside Site inside Root gives Root\Site\Lab.
    for (QString k = m_target; !k.isEmpty(); k = m_inv.parentKey(k))
        names.prepend(m_inv.nodeText(k));
    lblImport->setText(msg("IMPORT_LBL1", "Import into") + QLatin1Char(' ') + names.join(QLatin1Char('\\')));

    connect(txtFileDB, &QLineEdit::textChanged, this, [this] { cmdOK->setEnabled(!txtFileDB->text().isEmpty()); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { browse(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { ok(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { close(); });
}

frmImportV1::~frmImportV1()
{
    // The flag isn't set for a dialog destroyed without an accepted close, so the pairing call is
    // made here.
    if (!m_mainEnabled)
        mMainLink::CallMain("EnableMain", true);
}

void frmImportV1::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
    // The base class decides first whether the close stands. ok() calls close() even if the user
    // closed the window during the read, and the flag keeps EnableMain from being sent twice.
    if (event->isAccepted() && !m_mainEnabled) {
        m_mainEnabled = true;
        mMainLink::CallMain("EnableMain", true);
    }
}

void frmImportV1::showMode(Mode mode, const QString &caption)
{
    // The mode has to be in place before the window can be used. show() returns at once, so the
    // operation runs later, from the OK button.
    m_mode = mode;
    setWindowTitle(caption);
    // An export makes no use of the target folder, so the label that names it is hidden.
    lblImport->setVisible(mode != Mode::Export);
    show();
}

void frmImportV1::ImportV1(const QString &caption) { showMode(Mode::Import, caption); }
void frmImportV1::ConvertV2(const QString &caption) { showMode(Mode::Convert, caption); }
void frmImportV1::ExportToSQL(const QString &caption) { showMode(Mode::Export, caption); }

void frmImportV1::browse()
{
    const QString filter = msg("ALL_BROWSE_DISK6", "Orva Database file") + QStringLiteral(" (*.ovd);;")
        + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)");
    const QString path = m_mode == Mode::Export
        ? vesk::prompt::saveFile(this, msg("ALL_BROWSE_DISK1", "Select the file"), QString(), filter)
        : vesk::prompt::openFile(this, m_mode == Mode::Import ? msg("ALL_BROWSE_DISK10", "Please Select an Vesk V1 DataBase.")
                                                        : msg("ALL_BROWSE_DISK1", "Select the file"),
                                 QString(), filter);
    if (!path.isEmpty())
        txtFileDB->setText(path);
}

void frmImportV1::ok()
{
    {
        // The file is read beside the window; meanwhile only its close acts,
        // and ends the read.
        vesk::WaitScope wait(this);
        setEnabled(false);
        const QString path = txtFileDB->text();
        switch (m_mode) {
        case Mode::Convert:
            // Qt keeps override cursors on a stack, so this one needs its matching restore after
            // the conversion.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            mDataBase::ConvertV2ToSQL(m_inv, path, m_target);
            QApplication::restoreOverrideCursor();
            break;
        case Mode::Export:
            // The whole inventory is read from the tables first, so that every
            // device line is complete whatever part of the tree was read last.
            if (m_inv.sqlMode())
                mSQL::LoadTree(m_inv);
            m_inv.SaveDatabase(path);
            break;
        case Mode::Import:
            mDataBase::ImportV1Database(m_inv, path, m_target);
            break;
        }
        setEnabled(true);
    }
    // Outside the block, so the wait scope has ended and the window is enabled again before it
    // closes.
    close();
}
