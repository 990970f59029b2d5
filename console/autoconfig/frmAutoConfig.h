#pragma once
// The auto-configuration window: edits the environment file (the ordered
// group table and its Global values), serves booting devices itself on the
// "Interactive Mode" tab and hosts the "Service Mode" tab. The main window
// stays disabled while it is open.
#include "AutoConfGroupHost.h"
#include "frmAddEditGroup.h"
#include "frmNewSN.h"
#include "mAutoConf.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class InteractiveServer;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class ServiceModeTab;

class frmAutoConfig : public QMainWindow, public AutoConfGroupHost {
    Q_OBJECT
public:
    // Loads the window when it is not open and opens it; new devices met by
    // the interactive server go under kparent. An open window comes to the front.
    static frmAutoConfig *StartAutoConfig(const QString &kparent);
    static frmAutoConfig *current();

    ~frmAutoConfig() override;

    // What the group dialogs call.
    QWidget *HostWindow() override { return this; }
    void AddNewGroup() override;
    void EditGroup(int n) override;

    // Status box.
    void SetStatus(const QString &text);
    void AddLineStatus(const QString &line);

    // Rebuilds the group list from the table and selects row (1-based; 0: none).
    void RefreshLSV(int row);
    // The column 4 text of a group.
    static QString ValueText(const mAutoConf::AutoConfGroup &g);
    static const std::array<QString, 10> ModelClassNames;

    // Enabling rules.
    void UpdateButtons();
    void EnableRun(bool enabled);
    void EnableModeTab(int tab, bool enabled);
    void EnableServiceStart(bool enabled);
    void EnableServiceInstall(bool enabled);
    void DisableServiceControls();
    void RefreshServiceState();

    // File commands; true when the file was written (or read).
    bool SaveEnv();
    bool SaveEnvFile();
    bool SaveEnvFileAs();
    bool LoadEnvFile();

    // Group list commands.
    void AddClicked();
    void EditClicked();
    void DeleteClicked();
    void UpClicked();
    void DownClicked();

    // The interactive server: the Run/Stop toggle, its one-shot start and the
    // window's part of a stop.
    void RunStop();
    void ListenConnections();
    void StopInteractive();
    bool ServerStarted() const { return m_started; }
    InteractiveServer &server() { return *m_server; }

    // Pictures of the Run button and the menus: 1 run, 2 stop, 3 save, 4 exit.
    QIcon ButtonPicture(int index) const;

    // The port in the port box: a whole number from 1 to 65535, else 0.
    int PortNumber() const;

    int SelectedGroup = 0;
    QString BaseCaption;
    QString ParentKey;

    QMenu *mnuFile = nullptr;
    QAction *mnuLoad = nullptr;
    QAction *mnuSave = nullptr;
    QAction *mnuSaveAs = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuAdvanced = nullptr;
    QMenu *mnuInteract = nullptr;
    QAction *mnuStart = nullptr;
    QAction *mnuStop = nullptr;
    QMenu *mnuService = nullptr;
    QAction *mnuServiceInstall = nullptr;
    QAction *mnuServiceUninstall = nullptr;
    QAction *mnuServiceStart = nullptr;
    QAction *mnuServiceStop = nullptr;

    QGroupBox *frmEnv = nullptr;
    QLabel *lblPort = nullptr;
    QLineEdit *txtPort = nullptr;
    QCheckBox *chkManual = nullptr;
    QCheckBox *chkAutoRead = nullptr;
    QCheckBox *chkAnalyseFW = nullptr;
    QTreeWidget *lsvAutoList = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdEdit = nullptr;
    QPushButton *cmdDelete = nullptr;
    QToolButton *cmdUp = nullptr;
    QToolButton *cmdDown = nullptr;
    QTabWidget *SSTabMode = nullptr;
    QPushButton *cmdRun = nullptr;
    QGroupBox *frmStatus = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdCancel = nullptr;
    ServiceModeTab *serviceTab = nullptr;
    QPushButton *cmdExit = nullptr;
    QTimer *tmrStartService = nullptr;

    // The dialogs this window opened (null until first used).
    frmAddEditGroup *editor() const { return m_editor; }
    frmNewSN *newDeviceDialog() const { return m_newSN; }

protected:
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    frmAutoConfig();
    void open(const QString &kparent);
    void showTable();
    void selectionChanged();
    void setModified() { mAutoConf::AutoConfModified = true; }
    void serverStopped();
    bool writeFile(const QString &path);
    bool openNewGroupDialog(const QString &mac, const QString &version);
    bool takesInput() const;
    void setServing(bool on);
    QString fileFilter() const;

    std::unique_ptr<InteractiveServer> m_server;
    QPointer<frmAddEditGroup> m_editor;
    QPointer<frmNewSN> m_newSN;
    bool m_rebuilding = false;
    bool m_started = false;   // Run pressed, until the server has stopped
    bool m_listening = false; // inside ListenConnections
    QString m_chosenFile;     // the file the administrator last loaded or saved
};
