/*
 * Builds the discovery window, checks the addresses typed into it and runs one network scan at a
 * time. The checked mode (broadcast, range or file) decides which inputs are live, which check
 * gates the Discover button and how the address set is filled. That set and the options go to
 * m_scan, whose signals feed the log, the status line and the progress bar, and whose finished
 * signal ends in runFinished(), which opens the result list when devices were found. m_running
 * tells whether the Discover button starts or aborts, m_asking keeps the abort question single,
 * and m_filling silences the text handlers while code writes into the boxes.
 */
#include "frmDiscover.h"
#include "frmListDiscover.h"

#include "IPv4Text.h"
#include "Prompt.h"
#include "Pump.h"
#include "Settings.h"
#include "SnmpChoices.h"
#include "frmMain.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "Named.h"
#include "SingleWindow.h"
#include "WindowKeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace discovery;
using vesk::ui::bold;
using vesk::ui::named;

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
// The QPointer turns null by itself when the window is destroyed, so instance() then returns null
// rather than a dangling pointer.
QPointer<frmDiscover> g_window;

// Tests only for text, not for a valid number: the "---" that class B puts in the fourth box
// counts as filled.
template <class Boxes> bool allFilled(const Boxes &boxes)
{
    return std::all_of(std::begin(boxes), std::end(boxes), [](const QLineEdit *b) { return !b->text().isEmpty(); });
}
// Gives the members of a control array their object names, for example txtPartIP_3 for index 3.
QString arrayName(const char *name, int i) { return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i); }
}

frmDiscover *frmDiscover::instance() { return g_window; }

void frmDiscover::Show()
{
    vesk::ui::ShowSingle(g_window, [] { return new frmDiscover(); });
}

