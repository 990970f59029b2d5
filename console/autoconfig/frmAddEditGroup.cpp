/*
 * Edits one auto-configuration group held in the shared mAutoConf::GroupEditBuffer, which the
 * caller fills before AddEditGroup. AddEditGroup copies the buffer into the controls, and
 * LayoutForType then shows the value controls that fit the element type. Changes in the controls
 * run small rule methods that end in UpdateOK, which decides whether the OK button works.
 * Serial-list entries go into the buffer as soon as they are added, edited or deleted; the other
 * fields are written back in OK. OK then has the host copy the buffer into its table, so a
 * cancelled dialog leaves the table as it was.
 */
#include "frmAddEditGroup.h"

#include "AutoConfGroupHost.h"
#include "IPv4Text.h"
#include "frmAutoConfig.h"
#include "Mnemonics.h"
#include "mAutoConf.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

using mAutoConf::GroupEditBuffer;

using vesk::ui::Enter;
using vesk::ui::button;
using vesk::ui::label;
using vesk::ui::make;

namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}
// Keys whose text comes from the language file alone.
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// An address of a serial-list value: four numbers of 0 to 255, as the device
// takes it.
bool isAddress(const QString &text) { return vesk::ipv4::parse(text).has_value(); }

// A value of the group as a list position (types 0 and 3): an empty text is 0,
// and so is a number outside the list.
int positionOf(const QString &text, int count)
{
    // The range is tested on the double, before the cast, because casting a number too large for
    // an int is undefined. With ten entries "3" gives position 3, while "12" and "-1" both give 0.
    const double v = mAutoConf::RoundHalfEven(mAutoConf::LeadingNumber(text));
    return v >= 0 && v < count ? int(v) : 0;
}

// QList::value returns an empty text for a position the list does not have, so callers need no
// size check.
QString item(int i) { return GroupEditBuffer.Items.value(i); }

// No values: what a change of the element type leaves.
void discardValues()
{
    // NbItem, not the length of Items, says how many values count. Items keeps at least one spare
    // empty text behind them, and here both texts are spare.
    GroupEditBuffer.NbItem = 0;
    GroupEditBuffer.Items = QStringList{QString(), QString()};
}

// The in-place edit of a serial-list entry: a text that is no valid entry is
// refused and the entry keeps its text.
class SerialEntryDelegate : public QStyledItemDelegate {
public:
    // The callback receives the row and the accepted text. The delegate stores nothing itself, so
    // the buffer and the list are changed together in frmAddEditGroup::EditedEntry.
    SerialEntryDelegate(QObject *parent, std::function<void(int, const QString &)> edited)
        : QStyledItemDelegate(parent), m_edited(std::move(edited))
    {
    }
    // The model argument is left unused on purpose of the rule above: without a call to the base
    // class, nothing reaches the model unless the callback puts it there.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        // An editor of another kind gives a null pointer here, and the edit is then dropped like
        // an invalid one.
        const auto *box = qobject_cast<QLineEdit *>(editor);
        if (box && frmAddEditGroup::IsValidSerialEntry(box->text()))
            m_edited(index.row(), box->text());
    }

private:
    std::function<void(int, const QString &)> m_edited;
};

} // namespace

// The list is built at the first call and kept. ModelClassNames is defined in another source file,
// and the order in which two files set up their static objects is not fixed, so a copy made at
// program start could find it empty.
const QStringList &frmAddEditGroup::ModelClasses()
{
    // The window's column shows the same names.
    static const QStringList classes(frmAutoConfig::ModelClassNames.begin(), frmAutoConfig::ModelClassNames.end());
    return classes;
}

// "abcdef123456,Desk" becomes "ABCDEF123456,Desk": the name behind the serial number keeps its
// case. A text of 12 characters or fewer is raised as a whole, as mid(12) is then empty.
QString frmAddEditGroup::StoredSerialText(const QString &text) { return text.left(12).toUpper() + text.mid(12); }

