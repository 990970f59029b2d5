#pragma once
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class frmMain;

// The Find dialog: a pattern and six options handed to the main window's
// search. Modeless over the main window, which it disables directly (the
// DHCP listener stays bound).
class frmSearch : public QWidget {
    Q_OBJECT
public:
    // Opens the dialog with the main window's last pattern and options.
    static void InitBox(const QString &pattern, int option0, int option1, int option2, int option3, int option4,
                        int option5);
    static frmSearch *instance();

    QLabel *lblSearch = nullptr;
    QLineEdit *txtPattern = nullptr;
    QGroupBox *frmLook = nullptr;
    QCheckBox *chkFind[6] = {};
    QPushButton *cmdFindIt = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdFindIt_Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    frmSearch();
    void findRule();
};
