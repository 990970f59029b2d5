/*
 * Runs a remote-control session over TCP. ConnectTo resolves the host and opens the socket;
 * received blocks are decrypted, fed to the parser and come back as events, which dispatch turns
 * into changes of the screen model, the labels or the notices. Keys, mouse and label clicks go the
 * other way through SendDataToOrva, which encrypts and writes them. A session ends through
 * endWithBox or unload, and m_ending, m_unloading and m_unloaded keep one end from starting
 * another. Boxes and look-ups run event loops of their own, so code after them tests what may have
 * gone meanwhile.
 */
#include "frmSpyScreen.h"
#include "WindowKeys.h"

#include "ActivationWatch.h"
#include "HostLookup.h"
#include "KeyCapture.h"
#include "Prompt.h"
#include "SessionBell.h"
#include "Settings.h"
#include "TextCodec.h"
#include "WorkstationInput.h"
#include "frmSpyPwd.h"
#include "mOrvaDevice.h"
#include "mPing.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariable.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

using namespace RemoteControl;
namespace prompt = vesk::prompt;

namespace {
// Painting, the hit test, the mouse cell and the pointer placing all use this left edge and must
// agree on it.
constexpr int LeftMarginPx = 8;

// Red is in the lowest byte, then green, then blue: 0xFF8000 gives red 0, green 128, blue 255.
QColor colorOf(quint32 v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A session label: a click and the mouse coming over it are reported.
class SessionLabelWidget : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick, onHover;

protected:
    // The base handler is not called and the event stays accepted, so a press on a label does not
    // go on to the window's own mousePressEvent.
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && onClick)
            onClick();
    }
    void enterEvent(QEnterEvent *) override
    {
        if (onHover)
            onHover();
    }
};

quint16 portValue(const QString &p)
{
    // The numeric value of the text: its leading digits.
    qint64 v = 0;
    for (QChar c : p.trimmed()) {
        if (!c.isDigit())
            break;
        v = v * 10 + c.digitValue();
        // Tested at each digit, so v cannot overflow however long the text is. "23abc" gives 23;
        // "70000" passes the limit at its last digit and gives 0, which ConnectTo treats as no
        // port.
        if (v > 65535)
            return 0;
    }
    return quint16(v);
}
} // namespace

SpyScreenOptions SpyScreenOptions::FromSettings()
{
    SpyScreenOptions o;
    o.RemoteControlEncrypt = Settings.RemoteControlEncrypt;
    o.RemoteControlTimer = Settings.RemoteControlTimer;
    o.CipherStart = CipherStartFromSettings();
    o.BeepFile = mTranslate::LanguageFolder() + QStringLiteral("/VeskBeep.wav");
    return o;
}

frmSpyScreen::frmSpyScreen(vesk::remote::SessionOpener *opener, SpyScreenOptions options)
    : QWidget(opener ? opener->OpenerWindow() : nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | (options.Resizable ? Qt::WindowMinMaxButtonsHint : Qt::MSWindowsFixedSizeDialogHint)),
      m_opener(opener), m_opt(std::move(options))
{
    setObjectName(QStringLiteral("frmSpyScreen"));
    // Enter and Escape go to the device.
    vesk::ui::WindowKeys::keepOwnKeys(this);
    setWindowTitle(QStringLiteral("Orva Remote Control"));
    // Closing must not delete the window: unload does that through scheduleDelete, which can wait
    // for handlers still running.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Moves without a button held are needed too, to clear the hover colour and to follow the cell
    // under the pointer.
    setMouseTracking(true);
    if (auto *w = opener ? opener->OpenerWindow() : nullptr)
        setWindowIcon(w->windowIcon());

    auto timer = [this](const char *name, int ms, bool single = false) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(ms);
        t->setSingleShot(single);
        return t;
    };
    tmrID = timer("tmrID", m_opt.GreetingMs, true);
    // Not started with the connection: setSessionList starts it, and only when RemoteControlTimer
    // is not 0.
    tmrTenSeconds = timer("tmrTenSeconds", m_opt.IdleTickMs);
    tmrBlink = timer("tmrBlink", 500);
    tmrCursor = timer("tmrCursor", 250);
    connect(tmrID, &QTimer::timeout, this, &frmSpyScreen::onGreetingTimeout);
    connect(tmrTenSeconds, &QTimer::timeout, this, &frmSpyScreen::onIdleTick);
    connect(tmrBlink, &QTimer::timeout, this, [this] {
        m_screen.BlinkTick();
        syncTimers();
        update();
    });
    connect(tmrCursor, &QTimer::timeout, this, [this] {
        m_screen.CursorTick();
        syncTimers();
        update();
    });

    // Labels 0 to 5 are the sessions the device lists; 6 to 8 are fixed buttons for the set-up
    // keys, Ctrl+Alt+Del and the end of the session.
    for (int i = 0; i < 9; ++i) {
        auto *l = new SessionLabelWidget(this);
        l->setObjectName(QStringLiteral("lblSession_%1").arg(i));
        l->setFrameShape(QFrame::Box);
        l->setAlignment(Qt::AlignCenter);
        l->setAutoFillBackground(true);
        l->onClick = [this, i] { labelClicked(i); };
        l->onHover = [this, i] { hover(i); };
        l->hide();
        // Stored before styleLabel is called, which reads the label from this array.
        m_labels[i] = l;
        styleLabel(i);
    }
    lblNoDisplay = new QLabel(this);
    lblNoDisplay->setObjectName(QStringLiteral("lblNoDisplay"));
    lblNoDisplay->setAlignment(Qt::AlignCenter);
    lblNoDisplay->setWordWrap(true);
    lblNoDisplay->setAutoFillBackground(true);
    QFont bold(QStringLiteral("Courier New"), 12, QFont::Bold);
    bold.setStyleHint(QFont::Monospace);
    lblNoDisplay->setFont(bold);
    lblHelp = new QLabel(this);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setAlignment(Qt::AlignCenter);
    lblHelp->setWordWrap(true);
    lblScreenSaver = new QLabel(this);
    lblScreenSaver->setObjectName(QStringLiteral("lblScreenSaver"));
    lblScreenSaver->setAutoFillBackground(true);
    lblScreenSaver->setMouseTracking(true);
    lblScreenSaver->installEventFilter(this);
    for (QLabel *l : {lblNoDisplay, lblHelp, lblScreenSaver})
        l->hide();

    m_capture = new KeyCapture(this, [this](const KeyCapture::Event &e) {
        // A held key repeats its make code and is released once, as on a PC
        // keyboard: where the window system still sends a release before each
        // repeat, the releases it marks as repeats are dropped.
        if (e.release && e.qt && e.qt->isAutoRepeat())
            return true;
        return onKey(e.key, e.release);
    });
    m_bell = new SessionBell(m_opt.BeepFile, this);

    // The callbacks are matched by position: greeting done, greeting failed, command, error. They
    // can end the session, which is why onReadyRead tests its state again before each block.
    m_parser.setEvents({[this] { greetingDone(); }, [this] { greetingFailed(); },
                        [this](const Command &c) { dispatch(c); },
                        [this](const QString &r) { protocolError(r); }});
    mTranslate::TranslateForm(this);
    // Taken after the translation. ConnectTo appends host and port to this copy, not to the
    // current title, so they do not pile up.
    m_caption = windowTitle();
}