bool frmAddEditGroup::IsValidSerialEntry(const QString &text)
{
    if (text.isEmpty() || text.endsWith(QLatin1Char(',')))
        return false;
    const QStringList fields = text.split(QLatin1Char(','));
    // The matcher reads the per-device values from the 14th character on, so
    // a serial field of any other length would shift them.
    const QString serial = fields[0].toUpper();
    QString mac;
    // The length is tested first, then the conversion to a MAC address serves as the check of the
    // serial number. The address itself is not used.
    if (serial.size() != 12 || !mOrvaDevice::SerialToMac(serial, mac, true))
        return false;
    // value() gives an empty text for a field that was not typed, and AreValidDeviceValues accepts
    // empty texts. That is what makes the four values optional.
    return AreValidDeviceValues(fields.value(1), fields.value(2), fields.value(3), fields.value(4));
}

// An empty name passes as well, because any_of finds nothing in an empty range. The values are
// tested as they stand, with no trimming, so a blank before or after the name refuses it.
bool frmAddEditGroup::AreValidDeviceValues(const QString &name, const QString &ip, const QString &netmask,
                                           const QString &router)
{
    // A comma would shift the fields that follow the name.
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.isSpace() || c == QLatin1Char(','); }))
        return false;
    // The three addresses go into the device's set-up.
    for (const QString *address : {&ip, &netmask, &router})
        if (!address->isEmpty() && !isAddress(*address))
            return false;
    return true;
}

bool frmAddEditGroup::IsValidSubnet(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // The shortest address, "0.0.0.0", puts the "/" at the 8th character.
    if (text.isEmpty() || slash < 7 || slash >= text.size() - 1)
        return false;
    if (!isAddress(text.left(slash)))
        return false;
    const double bits = mAutoConf::LeadingNumber(text.mid(slash + 1));
    // "/0" and "/33" are both refused. The number is compared as a double, so a very long one
    // cannot overflow.
    return bits >= 1 && bits <= 32;
}