frmDiscover::frmDiscover(QWidget *parent) : QWidget(parent, Qt::Dialog) // a dialog: the window manager learns its owner
{
    setObjectName(QStringLiteral("frmDiscover"));
    setWindowTitle(QStringLiteral("Discover Orva Devices over the Network"));

    auto *v = new QVBoxLayout(this);
    lblNoteScan = named(new QLabel(this), QStringLiteral("lblNoteScan"));
    lblNoteScan->setWordWrap(true);
    v->addWidget(lblNoteScan);

    lblTitle << bold(named(new QLabel(QStringLiteral("Scanning Option"), this), arrayName("lblTitle", 0)));
    lblTitle << bold(named(new QLabel(QStringLiteral("Other Settings"), this), arrayName("lblTitle", 1)));
    v->addWidget(lblTitle[0]);

    const char *modes[] = {"Scan all Addresses (broadcast SNMP requests)",
                           "Scan Range of IP Addresses (SNMP and/or RSH requests)",
                           "Scan IP addresses from File (SNMP and/or RSH requests)"};
    for (int k = 0; k < 3; ++k)
        optType << named(new QRadioButton(QString::fromLatin1(modes[k]), this), arrayName("optType", k));
    // One list serves three rows of dots: 0 to 2 stand in the From row, 3 to 5 in the To row and 6
    // to 8 in the broadcast row.
    for (int i = 0; i < 9; ++i)
        lblIP << named(new QLabel(QStringLiteral(" ."), this), arrayName("lblIP", i));

    // Broadcast row.
    v->addWidget(optType[0]);
    auto *brd = new QHBoxLayout;
    brd->addSpacing(24);
    for (int i = 0; i < 3; ++i) {
        txtBrdIP << named(new QLineEdit(this), arrayName("txtBrdIP", i));
        // Four characters leave room for three digits or for a short number with its closing dot;
        // reduce() takes the dot as the sign to move on and strips it.
        txtBrdIP[i]->setMaxLength(4);
        txtBrdIP[i]->setFixedWidth(48);
        brd->addWidget(txtBrdIP[i]);
        brd->addWidget(lblIP[6 + i]);
    }
    lblIPBrd = named(new QLabel(QStringLiteral("255"), this), QStringLiteral("lblIPBrd"));
    brd->addWidget(lblIPBrd);
    brd->addStretch();
    v->addLayout(brd);
    lblNoteBroadcast = named(new QLabel(this), QStringLiteral("lblNoteBroadcast"));
    lblNoteBroadcast->setWordWrap(true);
    v->addWidget(lblNoteBroadcast);

    // Range rows.
    v->addWidget(optType[1]);
    auto *cls = new QHBoxLayout;
    cls->addSpacing(24);
    optClass << named(new QRadioButton(QStringLiteral("Class B Network"), this), arrayName("optClass", 0));
    optClass << named(new QRadioButton(QStringLiteral("Class C Network"), this), arrayName("optClass", 1));
    auto *classBox = new QWidget(this); // its own group: the mode options are another
    auto *cl = new QHBoxLayout(classBox);
    cl->setContentsMargins(0, 0, 0, 0);
    for (QRadioButton *o : optClass) {
        o->setParent(classBox);
        cl->addWidget(o);
    }
    cls->addWidget(classBox);
    cls->addStretch();
    v->addLayout(cls);
    m_rangeGrid = new QGridLayout;
    lblFrom = named(new QLabel(QStringLiteral("From"), this), QStringLiteral("lblFrom"));
    lblTo = named(new QLabel(QStringLiteral("To"), this), QStringLiteral("lblTo"));
    m_rangeGrid->addWidget(lblFrom, 0, 0);
    m_rangeGrid->addWidget(lblTo, 1, 0);
    // Boxes 0 to 3 are the four parts of the From address; box 4 is the upper bound in the To row.
    // The other To parts are the lbl2IP labels, which repeat what was typed above.
    for (int i = 0; i < 5; ++i) {
        txtPartIP << named(new QLineEdit(this), arrayName("txtPartIP", i));
        txtPartIP[i]->setMaxLength(4);
        txtPartIP[i]->setFixedWidth(48);
    }
    for (int i = 0; i < 3; ++i) {
        lbl2IP << named(new QLabel(this), arrayName("lbl2IP", i));
        lbl2IP[i]->setFrameShape(QFrame::Box);
        lbl2IP[i]->setFixedWidth(48);
    }
    for (int i = 0; i < 4; ++i)
        m_rangeGrid->addWidget(txtPartIP[i], 0, 1 + 2 * i);
    for (int i = 0; i < 3; ++i) {
        m_rangeGrid->addWidget(lblIP[i], 0, 2 + 2 * i);
        m_rangeGrid->addWidget(lblIP[3 + i], 1, 2 + 2 * i);
    }
    // The octets use the odd columns 1, 3, 5 and 7 with the dots between them. lbl2IP[2] and
    // txtPartIP[4] are left out here because selectClass() places them according to the class.
    m_rangeGrid->addWidget(lbl2IP[0], 1, 1);
    m_rangeGrid->addWidget(lbl2IP[1], 1, 3);
    m_rangeGrid->setColumnStretch(8, 1);
    auto *rangeIndent = new QHBoxLayout;
    rangeIndent->addSpacing(24);
    rangeIndent->addLayout(m_rangeGrid);
    v->addLayout(rangeIndent);

    // File row.
    v->addWidget(optType[2]);
    auto *file = new QHBoxLayout;
    file->addSpacing(24);
    lblFilename = named(new QLabel(this), QStringLiteral("lblFilename"));
    txtFileName = named(new QLineEdit(this), QStringLiteral("txtFileName"));
    cmdBrowse = named(new QPushButton(QStringLiteral("..."), this), QStringLiteral("cmdBrowse"));
    lblFilename->setBuddy(txtFileName);
    file->addWidget(lblFilename);
    file->addWidget(txtFileName, 1);
    file->addWidget(cmdBrowse);
    v->addLayout(file);

    // Other settings.
    v->addWidget(lblTitle[1]);
    auto *g = new QGridLayout;
    lblReqType = named(new QLabel(QStringLiteral("Discover request type"), this), QStringLiteral("lblReqType"));
    cbxReqType = named(new QComboBox(this), QStringLiteral("cbxReqType"));
    lblRetry = named(new QLabel(QStringLiteral("Number maximum of SNMP retries"), this), QStringLiteral("lblRetry"));
    cbxRetry = named(new QComboBox(this), QStringLiteral("cbxRetry"));
    lblTime = named(new QLabel(QStringLiteral("Time-out (SNMP or ping)"), this), QStringLiteral("lblTime"));
    cbxTime = named(new QComboBox(this), QStringLiteral("cbxTime"));
    lblName = named(new QLabel(QStringLiteral("Retrieve name from IP"), this), QStringLiteral("lblName"));
    chkName = named(new QCheckBox(this), QStringLiteral("chkName"));
    lblReqType->setBuddy(cbxReqType);
    lblRetry->setBuddy(cbxRetry);
    lblTime->setBuddy(cbxTime);
    lblName->setBuddy(chkName);
    g->addWidget(lblReqType, 0, 0);
    g->addWidget(cbxReqType, 0, 1);
    g->addWidget(lblRetry, 1, 0);
    g->addWidget(cbxRetry, 1, 1);
    g->addWidget(lblTime, 2, 0);
    g->addWidget(cbxTime, 2, 1);
    g->addWidget(lblName, 3, 0);
    g->addWidget(chkName, 3, 1);
    g->setColumnStretch(2, 1);
    v->addLayout(g);

    auto *buttons = new QHBoxLayout;
    chkMoreInfo = named(new QCheckBox(QStringLiteral("Display discovering process"), this), QStringLiteral("chkMoreInfo"));
    cmdDiscover = named(new QPushButton(this), QStringLiteral("cmdDiscover"));
    cmdClose = named(new QPushButton(QStringLiteral("Close"), this), QStringLiteral("cmdClose"));
    cmdDiscover->setDefault(true);
    buttons->addWidget(chkMoreInfo);
    buttons->addStretch();
    buttons->addWidget(cmdDiscover);
    buttons->addWidget(cmdClose);
    v->addLayout(buttons);
    barSnmp = named(new QProgressBar(this), QStringLiteral("barSnmp"));
    barSnmp->setTextVisible(false);
    lblTopStatus = named(new QLabel(this), QStringLiteral("lblTopStatus"));
    v->addWidget(barSnmp);
    v->addWidget(lblTopStatus);

    m_logArea = new QWidget(this);
    auto *lv = new QVBoxLayout(m_logArea);
    lv->setContentsMargins(0, 0, 0, 0);
    txtList = named(new QPlainTextEdit(m_logArea), QStringLiteral("txtList"));
    txtList->setReadOnly(true);
    txtList->setLineWrapMode(QPlainTextEdit::NoWrap);
    // When the log reaches this many lines the oldest ones are dropped, which bounds its memory on
    // a long scan.
    txtList->setMaximumBlockCount(100000);
    chkOrvaDevices = named(new QCheckBox(QStringLiteral("Display only Orva devices"), m_logArea),
                           QStringLiteral("chkOrvaDevices"));
    lv->addWidget(txtList, 1);
    lv->addWidget(chkOrvaDevices);
    v->addWidget(m_logArea, 1);

    // Load.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    lblNoteScan->setText(msg("DISCOVER_MSG_NOTE") + QStringLiteral("\r\n   ") + msg("DISCOVER_MSG_NOTE1")
                         + QStringLiteral("\r\n   ") + msg("DISCOVER_MSG_NOTE2"));
    lblNoteBroadcast->setText(msg("DISCOVER_MSG_NOTE3"));
    for (QLabel *l : lblIP)
        l->setText(QStringLiteral(" ."));
    for (QLineEdit *b : txtBrdIP)
        b->setText(QStringLiteral("255"));
    m_filling = true;
    for (QLineEdit *b : txtPartIP)
        b->clear();
    m_filling = false;
    for (QLabel *l : lbl2IP)
        l->clear();
    discovery::FillSnmpChoices(cbxRetry, cbxTime);
    cbxReqType->addItems({msg("DISCOVER_REQTYPE0"), msg("DISCOVER_REQTYPE1"), msg("DISCOVER_REQTYPE2")});
    if (Settings.EnabledRSH == 1) {
        cbxReqType->setCurrentIndex(0);
    } else {
        // Without RSH the choice is pinned to the second entry. SetInputsEnabled() has to repeat
        // the disabling, because it enables the whole group after a run.
        cbxReqType->setCurrentIndex(1);
        cbxReqType->setEnabled(false);
    }
    lblFilename->setText(msg("AUTOCONF_FILENAME"));
    chkMoreInfo->setChecked(false);
    chkOrvaDevices->setChecked(true);
    chkName->setChecked(false);
    txtFileName->clear();
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());

    // The clicked signal comes from the user and not from setChecked(), so code that checks a mode
    // or class button must call selectMode() or selectClass() itself, as the end of this
    // constructor and restoreRange() do.
    for (int k = 0; k < 3; ++k)
        connect(optType[k], &QRadioButton::clicked, this, [this, k] { selectMode(k); });
    for (int k = 0; k < 2; ++k)
        connect(optClass[k], &QRadioButton::clicked, this, [this, k] { selectClass(k); });
    for (int i = 0; i < 5; ++i) {
        // Unlike clicked, textChanged also fires when code calls setText(). The handlers therefore
        // test m_filling, and restoreRange() relies on the signal to fill the labels of the To
        // row.
        connect(txtPartIP[i], &QLineEdit::textChanged, this, [this, i] { partChanged(i); });
        txtPartIP[i]->installEventFilter(this);
    }
    for (int i = 0; i < 3; ++i) {
        connect(txtBrdIP[i], &QLineEdit::textChanged, this, [this, i] { brdChanged(i); });
        txtBrdIP[i]->installEventFilter(this);
    }
    // The mode and run tests keep an edit of the file name from touching a button that belongs to
    // another mode or is serving as the abort button.
    connect(txtFileName, &QLineEdit::textChanged, this, [this] {
        if (mode() == 2 && !m_running)
            cmdDiscover->setEnabled(!txtFileName->text().isEmpty());
    });
    connect(cmdBrowse, &QPushButton::clicked, this, &frmDiscover::browse);
    connect(cbxReqType, &QComboBox::activated, this, [this] {
        const bool snmp = cbxReqType->currentIndex() != int(RequestType::OnlyRsh);
        lblRetry->setEnabled(snmp);
        cbxRetry->setEnabled(snmp);
    });
    connect(chkMoreInfo, &QCheckBox::toggled, this, &frmDiscover::moreInfoChanged);
    connect(cmdDiscover, &QPushButton::clicked, this, &frmDiscover::cmdDiscover_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    vesk::ui::WindowKeys::install(this, cmdDiscover);

    // Passed as a callable, so the scan gets the state of the box at the moment it asks, not the
    // state at the start.
    m_scan.setOnlyMaker([this] { return chkOrvaDevices->isChecked(); });
    connect(&m_scan, &DiscoveryScan::logLine, this, &frmDiscover::AddListLine);
    connect(&m_scan, &DiscoveryScan::statusText, lblTopStatus, &QLabel::setText);
    connect(&m_scan, &DiscoveryScan::progress, this, [this](int value, int maximum) {
        // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least
        // 1. The value is capped as well, because QProgressBar ignores one outside its range.
        barSnmp->setRange(0, qMax(1, maximum));
        barSnmp->setValue(qMin(value, qMax(1, maximum)));
    });
    connect(&m_scan, &DiscoveryScan::finished, this, &frmDiscover::runFinished);

    // The initial state is set after the connections. The broadcast boxes already hold 255, so
    // selectMode(0) finds them valid and enables Discover.
    optType[0]->setChecked(true);
    selectMode(0);
    SetIdle();
    optClass[1]->setChecked(true);
    selectClass(1);
    mVariable::MainFollowsDialog = true;
    // Must follow selectClass(1), which empties the bound and the fourth box and would wipe the
    // restored values.
    restoreRange();
    moreInfoChanged();
}