frmSpyScreen::~frmSpyScreen()
{
    // Whatever the way out, the keyboard is never left grabbed.
    m_capture->setHandler({});
    // Removed after its handler, so that nothing it reports can reach onKey while the window is
    // being destroyed.
    m_capture->Remove();
    mFocus::RestoreWindowProc(this);
    if (m_prompt)
        delete m_prompt;
}

frmSpyPwd *frmSpyScreen::PasswordPrompt() const
{
    return m_prompt.data();
}

int frmSpyScreen::Beeps() const
{
    return m_bell->Rings();
}

QString frmSpyScreen::msg(const char *key) const
{
    return mTranslate::GetMessage(QLatin1String(key));
}

void frmSpyScreen::status(const QString &line)
{
    if (m_opener)
        m_opener->AddStatusLine(line);
}

void frmSpyScreen::scheduleDelete()
{
    // Deferred: a handler on the stack finishes first, and one waiting
    // (a look-up, a box) holds the delete until it returns (vesk::WaitScope).
    deleteLater();
}

// ---- Session -------------------------------------------------------------

void frmSpyScreen::ConnectTo(const QString &h, const QString &p)
{
    // Stays hidden until greetingDone shows it, so an attempt that gets no greeting ends without
    // the window having appeared.
    hide();
    m_inputEnabled = false;
    m_mouseButtons = 0;
    m_mouseMode = 0;
    for (int i = 6; i < 9; ++i)
        m_labels[i]->setText(msg(i == 6 ? "SHADOW_BTN1" : i == 7 ? "SHADOW_BTN2" : "SHADOW_BTN3"));
    m_activeSession = 0;
    m_passwordRequests = 0;
    m_cipher.Off();
    mVariable::InitPalette();

    QScreen *scr = (m_opener && m_opener->OpenerWindow() && m_opener->OpenerWindow()->screen())
                       ? m_opener->OpenerWindow()->screen()
                       : QGuiApplication::primaryScreen();
    const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
    const int labelHeight = m_labels[0]->sizeHint().height();
    // The room for the cells, less the row of labels: with the 1024 by 768 fallback and labels 20
    // pixels high, the height left is 768 - 40 - 20 = 708.
    m_screen.MaxScreenWidth = avail.width();
    m_screen.MaxScreenHeight = avail.height() - 40 - labelHeight;
    m_screen.Reset();

    // The keyboard belongs to the session while its program is active.
    installCapture();
    ViewerKind = mFocus::KindRemoteControl;
    // On activation the stored lock states are set again and the keyboard is captured; on
    // deactivation the capture goes, so that keys typed in other windows do not reach the device.
    mFocus::WatchActivation(this, {mFocus::KindRemoteControl,
                                   [this] {
                                       if (!m_unloaded)
                                           applyKeyboardLeds();
                                       return installCapture();
                                   },
                                   [this] { removeCapture(); }});

    applyGeometry(true);
    m_screen.RedrawPending = false;
    setWindowTitle(m_caption + QStringLiteral(" - ") + h + QStringLiteral(":") + p);
    // closeSession chooses the ending from these two: no box after a socket failure, otherwise one
    // text if data had come and another if none had.
    m_socketFailed = m_dataReceived = false;
    m_idleTicks = 0;

    quint32 addr = 0;
    QHostAddress target;
    if (mOrvaDevice::IsIPv4(h)) {
        target = QHostAddress(mOrvaDevice::NormalizeIP(h, true));
    } else {
        // The opener's Cancel or close, or this window's close, stops the look-up.
        vesk::WaitScope wait(this);
        const auto found = vesk::hostlookup::resolveIPv4Waiting(h, addr, wait.cancel());
        if (found == vesk::hostlookup::Answer::Cancelled || wait.cancelled()) {
            // Whoever cancelled needs no question and no box, so only a status line is left before
            // the window goes.
            status(msg("CDM_STATUSBOX10"));
            m_askOnClose = false;
            unload();
            return;
        }
        if (found != vesk::hostlookup::Answer::Found) {
            // No session was tried: the device's service is not in question,
            // nor, for want of a thread (the task limit), the name.
            const qint32 why = found == vesk::hostlookup::Answer::NoThread ? mPing::StatusNoThread
                                                                           : mPing::StatusUnresolved;
            endWithBox(h + QStringLiteral(": ") + mPing::IcmpStatusText(why), prompt::Icon::Critical,
                       m_opt.ProgramTitle, true);
            return;
        }
        // The look-up gives the address in network byte order, while QHostAddress takes host
        // order. The bytes 192, 168, 0, 1 must become 0xC0A80001; unconverted, a little-endian
        // machine would connect to 1.0.168.192.
        target = QHostAddress(qFromBigEndian(addr));
    }
    const quint16 port = portValue(p);
    if (target.isNull() || target.protocol() != QAbstractSocket::IPv4Protocol || port == 0) {
        // There is no socket yet and both flags are false, so this ends with the box for a session
        // that received nothing.
        closeSession();
        return;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &frmSpyScreen::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &frmSpyScreen::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &frmSpyScreen::onSocketError);
    m_socket->connectToHost(target, port);
}

