/*
 * Walks the user through three group boxes: pick a delimited text file, check how its first line
 * splits, then tick the rows to import. ReadImportFile loads the lines and guesses the separator,
 * DetectFields ticks the matching columns, ShowStep3 builds the preview rows from those ticks, and
 * ImportSelected hands the ticked rows to mImportV2. Back and Next are shared by the steps and act
 * on Step, so each ShowStep method sets it along with captions and visibility. CanClose is true in
 * step 1 and again after the import; in between, closing is refused.
 */
#include "frmImportV2.h"
#include "Mnemonics.h"
#include "Inventory.h"
#include "MainWindowLink.h"
#include "Prompt.h"
#include "Pump.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromUtf8(english));
}
struct Column {
    const char *key;
    const char *english;
};
// Index i here goes with chkField[i] and with element i of ticked(), so the order can't change on
// its own; the IP address comes before the MAC address although their keys are numbered the other
// way.
const Column columns[mImportV2::BoxCount] = {
    {"MAIN_LSV_COL1", "Device Name"}, {"MAIN_LSV_COL3", "IP Address"},        {"MAIN_LSV_COL2", "MAC Address"},
    {"MAIN_LSV_COL7", "Serial Number"}, {"MAIN_LSV_COL4", "Hardware/Firmware"}, {"MAIN_LSV_COL5", "Product Name"},
    {"MAIN_LSV_COL6", "Comment"}};
}

