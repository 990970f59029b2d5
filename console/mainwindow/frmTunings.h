#pragma once
#include "frmTuningsPasswd.h"

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class SqlStore;

// Text naming the adapter that holds the console's address; the tooltip of
// the address box.
namespace mVariable {
extern QString ConsoleNicText;
}

// The console's preferences: six tabs over the settings, written back on
// Save Settings; the database switch between text files and the SQL tables.
class frmTunings : public QDialog, public frmTuningsPasswd {
    Q_OBJECT
public:
    explicit frmTunings(QWidget *parent = nullptr);
    ~frmTunings() override;

    // The Preferences command: loads the dialog and shows it on the Network tab.
    static frmTunings *ShowTunings();
    // The start-up's way in after a failed SQL open: loads the dialog and,
    // 200 ms later, brings it up on the Database tab.
    static frmTunings *CheckSQL();

    // The load, every step in order (the dialog is not shown by it).
    void Form_Load();

    // ---- the rules, run on every change of their controls and at load ----
    void ApplyProtocolRule();
    void ApplyDatabaseTypeRule();
    void ApplySqlButtonRule();
    void ApplyNotifyRule();
    void ApplyVNCKeyRule();
    void ApplyEmulatorRule();
    void ApplyArchiveRule();
    void ApplyPasswdBoxRule();
    // Save Settings is enabled while the archive folder is not empty and,
    // with the password box ticked, both password entries are the same.
    void ApplySaveRule();

    // ---- buttons --------------------------------------------------------
    void cmdSQL_Click();
    void cmdClose_Click();   // Save Settings
    void cmdDiscard_Click(); // Discard and Exit
    void cmdOpenDB_Click();
    void cmdOpenExe_Click();
    void BrowseFolderInto(QLineEdit *box, const char *titleKey);

    // Offers to save a modified text database before another one replaces
    // it; false when the save was asked for and failed (the switch is off).
    bool SaveDatabaseBeforeSwitch();

    // The SQL store the inventory uses in SQL mode: the one installed in the
    // inventory when there is one, else the module's own.
    static SqlStore &ConsoleSqlStore();

    // Host name given to the database lock when the switch takes it.
    static inline QString LockHostName;

    // ---- controls, by their names ----------------------------------------
    QTabWidget *SSTab1 = nullptr;
    QPushButton *cmdClose = nullptr, *cmdDiscard = nullptr;
    QTimer *tmrZorder = nullptr;
    QListWidget *flbDummy = nullptr;
    // Network
    QLabel *Label12 = nullptr, *lblNetIP = nullptr, *Label9 = nullptr, *lblTakeIP = nullptr, *Label25 = nullptr,
           *Label21 = nullptr, *Label24 = nullptr, *lblDHCPServer = nullptr, *lblDNSCache = nullptr,
           *lblStopDNS1 = nullptr, *lblStopDNS2 = nullptr;
    QLineEdit *txtNetIP = nullptr, *txtRemoteControlPort = nullptr, *txtVNCPort = nullptr;
    QCheckBox *chkNotify = nullptr, *ChkTakeIP = nullptr, *chkDHCPServer = nullptr, *chkStopDNS1 = nullptr,
              *chkStopDNS2 = nullptr;
    // General
    QLabel *Label2 = nullptr, *lblLang = nullptr, *lblCmdOpt = nullptr, *Label26 = nullptr, *Label13 = nullptr,
           *Label8 = nullptr, *Label27 = nullptr, *Label28 = nullptr, *Label29 = nullptr;
    QComboBox *cbxLang = nullptr, *cbxXmlRsh = nullptr;
    QLineEdit *txtXMLPort = nullptr, *txtRSHLocalPort = nullptr, *txtMaxReboot = nullptr;
    QCheckBox *chkForceSetup = nullptr, *chkAddNew = nullptr;
    // Default folders
    QLabel *Label14 = nullptr, *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr;
    QLineEdit *txtDefFirm = nullptr, *txtDefSetup = nullptr, *txtDefInfo = nullptr;
    QPushButton *cmdDefFirm = nullptr, *cmdDefSetup = nullptr, *cmdDefInfo = nullptr;
    // Database
    QLabel *Label15 = nullptr, *Label22 = nullptr, *Label3 = nullptr, *Label10 = nullptr, *Label23 = nullptr,
           *Label4 = nullptr, *lblArchiveFolder = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label30 = nullptr;
    QComboBox *cbxTypeDB = nullptr;
    QLineEdit *txtDBFile = nullptr, *txtSQLServer = nullptr, *txtSQLUser = nullptr, *txtSQLPassword = nullptr,
              *txtSQLDBName = nullptr, *txtArchiveFolder = nullptr;
    QPushButton *cmdOpenDB = nullptr, *cmdSQL = nullptr, *CmdArchiveFolder = nullptr;
    QCheckBox *chkLockDB = nullptr, *chkArchiveSetup = nullptr, *chkAlwaysIP = nullptr, *chkKeepName = nullptr;
    // Password
    QLabel *Label16 = nullptr, *Label1 = nullptr, *lblPwd1 = nullptr, *lblPwd2 = nullptr;
    QCheckBox *chkPasswd = nullptr;
    QLineEdit *txtPwd1 = nullptr, *txtPwd2 = nullptr;
    // Remote Access
    QLabel *Label18 = nullptr, *lblEncrypt = nullptr, *lblTimer = nullptr, *lblOvviewer = nullptr,
           *lblVNCexit = nullptr, *Label17 = nullptr, *Label11 = nullptr, *lblTelnetCmd = nullptr,
           *lblTelnetOpt = nullptr, *lblFont = nullptr;
    QCheckBox *chkEncrypt = nullptr, *chkOvViewerDB = nullptr, *chkTelnet = nullptr;
    QComboBox *cbxTimer = nullptr, *cbxVNCModifier = nullptr, *cbxVNCKey = nullptr, *cbxFont = nullptr;
    QLineEdit *txtTelnetCmd = nullptr, *txtTelnetOpt = nullptr;
    QPushButton *cmdOpenExe = nullptr;

signals:
    // After the closing path ran (the dialog is about to go).
    void unloaded();

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    void buildWidgets();
    void centreOnScreen();
    void fillLanguageList();
    void queryDnsCache();
    bool switchToSql();
    void switchToTextFile(const QString &path);
    bool takeFile(const QString &path, bool load);
    bool portsAccepted();
    void writeSettings();
    bool runDnsActions(); // false: its wait was cancelled
    void closingPath();

    QString m_lastDialogDir; // where the two file dialogs left off
    QString m_dnsCaption;
    bool m_closed = false;
    bool m_pwdStoreFailed = false;
};
