#pragma once
#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

#include "mTransaction.h"

class Inventory;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUdpSocket;
namespace vesk {
class WaitScope;
}
namespace vesk::ui {
class CheckListButtons;
}

// The import window of the transaction file: one row per MAC, ticked; Accept
// asks each ticked device by SNMP (when chkSNMP is ticked), then adds the new
// devices under the target folder and updates the known ones, and removes the
// file unless the database is open read-only. Cancel keeps the file.
// The file is read beside the window and the list filled, and Accept run, in
// short rounds that serve the window's events; lblProgress says how far.
// Cancel, Escape or the close box during Accept stop it after the row under
// way: the devices imported stay, and only the records of the rows done
// leave the file. The records leave it beside the window, which answers
// meanwhile. A click on a column's header sorts the list in rounds too.
class frmImportAutoConf : public QDialog {
    Q_OBJECT
public:
    explicit frmImportAutoConf(Inventory &inventory, QWidget *parent = nullptr);
    explicit frmImportAutoConf(QWidget *parent = nullptr);
    ~frmImportAutoConf() override;

    // Opens the window for the file, modally, with new devices going under
    // targetFolder (the main window's TargetFolderNode); returns when it closes.
    static void ShowImport(const QString &path, bool fromMenu, const QString &targetFolder);

    // Reads the file and fills the list, serving the window's events in
    // rounds; Accept and the ticks stay refused until the list is whole.
    // A close meanwhile ends the fill: filled() is then false.
    void InitBox(const QString &path, bool fromMenu);
    bool filled() const { return m_filled; }
    void SendSnmpRequest(const QString &address);
    void Accept();
    // Accept was stopped before its last row.
    bool stopped() const { return m_stopped; }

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
    // 10 seconds, then the box that names the file.
    static inline int LockWaitMs = 10000;
    // The removal's rewrite of the file, once locked: past this it is given
    // up and the file stays as it was (a volume that does not answer).
    static inline int RemovalWaitMs = 60000;
    // The longest stretch of the fill or of Accept between two rounds of
    // the window's events.
    static inline int WorkRoundMs = 20;

    // Controls by their names, for tests.
    QLabel *lblExplain = nullptr;
    QLabel *lblProgress = nullptr;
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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void updateAccept();
    // The header's sort: the order worked out, then the rows taken out and
    // put back in it, in rounds that serve the window's events.
    void sortRows(int column, Qt::SortOrder order);
    // Cancel, Escape or the close box during Accept: it ends after the row
    // under way.
    void stopAccept();
    // Removes the records read from the file (after a stop, only those of
    // the MACs done), beside the window; a box says what failed.
    void removeRecords(vesk::WaitScope &wait, QSet<QString> doneMacs);
    // Whether the inventory has room for one more device.
    bool roomForDevice() const;
    // Accept, the ticks and the buttons that change them, refused while
    // the list fills or Accept runs.
    void setWorking(bool working);
    // Between columns, round serves the window's events.
    void fitColumns(const std::vector<int> *widest, const std::function<void()> &round = {});
    void fitRow(QTreeWidgetItem *item);
    void showBold(QTreeWidgetItem *item);
    void readPending();
    QString addDevice(const QString &parent, const QString &name, const QString &address, const QString &mac,
                      const QString &version, const QString &comment);
    bool modifyDevice(const QString &key, const QString &name, const QString &address, const QString &mac,
                      const QString &version, const QString &comment);

    Inventory &m_inv;
    vesk::ui::CheckListButtons *m_ticks = nullptr;
    bool m_stop = false;
    bool m_stopped = false;
    mTransaction::ReadRecords m_records; // the records read, removed after the import
    qint64 m_left = 0; // records beyond one import's most, left for the next
    bool m_read = false;
    bool m_filled = false;
    bool m_working = false;
    // The row being imported, drawn bold by the list's delegate.
    const QTreeWidgetItem *m_bold = nullptr;
    // While the columns are measured, every row counts as bold.
    bool m_measureBold = false;
    // The order the list's rows are in.
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
