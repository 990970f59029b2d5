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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QVBoxLayout>

namespace {
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }
enum Column { ColName = 0, ColAddress = 1, ColMac = 2, ColVersion = 3, ColComment = 4 };
}

frmImportAutoConf::frmImportAutoConf(QWidget *parent) : frmImportAutoConf(Inventory::instance(), parent) {}

frmImportAutoConf::frmImportAutoConf(Inventory &inventory, QWidget *parent) : QDialog(parent), m_inv(inventory)
{
    setObjectName(QStringLiteral("frmImportAutoConf"));
    build();
}

frmImportAutoConf::~frmImportAutoConf() = default;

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
    lstDiscover->setColumnCount(5);
    v->addWidget(lstDiscover, 1);

    chkSNMP = new QCheckBox(this);
    chkSNMP->setObjectName(QStringLiteral("chkSNMP"));
    v->addWidget(chkSNMP);

    const vesk::ui::CheckListButtons row = vesk::ui::addCheckListButtons(this, v, lstDiscover, ColName);
    cmdSelectAll = row.selectAll;
    cmdUnselectAll = row.unselectAll;
    cmdAccept = row.accept;
    cmdCancel = row.cancel;

    sckSNMP = new QUdpSocket(this);
    sckSNMP->setObjectName(QStringLiteral("sckSNMP"));
    connect(sckSNMP, &QUdpSocket::readyRead, this, &frmImportAutoConf::readPending);

    // Loading: translated and restyled, report view sorted on the name, topmost.
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    lstDiscover->setHeaderLabels({msg("DISCOVER_LSV_COL2"), msg("DISCOVER_LSV_COL3"), msg("DISCOVER_LSV_COL4"),
                                  msg("DISCOVER_LSV_COL5"), msg("DISCOVER_LSV_COL6")});
    lstDiscover->setSortingEnabled(true);
    lstDiscover->sortByColumn(ColName, Qt::AscendingOrder);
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

    connect(lstDiscover, &QTreeWidget::itemChanged, this, [this] { updateAccept(); });
    // not a second import inside the running one
    connect(cmdSelectAll, &QPushButton::clicked, this, [this] { cmdAccept->setEnabled(!Busy); });
    connect(cmdUnselectAll, &QPushButton::clicked, this, [this] { cmdAccept->setEnabled(false); });
    connect(cmdAccept, &QPushButton::clicked, this, &frmImportAutoConf::Accept);
    connect(cmdCancel, &QPushButton::clicked, this, &frmImportAutoConf::reject);
}

void frmImportAutoConf::updateAccept()
{
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        if (lstDiscover->topLevelItem(i)->checkState(ColName) == Qt::Checked) {
            cmdAccept->setEnabled(!Busy);
            return;
        }
    cmdAccept->setEnabled(false);
}

