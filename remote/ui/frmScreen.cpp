/*
 * Runs a set-up terminal window over a telnet connection or a serial line. StartTelnet and
 * StartComPort create the window, open the line and route its data to ProcessReceivedText, which
 * feeds the emulation and refreshes the view; key presses go the other way through a paced queue.
 * A failed connection, a lost one and the serial end timer all finish through unload, and
 * closeEvent cleans up once: it stops the timers, releases the line, tells the opener and
 * schedules the deletion. The opener is held by reference and must outlive the window.
 */
#include "frmScreen.h"
#include "HostLookup.h"
#include "IPv4Text.h"
#include "WindowKeys.h"

#include "Prompt.h"
#include "SessionAddress.h"
#include "TerminalKeys.h"
#include "TerminalView.h"
#include "mTranslate.h"
#include "mTranslateForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QSerialPort>
#include <QTcpSocket>
#include <QtEndian>
#include <QHostAddress>
#include <QVBoxLayout>
#include <QWindow>

using namespace vesk::remote;

namespace {
// The window made last. The destructor and closeEvent clear it only while it still points to their
// own window, so an old one ending late does not wipe a newer one.
QPointer<frmScreen> g_terminal;
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

// The texts with which a device ends its serial set-up.
const QByteArray endTexts[] = {QByteArrayLiteral("are lost"), QByteArrayLiteral("Ended"),
                               QByteArrayLiteral("switch to exit")};
// "switch to exit" has 14 characters; a longer end text added above needs this raised, or a split
// one could be missed.
constexpr int endTextLongest = 14;
}

frmScreen *frmScreen::instance() { return g_terminal; }

frmScreen::frmScreen(SessionOpener &opener, const Start &start)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | (start.Resizable ? Qt::WindowMinMaxButtonsHint : Qt::WindowFlags())),
      m_opener(opener)
{
    setObjectName(QStringLiteral("frmScreen"));
    // Enter and Escape go to the device.
    vesk::ui::WindowKeys::keepOwnKeys(this);
    setWindowTitle(QStringLiteral("Telnet"));
    // closeEvent deletes the window itself with deleteLater, after the opener has been told, so Qt
    // must not delete it on close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    mTranslate::TranslateForm(this);
    // Packs the colour with red in the low byte, the order the view unpacks: a grey of 160, 160,
    // 160 becomes 10526880.
    Screen.Setup([] {
        const QColor c = QApplication::palette().color(QPalette::Mid);
        return quint32(c.red()) + 256u * quint32(c.green()) + 65536u * quint32(c.blue());
    }());
    picScreen = new TerminalView(Screen, start.TelnetFont, this);
    picScreen->setFocusPolicy(Qt::NoFocus);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(picScreen);
    // A fixed window follows the picture when its number of rows changes; a resizable one merely
    // takes the picture's size as its minimum.
    v->setSizeConstraint(start.Resizable ? QLayout::SetMinimumSize : QLayout::SetFixedSize);
    if (start.Resizable)
        v->setAlignment(picScreen, Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);

    QWidget *owner = opener.OpenerWindow();
    if (owner)
        setWindowIcon(owner->window()->windowIcon());
    move(start.TerminalWindowLeft, start.TerminalWindowTop);
    // Owned by the opener's window on the desktop, without being its child:
    // the opener is disabled while the session runs.
    if (owner && owner->window()->windowHandle()) {
        // winId creates the native window; before that windowHandle is null for a widget not yet
        // shown.
        winId();
        windowHandle()->setTransientParent(owner->window()->windowHandle());
    }

    // The device's timings are kept to the millisecond, not coarsely.
    for (QTimer *t : {&tmrTelnet, &tmrComPort, &tmrKey})
        t->setTimerType(Qt::PreciseTimer);
    tmrTelnet.setSingleShot(true);
    tmrComPort.setSingleShot(true);
    tmrKey.setInterval(KeyPaceMs);
    tmrLineErrors.setInterval(LineErrorPollMs);
    connect(&tmrTelnet, &QTimer::timeout, this, &frmScreen::telnetFailed);
    connect(&tmrKey, &QTimer::timeout, this, &frmScreen::sendKey);
    connect(&tmrComPort, &QTimer::timeout, this, &frmScreen::unload);
    connect(&tmrLineErrors, &QTimer::timeout, this, &frmScreen::pollLineErrors);
    Emulation.Beep = [] { QApplication::beep(); };
    Emulation.UnknownSequence = [this](quint8 final) {
        status(QStringLiteral("Unknow sequence: Esc [") + QChar(char16_t(final)));
    };
    g_terminal = this;
}

