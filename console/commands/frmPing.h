#pragma once
// The ping dialog: do the selected devices answer an ICMP echo? One address
// gives a message box and no window; several give a window with a status log
// and a Start/Stop button that pings them one after the other.
#include "RunAllCmd.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QPushButton;

class frmPing : public QWidget {
    Q_OBJECT
public:
    enum Caller { FromMain = 1, FromCommand = 2, FromStore = 3 };

    // The caller has disabled its own window; the dialog enables it again
    // when it closes (callerWindow for 2 and 3; found by its name when null).
    // Pings PingList[1..PingCount] of the main window.
    static void GoPing(int FromWho, QWidget *callerWindow = nullptr);
    // The same over a list of addresses of the caller's choosing.
    static void GoPing(int FromWho, const QStringList &addresses, QWidget *callerWindow = nullptr);

    // The open window, or nullptr.
    static frmPing *current();

    // One ping of an address: 0 when it answered; label receives the display
    // text of the target. Empty: the ICMP ping with one retry (purge first,
    // 1000 ms).
    static inline std::function<int(const QString &address, QString &label)> Pinger;

    explicit frmPing(QWidget *parent = nullptr); // the form's load
    ~frmPing() override;

    void RunPing();
    void cmdRunStop_Click();
    void cmdClose_Click();

    int FromWho = 0;
    bool Running = false;
    bool StopRequested = false;

    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdRunStop = nullptr;
    QPushButton *cmdClose = nullptr;

    RunAllCmd::Run &run() { return m_run; }

protected:
    void closeEvent(QCloseEvent *e) override; // the query-unload and unload

private:
    int pingOne(const QString &address, QString &label);
    // One address: pinged at once, its answer in a box.
    void pingAlone(const QString &address);
    // Stop pressed, or the window's or its caller's close held for the loop.
    bool stopAsked() const;
    void unload(); // enables the caller, then the window goes away

    RunAllCmd::Run m_run; // the log of this window only
    QStringList m_addresses;
    QPointer<QWidget> m_caller;
    bool m_unloaded = false;
};
