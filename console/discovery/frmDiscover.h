#pragma once
#include "DiscoveryAddressSet.h"
#include "DiscoveryScan.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// Finds the maker's devices on the network: the address set (one broadcast
// address, a class C or class B range, or an address list file), the
// settings of a run, the run's log and progress. Modeless over the disabled
// main window; the result list opens over it at the end of a run.
class frmDiscover : public QWidget {
    Q_OBJECT
public:
    // Shows the window (one at a time).
    static void Show();
    static frmDiscover *instance();

    // The result list has closed.
    void AfterList();
    void SetInputsEnabled(bool enabled);
    void SetIdle();
    void cmdDiscover_Click();
    bool Running() const { return m_running; }
    discovery::DiscoveryScan &scan() { return m_scan; }
    // The remote port of the identity query (tests point it at their agents).
    static inline quint16 QueryPort = 161;
    // Scan options beyond the window's: tests set small windows and rates.
    static inline discovery::ScanOptions Tuning{};

    QList<QRadioButton *> optType;
    QList<QLineEdit *> txtBrdIP;
    QList<QRadioButton *> optClass; // 0 class B, 1 class C
    QList<QLineEdit *> txtPartIP;
    QList<QLabel *> lbl2IP;
    QList<QLabel *> lblIP;
    QLabel *lblIPBrd = nullptr, *lblFrom = nullptr, *lblTo = nullptr, *lblFilename = nullptr;
    QLineEdit *txtFileName = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QLabel *lblReqType = nullptr, *lblRetry = nullptr, *lblTime = nullptr, *lblName = nullptr;
    QComboBox *cbxReqType = nullptr, *cbxRetry = nullptr, *cbxTime = nullptr;
    QCheckBox *chkName = nullptr, *chkMoreInfo = nullptr, *chkOrvaDevices = nullptr;
    QPushButton *cmdDiscover = nullptr, *cmdClose = nullptr;
    QProgressBar *barSnmp = nullptr;
    QLabel *lblTopStatus = nullptr, *lblNoteScan = nullptr, *lblNoteBroadcast = nullptr;
    QList<QLabel *> lblTitle;
    QPlainTextEdit *txtList = nullptr;
    QWidget *m_logArea = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    explicit frmDiscover(QWidget *parent = nullptr);
    void selectMode(int k);
    void selectClass(int k);
    void partChanged(int i);
    void brdChanged(int i);
    bool rangeValid() const;
    bool broadcastValid() const;
    void setDiscoverForMode();
    void moreInfoChanged();
    void browse();
    void saveRange();
    void restoreRange();
    bool fillAddressSet(discovery::DiscoveryAddressSet &set);
    void AddListLine(const QString &text);
    void askAbort();
    void runFinished(discovery::DiscoveryScan::Outcome outcome);
    int mode() const;

    discovery::DiscoveryScan m_scan;
    bool m_running = false;
    bool m_asking = false;
    bool m_closeAfterRun = false;
    bool m_filling = false;
    QGridLayout *m_rangeGrid = nullptr;
};
