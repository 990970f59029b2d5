#pragma once
#include <QObject>
#include <QPointer>

#include <QPushButton>
class QWidget;

// The desktop's keyboard habits for a window built on a plain widget (a
// dialog has them already): Escape does what the window's close box does,
// refusals and questions included; Enter presses the focused push button,
// else the default one while it is enabled. A control that acts on Enter
// itself keeps it by accepting the key press.
namespace vesk::ui {

class WindowKeys : public QObject {
    Q_OBJECT
public:
    // Watches window, parented to it; defaultButton may change later.
    static WindowKeys *install(QWidget *window, QPushButton *defaultButton);
    void setDefaultButton(QPushButton *button) { m_default = button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowKeys(QWidget *window, QPushButton *defaultButton);
    QWidget *m_window;
    QPointer<QPushButton> m_default;
};

}
