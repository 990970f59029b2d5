#include "frmImportAutoConf.h"

#include "CheckListButtons.h"
#include "Inventory.h"
#include "Prompt.h"
#include "Pump.h"
#include "Settings.h"
#include "SysDescrQuery.h"
#include "TextCodec.h"
#include "frmMain.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mSNMP.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSet>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <array>
#include <functional>
#include <memory>
#include <numeric>

#include <pthread.h>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
enum Column { ColName = 0, ColAddress = 1, ColMac = 2, ColVersion = 3, ColComment = 4 };
constexpr int ColumnCount = 5;

QString progressText(const char *key, qsizetype done, qsizetype total)
{
    return msg(key).replace(QStringLiteral("xxx"), QString::number(done)).replace(QStringLiteral("yyy"), QString::number(total));
}

// Draws and measures a row in bold where the window says so. A font set on
// the cells instead would make the view measure the row again at each
// change, and keep a font per cell.
class ImportRowDelegate : public QStyledItemDelegate {
public:
    ImportRowDelegate(std::function<bool(const QModelIndex &)> bold, QObject *parent)
        : QStyledItemDelegate(parent), m_bold(std::move(bold))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_bold(index)) {
            option->font.setBold(true);
            option->fontMetrics = QFontMetrics(option->font);
        }
    }

private:
    std::function<bool(const QModelIndex &)> m_bold;
};

// Whether this thread can start another now: false at the task limit.
bool threadCanStart()
{
    pthread_t t;
    if (const int err = ::pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr); err != 0)
        return err != EAGAIN;
    ::pthread_join(t, nullptr);
    return true;
}

// The rows with the longest texts of each column, in the list's order: a
// column is as wide as the widest of these (with the rows the view itself
// samples), so that it is measured once, not row by row.
constexpr int WidestPerColumn = 16;

// What the read beside the window hands over: it owns all of it, for a
// wait that ends first leaves it to finish alone.
struct FileRead {
    QString path;
    bool useAlwaysIP = false;
    mTransaction::ReadResult result = mTransaction::ReadResult::ReadError;
    QList<mTransaction::Row> rows;
    mTransaction::ReadRecords records;
    QString why;
    qint64 left = 0;
    std::array<std::vector<int>, ColumnCount> widest;

    // The rows' order in the list: sorted on the name, as the list's own
    // stable sort orders them (case-sensitive, equal names in the file's
    // order).
    std::vector<int> order;

    void run()
    {
        result = mTransaction::ReadFile(path, useAlwaysIP, rows, &records, &why, &left);
        order.resize(size_t(rows.size()));
        for (int i = 0; i < int(order.size()); ++i)
            order[size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return rows.at(a).Name < rows.at(b).Name; });
        for (int c = 0; c < ColumnCount; ++c) {
            const auto length = [this, c](int i) {
                const mTransaction::Row &r = rows.at(i);
                switch (c) {
                case ColName: return r.Name.size();
                case ColAddress: return r.Address.size();
                case ColMac: return r.Mac.size();
                case ColVersion: return r.Version.size();
                default: return r.Comment.size();
                }
            };
            // Positions in the list, not in the file.
            std::vector<int> at(order.size());
            for (int i = 0; i < int(at.size()); ++i)
                at[size_t(i)] = i;
            const auto longer = [&](int a, int b) { return length(order[size_t(a)]) > length(order[size_t(b)]); };
            if (int(at.size()) > WidestPerColumn) {
                std::nth_element(at.begin(), at.begin() + WidestPerColumn, at.end(), longer);
                at.resize(WidestPerColumn);
            }
            widest[size_t(c)] = std::move(at);
        }
    }
};
}

frmImportAutoConf::frmImportAutoConf(QWidget *parent) : frmImportAutoConf(Inventory::instance(), parent) {}

frmImportAutoConf::frmImportAutoConf(Inventory &inventory, QWidget *parent) : QDialog(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmImportAutoConf"));
    build();
}

