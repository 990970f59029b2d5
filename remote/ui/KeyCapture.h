#pragma once
// The keyboard of the workstation, given to a session window while it is
// installed: the window grabs the keyboard (so keys reach it and no other
// window of the desktop under X11), and every key press and release goes to
// the handler with the PC keyboard key of its native scan code. The grab is
// released by Remove and when the object or its window goes away, so the
// desktop never keeps a grabbed keyboard after a session. While installed,
// the grab is also let go whenever a box, prompt or dialog of the program
// opens, and taken again only when the window is active once more and
// really has the window system's focus (never from another program); a key
// release whose press the window did not get is kept from the handler. A
// held key comes as repeated presses and one release when it is let go
// (where the window system can be asked for that). A key still down when
// the capture lets go of the keyboard (Remove, or a box in front) goes to
// the handler as released then: its real release goes to another window.
#include "PcKeyboard.h"

#include <QObject>
#include <QPointer>
#include <QHash>
#include <QString>
#include <functional>

class QKeyEvent;
class QWidget;

class KeyCapture : public QObject {
    Q_OBJECT
public:
    struct Event {
        QKeyEvent *qt = nullptr;   // the window system's event (key, modifiers, auto-repeat, native codes)
        PcKeyboard::Key key;       // from its native scan code; scan 0 when the key has none
        bool release = false;
    };
    // Returns true to keep the key from the window (swallowed).
    using Handler = std::function<bool(const Event &)>;

    explicit KeyCapture(QWidget *window, Handler handler = {});
    ~KeyCapture() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Grabs the keyboard for the window; true when it is now captured, or
    // will be as soon as the window has the window system's focus. Calling
    // it while installed does nothing more.
    bool Install();
    // Releases the grab; does nothing when not installed.
    void Remove();
    bool IsInstalled() const { return m_installed; }

    // The widget that holds the grab at the moment, if any (for tests).
    static QWidget *GrabbingWidget();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool otherWindowInFront() const;
    enum class Grab { Taken, AwaitsFocus, Refused };
    Grab takeKeyboard();
    void release();
    void releaseHeld();

    // What a key's release is made of when the capture lets go first.
    struct Held {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode = 0, virtualKey = 0, nativeModifiers = 0;
        QString text;
    };
    QPointer<QWidget> m_window;
    QPointer<QObject> m_focusIn; // the window system's focus-in of the window, while installed
    QHash<quint64, Held> m_pressed; // the keys down that the handler got the press of
    Handler m_handler;
    bool m_installed = false;
};
