#pragma once
// What the group dialogs need of the auto-configuration window: its widget
// (their parent, icon source, and the window they disable while open) and the
// two table edits that take the group left in mAutoConf::GroupEditBuffer.
class QWidget;

class AutoConfGroupHost {
public:
    virtual ~AutoConfGroupHost() = default;
    virtual QWidget *HostWindow() = 0;
    // Appends GroupEditBuffer as the last group and selects it.
    virtual void AddNewGroup() = 0;
    // Replaces group n (0-based) with GroupEditBuffer.
    virtual void EditGroup(int n) = 0;
};
