/*
 * Shows the progress of long work in one small always-on-top window, driven through the mProgress
 * box interface. open sets up a counted bar or, without a step count, an open-ended one moved by a
 * timer; step advances the bar, and close fills it and unloads the window. The calls share one
 * guarded pointer to the window, and a later open builds a new one.
 */
#include "frmProgress.h"
#include "mProgress.h"
#include "Prompt.h"
#include "Pump.h"
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace {
// Designed sizes are in twips, 15 to a pixel at 96 dots per inch.
constexpr int px(int twips) { return twips / 15; }

QPointer<frmProgress> instance;

// The bar is only ever moved inside its range: a caller's position above the
// steps it opened with shows a full bar.
void setBarValue(QProgressBar *bar, int value)
{
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

class ProgressBox : public mProgress::Box {
public:
    void open(const QString &text, int steps) override
    {
        frmProgress *w = frmProgress::Instance();
        w->prgBar->setMinimum(0);
        w->prgBar->setValue(0);
        if (steps > 0) {
            // An earlier open-ended run may have left the timer ticking, which would move a
            // counted bar by itself.
            w->tmrAuto->stop();
            w->prgBar->setMaximum(steps);
            w->setWindowTitle(text);
            w->lbStatus->clear();
        } else {
            w->setWindowTitle(vesk::prompt::programTitle());
            w->lbStatus->setText(text);
            w->prgBar->setMaximum(10);
            // With a range of 0 to 10 and a tick each second, the bar is full after ten ticks and
            // back at 0 on the eleventh.
            w->tmrAuto->start(1000);
        }
        w->prgBar->setValue(0);
        w->show();
        w->raise();
        // Painted at once, as a busy caller may not return to the event loop for a while.
        w->repaint();
    }

    void step(const QString &text, int position) override
    {
        frmProgress *w = frmProgress::Instance();
        if (!text.isEmpty())
            w->lbStatus->setText(text);
        QProgressBar *bar = w->prgBar;
        // Position 0 means one step further: with a maximum of 5 and the bar at 3, position 0
        // gives 4 and position 9 gives 5. A full bar ignores further positions.
        if (bar->value() < bar->maximum())
            setBarValue(bar, position != 0 ? position : bar->value() + 1);
        w->raise();
        w->repaint();
    }

    void close() override
    {
        frmProgress *w = frmProgress::Instance(false);
        if (!w)
            return;
        w->repaint();
        w->prgBar->setValue(w->prgBar->maximum());
        // The events run here may close the window, so the shared pointer is tested again instead
        // of using w.
        vesk::runPendingEvents();
        if (instance)
            instance->CloseMe();
    }
};
ProgressBox box;
}

frmProgress::frmProgress()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmProgress"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(px(6315), px(1125));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(px(120), px(60), px(480), px(480));
    Image1->setPixmap(QApplication::windowIcon().pixmap(px(480), px(480)));

    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    QFont f = lbStatus->font();
    f.setPointSizeF(9.75);
    lbStatus->setFont(f);
    lbStatus->setGeometry(px(720), px(120), px(6315 - 720 - 150), px(300));

    prgBar = new QProgressBar(this);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setGeometry(px(150), px(1125 - 435 - 120), px(6015), px(435));
    prgBar->setRange(0, 10);
    prgBar->setValue(0);
    prgBar->setTextVisible(false);

    tmrAuto = new QTimer(this);
    tmrAuto->setObjectName(QStringLiteral("tmrAuto"));
    connect(tmrAuto, &QTimer::timeout, this, &frmProgress::tmrAuto_Timer);

    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

frmProgress *frmProgress::Instance(bool create)
{
    if (!instance && create)
        instance = new frmProgress();
    return instance;
}

void frmProgress::Install() { mProgress::SetBox(&box); }

void frmProgress::CloseMe()
{
    tmrAuto->stop();
    hide();
    // Cleared now because deleteLater destroys the window only later: an Instance call in between
    // must not get this dying one.
    if (instance == this)
        instance = nullptr;
    deleteLater();
}

void frmProgress::tmrAuto_Timer()
{
    if (prgBar->value() < prgBar->maximum())
        prgBar->setValue(prgBar->value() + 1);
    else
        prgBar->setValue(prgBar->minimum());
}