// Falls back to 0, the broadcast mode, when no button is checked.
int frmDiscover::mode() const
{
    for (int k = 0; k < 3; ++k)
        if (optType[k]->isChecked())
            return k;
    return 0;
}

bool frmDiscover::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::FocusIn) {
        if (auto *b = qobject_cast<QLineEdit *>(o)) {
            // Select after the focus change has settled (a mouse click moves the caret).
            QTimer::singleShot(0, b, [b] { b->setSelection(0, 3); });
        }
    }
    return QWidget::eventFilter(o, e);
}

// Enables the inputs of mode k and disables those of the other two. While a run is on it stops
// before the Discover button, which then serves as the abort button and must not depend on the
// address checks.
void frmDiscover::selectMode(int k)
{
    const bool range = k == 1, brd = k == 0, file = k == 2;
    lblFrom->setEnabled(range);
    lblTo->setEnabled(range);
    for (QRadioButton *o : optClass)
        o->setEnabled(range);
    for (int i = 0; i < 6; ++i)
        lblIP[i]->setEnabled(range);
    for (QLabel *l : lbl2IP)
        l->setEnabled(range);
    for (QLineEdit *b : txtPartIP)
        b->setEnabled(range);
    lblIPBrd->setEnabled(brd);
    for (QLineEdit *b : txtBrdIP)
        b->setEnabled(brd);
    lblFilename->setEnabled(file);
    txtFileName->setEnabled(file);
    cmdBrowse->setEnabled(file);
    if (m_running)
        return;
    setDiscoverForMode();
    if (range) {
        const QRadioButton *sel = optClass[0]->isChecked() ? optClass[0] : optClass[1];
        const_cast<QRadioButton *>(sel)->setFocus();
    }
}

