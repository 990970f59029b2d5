#pragma once
// The group editor: creates a new auto-configuration group or changes one,
// from and into mAutoConf::GroupEditBuffer.
#include <QDialog>

class AutoConfGroupHost;

class frmAddEditGroup : public QDialog {
    Q_OBJECT
public:
    explicit frmAddEditGroup(AutoConfGroupHost &host);
    // n: the group's index, -1 for a new group. Shows the dialog filled from
    // GroupEditBuffer and returns; OK calls the host's AddNewGroup or EditGroup.
    void AddEditGroup(int n, const QString &title);

private:
    AutoConfGroupHost &m_host;
    int m_group = -1;
};