frmImportAutoConf::~frmImportAutoConf()
{
    // Nothing this window hears of its children reaches it once it is going:
    // they go after this, and tell of their rows as they do.
    m_ticks->onTicks = nullptr;
    lstDiscover->viewport()->removeEventFilter(this);
    lstDiscover->removeEventFilter(this);
    disconnect(lstDiscover->header(), nullptr, this, nullptr);
}

void frmImportAutoConf::build()
{
    auto *v = new QVBoxLayout(this);
    lblExplain = new QLabel(this);
    lblExplain->setObjectName(QStringLiteral("lblExplain"));
    lblExplain->setWordWrap(true);
    v->addWidget(lblExplain);

    lstDiscover = new QTreeWidget(this);
    lstDiscover->setObjectName(QStringLiteral("lstDiscover"));
    lstDiscover->setRootIsDecorated(false);
    lstDiscover->setColumnCount(ColumnCount);
    // Every row as high as the first: a change of a row's text or of the
    // bold row measures nothing again.
    lstDiscover->setUniformRowHeights(true);
    lstDiscover->setItemDelegate(new ImportRowDelegate(
        [this](const QModelIndex &index) {
            return m_measureBold || (m_bold && lstDiscover->itemFromIndex(index) == m_bold);
        },
        lstDiscover));
    lstDiscover->viewport()->installEventFilter(this);
    lstDiscover->installEventFilter(this);
    v->addWidget(lstDiscover, 1);

    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    v->addWidget(lblProgress);

    chkSNMP = new QCheckBox(this);
    chkSNMP->setObjectName(QStringLiteral("chkSNMP"));
    v->addWidget(chkSNMP);

    m_ticks = vesk::ui::addCheckListButtons(this, v, lstDiscover, ColName);
    cmdSelectAll = m_ticks->selectAll;
    cmdUnselectAll = m_ticks->unselectAll;
    cmdAccept = m_ticks->accept;
    cmdCancel = m_ticks->cancel;

    sckSNMP = new QUdpSocket(this);
    sckSNMP->setObjectName(QStringLiteral("sckSNMP"));
    connect(sckSNMP, &QUdpSocket::readyRead, this, &frmImportAutoConf::readPending);

    // Loading: translated and restyled, report view sorted on the name, topmost.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    lstDiscover->setHeaderLabels({msg("DISCOVER_LSV_COL2"), msg("DISCOVER_LSV_COL3"), msg("DISCOVER_LSV_COL4"),
                                  msg("DISCOVER_LSV_COL5"), msg("DISCOVER_LSV_COL6")});
    // Sorted on the name, and on a header's click; not the view's own
    // sorting, which sorts the whole list again after each insert and
    // each change of a name.
    lstDiscover->header()->setSortIndicator(ColName, Qt::AscendingOrder);
    lstDiscover->header()->setSortIndicatorShown(true);
    lstDiscover->header()->setSectionsClickable(true);
    connect(lstDiscover->header(), &QHeaderView::sortIndicatorChanged, this, &frmImportAutoConf::sortRows);
    chkSNMP->setText(msg("IMPORT_AUTOCONF_SNMP"));
    cmdSelectAll->setText(msg("MSG_SELECT_ALL"));
    cmdUnselectAll->setText(msg("MSG_UNSELECT_ALL"));
    cmdAccept->setText(msg("IMPORT_AUTOCONF_ACCEPT"));
    cmdCancel->setText(msg("IMPORT_AUTOCONF_CANCEL"));
    // Enter accepts, whichever button happens to be first.
    for (QPushButton *b : {cmdSelectAll, cmdUnselectAll, cmdCancel})
        b->setAutoDefault(false);
    cmdAccept->setDefault(true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(640, 360);

    // Nothing to accept until a file is listed.
    cmdAccept->setEnabled(false);
    // The ticks are counted as they change: no look through the list.
    m_ticks->onTicks = [this] { updateAccept(); };
    connect(cmdAccept, &QPushButton::clicked, this, &frmImportAutoConf::Accept);
    connect(cmdCancel, &QPushButton::clicked, this, &frmImportAutoConf::reject);
    // Cancel closes the window: live while the file is read beside it.
    vesk::keepLive(cmdCancel);
}

