#pragma once
#include <QDialog>
#include <QList>
#include <QString>

#include "mTransaction.h"

class Inventory;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUdpSocket;

// The import window of the transaction file: one row per MAC, ticked; Accept
// asks each ticked device by SNMP (when chkSNMP is ticked), then adds the new
// devices under the target folder and updates the known ones, and removes the
// file unless the database is open read-only. Cancel keeps the file.
class frmImportAutoConf : public QDialog {
    Q_OBJECT
public:
    explicit frmImportAutoConf(Inventory &inventory, QWidget *parent = nullptr);
    explicit frmImportAutoConf(QWidget *parent = nullptr);
    ~frmImportAutoConf() override;

    // Opens the window for the file, modally, with new devices going under
    // targetFolder (the main window's TargetFolderNode); returns when it closes.
    static void ShowImport(const QString &path, bool fromMenu, const QString &targetFolder);

    void InitBox(const QString &path, bool fromMenu);
    void SendSnmpRequest(const QString &address);
    void Accept();

    QString TransactionPath;
    QString AnswerText;
    bool AnswerDone = false;
    bool Busy = false;
    QString TargetFolderNode; // tree key; the root when empty

    // The agent's port (161); tests use a loopback agent on another port.
    static inline quint16 SnmpPort = 161;
    // One round of the answer wait (100 ms); 20 rounds in all.
    static inline int SnmpRoundMs = 100;
    // The wait for the transaction file's lock held by another program:
    // rounds of 100 ms, 10 seconds in all, then the box that names the file.
    static inline int LockRoundMs = 100;
    static inline int LockWaitMs = 10000;

    // Controls by their names, for tests.
    QLabel *lblExplain = nullptr;
    QTreeWidget *lstDiscover = nullptr;
    QCheckBox *chkSNMP = nullptr;
    QPushButton *cmdSelectAll = nullptr;
    QPushButton *cmdUnselectAll = nullptr;
    QPushButton *cmdAccept = nullptr;
    QPushButton *cmdCancel = nullptr;
    QUdpSocket *sckSNMP = nullptr;

    // The answer handler (DataArrival of sckSNMP), for a datagram in hand.
    void HandleSnmpAnswer(const QByteArray &datagram);

protected:
    void reject() override;

private:
    void build();
    void updateAccept();
    void setRowBold(QTreeWidgetItem *item, bool bold);
    void fitColumns();
    void readPending();
    QString addDevice(const QString &parent, const QString &name, const QString &address, const QString &mac,
                      const QString &version, const QString &comment);
    bool modifyDevice(const QString &key, const QString &name, const QString &address, const QString &mac,
                      const QString &version, const QString &comment);

    Inventory &m_inv;
    mTransaction::ReadRecords m_records; // the records read, removed after the import
    qint64 m_left = 0; // records beyond one import's most, left for the next
    bool m_read = false;
};