void frmSpyScreen::onConnected()
{
    // Turns off the gathering of small packets, which would hold back single keys and mouse
    // events.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The limit for the greeting counts from the connection, not from the start of the attempt.
    tmrID->start();
}

void frmSpyScreen::onReadyRead()
{
    // A command in the block just fed can end the session and set m_socket to null, so everything
    // is tested again before the next read.
    while (m_socket && !m_unloaded && !m_parser.Stopped() && m_socket->bytesAvailable() > 0) {
        QByteArray block = m_socket->read(5000);
        if (block.isEmpty())
            break;
        m_dataReceived = true;
        // The whole block is decrypted before the parser sees it, so a cipher started by a command
        // in this block applies from the next block on.
        m_cipher.Decrypt(block);
        m_parser.Feed(block);
    }
    flushGeometry();
}

void frmSpyScreen::flushGeometry()
{
    // Several size commands in one read lead to a single resize here, with the last size.
    if (!m_geometryPending || m_unloaded)
        return;
    m_geometryPending = false;
    applyGeometry(false);
}

void frmSpyScreen::onSocketError()
{
    if (m_unloaded || !m_socket)
        return;
    const auto err = m_socket->error();
    // An error on a socket that is still connected ends the session without a box. A refused
    // connection is not in that state, so it gets the box for a session that received nothing.
    if (err != QAbstractSocket::RemoteHostClosedError && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socketFailed = true;
    // Bytes that came with the close are still the device's.
    if (err == QAbstractSocket::RemoteHostClosedError)
        onReadyRead();
    // Reading the last bytes may already have ended the session.
    if (!m_unloaded)
        closeSession();
}

void frmSpyScreen::onGreetingTimeout()
{
    if (!m_unloaded)
        greetingFailed();
}

void frmSpyScreen::greetingDone()
{
    SendDataToOrva(ConsoleGreeting);
    if (m_unloaded)
        return;
    tmrID->stop();
    // From here on a close of the window asks first; until the greeting there was no session to
    // lose.
    m_askOnClose = true;
    show();
    raise();
    activateWindow();
    status(msg("SHADOW_ERR5"));
}

void frmSpyScreen::greetingFailed()
{
    m_parser.Stop();
    tmrID->stop();
    m_askOnClose = false;
    // The status line is all the user gets here: no box opens and no question is asked.
    status(msg("SHADOW_ERR4"));
    unload();
}

void frmSpyScreen::protocolError(const QString &report)
{
    endWithBox(report, prompt::Icon::Critical, QStringLiteral("FATAL ERROR"), false);
}

void frmSpyScreen::endWithBox(const QString &text, prompt::Icon icon, const QString &title, bool statusLine)
{
    // The first end wins; a later one is dropped together with its text. While m_ending is set,
    // unload refuses too, so the window outlives its box.
    if (m_unloaded || m_ending)
        return;
    // From here on nothing typed reaches the device and nothing the device
    // sends or does (a hang-up included) opens a box of its own.
    m_ending = true;
    m_parser.Stop();
    tmrID->stop();
    tmrTenSeconds->stop();
    m_askOnClose = false;
    // Sends the releases of keys still held. If such a send fails, closeSession returns at once
    // because m_ending is already set.
    stopInput();
    ViewerKind = 0;
    if (m_prompt)
        m_prompt->hide();
    // The box waits until the handler that found the end has returned: its
    // event loop must never run inside a socket signal (a hang-up processed
    // there would delete the socket under it).
    QPointer<frmSpyScreen> self(this);
    QTimer::singleShot(0, this, [self, text, icon, title, statusLine] {
        if (!self)
            return;
        // The window's delete waits while the box is open, whoever owns the box.
        vesk::WaitScope held(self);
        // Over the session window while it shows, else over the window that opened it.
        QWidget *owner = self->isVisible()                           ? self.data()
                         : self->m_opener && self->m_opener->OpenerWindow() ? self->m_opener->OpenerWindow()
                                                                             : nullptr;
        prompt::msgBox(owner, text, prompt::Buttons::Ok, icon, title);
        if (!self || self->m_unloaded)
            return;
        if (statusLine)
            self->status(text);
        // Has to be cleared first, or unload would take the box as still open and return without
        // doing anything.
        self->m_ending = false;
        self->unload();
    });
}

void frmSpyScreen::onIdleTick()
{
    if (m_unloaded)
        return;
    // SendDataToOrva sets the count back to 0, so what is sent counts as activity and what the
    // device draws does not. With RemoteControlTimer 10 the limit is 300: ticks 1 to 299 return
    // here and tick 300 ends the session.
    if (++m_idleTicks < m_opt.RemoteControlTimer * 30)
        return;
    endWithBox(msg("SHADOW_ERR6"), prompt::Icon::Warning, m_opt.ProgramTitle, true);
}

void frmSpyScreen::closeSession()
{
    // An end already on its way keeps its own box; the hang-up adds nothing.
    if (m_ending || m_unloaded)
        return;
    m_parser.Stop();
    tmrID->stop();
    m_askOnClose = false;
    const bool failed = m_socketFailed;
    if (m_socket) {
        // Disconnected before abort, so that the signals of the abort do not come back into
        // onSocketError. The delete is deferred because this can run inside one of the socket's
        // own signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (failed) {
        unload();
        return;
    }
    endWithBox(msg(m_dataReceived ? "SHADOW_ERR1" : "SHADOW_ERR3"), prompt::Icon::None, m_opt.ProgramTitle, true);
}

void frmSpyScreen::EndPrg()
{
    // No close question follows: the prompt's Cancel has already asked one, and its time limit has
    // nobody answering.
    m_askOnClose = false;
    unload();
}

void frmSpyScreen::stopInput()
{
    // The keys still down are released at the device first.
    removeCapture();
    // Cleared after the capture is gone: SendKbbEvt drops codes once this is false, and the device
    // would keep the held keys down.
    m_inputEnabled = false;
}

// Also returns true when the capture is left off on purpose, so the activation watch gets the
// result of Install only when one was tried.
bool frmSpyScreen::installCapture()
{
    // The password prompt takes the keyboard while it is open.
    if (m_unloaded || (m_prompt && m_prompt->isVisible()))
        return true;
    return m_capture->Install();
}

void frmSpyScreen::removeCapture()
{
    m_capture->Remove();
}

// Returns true when the window is gone or going, and false when it stays because the end's box is
// open or the user chose Cancel. closeEvent accepts or ignores the close accordingly.
bool frmSpyScreen::unload()
{
    if (m_unloaded)
        return true;
    // The end's box is open: the window goes once it is answered.
    if (m_ending)
        return false;
    // An end that comes while the close question is open needs no answer.
    if (m_askOnClose && !m_unloading) {
        // The keyboard is let go so that keys answer the box and do not go to the device.
        stopInput();
        m_unloading = true;
        QPointer<frmSpyScreen> self(this);
        const auto a = prompt::msgBox(this, msg("MAIN_MSG_OPERATION"), prompt::Buttons::OkCancel,
                                      prompt::Icon::Question, QStringLiteral("Vesk"));
        // While the box was open the window may have been deleted, or the session ended by another
        // way; in both cases nothing is left to do here.
        if (!self)
            return true;
        m_unloading = false;
        if (m_unloaded)
            return true;
        if (a == prompt::Answer::Cancel) {
            m_inputEnabled = true;
            // If the window is in the background, the activation watch installs the capture when
            // it becomes active again.
            if (ViewerHasFocus)
                installCapture();
            return false;
        }
    }
    // Set before the steps below, so that whatever they trigger finds the session ended and
    // returns, and a second call does not reach AfterTelnet.
    m_unloaded = true;
    m_parser.Stop();
    for (QTimer *t : {tmrID, tmrBlink, tmrCursor, tmrTenSeconds})
        t->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
        status(msg("TELNET_DISCONNECT"));
    }
    m_inputEnabled = false;
    removeCapture();
    // Cleared only while it still holds this window's kind; another viewer may have set its own
    // meanwhile.
    if (ViewerKind == mFocus::KindRemoteControl)
        ViewerKind = 0;
    mFocus::RestoreWindowProc(this);
    if (m_prompt)
        m_prompt->hide();
    hide();
    if (m_opener)
        m_opener->AfterTelnet();
    scheduleDelete();
    return true;
}

