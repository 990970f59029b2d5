#include "frmListDiscover.h"

#include "HostLookup.h"
#include "CheckListButtons.h"
#include "Inventory.h"
#include "Prompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mRegistry.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "WindowKeys.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
QPointer<frmListDiscover> g_window;
const QString kJoin = QStringLiteral(" - ");

QString statusText(frmListDiscover::Status s)
{
    switch (s) {
    case frmListDiscover::ToModify:
        return msg("DISCOVER_LISTVIEW1");
    case frmListDiscover::ToAdd:
        return msg("DISCOVER_LISTVIEW2");
    default:
        return msg("DISCOVER_LISTVIEW3");
    }
}

}

// The state the look-up threads share with the window. A blocking look-up
// cannot be ended, only abandoned: the threads hold this object, not the
// window, and report only while the window still listens.
struct frmListDiscover::NameCheck {
    std::mutex lock;
    frmListDiscover *receiver = nullptr; // null once the window stops listening
    QStringList names;
    qsizetype next = 0;
    std::function<bool(const QString &)> resolve;

    static void work(const std::shared_ptr<NameCheck> &c)
    {
        for (;;) {
            QString name;
            {
                std::lock_guard g(c->lock);
                if (!c->receiver || c->next >= c->names.size())
                    return;
                name = c->names.at(c->next++);
            }
            const bool ok = c->resolve(name);
            std::lock_guard g(c->lock);
            // Posted under the lock: the window cannot go away in between, and
            // a call still queued when it does is dropped with it.
            if (frmListDiscover *w = c->receiver)
                QMetaObject::invokeMethod(w, [w, name, ok] { w->nameChecked(name, ok); }, Qt::QueuedConnection);
        }
    }
};

frmListDiscover *frmListDiscover::instance() { return g_window; }

frmListDiscover::frmListDiscover(QWidget *opener, std::function<void()> closed)
    : QWidget(nullptr, Qt::Dialog), m_opener(opener), m_whenClosed(std::move(closed))
{
    setObjectName(QStringLiteral("frmListDiscover"));
    setWindowTitle(QStringLiteral("Discover Result"));
    // A dialog: the window manager learns its owner and keeps it above.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *v = new QVBoxLayout(this);
    lstDiscover = new QTreeWidget(this);
    lstDiscover->setObjectName(QStringLiteral("lstDiscover"));
    lstDiscover->setRootIsDecorated(false);
    lstDiscover->setColumnCount(6);
    v->addWidget(lstDiscover, 1);
    auto *progress = new QHBoxLayout;
    lblResolve = new QLabel(this);
    lblResolve->setObjectName(QStringLiteral("lblResolve"));
    prgResolve = new QProgressBar(this);
    prgResolve->setObjectName(QStringLiteral("prgResolve"));
    prgResolve->setFormat(QStringLiteral("%v / %m"));
    cmdAbortResolve = new QPushButton(this);
    cmdAbortResolve->setObjectName(QStringLiteral("cmdAbortResolve"));
    progress->addWidget(lblResolve);
    progress->addWidget(prgResolve, 1);
    progress->addWidget(cmdAbortResolve);
    v->addLayout(progress);
    lblResolve->hide();
    prgResolve->hide();
    cmdAbortResolve->hide();
    m_ticks = vesk::ui::addCheckListButtons(this, v, lstDiscover, ColStatus);
    cmdSelectAll = m_ticks->selectAll;
    cmdUnselectAll = m_ticks->unselectAll;
    cmdAccept = m_ticks->accept;
    cmdCancel = m_ticks->cancel;

    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    // Sorted on the status, and on a header's click, by the check list: the
    // list's own sort leaves each row's place as the list learnt it before,
    // and every tick after it looked for its row through the whole list
    // (Select All then cost the square of the rows).
    QHeaderView *header = lstDiscover->header();
    header->setSortIndicator(m_sortColumn, m_sortOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &frmListDiscover::sortRows);
    lstDiscover->setHeaderLabels({msg("DISCOVER_LSV_COL1"), msg("DISCOVER_LSV_COL2"), msg("DISCOVER_LSV_COL3"),
                                  msg("DISCOVER_LSV_COL4"), msg("DISCOVER_LSV_COL5"), msg("DISCOVER_LSV_COL6")});
    lstDiscover->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    cmdAccept->setText(msg("IMPORT_AUTOCONF_ACCEPT"));
    cmdSelectAll->setText(msg("MSG_SELECT_ALL"));
    cmdUnselectAll->setText(msg("MSG_UNSELECT_ALL"));
    cmdCancel->setText(msg("IMPORT_AUTOCONF_CANCEL"));
    lblResolve->setText(msg("DISCOVER_MSG3"));
    cmdAbortResolve->setText(msg("DISCOVER_BUTTON2"));
    resize(760, 380);
    if (m_opener)
        m_opener->setEnabled(false);

    // The ticks are counted as they change: no look through the list.
    m_ticks->onTicks = [this] {
        updateAccept();
        if (m_sortAgain && !m_ticks->changing()) {
            m_sortAgain = false;
            QTimer::singleShot(0, this, [this] { sortAgain(); });
        }
    };
    connect(cmdAccept, &QPushButton::clicked, this, &frmListDiscover::Accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdAbortResolve, &QPushButton::clicked, this, &frmListDiscover::CancelCheck);
    cmdAccept->setDefault(true);
    vesk::ui::WindowKeys::install(this, cmdAccept);
}