frmAddEditGroup::frmAddEditGroup(AutoConfGroupHost &host)
    : HostedDialog(host.HostWindow(), QStringLiteral("frmAddEditGroup")), m_host(host)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // LayoutForType fills the value box from QJCodes for the FirmwareFamily type, so the codes
    // must be there before the first layout. An empty first code is taken as the sign that they
    // have not been set up yet.
    if (mAutoConf::QJCodes[0].isEmpty())
        mAutoConf::InitQJCodes();

    auto *top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetFixedSize); // fixed border; the height follows the element type

    frmGroup = new QGroupBox(QStringLiteral("Group"), this);
    frmGroup->setObjectName(QStringLiteral("frmGroup"));
    auto *g = new QGridLayout(frmGroup);
    lblGroupName = label("lblGroupName", "Group Name", frmGroup);
    txtGroupName = make<QLineEdit>("txtGroupName", frmGroup);
    lblType = label("lblType", "Type of Elements", frmGroup);
    cbxType = make<QComboBox>("cbxType", frmGroup);
    lblValues = label("lblValues", "", frmGroup);
    cbxValues = make<QComboBox>("cbxValues", frmGroup);
    txtAdd = make<QLineEdit>("txtAdd", frmGroup);
    cmdAdd = button("cmdAdd", "Add", frmGroup, Enter::PressesDefault);
    lsvListElement = new QListWidget(frmGroup);
    lsvListElement->setObjectName(QStringLiteral("lsvListElement"));
    lsvListElement->setSelectionMode(QAbstractItemView::SingleSelection);
    lsvListElement->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    | QAbstractItemView::SelectedClicked);
    // A view does not take ownership of its delegate, so the list is given as the parent and
    // deletes it. The list belongs to the dialog, hence the captured pointer is not used after the
    // dialog has gone.
    lsvListElement->setItemDelegate(
        new SerialEntryDelegate(lsvListElement, [this](int row, const QString &text) { EditedEntry(row, text); }));
    cmdDel = button("cmdDel", "Delete", frmGroup, Enter::PressesDefault);
    lblEndRange = label("lblEndRange", "End of the range", frmGroup);
    txtEndRange = make<QLineEdit>("txtEndRange", frmGroup);
    lblTypeAC = label("lblTypeAC", "Auto-Configuration Request", frmGroup);
    cbxTypeAC = make<QComboBox>("cbxTypeAC", frmGroup);

    // The value box and the text box share one grid cell. LayoutForType shows one of them at a
    // time, and the visible one takes the whole width.
    auto *valueRow = new QHBoxLayout;
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->addWidget(cbxValues, 1);
    valueRow->addWidget(txtAdd, 1);
    g->addWidget(lblGroupName, 0, 0);
    g->addWidget(txtGroupName, 0, 1, 1, 2);
    g->addWidget(lblType, 1, 0);
    g->addWidget(cbxType, 1, 1, 1, 2);
    g->addWidget(lblValues, 2, 0);
    g->addLayout(valueRow, 2, 1);
    g->addWidget(cmdAdd, 2, 2);
    g->addWidget(lsvListElement, 3, 1);
    g->addWidget(cmdDel, 3, 2, Qt::AlignTop);
    g->addWidget(lblEndRange, 4, 0);
    g->addWidget(txtEndRange, 4, 1);
    g->addWidget(lblTypeAC, 5, 0);
    g->addWidget(cbxTypeAC, 5, 1, 1, 2);
    g->setColumnMinimumWidth(1, 300);
    lblGroupName->setBuddy(txtGroupName);
    lblType->setBuddy(cbxType);
    lblEndRange->setBuddy(txtEndRange);
    lblTypeAC->setBuddy(cbxTypeAC);
    top->addWidget(frmGroup);

    frmOperation = new QGroupBox(QStringLiteral("Operations"), this);
    frmOperation->setObjectName(QStringLiteral("frmOperation"));
    auto *o = new QGridLayout(frmOperation);
    lblPassword = label("lblPassword", "", frmOperation);
    txtPassword = make<QLineEdit>("txtPassword", frmOperation);
    txtPassword->setEchoMode(QLineEdit::Password);
    lblFirmware = label("lblFirmware", "Firmware File", frmOperation);
    txtFWFile = make<QLineEdit>("txtFWFile", frmOperation);
    cmdFWBrowse = button("cmdFWBrowse", "...", frmOperation, Enter::PressesDefault);
    chkPreserve = make<QCheckBox>("chkPreserve", "Preserve terminal settings", frmOperation);
    lblSetup = label("lblSetup", "Set-Up File", frmOperation);
    txtSetUpFile = make<QLineEdit>("txtSetUpFile", frmOperation);
    cmdSetupBrowse = button("cmdSetupBrowse", "...", frmOperation, Enter::PressesDefault);
    chkResetAC = make<QCheckBox>("chkResetAC", "Disable auto-configuration", frmOperation);
    chkLogo = make<QCheckBox>("chkLogo", "Send a Logo ", frmOperation);
    lblLogo = label("lblLogo", "Logo File", frmOperation);
    txtLogoFile = make<QLineEdit>("txtLogoFile", frmOperation);
    cmdLogoBrowse = button("cmdLogoBrowse", "...", frmOperation, Enter::PressesDefault);
    o->addWidget(lblPassword, 0, 0);
    o->addWidget(txtPassword, 0, 1, 1, 2);
    o->addWidget(lblFirmware, 1, 0);
    o->addWidget(txtFWFile, 1, 1);
    o->addWidget(cmdFWBrowse, 1, 2);
    o->addWidget(chkPreserve, 2, 1, 1, 2);
    o->addWidget(lblSetup, 3, 0);
    o->addWidget(txtSetUpFile, 3, 1);
    o->addWidget(cmdSetupBrowse, 3, 2);
    o->addWidget(chkResetAC, 4, 1, 1, 2);
    o->addWidget(chkLogo, 5, 1, 1, 2);
    o->addWidget(lblLogo, 6, 0);
    o->addWidget(txtLogoFile, 6, 1);
    o->addWidget(cmdLogoBrowse, 6, 2);
    o->setColumnMinimumWidth(1, 300);
    lblPassword->setBuddy(txtPassword);
    lblFirmware->setBuddy(txtFWFile);
    lblSetup->setBuddy(txtSetUpFile);
    lblLogo->setBuddy(txtLogoFile);
    top->addWidget(frmOperation);

    auto *buttons = new QHBoxLayout;
    cmdOK = button("cmdOK", "OK", this, Enter::PressesDefault);
    cmdCancel = button("cmdCancel", "Cancel", this, Enter::PressesDefault);
    cmdOK->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    top->addLayout(buttons);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    // The texts from here on are set after TranslateForm, so they stand whatever it put on these
    // controls. The browse buttons get their dots back for the same reason.
    lblPassword->setText(msg("CDM_LBL_PASSWORD"));
    // The position in this box is the element type itself: it is stored as Type and compared with
    // the mAutoConf type constants. The order of all six entries must therefore match those
    // constants.
    cbxType->addItems({msg("AUTOCONF_TYPE1", "Models"), msg("AUTOCONF_TYPE3", "Serial Number List"),
                       msg("AUTOCONF_TYPE4", "Serial Number Range"), msg("AUTOCONF_TYPE5", "QJ codes")});
    cbxType->addItem(msg("AUTOCONF_TYPE6"));
    cbxType->addItem(msg("AUTOCONF_TYPE7"));
    // The position is stored as TypeAutoConf, so a new entry may be added at the end but not in
    // between.
    cbxTypeAC->addItems({msg("AUTOCONF_REQ1"), msg("AUTOCONF_REQ2"), msg("AUTOCONF_REQ3")});
    cmdFWBrowse->setText(QStringLiteral("..."));
    cmdSetupBrowse->setText(QStringLiteral("..."));
    txtAdd->installEventFilter(this);

    // The connections come after the boxes are filled. Adding the first entry to a combo box
    // changes its current index, which would otherwise run TypeChosen while the dialog is still
    // being built.
    connect(cbxType, &QComboBox::currentIndexChanged, this, &frmAddEditGroup::TypeChosen);
    connect(txtGroupName, &QLineEdit::textChanged, this, &frmAddEditGroup::UpdateOK);
    connect(txtSetUpFile, &QLineEdit::textChanged, this, &frmAddEditGroup::UpdateOK);
    connect(txtLogoFile, &QLineEdit::textChanged, this, &frmAddEditGroup::UpdateOK);
    connect(txtFWFile, &QLineEdit::textChanged, this, &frmAddEditGroup::FirmwareRule);
    connect(chkPreserve, &QCheckBox::toggled, this, &frmAddEditGroup::PreserveRule);
    connect(chkLogo, &QCheckBox::toggled, this, &frmAddEditGroup::LogoRule);
    // For a range the order matters: CheckBeginning may rewrite the end box with its signals
    // blocked, so CheckRange has to come after it to judge the new text. In the other branch
    // UpdateListButtons ends in UpdateOK, which also covers the subnet text.
    connect(txtAdd, &QLineEdit::textChanged, this, [this] {
        if (m_layoutType == mAutoConf::SerialRange) {
            CheckBeginning();
            CheckRange();
            UpdateOK();
        } else {
            UpdateListButtons();
        }
    });
    connect(txtEndRange, &QLineEdit::textChanged, this, [this] {
        CheckRange();
        UpdateOK();
    });
    // While rows are added or removed in code, the list may report passing selections. Those are
    // ignored, and SelectRow sets the final one afterwards.
    connect(lsvListElement, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_filling)
            return;
        const QList<QListWidgetItem *> sel = lsvListElement->selectedItems();
        m_selected = sel.isEmpty() ? -1 : lsvListElement->row(sel.first());
        UpdateListButtons();
    });
    connect(cmdAdd, &QPushButton::clicked, this, &frmAddEditGroup::AddEntry);
    connect(cmdDel, &QPushButton::clicked, this, &frmAddEditGroup::DeleteEntry);
    connect(cmdOK, &QPushButton::clicked, this, &frmAddEditGroup::OK);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdFWBrowse, &QPushButton::clicked, this, [this] { BrowseFirmware(txtFWFile); });
    connect(cmdSetupBrowse, &QPushButton::clicked, this, [this] { BrowseSetup(txtSetUpFile); });
    connect(cmdLogoBrowse, &QPushButton::clicked, this, [this] {
        BrowseInto(txtLogoFile, QString(),
                   QStringLiteral("Bitmap (*.jpg);;") + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)"));
    });
}

