#pragma once
#include <QIcon>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The console password prompt of the start-up. It checks what is typed
// against the stored hash and never keeps the plain password.
class frmPwd : public QWidget {
    Q_OBJECT
public:
    explicit frmPwd(QWidget *parent = nullptr);

    // The password step of the start-up: reads Passwd (creating it empty
    // when missing) into Settings.Passwd; with no password set it returns
    // true at once, the prompt never shown; otherwise it shows the prompt
    // and waits until the right password is typed (true) or the user gives
    // up (false: the console ends). The icon goes to the prompt.
    static bool ProcessPassword(const QIcon &icon = {});

    // The pieces of ProcessPassword, for a caller that runs its own loop.
    // Load: texts and the OK rule. Start: false when no password is set (the
    // prompt stays hidden and finished(true) is emitted), else shows it.
    void Form_Load();
    bool Start();
    static void ReadStoredPasswd();

    QLabel *lblTitle = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtPwd = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdOK_Click();
    void cmdCancel_Click();

signals:
    // Emitted once: true when the console goes on, false when it ends.
    void finished(bool goOn);

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void finish(bool goOn);
    bool m_done = false;
};