void frmSpyScreen::closeEvent(QCloseEvent *e)
{
    if (m_unloading)
        e->ignore(); // the close question is already open
    else if (m_unloaded || unload())
        e->accept();
    else
        e->ignore();
}

void frmSpyScreen::SendDataToOrva(const QByteArray &message)
{
    if (!m_socket || m_unloaded)
        return;
    // Encrypt works in place, so it gets a copy and the caller's message stays as it was.
    QByteArray wire = message;
    m_cipher.Encrypt(wire);
    m_idleTicks = 0;
    // A partial write counts as a failure too, as the device would be left with half a message.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(wire) != wire.size()) {
        // A lost message would leave the device out of step: end the session.
        m_socketFailed = false;
        // With m_socketFailed false the session ends with a box instead of silently.
        closeSession();
        return;
    }
    m_socket->flush();
}

void frmSpyScreen::SendKbbEvt(const QByteArray &codes)
{
    // Keys are dropped, not queued, until the device's E command switches the input on, and again
    // once stopInput has switched it off.
    if (m_inputEnabled && !codes.isEmpty())
        SendDataToOrva(KeysMessage(codes));
}

void frmSpyScreen::SendMouseEvent()
{
    if (m_inputEnabled && ViewerHasFocus)
        SendDataToOrva(MouseMessage(m_mouseColumn, m_mouseRow, m_mouseButtons));
}