void frmAddEditGroup::AddEditGroup(int n, const QString &title)
{
    mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    DisableHost();
    setWindowTitle(title);
    m_group = n;

    // A hand-edited file may hold counts and positions the lists do not have.
    g.NbItem = qBound(0, g.NbItem, int(g.Items.size()));
    // Restores the spare text behind the counted values: a count of 2 with 2 texts grows Items to
    // 3. A count of 5 with 2 texts has already been cut to 2 above.
    while (g.Items.size() < g.NbItem + 1)
        g.Items << QString();

    // These setters run the connected rules on half-filled controls and with the previous layout
    // type. Their results are provisional; FirmwareRule and LayoutForType below settle the final
    // state and have to stay behind them.
    txtGroupName->setText(g.Name);
    txtPassword->setText(g.Password);
    chkResetAC->setChecked(g.ResetAutoConf != 0);
    cbxTypeAC->setCurrentIndex(g.TypeAutoConf >= 0 && g.TypeAutoConf < cbxTypeAC->count() ? g.TypeAutoConf : 0);
    txtSetUpFile->setText(g.Setup);
    // The reverse of what OK stores: a group saved with Preserve in force has an empty Setup, so
    // an empty Setup ticks the box again. The logo box below works the same way from an empty or
    // filled LOGO.
    chkPreserve->setChecked(g.Setup.isEmpty());
    txtFWFile->setText(g.Firmware);
    txtLogoFile->setText(g.LOGO);
    chkLogo->setChecked(!g.LOGO.isEmpty());

    int type = g.Type;
    // The values of an unknown type cannot be read as those of another one, so they go and the
    // group opens as a model class at the first position.
    if (type < 0 || type >= cbxType->count()) {
        type = mAutoConf::ModelClass;
        discardValues();
    }
    m_layoutType = type;
    {
        // Blocked so that TypeChosen does not lay the controls out early; LayoutForType is called
        // once, below.
        const QSignalBlocker block(cbxType);
        cbxType->setCurrentIndex(type);
    }
    // Needed although a changed firmware text runs it too: when the box was empty and stays empty,
    // as for a new group, no textChanged is sent and Preserve would stay enabled. LayoutForType
    // calls PreserveRule but not this rule.
    FirmwareRule();
    LayoutForType();
    ShowOverHost();
    MainFollowsDialog = true;
    if (m_layoutType == mAutoConf::SerialList)
        lsvListElement->setFocus(Qt::OtherFocusReason);
}