frmScreen::~frmScreen()
{
    if (g_terminal == this)
        g_terminal = nullptr;
}

frmScreen *frmScreen::StartTelnet(SessionOpener &opener, const Start &start, const QString &myIP,
                                  const QString &myPort, bool isOV8)
{
    auto *w = new frmScreen(opener, start);
    w->setWindowTitle(msg("TELNET_FORM2") + QLatin1Char(' ') + myIP + QLatin1Char(':') + myPort);
    w->Emulation.SetupScreenSeen = isOV8;
    w->sckTelCli = new QTcpSocket(w);
    w->sckTelCli->setObjectName(QStringLiteral("sckTelCli"));
    QTcpSocket *s = w->sckTelCli;
    connect(s, &QTcpSocket::connected, w, &frmScreen::online);
    connect(s, &QTcpSocket::readyRead, w, [w, s] {
        const QByteArray block = s->readAll();
        if (!block.isEmpty()) {
            w->LastReceived = block;
            w->ProcessReceivedText(block);
        }
    });
    connect(s, &QTcpSocket::disconnected, w, [w] {
        if (w->m_closed)
            return;
        w->status(msg("TELNET_DISCONNECT"));
        w->unload();
    });
    connect(s, &QTcpSocket::errorOccurred, w, [w, s, myIP, myPort](QAbstractSocket::SocketError e) {
        // The device closing the connection is the disconnected event, not an error.
        if (w->m_closed || e == QAbstractSocket::RemoteHostClosedError)
            return;
        // An error that leaves the socket connected does not end the session; losing the
        // connection is handled by the disconnected signal.
        if (s->state() == QAbstractSocket::ConnectedState)
            return;
        // Which address and port failed, and how (refused, unreachable).
        w->status(QStringLiteral("Socket Error: ") + myIP + QLatin1Char(':') + myPort + QStringLiteral(": ")
                  + s->errorString());
        w->telnetFailed();
    });
    w->Emulation.SendAnswer = [s](const QByteArray &answer) {
        if (s->state() == QAbstractSocket::ConnectedState)
            s->write(answer);
    };
    w->show();
    const auto port = ParsePort(myPort);
    // Started before the look-up, so this one bound covers finding the name as well as connecting.
    w->tmrTelnet.start(ConnectTimeoutMs);
    // The failure is posted to the event loop, so the caller has the window pointer before the
    // session ends and AfterTelnet is called.
    if (!port) {
        // Not a port: the connection cannot be tried.
        QTimer::singleShot(0, w, &frmScreen::telnetFailed);
        return w;
    }
    // An address is connected to at once; a name is looked up through the
    // project's own resolver, never the socket's: that one runs on a pool
    // that fails at the task limit and then fails the name for good.
    using vesk::hostlookup::Answer;
    w->m_lookUpName = myIP.trimmed();
    if (vesk::ipv4::looksDotted(w->m_lookUpName)) {
        // Text that looks dotted but gives no address value goes on to the look-up below.
        if (const auto value = vesk::ipv4::dottedValue(w->m_lookUpName)) {
            s->connectToHost(QHostAddress(*value), *port);
            return w;
        }
    }
    w->m_lookUp = vesk::hostlookup::resolveTargetLater(
        w->m_lookUpName, w, ConnectTimeoutMs, [w, s, myIP, myPort, p = *port](Answer a, quint32 addr) {
            if (w->m_closed)
                return;
            switch (a) {
            case Answer::Found:
                // The look-up answers in network byte order while QHostAddress takes host order:
                // on a little-endian machine 0x0100007F becomes 0x7F000001.
                s->connectToHost(QHostAddress(qFromBigEndian(addr)), p);
                return;
            case Answer::NoThread:
                w->noThreadForLookUp();
                return;
            default:
                w->status(QStringLiteral("Socket Error: ") + myIP + QLatin1Char(':') + myPort
                          + QStringLiteral(": Host not found"));
                w->telnetFailed();
                return;
            }
        });
    return w;
}

