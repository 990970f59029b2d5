#pragma once
// The VNC session window: shows the device's desktop (one or two screens)
// with scroll bars, and sends the administrator's keys, pointer, wheel and
// the three key combinations of its menu. The session itself is driven by
// socket signals and timers; the window only paints the framebuffer.
#include "VncSession.h"
#include "mVNCKbd.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class KeyCapture;
class SessionBell;
class QAction;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace vesk::remote {
class SessionOpener;
}

// What differs between the programs that open the window.
struct VncScreenOptions {
    QString title = QStringLiteral("Vesk"); // of the boxes the window shows
    bool pauseAfterExitHotkey = true;       // hide and wait about a second before ending
    // Shows a session's final error, a box of owner's if any; default: a message box.
    std::function<void(QWidget *owner, const QString &)> showFinalError;
    // The password prompt; default: frmVNCPassword.
    std::function<std::optional<QString>()> askPassword;
};

class frmVNCScreen : public QWidget, public vesk::remote::VncSessionHost {
    Q_OBJECT
public:
    using Options = VncScreenOptions;

    explicit frmVNCScreen(vesk::remote::SessionOpener *opener, const Options &options = Options{});
    ~frmVNCScreen() override;

    // Starts the session and returns; the window shows itself once the
    // device's screen is set up and tells the opener (AfterTelnet) when it
    // has ended. The window deletes itself then.
    void VNCConnectTo(const QString &h, const QString &p, bool RenderCursor, bool MouseLocate, int Cltbpp,
                      bool stdkbd, bool debugmode, int RealBpp);

    vesk::remote::VncSession *session() const { return m_session; }
    void WheelRotate(int delta);
    void SystemMenu(int id);
    void tmrTenSeconds_Timer();
    bool keyboardGrabbed() const;
    // Bells the device rang.
    int bellRings() const;

protected:
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    friend class VncView;

    // VncSessionHost
    std::optional<QString> vncAskPassword() override;
    bool vncConfirmSecondScreen(const QString &address) override;
    void vncAdjustMainWindow() override;
    void vncFollowServerPointer(int x, int y) override;
    void vncCursor(const QImage &cursor, const QPoint &hotSpot) override;
    void vncRefresh(const QRect &dirty) override;
    void vncShowDrawn(const QRect &area) override;
    void vncBell() override;
    void vncRunning() override;
    void vncEnded(const QString &text) override;

    void AdjustMainWindow();
    void ResizeVNCScreen(int newW, int newH);
    void SetDotCursor();
    void InstallHooks();
    void RemoveHooks();
    void endWindow();

    // Input from the picture.
    bool hookKey(QKeyEvent *e, bool down);
    void keyPress(QKeyEvent *e);
    void mouseDown(QMouseEvent *e);
    void mouseMove(QMouseEvent *e);
    void mouseUp(QMouseEvent *e);
    void dblClick(QMouseEvent *e);
    bool inputOpen() const;

    vesk::remote::SessionOpener *m_opener;
    Options m_opt;
    QPointer<vesk::remote::VncSession> m_session;
    QMenuBar *m_menu;
    QScrollArea *m_scroll;
    QWidget *picScreen;
    QPushButton *cmdCorner;
    QTimer *tmrTenSeconds;

    bool m_stdkbd = false;
    bool m_debugmode = false;
    bool m_renderCursor = true;
    int m_realBpp = 32;
    KeyCapture *m_capture = nullptr;
    SessionBell *m_bell = nullptr;
    bool m_exitHotkey = false;
    bool m_closed = false;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    mVNCKbd::HookState m_keys;
    int buttonMask = 0;
    int mouseX = 0;
    int mouseY = 0;
    int lastDownButtons = 0;
    bool skipNextMove = false;
};