void frmAddEditGroup::TypeChosen(int index)
{
    // A list position, serial numbers and a subnet cannot be read as one another, so a change of
    // type drops the values. Going back to the former type does not bring them back.
    if (index != m_layoutType) {
        discardValues();
        m_layoutType = index;
    }
    LayoutForType();
}

// Starts by hiding the value controls of every type, then shows those of m_layoutType and fills
// them from the buffer. AddEditGroup and TypeChosen both end up here. A type without values falls
// to the default case and keeps them all hidden.
void frmAddEditGroup::LayoutForType()
{
    for (QWidget *w : std::initializer_list<QWidget *>{cbxValues, lsvListElement, cmdAdd, txtAdd, cmdDel,
                                                       lblEndRange, txtEndRange, lblValues})
        w->hide();
    auto values = [this](const char *key, const char *english, QWidget *field) {
        lblValues->setText(msg(key, english));
        lblValues->setBuddy(field);
        lblValues->show();
        field->show();
    };
    switch (m_layoutType) {
    case mAutoConf::ModelClass:
    case mAutoConf::FirmwareFamily: {
        const bool model = m_layoutType == mAutoConf::ModelClass;
        cbxValues->clear();
        if (model)
            cbxValues->addItems(ModelClasses());
        else
            for (const QString &code : mAutoConf::QJCodes)
                cbxValues->addItem(code);
        // After a change of type the buffer's first text is empty, which selects the first entry.
        cbxValues->setCurrentIndex(positionOf(item(0), cbxValues->count()));
        if (model)
            values("AUTOCONF_EDIT_LBL0", "Select the Orva product", cbxValues);
        else
            values("AUTOCONF_EDIT_LBL4", "Select the QJ code", cbxValues);
        break;
    }
    case mAutoConf::SerialList:
        values("AUTOCONF_EDIT_LBL2", "Enter serial number(s)", txtAdd);
        FillValueList();
        break;
    case mAutoConf::SerialRange:
        values("AUTOCONF_EDIT_LBL3", "Beginning of the range", txtAdd);
        lblEndRange->show();
        txtEndRange->show();
        {
            // The boxes are filled first, then judged as a pair.
            const QSignalBlocker b1(txtAdd), b2(txtEndRange);
            txtAdd->setText(item(0));
            txtEndRange->setText(item(1));
        }
        // The two checks are called by hand because the blocked setters did not run them. With an
        // empty beginning, CheckBeginning disables the end box and empties it.
        m_rangeValid = false;
        CheckBeginning();
        CheckRange();
        break;
    case mAutoConf::Subnet: {
        values("AUTOCONF_EDIT_LBL5", "Subnet (a.b.c.d/x)", txtAdd);
        // Blocked because the UpdateOK at the end of this method judges the subnet anyway.
        const QSignalBlocker block(txtAdd);
        txtAdd->setText(item(0));
        break;
    }
    default:
        break;
    }
    // The rules run last, when the controls already hold the values of the new type; UpdateOK
    // reads txtAdd, m_rangeValid and the buffer's count.
    PreserveRule();
    LogoRule();
    UpdateOK();
    vesk::ui::AssignWindowMnemonics(this);
}