void frmScreen::noThreadForLookUp()
{
    if (m_closed)
        return;
    tmrTelnet.stop();
    delete m_lookUp;
    status(m_lookUpName + QStringLiteral(": ") + msg("PING_ERR_NO_THREAD"));
    unload();
}

void frmScreen::online()
{
    status(msg("TELNET_CONNECT2"));
    tmrTelnet.stop();
    Emulation.Reset();
    // Has to come before ShowCursor, which hides the cursor and starts no blinking while this is
    // false.
    Screen.CursorEnabled = true;
    Screen.ClearScreen();
    picScreen->Flush();
    picScreen->ShowCursor();
}

void frmScreen::telnetFailed()
{
    if (m_closed)
        return;
    // The bound passed with the name's look-up still waiting for a thread:
    // the task limit failed, not the device.
    if (m_lookUp && m_lookUp->waitingForThread()) {
        noThreadForLookUp();
        return;
    }
    tmrTelnet.stop();
    status(msg("TELNET_ERR1"));
    unload();
}

frmScreen *frmScreen::StartComPort(SessionOpener &opener, const Start &start, int port)
{
    auto *w = new frmScreen(opener, start);
    w->Emulation.SetupScreenSeen = true;
    w->LastReceived.clear();
    w->setWindowTitle(msg("TELNET_FORM1") + QString::number(port));
    w->comPort = new QSerialPort(w);
    w->comPort->setObjectName(QStringLiteral("comPort"));
    QSerialPort *c = w->comPort;
    c->setPortName(SerialDevicePath(port));
    w->show();
    // No telnet connection on a serial line: negotiation answers are dropped.
    w->Emulation.SendAnswer = nullptr;
    // The chain stops at the first step that fails, so c->error() below tells of that step. An
    // empty path stops it before open, which is why that case gets its code and text by hand.
    if (SerialDevicePath(port).isEmpty() || !c->open(QIODevice::ReadWrite) || !c->setBaudRate(9600) ||
        !c->setDataBits(QSerialPort::Data8) || !c->setParity(QSerialPort::NoParity) ||
        !c->setStopBits(QSerialPort::OneStop) || !c->setFlowControl(QSerialPort::NoFlowControl)) {
        const int code = SerialDevicePath(port).isEmpty() ? int(QSerialPort::DeviceNotFoundError) : int(c->error());
        const QString why = SerialDevicePath(port).isEmpty() ? QStringLiteral("No such port") : c->errorString();
        // The device file and the setting that maps it, so that the line can be pointed elsewhere.
        w->status(QStringLiteral("Error ") + QString::number(code) + QStringLiteral(": ") + why + QStringLiteral(" (")
                  + SerialDevicePath(port) + QStringLiteral(", setting COM") + QString::number(port)
                  + QLatin1Char(')'));
        c->close();
        QTimer::singleShot(0, w, &frmScreen::unload);
        return w;
    }
    connect(c, &QSerialPort::readyRead, w, &frmScreen::serialData);
    w->m_lineErrors = LineErrorSourceFactory()(int(c->handle()));
    // The first reading is the baseline, so errors counted before this session are not reported. A
    // source that cannot be read is dropped, and the polling does not start.
    if (w->m_lineErrors && !w->m_lineErrors->Read(w->m_lineCounts))
        w->m_lineErrors.reset();
    if (w->m_lineErrors)
        w->tmrLineErrors.start();
    w->Emulation.Reset();
    w->Screen.CursorEnabled = true;
    w->Screen.ClearScreen();
    w->ProcessReceivedText(QByteArrayLiteral("Use the OV8500 Administrator Switch to enter the set-up..."));
    w->status(msg("TELNET_CONNECT3"));
    w->tmrComPort.stop();
    return w;
}

void frmScreen::serialData()
{
    // New data calls off a pending end: the window closes only when the line stays quiet for
    // SerialEndMs after a block that completed an end text.
    tmrComPort.stop();
    const QByteArray block = comPort->readAll();
    if (block.isEmpty())
        return;
    ProcessReceivedText(block);
    // An end text split between two blocks counts too, but only once: the
    // match must end in this block.
    const QByteArray seen = m_tail + block;
    bool ended = false;
    for (const QByteArray &t : endTexts) {
        // The search starts one byte short of a whole text before the new block: with a tail of 14
        // bytes and "Ended" that is 14 - 5 + 1 = 10, so a match there needs at least one new byte.
        // A tail shorter than the text less one byte would give a negative start, held at 0.
        const qsizetype from = std::max<qsizetype>(0, m_tail.size() - t.size() + 1);
        if (seen.indexOf(t, from) >= 0)
            ended = true;
    }
    // Taken from the old tail and the block together, so an end text arriving in many tiny blocks
    // still adds up.
    m_tail = seen.right(endTextLongest);
    if (ended)
        tmrComPort.start(SerialEndMs);
}

