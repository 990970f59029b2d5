#pragma once
// Where the window system's keyboard focus really is. Qt learns of focus
// changes through queued events: a window it calls active may already have
// lost the focus to another program, when its activation was handled late
// (the program was busy as the user moved on).
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
struct _XDisplay;

namespace vesk::remote {
// The program's own connection to the X server; none on another platform.
_XDisplay *QtDisplay();

// True when the input focus is the window's top level or inside it; true
// too where the window system cannot be asked (another platform, or focus
// that follows the pointer).
bool HoldsInputFocus(const QWidget *window);

// Lets go of the window's keyboard grab at once. Qt only queues the
// request: with nothing else to send, the grab would stay until the program
// next draws or is asked something, and the desktop's keys with it.
void ReleaseKeyboard(QWidget *window);

// Calls back, once the program has handled it, each time the window system
// gives the window's top level the focus (not the focus moves a keyboard
// grab makes). Does nothing on another platform.
class FocusInWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FocusInWatch(QWidget *window, std::function<void()> focused);
    ~FocusInWatch() override;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_focused;
    bool m_filtering = false;
};
}