void frmSpyScreen::SendPassword(QString password)
{
    QByteArray bytes = vesk::codec::toAnsi(password);
    password.fill(QChar(0));
    SendDataToOrva(PasswordMessage(bytes));
    bytes.fill(0);
}

void frmSpyScreen::answerEncryption()
{
    if (m_opt.RemoteControlEncrypt == 0) {
        SendDataToOrva(EncryptionAnswer(false, 0));
        m_cipher.Off();
        status(msg("SHADOW_ENC1"));
        return;
    }
    const quint8 k = NewSessionKey();
    // The answer carries the key, so it goes out before Start; sent afterwards, it would be
    // encrypted with the very key the device is still waiting for.
    SendDataToOrva(EncryptionAnswer(true, k));
    m_cipher.Start(k, m_opt.CipherStart);
    status(msg("SHADOW_ENC2"));
}

void frmSpyScreen::requestPassword()
{
    m_screen.Clear();
    update();
    ++m_passwordRequests;
    // The count runs from ConnectTo: the first request just opens the prompt, the second and third
    // ring the bell as well, and the fourth ends the session.
    if (m_passwordRequests > 3) {
        endWithBox(msg("SHADOW_PWD1"), prompt::Icon::Critical, m_opt.ProgramTitle, false);
        return;
    }
    if (m_passwordRequests >= 2)
        m_bell->Play();
    // The prompt has its own time limit, so the idle count rests until setSessionList starts the
    // timer again.
    tmrTenSeconds->stop();
    // Made at the first request and used again for later ones.
    if (!m_prompt) {
        QPointer<frmSpyScreen> self(this);
        m_prompt = new frmSpyPwd(this,
                                 {[self](const QString &pwd) {
                                      if (!self)
                                          return;
                                      self->SendPassword(pwd);
                                      // The prompt hides itself before it calls send, so
                                      // installCapture no longer finds it open. The send itself
                                      // may have ended the session, hence the second test.
                                      if (ViewerHasFocus && !self->m_unloaded)
                                          self->installCapture();
                                  },
                                  [self] {
                                      if (!self)
                                          return;
                                      self->EndPrg();
                                  },
                                  [self] {
                                      if (!self)
                                          return;
                                      self->EndPrg();
                                      // Still reachable after EndPrg, which defers the delete.
                                      self->status(self->msg("SHADOW_ERR6"));
                                  }},
                                 m_opt.PromptMs);
    }
    removeCapture();
    m_prompt->GetPWD(msg("SHADOW_PWD2") + QString::number(m_passwordRequests));
}

void frmSpyScreen::dispatch(const Command &c)
{
    // The mouse handlers send nothing while ScreenHidden is set. E is left out here and leaves the
    // flag to EnableRemoteControl.
    if (c.letter != 'E')
        m_screen.ScreenHidden = false;
    // Commands that leave with break may have changed the picture and go on to the timers and the
    // repaint below; those that return have no need of either.
    switch (c.letter) {
    case 'P': requestPassword(); return;
    case 'c': answerEncryption(); return;
    case 'E': {
        m_inputEnabled = true;
        // Read before the call, so that afterRedraw can tell whether this very command did the
        // pending redraw.
        const bool pending = m_screen.RedrawPending;
        m_screen.EnableRemoteControl();
        afterRedraw(pending);
        break;
    }
    // A waiting size change is applied before a notice is shown: the notice is placed from the
    // window's size, and a later applyGeometry would hide the screen-saver label again.
    case 'a': flushGeometry(); showWaitingForUser(); break;
    case 'b': flushGeometry(); showScreenSaver(); break;
    case 'N': flushGeometry(); showNoDisplay(vesk::codec::fromAnsi(c.data), true); break;
    case 'S': case 'M': case 'F': case 'V': case 'T': case 'C': case 'D': case 'd': {
        QString line;
        m_screen.Apply(c, &line);
        if (!line.isEmpty())
            status(line);
        if (c.letter == 'S') {
            // The parser is told at once, because further commands may follow in the same block.
            m_parser.setScreen(m_screen.Columns, m_screen.Rows);
            // The window follows once the whole read has been taken in.
            m_geometryPending = true;
        }
        break;
    }
    case 'B': m_bell->Play(); return;
    case 'l': placeLocalMouse(c.byte(0), c.byte(1)); return;
    case 'm': m_mouseMode = c.byte(0); return;
    case 'L': setKeyboardLeds(c.byte(0), c.byte(1), c.byte(2)); return;
    // The device counts sessions from 1, so a 0 becomes -1, no active session.
    case 'A': highlightSession(int(c.byte(0)) - 1); return;
    case 's': setSessionList(c.data); return;
    default: return;
    }
    syncTimers();
    update();
}

