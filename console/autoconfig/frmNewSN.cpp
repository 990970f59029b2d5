#include "frmNewSN.h"

#include "AutoConfGroupHost.h"

frmNewSN::frmNewSN(AutoConfGroupHost &host) : QDialog(host.HostWindow()), m_host(host)
{
    setObjectName(QStringLiteral("frmNewSN"));
}

void frmNewSN::EnterParam(const QString &theMac, const QString &theFw)
{
    setWindowTitle(theMac + QStringLiteral(" - ") + theFw);
    show();
}
