/*
 * Keeps a host window disabled while dialogs over it are open, and gives those dialogs shared file
 * browsing. The dialogs have no common object: they count their holds in a dynamic property on the
 * host itself. A hold taken by DisableHost is given back when the dialog finishes or is destroyed.
 */
#include "HostedDialog.h"

#include "WindowOwner.h"

#include "Prompt.h"
#include "Settings.h"
#include "WindowOwner.h"
#include "mTranslate.h"

#include <QLineEdit>
#include <QWindow>

namespace {
// How many open dialogs keep the window disabled.
const char *const kHolds = "vesk_dialogHolds";

QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}
}

HostedDialog::HostedDialog(QWidget *hostWindow, const QString &objectName)
    : QDialog(nullptr), m_host(hostWindow ? hostWindow->window() : nullptr)
{
    setObjectName(objectName);
    // Closing deletes the dialog, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QDialog::finished, this, &HostedDialog::ReleaseHost);
    if (m_host)
        connect(m_host, &QObject::destroyed, this, [this] {
            hide();
            deleteLater();
        });
}

HostedDialog::~HostedDialog() { ReleaseHost(); }

void HostedDialog::DisableHost()
{
    if (!m_host || m_holding)
        return;
    m_holding = true;
    // A property not yet set reads as 0. Two dialogs bring the count to 2; closing one leaves 1
    // and the host disabled, closing the other gives 0 and enables it.
    m_host->setProperty(kHolds, m_host->property(kHolds).toInt() + 1);
    m_host->setEnabled(false);
}

void HostedDialog::ReleaseHost()
{
    // Both the finished signal and the destructor come here; the flag makes the second call do
    // nothing, so a hold is given back once.
    if (!m_holding)
        return;
    m_holding = false;
    if (!m_host)
        return;
    const int holds = m_host->property(kHolds).toInt() - 1;
    m_host->setProperty(kHolds, holds > 0 ? holds : 0);
    if (holds <= 0)
        m_host->setEnabled(true);
}

void HostedDialog::ShowOverHost()
{
    if (m_host) {
        setWindowIcon(m_host->windowIcon());
        // The native window must exist before show, or there is no window handle to tie to the
        // host's.
        create();
        if (windowHandle() && m_host->windowHandle())
            windowHandle()->setTransientParent(m_host->windowHandle());
    }
    adjustSize();
    vesk::ui::CentreOverOwner(this, m_host);
    show();
    raise();
    activateWindow();
}

void HostedDialog::BrowseInto(QLineEdit *box, const QString &folder, const QString &filter)
{
    const QString start = box->text().isEmpty() ? folder : box->text();
    const QString path = vesk::prompt::openFile(box, msg("ALL_BROWSE_DISK1", "Select the file"), start, filter);
    if (!path.isEmpty())
        box->setText(path);
}

void HostedDialog::BrowseFirmware(QLineEdit *box)
{
    BrowseInto(box, Settings.FirmwareFolder,
               msg("ALL_BROWSE_DISK2", "Orva Firmware File") + QStringLiteral(" (QJ*);;")
                   + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)"));
}

void HostedDialog::BrowseSetup(QLineEdit *box)
{
    BrowseInto(box, Settings.SetupFolder,
               msg("ALL_BROWSE_DISK3", "Orva Set-Up or Info File") + QStringLiteral(" (*.txt);;")
                   + msg("ALL_BROWSE_DISK4", "All files") + QStringLiteral(" (*)"));
}
