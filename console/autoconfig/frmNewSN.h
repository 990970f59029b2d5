#pragma once
// The new-device group dialog: a device no group fits gets a group of its
// own, which it receives at its next request.
#include <QDialog>

class AutoConfGroupHost;

class frmNewSN : public QDialog {
    Q_OBJECT
public:
    explicit frmNewSN(AutoConfGroupHost &host);
    // Fills the dialog for one device and shows it without waiting.
    void EnterParam(const QString &theMac, const QString &theFw);

private:
    AutoConfGroupHost &m_host;
};
