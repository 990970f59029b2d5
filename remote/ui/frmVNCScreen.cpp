/*
 * Shows a VNC session's framebuffer in a scrolling window and turns local keys, mouse, wheel and
 * menu choices into events for the device. VNCConnectTo creates the session, which calls back
 * through the vnc methods to ask for a password, fit and show the window, repaint the picture and
 * report its end. Keys take two ways: the capture offers them to hookKey first, and characters
 * reach keyPress through the picture. Closing the window or reaching the idle limit stops the
 * session rather than the window; vncEnded then leads to endWindow, which does its work once and
 * schedules the deletion.
 */
#include "frmVNCScreen.h"
#include "WindowKeys.h"
#include "ActivationWatch.h"
#include "SessionBell.h"
#include "KeyCapture.h"
#include "Prompt.h"
#include "SessionOpener.h"
#include "Settings.h"
#include "frmVNCPassword.h"
#include "mTranslate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace vesk::remote;

// The picture: paints the framebuffer and hands its input to the window.
class VncView : public QWidget {
public:
    explicit VncView(frmVNCScreen *w) : QWidget(nullptr), m_w(w)
    {
        setObjectName(QStringLiteral("picScreen"));
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, Qt would report moves only while a button is held, and the device's
        // pointer would not follow the mouse.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        // Widget and framebuffer share one coordinate system without scaling, so the dirty
        // rectangle is both source and target. The black fill is needed while there is no image,
        // because the opaque-paint attribute stops Qt from erasing the background.
        if (m_w->m_session && !m_w->m_session->framebuffer().image().isNull())
            p.drawImage(e->rect(), m_w->m_session->framebuffer().image(), e->rect());
        else
            p.fillRect(e->rect(), Qt::black);
    }
    bool event(QEvent *e) override
    {
        // No shortcut of the desktop or of this program takes a session's keys.
        if (e->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // matching it against shortcuts.
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    // Tab goes to the device, never moves the focus.
    bool focusNextPrevChild(bool) override { return false; }
    void keyPressEvent(QKeyEvent *e) override { m_w->keyPress(e); }
    // Nothing is sent here: keyPress has already sent the release of each character, and
    // translated keys are released through hookKey.
    void keyReleaseEvent(QKeyEvent *e) override { e->accept(); }
    void mousePressEvent(QMouseEvent *e) override { m_w->mouseDown(e); }
    void mouseMoveEvent(QMouseEvent *e) override { m_w->mouseMove(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { m_w->mouseUp(e); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { m_w->dblClick(e); }
    void wheelEvent(QWheelEvent *e) override
    {
        // Purely horizontal movement has a y of 0 and sends nothing. The event is accepted even
        // then, so that the scroll area around the picture does not scroll as well.
        const int d = e->angleDelta().y();
        if (d != 0 && m_w->inputOpen())
            m_w->WheelRotate(d);
        e->accept();
    }

private:
    frmVNCScreen *m_w;
};

// The opener's window becomes the Qt parent, so destroying it destroys this window too; the
// Qt::Window flag still makes this a top-level window.
frmVNCScreen::frmVNCScreen(SessionOpener *opener, const Options &options)
    : QWidget(opener ? opener->OpenerWindow() : nullptr, Qt::Window), m_opener(opener), m_opt(options)
{
    setObjectName(QStringLiteral("frmVNCScreen"));
    // Enter and Escape go to the device.
    vesk::ui::WindowKeys::keepOwnKeys(this);
    // Never a bare form name, not even before the session names the window.
    setWindowTitle(QStringLiteral("ORVA VncViewer"));
    // Closing must not delete the window, since closeEvent may only ask the session to stop and
    // the session still calls back afterwards. endWindow does the deletion.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (QWidget *o = parentWidget())
        setWindowIcon(o->window()->windowIcon());
    // Only the picture's area is black; the menu bar keeps the desktop's colours.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // Window managers do not let a program add to the title bar's menu: the
    // key combinations sit in a menu bar of their own.
    m_menu = new QMenuBar(this);
    m_menu->setObjectName(QStringLiteral("mnuSystem"));
    const struct {
        int id;
        const char *key;
    } items[] = {{mVNCKbd::MenuReboot, "VNC_SEND_REBOOT"},
                 {mVNCKbd::MenuSetup, "VNC_SEND_SETUP"},
                 {mVNCKbd::MenuInfo, "VNC_SEND_INFO"}};
    for (const auto &it : items) {
        QAction *a = m_menu->addAction(mTranslate::GetMessage(QString::fromLatin1(it.key)));
        a->setObjectName(QStringLiteral("mnuSystem_%1").arg(it.id));
        // Copied by value for the lambda, because the array the loop runs over is gone when the
        // action fires.
        const int id = it.id;
        connect(a, &QAction::triggered, this, [this, id] { SystemMenu(id); });
    }
    lay->setMenuBar(m_menu);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAlignment(Qt::AlignCenter);
    // The picture keeps the desktop's pixel size instead of stretching with the window, and
    // ResizeVNCScreen alone switches the scroll bars on and off.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setObjectName(QStringLiteral("scrVertical"));
    m_scroll->horizontalScrollBar()->setObjectName(QStringLiteral("scrHorizontal"));
    m_scroll->verticalScrollBar()->setSingleStep(2);
    m_scroll->verticalScrollBar()->setCursor(Qt::ArrowCursor);
    m_scroll->horizontalScrollBar()->setCursor(Qt::ArrowCursor);
    m_scroll->viewport()->setPalette(pal);
    m_scroll->viewport()->setAutoFillBackground(true);
    cmdCorner = new QPushButton(this);
    cmdCorner->setObjectName(QStringLiteral("cmdCorner"));
    cmdCorner->setFocusPolicy(Qt::NoFocus);
    m_scroll->setCornerWidget(cmdCorner);
    picScreen = new VncView(this);
    picScreen->resize(1, 1);
    // The picture was created without a Qt parent; setWidget makes the scroll area its owner.
    m_scroll->setWidget(picScreen);
    lay->addWidget(m_scroll);
    // After scrolling, the focus goes back to the picture, which is where typed characters have to
    // arrive.
    for (QScrollBar *b : {m_scroll->horizontalScrollBar(), m_scroll->verticalScrollBar()})
        connect(b, &QScrollBar::valueChanged, this, [this] { picScreen->setFocus(); });

    // No sound file: the bell is the 2000 Hz tone of 150 ms.
    m_bell = new SessionBell(QString(), this);

    tmrTenSeconds = new QTimer(this);
    tmrTenSeconds->setObjectName(QStringLiteral("tmrTenSeconds"));
    tmrTenSeconds->setInterval(10000);
    connect(tmrTenSeconds, &QTimer::timeout, this, &frmVNCScreen::tmrTenSeconds_Timer);

    // Keys that have a keysym of their own go to the device through the
    // capture; the others arrive as characters at the picture.
    m_capture = new KeyCapture(picScreen, [this](const KeyCapture::Event &e) { return hookKey(e.qt, !e.release); });
}

frmVNCScreen::~frmVNCScreen()
{
    // The handler is cleared before the capture is removed, so that nothing can call hookKey while
    // the window is being destroyed.
    m_capture->setHandler({});
    RemoveHooks();
    mFocus::RestoreWindowProc(this);
}

int frmVNCScreen::bellRings() const
{
    return m_bell->Rings();
}

bool frmVNCScreen::keyboardGrabbed() const
{
    return m_capture->IsInstalled();
}

void frmVNCScreen::VNCConnectTo(const QString &h, const QString &p, bool RenderCursor, bool MouseLocate, int Cltbpp,
                                bool stdkbd, bool debugmode, int RealBpp)
{
    m_stdkbd = stdkbd;
    m_debugmode = debugmode;
    m_realBpp = RealBpp;
    m_renderCursor = RenderCursor;
    // Input state starts fresh for the new session: no button held, no move to swallow and no exit
    // key seen.
    buttonMask = 0;
    skipNextMove = false;
    m_exitHotkey = false;
    // With stdkbd the kind stays KindNone, which makes InstallHooks return at once; keys then
    // reach the device only as characters through keyPress.
    ViewerKind = stdkbd ? mFocus::KindNone : mFocus::KindVnc;
    // The first callback reports the capture's actual state, because InstallHooks may decline.
    mFocus::WatchActivation(this, mFocus::Hooks{mFocus::KindVnc, [this] {
                                                    InstallHooks();
                                                    return m_capture->IsInstalled();
                                                },
                                                [this] { RemoveHooks(); }});

    VncSession::Options o;
    o.renderCursor = RenderCursor;
    o.mouseLocate = MouseLocate;
    // A real depth of 16 overrides the requested one: RealBpp 16 with Cltbpp 8 gives 16, while
    // RealBpp 32 with Cltbpp 8 leaves 8.
    o.cltbpp = RealBpp == 16 ? 16 : Cltbpp;
    o.realBpp = RealBpp;
    o.debugmode = debugmode;
    // The window is both the session's listener and its Qt parent. The pointer is stored before
    // start, so a callback raised from within start would already find it.
    m_session = new VncSession(*this, o, this);
    m_session->start(h, p);
}

// The gate for characters, button presses, moves, double clicks and the wheel. hookKey checks only
// session and focus, and mouseUp and SystemMenu check only the session.
bool frmVNCScreen::inputOpen() const
{
    return m_session && m_session->inputActive && ViewerHasFocus;
}

// ---- session ---------------------------------------------------------------

std::optional<QString> frmVNCScreen::vncAskPassword()
{
    if (m_opt.askPassword)
        return m_opt.askPassword();
    // Until vncRunning has shown this window, the prompt is placed over the opener's window
    // instead.
    return frmVNCPassword::Ask(isVisible() ? this : parentWidget());
}

bool frmVNCScreen::vncConfirmSecondScreen(const QString &address)
{
    const QString text = mTranslate::GetMessage(QStringLiteral("VNC_SCREEN2_ASK")) + QLatin1Char(' ') + address
        + QLatin1Char('?');
    return vesk::prompt::msgBox(this, text, vesk::prompt::Buttons::YesNo, vesk::prompt::Icon::Question, m_opt.title)
        == vesk::prompt::Answer::Yes;
}

void frmVNCScreen::vncRunning()
{
    if (!m_renderCursor)
        SetDotCursor();
    show();
    raise();
    activateWindow();
    // This has to follow show(), because InstallHooks refuses a window that is not visible.
    if (!m_stdkbd)
        InstallHooks();
    picScreen->setFocus();
    // A setting of 0 means no idle limit, so the timer is not started at all.
    if (Settings.RemoteControlTimer != 0) {
        m_session->inactivityTicks = 0;
        tmrTenSeconds->start();
    }
}

// An empty text means an end without a box. The idle timer stops first, so that it cannot fire
// while the box waits for its answer.
void frmVNCScreen::vncEnded(const QString &text)
{
    tmrTenSeconds->stop();
    if (!text.isEmpty()) {
        // The keyboard is given back before the box asks for an answer.
        RemoveHooks();
        ViewerKind = mFocus::KindNone;
        // The box belongs to the session window while it shows, else to the
        // opener, so that the opener stays in front while it is up; never to
        // whichever window is active (another program's, or the main window
        // under the session).
        QWidget *owner = m_opener ? m_opener->OpenerWindow() : nullptr;
        if (!isVisible() && owner && owner->isVisible())
            QApplication::setActiveWindow(owner);
        QWidget *boxOwner = isVisible() ? this : owner;
        // A caller's showFinalError replaces both the box and the status line.
        if (m_opt.showFinalError) {
            m_opt.showFinalError(boxOwner, text);
        } else {
            vesk::prompt::msgBox(boxOwner, text, vesk::prompt::Buttons::Ok, vesk::prompt::Icon::None, m_opt.title);
            if (m_opener)
                m_opener->AddStatusLine(text);
        }
    }
    // After the exit key the window can vanish at once but live one more second before the opener
    // is told. The timer is bound to this window, so it lapses if the window is destroyed earlier;
    // if endWindow has already run by then, m_closed makes the second call return.
    if (m_exitHotkey && m_opt.pauseAfterExitHotkey) {
        RemoveHooks();
        hide();
        QTimer::singleShot(1000, this, [this] { endWindow(); });
        return;
    }
    endWindow();
}

// The last step of each ending. m_closed is set before anything else, so a repeated call, a later
// closeEvent or an attempt to install the capture finds the window finished.
void frmVNCScreen::endWindow()
{
    if (m_closed)
        return;
    m_closed = true;
    RemoveHooks();
    ViewerKind = mFocus::KindNone;
    mFocus::RestoreWindowProc(this);
    unsetCursor();
    picScreen->unsetCursor();
    hide();
    if (m_opener)
        m_opener->AfterTelnet();
    // Deferred, because this can run inside closeEvent or a callback of the session, which is a
    // child of this window and would be destroyed under its own call.
    deleteLater();
}

void frmVNCScreen::closeEvent(QCloseEvent *e)
{
    if (m_closed) {
        e->accept();
        return;
    }
    // A running session is stopped first; its end comes back to vncEnded.
    // Keys still down go up at the device before the connection closes.
    e->ignore();
    RemoveHooks();
    if (m_session && !m_session->ended())
        m_session->stop();
    else
        endWindow();
}

// A hidden window must not keep hold of the keyboard, whatever caused it to hide.
void frmVNCScreen::hideEvent(QHideEvent *e)
{
    RemoveHooks();
    QWidget::hideEvent(e);
}

void frmVNCScreen::vncRefresh(const QRect &dirty)
{
    // This only queues the area, and Qt may merge several into one paint; vncShowDrawn is the
    // immediate way.
    picScreen->update(dirty);
}

void frmVNCScreen::vncShowDrawn(const QRect &area)
{
    // Painted at once, not at the end of the update, so each tile shows.
    if (picScreen->isVisible())
        picScreen->repaint(area);
}

void frmVNCScreen::vncBell()
{
    m_bell->Play();
}

// The hot spot is clamped into the image, since it must be one of its pixels: with a cursor 16
// wide, an x of 20 becomes 15.
void frmVNCScreen::vncCursor(const QImage &cursor, const QPoint &hotSpot)
{
    // The device's cursor shows over the picture only, never elsewhere.
    const QPoint hot(qBound(0, hotSpot.x(), cursor.width() - 1), qBound(0, hotSpot.y(), cursor.height() - 1));
    picScreen->setCursor(QCursor(QPixmap::fromImage(cursor), hot.x(), hot.y()));
}

// Draws a black centre pixel with a white one on each of its four sides, the corners staying
// transparent, so the dot stands out on light and dark pictures. The hot spot is the centre.
void frmVNCScreen::SetDotCursor()
{
    QImage dot(3, 3, QImage::Format_ARGB32);
    dot.fill(0);
    dot.setPixel(1, 1, 0xFF000000u);
    dot.setPixel(0, 1, 0xFFFFFFFFu);
    dot.setPixel(2, 1, 0xFFFFFFFFu);
    dot.setPixel(1, 0, 0xFFFFFFFFu);
    dot.setPixel(1, 2, 0xFFFFFFFFu);
    picScreen->setCursor(QCursor(QPixmap::fromImage(dot), 1, 1));
}

// ---- geometry --------------------------------------------------------------

void frmVNCScreen::vncAdjustMainWindow()
{
    AdjustMainWindow();
}

// Fits the window to the desktop but keeps it 40 pixels narrower and 60 lower than the available
// area. A 1920x1080 desktop on an available 1920x1040 gives a window of 1880x980, and
// ResizeVNCScreen then turns the scroll bars on.
void frmVNCScreen::AdjustMainWindow()
{
    const RfbFramebuffer &fb = m_session->framebuffer();
    const int w = fb.desktopWidth(), h = fb.desktopHeight();
    m_maxWidth = w;
    // The menu bar's height is added so that a fully enlarged window can show the whole picture
    // below it.
    m_maxHeight = h + m_menu->sizeHint().height();
    setMaximumSize(qMax(m_maxWidth, 100), qMax(m_maxHeight, 50));
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect avail = s ? s->availableGeometry() : QRect(0, 0, m_maxWidth, m_maxHeight);
    resize(qMin(m_maxWidth, avail.width() - 40), qMin(m_maxHeight, avail.height() - 60));
    move(avail.center() - QPoint(width() / 2, height() / 2));
    // Called outright, because a window not yet shown gets its resize event later and an unchanged
    // size brings none.
    ResizeVNCScreen(w, h);
    QString caption = QStringLiteral("ORVA VncViewer - ") + fb.screens[0].name;
    if (!fb.screens[1].name.isEmpty())
        caption += QStringLiteral(" & ") + fb.screens[1].name;
    // Two screens named A and B, together 2048x768 at 2 bytes per pixel, give "ORVA VncViewer - A
    // & B - 2048x768@16bpp".
    caption += QStringLiteral(" - %1x%2@%3bpp").arg(w).arg(h).arg(fb.bytesPerPixel() * 8);
    setWindowTitle(caption);
}

void frmVNCScreen::ResizeVNCScreen(int newW, int newH)
{
    // A width of 0 means there is no desktop size yet.
    if (newW == 0)
        return;
    picScreen->setFixedSize(newW, newH);
    const QSize client = m_scroll->size();
    // Both bars show or neither does. The test uses the whole scroll area, not its viewport, so
    // the space the bars take cannot change the answer.
    const bool bars = newW > client.width() || newH > client.height();
    const auto policy = bars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    m_scroll->setHorizontalScrollBarPolicy(policy);
    m_scroll->setVerticalScrollBarPolicy(policy);
    cmdCorner->setVisible(bars);
    if (bars) {
        // The page step is the visible width times the visible share of the picture: 800 of 1000
        // pixels gives 800 * 800 / 1000 = 640. At least 1 is kept when the division rounds down to
        // 0.
        m_scroll->horizontalScrollBar()->setPageStep(qMax(1, client.width() * client.width() / newW));
        m_scroll->verticalScrollBar()->setPageStep(qMax(1, client.height() * client.height() / newH));
    }
}

void frmVNCScreen::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    if (m_session)
        ResizeVNCScreen(m_session->framebuffer().desktopWidth(), m_session->framebuffer().desktopHeight());
}

void frmVNCScreen::vncFollowServerPointer(int x, int y)
{
    // A position equal to the last one sent is where the local pointer already put the device's,
    // so there is nothing to follow.
    if (!ViewerHasFocus || !m_session || (x == m_session->lastSentX && y == m_session->lastSentY))
        return;
    // The scroll bars move as little as puts the point on the visible edge.
    m_scroll->ensureVisible(x, y, 1, 1);
    // Mapped only after the scrolling above, which shifts the picture and with it the point's
    // place on the workstation's screen.
    QCursor::setPos(picScreen->mapToGlobal(QPoint(x, y)));
    m_session->lastSentX = x;
    m_session->lastSentY = y;
    // Setting the cursor raises a local move event; mouseMove swallows it, or the device's own
    // position would be sent back to it.
    skipNextMove = true;
}

// ---- idle limit --------------------------------------------------------------

void frmVNCScreen::tmrTenSeconds_Timer()
{
    if (!m_session || m_session->ended())
        return;
    // One step of the setting is 30 ticks of ten seconds, or 5 minutes: a setting of 2 ends the
    // session at the 60th tick without activity.
    if (++m_session->inactivityTicks < Settings.RemoteControlTimer * 30)
        return;
    // Stopped before the box opens, so that no further tick can raise a second one while it waits.
    tmrTenSeconds->stop();
    RemoveHooks();
    // With this kind InstallHooks declines, so reactivating the window around the box does not
    // capture the keyboard again.
    ViewerKind = mFocus::KindNone;
    const QString text = mTranslate::GetMessage(QStringLiteral("SHADOW_ERR6"));
    vesk::prompt::warning(this, text, m_opt.title);
    // The device may have ended the session while the box was open: the
    // window is on its way out then, and the box was closed for it.
    if (m_closed)
        return;
    if (m_opener)
        m_opener->AddStatusLine(text);
    m_session->stop();
}

// ---- keyboard capture and activation -----------------------------------------

void frmVNCScreen::InstallHooks()
{
    if (ViewerKind != mFocus::KindVnc || !isVisible() || m_closed)
        return;
    m_capture->Install();
}

void frmVNCScreen::RemoveHooks()
{
    if (!m_capture || !m_capture->IsInstalled())
        return;
    m_capture->Remove();
    // The remembered key state is dropped so that a modifier held now does not count as held at
    // the next capture. It goes after Remove, in case that still passes releases to hookKey.
    m_keys = mVNCKbd::HookState{};
}

// ---- input -----------------------------------------------------------------

bool frmVNCScreen::hookKey(QKeyEvent *e, bool down)
{
    if (!m_session || !ViewerHasFocus)
        return false;
    // The keypad flag is passed separately because Qt gives a keypad digit and the same digit in
    // the main row one key code.
    const mVNCKbd::VirtualKey vk = mVNCKbd::FromQtKey(e->key(), e->modifiers() & Qt::KeypadModifier,
                                                     e->nativeScanCode());
    const mVNCKbd::HookResult r = mVNCKbd::KeyboardHook(m_keys, vk, down, Settings.VNCExitModifier, Settings.VNCExitKey);
    // One key can yield several events or none; they go out in the order given, before an exit key
    // stops the session.
    for (const auto &k : r.send)
        m_session->SendVNCKbdEvt(k.first, k.second);
    if (r.exitHotkey) {
        // Set before stop(), because vncEnded reads it to decide on the pause.
        m_exitHotkey = true;
        m_session->stop();
    }
    // A translated key's character is not sent again; the keys the desktop
    // would act on never reach it.
    return r.handled || r.withhold;
}

void frmVNCScreen::keyPress(QKeyEvent *e)
{
    e->accept();
    if (!inputOpen())
        return;
    // A character has no release of its own here, so press and release are sent as a pair; typing
    // "a" sends its keysym down and then up. Keys without text, and characters without a keysym,
    // send nothing.
    for (QChar c : e->text()) {
        if (const auto keysym = mVNCKbd::CharKeysym(c)) {
            m_session->SendVNCKbdEvt(true, *keysym);
            m_session->SendVNCKbdEvt(false, *keysym);
        }
    }
}

void frmVNCScreen::SystemMenu(int id)
{
    if (!m_session)
        return;
    // The list holds whole combinations as presses and releases, so its order must be kept.
    for (const auto &k : mVNCKbd::SystemMenuKeys(id))
        m_session->SendVNCKbdEvt(k.first, k.second);
}

void frmVNCScreen::mouseDown(QMouseEvent *e)
{
    if (!inputOpen())
        return;
    switch (e->button()) {
    // The masks are the RFB button bits: 1 left, 2 middle, 4 right. Other buttons return before
    // any state changes.
    case Qt::LeftButton: buttonMask = 1; break;
    case Qt::MiddleButton: buttonMask = 2; break;
    case Qt::RightButton: buttonMask = 4; break;
    default: return;
    }
    mouseX = qRound(e->position().x());
    mouseY = qRound(e->position().y());
    // Kept beyond the release, which clears buttonMask, because dblClick needs it.
    lastDownButtons = buttonMask;
    m_session->SendPointerEvent(buttonMask, mouseX, mouseY);
}

void frmVNCScreen::mouseMove(QMouseEvent *e)
{
    if (!inputOpen())
        return;
    if (skipNextMove) {
        skipNextMove = false;
        return;
    }
    mouseX = qRound(e->position().x());
    mouseY = qRound(e->position().y());
    m_session->SendPointerEvent(buttonMask, mouseX, mouseY);
}

// Not gated by inputOpen, so a button pressed before the focus was lost is still released at the
// device. The release goes to the last recorded position.
void frmVNCScreen::mouseUp(QMouseEvent *)
{
    if (!m_session)
        return;
    buttonMask = 0;
    m_session->SendPointerEvent(0, mouseX, mouseY);
}

// Qt reports the second press of a double click as this event instead of a press, so the last
// button is sent down again here; mouseUp follows with its release.
void frmVNCScreen::dblClick(QMouseEvent *)
{
    if (inputOpen())
        m_session->SendPointerEvent(lastDownButtons, mouseX, mouseY);
}

void frmVNCScreen::WheelRotate(int delta)
{
    if (!m_session)
        return;
    // RFB treats the wheel as buttons: 8 is a step up, 16 a step down. Each call sends one press
    // and release whatever the size of delta, so 120 and 240 both make one step.
    const int mask = delta > 0 ? 8 : 16;
    m_session->SendPointerEvent(mask, mouseX, mouseY);
    m_session->SendPointerEvent(0, mouseX, mouseY);
}
