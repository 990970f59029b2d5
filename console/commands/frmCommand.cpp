/*
 * Serves the device commands with one window whose rows depend on a mode number. Prepare fills it
 * from TargetList and Settings, and the change handlers then enable rows by CommandMode.
 * cmdRun_Click has JobBuild turn the inputs and targets into steps, waits for the start time, lets
 * RunAllCmd work through them in m_run and ends in offerOutputs. During a run cmdCancel is the
 * Stop button, and SavedEnabledStates remembers which controls were enabled. Prepare disables the
 * main window and closeEvent enables it again, so each prepared window has to be closed.
 */
#include "frmCommand.h"
#include "Twips.h"
#include "Mnemonics.h"
#include "Selection.h"
#include "mString.h"

#include "Prompt.h"
#include "Pump.h"
#include "RunStatusView.h"
#include "Settings.h"
#include "StatusLog.h"
#include "frmDispFile.h"
#include "frmMain.h"
#include "frmPing.h"
#include "mAutoConf.h"
#include "mCmdRSH.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <cerrno>
#include <cmath>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

int px(double twips) { return vesk::ui::TwipsToPixels(twips); }
double tw(int pixels) { return vesk::ui::PixelsToTwips(pixels); }

// Design tops of the six row labels, in twips within the frame.
constexpr std::array<int, 6> RowTops{1200, 1560, 1920, 2340, 2670, 3000};
// These measures are twips as well; px() converts them where a widget is placed.
constexpr int FrameLeft = 120, FrameTop = 60, FrameWidth = 7300;
constexpr int LabelLeft = 240, LabelWidth = 3300, RowHeight = 315;
constexpr int ValueLeft = 3600, ValueWidth = 3000;
constexpr int ButtonHeight = 375, ButtonWidth = 1900;
constexpr int StatusHeight = 2600;

// The title keys of the modes.
const char *const TitleKeys[12] = {"CMD_BOX_TITLE1",         "CMD_BOX_TITLE2",         "CMD_BOX_TITLE4",
                                   "CMD_BOX_TITLE5",         "CMD_BOX_TITLE6",         "CMD_BOX_TITLE7",
                                   "CMD_BOX_TITLE3",         "MAIN_BOX_TOOLTIPTEXT15", "MAIN_BOX_TOOLTIPTEXT16",
                                   "MAIN_BOX_TOOLTIPTEXT17", nullptr,                  "CMD_BOX_TITLE8"};

QString title(int mode)
{
    // The mode is the index into TitleKeys. Mode 10 has no key and gets an empty caption, as does
    // a number outside 0 to 11.
    if (mode < 0 || mode >= 12 || !TitleKeys[mode])
        return {};
    return msg(TitleKeys[mode]);
}

// "hh:mm", 00..23 and 00..59. Only digits: the wait compares the text with
// the clock's, so any other text would never come and the wait never end.
bool validStartTime(const QString &t)
{
    // "09:05" passes. "9:05" fails on its length and "24:00" on the hour.
    if (t.size() != 5 || t.at(2) != QLatin1Char(':'))
        return false;
    for (int i : {0, 1, 3, 4})
        if (t.at(i) < QLatin1Char('0') || t.at(i) > QLatin1Char('9'))
            return false;
    const double h = mString::LeadingNumber(t.left(2));
    const double m = mString::LeadingNumber(t.right(2));
    return h >= 0 && h <= 23 && m >= 0 && m <= 59;
}

void setTop(QWidget *w, int topTwips) { w->move(w->x(), px(topTwips)); }
int topOf(const QWidget *w) { return int(std::lround(tw(w->y()))); }
} // namespace

// Holds the calls that reach the output viewer, by default those of frmDispFile. All windows share
// the one object, and the reference lets a caller replace single entries. An entry may be empty,
// so it is tested before use.
frmCommand::OutputViewer &frmCommand::outputViewer()
{
    static OutputViewer v{
        [] { frmDispFile::InitFileList(); },
        [] { return frmDispFile::GetFileListNB(); },
        [](const QString &title, const QString &label) { frmDispFile::ShowList(title, label); },
    };
    return v;
}

frmCommand *frmCommand::PrepareCommand(int mode)
{
    // A window of its own: the main window is disabled while it is open, and
    // a child window would be disabled with it.
    auto *f = new frmCommand(nullptr);
    // The window deletes itself when closed, so the returned pointer is good only until then.
    f->Prepare(mode);
    return f;
}

frmCommand::frmCommand(QWidget *parent) : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("frmCommand"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildControls();
    // 1-3 of the load: designed texts, looks, icon, captions.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    // The row labels carry the captions, so the boxes have no text of their own. This comes after
    // TranslateForm, which works on the form's texts.
    chkCheck1->setText(QString());
    chkCheck2->setText(QString());
    cmdCancel->setText(msg("CDM_BTN_CLOSE1"));
    lblStartTime->setText(msg("CDM_LBL_STARTINGTIME"));
    mVariable::FollowToolWindow(this);
}

frmCommand::~frmCommand()
{
    // The callbacks lead to widgets of this window and are cut before the members and the widgets
    // go.
    m_run.StatusBox.OnChange = nullptr;
    m_run.CancelButton.OnEnabledChanged = nullptr;
}

