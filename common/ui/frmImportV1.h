#pragma once
#include <QDialog>

class Inventory;
class QLabel;
class QLineEdit;
class QPushButton;

// One small dialog for three file operations: import of a version 1
// database, copy of a version 2 text database into the SQL tables, and
// export of the SQL-loaded inventory to a version 2 text database.
class frmImportV1 : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Import, Convert, Export };

    // selectedKey: the node selected in the main tree ("" when none).
    frmImportV1(Inventory &inventory, const QString &selectedKey, QWidget *parent = nullptr);
    ~frmImportV1() override;

    void ImportV1(const QString &caption);
    void ConvertV2(const QString &caption);
    void ExportToSQL(const QString &caption);

    Mode mode() const { return m_mode; }
    QString targetKey() const { return m_target; }

    QLineEdit *txtFileDB;
    QPushButton *cmdBrowse, *cmdOK, *cmdCancel;
    QLabel *lblImport;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showMode(Mode mode, const QString &caption);
    void browse();
    void ok();

    Inventory &m_inv;
    Mode m_mode = Mode::Import;
    QString m_target;
    bool m_mainEnabled = false;
};
