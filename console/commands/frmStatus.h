#pragma once
// The device information window: for the first selected device, a tree of what
// the device reports about itself (model, addresses, versions, desktop,
// sessions, ports, traffic), fetched live with a version, a set-up and a
// statistics step, or read from the archived set-up when the device does not
// answer. The tree is built by InfoTree without a window; this form shows it.
#include "InfoTree.h"
#include "RunAllCmd.h"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class frmStatus : public QWidget {
    Q_OBJECT
public:
    // Opens the window for TargetList entry 1 and runs the first retrieval
    // before it returns. The window deletes itself when closed.
    static frmStatus *InitBox();
    // The open window, or nullptr.
    static frmStatus *current();

    // The output viewer shown by Display (title, device label, parent).
    // Empty: frmDispFile::ShowList.
    static inline std::function<void(const QString &, const QString &, QWidget *)> ShowViewer;

    explicit frmStatus(QWidget *parent = nullptr); // the form's load
    ~frmStatus() override;

    void cmdGetStatus_Click(); // a retrieval
    void cmdDisplay_Click();
    void chkOption_Click();
    // Reads the archived set-up into the run's SetupBuffer; true when the
    // file could be read and was not empty.
    bool ReadArchiveFile(const QString &path);

    // ---- form state ----
    QString TargetIP, TargetMAC, TargetName;
    bool OffLineMode = false;
    QString StatisticsText;
    int FullHeight = 0, BorderHeight = 0, CollapsedHeight = 0; // twips
    bool Retrieving = false;
    bool LastSucceeded = false;

    InfoTree::Tree &tree() { return m_tree; }
    InfoTree::Builder &builder() { return m_builder; }
    RunAllCmd::Run &run() { return m_run; }
    // The item of a node key, or nullptr.
    QTreeWidgetItem *item(const QString &key) const;

    QTreeWidget *tvOV = nullptr;
    QPushButton *cmdGetStatus = nullptr;
    QPushButton *cmdDisplay = nullptr;
    QProgressBar *barCmd = nullptr;
    QCheckBox *chkOption = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QPushButton *cmdCancel = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override; // query-unload

private:
    void buildControls();
    void showTree();
    void addNode(const QString &parent, const QString &key, const QString &text, const QString &image);
    // Runs one step of the given command code; the run's buffers hold its
    // result. False when the user stopped the retrieval.
    bool runStep(int code);
    void advance();
    QString archivePath() const;

    RunAllCmd::Run m_run;
    InfoTree::Tree m_tree;
    InfoTree::Builder m_builder;
};
