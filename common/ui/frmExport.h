#pragma once
#include <QDialog>

class Inventory;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Export Database": writes the devices of one folder and its subfolders to a
// delimited text file, with the columns the user ticks.
class frmExport : public QDialog {
    Q_OBJECT
public:
    static constexpr int FieldCount = 7;

    // selectedKey: the node selected in the main tree ("" when none); a
    // device stands for its folder.
    frmExport(Inventory &inventory, const QString &selectedKey, QWidget *parent = nullptr);
    ~frmExport() override;

    // The folder whose subtree is exported.
    QString StartKey;

    QCheckBox *chkField[FieldCount];
    QComboBox *cbxSeparator;
    QLineEdit *txtFile;
    QPushButton *cmdBrowse, *cmdOK, *cmdCancel;
    QLabel *lblList, *lblSeparator, *lblFile;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Browse();
    void Export();
    void enableMain();

    Inventory &m_inv;
    bool m_mainEnabled = false;
};