// Sets the Discover button from the inputs of the current mode. It does not look at m_running, so
// callers must make sure that no run is on.
void frmDiscover::setDiscoverForMode()
{
    switch (mode()) {
    case 1:
        cmdDiscover->setEnabled(allFilled(txtPartIP) && rangeValid());
        break;
    case 0:
        cmdDiscover->setEnabled(allFilled(txtBrdIP) && broadcastValid());
        break;
    default:
        cmdDiscover->setEnabled(!txtFileName->text().isEmpty());
        break;
    }
}

// Rearranges the To row for the class: k = 0 is class B, where the third part runs from box 2 to
// box 4, and k = 1 is class C, where the fourth part runs from box 3 to box 4. The old bound is
// dropped, since it belonged to a different part of the address.
void frmDiscover::selectClass(int k)
{
    const bool classB = k == 0;
    // The bound stands last in class C (a.b.c.[bound]), third in class B (a.b.[bound].---).
    m_rangeGrid->removeWidget(txtPartIP[4]);
    m_rangeGrid->removeWidget(lbl2IP[2]);
    m_rangeGrid->addWidget(txtPartIP[4], 1, classB ? 5 : 7);
    m_rangeGrid->addWidget(lbl2IP[2], 1, classB ? 7 : 5);
    // m_filling keeps partChanged() from reacting to this clearing while the row is half
    // rearranged.
    m_filling = true;
    txtPartIP[4]->clear();
    m_filling = false;
    if (classB) {
        lbl2IP[2]->setText(QStringLiteral("---"));
        // This does reach partChanged(), which returns at once on "---"; otherwise it would strip
        // the placeholder to an empty text.
        txtPartIP[3]->setText(QStringLiteral("---"));
        txtPartIP[3]->setReadOnly(true);
        txtPartIP[3]->setFocusPolicy(Qt::NoFocus);
        txtPartIP[3]->setBackgroundRole(QPalette::Button);
    } else {
        // In class C the third To part is only a repeat of the From part, so it is copied now;
        // partChanged() keeps it in step from here on.
        lbl2IP[2]->setText(txtPartIP[2]->text());
        txtPartIP[3]->setReadOnly(false);
        txtPartIP[3]->setFocusPolicy(Qt::StrongFocus);
        txtPartIP[3]->setBackgroundRole(QPalette::Base);
        txtPartIP[3]->setText(QString());
    }
    if (mode() == 1 && !m_running)
        cmdDiscover->setEnabled(rangeValid());
}