frmImportV2::frmImportV2(Inventory &inventory, const QString &selectedKey, QWidget *parent)
    : QDialog(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmImportV2"));
    setWindowTitle(QStringLiteral("Import Database"));

    frmStep1 = new QGroupBox(QStringLiteral("Step 1: Select Import File"), this);
    frmStep1->setObjectName(QStringLiteral("frmStep1"));
    lblFile = new QLabel(QStringLiteral("Import File:"), frmStep1);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    txtFile = new QLineEdit(frmStep1);
    txtFile->setObjectName(QStringLiteral("txtFile"));
    cmdBrowse = new QPushButton(QStringLiteral("..."), frmStep1);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    auto *l1 = new QHBoxLayout(frmStep1);
    l1->addWidget(lblFile);
    l1->addWidget(txtFile, 1);
    l1->addWidget(cmdBrowse);

    frmStep2 = new QGroupBox(QStringLiteral("Step 2: Parse File"), this);
    frmStep2->setObjectName(QStringLiteral("frmStep2"));
    lblFirstLine = new QLabel(QStringLiteral("First Line:"), frmStep2);
    lblFirstLine->setObjectName(QStringLiteral("lblFirstLine"));
    lblLine = new QLabel(frmStep2);
    lblLine->setObjectName(QStringLiteral("lblLine"));
    lblLine->setTextFormat(Qt::PlainText);
    lblSeparator = new QLabel(QStringLiteral("Separator:"), frmStep2);
    lblSeparator->setObjectName(QStringLiteral("lblSeparator"));
    cbxSeparator = new QComboBox(frmStep2);
    cbxSeparator->setObjectName(QStringLiteral("cbxSeparator"));
    lblFields = new QLabel(QStringLiteral("Included Fields:"), frmStep2);
    lblFields->setObjectName(QStringLiteral("lblFields"));
    auto *l2 = new QGridLayout(frmStep2);
    l2->addWidget(lblFirstLine, 0, 0);
    l2->addWidget(lblLine, 0, 1, 1, 3);
    l2->addWidget(lblSeparator, 1, 0);
    l2->addWidget(cbxSeparator, 1, 1);
    l2->addWidget(lblFields, 2, 0);
    for (int i = 0; i < mImportV2::BoxCount; ++i) {
        chkField[i] = new QCheckBox(frmStep2);
        chkField[i]->setObjectName(QStringLiteral("chkField_%1").arg(i));
        // Three boxes to a row, beside the label in column 0: box 4 lands in row 3, column 2, and
        // box 6 in row 4, column 1.
        l2->addWidget(chkField[i], 2 + i / 3, 1 + i % 3);
        connect(chkField[i], &QCheckBox::clicked, this, [this] { UpdateFieldTips(); });
    }

    frmStep3 = new QGroupBox(QStringLiteral("Step 3: Import Data"), this);
    frmStep3->setObjectName(QStringLiteral("frmStep3"));
    chkOverwrite = new QCheckBox(QStringLiteral("Overwrite existing terminals"), frmStep3);
    chkOverwrite->setObjectName(QStringLiteral("chkOverwrite"));
    lstImport = new QTreeWidget(frmStep3);
    lstImport->setObjectName(QStringLiteral("lstImport"));
    lstImport->setRootIsDecorated(false);
    cmdSelectAll = new QPushButton(frmStep3);
    cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
    cmdUnselectAll = new QPushButton(frmStep3);
    cmdUnselectAll->setObjectName(QStringLiteral("cmdUnselectAll"));
    auto *l3 = new QGridLayout(frmStep3);
    l3->addWidget(chkOverwrite, 0, 0, 1, 2);
    l3->addWidget(lstImport, 1, 0, 1, 2);
    l3->addWidget(cmdSelectAll, 2, 0);
    l3->addWidget(cmdUnselectAll, 2, 1);

    cmdBack = new QPushButton(this);
    cmdBack->setObjectName(QStringLiteral("cmdBack"));
    cmdNext = new QPushButton(this);
    cmdNext->setObjectName(QStringLiteral("cmdNext"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdBack);
    buttons->addWidget(cmdNext);
    auto *top = new QVBoxLayout(this);
    top->addWidget(frmStep1);
    top->addWidget(frmStep2);
    top->addWidget(frmStep3);
    top->addLayout(buttons);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    mMainLink::CallMain("DisableMain", false);
    mMainLink::TakeMainIcon(this);
    mVariable::FollowToolWindow(this);

    for (int i = 0; i < mImportV2::BoxCount; ++i)
        chkField[i]->setText(msg(columns[i].key, columns[i].english));
    // The first column is fixed: DetectFields starts at box 1, so this tick lasts and ticked() has
    // element 0 set.
    chkField[0]->setChecked(true);
    chkField[0]->setEnabled(false);
    cmdBrowse->setText(QStringLiteral("..."));
    // The order matters: separator() passes the index to mImportV2::Separator, and the result of
    // GuessSeparator is used as an index here.
    cbxSeparator->addItem(msg("EXPORT_SEPARATOR1", "comma (,)"));
    cbxSeparator->addItem(msg("EXPORT_SEPARATOR2", "semicolon (;)"));
    cbxSeparator->addItem(msg("EXPORT_SEPARATOR3", "Tabulation"));
    cmdSelectAll->setText(msg("MSG_SELECT_ALL", "Select All"));
    cmdUnselectAll->setText(msg("MSG_UNSELECT_ALL", "Unselect All"));

    // The target: the selected folder, the root, or a selected device's folder.
    TargetFolder = m_inv.hasNode(selectedKey) ? selectedKey : Inventory::RootKey;
    if (Inventory::IsDeviceKey(TargetFolder))
        TargetFolder = m_inv.parentKey(TargetFolder);
    setWindowTitle(windowTitle() + QStringLiteral(" (") + m_inv.nodeText(TargetFolder) + QLatin1Char(')'));

    connect(txtFile, &QLineEdit::textChanged, this, [this] {
        if (Step == 1)
            cmdNext->setEnabled(!txtFile->text().isEmpty());
    });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] {
        const QString filter = msg("ALL_BROWSE_DISK12", "Text File") + QStringLiteral(" (*.txt);;")
            + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)");
        const QString path = vesk::prompt::openFile(this, msg("ALL_BROWSE_DISK1", "Select the file"), txtFile->text(), filter);
        if (!path.isEmpty())
            txtFile->setText(path);
    });
    // activated fires for a choice by the user, not for setCurrentIndex, so ReadImportFile calls
    // DetectFields itself.
    connect(cbxSeparator, qOverload<int>(&QComboBox::activated), this, [this] { DetectFields(); });
    connect(lstImport, &QTreeWidget::itemChanged, this, [this] { UpdateNextFromRows(); });
    connect(cmdSelectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lstImport->topLevelItemCount(); ++i)
            lstImport->topLevelItem(i)->setCheckState(0, Qt::Checked);
        cmdNext->setEnabled(lstImport->topLevelItemCount() > 0);
    });
    connect(cmdUnselectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lstImport->topLevelItemCount(); ++i)
            lstImport->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        cmdNext->setEnabled(false);
    });
    // In step 1 this button is the exit; from step 3 it returns to step 2 without reading the file
    // or detecting fields again.
    connect(cmdBack, &QPushButton::clicked, this, [this] {
        if (Step == 1)
            close();
        else if (Step == 2)
            ShowStep1();
        else
            ShowStep2();
    });
    connect(cmdNext, &QPushButton::clicked, this, [this] {
        if (Step == 1)
            ReadImportFile();
        else if (Step == 2)
            ShowStep3();
        else
            ImportSelected();
    });
    // Last, since it sets the captions and the state of the shared buttons over whatever the form
    // translation gave them.
    ShowStep1();
}