// Rebuilds the rows from the first NbItem texts and leaves out the spare one. Row i then stands
// for Items[i], which AddEntry, DeleteEntry and EditedEntry rely on and keep up.
void frmAddEditGroup::FillValueList()
{
    const mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    m_filling = true;
    lsvListElement->clear();
    for (int i = 0; i < g.NbItem; ++i) {
        auto *entry = new QListWidgetItem(item(i), lsvListElement);
        // List widget items are not editable by default; without this flag the delegate would not
        // be asked for an editor.
        entry->setFlags(entry->flags() | Qt::ItemIsEditable);
    }
    m_filling = false;
    lsvListElement->show();
    txtAdd->show();
    cmdAdd->show();
    cmdDel->show();
    {
        const QSignalBlocker block(txtAdd);
        txtAdd->clear();
    }
    SelectRow(0);
    UpdateListButtons();
}

// m_selected is set here and not left to the selection signal, since choosing the row that is
// already selected sends none. A row outside the list, such as row 0 of an empty one, clears the
// selection and gives -1.
void frmAddEditGroup::SelectRow(int row)
{
    if (row >= 0 && row < lsvListElement->count()) {
        lsvListElement->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        m_selected = row;
    } else {
        lsvListElement->clearSelection();
        m_selected = -1;
    }
}

void frmAddEditGroup::UpdateListButtons()
{
    const mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    const QString text = txtAdd->text();
    // AddEntry takes this state as its check of the text and of the MaxItems limit, so a new
    // condition for adding belongs here.
    cmdAdd->setEnabled(!text.isEmpty() && (m_layoutType != mAutoConf::SerialList || IsValidSerialEntry(text))
                       && g.NbItem < mAutoConf::MaxItems);
    // Delete removes the selected entry: nothing without one.
    cmdDel->setEnabled(g.NbItem != 0 && m_selected >= 0 && m_selected < g.NbItem);
    UpdateOK();
}

bool frmAddEditGroup::eventFilter(QObject *watched, QEvent *event)
{
    // For the other element types Enter is passed on and can press the default button, OK.
    if (watched == txtAdd && event->type() == QEvent::KeyPress && m_layoutType == mAutoConf::SerialList) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // In the entry box Enter adds the entry; it never ends the dialog.
            if (cmdAdd->isEnabled())
                AddEntry();
            return true;
        }
    }
    return HostedDialog::eventFilter(watched, event);
}