namespace {
// Digits only, at most 3; complete when 3 digits were typed, or a "." after
// at least one.
QString reduce(const QString &t, bool &complete)
{
    QString digits;
    bool dot = false;
    for (QChar c : t) {
        // isDigit() also accepts digits of other scripts; the test against 128 keeps ASCII digits
        // only.
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
        else if (c == QLatin1Char('.'))
            dot = true;
    }
    // "192" is complete by its length and "10." by its dot, giving "10"; "10" alone is not
    // complete, as a third digit may follow, and a lone "." gives an empty text that is not
    // complete either.
    if (digits.size() >= 3) {
        digits.truncate(3);
        complete = true;
    } else {
        complete = dot && !digits.isEmpty();
    }
    return digits;
}
}

bool frmDiscover::rangeValid() const
{
    const bool classB = optClass[0]->isChecked();
    int v[5];
    for (int j = 0; j < 5; ++j) {
        // In class B the fourth box holds "---", which is no number, so it is left out of the
        // check.
        if (classB && j == 3) {
            v[j] = 0;
            continue;
        }
        const QString t = txtPartIP[j]->text();
        if (t.isEmpty())
            return false;
        v[j] = t.toInt();
        if (j < 3 && v[j] > 254)
            return false;
        if (j >= 3 && (v[j] < 1 || v[j] > 254))
            return false;
    }
    return classB ? v[2] <= v[4] : v[3] <= v[4];
}

// Each part must be 1 to 255, and after a 255 the rest must be 255 too, as the host bits of a
// broadcast address are all ones: 10.1.255 passes, 10.255.3 does not. The fourth part is the fixed
// 255 of lblIPBrd.
bool frmDiscover::broadcastValid() const
{
    bool seen255 = false;
    for (QLineEdit *b : txtBrdIP) {
        const QString t = b->text();
        if (t.isEmpty())
            return false;
        const int n = t.toInt();
        if (n < 1 || n > 255)
            return false;
        if (seen255 && n != 255)
            return false;
        seen255 = seen255 || n == 255;
    }
    return true;
}

// Runs on each change of a range box: reduces the text to digits, rechecks the range, repeats the
// part in the To row and moves the focus on once the part is complete.
void frmDiscover::partChanged(int i)
{
    if (m_filling)
        return;
    QLineEdit *b = txtPartIP[i];
    if (b->text() == QLatin1String("---"))
        return;
    bool complete = false;
    const QString digits = reduce(b->text(), complete);
    if (digits != b->text()) {
        // The write would emit textChanged again; the flag makes that nested call return, and this
        // call carries on with the reduced digits.
        m_filling = true;
        b->setText(digits);
        m_filling = false;
    }
    const bool classB = optClass[0]->isChecked();
    if (mode() == 1 && !m_running)
        cmdDiscover->setEnabled(rangeValid());
    // Box 2 has no repeat in class B, where that column of the To row holds the bound and
    // lbl2IP[2] shows "---".
    if (i < 3 && !(i == 2 && classB))
        lbl2IP[i]->setText(digits);
    if (complete && i < 4) {
        int next = i + 1;
        // Class B skips the fourth box, which is read-only there, and goes from the third part
        // straight to the bound.
        if (next == 3 && classB)
            next = 4;
        txtPartIP[next]->setFocus();
    }
}

