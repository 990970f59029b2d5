#pragma once
// The add-object dialog: the object's type, its file and, for certificates, a
// friendly name, the certificate kind and an optional password. OK hands the
// object to the object store window, which sends it. Only the values of the
// rows the chosen type shows are sent.
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class frmStore;

class frmAddObject : public QWidget {
    Q_OBJECT
public:
    // Opens the dialog for store (which has disabled itself) with the caption
    // title. Deletes itself when closed.
    static frmAddObject *InitBox(const QString &Title, frmStore *store);
    static frmAddObject *current();

    // Where OK hands the object (type, file, friendly name, scrambled
    // password, clear all, clear logo). Empty: the store's DoAdd.
    static inline std::function<void(int, const QString &, const QString &, const QString &, int, int)> Sink;

    explicit frmAddObject(QWidget *parent = nullptr); // the form's load
    ~frmAddObject() override;

    void CheckOK();
    void UpdatePasswordField();
    // The certificate password's scrambled form, with the constants of the settings.
    static QString ScramblePassword(const QString &password);
    // A whole number from Lower to Upper.
    static int RandomNumber(int Upper, int Lower);

    void cbxType_Click();
    void cbxCertType_Click();
    void chkClearAll_Click();
    void cmdBrowse_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    std::array<QString, 5> FileExtensions;

    std::array<QLabel *, 7> Label1{};
    QComboBox *cbxType = nullptr;
    QLineEdit *txtFile = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QCheckBox *chkClearAll = nullptr;
    QCheckBox *chkClearLogo = nullptr;
    QComboBox *cbxCertType = nullptr;
    QLineEdit *txtUser = nullptr;
    QLineEdit *txtPassword = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override; // the unload

private:
    void buildControls();
    frmStore *m_store = nullptr;
    bool m_unloaded = false;
};