void frmAddEditGroup::AddEntry()
{
    mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    if (m_layoutType != mAutoConf::SerialList || !cmdAdd->isEnabled())
        return;
    const QString text = StoredSerialText(txtAdd->text());
    // Makes room for the new value and one spare text. With one value stored, Items grows to 3
    // texts, the new one goes to position 1 and NbItem becomes 2.
    while (g.Items.size() < g.NbItem + 2)
        g.Items << QString();
    g.Items[g.NbItem] = text;
    ++g.NbItem;
    m_filling = true;
    // Passing the list to the constructor appends the row, and the list owns it from then on. The
    // buffer got its value at the same position just before.
    auto *entry = new QListWidgetItem(text, lsvListElement);
    entry->setFlags(entry->flags() | Qt::ItemIsEditable);
    m_filling = false;
    SelectRow(g.NbItem - 1);
    UpdateListButtons();
    lsvListElement->scrollToItem(entry);
    // The added text stays in the box but is selected, so the next serial number typed replaces
    // it.
    txtAdd->setFocus(Qt::OtherFocusReason);
    txtAdd->selectAll();
}

void frmAddEditGroup::DeleteEntry()
{
    mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    if (m_layoutType != mAutoConf::SerialList || m_selected < 0 || m_selected >= g.NbItem)
        return;
    const int removed = m_selected;
    g.Items.removeAt(removed);
    --g.NbItem;
    while (g.Items.size() < g.NbItem + 1)
        g.Items << QString();
    m_filling = true;
    // takeItem removes the row and hands it over to the caller, who has to delete it.
    delete lsvListElement->takeItem(removed);
    m_filling = false;
    // Deleting row 2 selects row 1. Deleting row 0 selects the new row 0, or nothing when the list
    // has become empty.
    SelectRow(removed > 0 ? removed - 1 : 0);
    UpdateListButtons();
}

// The delegate calls this with a text that IsValidSerialEntry has accepted. The buffer and the row
// both get the stored form, so the list shows the serial number in upper case.
void frmAddEditGroup::EditedEntry(int row, const QString &text)
{
    mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    if (row < 0 || row >= g.NbItem)
        return;
    const QString stored = StoredSerialText(text);
    g.Items[row] = stored;
    if (QListWidgetItem *entry = lsvListElement->item(row))
        entry->setText(stored);
    m_selected = row;
    UpdateListButtons();
}

// The conversion to a MAC address is used as the check; the address is thrown away.
bool frmAddEditGroup::BeginningValid() const
{
    QString mac;
    return mOrvaDevice::SerialToMac(txtAdd->text().toUpper(), mac, true);
}

// The end box can be used once the beginning is a valid serial number. A beginning cut back below
// 8 characters overwrites whatever end was typed.
void frmAddEditGroup::CheckBeginning()
{
    const bool valid = BeginningValid();
    lblEndRange->setEnabled(valid);
    txtEndRange->setEnabled(valid);
    const QString head = txtAdd->text().toUpper();
    // While the head and model code are typed, the end starts with them.
    if (head.size() < 8) {
        const QSignalBlocker block(txtEndRange);
        txtEndRange->setText(head);
    }
}

void frmAddEditGroup::CheckRange()
{
    // Serial numbers are stored in upper case, so they are compared so.
    const QString first = txtAdd->text().toUpper();
    const QString last = txtEndRange->text().toUpper();
    QString mac;
    // Both numbers must share their first 7 characters, and the last 5 digits must rise: an end in
    // 00020 fits a beginning in 00010, while two equal numbers are refused. Whether the beginning
    // is a full serial number is left to BeginningValid, which UpdateOK asks as well.
    m_rangeValid = mOrvaDevice::SerialToMac(last, mac, true) && first.size() >= 7 && first.left(7) == last.left(7)
                   && mAutoConf::LeadingNumber(first.right(5)) < mAutoConf::LeadingNumber(last.right(5));
}

void frmAddEditGroup::FirmwareRule()
{
    // Preserve has a meaning together with a firmware file alone. Disabling leaves its tick as it
    // is, so the code that reads it looks at the enabled state or the firmware text too.
    chkPreserve->setEnabled(!txtFWFile->text().isEmpty());
    PreserveRule();
}

