#pragma once
#include "DiscoveryScan.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
namespace vesk::ui {
class CheckListButtons;
}

// The devices a discovery run found, compared with the inventory: to be
// added, to be modified, already there. The marked rows are taken into the
// inventory under the folder discovery was opened from.
class frmListDiscover : public QWidget {
    Q_OBJECT
public:
    enum Status { ToModify = 1, ToAdd = 2, AlreadyThere = 3 };
    enum Column { ColStatus, ColName, ColAddress, ColMac, ColFirmware, ColComment };

    // Builds the rows and shows the window over the disabled opener, which is
    // enabled again and told through closed (when it is still there) once the
    // window closes; settles the DNS question.
    static frmListDiscover *FillResultList(const QList<discovery::FoundEntry> &found, QWidget *opener,
                                           std::function<void()> closed = {});
    static frmListDiscover *instance();

    // Tests: names that resolve (all others do not); unset: the system's
    // resolver. Called on worker threads, several at once.
    static inline std::function<bool(const QString &fqdn)> Resolver;
    // Names looked up at once at most.
    static constexpr int MaxLookups = 32;

    QTreeWidget *lstDiscover = nullptr;
    QPushButton *cmdAccept = nullptr, *cmdSelectAll = nullptr, *cmdUnselectAll = nullptr, *cmdCancel = nullptr;
    // The name check's progress and its cancel, shown while it runs.
    QLabel *lblResolve = nullptr;
    QProgressBar *prgResolve = nullptr;
    QPushButton *cmdAbortResolve = nullptr;

    void Accept();
    // The FQDNs the DNS question is about, in list order (one each).
    QStringList PendingNames() const { return m_pendingNames; }
    Status rowStatus(const QTreeWidgetItem *item) const;
    // True while the names are being checked (before the DNS question).
    bool Checking() const { return m_check != nullptr; }
    // Ends the check: the names not yet resolved count as failing.
    void CancelCheck();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    struct NameCheck;
    frmListDiscover(QWidget *opener, std::function<void()> closed);
    ~frmListDiscover() override;
    void addRow(const discovery::FoundEntry &e);
    void StartBox();
    void updateAccept();
    void nameChecked(const QString &name, bool resolved);
    void stopCheck();
    // notChecked: why no name was checked at all, said in place of the
    // question's first line.
    void settleNames(const QString &notChecked = {});
    // A header's click: the rows sorted on its column.
    void sortRows(int column, Qt::SortOrder order);
    // The rows sorted again on the column they are sorted on (their texts
    // changed), once the ticks are not changing.
    void sortAgain();

    QPointer<QWidget> m_opener;
    std::function<void()> m_whenClosed;
    QStringList m_pendingNames;
    vesk::ui::CheckListButtons *m_ticks = nullptr;
    std::shared_ptr<NameCheck> m_check; // shared with the look-up threads, which may outlive the window
    QSet<QString> m_resolved;
    int m_checked = 0;
    bool m_closed = false;
    // The order the list's rows are in.
    int m_sortColumn = ColStatus;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_sortAgain = false;
};