frmImportV2::~frmImportV2()
{
    // Sends EnableMain for a dialog destroyed before any close was accepted.
    if (!m_mainEnabled)
        mMainLink::CallMain("EnableMain", true);
}

void frmImportV2::reject()
{
    // Escape, like the close box, leaves the wizard only where that is allowed.
    if (CanClose)
        QDialog::reject();
}

void frmImportV2::closeEvent(QCloseEvent *event)
{
    // In steps 2 and 3 the close box is refused here, before the base class sees the event; the
    // way out is Back to step 1, or a finished import.
    if (!CanClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    if (event->isAccepted() && !m_mainEnabled) {
        m_mainEnabled = true;
        mMainLink::CallMain("EnableMain", true);
    }
}

std::array<bool, mImportV2::BoxCount> frmImportV2::ticked() const
{
    std::array<bool, mImportV2::BoxCount> t{};
    for (int i = 0; i < mImportV2::BoxCount; ++i)
        t[size_t(i)] = chkField[i]->isChecked();
    return t;
}

QChar frmImportV2::separator() const { return mImportV2::Separator(cbxSeparator->currentIndex()); }

void frmImportV2::ShowStep1()
{
    Step = 1;
    CanClose = true;
    frmStep1->show();
    frmStep2->hide();
    frmStep3->hide();
    cmdBack->setText(msg("IMPORTV2_EXIT", "Exit"));
    cmdNext->setText(msg("IMPORTV2_NEXT", "Next"));
    cmdNext->setEnabled(!txtFile->text().isEmpty());
}

bool frmImportV2::ReadFileLines(QStringList &lines, QString &why)
{
    // The file is read beside the window: meanwhile its buttons wait, and
    // only its close acts (it ends the read).
    vesk::WaitScope wait(this);
    // Both states are remembered and put back after the read, whether it succeeded or not.
    const bool next = cmdNext->isEnabled();
    const bool back = cmdBack->isEnabled();
    cmdNext->setEnabled(false);
    cmdBack->setEnabled(false);
    const bool ok = mImportV2::ReadLines(txtFile->text(), lines, &why);
    cmdNext->setEnabled(next);
    cmdBack->setEnabled(back);
    return ok;
}

bool frmImportV2::ReadImportFile()
{
    QStringList lines;
    QString why;
    if (!ReadFileLines(lines, why)) {
        if (!why.isEmpty()) // else the window's close ended the read
            vesk::prompt::msgBox(this, QStringLiteral("pb open") + QLatin1Char('\n') + why);
        return false;
    }
    // The old lines are replaced only after a successful read, so a failed one leaves the wizard
    // in step 1 with its data intact.
    m_lines = std::move(lines);
    ShowStep2();
    // An empty file reads without error but has no first line to split, so the wizard goes back to
    // step 1.
    if (m_lines.isEmpty()) {
        vesk::prompt::msgBox(this, QStringLiteral("pbread"));
        ShowStep1();
        return false;
    }
    FirstLine = m_lines.first();
    lblLine->setText(mImportV2::FirstLineLabel(FirstLine));
    // Must come before DetectFields, which reads the separator from the combo box. That call also
    // replaces the Next state that ShowStep2 took from the previous split.
    cbxSeparator->setCurrentIndex(mImportV2::GuessSeparator(FirstLine));
    DetectFields();
    return true;
}

void frmImportV2::ShowStep2()
{
    Step = 2;
    CanClose = false;
    frmStep1->hide();
    frmStep2->show();
    frmStep3->hide();
    cmdBack->setText(msg("IMPORTV2_BACK", "Back"));
    cmdNext->setText(msg("IMPORTV2_NEXT", "Next"));
    cmdNext->setEnabled(m_lastSplit.separatorCount > 0);
}

void frmImportV2::DetectFields()
{
    // The split is kept for the tips and for Next, both of which UpdateFieldTips works out from
    // it.
    m_lastSplit = mImportV2::SplitLine(FirstLine, separator());
    const auto t = mImportV2::DetectFields(FirstLine, separator());
    Detecting = true;
    for (int i = 1; i < mImportV2::BoxCount; ++i)
        chkField[i]->setChecked(t[size_t(i)]);
    // The flag must drop before the call below, which returns at once while it is set and would
    // leave the old tips in place.
    Detecting = false;
    UpdateFieldTips();
}

void frmImportV2::UpdateFieldTips()
{
    if (Detecting)
        return;
    cmdNext->setEnabled(m_lastSplit.separatorCount > 0);
    // Counts ticked boxes only, since the file holds just the included fields. With boxes 1 and 3
    // ticked, box 1 shows fields[1] and box 3 shows fields[2]; fields[0] belongs to the fixed
    // first column, and a position past the end gives an empty tip.
    int number = 0;
    for (int i = 1; i < mImportV2::BoxCount; ++i) {
        if (chkField[i]->isChecked())
            chkField[i]->setToolTip(m_lastSplit.fields.value(++number));
        else
            chkField[i]->setToolTip(QString());
    }
}

void frmImportV2::ShowStep3()
{
    Step = 3;
    CanClose = false;
    frmStep1->hide();
    frmStep2->hide();
    frmStep3->show();
    cmdBack->setText(msg("IMPORTV2_BACK", "Back"));
    cmdNext->setText(msg("IMPORTV2_IMPORT", "IMPORT"));
    // Headers and rows are both built from this one copy of the ticks, so their columns line up.
    const auto t = ticked();
    // A check box caption may hold an ampersand for its shortcut, which a header would show as it
    // stands.
    QStringList headers;
    for (int i = 0; i < mImportV2::BoxCount; ++i)
        if (t[size_t(i)])
            headers << vesk::ui::WithoutMnemonic(chkField[i]->text());
    // Filling the list would emit itemChanged for the rows; the blocker holds to the end of the
    // method, and Next is worked out once, by the direct call there.
    const QSignalBlocker block(lstImport);
    lstImport->clear();
    lstImport->setColumnCount(int(headers.size()));
    lstImport->setHeaderLabels(headers);
    // The file is read again, as the preview always shows it now.
    QStringList lines;
    QString why;
    // If this second read fails, the lines from step 1 or from the last preview are used again.
    if (ReadFileLines(lines, why))
        m_lines = lines;
    m_rows.clear();
    for (int i = 0; i < m_lines.size(); ++i) {
        const mImportV2::Row row = mImportV2::MakeRow(m_lines.at(i), separator(), t, i + 1);
        m_lastSplit = mImportV2::SplitLine(m_lines.at(i), separator());
        // Row i of m_rows and item i of the list are the same line; ImportSelected pairs them by
        // index, so the list must stay in this order.
        m_rows << row;
        auto *item = new QTreeWidgetItem(lstImport, row.values);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    UpdateNextFromRows();
}

void frmImportV2::UpdateNextFromRows()
{
    if (Step != 3)
        return;
    // Looks for the first ticked row and stops there; an empty list leaves Next disabled.
    bool any = false;
    for (int i = 0; i < lstImport->topLevelItemCount() && !any; ++i)
        any = lstImport->topLevelItem(i)->checkState(0) == Qt::Checked;
    cmdNext->setEnabled(any);
}

void frmImportV2::ImportSelected()
{
    QList<mImportV2::Row> chosen;
    for (int i = 0; i < lstImport->topLevelItemCount() && i < m_rows.size(); ++i)
        if (lstImport->topLevelItem(i)->checkState(0) == Qt::Checked)
            chosen << m_rows.at(i);
    // The boxes are hidden in step 3, so ticked() still gives the columns the rows were built
    // with.
    const auto result = mImportV2::ImportRows(m_inv, chosen, ticked(), TargetFolder, chkOverwrite->isChecked());
    vesk::prompt::msgBox(this, mImportV2::ResultText(result), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information,
                         msg("DISCOVER_RESULT_TITLE", "Network Discover Result"));
    // Must precede close(), which closeEvent would otherwise refuse, step 3 having cleared the
    // flag.
    CanClose = true;
    close();
}
