#pragma once
// The auto-configuration window as its group dialogs see it: records each
// call with the group handed over in GroupEditBuffer.
#include "AutoConfGroupHost.h"
#include "mAutoConf.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace vesk::test {

class RecordingGroupHost : public QWidget, public AutoConfGroupHost {
public:
    RecordingGroupHost() { setObjectName(QStringLiteral("frmAutoConfig")); }
    QWidget *HostWindow() override { return this; }
    void AddNewGroup() override
    {
        calls << QStringLiteral("add");
        groups << mAutoConf::GroupEditBuffer;
    }
    void EditGroup(int n) override
    {
        calls << QStringLiteral("edit %1").arg(n);
        groups << mAutoConf::GroupEditBuffer;
    }
    QStringList calls;
    QList<mAutoConf::AutoConfGroup> groups;
};

}