void frmAddEditGroup::PreserveRule()
{
    // The set-up file is locked in one case: a firmware file is given and Preserve is ticked.
    const bool own = txtFWFile->text().isEmpty() || !chkPreserve->isChecked();
    txtSetUpFile->setEnabled(own);
    cmdSetupBrowse->setEnabled(own);
    lblSetup->setEnabled(own);
    UpdateOK();
}

void frmAddEditGroup::LogoRule()
{
    // Clearing the tick keeps the file name in the box, so ticking it again brings it back; OK
    // stores an empty LOGO without the tick.
    const bool logo = chkLogo->isChecked();
    txtLogoFile->setEnabled(logo);
    cmdLogoBrowse->setEnabled(logo);
    lblLogo->setEnabled(logo);
    UpdateOK();
}

void frmAddEditGroup::UpdateOK()
{
    // The lines below add up to this: a name, a firmware or set-up file, and, without a set-up
    // file, Preserve both enabled and ticked. Firmware alone with Preserve ticked passes; take the
    // tick away and a set-up file is required.
    const QString setup = txtSetUpFile->text();
    bool ok = !txtGroupName->text().isEmpty();
    ok = ok && !(txtFWFile->text().isEmpty() && setup.isEmpty());
    ok = ok && !(setup.isEmpty() && !chkPreserve->isEnabled());
    ok = ok && !(setup.isEmpty() && chkPreserve->isEnabled() && !chkPreserve->isChecked());
    ok = ok && !(chkLogo->isChecked() && chkLogo->isEnabled() && txtLogoFile->text().isEmpty());
    switch (m_layoutType) {
    case mAutoConf::SerialList:
        ok = ok && GroupEditBuffer.NbItem != 0;
        break;
    case mAutoConf::Subnet:
        ok = ok && IsValidSubnet(txtAdd->text());
        break;
    case mAutoConf::SerialRange:
        // m_rangeValid is the result of the last CheckRange, so the boxes must have been checked
        // before this method runs.
        ok = ok && m_rangeValid && BeginningValid();
        break;
    default:
        break;
    }
    cmdOK->setEnabled(ok);
}

void frmAddEditGroup::OK()
{
    if (!cmdOK->isEnabled())
        return;
    mAutoConf::AutoConfGroup &g = GroupEditBuffer;
    g.Name = txtGroupName->text();
    g.Password = txtPassword->text();
    // With Preserve in force the typed set-up file is dropped, and the empty text is what ticks
    // the box at the next opening.
    g.Setup = chkPreserve->isChecked() && chkPreserve->isEnabled() ? QString() : txtSetUpFile->text();
    g.LOGO = chkLogo->isChecked() ? txtLogoFile->text() : QString();
    g.Firmware = txtFWFile->text();
    g.Type = cbxType->currentIndex();
    g.ResetAutoConf = chkResetAC->isChecked() ? 1 : 0;
    g.TypeAutoConf = cbxTypeAC->currentIndex();
    switch (g.Type) {
    case mAutoConf::ModelClass:
    case mAutoConf::FirmwareFamily:
        // The position in the box is stored as text, such as "3", and counts as one value followed
        // by the spare text.
        g.Items = QStringList{QString::number(cbxValues->currentIndex()), QString()};
        g.NbItem = 1;
        break;
    case mAutoConf::SerialRange:
        // Two counted values and one spare: the beginning first, then the end.
        g.Items = QStringList{StoredSerialText(txtAdd->text()), StoredSerialText(txtEndRange->text()), QString()};
        g.NbItem = 2;
        break;
    case mAutoConf::Subnet:
        g.Items = QStringList{txtAdd->text(), QString()};
        g.NbItem = 1;
        break;
    default: // the list as it stands; no values
        break;
    }
    // The host copies the buffer at once, before accept closes the dialog. The index in m_group
    // still fits the table because the host's window is disabled while the dialog is open.
    if (m_group < 0)
        m_host.AddNewGroup();
    else
        m_host.EditGroup(m_group);
    accept();
}
