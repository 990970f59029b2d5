#pragma once
#include <QObject>
#include <QPointer>

#include <QPushButton>
class QWidget;

// The desktop's keyboard habits for a window built on a plain widget (a
// dialog has them already): Escape does what the window's close box does,
// refusals and questions included; Enter presses the focused push button,
// else the default one while it is enabled. A control that acts on Enter
// itself keeps it by accepting the key press. InstallWindowKeys gives it to
// every such window when it is shown, with the push button marked default as
// its default; a window that takes every key for itself (a session's screen)
// says so first.
namespace vesk::ui {

class WindowKeys : public QObject {
    Q_OBJECT
public:
    // Watches window, parented to it; defaultButton may change later.
    static WindowKeys *install(QWidget *window, QPushButton *defaultButton);
    void setDefaultButton(QPushButton *button) { m_default = button; }

    // Installs it on window unless the window has it, is a dialog (which has
    // the keys already), has no close box or keeps its keys; none: not installed.
    static WindowKeys *installOnWindow(QWidget *window);
    // The window handles Enter and Escape itself (a terminal, a remote screen).
    static void keepOwnKeys(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowKeys(QWidget *window, QPushButton *defaultButton);
    QWidget *m_window;
    QPointer<QPushButton> m_default;
};

// Installs, once, an application filter that gives WindowKeys to every window
// built on a plain widget when it is shown (installOnWindow); the window
// helpers (InstallWindowOwnership) install it too.
void InstallWindowKeys();

}