frmListDiscover::~frmListDiscover()
{
    stopCheck();
}

frmListDiscover::Status frmListDiscover::rowStatus(const QTreeWidgetItem *item) const
{
    return Status(item->data(ColStatus, Qt::UserRole).toInt());
}

void frmListDiscover::updateAccept()
{
    // Not while the address column is not settled yet, nor while Select All
    // or Unselect All goes through the list.
    cmdAccept->setEnabled(!m_check && !m_ticks->changing() && m_ticks->ticked() > 0);
}

frmListDiscover *frmListDiscover::FillResultList(const QList<discovery::FoundEntry> &found, QWidget *opener,
                                                 std::function<void()> closed)
{
    if (g_window)
        g_window->close();
    auto *w = new frmListDiscover(opener, std::move(closed));
    g_window = w;
    QSet<QString> macs;
    for (const discovery::FoundEntry &e : found) {
        QString mac, fqdn, name, fw, comment;
        mOrvaDevice::ParseDeviceInfo(e.info, mac, fqdn, name, fw, comment);
        if (mac.isEmpty() || e.address.isEmpty() || macs.contains(mac.toUpper()))
            continue;
        macs.insert(mac.toUpper());
        w->addRow(e);
    }
    // At once: the window is not shown yet.
    w->m_ticks->sortRows(w->m_sortColumn, w->m_sortOrder, std::numeric_limits<int>::max());
    w->StartBox();
    return g_window; // null when the DNS question was cancelled
}

void frmListDiscover::addRow(const discovery::FoundEntry &e)
{
    QString mac, fqdn, name, fw, comment;
    mOrvaDevice::ParseDeviceInfo(e.info, mac, fqdn, name, fw, comment);
    mac = mac.toUpper();
    const bool combined = !fqdn.isEmpty() && Settings.DBUseAlwaysIP == 0 && fqdn.contains(QLatin1Char('.'));
    const QString addressColumn = combined ? fqdn + kJoin + e.address : e.address;
    if (combined && !m_pendingNames.contains(fqdn))
        m_pendingNames << fqdn;
    if (!fqdn.isEmpty())
        name = fqdn;
    else if (name.isEmpty())
        name = mOrvaDevice::DefaultDeviceName(mac);

    const Inventory &inv = Inventory::instance();
    const QString key = inv.FindDeviceByMAC(mac);
    Status status = ToAdd;
    if (!key.isEmpty()) {
        const DeviceRecord &rec = inv.slot(mOrvaDevice::KeyNumber(key));
        const QString compared = combined ? fqdn : e.address;
        const bool same = (comment.isEmpty() || comment == rec.Comment) && compared == rec.IPAddress
                          && fw == rec.Version && name == inv.nodeText(key);
        status = same ? AlreadyThere : ToModify;
    } else if (comment.isEmpty()) {
        const QLocale loc;
        comment = QStringLiteral("Added ") + loc.toString(QDate::currentDate(), QLocale::ShortFormat)
                  + QLatin1Char(' ') + loc.toString(QTime::currentTime(), QLocale::LongFormat);
    }
    auto *item = new QTreeWidgetItem(lstDiscover);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setText(ColStatus, statusText(status));
    item->setData(ColStatus, Qt::UserRole, int(status));
    item->setText(ColName, name);
    item->setText(ColAddress, addressColumn);
    item->setText(ColMac, mac);
    item->setText(ColFirmware, fw);
    item->setText(ColComment, comment);
    item->setCheckState(ColStatus, status == AlreadyThere ? Qt::Unchecked : Qt::Checked);
}

