#pragma once
// The group editor: creates a new auto-configuration group or changes one,
// from and into mAutoConf::GroupEditBuffer.
#include "HostedDialog.h"

#include <QStringList>

class AutoConfGroupHost;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class frmAddEditGroup : public HostedDialog {
    Q_OBJECT
public:
    // The dialog deletes itself when it closes (HostedDialog).
    explicit frmAddEditGroup(AutoConfGroupHost &host);
    // n: the group's index, -1 for a new group. Shows the dialog filled from
    // GroupEditBuffer and returns; OK calls the host's AddNewGroup or EditGroup.
    // The host's window stays disabled until the dialog closes.
    void AddEditGroup(int n, const QString &title);

    // The ten model classes of rule type 0, by position (texts of the devices,
    // not translated).
    static const QStringList &ModelClasses();

    // A serial-list value: a 12-character serial number (either case),
    // optionally followed by ",name,ip,netmask,router" with any of the four
    // empty; the name without blanks, the three addresses IPv4.
    static bool IsValidSerialEntry(const QString &text);
    // The per-device values a serial-list value may carry, each optional: a
    // name without blanks or commas, and IPv4 addresses (four numbers of 0 to
    // 255) for the rest.
    static bool AreValidDeviceValues(const QString &name, const QString &ip, const QString &netmask,
                                     const QString &router);
    // "a.b.c.d/x" with x from 1 to 32.
    static bool IsValidSubnet(const QString &text);
    // The form a serial-list or range value is stored in: its serial number
    // (the first 12 characters) in upper case, the rest as typed. The matcher
    // compares serial numbers as the devices report them, in upper case.
    static QString StoredSerialText(const QString &text);

    QGroupBox *frmGroup = nullptr, *frmOperation = nullptr;
    QLabel *lblGroupName = nullptr, *lblType = nullptr, *lblValues = nullptr, *lblEndRange = nullptr,
           *lblTypeAC = nullptr, *lblPassword = nullptr, *lblFirmware = nullptr, *lblSetup = nullptr,
           *lblLogo = nullptr;
    QLineEdit *txtGroupName = nullptr, *txtAdd = nullptr, *txtEndRange = nullptr, *txtPassword = nullptr,
              *txtFWFile = nullptr, *txtSetUpFile = nullptr, *txtLogoFile = nullptr;
    QComboBox *cbxType = nullptr, *cbxValues = nullptr, *cbxTypeAC = nullptr;
    QListWidget *lsvListElement = nullptr;
    QPushButton *cmdAdd = nullptr, *cmdDel = nullptr, *cmdFWBrowse = nullptr, *cmdSetupBrowse = nullptr,
                *cmdLogoBrowse = nullptr, *cmdOK = nullptr, *cmdCancel = nullptr;
    QCheckBox *chkPreserve = nullptr, *chkResetAC = nullptr, *chkLogo = nullptr;

    // The entry of the value list the next Delete removes; -1: none.
    int SelectedPosition() const { return m_selected; }
    // True while the two range boxes hold a valid range.
    bool RangeValid() const { return m_rangeValid; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LayoutForType();
    void FillValueList();
    void UpdateListButtons();
    void UpdateOK();
    void TypeChosen(int index);
    void FirmwareRule();
    void PreserveRule();
    void LogoRule();
    void AddEntry();
    void DeleteEntry();
    void EditedEntry(int row, const QString &text);
    void CheckBeginning();
    void CheckRange();
    void SelectRow(int row);
    bool BeginningValid() const;
    void OK();

    AutoConfGroupHost &m_host;
    int m_group = -1;
    int m_layoutType = 0;  // the element type the value controls show
    int m_selected = -1;
    bool m_rangeValid = false;
    bool m_filling = false; // the list is being rebuilt
};
