#pragma once
// The object store window: lists, adds, removes and clears the objects (logo,
// certificates) kept by the selected devices, with the object command. With
// one device it shows the device's list and its usage; with several it only
// adds one object to all of them or clears their stores. It walks its steps
// itself: ping, one XML connection attempt, the command; no RSH, no cancel.
#include "RunAllCmd.h"
#include "StoreList.h"

#include <QString>
#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class frmStore : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 DefaultStoreSize = 98304;

    // Opens the window over TargetList; isRidad: adding is offered after a
    // command (one device of a model that takes objects). Deletes itself when closed.
    static frmStore *InitBox(bool isRidad);
    static frmStore *current();

    explicit frmStore(QWidget *parent = nullptr); // the form's load
    ~frmStore() override;

    // Called by the add-object dialog; runs the add to its end.
    void DoAdd(int myType, const QString &myfile, const QString &myFriendlyName, const QString &myPwd, int myClearAll,
               int myClearLogo);
    // -1 when the object file was refused, 0 when the steps ran.
    int RunStoreCommand(const QString &action, const QString &file, const QString &object, const QString &friendlyName,
                        const QString &certPassword, int clearAll, int clearLogo);
    void ParseStoreList(const QString &text);
    void EnableButtons(bool flag);

    void cmdRefresh_Click();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdClear_Click();
    void cmdPing_Click();
    void cmdCancel_Click();
    void lsvStore_ItemClick();

    int Running = 0;
    int AddAllowed = 0;
    qint64 StoreSize = DefaultStoreSize;
    std::array<QString, StoreList::MaxType + 1> ObjectTypeNames;
    QStringList Targets; // the addresses, names and MACs of TargetList when the window opened
    QStringList TargetNames;
    QStringList TargetMacs;

    RunAllCmd::Run &run() { return m_run; }

    QLabel *lblTarget = nullptr;
    QLabel *lblValTarget = nullptr;
    QComboBox *cbxListIP = nullptr;
    QPushButton *cmdPing = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QLabel *lblStore = nullptr;
    QTreeWidget *lsvStore = nullptr;
    QLabel *lblStoreNotAvailable = nullptr;
    QPushButton *cmdRefresh = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPlainTextEdit *txtStatus = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override; // query-unload

private:
    void buildControls();
    void setup(bool isRidad);
    RunAllCmd::Run m_run;
};
