/*
 * Declares the wizard's controls, which are children of the dialog or its group boxes and so
 * deleted by Qt, and the state its steps pass on: the lines read, the last split and the rows of
 * the preview.
 */
#pragma once
#include "mImportV2.h"
#include <QDialog>

class Inventory;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// "Import Database": a three-step wizard that reads a delimited device list
// and puts its devices into the inventory.
class frmImportV2 : public QDialog {
    Q_OBJECT
public:
    // selectedKey: the node selected in the main tree ("" when none).
    frmImportV2(Inventory &inventory, const QString &selectedKey, QWidget *parent = nullptr);
    ~frmImportV2() override;

    QString TargetFolder;
    QString FirstLine;
    bool Detecting = false;
    // False in steps 2 and 3; both reject and closeEvent consult it.
    bool CanClose = true;
    // Runs from 1 to 3; set by the ShowStep methods, it decides what Back and Next do.
    int Step = 1;

    QGroupBox *frmStep1, *frmStep2, *frmStep3;
    QLabel *lblFile, *lblFirstLine, *lblLine, *lblSeparator, *lblFields;
    QLineEdit *txtFile;
    QPushButton *cmdBrowse, *cmdBack, *cmdNext, *cmdSelectAll, *cmdUnselectAll;
    QComboBox *cbxSeparator;
    QCheckBox *chkField[mImportV2::BoxCount];
    QCheckBox *chkOverwrite;
    QTreeWidget *lstImport;

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowStep1();
    bool ReadImportFile();
    bool ReadFileLines(QStringList &lines, QString &why);
    void ShowStep2();
    void DetectFields();
    void UpdateFieldTips();
    void ShowStep3();
    void ImportSelected();
    void UpdateNextFromRows();
    std::array<bool, mImportV2::BoxCount> ticked() const;
    QChar separator() const;

    Inventory &m_inv;
    bool m_mainEnabled = false;
    QStringList m_lines;
    mImportV2::Split m_lastSplit;
    // Parallel to the top-level items of lstImport: entry i belongs to item i.
    QList<mImportV2::Row> m_rows;
};
