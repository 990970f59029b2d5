#include "frmAddEditGroup.h"

#include "AutoConfGroupHost.h"

frmAddEditGroup::frmAddEditGroup(AutoConfGroupHost &host) : QDialog(host.HostWindow()), m_host(host)
{
    setObjectName(QStringLiteral("frmAddEditGroup"));
}

void frmAddEditGroup::AddEditGroup(int n, const QString &title)
{
    m_group = n;
    setWindowTitle(title);
    show();
}