// The broadcast counterpart of partChanged(), without a To row to keep in step; the third box has
// no successor, so the focus stays there.
void frmDiscover::brdChanged(int i)
{
    if (m_filling)
        return;
    QLineEdit *b = txtBrdIP[i];
    bool complete = false;
    const QString digits = reduce(b->text(), complete);
    if (digits != b->text()) {
        m_filling = true;
        b->setText(digits);
        m_filling = false;
    }
    if (mode() == 0 && !m_running)
        cmdDiscover->setEnabled(broadcastValid());
    if (complete && i < 2)
        txtBrdIP[i + 1]->setFocus();
}

void frmDiscover::moreInfoChanged()
{
    m_logArea->setVisible(chkMoreInfo->isChecked());
    // Deferred to the next pass of the event loop, so that the layout has taken in the shown or
    // hidden log area before the height is asked for.
    QTimer::singleShot(0, this, [this] {
        // The height the controls want at this width: the minimum hint
        // ignores the wrapped notes' height, and they would squash the rest
        // (with the log shown too: it takes only the room left over).
        const int wanted = hasHeightForWidth() ? qMax(heightForWidth(width()), sizeHint().height())
                                               : sizeHint().height();
        // With the log hidden the window snaps to the wanted height; with it shown the window only
        // grows, so a size the user has enlarged is kept.
        if (!chkMoreInfo->isChecked() || height() < wanted)
            resize(width(), wanted);
    });
}

void frmDiscover::browse()
{
    const QString filter = msg("ALL_BROWSE_DISK12") + QStringLiteral(" (*.txt);;") + msg("ALL_BROWSE_DISK4")
                           + QStringLiteral(" (*)");
    QString dir = txtFileName->text();
    // Opens the dialog in the folder of the file already named; with no name yet the folder stays
    // empty.
    if (!dir.isEmpty())
        dir = QFileInfo(dir).absolutePath();
    const QString chosen = vesk::prompt::openFile(this, msg("ALL_BROWSE_DISK1"), dir, filter);
    if (!chosen.isEmpty())
        txtFileName->setText(chosen);
}

// Locks the inputs for a run or gives them back. The Discover button is not set directly, but
// through selectMode() it is rechecked when enabled is true and m_running is already false, so the
// order against SetIdle() matters.
void frmDiscover::SetInputsEnabled(bool enabled)
{
    cmdClose->setEnabled(enabled);
    for (QRadioButton *o : optType)
        o->setEnabled(enabled);
    for (QWidget *w : {static_cast<QWidget *>(lblRetry), static_cast<QWidget *>(cbxRetry),
                       static_cast<QWidget *>(lblTime), static_cast<QWidget *>(cbxTime),
                       static_cast<QWidget *>(lblName), static_cast<QWidget *>(chkName),
                       static_cast<QWidget *>(lblReqType), static_cast<QWidget *>(cbxReqType)})
        w->setEnabled(enabled);
    // The loops above enabled everything alike; the limits of the mode, of the RSH setting and of
    // the RSH-only request type have to be applied again on top.
    if (enabled) {
        selectMode(mode());
        if (Settings.EnabledRSH != 1)
            cbxReqType->setEnabled(false);
        if (cbxReqType->currentIndex() == int(RequestType::OnlyRsh)) {
            lblRetry->setEnabled(false);
            cbxRetry->setEnabled(false);
        }
    } else {
        for (QWidget *w : std::initializer_list<QWidget *>{lblFrom, lblTo, lblIPBrd, lblFilename, txtFileName,
                                                           cmdBrowse})
            w->setEnabled(false);
        for (QRadioButton *o : optClass)
            o->setEnabled(false);
        for (QLineEdit *b : txtPartIP)
            b->setEnabled(false);
        for (QLineEdit *b : txtBrdIP)
            b->setEnabled(false);
        for (QLabel *l : lbl2IP)
            l->setEnabled(false);
    }
}