void frmImportAutoConf::InitBox(const QString &path, bool fromMenu)
{
    TransactionPath = path;
    setWindowTitle(path);
    Busy = false;
    QString explain = msg("MAIN_MSG_TRANSACTION1") + QStringLiteral("\r\n") + msg("MAIN_MSG_TRANSACTION2");
    if (!fromMenu)
        explain += QStringLiteral("\r\n") + msg("MAIN_MSG_TRANSACTION3");
    lblExplain->setText(explain);
    chkSNMP->setChecked(true);
    lstDiscover->clear();

    QList<mTransaction::Row> rows;
    QString why;
    const auto result = mTransaction::ReadFile(path, Settings.DBUseAlwaysIP == 1, rows, &m_records, &why, &m_left);
    m_read = result == mTransaction::ReadResult::Ok;
    if (result == mTransaction::ReadResult::BadHeader)
        vesk::prompt::msgBox(this, QStringLiteral("Error: ") + QStringLiteral("Bad header"));
    else if (result == mTransaction::ReadResult::ReadError)
        vesk::prompt::msgBox(this, QStringLiteral("Error: ") + why);
    lstDiscover->setSortingEnabled(false);
    for (const auto &r : rows) {
        auto *item = new QTreeWidgetItem(lstDiscover);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setText(ColName, r.Name);
        item->setText(ColAddress, r.Address);
        item->setText(ColMac, r.Mac);
        item->setText(ColVersion, r.Version);
        item->setText(ColComment, r.Comment);
        item->setCheckState(ColName, Qt::Checked);
    }
    lstDiscover->setSortingEnabled(true);
    lstDiscover->sortByColumn(ColName, Qt::AscendingOrder);
    fitColumns();
    // Accept stays available for a file without records: it removes the file.
    cmdAccept->setEnabled(true);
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

void frmImportAutoConf::setRowBold(QTreeWidgetItem *item, bool bold)
{
    for (int c = 0; c < lstDiscover->columnCount(); ++c) {
        QFont f = item->font(c);
        f.setBold(bold);
        item->setFont(c, f);
    }
}

void frmImportAutoConf::fitColumns()
{
    // Each column as wide as its texts: the last one would otherwise take
    // the room of those before it, and an empty Comment leaves them cut.
    // They are measured in bold, as the row being imported shows them.
    const QSignalBlocker quiet(lstDiscover);
    QList<QTreeWidgetItem *> normal;
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        if (QTreeWidgetItem *item = lstDiscover->topLevelItem(i); !item->font(ColName).bold()) {
            setRowBold(item, true);
            normal << item;
        }
    for (int c = ColName; c <= ColComment; ++c)
        lstDiscover->resizeColumnToContents(c);
    for (QTreeWidgetItem *item : normal)
        setRowBold(item, false);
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
    if (Busy)
        return;
    cmdAccept->setEnabled(false);
    Busy = true;
    // The window refuses its close while the import runs (Escape, the close
    // box): the import goes on to its end and its summary. Only the
    // program's quit ends its waits.
    vesk::WaitScope wait(this);
    wait.setOnCancel([&wait] {
        if (!vesk::WaitScope::closing(nullptr))
            wait.resume();
    });
    int added = 0, modified = 0, failed = 0;
    const QString folder = TargetFolderNode.isEmpty() ? Inventory::RootKey : TargetFolderNode;
    // The rows as listed (sorted), fixed before any of them changes its name.
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < lstDiscover->topLevelItemCount(); ++i)
        items << lstDiscover->topLevelItem(i);
    lstDiscover->setSortingEnabled(false);
    for (QTreeWidgetItem *item : items) {
        if (item->checkState(ColName) != Qt::Checked)
            continue;
        setRowBold(item, true);
        const QString address = item->text(ColAddress);
        if (chkSNMP->isChecked()) {
            SendSnmpRequest(address);
            // The quit meanwhile ends the wait for answers; the import goes
            // on with what was listed.
            for (int round = 0; round < 20 && !AnswerDone; ++round) {
                sckSNMP->waitForReadyRead(SnmpRoundMs);
                if (!vesk::pauseFor(0, wait.cancel()))
                    break;
            }
            if (!AnswerText.isEmpty()) {
                QString mac, fqdn, name, firmware, comment;
                mOrvaDevice::ParseDeviceInfo(AnswerText, mac, fqdn, name, firmware, comment);
                // An answer without any name keeps the listed one: a device
                // is never stored without a name.
                if (!fqdn.isEmpty() || !name.isEmpty())
                    item->setText(ColName, !fqdn.isEmpty() ? fqdn : name);
                item->setText(ColVersion, firmware);
                item->setText(ColComment, comment);
                fitColumns();
            }
        }
        const QString mac = item->text(ColMac);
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
            if (!addDevice(folder, name, address, mac, version, comment).isEmpty())
                ++added;
            else
                ++failed;
        }
        setRowBold(item, false);
    }
    lstDiscover->setSortingEnabled(true);

    // Records beyond one import's most stay in the file: the summary says
    // how many the next import will offer.
    const QString left = m_left > 0 ? QStringLiteral("\r\n\r\n") + msg("IMPORT_AUTOCONF_LEFT").replace(QStringLiteral("xxx"), QString::number(m_left))
                                    : QString();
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
    // The devices are in the inventory now; only what was read goes away.
    // A device the inventory refused (full table, SQL error) keeps the file,
    // so that the next import offers it again.
    // A removal that cannot lock, rewrite or delete the file leaves every
    // record in it and says so: the devices are offered again next time.
    // A link planted at the file is replaced, not followed: the user is told.
    // The lock held by another program is waited for in rounds that keep
    // the window answering; the bound (or the program's quit) ends the wait.
    QString why, note;
    int lockRounds = 0;
    const auto lockRound = [&] {
        return ++lockRounds * LockRoundMs <= LockWaitMs && vesk::pauseFor(LockRoundMs, wait.cancel());
    };
    if (!m_inv.DatabaseReadOnly() && m_read && failed == 0 &&
        !mTransaction::RemoveImported(TransactionPath, m_records, &why, &note, lockRound))
        vesk::prompt::msgBox(this, msg("IMPORT_AUTOCONF_NOT_REMOVED") + QStringLiteral("\r\n\r\n") + why,
                             vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning, QStringLiteral("Vesk"));
    else if (!note.isEmpty())
        vesk::prompt::msgBox(this, note, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning, QStringLiteral("Vesk"));
    Busy = false;
    done(QDialog::Accepted);
}

void frmImportAutoConf::reject()
{
    // Escape sends no close event: refused as the close box is while the import runs.
    if (Busy)
        return;
    QDialog::reject();
}

void frmImportAutoConf::ShowImport(const QString &path, bool fromMenu, const QString &targetFolder)
{
    frmImportAutoConf w(Inventory::instance(), frmMain::instance());
    w.TargetFolderNode = targetFolder;
    w.InitBox(path, fromMenu);
    w.exec();
}
