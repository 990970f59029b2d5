#pragma once
// The command output viewer: one list of outputs for the whole program (set-up
// listings, statistics, version answers), each a text or the path of the file
// the step wrote. The runner adds to it through its AddDisplayFile hook; the
// command and information dialogs empty it before a run and show it modally.
#include <QDialog>
#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

class frmDispFile : public QDialog {
    Q_OBJECT
public:
    static constexpr int Capacity = 20000;

    struct Entry {
        QString Label;
        QString Blob;   // the text, or the path of a file
        bool IsFile = false;
    };

    // ---- the list; it lives as long as the program ----
    static void InitFileList();
    static int GetFileListNB();
    // An empty blob, or a full list, adds nothing.
    static void AddFileListItem(const QString &TheIP, const QString &TheNAME, bool isFile, const QString &blob);
    // Entry i, 1..GetFileListNB(); nullptr outside.
    static const Entry *FileListItem(int i);
    // The label of an entry: the address alone when the name is an IPv4 text,
    // else "name (address)".
    static QString MakeLabel(const QString &TheIP, const QString &TheNAME);

    // Makes the runner hand every output to the list (RunAllCmd::defaultHooks().AddDisplayFile).
    // Call once at start-up, and again after anything reset the runner's hooks.
    static void InstallOutputHook();

    // Prepares the viewer (DisplayText) and shows it modally; returns when it
    // is closed. The window is made afresh and destroyed afterwards.
    static void ShowList(const QString &title, const QString &newDeviceLabel, QWidget *parent = nullptr);
    // A test or caller that drives the window itself: the one that is open, or nullptr.
    static frmDispFile *current();

    explicit frmDispFile(QWidget *parent = nullptr); // the form's load
    ~frmDispFile() override;

    void DisplayText(const QString &Title, const QString &NewDeviceLabel);

    void cbxDevice_Click();
    void cmdSaveAs_Click();
    void cmdClose_Click();

    // Error text of showing a file, empty on success.
    QString LoadFileText(const QString &fileName);

    QLabel *lblDevice = nullptr;
    QComboBox *cbxDevice = nullptr;
    QLabel *lblFile = nullptr;
    QTextEdit *txtDispFile = nullptr;
    QCheckBox *chkSave = nullptr;
    QPushButton *cmdSaveAs = nullptr;
    QPushButton *cmdClose = nullptr;

private:
    void showEntry(int position);
    // Bytes of the entry shown (the file's own bytes for a file entry);
    // false when a file entry could not be read.
    bool m_haveBytes = false;
    QByteArray m_bytes;
};
