#pragma once
// A connection window's Ping on a name whose look-up a silent name server
// holds (or that has no thread to run on): once the look-up has asked, the
// window is closed through the window manager, and what the Ping's handler
// saw is kept. The window type
// is the console's or the viewer's connection window (PingDevice, cmdPing).
#include "Pump.h"
#include "ThreadLimit.h"
#include "XClose.h"
#include "XSession.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

namespace vesk::test {

template <class Window>
class HeldLookUpPing {
public:
    // w is the shown window; silent the bound, never answering name server.
    HeldLookUpPing(QPointer<Window> &w, QUdpSocket &silent) : m_w(w), m_silent(silent), m_ping(Window::PingDevice)
    {
        Window::PingDevice = [this](const QString &address, const vesk::CancelFn &cancel) {
            entered = true;
            if (onEnter)
                onEnter();
            const int r = m_ping(address, cancel);
            heldAtEnd = cancel();
            returned = true;
            return r;
        };
        m_watch.setInterval(20);
        QObject::connect(&m_watch, &QTimer::timeout, &m_watch, [this, &silent] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    boxes << box->text();
                    box->reject();
                }
            if (!sent && m_w && (closeOnceEntered ? entered : silent.hasPendingDatagrams())) {
                sent = true; // the look-up is held: the close box now
                closeSent = closeThroughWindowManager(m_w->winId());
            }
            if (onRound)
                onRound();
        });
        m_watch.start();
    }
    ~HeldLookUpPing()
    {
        m_watch.stop();
        Window::PingDevice = m_ping;
    }
    HeldLookUpPing(const HeldLookUpPing &) = delete;
    HeldLookUpPing &operator=(const HeldLookUpPing &) = delete;

    // Ping clicked through the X server, or queued as a click.
    bool click(bool throughX)
    {
        if (!throughX)
            return QMetaObject::invokeMethod(m_w->cmdPing, &QPushButton::click, Qt::QueuedConnection);
        const QPoint at = m_w->cmdPing->mapTo(m_w, m_w->cmdPing->rect().center());
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(m_w->winId()),
                        QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // The close goes once the Ping has begun its look-up, not once the name
    // server has the query (for a look-up held before it asks).
    bool closeOnceEntered = false;
    std::function<void()> onEnter; // on the window's thread, as the Ping begins its look-up

    bool entered = false; // the Ping has begun its look-up
    // The window's thread may start no thread or process from the moment the
    // Ping begins its look-up (a process limit reached on a loaded machine)
    // until liftLimit(); the close goes at once.
    void limitThreadsOnEntry()
    {
        closeOnceEntered = true;
        onEnter = [this] { m_limited = m_limit.start(); };
    }
    void liftLimit() { m_limit.lift(); }
    // After such a Ping: empty when its close was read while no thread could
    // be had, and the look-up never ran on the window's thread; else what
    // went wrong.
    QString noThreadFault() const
    {
        if (!m_limited)
            return QStringLiteral("no thread limit could be set");
        if (!closeSent)
            return QStringLiteral("the close was not sent");
        if (!heldAtEnd)
            return QStringLiteral("the close was read only once the look-up had ended");
        if (m_silent.hasPendingDatagrams())
            return QStringLiteral("the look-up ran on the window's thread");
        return {};
    }

    // Whether the look-up was still held when the handler's wait ended.
    bool heldAtEnd = false;
    bool returned = false;
    bool sent = false;
    bool closeSent = false;
    QStringList boxes;
    std::function<void()> onRound; // called each round of the watch

private:
    QPointer<Window> &m_w;
    QUdpSocket &m_silent;
    const decltype(Window::PingDevice) m_ping;
    QTimer m_watch;
    ThreadLimit m_limit;
    bool m_limited = false;
};

} // namespace vesk::test
