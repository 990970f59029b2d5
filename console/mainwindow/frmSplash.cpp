/*
 * Shows a start-up splash window and then hands over to the password step. ShowSplash creates and
 * fills the window; its timer, a key press, a mouse press outside the address label or a plain
 * close takes it down. Whichever comes first sets m_unloaded and emits unloaded with the window
 * icon. The handler connected in ShowSplash then runs the password step from a later event-loop
 * turn and passes its result to the caller's callback.
 */
#include "frmSplash.h"

#include "frmPwd.h"
#include "mTranslateForm.h"
#include "mVariable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QTimer>

#ifndef VESK_MAKER_URL
#define VESK_MAKER_URL ""
#endif

namespace {
constexpr int px(int twips) { return twips / 15; }

// The pixmap is 96 by 96 pixels and the disc, inset by 4 on each side, spans 88. At a depth of 8
// or less smoothing is off, which avoids blended shades along the edges.
QPixmap logo(int depth)
{
    QPixmap p(px(1440), px(1440));
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing, depth > 8);
    g.setBrush(depth > 8 ? QColor(0, 90, 160) : QColor(Qt::darkBlue));
    g.setPen(Qt::NoPen);
    g.drawEllipse(p.rect().adjusted(4, 4, -4, -4));
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(p.height() / 2);
    g.setFont(f);
    g.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("V"));
    return p;
}
}

frmSplash::frmSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(px(6600), px(3600));

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(0, px(2400), px(6600), px(1200));
    Frame1->setAutoFillBackground(true);

    imgLogo16 = new QLabel(this);
    imgLogo16->setObjectName(QStringLiteral("imgLogo16"));
    imgLogo16->setGeometry(px(240), px(360), px(1440), px(1440));
    imgLogo16->setPixmap(logo(32));
    imgLogo8 = new QLabel(this);
    imgLogo8->setObjectName(QStringLiteral("imgLogo8"));
    imgLogo8->setGeometry(px(240), px(360), px(1440), px(1440));
    imgLogo8->setPixmap(logo(8));
    imgLogo8->lower(); // the 16-bit picture covers it unless hidden

    lblCompanyProduct = new QLabel(this);
    lblCompanyProduct->setObjectName(QStringLiteral("lblCompanyProduct"));
    QFont big = lblCompanyProduct->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 6);
    lblCompanyProduct->setFont(big);
    lblCompanyProduct->setGeometry(px(1920), px(600), px(4500), px(500));

    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setGeometry(px(1920), px(1200), px(4500), px(300));

    lblInfo = new QLabel(QStringLiteral("For latest version and documentation:"), Frame1);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setGeometry(px(240), px(180), px(6000), px(300));

    lblUrl = new QLabel(Frame1);
    lblUrl->setObjectName(QStringLiteral("lblUrl"));
    lblUrl->setGeometry(px(240), px(600), px(6000), px(300));

    tmrForm = new QTimer(this);
    tmrForm->setObjectName(QStringLiteral("tmrForm"));
    connect(tmrForm, &QTimer::timeout, this, [this] {
        tmrForm->stop();
        Unload();
    });

    // Clicks on these close the window; a click on the address does not.
    for (QWidget *w : {static_cast<QWidget *>(Frame1), static_cast<QWidget *>(imgLogo16),
                       static_cast<QWidget *>(imgLogo8), static_cast<QWidget *>(lblCompanyProduct),
                       static_cast<QWidget *>(lblInfo), static_cast<QWidget *>(lblVersion), static_cast<QWidget *>(lblUrl)})
        w->installEventFilter(this);
}

QString frmSplash::VersionText()
{
    // __DATE__ is the day this source was compiled; it pads a one-digit day with a second space,
    // which simplified() folds into one.
    return QStringLiteral("Version %1.%2.%3 - %4")
        .arg(VESK_VERSION_MAJOR)
        .arg(VESK_VERSION_MINOR)
        .arg(VESK_VERSION_REVISION)
        .arg(QString::fromLatin1(__DATE__).simplified());
}

QString frmSplash::MakerUrl() { return QString::fromUtf8(VESK_MAKER_URL); }

void frmSplash::Form_Load(int intervalMs)
{
    mTranslate::TranslateForm(this);
    setFocusPolicy(Qt::StrongFocus);
    tmrForm->setInterval(intervalMs);
    tmrForm->start();
    // These texts are set after TranslateForm, so they stand whatever the translation put in the
    // labels.
    lblUrl->setText(MakerUrl());
    lblCompanyProduct->setText(QStringLiteral("Orva Remote Management"));
    lblVersion->setText(VersionText());
    if (mVariable::ScreenBitsPerPixel == 8) {
        // Hiding the upper picture uncovers imgLogo8, which lies at the same place.
        imgLogo16->hide();
        QPalette p = Frame1->palette();
        p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Inactive, QPalette::WindowText));
        Frame1->setPalette(p);
    }
}

frmSplash *frmSplash::ShowSplash(const QIcon &icon, Next next, int intervalMs)
{
    auto *s = new frmSplash;
    // The window is deleted after it closes, so the pointer returned below must not be used beyond
    // that.
    s->setAttribute(Qt::WA_DeleteOnClose);
    if (!icon.isNull())
        s->setWindowIcon(icon);
    s->Form_Load(intervalMs);
    // The lambda holds next by value because it runs after this function has returned.
    connect(s, &frmSplash::unloaded, qApp, [next](const QIcon &handed) {
        // The password step runs once the splash is gone, outside its events.
        QTimer::singleShot(0, qApp, [next, handed] {
            const bool goOn = PasswordStep ? PasswordStep(handed) : frmPwd::ProcessPassword(handed);
            if (next)
                next(goOn, handed);
        });
    });
    s->show();
    s->activateWindow();
    s->setFocus(Qt::OtherFocusReason);
    return s;
}

void frmSplash::Unload()
{
    if (m_unloaded)
        return;
    // Set before close(), which calls closeEvent at once; otherwise unloaded would be emitted
    // there as well and the password step would run twice.
    m_unloaded = true;
    tmrForm->stop();
    const QIcon icon = windowIcon();
    // Deletion on close is deferred to the event loop, so the object is still alive for the emit
    // below.
    close();
    emit unloaded(icon);
}

void frmSplash::keyPressEvent(QKeyEvent *e)
{
    e->accept();
    Unload();
}

void frmSplash::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    Unload();
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched != lblUrl)
            Unload();
        // Returning true for lblUrl too keeps the press from passing on to Frame1, whose own
        // filter call would close the window.
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        Unload();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSplash::closeEvent(QCloseEvent *e)
{
    e->accept();
    // The flag is still unset when the close did not come from Unload, such as one asked for by
    // the window system; the start-up then goes on just the same.
    if (!m_unloaded) {
        m_unloaded = true;
        tmrForm->stop();
        emit unloaded(windowIcon());
    }
}
