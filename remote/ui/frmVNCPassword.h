#pragma once
// The VNC password prompt: a label, a masked box and OK. Closing it any other
// way gives no password.
#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class frmVNCPassword : public QDialog {
    Q_OBJECT
public:
    explicit frmVNCPassword(QWidget *parent = nullptr);
    // Shows the prompt modally over owner; the typed text, or nothing when
    // the prompt was closed without OK or its owner went.
    static std::optional<QString> Ask(QWidget *owner);

private:
    QLabel *Label1;
    QLineEdit *txtPwd;
    QPushButton *cmdOK;
};