void frmListDiscover::sortRows(int column, Qt::SortOrder order)
{
    // Refused while the ticks change, and ended by a close before the rows
    // moved: the header shows the order the rows are in.
    if (!m_ticks->sortRows(column, order)) {
        const QSignalBlocker quiet(lstDiscover->header());
        lstDiscover->header()->setSortIndicator(m_sortColumn, m_sortOrder);
        return;
    }
    m_sortColumn = column;
    m_sortOrder = order;
}

void frmListDiscover::StartBox()
{
    show();
    raise();
    updateAccept();
    if (m_pendingNames.isEmpty())
        return;
    // Every distinct name is tried, several at once; the window stays usable
    // and the question that follows is only about the names that fail.
    m_check = std::make_shared<NameCheck>();
    m_check->receiver = this;
    m_check->names = m_pendingNames;
    m_check->resolve = Resolver ? Resolver : [](const QString &n) {
        quint32 addr = 0;
        return vesk::hostlookup::resolveIPv4(n, addr) == vesk::hostlookup::Answer::Found;
    };
    m_resolved.clear();
    m_checked = 0;
    prgResolve->setRange(0, int(m_pendingNames.size()));
    prgResolve->setValue(0);
    lblResolve->show();
    prgResolve->show();
    cmdAbortResolve->show();
    updateAccept();
    const qsizetype threads = qMin<qsizetype>(MaxLookups, m_pendingNames.size());
    int started = 0;
    for (qsizetype i = 0; i < threads; ++i) {
        try {
            // Detached: neither the window nor the program's exit waits for a
            // look-up that hangs.
            std::thread(&NameCheck::work, m_check).detach();
            ++started;
        } catch (const std::system_error &) {
            break;
        }
    }
    if (started == 0) {
        // No thread for any look-up (the task limit): the names were never
        // asked, and the question says so instead of calling them unknown.
        QStringList shown = m_pendingNames.mid(0, 3);
        if (m_pendingNames.size() > shown.size())
            shown << QStringLiteral("...");
        settleNames(mPing::NotLookedUpText(shown.join(QStringLiteral(", "))));
    }
}

void frmListDiscover::nameChecked(const QString &name, bool resolved)
{
    if (!m_check)
        return;
    if (resolved)
        m_resolved.insert(name);
    prgResolve->setValue(++m_checked);
    if (m_checked >= m_pendingNames.size())
        settleNames();
}

void frmListDiscover::CancelCheck()
{
    if (m_check)
        settleNames();
}

void frmListDiscover::stopCheck()
{
    if (!m_check)
        return;
    {
        std::lock_guard g(m_check->lock);
        m_check->receiver = nullptr;
    }
    m_check.reset();
    lblResolve->hide();
    prgResolve->hide();
    cmdAbortResolve->hide();
}

