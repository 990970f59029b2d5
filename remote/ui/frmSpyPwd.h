#pragma once
// The password prompt of a text-mode remote-control session: a small
// topmost dialog that does not block the session; it ends the session when
// the administrator cancels it or leaves it untouched for 30 seconds.
#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class frmSpyPwd : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &)> send; // OK: the password
        std::function<void()> cancelled;           // Cancel confirmed
        std::function<void()> timedOut;            // no change of the text for the time limit
    };
    frmSpyPwd(QWidget *parent, Actions actions, int limitMs = 30000);
    ~frmSpyPwd() override;

    // Opens the prompt with the caption; the text is emptied.
    void GetPWD(const QString &caption);

    QLineEdit *txtPwd = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QLabel *lblPwd = nullptr;
    QTimer *tmrPrompt = nullptr;

protected:
    void reject() override; // Escape and the close box ask like Cancel

private:
    void ok();
    void cancel();
    void clearText();
    Actions m_actions;
};
