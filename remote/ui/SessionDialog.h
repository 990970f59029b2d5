#pragma once
// The controls that the windows opening sessions share (the console's remote
// access dialog and the viewer's connection window), with their designed
// texts and control names.
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

#include "RunAllCmd.h"
#include "SessionOpener.h"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

namespace vesk::remote {

struct SessionDialogParts {
    QGroupBox *frmConn = nullptr; // "Connection", its grid empty
    QGridLayout *grid = nullptr;
    QPushButton *cmdPing = nullptr;      // in the frame, not placed
    QCheckBox *chkTrueColor = nullptr;   // in the frame, not placed
    QPushButton *cmdConnect = nullptr;   // below the frame, the default button
    QPlainTextEdit *txtTelnet = nullptr; // the read-only status box
    QPushButton *cmdExit = nullptr;
};

// Lays the frame, Connect, the status box and Exit out in the window. The
// frame's own controls are made by fillFrame, in their tab order, which calls
// AddPingAndTrueColor where those two come.
SessionDialogParts BuildSessionDialog(QWidget *window, const std::function<void(SessionDialogParts &)> &fillFrame);

// Ping and "True Color Mode" in the frame, not placed.
void AddPingAndTrueColor(SessionDialogParts &parts);

// The session option of that index (0 telnet, 1 serial, 2 text-mode, 3 VNC),
// in the frame's first column at that row, as a member of the group.
QRadioButton *AddSessionOption(const SessionDialogParts &parts, QButtonGroup *group, int index, int row);

// The port a session option starts with: telnet 4096, VNC and text-mode
// remote control their ports from the settings.
QString DefaultSessionPort(int index);

// A window that opens sessions: the shared controls, the status box bound to
// a run's status log, and whether a session window is open.
class SessionDialog : public QWidget, public SessionOpener {
    Q_OBJECT
public:
    ~SessionDialog() override;

    // SessionOpener
    QWidget *OpenerWindow() const override { return const_cast<SessionDialog *>(this); }
    void AddStatusLine(const QString &line) override;

    QGroupBox *frmConn = nullptr;
    std::array<QRadioButton *, 4> optSetup {};
    QPushButton *cmdPing = nullptr;
    QCheckBox *chkTrueColor = nullptr;
    QPushButton *cmdConnect = nullptr;
    QPlainTextEdit *txtTelnet = nullptr;
    QPushButton *cmdExit = nullptr;

protected:
    explicit SessionDialog(Qt::WindowFlags flags);
    // Lays the window out (BuildSessionDialog) and binds the status box.
    void Build(const std::function<void(SessionDialogParts &)> &fillFrame);
    // The port box in the frame, starting at the telnet port.
    static QLineEdit *AddPortEdit(const SessionDialogParts &parts, const QString &name);

    QGridLayout *m_grid = nullptr;
    RunAllCmd::Run m_run;
    bool m_session = false; // a session window is open
};
}