void frmListDiscover::settleNames(const QString &notChecked)
{
    stopCheck();
    updateAccept();
    QStringList failed; // a name whose check was cancelled counts as failing
    for (const QString &n : std::as_const(m_pendingNames))
        if (!m_resolved.contains(n))
            failed << n;
    bool byAddress = false;
    if (!failed.isEmpty()) {
        const auto a = vesk::prompt::msgBox(this, (notChecked.isEmpty() ? msg("DISCOVER_MSG_DHCP1") : notChecked)
                                                      + QLatin1Char('\n') + msg("DISCOVER_MSG_DHCP2")
                                                      + QLatin1Char('\n') + msg("DISCOVER_MSG_DHCP3"),
                                                  vesk::prompt::Buttons::YesNoCancel, vesk::prompt::Icon::None,
                                                  QStringLiteral("Vesk & DHCP"));
        if (a == vesk::prompt::Answer::Cancel) {
            close();
            return;
        }
        if (a == vesk::prompt::Answer::Yes) {
            byAddress = true;
            Settings.DBUseAlwaysIP = 1;
            mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("DBUseAlwaysIP"), 1);
        }
    }
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lstDiscover->topLevelItem(i);
        const QString text = item->text(ColAddress);
        const qsizetype at = text.indexOf(kJoin);
        if (at < 0)
            continue;
        const QString fqdn = text.left(at);
        const bool useAddress = byAddress && failed.contains(fqdn);
        item->setText(ColAddress, useAddress ? text.mid(at + kJoin.size()) : fqdn);
    }
    m_pendingNames.clear();
    // The addresses settled: a list sorted on them is sorted again.
    if (m_sortColumn == ColAddress)
        sortAgain();
}

void frmListDiscover::sortAgain()
{
    // Once Select All or Unselect All has gone through the list, and from
    // a handler of its own.
    if (m_ticks->changing()) {
        m_sortAgain = true;
        return;
    }
    m_ticks->sortRows(m_sortColumn, m_sortOrder);
}

void frmListDiscover::Accept()
{
    if (m_check)
        return; // the addresses are not settled yet
    Inventory &inv = Inventory::instance();
    frmMain *m = frmMain::instance();
    const bool viaMain = m && &m->inventory() == &inv;
    const QString folder = TargetFolderNode.isEmpty() ? Inventory::RootKey : TargetFolderNode;
    int added = 0, modified = 0, failed = 0;
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        items << lstDiscover->topLevelItem(i);
    for (QTreeWidgetItem *item : std::as_const(items)) {
        if (item->checkState(ColStatus) != Qt::Checked)
            continue;
        const QString name = item->text(ColName);
        const QString address = item->text(ColAddress);
        const QString mac = item->text(ColMac);
        const QString fw = item->text(ColFirmware);
        const QString comment = item->text(ColComment);
        const QString key = inv.FindDeviceByMAC(mac);
        switch (rowStatus(item)) {
        case ToModify: {
            if (key.isEmpty())
                break; // left the inventory meanwhile
            const QString newName = mOrvaDevice::IsIPv4(address) ? name : address;
            const bool force = Settings.DBKeepName == 0;
            const bool ok = viaMain ? m->ModifyDevice(key, newName, address, mac, fw, comment, force)
                                    : inv.ModifyDevice(key, newName, address, mac, fw, comment, force);
            ok ? ++modified : ++failed;
            break;
        }
        case ToAdd: {
            const QString k = viaMain ? m->AddDevice(folder, name, address, mac, fw, comment)
                                      : inv.AddDevice(folder, name, address, mac, fw, comment);
            k.isEmpty() ? ++failed : ++added;
            break;
        }
        default:
            break;
        }
    }
    QString text = msg("DISCOVER_RESULT_LIST1") + QLatin1Char(' ') + QString::number(items.size())
                   + QStringLiteral("\r\n\r\n   - ") + msg("DISCOVER_RESULT_LIST2") + QLatin1Char(' ')
                   + QString::number(added) + QStringLiteral("\r\n   - ") + msg("DISCOVER_RESULT_LIST3")
                   + QLatin1Char(' ') + QString::number(modified);
    if (failed > 0)
        text += QStringLiteral("\r\n   - ") + msg("DISCOVER_RESULT_LIST4") + QLatin1Char(' ') + QString::number(failed);
    vesk::prompt::msgBox(this, text, vesk::prompt::Buttons::Ok,
                               failed > 0 ? vesk::prompt::Icon::Warning : vesk::prompt::Icon::Information,
                               msg("DISCOVER_RESULT_TITLE"));
    close();
}

void frmListDiscover::closeEvent(QCloseEvent *e)
{
    stopCheck(); // closing abandons the look-ups still out; nothing is asked
    e->accept();
    if (g_window == this)
        g_window = nullptr;
    if (!m_closed) {
        m_closed = true;
        if (m_opener) {
            m_opener->setEnabled(true);
            if (m_whenClosed)
                m_whenClosed();
        }
    }
    deleteLater();
}
