#pragma once
// The "Service Mode" tab of the auto-configuration window: installs, removes,
// starts and stops the auto-configuration service.
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ServiceModeTab : public QWidget {
    Q_OBJECT
public:
    // What the tab needs of its window. Members left empty are skipped.
    struct Host {
        // Saves the environment file (asking for a name when it has none);
        // false when it was not saved.
        std::function<bool()> SaveEnv;
        // Enables or disables one mode tab (0 interactive, 1 service) with its submenu.
        std::function<void(int tab, bool enabled)> EnableModeTab;
        // The enabling rules of the group list's buttons.
        std::function<void()> UpdateButtons;
        // Brings this tab to the front (each service command does first).
        std::function<void()> ShowServiceTab;
        // Enables or disables the "Environment" frame (frmEnv).
        std::function<void(bool enabled)> EnableEnvFrame;
        // Enables or disables the window's Exit button (cmdExit) while a start runs.
        std::function<void(bool enabled)> EnableExit;
    };

    // Builds the controls and fills the two file boxes: the log file from
    // AutoConfLogFile (its default written back when it has none), the
    // transaction file from Settings.DBTransactionFile. The service is read by
    // the first RefreshServiceState, which the window calls once it is built.
    ServiceModeTab(Host host, QWidget *parent = nullptr);
    // The Advanced > Service items. The tab connects them to its handlers
    // (install and uninstall act as cmdInstall, start and stop as cmdStart)
    // and keeps their enabled state: the window connects nothing to them.
    void SetMenuItems(QAction *install, QAction *uninstall, QAction *start, QAction *stop);

    // Reads the service's existence, configuration and state; sets the tab and menu.
    void RefreshServiceState();
    void EnableServiceStart(bool enabled);
    void EnableServiceInstall(bool enabled);
    void DisableServiceControls();

    bool ServiceInstalled() const { return m_installed; }
    int ServiceState() const { return m_state; }

    // The waits after an operation: this many polls, this far apart.
    static inline int PollCount = 20;
    static inline int PollIntervalMs = 400;

    QCheckBox *chkSystem = nullptr;
    QLabel *lblAccount = nullptr;
    QLineEdit *txtAccount = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QCheckBox *chkAutomatic = nullptr;
    QPushButton *cmdInstall = nullptr;
    QLabel *lblLogFile = nullptr;
    QLineEdit *txtLogFile = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QLabel *lblTransactionFile = nullptr;
    QLineEdit *txtTransactionFile = nullptr;
    QPushButton *cmdBrowse2 = nullptr;
    QPushButton *cmdStart = nullptr;

public slots:
    void InstallClicked();
    void StartClicked();

private:
    void chkSystemClicked();
    void txtLogFileChanged(const QString &text);
    void browse(QLineEdit *box);
    void setInstallCaption(bool install);
    void setStartCaption(bool start);
    void setAccountEnabled(bool enabled);
    void failed(const QString &title, const QString &detail = {});

    Host m_host;
    bool m_installed = false;
    int m_state = 0;
    bool m_installCaption = true; // cmdInstall reads "Install the service"
    bool m_startCaption = true;   // cmdStart reads "Start service"
    QPointer<QAction> m_mnuInstall, m_mnuUninstall, m_mnuStart, m_mnuStop;
};