void frmScreen::pollLineErrors()
{
    LineErrorCounts now;
    if (!m_lineErrors || !m_lineErrors->Read(now))
        return;
    // One line per kind at most every LineErrorGapMs: a noisy line must not
    // flood the status box.
    for (const QString &kind : RisenLineErrors(m_lineCounts, now)) {
        QElapsedTimer &last = m_lineErrorShown[kind];
        // A kind seen for the first time gets a timer that is not yet valid, so its line is shown
        // at once.
        if (!last.isValid() || last.elapsed() >= LineErrorGapMs) {
            status(kind);
            last.start();
        }
    }
    // Moves on even when a line was held back, so the rises within the gap are dropped, not shown
    // later.
    m_lineCounts = now;
}

void frmScreen::ProcessReceivedText(const QByteArray &block)
{
    // The cursor is hidden at its old place before Process can move it, and the cells are flushed
    // before it shows again at the new one.
    picScreen->HideCursor();
    Emulation.Process(block);
    picScreen->Flush();
    if (Screen.CursorEnabled)
        picScreen->ShowCursor();
}

void frmScreen::keyPressEvent(QKeyEvent *e)
{
    const TerminalKey k = TerminalKeyBytes(e->key(), e->text());
    if (k.toggleCursor)
        picScreen->ToggleCursorHeight();
    if (k.bytes.isEmpty()) {
        e->accept();
        return;
    }
    PendingKeys.append(k.bytes);
    if (!tmrKey.isActive()) {
        // The first key waits one tick, as every key after it.
        tmrKey.start();
    }
    e->accept();
}

void frmScreen::sendKey()
{
    if (PendingKeys.isEmpty()) {
        tmrKey.stop();
        return;
    }
    // The key leaves the queue before the line is checked, so keys typed before the connection
    // stands are dropped, not sent late.
    const QByteArray key = PendingKeys.takeFirst();
    if (sckTelCli && sckTelCli->state() == QAbstractSocket::ConnectedState)
        sckTelCli->write(key);
    if (comPort && comPort->isOpen())
        comPort->write(key);
    // Stopping here keeps the pace: the next key press starts the timer anew and waits a whole
    // interval.
    if (PendingKeys.isEmpty())
        tmrKey.stop();
}

void frmScreen::unload() { close(); }

void frmScreen::closeEvent(QCloseEvent *e)
{
    // Never refused; runs once.
    e->accept();
    if (m_closed)
        return;
    // Set before the socket is aborted, since that emits disconnected, whose handler would
    // otherwise report the end a second time.
    m_closed = true;
    tmrTelnet.stop();
    tmrKey.stop();
    tmrComPort.stop();
    tmrLineErrors.stop();
    picScreen->HideCursor();
    if (comPort && comPort->isOpen()) {
        comPort->close();
        status(msg("TELNET_COM_REL"));
    }
    if (sckTelCli && sckTelCli->state() == QAbstractSocket::ConnectedState) {
        status(msg("TELNET_DISCONNECT"));
        sckTelCli->abort();
    } else if (sckTelCli) {
        // A socket still connecting is given up as well, without the line about a disconnection.
        sckTelCli->abort();
    }
    hide();
    // Serial sessions leave LastReceived empty, so this warning is for telnet sessions that got
    // data while the set-up screen was not seen.
    if (!LastReceived.isEmpty() && !Emulation.SetupScreenSeen)
        vesk::prompt::msgBox(m_opener.OpenerWindow(), msg("TELNET_ERR3"), vesk::prompt::Buttons::Ok, vesk::prompt::Icon::Warning,
                             QStringLiteral("Vesk"));
    if (g_terminal == this)
        g_terminal = nullptr;
    // Called with the line released, the window hidden and instance() no longer returning it, so
    // the opener finds no terminal running. The deletion waits for the event loop because this can
    // run inside a signal of the window's own socket or timers.
    m_opener.AfterTelnet();
    deleteLater();
}