// ---- Screen --------------------------------------------------------------

void frmSpyScreen::applyGeometry(bool layoutLabels)
{
    const int cw = m_screen.CellWidth, ch = m_screen.CellHeight;
    const int labelHeight = m_labels[0]->sizeHint().height();
    // Only ConnectTo lays out the labels; a size change during the session leaves them in place.
    // With 80 columns of 8 pixels a label is 640 / 9.3, rounded 69 wide. Label 5 starts at 8 + 5 *
    // 69 = 353, label 6 after a wider step of 75.9 at 429, and label 8 at 581, ending at 650 in a
    // window 656 wide. The running position stays a double so that rounding does not add up.
    if (layoutLabels) {
        m_topMargin = labelHeight + 2;
        const int lw = qRound(cw * m_screen.Columns / 9.3);
        const int lt = qRound((m_topMargin - labelHeight) / 2.0);
        double left = LeftMarginPx;
        for (int i = 0; i < 9; ++i) {
            if (i > 0)
                left += i >= 6 ? lw * 1.1 : lw;
            m_labels[i]->setGeometry(qRound(left), lt, lw, labelHeight);
        }
    }
    // Two extra cells make the side margins. With 80 by 25 cells of 8 by 16 and labels 20 high,
    // the window is 8 * 82 = 656 wide and 22 + 12 + 400 = 434 high.
    const int width = cw * (m_screen.Columns + 2);
    const int height = m_topMargin + 12 + ch * m_screen.Rows;
    if (m_opt.Resizable) {
        setMinimumSize(width, height);
        resize(width, height);
    } else {
        setFixedSize(width, height);
    }
    m_noticeTop = qRound((height - 57) / 2.0);
    // With the width fixed, the later adjustSize changes only the height to fit the wrapped text.
    for (QLabel *l : {lblNoDisplay, lblHelp})
        l->setFixedWidth(qMin(width - 16, 560));
    // Kept empty and hidden until showScreenSaver gives it the full cell area.
    lblScreenSaver->setGeometry(LeftMarginPx, m_topMargin, 0, ch * m_screen.Rows);
    lblScreenSaver->hide();
    QPalette pal = lblScreenSaver->palette();
    pal.setColor(QPalette::Window, colorOf(mVariable::TextColors[0]));
    lblScreenSaver->setPalette(pal);
    if (QScreen *s = screen()) {
        const QRect a = s->availableGeometry();
        // Centred at every call, so a new screen size during the session also moves the window.
        move(a.center() - QPoint(width / 2, height / 2));
    }
    update();
}

void frmSpyScreen::syncTimers()
{
    auto sync = [](QTimer *t, bool on) {
        // A running timer is left alone. This runs after every drawing command, and starting the
        // timer again each time would keep it from ever firing under a steady stream of output.
        if (on && !t->isActive())
            t->start();
        else if (!on && t->isActive())
            t->stop();
    };
    sync(tmrBlink, m_screen.BlinkTimerOn && !m_unloaded);
    sync(tmrCursor, m_screen.CursorTimerOn && !m_unloaded);
}

void frmSpyScreen::hideNotices()
{
    lblNoDisplay->hide();
    lblHelp->hide();
    lblScreenSaver->hide();
}

void frmSpyScreen::afterRedraw(bool wasPending)
{
    // The notices go only when a redraw was waiting and has now been done; otherwise they still
    // cover a screen that is not up to date.
    if (wasPending && !m_screen.RedrawPending)
        hideNotices();
}

void frmSpyScreen::showNoDisplay(const QString &text, bool withHelp)
{
    m_screen.HideBehindNotice();
    lblScreenSaver->hide();
    lblNoDisplay->setText(text);
    QPalette pal = lblNoDisplay->palette();
    pal.setColor(QPalette::Window, palette().color(QPalette::Button));
    pal.setColor(QPalette::WindowText, colorOf(mVariable::TextColors[withHelp ? 0 : 1]));
    lblNoDisplay->setPalette(pal);
    // The size comes before the position: centring uses the new width, and the help text below is
    // placed from the new height.
    lblNoDisplay->adjustSize();
    lblNoDisplay->move((width() - lblNoDisplay->width()) / 2, m_noticeTop);
    lblNoDisplay->show();
    lblNoDisplay->raise();
    if (withHelp) {
        // With no active session (-1) a single message replaces the three lines of help.
        lblHelp->setText(m_activeSession == -1
                             ? msg("SHADOW_MSG4")
                             : msg("SHADOW_INFO1") + u'\n' + msg("SHADOW_INFO2") + u'\n' + msg("SHADOW_INFO3"));
        lblHelp->adjustSize();
        lblHelp->move((width() - lblHelp->width()) / 2, m_noticeTop + lblNoDisplay->height());
        lblHelp->show();
    } else {
        lblHelp->hide();
    }
}