// Resets the caption and the run flag but not whether the button is enabled; a following
// SetInputsEnabled(true) does that.
void frmDiscover::SetIdle()
{
    lblTopStatus->clear();
    m_running = false;
    cmdDiscover->setText(msg("DISCOVER_BUTTON1"));
}

// Stores the range boxes whatever the mode is, both in Settings and in the registry, where
// restoreRange() finds them when the window is next built.
void frmDiscover::saveRange()
{
    QStringList boxes;
    for (QLineEdit *b : txtPartIP)
        boxes << b->text();
    const QString text = EncodeRange(optClass[0]->isChecked(), boxes);
    Settings.DiscoverIPRange = text;
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("DiscoverIPRange"), text);
}

// Leaves the empty class C row in place when nothing is stored or the text does not decode.
void frmDiscover::restoreRange()
{
    QVariant value;
    if (!mRegistry::ReadValue(QStringLiteral("DiscoverIPRange"), mRegistry::REG_SZ, value))
        return;
    bool classB = false;
    QStringList boxes;
    if (!DecodeRange(value.toString(), classB, boxes))
        return;
    // The class comes before the values, because selectClass() clears the bound and rewrites the
    // fourth box. Class C needs no step, as the constructor has just selected it.
    if (classB) {
        optClass[0]->setChecked(true);
        selectClass(0);
    }
    // Relies on DecodeRange() giving five entries on success. The setText() calls go through
    // partChanged(), which fills the To row.
    for (int i = 0; i < 5; ++i)
        if (!boxes.at(i).isEmpty())
            txtPartIP[i]->setText(boxes.at(i));
}

// Fills the set from the inputs of the current mode. On false there is nothing to scan and the
// user has been told where needed; the caller then puts the window back to idle.
bool frmDiscover::fillAddressSet(DiscoveryAddressSet &set)
{
    switch (mode()) {
    case 2: {
        QStringList list;
        const QString path = txtFileName->text();
        ListFileResult r;
        {
            // Read beside the window: meanwhile nothing starts or aborts a
            // run, and the window's close ends the read.
            vesk::WaitScope wait(this);
            SetInputsEnabled(false);
            // m_running is already true here, so a click on Discover would count as an abort
            // request for a scan that has not started.
            cmdDiscover->setEnabled(false);
            r = ReadIpListFile(path, list);
            cmdDiscover->setEnabled(true);
        }
        // A cancelled read ends without a message, unlike a real error.
        if (r.error == ListFileResult::Cancelled)
            return false;
        if (r.error != ListFileResult::None) {
            vesk::prompt::critical(this, r.text(path), r.title());
            return false;
        }
        set.setFile(list);
        return true;
    }
    case 0:
        set.setBroadcast(txtBrdIP[0]->text().toInt(), txtBrdIP[1]->text().toInt(), txtBrdIP[2]->text().toInt());
        return true;
    default:
        // In class B the fourth box reads "---", for which toInt() returns 0, so 0 is passed as
        // the fourth part.
        set.setRange(optClass[0]->isChecked(), txtPartIP[0]->text().toInt(), txtPartIP[1]->text().toInt(),
                     txtPartIP[2]->text().toInt(), txtPartIP[3]->text().toInt(), txtPartIP[4]->text().toInt());
        return true;
    }
}

// Starts a run, or asks to abort the one that is on, depending on m_running. The scan itself goes
// on after this returns and reports through its signals.
void frmDiscover::cmdDiscover_Click()
{
    saveRange();
    if (m_running) {
        // The abort request: nothing new goes out until the question is answered.
        cmdDiscover->setEnabled(false);
        m_scan.pause();
        // The question opens from the event loop, after this click has been fully handled, instead
        // of nesting a dialog in it.
        QTimer::singleShot(0, this, &frmDiscover::askAbort);
        return;
    }
    cmdDiscover->setText(msg("DISCOVER_BUTTON2"));
    // Set before the address set is read, since reading a list file waits with the window alive
    // and the text and mode handlers must already see a run.
    m_running = true;
    txtList->clear();
    barSnmp->setRange(0, 1);
    barSnmp->setValue(0);
    DiscoveryAddressSet set;
    if (!fillAddressSet(set)) {
        // SetIdle() goes first: with m_running false, SetInputsEnabled() also rechecks the
        // Discover button through selectMode().
        SetIdle();
        SetInputsEnabled(true);
        return;
    }
    SetInputsEnabled(false);
    // Starts from the shared Tuning values and replaces those the window offers.
    ScanOptions o = Tuning;
    // The bounds keep the cast within the three request types; an index of -1, when nothing is
    // selected, becomes 0.
    o.requestType = RequestType(qBound(0, cbxReqType->currentIndex(), 2));
    // The list positions count from 0: the first entry gives 1 attempt and a time-out of 500 ms,
    // the fourth gives 4 attempts and 2000 ms respectively.
    o.attempts = cbxRetry->currentIndex() + 1;
    o.timeoutMs = (cbxTime->currentIndex() + 1) * 500;
    o.resolveNames = chkName->isChecked();
    o.localAddress = QHostAddress(vesk::ipv4::plainForm(Settings.HostIP));
    o.remotePort = QueryPort;
    if (!m_scan.start(set, o)) {
        vesk::prompt::critical(this, msg("DISCOVER_ERR_NETWORK") + QLatin1Char(' ') + m_scan.errorString());
        SetIdle();
        SetInputsEnabled(true);
    }
}

