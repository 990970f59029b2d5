#pragma once
// The console's interactive auto-configuration server: while the
// auto-configuration window is open it answers the requests of booting
// devices itself, one device at a time on the console's thread. Each
// requesting device is recorded in the inventory, matched to its group in the
// console's table, and configured on the connection it opened by the job
// runner. No widgets: the window binds the run's status box and Abort button
// and answers the few questions of Window below.
#include "AdminTransport.h"
#include "RunAllCmd.h"
#include "mAutoConf.h"

#include <QString>

#include <atomic>
#include <functional>

class InteractiveServer {
public:
    // What the server needs of its window.
    struct Window {
        // False while the window takes no input (the new-device dialog is
        // open): no connection is accepted meanwhile.
        std::function<bool()> TakesInput;
        // The prompt option: offer a group for a device that no group fits.
        std::function<bool()> PromptNotListed;
        // Steps run on a device (true) and are over (false).
        std::function<void(bool running)> RunState;
        // Opens the new-device dialog for the device; false when it could
        // not (one is open already).
        std::function<bool(const QString &mac, const QString &version)> NewGroup;
        // The server has stopped, by request or after an error.
        std::function<void()> Stopped;
        // Inventory edits; empty entries use the inventory model itself.
        std::function<QString(const QString &parentKey, const QString &name, const QString &ip, const QString &mac,
                              const QString &version, const QString &comment)>
            AddDevice;
        std::function<bool(const QString &key, const QString &ip, const QString &mac, const QString &version,
                           const QString &comment)>
            ModifyDevice;
    };

    struct Options {
        QString HostIP;          // empty: Settings.HostIP
        int Port = 80;           // 1..65535; 0 takes a free port (tests)
        QString ParentKey;       // where new devices are added
        int IdleMs = 200;        // the pause between looks at the listener
        int SecondMs = 1000;     // the wait for request data
        // However a peer trickles its bytes, a request is whole within this
        // time and this size.
        int RequestDeadlineMs = 30000;
        qsizetype MaxRequestBytes = 64 * 1024;
        // Called once the listener is up, with its port.
        std::function<void(int port)> OnListening;
        // Called after each device's connection is closed.
        std::function<void()> OnServed;
    };

    // The table is the console's group table (mAutoConf::AutoConfGroups).
    InteractiveServer(Window window, Options options);
    ~InteractiveServer();
    InteractiveServer(const InteractiveServer &) = delete;
    InteractiveServer &operator=(const InteractiveServer &) = delete;

    // Serves until a stop is requested or the listener fails; then closes
    // everything, writes the stop line and calls Window::Stopped.
    void ListenConnections();
    // Honoured at the next round of the wait, or after the device being
    // served. Any thread may call it.
    void RequestStop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }
    bool Serving() const { return m_serving; }

    // Read at each start of ListenConnections.
    Options &options() { return m_opt; }
    // The run whose status box is the window's status box.
    RunAllCmd::Run &run() { return m_run; }
    // Appends one line to the status box.
    void AddLineStatus(const QString &line);

private:
    enum class Outcome { Done, Refused, Fatal };
    Outcome serve(int fd, const QString &peer);
    bool readRequest(int fd, QByteArray &text, QString &reason, bool &fatal);
    void recordDevice(const QString &peer, const QString &mac, const AdminTransport::AdminMessage &msg);
    bool firmwarePass(const mAutoConf::AutoConfGroup &g, const QString &mac, const QString &version,
                      const QString &peer, QString &reason);
    bool setupPass(const mAutoConf::AutoConfGroup &g, const QString &mac, const QString &peer,
                   const QString &deviceValues, QString &reason);
    CommandJob step(const QString &peer, const QString &mac, int code);
    // A file a group names, opened (and read through) beside the window:
    // its open, else the error and why.
    struct Opened {
        std::shared_ptr<vesk::sharedfile::NamedFile> file;
        int err = 0;
        QString why;
    };
    Opened openBeside(const QString &path, vesk::sharedfile::Naming naming, qint64 maxBytes, QByteArray *bytes);
    QString unreadable(const Opened &o, const QString &path);
    void runSteps(int fd);
    void refuse(const QString &reason);
    void stopInteractive(int &listenFd);
    void errorBox(const QString &text, int code);

    Window m_window;
    Options m_opt;
    RunAllCmd::Run m_run;
    std::atomic<bool> m_stop{false};
    bool m_serving = false;
    // How the files of the device's group are read (its environment file's).
    vesk::sharedfile::Naming m_naming = vesk::sharedfile::Naming::Shared;
};