void frmImportAutoConf::updateAccept()
{
    // not a second import inside the running one, nor a list half ticked
    cmdAccept->setEnabled(!m_working && !Busy && !m_ticks->changing() && m_ticks->ticked() > 0);
}

bool frmImportAutoConf::roomForDevice() const { return m_inv.NextNodeId() < Inventory::DeviceTableSize; }

void frmImportAutoConf::setWorking(bool working)
{
    m_working = working;
    for (QWidget *w : {static_cast<QWidget *>(cmdAccept), static_cast<QWidget *>(cmdSelectAll),
                       static_cast<QWidget *>(cmdUnselectAll)})
        w->setEnabled(!working);
    lstDiscover->header()->setSectionsClickable(!working);
}

bool frmImportAutoConf::eventFilter(QObject *watched, QEvent *event)
{
    // The ticks are refused while the list fills or Accept runs: a partial
    // list is never accepted, and Accept imports the rows ticked when it
    // began. The list still scrolls.
    if (m_working && (watched == lstDiscover->viewport() || watched == lstDiscover)) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return watched == lstDiscover->viewport();
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key == Qt::Key_Space || key == Qt::Key_Select;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmImportAutoConf::InitBox(const QString &path, bool fromMenu)
{
    TransactionPath = path;
    setWindowTitle(path);
    Busy = false;
    m_filled = false;
    QString explain = msg("MAIN_MSG_TRANSACTION1") + QStringLiteral("\r\n") + msg("MAIN_MSG_TRANSACTION2");
    if (!fromMenu)
        explain += QStringLiteral("\r\n") + msg("MAIN_MSG_TRANSACTION3");
    lblExplain->setText(explain);
    chkSNMP->setChecked(true);
    lstDiscover->clear();
    m_bold = nullptr;
    setWorking(true);
    lblProgress->setText(msg("IMPORT_AUTOCONF_READING"));

    // A close meanwhile (the close box, Escape, Cancel) ends the fill; the
    // window closes once this returns, and keeps the file.
    vesk::WaitScope wait(this);
    auto read = std::make_shared<FileRead>();
    read->path = path;
    read->useAlwaysIP = Settings.DBUseAlwaysIP == 1;
    constexpr qint64 readBound = 24LL * 3600 * 1000; // the user's close ends it first
    // At the task limit the read waits for a thread, and the window says so
    // (a read that never moves would look like a hung file); the wait asks
    // between its rounds, until the read has begun.
    auto begun = std::make_shared<std::atomic<bool>>(false);
    const QString reading = lblProgress->text();
    bool atLimit = false;
    const vesk::CancelFn limitShown = [&] {
        if (!begun->load()) {
            const bool now = !threadCanStart();
            if (now != atLimit) {
                atLimit = now;
                lblProgress->setText(now ? reading + QStringLiteral(" - ") + msg("DISCOVER_MSG_NOTHREAD") : reading);
            }
        } else if (atLimit) {
            atLimit = false;
            lblProgress->setText(reading);
        }
        return false;
    };
    const vesk::WaitResult r = vesk::runBeside(
        [read, begun] {
            begun->store(true);
            read->run();
        },
        readBound, wait.cancel(limitShown));
    if (atLimit)
        lblProgress->setText(reading);
    if (r != vesk::WaitResult::Ready) {
        m_read = false;
        // Refused: every thread beside the windows is held by reads that
        // have not ended, and the program says so.
        if (r != vesk::WaitResult::Cancelled)
            vesk::prompt::msgBox(this, QStringLiteral("Error: ") + path + QStringLiteral(": ")
                                           + (r == vesk::WaitResult::Refused
                                                  ? vesk::refusedText()
                                                  : QString::fromLocal8Bit(strerror(errno))));
        setWorking(false);
        return;
    }
    m_records = std::move(read->records);
    m_left = read->left;
    m_read = read->result == mTransaction::ReadResult::Ok;
    if (read->result == mTransaction::ReadResult::BadHeader)
        vesk::prompt::msgBox(this, QStringLiteral("Error: ") + QStringLiteral("Bad header"));
    else if (read->result == mTransaction::ReadResult::ReadError)
        vesk::prompt::msgBox(this, QStringLiteral("Error: ") + read->why);

    // The rows go in already sorted, a batch at a time, with a round of
    // events whenever a round's time is spent.
    const qsizetype total = read->rows.size();
    QElapsedTimer round;
    round.start();
    QList<QTreeWidgetItem *> batch;
    constexpr int batchRows = 256;
    batch.reserve(batchRows);
    bool cancelled = wait.cancelled();
    for (qsizetype i = 0; i < total && !cancelled; ++i) {
        const mTransaction::Row &row = read->rows.at(read->order[size_t(i)]);
        auto *item = new QTreeWidgetItem;
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setText(ColName, row.Name);
        item->setText(ColAddress, row.Address);
        item->setText(ColMac, row.Mac);
        item->setText(ColVersion, row.Version);
        item->setText(ColComment, row.Comment);
        item->setCheckState(ColName, Qt::Checked);
        batch << item;
        if (batch.size() < batchRows && i + 1 < total)
            continue;
        // Each row's place learnt as it comes: learnt at its first tick
        // change, it would cost Unselect All the square of the rows.
        vesk::ui::CheckListButtons::appendRows(lstDiscover, batch);
        batch.clear();
        if (round.elapsed() >= WorkRoundMs) {
            lblProgress->setText(progressText("IMPORT_AUTOCONF_LISTED", i + 1, total));
            cancelled = !vesk::pauseFor(0, wait.cancel());
            round.restart();
        }
    }
    if (cancelled) {
        // Closed while filling: the list is never offered for Accept.
        lstDiscover->clear();
        m_read = false;
        setWorking(false);
        cmdAccept->setEnabled(false);
        return;
    }
    lblProgress->setText(progressText("IMPORT_AUTOCONF_LISTED", total, total));
    // The texts are shared with the rows: only the list keeps them now.
    vesk::pauseFor(0, wait.cancel());
    read->rows = {};
    read->order = {};
    vesk::pauseFor(0, wait.cancel());
    fitColumns(read->widest.data(), [&wait] { vesk::pauseFor(0, wait.cancel()); });
    setWorking(false);
    m_filled = true;
    // Accept stays available for a file without records: it removes the file.
    cmdAccept->setEnabled(true);
}

void frmImportAutoConf::sortRows(int column, Qt::SortOrder order)
{
    QHeaderView *header = lstDiscover->header();
    // Not while the list fills, Accept runs or the ticks change: the
    // header shows the order the rows are in.
    if (m_working || Busy || m_ticks->changing()) {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(m_sortColumn, m_sortOrder);
        return;
    }
    // Qt's own sort of the list holds the window for seconds at a site's
    // size, and leaves the rows' places as the list learnt them before.
    // The ticks are refused meanwhile, as while the list fills.
    const bool acceptWas = cmdAccept->isEnabled();
    setWorking(true);
    if (m_ticks->sortRows(column, order, WorkRoundMs)) {
        m_sortColumn = column;
        m_sortOrder = order;
    } else {
        // Closed before the rows moved: they stay in the order shown.
        const QSignalBlocker quiet(header);
        header->setSortIndicator(m_sortColumn, m_sortOrder);
    }
    setWorking(false);
    cmdAccept->setEnabled(acceptWas);
}

void frmImportAutoConf::SendSnmpRequest(const QString &address)
{
    QString ip;
    if (mOrvaDevice::IsIPv4(address))
        ip = mOrvaDevice::NormalizeIP(address, true);
    else
        ip = mPing::ResolveHostIP(address);
    QHostAddress host;
    if (ip.isEmpty() || !host.setAddress(ip) || host.protocol() != QAbstractSocket::IPv4Protocol) {
        AnswerText.clear();
        AnswerDone = true;
        return;
    }
    // A fresh connected socket: only the asked agent's answer comes through,
    // and nothing left over from the previous device.
    sckSNMP->abort();
    sckSNMP->connectToHost(host, SnmpPort);
    AnswerText.clear();
    AnswerDone = false;
    if (sckSNMP->write(SysDescrQuery::Request()) < 0)
        AnswerDone = true; // nothing could be sent: no answer to wait for
}

void frmImportAutoConf::readPending()
{
    while (sckSNMP->hasPendingDatagrams()) {
        const QNetworkDatagram d = sckSNMP->receiveDatagram(65536);
        HandleSnmpAnswer(d.data());
    }
}

void frmImportAutoConf::HandleSnmpAnswer(const QByteArray &datagram)
{
    AnswerDone = true;
    QByteArray value;
    const auto r = mSNMP::ReadSysDescr(datagram, value);
    if (r == mSNMP::AnswerResult::BadLengthForm) {
        vesk::prompt::msgBox(this, SysDescrQuery::ParseErrorText);
        return;
    }
    if (r != mSNMP::AnswerResult::Ok)
        return;
    const QString text = mTransaction::DeviceInfoFromSysDescr(value);
    if (!text.isEmpty())
        AnswerText = text;
}

void frmImportAutoConf::showBold(QTreeWidgetItem *item)
{
    if (item == m_bold)
        return;
    const QTreeWidgetItem *old = std::exchange(m_bold, item);
    // Only painted anew (the rows keep their height whatever their font),
    // and only where shown: Accept goes through rows far below the view.
    QWidget *view = lstDiscover->viewport();
    const QModelIndex top = lstDiscover->indexAt(QPoint(0, 0));
    const QModelIndex bottom = lstDiscover->indexAt(QPoint(0, view->height() - 1));
    for (const QTreeWidgetItem *row : {old, static_cast<const QTreeWidgetItem *>(item)}) {
        if (!row || !top.isValid())
            continue;
        const int at = lstDiscover->indexFromItem(row).row();
        if (at >= top.row() && (!bottom.isValid() || at <= bottom.row()))
            view->update(lstDiscover->visualItemRect(row));
    }
}

void frmImportAutoConf::fitColumns(const std::vector<int> *widest, const std::function<void()> &round)
{
    // Each column as wide as its texts: the last one would otherwise take
    // the room of those before it, and an empty Comment leaves them cut.
    // They are measured in bold, as the row being imported shows them: the
    // rows the view samples, and the longest texts of every column.
    m_measureBold = true;
    for (int c = ColName; c <= ColComment; ++c) {
        lstDiscover->resizeColumnToContents(c);
        int width = lstDiscover->columnWidth(c);
        for (const int row : widest[c])
            if (QTreeWidgetItem *item = lstDiscover->topLevelItem(row))
                width = std::max(width, lstDiscover->sizeHintForIndex(lstDiscover->indexFromItem(item, c)).width());
        lstDiscover->setColumnWidth(c, width);
        if (round) {
            m_measureBold = false;
            round();
            m_measureBold = true;
        }
    }
    m_measureBold = false;
}

void frmImportAutoConf::fitRow(QTreeWidgetItem *item)
{
    // A row whose texts changed: its columns widen where it needs it.
    m_measureBold = true;
    for (int c = ColName; c <= ColComment; ++c) {
        const int width = lstDiscover->sizeHintForIndex(lstDiscover->indexFromItem(item, c)).width();
        if (width > lstDiscover->columnWidth(c))
            lstDiscover->setColumnWidth(c, width);
    }
    m_measureBold = false;
}

QString frmImportAutoConf::addDevice(const QString &parent, const QString &name, const QString &address,
                                     const QString &mac, const QString &version, const QString &comment)
{
    frmMain *m = frmMain::instance();
    if (m && &m->inventory() == &m_inv)
        return m->AddDevice(parent, name, address, mac, version, comment);
    return m_inv.AddDevice(parent, name, address, mac, version, comment);
}

bool frmImportAutoConf::modifyDevice(const QString &key, const QString &name, const QString &address,
                                     const QString &mac, const QString &version, const QString &comment)
{
    frmMain *m = frmMain::instance();
    if (m && &m->inventory() == &m_inv)
        return m->ModifyDevice(key, name, address, mac, version, comment, true);
    return m_inv.ModifyDevice(key, name, address, mac, version, comment, true);
}

void frmImportAutoConf::Accept()
{
    if (Busy || m_working)
        return;
    Busy = true;
    m_stop = false;
    m_stopped = false;
    // The ticks, Select All, Unselect All and the SNMP box are refused until
    // the import ends; Cancel stays, to stop it.
    setWorking(true);
    chkSNMP->setEnabled(false);
    // The close box during the import stops it as Cancel does, after the row
    // under way: the window closes once the import has ended. Only the
    // program's quit ends its waits at once.
    vesk::WaitScope wait(this);
    wait.setOnCancel([this, &wait] {
        stopAccept();
        if (!vesk::WaitScope::closing(nullptr))
            wait.resume();
    });
    int added = 0, modified = 0, failed = 0;
    // Once the inventory is full, the other new devices of this import are
    // not offered to it: each would show the same box again (hundreds of
    // thousands on a large file). They stay in the file for the next import.
    bool full = false;
    const QString folder = TargetFolderNode.isEmpty() ? Inventory::RootKey : TargetFolderNode;
    // The rows ticked, as listed (sorted), fixed before any of them changes
    // its name.
    QElapsedTimer round;
    round.start();
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem *item = lstDiscover->topLevelItem(i); item->checkState(ColName) == Qt::Checked)
            items << item;
        if (i % 1024 == 0 && round.elapsed() >= WorkRoundMs) {
            vesk::pauseFor(0, wait.cancel());
            round.restart();
        }
    }
    const bool snmp = chkSNMP->isChecked();
    // The main window's tree takes the devices as they come, but lays
    // itself out and paints once Accept has ended, as its device list
    // fills then: laid out at each round, it went through every device it
    // shows each time, the import's rounds times the site's devices.
    frmMain *m = frmMain::instance();
    vesk::ui::ViewHold tree(m && &m->inventory() == &m_inv ? m->tvNet() : nullptr);
    lblProgress->setText(progressText("IMPORT_AUTOCONF_IMPORTED", 0, items.size()));
    qsizetype handled = 0;
    for (; handled < items.size() && !m_stop; ++handled) {
        QTreeWidgetItem *item = items.at(handled);
        showBold(item);
        const QString address = item->text(ColAddress);
        const QString mac = item->text(ColMac);
        // A new device the inventory has no room for is not asked: it could
        // not be added whatever it answers.
        const bool unplaced = (full || !roomForDevice()) && m_inv.FindDeviceByMAC(mac).isEmpty();
        if (snmp && !unplaced) {
            SendSnmpRequest(address);
            // The quit meanwhile ends the wait for answers; the import goes
            // on with what was listed.
            for (int r = 0; r < 20 && !AnswerDone; ++r) {
                sckSNMP->waitForReadyRead(SnmpRoundMs);
                if (!vesk::pauseFor(0, wait.cancel()))
                    break;
            }
            if (!AnswerText.isEmpty()) {
                QString answerMac, fqdn, name, firmware, comment;
                mOrvaDevice::ParseDeviceInfo(AnswerText, answerMac, fqdn, name, firmware, comment);
                // An answer without any name keeps the listed one: a device
                // is never stored without a name.
                if (!fqdn.isEmpty() || !name.isEmpty())
                    item->setText(ColName, !fqdn.isEmpty() ? fqdn : name);
                item->setText(ColVersion, firmware);
                item->setText(ColComment, comment);
                fitRow(item);
            }
        }
        const QString name = item->text(ColName);
        const QString version = item->text(ColVersion);
        QString comment = item->text(ColComment);
        const QString key = m_inv.FindDeviceByMAC(mac);
        if (!key.isEmpty()) {
            if (modifyDevice(key, name, address, mac, version, comment))
                ++modified;
            else
                ++failed;
        } else {
            if (comment.isEmpty())
                comment = QStringLiteral("From auto-configuration service ");
            // The first device refused shows the inventory's box, once.
            if (!full && !addDevice(folder, name, address, mac, version, comment).isEmpty()) {
                ++added;
            } else {
                ++failed;
                full = full || !roomForDevice();
            }
        }
        if (snmp || round.elapsed() >= WorkRoundMs) {
            if (!m_stop)
                lblProgress->setText(progressText("IMPORT_AUTOCONF_IMPORTED", handled + 1, items.size()));
            if (round.elapsed() >= WorkRoundMs) {
                vesk::pauseFor(0, wait.cancel());
                round.restart();
            }
        }
    }
    showBold(nullptr);
    tree.release();
    m_stopped = handled < items.size();
    m_stop = true; // a stop asked from now on has no row left to stop
    lblProgress->setText(progressText("IMPORT_AUTOCONF_IMPORTED", handled, items.size()));

    // Records beyond one import's most stay in the file: the summary says
    // how many the next import will offer; a stop says how many rows were
    // done and that the others stay.
    QString left;
    if (m_stopped)
        left += QStringLiteral("\r\n\r\n") + msg("IMPORT_AUTOCONF_STOPPED")
                                                 .replace(QStringLiteral("xxx"), QString::number(handled))
                                                 .replace(QStringLiteral("yyy"), QString::number(items.size()))
                                                 .replace(QStringLiteral("zzz"), QString::number(items.size() - handled));
    if (m_left > 0)
        left += QStringLiteral("\r\n\r\n") + msg("IMPORT_AUTOCONF_LEFT").replace(QStringLiteral("xxx"), QString::number(m_left));
    if (added + modified > 0) {
        vesk::prompt::msgBox(this, msg("MAIN_MSG_TRANSACTION4") + QStringLiteral("\r\n\r\n   - ") +
                                 msg("DISCOVER_RESULT_LIST2") + QLatin1Char(' ') + QString::number(added) +
                                 QStringLiteral("\r\n   - ") + msg("DISCOVER_RESULT_LIST3") + QLatin1Char(' ') +
                                 QString::number(modified) + left,
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Information, QStringLiteral("Vesk"));
        m_inv.SetModified(true);
    } else {
        vesk::prompt::msgBox(this, msg("MAIN_MSG_TRANSACTION5") + left);
    }
    // The devices are in the inventory now; only what was read goes away:
    // after a stop, only the records of the rows done (by their MAC), the
    // others staying in order for the next import.
    // A device the inventory refused (full table, SQL error) keeps the file,
    // so that the next import offers it again.
    // A removal that cannot lock, rewrite or delete the file leaves every
    // record in it and says so: the devices are offered again next time.
    // A link planted at the file is replaced, not followed: the user is told.
    if (!m_inv.DatabaseReadOnly() && m_read && failed == 0 && (!m_stopped || handled > 0)) {
        QSet<QString> doneMacs;
        if (m_stopped)
            for (qsizetype i = 0; i < handled; ++i)
                doneMacs.insert(items.at(i)->text(ColMac));
        removeRecords(wait, std::move(doneMacs));
    }
    Busy = false;
    setWorking(false);
    chkSNMP->setEnabled(true);
    done(QDialog::Accepted);
}

