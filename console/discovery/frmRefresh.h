#pragma once
#include "RunAllCmd.h"
#include "SysDescrQuery.h"

#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Asks every selected device (TargetList) who it is and brings its inventory
// entry up to date; can fetch the set-ups of the devices that answered into
// the archive folder, wait for a start time and write the run's log to a
// file. Modeless over the disabled main window; it refuses to close while a
// run is going on.
class frmRefresh : public QWidget {
    Q_OBJECT
public:
    static void Show();
    static frmRefresh *instance();

    // The time of day the start-time wait compares with (tests set their own).
    static inline std::function<QTime()> Now = [] { return QTime::currentTime(); };
    // The remote port of the identity query (tests point it at their agents).
    static inline quint16 QueryPort = 161;

    bool Running = false;
    QString AnswerText;
    bool AnswerReceived = false;

    QGroupBox *frmOperation = nullptr;
    QList<QLabel *> lblTitle;
    QLabel *lblRetry = nullptr, *lblTime = nullptr, *lblSetup = nullptr, *lblLog = nullptr, *lblStartTime = nullptr;
    QComboBox *cbxRetry = nullptr, *cbxTime = nullptr;
    QCheckBox *chkGetSetup = nullptr;
    QLineEdit *txtArchiveSetUp = nullptr, *txtLogFile = nullptr, *txtStartTime = nullptr;
    QPushButton *cmdSetupBrowse = nullptr, *cmdLogBrowse = nullptr, *cmdRun = nullptr, *cmdCancel = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QProgressBar *prgRefresh = nullptr;

    void cmdRun_Click();
    // 1 refreshed, 0 not; Cancelled when the user ended the run meanwhile.
    static constexpr int Cancelled = -1;
    int RefreshDevice(const QString &address, const QString &mac, int attempts, int units);
    bool RefreshGetSetup(const QString &address, const QString &mac);
    bool WaitForStartTime(const QString &text);
    void UpdateRunButton();
    // Two digits, ":" and two digits, 00:00 to 23:59.
    static bool ValidStartTime(const QString &text);
    const RunAllCmd::StatusLogBox &statusBox() const { return m_run.StatusBox; }
    RunAllCmd::Run &run() { return m_run; }

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    // The run's cancel: Cancel pressed, or the window's close held for the run.
    bool stopAsked() const;
    // Whether the run ends here: a close ends it at once, Cancel after its question.
    bool runEnds();

    explicit frmRefresh(QWidget *parent = nullptr);
    ~frmRefresh() override;
    void FreezeControls();
    void RestoreControls();
    void onAnswer(quint32 sender, const SysDescrQuery::Answer &answer);
    void startTimeChanged();
    QString stamp() const;

    RunAllCmd::Run m_run;
    SysDescrQuery::Endpoint m_endpoint;
    quint32 m_target = 0;
    QList<bool> m_saved;
};
