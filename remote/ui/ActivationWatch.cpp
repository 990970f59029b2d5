/*
 * Ties a session's keyboard capture to the activation of the application. WatchActivation stores
 * the window and its hooks in one shared Watch and connects to Qt's state signal;
 * ActivationChanged then runs the hooks and updates ViewerHasFocus until RestoreWindowProc ends
 * the watch.
 */
#include "ActivationWatch.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>

short ViewerHasFocus = 0;
short ViewerKind = 0;

namespace mFocus {

namespace {
Q_LOGGING_CATEGORY(lcFocus, "vesk.remote.focus")

struct Watch {
    QPointer<QWidget> window;
    bool watching = false;
    Hooks hooks;
    QMetaObject::Connection connection;
};

Watch &state()
{
    static Watch w;
    return w;
}
} // namespace

void WatchActivation(QWidget *window, Hooks hooks)
{
    Watch &w = state();
    ViewerHasFocus = -1;
    w.window = window;
    w.watching = true;
    w.hooks = std::move(hooks);
    // One connection serves successive watches: its handler reads the shared state, so replaced
    // hooks take effect without connecting again.
    if (!w.connection && qGuiApp) {
        w.connection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
                                        [](Qt::ApplicationState s) {
                                            if (s == Qt::ApplicationActive)
                                                ActivationChanged(true);
                                            else if (s == Qt::ApplicationInactive || s == Qt::ApplicationHidden
                                                     || s == Qt::ApplicationSuspended)
                                                ActivationChanged(false);
                                        });
    }
}

void RestoreWindowProc(QWidget *window)
{
    Watch &w = state();
    if (!w.watching || w.window != window)
        return;
    w.watching = false;
    w.window = nullptr;
    w.hooks = Hooks{};
    if (w.connection) {
        QObject::disconnect(w.connection);
        w.connection = {};
    }
}

QWidget *WatchedWindow()
{
    const Watch &w = state();
    // The QPointer turns null when the window is destroyed, so the result can be null even while
    // watching is set.
    return w.watching ? w.window.data() : nullptr;
}

void ActivationChanged(bool active)
{
    Watch &w = state();
    if (!w.watching)
        return;
    // Decides only whether the hooks run; ViewerHasFocus changes either way.
    const bool ours = w.window && ViewerKind != KindNone && ViewerKind == w.hooks.kind;
    if (active) {
        // A failed install is logged, and the flag is still set.
        if (ours && w.hooks.install && !w.hooks.install())
            qCWarning(lcFocus) << "keyboard capture of the session window could not be installed";
        ViewerHasFocus = -1;
    } else {
        // The hook runs before the flag is cleared, so it still sees the old value.
        if (ours && w.hooks.remove)
            w.hooks.remove();
        ViewerHasFocus = 0;
    }
}

} // namespace mFocus
