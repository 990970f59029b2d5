#pragma once
// The command dialog: one command, in one of its modes, for the selected
// devices of the main window's target list. The Run button builds the steps
// (JobBuild) and runs them through the job runner on the window's thread.
#include "JobBuild.h"
#include "RunAllCmd.h"

#include <QString>
#include <QTime>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class frmCommand : public QWidget {
    Q_OBJECT
public:
    // Opens a new dialog in mode 0..9 or 11 over the current target list:
    // the form is made afresh for every use and deletes itself when closed.
    static frmCommand *PrepareCommand(int mode);

    explicit frmCommand(QWidget *parent = nullptr); // the form's load
    ~frmCommand() override;

    // Sets the dialog up for the mode (title, targets, rows, sizes).
    void Prepare(int mode);

    static QString MakeTargetFileName(QString &name, int count, int number);
    // Waits for the start time "hh:mm"; true to run, false when aborted.
    bool WaitForStartTime(const QString &time);
    void SaveAndDisableControls();
    void RestoreControls();
    // Places the start-time row below row n-1; the frame's height in twips.
    int PlaceStartTimeRow(int n);

    // Handlers, public so that the main window's menus and tests can drive them.
    void cmdRun_Click();
    void cmdDisplay_Click();
    void cmdCancel_Click();
    void cmdPing_Click();
    void cmdBrowse_Click();
    void cbxRes_Click();
    void chkCheck1_Click();
    void chkCheck2_Click();
    void txtText1_Change();
    void txtMsg_Change();
    void txtStartTime_Change();

    int CommandMode = 0;
    bool Running = false;
    QString SavedEnabledStates;

    // The run state of this dialog (job list, status log, Stop button).
    RunAllCmd::Run &run() { return m_run; }
    // The steps of the last click on Run.
    const std::vector<CommandJob> &lastSteps() const { return m_lastSteps; }

    // ---- seams to the neighbouring windows and the platform ----
    // The command output viewer: its list is emptied before a run, counted
    // after it, and shown modally by the Display button (frmDispFile unless
    // a test puts something else here).
    struct OutputViewer {
        std::function<void()> InitFileList;
        std::function<int()> GetFileListNB;
        std::function<void(const QString &title, const QString &label)> DisplayText; // then shown modally
    };
    static OutputViewer &outputViewer();
    // The ping dialog (caller code 2); it enables the dialog again when it
    // closes. Empty: frmPing::GoPing over the main window's ping list.
    static inline std::function<void(int caller, QWidget *callerWindow)> GoPing;
    // The clock of the start-time wait.
    static inline std::function<QTime()> Clock;
    // Port of the console's TFTP server (tests use any free port: 0).
    static inline quint16 TftpPort = 69;

    // Control by its name (objectName); nullptr when there is none.
    QWidget *control(const QString &name) const;

protected:
    void closeEvent(QCloseEvent *e) override; // the query-unload

private:
    void buildControls();
    void placeRow(QWidget *w, int row, int leftTwips, int widthTwips, int heightTwips = 0);
    void showRow(int row, const char *captionKey, QWidget *ctl, int widthTwips = 0);
    void buildResourceTables();
    void sizeForm(int frameHeightTwips);
    void showStatusBox();
    void placeDisplayButton();
    void offerOutputs(const JobBuild::Result &built);
    JobBuild::Inputs inputs() const;
    QList<JobBuild::Target> targets() const;

    RunAllCmd::Run m_run;
    std::vector<CommandJob> m_lastSteps;
    std::vector<QWidget *> m_controls; // the form's control collection, in order

    QGroupBox *frmParam = nullptr;
    QLabel *lblTarget = nullptr;
    QLabel *lblValTarget = nullptr;
    QComboBox *cbxListIP = nullptr;
    QPushButton *cmdPing = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    std::array<QLabel *, 6> lblLabel{};
    QComboBox *cbxRes = nullptr;
    QCheckBox *chkCheck1 = nullptr;
    QCheckBox *chkCheck2 = nullptr;
    QLineEdit *txtText1 = nullptr;
    QLineEdit *txtText2 = nullptr;
    QLineEdit *txtText3 = nullptr;
    QLineEdit *txtText4 = nullptr;
    QLineEdit *txtText5 = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QPlainTextEdit *txtMsg = nullptr;
    QLineEdit *txtTimer = nullptr;
    QLabel *lblStartTime = nullptr;
    QLineEdit *txtStartTime = nullptr;
    QPushButton *cmdRun = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdDisplay = nullptr;
    int m_border = -1; // frame width b of the form, noted at the first run
};
