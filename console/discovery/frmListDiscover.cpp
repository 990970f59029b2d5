#include "frmListDiscover.h"
#include "frmDiscover.h"

#include "HostLookup.h"
#include "Inventory.h"
#include "Prompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "mDeviceInfo.h"
#include "mOrvaDevice.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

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

// The names that resolve, looked up on a worker thread while the window
// waits (a slow DNS server does not freeze the console).
QSet<QString> resolving(const QStringList &names)
{
    QSet<QString> ok;
    if (frmListDiscover::Resolver) {
        for (const QString &n : names)
            if (frmListDiscover::Resolver(n))
                ok.insert(n);
        return ok;
    }
    QEventLoop loop;
    QThread *t = QThread::create([&ok, names] {
        for (const QString &n : names) {
            quint32 addr = 0;
            if (vesk::hostlookup::resolveIPv4(n, addr) == vesk::hostlookup::Answer::Found)
                ok.insert(n);
        }
    });
    QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    loop.exec();
    t->wait();
    delete t;
    return ok;
}
}

frmListDiscover *frmListDiscover::instance() { return g_window; }

frmListDiscover::frmListDiscover(frmDiscover *opener) : QWidget(nullptr, Qt::Window), m_opener(opener)
{
    setObjectName(QStringLiteral("frmListDiscover"));
    setWindowTitle(QStringLiteral("Discover Result"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *v = new QVBoxLayout(this);
    lstDiscover = new QTreeWidget(this);
    lstDiscover->setObjectName(QStringLiteral("lstDiscover"));
    lstDiscover->setRootIsDecorated(false);
    lstDiscover->setColumnCount(6);
    v->addWidget(lstDiscover, 1);
    auto *h = new QHBoxLayout;
    cmdSelectAll = new QPushButton(this);
    cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
    cmdUnselectAll = new QPushButton(this);
    cmdUnselectAll->setObjectName(QStringLiteral("cmdUnselectAll"));
    cmdAccept = new QPushButton(QStringLiteral("Update Database with Selected Devices"), this);
    cmdAccept->setObjectName(QStringLiteral("cmdAccept"));
    cmdCancel = new QPushButton(QStringLiteral("Close"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    h->addWidget(cmdSelectAll);
    h->addWidget(cmdUnselectAll);
    h->addStretch();
    h->addWidget(cmdAccept);
    h->addWidget(cmdCancel);
    v->addLayout(h);

    if (frmMain *m = frmMain::instance())
        setWindowIcon(m->windowIcon());
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    lstDiscover->setSortingEnabled(true);
    lstDiscover->sortByColumn(ColStatus, Qt::AscendingOrder);
    lstDiscover->setHeaderLabels({msg("DISCOVER_LSV_COL1"), msg("DISCOVER_LSV_COL2"), msg("DISCOVER_LSV_COL3"),
                                  msg("DISCOVER_LSV_COL4"), msg("DISCOVER_LSV_COL5"), msg("DISCOVER_LSV_COL6")});
    lstDiscover->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    cmdAccept->setText(msg("IMPORT_AUTOCONF_ACCEPT"));
    cmdSelectAll->setText(msg("MSG_SELECT_ALL"));
    cmdUnselectAll->setText(msg("MSG_UNSELECT_ALL"));
    cmdCancel->setText(msg("IMPORT_AUTOCONF_CANCEL"));
    resize(760, 380);
    if (m_opener)
        m_opener->setEnabled(false);

    connect(lstDiscover, &QTreeWidget::itemChanged, this, &frmListDiscover::updateAccept);
    connect(cmdSelectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
            lstDiscover->topLevelItem(i)->setCheckState(ColStatus, Qt::Checked);
        cmdAccept->setEnabled(true);
    });
    connect(cmdUnselectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
            lstDiscover->topLevelItem(i)->setCheckState(ColStatus, Qt::Unchecked);
        cmdAccept->setEnabled(false);
    });
    connect(cmdAccept, &QPushButton::clicked, this, &frmListDiscover::Accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
}

frmListDiscover::Status frmListDiscover::rowStatus(const QTreeWidgetItem *item) const
{
    return Status(item->data(ColStatus, Qt::UserRole).toInt());
}

void frmListDiscover::updateAccept()
{
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        if (lstDiscover->topLevelItem(i)->checkState(ColStatus) == Qt::Checked) {
            cmdAccept->setEnabled(true);
            return;
        }
    cmdAccept->setEnabled(false);
}

frmListDiscover *frmListDiscover::FillResultList(const QList<discovery::FoundEntry> &found, frmDiscover *opener)
{
    if (g_window)
        g_window->close();
    auto *w = new frmListDiscover(opener);
    g_window = w;
    QSet<QString> macs;
    w->lstDiscover->setSortingEnabled(false);
    for (const discovery::FoundEntry &e : found) {
        QString mac, fqdn, name, fw, comment;
        mOrvaDevice::ParseDeviceInfo(e.info, mac, fqdn, name, fw, comment);
        if (mac.isEmpty() || e.address.isEmpty() || macs.contains(mac.toUpper()))
            continue;
        macs.insert(mac.toUpper());
        w->addRow(e);
    }
    w->lstDiscover->setSortingEnabled(true);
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

void frmListDiscover::StartBox()
{
    show();
    raise();
    updateAccept();
    if (m_pendingNames.isEmpty())
        return;
    // Every distinct name is tried; the question is only about those that fail.
    setEnabled(false);
    const QSet<QString> resolved = resolving(m_pendingNames);
    setEnabled(true);
    QStringList failed;
    for (const QString &n : std::as_const(m_pendingNames))
        if (!resolved.contains(n))
            failed << n;
    bool byAddress = false;
    if (!failed.isEmpty()) {
        const auto a = vesk::prompt::msgBox(msg("DISCOVER_MSG_DHCP1") + QLatin1Char('\n') + msg("DISCOVER_MSG_DHCP2")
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
}

void frmListDiscover::Accept()
{
    Inventory &inv = Inventory::instance();
    frmMain *m = frmMain::instance();
    const bool viaMain = m && &m->inventory() == &inv;
    const QString folder = TargetFolderNode.isEmpty() ? Inventory::RootKey : TargetFolderNode;
    int added = 0, modified = 0, failed = 0;
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        items << lstDiscover->topLevelItem(i);
    lstDiscover->setSortingEnabled(false);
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
            // The MAC is kept as stored: the row shows it upper-cased for the look-up only.
            const QString storedMac = inv.slot(mOrvaDevice::KeyNumber(key)).MACAddress;
            const bool ok = viaMain ? m->ModifyDevice(key, newName, address, storedMac, fw, comment, force)
                                    : inv.ModifyDevice(key, newName, address, storedMac, fw, comment, force);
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
    lstDiscover->setSortingEnabled(true);
    QString text = msg("DISCOVER_RESULT_LIST1") + QLatin1Char(' ') + QString::number(items.size())
                   + QStringLiteral("\r\n\r\n   - ") + msg("DISCOVER_RESULT_LIST2") + QLatin1Char(' ')
                   + QString::number(added) + QStringLiteral("\r\n   - ") + msg("DISCOVER_RESULT_LIST3")
                   + QLatin1Char(' ') + QString::number(modified);
    if (failed > 0)
        text += QStringLiteral("\r\n   - ") + msg("DISCOVER_RESULT_LIST4") + QLatin1Char(' ') + QString::number(failed);
    vesk::prompt::msgBox(text, vesk::prompt::Buttons::Ok,
                         failed > 0 ? vesk::prompt::Icon::Warning : vesk::prompt::Icon::Information,
                         msg("DISCOVER_RESULT_TITLE"));
    close();
}

void frmListDiscover::closeEvent(QCloseEvent *e)
{
    if (!isEnabled()) { // the name look-ups are running
        e->ignore();
        return;
    }
    e->accept();
    if (g_window == this)
        g_window = nullptr;
    if (!m_closed) {
        m_closed = true;
        if (m_opener) {
            m_opener->setEnabled(true);
            m_opener->AfterList();
        }
    }
    deleteLater();
}