void frmSpyScreen::showWaitingForUser()
{
    showNoDisplay(msg("SHADOW_MSG1"), false);
}

void frmSpyScreen::showScreenSaver()
{
    m_screen.HideBehindNotice();
    lblScreenSaver->setGeometry(LeftMarginPx, m_topMargin, m_screen.CellWidth * m_screen.Columns,
                                m_screen.CellHeight * m_screen.Rows);
    lblScreenSaver->show();
    lblNoDisplay->setText(msg("SHADOW_MSG2") + u'\n' + msg("SHADOW_MSG3"));
    QPalette pal = lblNoDisplay->palette();
    pal.setColor(QPalette::Window, colorOf(mVariable::TextColors[0]));
    pal.setColor(QPalette::WindowText, colorOf(mVariable::TextColors[15]));
    lblNoDisplay->setPalette(pal);
    lblNoDisplay->adjustSize();
    lblNoDisplay->move((width() - lblNoDisplay->width()) / 2, m_noticeTop);
    lblNoDisplay->show();
    // The screen-saver label covers the whole cell area, so the text has to be raised above it.
    lblNoDisplay->raise();
    lblHelp->hide();
}

QImage frmSpyScreen::Grab() const
{
    // Holds the cells without the notices, which are labels lying over the window.
    return m_screen.image();
}

void frmSpyScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(LeftMarginPx, m_topMargin, m_screen.image());
}

// ---- Input ---------------------------------------------------------------

bool frmSpyScreen::onKey(const PcKeyboard::Key &key, bool release)
{
    const auto r = mSpyScreen::KeyboardHookProc(key, release, ViewerHasFocus != 0, m_held);
    if (!r.codes.isEmpty() && ViewerHasFocus)
        SendKbbEvt(r.codes);
    // Does not depend on whether the codes were sent: with the input off SendKbbEvt drops them,
    // yet the capture gets the same answer.
    return r.swallow;
}

void frmSpyScreen::styleLabel(int i)
{
    QLabel *l = m_labels[i];
    QPalette pal = l->palette();
    // The active colour is for the six sessions; m_activeSession can hold a larger index, and the
    // fixed buttons must not take it on.
    pal.setColor(QPalette::Window, i == m_activeSession && i < 6 ? QColor(192, 192, 192)
                                                                  : QGuiApplication::palette().color(QPalette::Button));
    pal.setColor(QPalette::WindowText, i == m_hoverLabel ? QColor(255, 255, 15)
                                                         : QGuiApplication::palette().color(QPalette::WindowText));
    l->setPalette(pal);
}

void frmSpyScreen::setSessionList(const QByteArray &data)
{
    for (int i = 6; i < 9; ++i)
        m_labels[i]->show();
    // The first byte is the count, followed by names that each end in a zero byte. For 2, "A", 0,
    // "B", 0 the first name is at 1 and ends at 2, the second is at 3 and ends at 4, and labels 2
    // to 5 are emptied and hidden. A count above 6 is cut off, one beyond the data gives empty
    // names, and a last name without its zero runs to the end of the data.
    const int n = data.isEmpty() ? 0 : quint8(data[0]);
    int pos = 1;
    for (int j = 0; j < 6; ++j) {
        QByteArray name;
        if (j < n && pos < data.size()) {
            const int end = data.indexOf('\0', pos);
            name = data.mid(pos, end < 0 ? -1 : end - pos);
            pos = end < 0 ? int(data.size()) : end + 1;
        }
        m_labels[j]->setText(vesk::codec::fromAnsi(name));
        m_labels[j]->setVisible(!name.isEmpty());
    }
    // Starting it again restarts the current interval but leaves m_idleTicks as it is.
    if (m_opt.RemoteControlTimer != 0)
        tmrTenSeconds->start();
    else
        tmrTenSeconds->stop();
}

void frmSpyScreen::highlightSession(int index)
{
    const int old = m_activeSession;
    // Changed before the labels are styled, as styleLabel reads it; the old label loses its colour
    // that way.
    m_activeSession = index;
    if (old >= 0 && old < 9)
        styleLabel(old);
    if (index < 0)
        return;
    for (int j = 0; j < 6; ++j)
        m_labels[j]->setVisible(!m_labels[j]->text().isEmpty());
    // The device's byte allows indexes up to 254, so the array is guarded here.
    if (index < 9)
        styleLabel(index);
}

void frmSpyScreen::labelClicked(int i)
{
    if (m_unloaded)
        return;
    if (i < 6) {
        // The highlight is not moved here; it follows when the device answers with its A command.
        SendDataToOrva(SessionChoiceMessage(i + 1));
        return;
    }
    QPalette pal = m_labels[i]->palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    m_labels[i]->setPalette(pal);
    QPointer<frmSpyScreen> self(this);
    // The button looks pressed for 200 ms and acts after that, by which time the session may have
    // ended.
    QTimer::singleShot(200, this, [self, i] {
        if (!self)
            return;
        self->styleLabel(i);
        if (self->m_unloaded)
            return;
        if (i == 8) {
            // Makes unload ask, as a close of the window does.
            self->m_askOnClose = true;
            self->unload();
        } else {
            self->SendKbbEvt(i == 6 ? mSpyScreen::SetupKeys() : mSpyScreen::CtrlAltDelKeys());
        }
    });
}