namespace {
// The removal beside the window: it owns what it uses, for a wait that ends
// first leaves it to finish alone. The window's give-up and the work's
// replacement of the file exclude each other: the file is replaced whole
// or stays as it was, and the window knows which.
struct Removal {
    enum State { Running, Replacing, GivenUp };
    QString path;
    mTransaction::ReadRecords records;
    QSet<QString> doneMacs; // after a stop: only the records of these go
    bool onlyDone = false;
    int lockWaitMs = 0;
    std::atomic<int> state{Running};
    bool removed = false;
    QString why, note;

    void run()
    {
        QElapsedTimer waited;
        waited.start();
        const auto keepWaiting = [this, &waited] { return state.load() == Running && waited.elapsed() < lockWaitMs; };
        const auto replacing = [this] {
            int running = Running;
            return state.compare_exchange_strong(running, Replacing);
        };
        std::function<bool(const mTransaction::Row &)> which;
        if (onlyDone)
            which = [this](const mTransaction::Row &r) { return doneMacs.contains(r.Mac); };
        removed = mTransaction::RemoveImported(path, std::move(records), &why, &note, keepWaiting, which, replacing);
    }
};
}

void frmImportAutoConf::removeRecords(vesk::WaitScope &wait, QSet<QString> doneMacs)
{
    // The whole file is read and written anew (seconds, at hundreds of
    // thousands of records): beside the window, which answers meanwhile and
    // is held as for any wait; its close is refused, as during the rest of
    // Accept (whose scope this is). The lock held by another program is
    // waited for there, at most LockWaitMs; the rewrite at most
    // RemovalWaitMs more.
    auto removal = std::make_shared<Removal>();
    removal->path = TransactionPath;
    removal->records = std::move(m_records);
    removal->onlyDone = m_stopped;
    removal->doneMacs = std::move(doneMacs);
    removal->lockWaitMs = LockWaitMs;
    const vesk::WaitResult r =
        vesk::runBeside([removal] { removal->run(); }, qint64(LockWaitMs) + RemovalWaitMs, wait.cancel());
    const int err = errno;
    QString why;
    if (r == vesk::WaitResult::Ready) {
        if (!removal->removed)
            why = removal->why;
    } else if (r == vesk::WaitResult::Refused) {
        why = vesk::refusedText();
    } else if (r == vesk::WaitResult::Failed) {
        why = TransactionPath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    } else {
        // Past its bound, or the console's quit.
        int running = Removal::Running;
        const QString given = r == vesk::WaitResult::Cancelled
                                  ? QStringLiteral(": its rewrite was given up as the console ends")
                                  : QStringLiteral(": its rewrite did not end in time and was given up");
        why = removal->state.compare_exchange_strong(running, Removal::GivenUp)
                  ? TransactionPath + given + QStringLiteral(": the file stays as it was")
                  : TransactionPath + QStringLiteral(": its rewrite was being put in place when the wait ended: the "
                                                     "file is replaced whole or stays as it was");
    }
    if (!why.isEmpty())
        vesk::prompt::msgBox(this, msg("IMPORT_AUTOCONF_NOT_REMOVED") + QStringLiteral("\r\n\r\n") + why,
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning, QStringLiteral("Vesk"));
    else if (!removal->note.isEmpty())
        vesk::prompt::msgBox(this, removal->note, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning,
                             QStringLiteral("Vesk"));
}

void frmImportAutoConf::stopAccept()
{
    if (!Busy || m_stop)
        return;
    m_stop = true;
    lblProgress->setText(msg("IMPORT_AUTOCONF_STOPPING"));
}

void frmImportAutoConf::reject()
{
    // Escape and Cancel send no close event: during the import they stop
    // it, as the close box does.
    if (Busy) {
        stopAccept();
        return;
    }
    // While the list fills, held as a close is: the fill ends, then the window.
    if (vesk::WaitScope::holdClose(this))
        return;
    QDialog::reject();
}

void frmImportAutoConf::ShowImport(const QString &path, bool fromMenu, const QString &targetFolder)
{
    frmImportAutoConf w(Inventory::instance(), frmMain::instance());
    w.TargetFolderNode = targetFolder;
    // Shown, and modal, while the list fills: it shows how far the fill is,
    // and the main window takes no action meanwhile.
    w.setWindowModality(Qt::ApplicationModal);
    w.show();
    w.InitBox(path, fromMenu);
    // Closed while it filled (or the program quits): nothing to accept.
    if (!w.filled() || w.isHidden())
        return;
    w.exec();
}