void frmDiscover::askAbort()
{
    // The run may have ended between the click and this call, and closeEvent() may already be
    // showing the same question.
    if (!m_running || m_asking)
        return;
    m_asking = true;
    const auto a = vesk::prompt::msgBox(this, msg("DISCOVER_MSG1"), vesk::prompt::Buttons::YesNo,
                                              vesk::prompt::Icon::Question);
    m_asking = false;
    // The run may also have ended while the question was open; then there is nothing left to abort
    // or resume.
    if (!m_running)
        return;
    if (a == vesk::prompt::Answer::Yes) {
        // The button stays disabled after a yes, so a second request cannot follow; the Aborted
        // branch of runFinished() sets it again.
        m_scan.abort();
    } else {
        cmdDiscover->setEnabled(true);
        m_scan.resume();
    }
}

void frmDiscover::runFinished(DiscoveryScan::Outcome outcome)
{
    switch (outcome) {
    case DiscoveryScan::Outcome::Aborted:
        cmdDiscover->setText(msg("DISCOVER_BUTTON1"));
        // Must precede SetInputsEnabled(): the abort request disabled the Discover button, and
        // selectMode() rechecks it only when no run is on.
        m_running = false;
        SetInputsEnabled(true);
        barSnmp->setValue(barSnmp->minimum());
        lblTopStatus->clear();
        break;
    case DiscoveryScan::Outcome::Failed:
        SetIdle();
        SetInputsEnabled(true);
        vesk::prompt::critical(this, msg("DISCOVER_ERR_NETWORK") + QLatin1Char(' ') + m_scan.errorString());
        break;
    case DiscoveryScan::Outcome::Completed:
        if (m_scan.found().isEmpty()) {
            vesk::prompt::info(this, msg("DISCOVER_RESULT_NOORVA"), msg("DISCOVER_RESULT_TITLE"));
            SetInputsEnabled(true);
            SetIdle();
        } else {
            SetInputsEnabled(true);
            SetIdle();
            if (!m_closeAfterRun)
                frmListDiscover::FillResultList(m_scan.found(), this, [this] { AfterList(); });
        }
        break;
    }
    if (m_closeAfterRun)
        QTimer::singleShot(0, this, &QWidget::close);
}

void frmDiscover::AddListLine(const QString &text)
{
    txtList->appendPlainText(text);
    // Scrolls to the newest line even if the user had scrolled up.
    txtList->verticalScrollBar()->setValue(txtList->verticalScrollBar()->maximum());
}

// Called back from the result list. The window must be enabled before close(), because
// closeEvent() refuses a disabled window. After a broadcast the window closes; after a range or
// file scan it stays open for another one.
void frmDiscover::AfterList()
{
    setEnabled(true);
    if (mode() == 0)
        close();
}

// Refuses to close while the window is disabled or the abort question is open, asks first when a
// run is on, and otherwise brings the main window back before closing.
void frmDiscover::closeEvent(QCloseEvent *e)
{
    if (!isEnabled()) { // the result list is open over it
        e->ignore();
        return;
    }
    if (m_running) {
        // A close during a run is an abort, confirmed as from the button.
        if (m_asking) {
            e->ignore();
            return;
        }
        // Holds the scan while the question is open; any answer but yes resumes it and keeps the
        // window.
        m_scan.pause();
        m_asking = true;
        const auto a = vesk::prompt::msgBox(this, msg("DISCOVER_MSG1"), vesk::prompt::Buttons::YesNo,
                                                  vesk::prompt::Icon::Question);
        m_asking = false;
        if (a != vesk::prompt::Answer::Yes) {
            m_scan.resume();
            e->ignore();
            return;
        }
        m_scan.abort();
    }
    if (frmMain *m = frmMain::instance()) {
        m->EnableMain();
        m->ComeBack();
    }
    vesk::ui::CloseSingle(g_window, this, e);
}
