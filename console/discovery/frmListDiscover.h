#pragma once
#include "DiscoveryScan.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class frmDiscover;

// The devices a discovery run found, compared with the inventory: to be
// added, to be modified, already there. The marked rows are taken into the
// inventory under the folder discovery was opened from.
class frmListDiscover : public QWidget {
    Q_OBJECT
public:
    enum Status { ToModify = 1, ToAdd = 2, AlreadyThere = 3 };
    enum Column { ColStatus, ColName, ColAddress, ColMac, ColFirmware, ColComment };

    // Builds the rows and shows the window over the disabled opener (which
    // gets AfterList when the window closes); settles the DNS question.
    static frmListDiscover *FillResultList(const QList<discovery::FoundEntry> &found, frmDiscover *opener);
    static frmListDiscover *instance();

    // Tests: names that resolve (all others do not); unset: the system's resolver.
    static inline std::function<bool(const QString &fqdn)> Resolver;

    QTreeWidget *lstDiscover = nullptr;
    QPushButton *cmdAccept = nullptr, *cmdSelectAll = nullptr, *cmdUnselectAll = nullptr, *cmdCancel = nullptr;

    void Accept();
    // The FQDNs the DNS question is about, in list order (one each).
    QStringList PendingNames() const { return m_pendingNames; }
    Status rowStatus(const QTreeWidgetItem *item) const;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    explicit frmListDiscover(frmDiscover *opener);
    void addRow(const discovery::FoundEntry &e);
    void StartBox();
    void updateAccept();

    QPointer<frmDiscover> m_opener;
    QStringList m_pendingNames;
    bool m_closed = false;
};
