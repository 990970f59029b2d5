#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

// The small modeless progress window behind mProgress (one at a time). Its
// texts are the callers', so it is not translated.
class frmProgress : public QWidget {
    Q_OBJECT
public:
    // The window, created (hidden) when there is none and create is true.
    static frmProgress *Instance(bool create = true);
    // Makes mProgress drive this window.
    static void Install();

    // Unloads the window.
    void CloseMe();
    // One tick of the open-ended mode: one step further, or back to the start
    // when the bar is full.
    void tmrAuto_Timer();

    QLabel *lbStatus = nullptr;
    QProgressBar *prgBar = nullptr;
    QLabel *Image1 = nullptr;
    QTimer *tmrAuto = nullptr;

private:
    frmProgress();
};
