#pragma once
#include "Pump.h"
#include "SessionDialog.h"

#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;

namespace ovviewer {

class frmDBList;

// The viewer's main window: a host (typed, from the history, or picked from
// the inventory), its port and one of three session kinds; Ping, and Connect,
// which checks the host against the inventory when asked, pings it and opens
// the session window. Disabled while the session runs; in automatic mode never
// shown, and closed (ending the program) when the session or its start ends.
class frmTelnet : public vesk::remote::SessionDialog {
    Q_OBJECT
public:
    frmTelnet();
    ~frmTelnet() override;
    // The open window, or nullptr.
    static frmTelnet *instance();

    // The history holds at most this many hosts after a new one.
    static constexpr int HistorySize = 10;

    // Shows the window unless in automatic mode, where Connect runs at once
    // when it is enabled.
    void InitBox();

    // SessionOpener
    void AfterTelnet() override;

    // The display's bits per pixel; 16 when unknown.
    int CurrentColorResolution = 16;
    bool HostListChanged = false;
    // A session window has been opened in this run.
    bool SessionRan = false;

    // The ping before a session and of the Ping button (0: the host answered;
    // mPing::StatusUnresolved: the name did not resolve; mPing::StatusNoThread:
    // no thread could be had to look it up); cancel ends it;
    // tests put their own in place.
    static std::function<int(const QString &host, const vesk::CancelFn &cancel)> PingDevice;
    // The device picker's answer at a screen point; default: frmDBList shown modal.
    static std::function<QString(frmTelnet &, const QPoint &)> PickDevice;

    // optSetup's index 1 is unused.
    QComboBox *cbxIP = nullptr;
    QPushButton *cmdDBList = nullptr;
    QLineEdit *txtPort = nullptr;

    int SelectedKind() const;
    QStringList HostHistory() const;
    void optSetup_Click(int index);
    void cmdPing_Click();
    void cmdConnect_Click();
    void cmdDBList_Click();
    void UpdateHostHistory();

signals:
    // The window has closed (its history saved): the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void Form_Load();
    void placeAddressRow(int index);
    void hostChanged();
    void endInAutoMode();
    std::optional<QString> checkedHost();
};
}