void frmCommand::buildControls()
{
    // Names a control and records it in m_controls. The order of the calls is the order of the
    // characters in SavedEnabledStates, and a control not registered here is neither saved nor
    // found by control().
    auto reg = [this](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        m_controls.push_back(w);
    };
    auto label = [&](QWidget *parent, const char *name, const QString &text) {
        auto *l = new QLabel(text, parent);
        reg(l, name);
        return l;
    };
    auto line = [&](QWidget *parent, const char *name) {
        auto *e = new QLineEdit(parent);
        reg(e, name);
        return e;
    };

    frmParam = new QGroupBox(QStringLiteral("Command Options"), this);
    reg(frmParam, "frmParam");
    frmParam->setGeometry(px(FrameLeft), px(FrameTop), px(FrameWidth), px(3600));

    lblTarget = label(frmParam, "lblTarget", QString());
    lblTarget->setGeometry(px(LabelLeft), px(330), px(1900), px(RowHeight));
    lblValTarget = label(frmParam, "lblValTarget", QString());
    lblValTarget->setGeometry(px(2200), px(330), px(3200), px(RowHeight));
    cbxListIP = new QComboBox(frmParam);
    reg(cbxListIP, "cbxListIP");
    cbxListIP->setEditable(false);
    cbxListIP->setGeometry(px(2200), px(300), px(3200), px(RowHeight));
    cmdPing = new QPushButton(QStringLiteral("Ping"), frmParam);
    reg(cmdPing, "cmdPing");
    cmdPing->setGeometry(px(5600), px(270), px(1500), px(ButtonHeight));

    lblPassword = label(frmParam, "lblPassword", QStringLiteral("Terminal Password:"));
    lblPassword->setGeometry(px(LabelLeft), px(800), px(LabelWidth), px(RowHeight));
    txtPassword = line(frmParam, "txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setGeometry(px(ValueLeft), px(770), px(2400), px(RowHeight));

    for (int k = 0; k < 6; ++k) {
        lblLabel[size_t(k)] = new QLabel(frmParam);
        reg(lblLabel[size_t(k)], "");
        // Replaces the empty name just registered with the numbered one that control() finds.
        lblLabel[size_t(k)]->setObjectName(QStringLiteral("lblLabel_%1").arg(k));
        lblLabel[size_t(k)]->setGeometry(px(LabelLeft), px(RowTops[size_t(k)]), px(LabelWidth), px(RowHeight));
    }
    cbxRes = new QComboBox(frmParam);
    reg(cbxRes, "cbxRes");
    chkCheck1 = new QCheckBox(frmParam);
    reg(chkCheck1, "chkCheck1");
    chkCheck2 = new QCheckBox(frmParam);
    reg(chkCheck2, "chkCheck2");
    txtText1 = line(frmParam, "txtText1");
    txtText2 = line(frmParam, "txtText2");
    txtText3 = line(frmParam, "txtText3");
    txtText4 = line(frmParam, "txtText4");
    txtText5 = line(frmParam, "txtText5");
    cmdBrowse = new QPushButton(QStringLiteral("..."), frmParam);
    reg(cmdBrowse, "cmdBrowse");
    txtMsg = new QPlainTextEdit(frmParam);
    reg(txtMsg, "txtMsg");
    txtTimer = line(frmParam, "txtTimer");
    lblStartTime = label(frmParam, "lblStartTime", QString());
    txtStartTime = line(frmParam, "txtStartTime");
    txtStartTime->setMaxLength(5);

    cmdRun = new QPushButton(QStringLiteral("Run Command"), this);
    reg(cmdRun, "cmdRun");
    cmdCancel = new QPushButton(this);
    reg(cmdCancel, "cmdCancel");
    // Close, or the run's Stop: live through the reads beside the window.
    vesk::keepLive(cmdCancel);
    txtStatus = new QPlainTextEdit(this);
    reg(txtStatus, "txtStatus");
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8.25);
    txtStatus->setFont(mono);
    txtStatus->hide();
    cmdDisplay = new QPushButton(QStringLiteral("Display more Information"), this);
    reg(cmdDisplay, "cmdDisplay");
    cmdDisplay->setEnabled(false);
    cmdDisplay->hide();

    // This signal and the stateChanged and textChanged ones below also fire when code changes a
    // value. The resets in Prepare therefore run the handlers.
    connect(cbxRes, &QComboBox::currentIndexChanged, this, [this] { cbxRes_Click(); });
    connect(chkCheck1, &QCheckBox::stateChanged, this, [this] { chkCheck1_Click(); });
    connect(chkCheck2, &QCheckBox::stateChanged, this, [this] { chkCheck2_Click(); });
    connect(txtText1, &QLineEdit::textChanged, this, [this] { txtText1_Change(); });
    connect(txtMsg, &QPlainTextEdit::textChanged, this, [this] { txtMsg_Change(); });
    connect(txtStartTime, &QLineEdit::textChanged, this, [this] { txtStartTime_Change(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
    connect(cmdPing, &QPushButton::clicked, this, [this] { cmdPing_Click(); });
    connect(cmdRun, &QPushButton::clicked, this, [this] { cmdRun_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdDisplay, &QPushButton::clicked, this, [this] { cmdDisplay_Click(); });
}

// Finds a registered control by its object name, or gives nullptr when no name matches.
QWidget *frmCommand::control(const QString &name) const
{
    for (QWidget *w : m_controls)
        if (w->objectName() == name)
            return w;
    return nullptr;
}

void frmCommand::placeRow(QWidget *w, int row, int leftTwips, int widthTwips, int heightTwips)
{
    // The row must be 0 to 5. A height of 0 stands for the normal row height.
    w->setGeometry(px(leftTwips), px(RowTops[size_t(row)]), px(widthTwips), px(heightTwips ? heightTwips : RowHeight));
}

// Shows a row's caption and, if given, its control in the value column. Without an explicit width
// a check box gets 300 twips and any other control 3000. The message box is made three rows high.
void frmCommand::showRow(int row, const char *captionKey, QWidget *ctl, int widthTwips)
{
    QLabel *l = lblLabel[size_t(row)];
    l->setText(msg(captionKey));
    l->show();
    if (!ctl)
        return;
    const bool isCheck = qobject_cast<QCheckBox *>(ctl) != nullptr;
    const int width = widthTwips ? widthTwips : (isCheck ? 300 : ValueWidth);
    placeRow(ctl, row, ValueLeft, width, ctl == txtMsg ? 3 * RowHeight : 0);
    ctl->show();
}

// Fills the list of things that can be reset, together with the shared tables of names and
// keywords. Both tables are written in step, so the list index finds the keyword. With several
// targets there is just the whole device. One OV7100 with all extras gives 1 + 8 + 3 + 2 + 4 + 1 =
// 19 entries, an OV8560 gives 1 + 8 = 9.
void frmCommand::buildResourceTables()
{
    using RunAllCmd::ResourceKeywords;
    using RunAllCmd::ResourceNames;
    int n = 0;
    auto put = [&](const QString &name, const QString &keyword) {
        // Entries beyond the tables' fixed size are dropped instead of being written past the end.
        if (n >= RunAllCmd::ResourceCount)
            return;
        ResourceNames[size_t(n)] = name;
        ResourceKeywords[size_t(n)] = keyword;
        ++n;
    };
    put(msg("CDM_LIST_REBOOT"), QStringLiteral("device"));
    // Targets count from 1, so the list needs at least two elements before at(1) is valid.
    if (TargetList.Count <= 1 && TargetList.MAC.size() > 1) {
        const QString mac = TargetList.MAC.at(1);
        if (mOrvaDevice::IsOV7100Mac(mac)) {
            for (int i = 1; i <= 8; ++i)
                put(QStringLiteral("Session %1").arg(i), QStringLiteral("sess%1").arg(i));
            if (mOrvaDevice::HasAuxPorts(mac)) {
                put(QStringLiteral("Aux1 Port"), QStringLiteral("aux1"));
                put(QStringLiteral("Aux2 Port"), QStringLiteral("aux2"));
                put(QStringLiteral("Parallel Port"), QStringLiteral("parallel"));
            }
            if (mOrvaDevice::HasNetSessions(mac)) {
                put(QStringLiteral("Net 1"), QStringLiteral("net1"));
                put(QStringLiteral("Net 2"), QStringLiteral("net2"));
            }
            if (mOrvaDevice::HasUsbPorts(mac))
                for (int i = 1; i <= 4; ++i)
                    put(QStringLiteral("USB %1").arg(i), QStringLiteral("usb%1").arg(i));
            put(QStringLiteral("statistics"), QStringLiteral("allstat"));
        } else {
            const int channels = mOrvaDevice::IsOV8560Mac(mac) ? 8 : 4;
            for (int i = 1; i <= channels; ++i)
                put(QStringLiteral("Channel %1").arg(i), QStringLiteral("ch%1").arg(i));
        }
    }
    // Clearing and refilling would otherwise call cbxRes_Click on a half-built list. Mode 0 calls
    // it once afterwards.
    const QSignalBlocker block(cbxRes);
    cbxRes->clear();
    for (int i = 0; i < n; ++i)
        cbxRes->addItem(ResourceNames[size_t(i)]);
}

// Sets the window up for a mode. The caller must have filled TargetList before. The steps depend
// on each other: the mode comes before the resets, the rows before the start-time row, and the
// sizes follow from the height which that row returns.
void frmCommand::Prepare(int mode)
{
    // 1. Caption, shown, main window disabled, status box hidden.
    setWindowTitle(title(mode));
    show();
    if (frmMain *m = frmMain::instance())
        m->DisableMain();
    txtStatus->hide();

    // 2. Targets.
    if (TargetList.Count == 1) {
        lblTarget->setText(msg("CDM_LBL_TARGET1"));
        lblValTarget->setText(TargetList.IP.value(1));
        lblValTarget->show();
        cbxListIP->hide();
    } else {
        lblTarget->setText(msg("CDM_LBL_TARGET2"));
        lblValTarget->hide();
        cbxListIP->show();
        cbxListIP->clear();
        // The first entry stands for the whole group. targets() does not read the selection, so a
        // run covers all listed devices whichever one is picked here.
        cbxListIP->addItem(msg("CDM_LBL_TARGET3"));
        for (int i = 1; i <= TargetList.Count && i < TargetList.IP.size(); ++i)
            cbxListIP->addItem(TargetList.IP.at(i));
        cbxListIP->setCurrentIndex(0);
    }

    // 3. The mode, before the resets, so that their handlers see it.
    CommandMode = mode;

    // 4. Reset (the change handlers run on it).
    for (QLabel *l : lblLabel)
        l->hide();
    cbxRes->hide();
    for (QCheckBox *c : {chkCheck1, chkCheck2}) {
        c->hide();
        c->setChecked(false);
    }
    for (QLineEdit *t : {txtText1, txtText2, txtText3, txtText4, txtText5}) {
        t->hide();
        t->clear();
        // An earlier mode may have greyed the field, so each one starts enabled and the mode's
        // rules follow.
        t->setEnabled(true);
    }
    lblPassword->setEnabled(false);
    txtPassword->setEnabled(false);
    cmdBrowse->hide();
    txtPassword->clear();
    RunAllCmd::CloseOutputFile(m_run);
    lblStartTime->hide();
    txtStartTime->hide();
    txtStartTime->clear();
    txtMsg->clear();
    txtMsg->hide();
    txtTimer->setText(QStringLiteral("0"));
    txtTimer->hide();

    // 5. The mode's rows.
    bool password = true;
    // The number of rows in use, which decides where the start-time row goes.
    int n = 1;
    int rowShift = 0; // twips the rows below a taller control go down
    // Puts a file field and its "..." button into one row. The field is 2550 twips wide and ends
    // at 6150, and the button runs from 6200 to 6600, where a normal field would end.
    auto fileRow = [this](int row, const char *key) {
        showRow(row, key, txtText1, ValueWidth - 450);
        placeRow(cmdBrowse, row, ValueLeft + ValueWidth - 400, 400);
        cmdBrowse->show();
    };
    switch (mode) {
    case 0:
        buildResourceTables();
        showRow(0, "CDM_LBL_REBOOT1", cbxRes);
        showRow(1, "CDM_LBL_NOREBOOTWAIT", chkCheck1);
        {
            const QSignalBlocker block(cbxRes);
            cbxRes->setCurrentIndex(0);
        }
        // The signal was blocked, so this call brings the second row in line with the first entry.
        cbxRes_Click();
        n = 2;
        break;
    case 1:
    case 6:
        showRow(0, "CDM_LBL_GET1", chkCheck1);
        fileRow(1, "CDM_LBL_GET2");
        password = false;
        n = 2;
        break;
    case 2:
        showRow(0, "CDM_LBL_GET1", chkCheck1);
        fileRow(1, "CDM_LBL_GET2");
        showRow(2, "CDM_LBL_GET3", chkCheck2);
        // The second box starts ticked, except when the single target is an OV7100.
        chkCheck2->setChecked(!(TargetList.Count == 1 && mOrvaDevice::IsOV7100Mac(TargetList.MAC.value(1))));
        n = 3;
        break;
    case 3:
        fileRow(0, "CDM_LBL_SEND1");
        // With the setting on, four fields come between the file and the check box, which moves
        // from row 1 to row 5.
        if (Settings.MoreSendSetupInfo == 1) {
            showRow(1, "CDM_LBL_FORCENAME", txtText2);
            showRow(2, "CDM_LBL_FORCEIP", txtText3);
            showRow(3, "CDM_LBL_FORCEMASK", txtText4);
            showRow(4, "CDM_LBL_FORCEROUTER", txtText5);
            showRow(5, "CDM_LBL_SEND2", chkCheck1);
            if (TargetList.Count > 1) {
                // One address for several devices would give them all the same.
                txtText3->setEnabled(false);
                lblLabel[2]->setEnabled(false);
            }
            n = 6;
        } else {
            showRow(1, "CDM_LBL_SEND2", chkCheck1);
            n = 2;
        }
        // The box starts ticked, and the user can clear it only if the setting allows it.
        chkCheck1->setChecked(true);
        chkCheck1->setEnabled(Settings.AllowNotRebootAfterSetUp == 1);
        break;
    case 4:
        showRow(0, "CDM_LBL_FIRM1", chkCheck1);
        chkCheck1->setChecked(true);
        fileRow(1, "CDM_LBL_FIRM2");
        // Without RSH the last three rows stay hidden but keep their values.
        chkCheck2->setChecked(true);
        // inputs() reads hidden controls too, so these values reach JobBuild even when the rows
        // are not shown.
        txtText2->setText(Settings.HostIP);
        if (Settings.EnabledRSH == 1) {
            showRow(2, "CDM_LBL_FIRM3", chkCheck2);
            showRow(3, "CDM_LBL_FIRM4", txtText2);
            showRow(4, "CDM_LBL_FIRM5", txtText3);
            n = 5;
        } else {
            n = 2;
        }
        break;
    case 5:
        n = 1;
        break;
    case 7:
        showRow(0, "ALL_BROWSE_DISK11", txtText1);
        txtText1->setText(Settings.AutoConfFile);
        // The file name comes from the settings and is only shown here, not edited.
        txtText1->setEnabled(false);
        n = 1;
        break;
    case 8:
        showRow(0, "CDM_LBL_AC1", chkCheck1);
        chkCheck1->setChecked(true);
        showRow(1, "CDM_LBL_AC2", txtText1, 735);
        txtText1->setText(QStringLiteral("10"));
        showRow(2, "CDM_LBL_AC3", chkCheck2);
        showRow(3, "CDM_LBL_AC4", txtText2);
        txtText2->setText(Settings.HostIP);
        showRow(4, "CDM_LBL_AC5", txtText3, 735);
        txtText3->setText(QStringLiteral("80"));
        n = 5;
        break;
    case 9:
        showRow(0, "CDM_LBL_MSG1", txtMsg, 3400);
        showRow(2, "CDM_LBL_MSG2", txtTimer, 735);
        // The message box, three rows high, reaches past row 1's place: the
        // rows below it go down by as much.
        rowShift = RowTops[0] + 3 * RowHeight + (RowTops[1] - RowTops[0] - RowHeight) - RowTops[2];
        // The shift is 1200 + 945 + 45 - 1920 = 270 twips. Row 2 then starts at 2190, 45 below the
        // end of the message box at 2145.
        for (QWidget *w : {static_cast<QWidget *>(lblLabel[2]), static_cast<QWidget *>(txtTimer)})
            w->move(w->x(), w->y() + px(rowShift));
        password = false;
        n = 3;
        break;
    case 11:
    default:
        n = 1;
        break;
    }
    // The password is usable in all modes but 1, 6 and 9.
    lblPassword->setEnabled(password);
    txtPassword->setEnabled(password);

    // 6-9. Start-time row, file rule, sizes, check-box rules.
    int h = PlaceStartTimeRow(n);
    if (rowShift > 0) {
        // PlaceStartTimeRow knows just the normal row positions, so its row and the returned
        // height get the same shift.
        for (QWidget *w : {static_cast<QWidget *>(lblStartTime), static_cast<QWidget *>(txtStartTime)})
            w->move(w->x(), w->y() + px(rowShift));
        h += rowShift;
    }
    // The field may have been empty all along and sent no signal. In modes 3 and 4 this call keeps
    // Run off until a file is named.
    txtText1_Change();
    sizeForm(h);
    // A box whose state did not change sends no signal, so both rules are applied by hand. In
    // modes 1, 2 and 6 the first box starts clear, and this greys the file row.
    chkCheck1_Click();
    chkCheck2_Click();

    // 10-11.
    MainFollowsDialog = true;
    if (mode == 7 && Settings.AutoConfFile.isEmpty()) {
        vesk::prompt::msgBox(this, msg("ALL_ERR_FILE10"), vesk::prompt::Buttons::Ok);
        cmdRun->setEnabled(false);
    }
}

// Places the start-time row one row step below the last used row and returns the frame height in
// twips. For n = 2 the top is 1560 + 360 = 1920, and the height is 1920 + 472.5, rounded to 2393.
// Values outside 1 to 6 are brought into that range.
int frmCommand::PlaceStartTimeRow(int n)
{
    n = qBound(1, n, 6);
    const int top = RowTops[size_t(n - 1)] + (RowTops[1] - RowTops[0]);
    lblStartTime->setGeometry(px(LabelLeft), px(top), px(LabelWidth), px(RowHeight));
    txtStartTime->setGeometry(px(ValueLeft), px(top), px(900), px(RowHeight));
    lblStartTime->show();
    txtStartTime->show();
    return int(std::lround(top + 1.5 * RowHeight));
}

// Sets the window's size from the frame height. For 2393 the buttons start at 60 + 2393 + 187 =
// 2640 and the window is 3202 twips high.
void frmCommand::sizeForm(int frameHeightTwips)
{
    frmParam->resize(px(FrameWidth), px(frameHeightTwips));
    const int buttonsTop = FrameTop + frameHeightTwips + ButtonHeight / 2;
    cmdRun->setGeometry(px(FrameLeft + 1400), px(buttonsTop), px(ButtonWidth), px(ButtonHeight));
    cmdCancel->setGeometry(px(FrameLeft + 1400 + ButtonWidth + 600), px(buttonsTop), px(ButtonWidth), px(ButtonHeight));
    const int height = int(buttonsTop + 1.5 * ButtonHeight);
    // The log starts exactly at the window's lower edge, out of sight until showStatusBox enlarges
    // the window.
    txtStatus->setGeometry(px(FrameLeft), px(height), px(FrameWidth), px(StatusHeight));
    resize(px(FrameLeft * 2 + FrameWidth), px(height));
}

void frmCommand::showStatusBox()
{
    // After the first run the box stays, so the window must not grow again. isHidden looks at the
    // box's own state, while isVisible would also be false whenever the window itself is not
    // shown.
    if (!txtStatus->isHidden())
        return;
    setTop(txtStatus, int(std::lround(tw(height()))));
    txtStatus->show();
    m_border = 0; // the window system draws the frame outside the client area
    resize(width(), px(topOf(txtStatus) + StatusHeight + ButtonHeight / 4) + m_border);
    // repaint draws at once instead of waiting for the event loop.
    repaint();
}

void frmCommand::placeDisplayButton()
{
    // A minimised window is not resized; the button is just turned off.
    if (isMinimized()) {
        cmdDisplay->setEnabled(false);
        return;
    }
    cmdDisplay->setEnabled(true);
    // The button goes below the log, and the window grows to make room for it.
    const int top = topOf(txtStatus) + StatusHeight + ButtonHeight / 2;
    cmdDisplay->setGeometry(px(FrameLeft + 1400), px(top), px(ButtonWidth + 2500), px(ButtonHeight));
    cmdDisplay->show();
    resize(width(), px(top + 1.5 * ButtonHeight));
}

// ---- enabling rules ----------------------------------------------------------

void frmCommand::cbxRes_Click()
{
    if (CommandMode != 0)
        return;
    // Entry 0 is the whole device, the first one put in by buildResourceTables. The option in row
    // 1 applies to that entry alone.
    const bool device = cbxRes->currentIndex() == 0;
    chkCheck1->setEnabled(device);
    lblLabel[1]->setEnabled(device);
}

void frmCommand::chkCheck1_Click()
{
    const bool on = chkCheck1->isChecked();
    switch (CommandMode) {
    case 1:
    case 2:
    case 6:
        txtText1->setEnabled(on);
        lblLabel[1]->setEnabled(on);
        cmdBrowse->setEnabled(on);
        break;
    case 8:
        for (QWidget *w : {static_cast<QWidget *>(lblLabel[1]), static_cast<QWidget *>(lblLabel[2]),
                           static_cast<QWidget *>(txtText1), static_cast<QWidget *>(chkCheck2)})
            w->setEnabled(on);
        // Rows 3 and 4 depend on both boxes. With the first ticked and the second ticked too, rows
        // 1 and 2 are usable and rows 3 and 4 are grey.
        for (QWidget *w : {static_cast<QWidget *>(txtText2), static_cast<QWidget *>(txtText3),
                           static_cast<QWidget *>(lblLabel[3]), static_cast<QWidget *>(lblLabel[4])})
            w->setEnabled(on && !chkCheck2->isChecked());
        break;
    default:
        break;
    }
}

void frmCommand::chkCheck2_Click()
{
    // The second box, when ticked, greys what it makes unnecessary: row 3 in mode 4, rows 3 and 4
    // in mode 8. In mode 8 the first box need not be looked at, because the second is disabled
    // while the first is clear.
    const bool clear = !chkCheck2->isChecked();
    if (CommandMode == 4) {
        txtText2->setEnabled(clear);
        lblLabel[3]->setEnabled(clear);
    } else if (CommandMode == 8) {
        for (QWidget *w : {static_cast<QWidget *>(txtText2), static_cast<QWidget *>(txtText3),
                           static_cast<QWidget *>(lblLabel[3]), static_cast<QWidget *>(lblLabel[4])})
            w->setEnabled(clear);
    }
}

void frmCommand::txtText1_Change()
{
    // In the other modes an empty file field does not hold back Run.
    if (CommandMode == 3 || CommandMode == 4)
        cmdRun->setEnabled(!txtText1->text().isEmpty());
}

void frmCommand::txtMsg_Change()
{
    if (CommandMode == 9)
        cmdRun->setEnabled(!txtMsg->toPlainText().isEmpty());
}

void frmCommand::txtStartTime_Change()
{
    cmdRun->setEnabled(false);
    const QString t = txtStartTime->text();
    // An empty time means start at once.
    if (t.isEmpty() || validStartTime(t))
        cmdRun->setEnabled(true);
}

// ---- buttons -------------------------------------------------------------------

void frmCommand::cmdBrowse_Click()
{
    const int mode = CommandMode;
    // The dialog opens at the name already typed. If there is none it starts in the set-up folder
    // for modes 2 and 3, the firmware folder for mode 4 and the statistics folder otherwise.
    QString dir = txtText1->text();
    if (dir.isEmpty())
        dir = (mode == 2 || mode == 3) ? Settings.SetupFolder
              : mode == 4              ? Settings.FirmwareFolder
                                       : Settings.InfoStatFolder;
    // "Description (patterns)" entries separated by ";;", as the file dialog reads them.
    const QString first = mode == 4 ? msg("ALL_BROWSE_DISK2") + QStringLiteral(" (QJ*.*)")
                                    : msg("ALL_BROWSE_DISK3") + QStringLiteral(" (*.txt)");
    const QString filter = first + QStringLiteral(";;") + msg("ALL_BROWSE_DISK4") + QStringLiteral(" (*)");
    const QString titleText = msg("ALL_BROWSE_DISK1");
    // Modes 3 and 4 read an existing file. The others write one, so they ask for a name to save
    // under.
    const QString path = (mode == 3 || mode == 4) ? vesk::prompt::openFile(this, titleText, dir, filter)
                                                  : vesk::prompt::saveFile(this, titleText, dir, filter);
    if (!path.isEmpty())
        txtText1->setText(path);
}

void frmCommand::cmdPing_Click()
{
    setEnabled(false);
    // GoPing, when set, is called in place of the ping window.
    if (GoPing)
        GoPing(frmPing::FromCommand, this);
    else
        frmPing::GoPing(frmPing::FromCommand, this);
}

void frmCommand::cmdDisplay_Click()
{
    // The button's caption, without its mnemonic mark, becomes the viewer's title, so offerOutputs
    // sets the caption first.
    if (outputViewer().DisplayText)
        outputViewer().DisplayText(vesk::ui::WithoutMnemonic(cmdDisplay->text()), QString());
}

void frmCommand::cmdCancel_Click()
{
    if (Running) {
        // Disabling the button is the cancel request the runner reads.
        m_run.CancelButton.SetEnabled(false);
        return;
    }
    close();
}

void frmCommand::closeEvent(QCloseEvent *e)
{
    // A close during a run is held by the run's scope and asked as Abort is.
    if (frmMain *m = frmMain::instance()) {
        // Undoes the DisableMain of Prepare. Without it the main window would stay disabled after
        // this one is gone.
        m->EnableMain();
        m->ComeBack();
    }
    e->accept();
}

// ---- control states -------------------------------------------------------------

void frmCommand::SaveAndDisableControls()
{
    // Writes one character per control, "1" for enabled, in the order of m_controls.
    // RestoreControls reads them back by position, so no control may be registered in between.
    SavedEnabledStates.clear();
    for (QWidget *w : m_controls)
        SavedEnabledStates += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    QList<QWidget *> off{cmdPing, lblTarget, lblValTarget, cbxListIP, lblPassword, txtPassword, cbxRes, chkCheck1,
                         chkCheck2, txtText1, txtText2, txtText3, txtText4, txtText5, cmdBrowse, lblStartTime,
                         txtStartTime};
    for (QLabel *l : lblLabel)
        off << l;
    for (QWidget *w : off)
        w->setEnabled(false);
}

void frmCommand::RestoreControls()
{
    // The loop stops at the shorter of the two, so without saved states nothing is changed.
    for (size_t i = 0; i < m_controls.size() && qsizetype(i) < SavedEnabledStates.size(); ++i)
        m_controls[i]->setEnabled(SavedEnabledStates.at(qsizetype(i)) == QLatin1Char('1'));
}

QString frmCommand::MakeTargetFileName(QString &name, int count, int number)
{
    return JobBuild::MakeTargetFileName(name, count, number);
}

// Returns true when the steps may start and false when the wait was stopped. The clock is compared
// as text for equality, so a time already past waits for the next day: at 14:30, "14:00" means
// almost a whole day.
bool frmCommand::WaitForStartTime(const QString &time)
{
    if (time.isEmpty())
        return true;
    mCmdRSH::AddStatusLine(m_run.StatusBox,
                           msg("CDM_WAIT_STARTINGTIME") + QStringLiteral(" (") + time + QStringLiteral(")..."));
    // Clock, when set, takes the place of the system time.
    const auto now = [] { return (Clock ? Clock() : QTime::currentTime()).toString(QStringLiteral("HH:mm")); };
    // The flag is the one the Stop button clears. With a try about every half second, the matching
    // minute is met many times over.
    while (m_run.CancelButton.Enabled()) {
        if (time == now())
            return true;
        // 500 ms in short rounds, so that Abort and repaints are handled meanwhile.
        vesk::pauseFor(500, RunAllCmd::CancelOf(m_run));
    }
    mCmdRSH::AddStatusLine(m_run.StatusBox, msg("CDM_STATUSBOX10"));
    return false;
}

// ---- the run ----------------------------------------------------------------------

JobBuild::Inputs frmCommand::inputs() const
{
    // Copies all controls, shown or not; JobBuild has the mode to tell which ones matter.
    JobBuild::Inputs in;
    in.Mode = CommandMode;
    // A list that was never filled has the index -1, which is passed on as 0.
    in.ResourceIndex = qMax(0, cbxRes->currentIndex());
    in.Check1 = chkCheck1->isChecked();
    in.Check2 = chkCheck2->isChecked();
    in.Text1 = txtText1->text();
    in.Text2 = txtText2->text();
    in.Text3 = txtText3->text();
    in.Text4 = txtText4->text();
    in.Text5 = txtText5->text();
    in.Password = txtPassword->text();
    in.Message = txtMsg->toPlainText();
    in.Timer = txtTimer->text();
    return in;
}

QList<JobBuild::Target> frmCommand::targets() const
{
    QList<JobBuild::Target> out;
    const int count = TargetList.Count; // read once, when the loop starts
    // Element 0 is not a target. With Count 3 and an IP list of three elements, targets 1 and 2
    // are returned. A missing name or MAC becomes an empty string.
    for (int i = 1; i <= count && i < TargetList.IP.size(); ++i)
        out.append({TargetList.IP.at(i), TargetList.Name.value(i), TargetList.MAC.value(i)});
    return out;
}

// Runs the command from confirmation to clean-up. Until the steps are built it can simply return;
// after Running is set, the code below has to put back the controls, the TFTP server, the
// temporary files and the button.
void frmCommand::cmdRun_Click()
{
    if (Running)
        return;
    // The mode and the devices are taken before any prompt, so that the confirmation and the steps
    // concern the same list.
    const int mode = CommandMode;
    const QList<JobBuild::Target> devices = targets();

    // Confirmation, and the environment file of mode 7.
    if (JobBuild::NeedsConfirmation(mode, int(devices.size()))
        && vesk::prompt::msgBox(this, msg("CMD_WARNING1") + QStringLiteral("\r\n") + msg("CMD_WARNING2"),
                                vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Warning)
               != vesk::prompt::Answer::Yes)
        return;
    QStringList envNotes;
    JobBuild::Result built;
    {
        // The environment file and the files the steps name are read
        // beside the window, which waits here.
        vesk::WaitScope scope(this);
        if (mode == 7) {
            mAutoConf::AutoConfEnvFile = Settings.AutoConfFile;
            // A successful call need not reset errno, so an old value could otherwise show up in
            // the message below.
            errno = 0;
            const bool read = mAutoConf::ReadAutoConfFile(false, &envNotes);
            // Saved at once, because later calls may change errno.
            const int err = errno;
            // This comes before the test of the result, so a close during the read ends without an
            // error box.
            if (scope.cancelled())
                return;
            if (!read) {
                vesk::prompt::msgBox(this, msg("ALL_ERR_FILE9") + QLatin1Char(' ') + QString::number(err));
                return;
            }
        }

        // The status log is this dialog's box, emptied.
        RunAllCmd::BindStatusBox(m_run.StatusBox, txtStatus);
        mCmdRSH::SetStatusText(m_run.StatusBox, QString());

        // Groups or items beyond the table's room are named before the steps.
        for (const QString &note : envNotes)
            mCmdRSH::AddStatusLine(m_run.StatusBox, note);
        built = JobBuild::Build(inputs(), devices);
        if (scope.cancelled()) {
            // No run follows to remove these files, so it is done here.
            JobBuild::RemoveTempFiles(built.TempFiles);
            return;
        }
    }
    for (const QString &line : built.StatusLines)
        mCmdRSH::AddStatusLine(m_run.StatusBox, line);
    if (built.error != JobBuild::Error::None) {
        // Some errors may have no text; the run then ends without a box.
        const QString text = JobBuild::ErrorMessage(built.error);
        if (!text.isEmpty())
            vesk::prompt::msgBox(this, text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Critical);
        return;
    }
    // The build may settle on another file name. The field is touched only if the name differs,
    // since setText runs the change handler.
    if (built.Text1After != txtText1->text())
        txtText1->setText(built.Text1After);
    m_lastSteps = built.Steps;

    // Running.
    showStatusBox();
    bool tftpOpened = false;
    int tftpValue = -1;
    if (built.TftpNeeded) {
        tftpOpened = true;
        // -1 means open and 0 means failed. Without a need for the server it stays -1, so the run
        // below is told false just after a failed open. tftpOpened records the attempt, and the
        // close is made in either case.
        tftpValue = mCmdRSH::OpenTftpServer(RunAllCmd::RshContext(m_run), Settings.HostIP, true, TftpPort) ? -1 : 0;
    }
    Running = true;
    cmdCancel->setText(msg("CDM_BTN_CLOSE2"));
    cmdRun->setEnabled(false);
    SaveAndDisableControls();
    cmdDisplay->setEnabled(false);
    if (outputViewer().InitFileList)
        outputViewer().InitFileList();

    // m_run lives as long as the window, so the steps of an earlier run must go first.
    m_run.ClearJobs();
    for (const CommandJob &j : built.Steps)
        m_run.AddJob(j);
    m_run.CommandOutput.clear();
    m_run.EmptySetupText = built.EmptySetupText;
    // The opens made for the steps, and how the run opens any other file.
    m_run.Files = built.Files;

    // cmdCancel is the run's Stop button: its enabled state is the cancel flag.
    QPointer<QPushButton> stop(cmdCancel);
    // An earlier callback is dropped before the flag is set, then the new one makes the button
    // follow the flag. cmdCancel_Click clears the flag, and the button goes grey.
    m_run.CancelButton.OnEnabledChanged = nullptr;
    m_run.CancelButton.SetEnabled(true);
    m_run.CancelButton.OnEnabledChanged = [stop](bool on) {
        if (stop)
            stop->setEnabled(on);
    };
    cmdCancel->setEnabled(true);

    {
        // The window's close during the run asks as Abort does.
        RunAllCmd::WindowRun windowRun(m_run, this);
        // A stopped wait skips the commands, but the clean-up below still runs.
        if (WaitForStartTime(txtStartTime->text()))
            RunAllCmd::RunCommandList(m_run, -1, tftpValue != 0);
        if (tftpOpened)
            mCmdRSH::CloseTftpServer(m_run.Tftp);
        // Set-ups kept for this run only do not stay behind.
        JobBuild::RemoveTempFiles(built.TempFiles);

        // cmdRun was already off when the states were saved, so this leaves it off, and the next
        // line has to come after it.
        RestoreControls();
        cmdRun->setEnabled(true);
        Running = false;
        cmdCancel->setText(msg("CDM_BTN_CLOSE1"));
        // The whole log becomes the output text, which offerOutputs shows in mode 7.
        m_run.CommandOutput = m_run.StatusBox.Text();
        // With the callback gone, the state of the flag no longer reaches the button, which is now
        // Close again.
        m_run.CancelButton.OnEnabledChanged = nullptr;
        cmdCancel->setEnabled(true);
        // A close held during the run closes the window now: nothing more to offer.
        if (windowRun.closing())
            return;
    }

    offerOutputs(built);
}

void frmCommand::offerOutputs(const JobBuild::Result &built)
{
    auto &viewer = outputViewer();
    // Mode 7 shows the log itself: it is put into the viewer's list as a single text and opened at
    // once.
    if (CommandMode == 7) {
        cmdDisplay->setText(msg("CDM_BTN_DISPLAY3"));
        placeDisplayButton();
        if (viewer.InitFileList)
            viewer.InitFileList();
        // A dotted name makes the viewer label the entry with the empty address.
        if (m_run.hooks.AddDisplayFile)
            m_run.hooks.AddDisplayFile(QString(), QStringLiteral("1.1.1.1"), false, m_run.CommandOutput);
        else
            frmDispFile::AddFileListItem(QString(), QStringLiteral("1.1.1.1"), false, m_run.CommandOutput);
        cmdDisplay_Click();
        return;
    }
    const int n = int(built.Steps.size());
    // Jobs count from 1, so Job(n) is the last step. Without steps there is none, and nothing is
    // offered.
    const CommandJob *last = n > 0 ? m_run.Job(n) : nullptr;
    // An empty viewer list or a version query as the last step ends here, without a button.
    if (!last || !viewer.GetFileListNB || viewer.GetFileListNB() == 0 || last->CommandCode == RunAllCmd::CMD_VERSION)
        return;
    // Other commands keep the caption the button already has.
    if (last->CommandCode == RunAllCmd::CMD_SETUP_GET)
        cmdDisplay->setText(msg("CDM_BTN_DISPLAY1"));
    else if (last->CommandCode == RunAllCmd::CMD_STATISTICS)
        cmdDisplay->setText(msg("CDM_BTN_DISPLAY2"));
    placeDisplayButton();
    // The viewer opens by itself if the last step has no file name or just the archive's. With a
    // name of the user's own choice the button is offered and nothing opens.
    if (last->FileName.isEmpty() || last->FileName == RunAllCmd::ArchiveFileName(last->MacAddress))
        cmdDisplay_Click();
}