void frmSpyScreen::hover(int i)
{
    // 255 stands for no label. Both changes set m_hoverLabel before styling, because styleLabel
    // compares against it.
    if (i == m_hoverLabel)
        return;
    const int old = m_hoverLabel;
    m_hoverLabel = i;
    if (old != 255)
        styleLabel(old);
    styleLabel(i);
}

void frmSpyScreen::clearHover()
{
    if (m_hoverLabel == 255)
        return;
    const int old = m_hoverLabel;
    m_hoverLabel = 255;
    styleLabel(old);
}

bool frmSpyScreen::eventFilter(QObject *o, QEvent *e)
{
    // The screen-saver label lies over the cells and receives the moves there itself, so the hover
    // colour is cleared from this filter.
    if (o == lblScreenSaver && e->type() == QEvent::MouseMove)
        clearHover();
    return QWidget::eventFilter(o, e);
}

bool frmSpyScreen::isInsideScreen(const QPoint &p) const
{
    // Right and bottom edges are excluded, which keeps the computed cell in range: with 80 columns
    // of 8 pixels the last x is 647, and (647 - 8) / 8 is 79.
    return p.x() >= LeftMarginPx && p.x() < LeftMarginPx + m_screen.CellWidth * m_screen.Columns
           && p.y() >= m_topMargin && p.y() < m_topMargin + m_screen.CellHeight * m_screen.Rows;
}

void frmSpyScreen::mousePressEvent(QMouseEvent *e)
{
    if (m_screen.ScreenHidden || m_mouseMode == 0 || !isInsideScreen(e->position().toPoint()))
        return;
    // Bit 1 is the left button and bit 2 the right; both down give 3. Other buttons add nothing.
    m_mouseButtons |= e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0;
    // Reports the cell stored by the last move, not one worked out from this press.
    SendMouseEvent();
}

void frmSpyScreen::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_screen.ScreenHidden || m_mouseMode == 0 || !isInsideScreen(e->position().toPoint()))
        return;
    // Clears only the released button: 3 becomes 2 when the left one goes up.
    m_mouseButtons &= ~(e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0);
    SendMouseEvent();
}

void frmSpyScreen::mouseMoveEvent(QMouseEvent *e)
{
    clearHover();
    const QPoint p = e->position().toPoint();
    if (m_screen.ScreenHidden || m_mouseMode == 0 || !isInsideScreen(p))
        return;
    if (m_ignoreNextMove) {
        m_ignoreNextMove = false;
        return;
    }
    const int col = (p.x() - LeftMarginPx) / m_screen.CellWidth;
    const int row = (p.y() - m_topMargin) / m_screen.CellHeight;
    // Moves within one cell are not reported again.
    if (col == m_mouseColumn && row == m_mouseRow)
        return;
    m_mouseColumn = col;
    m_mouseRow = row;
    // In mode 2 each new cell is sent; in other modes it is only stored for the next button event.
    if (m_mouseMode == 2)
        SendMouseEvent();
}

void frmSpyScreen::placeLocalMouse(int column, int row)
{
    // The device moves the workstation's pointer only while its window is active.
    if (!ViewerHasFocus || (column == m_mouseColumn && row == m_mouseRow))
        return;
    // The top-left pixel of the cell: with cells of 8 by 16 and a top margin of 22, column 10 and
    // row 5 give 88, 102.
    const QPoint local(LeftMarginPx + m_screen.CellWidth * column, m_topMargin + m_screen.CellHeight * row);
    WorkstationInput::instance().MovePointer(mapToGlobal(local));
    // The pointer's jump comes back as a mouse move; without this, mode 2 would send it to the
    // device as if the user had made it.
    m_ignoreNextMove = true;
}

void frmSpyScreen::setKeyboardLeds(int caps, int num, int scroll)
{
    // Kept: a state that comes while the window is in the background is set
    // once it is active again.
    const int given[3] = {caps, num, scroll};
    for (int i = 0; i < 3; ++i)
        if (given[i] != 2)
            m_leds[i] = given[i];
    if (ViewerHasFocus)
        applyKeyboardLeds();
}

void frmSpyScreen::applyKeyboardLeds()
{
    WorkstationInput &in = WorkstationInput::instance();
    // m_leds is kept in the order caps, num, scroll, so the indexes here are not in sequence.
    const std::pair<int, WorkstationInput::Lock> order[] = {{m_leds[1], WorkstationInput::NumLock},
                                                            {m_leds[0], WorkstationInput::CapsLock},
                                                            {m_leds[2], WorkstationInput::ScrollLock}};
    for (const auto &[v, lock] : order) {
        if (v == 2)
            continue;
        // ToggleLock flips the lock, so the present state is read first and a lock that already
        // matches is left alone.
        const bool on = in.IsLockOn(lock);
        if ((v == 1 && !on) || (v == 0 && on))
            in.ToggleLock(lock);
    }
}
