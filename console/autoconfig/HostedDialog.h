#pragma once
// What the auto-configuration window's dialogs share: each is a window of its
// own that belongs to the auto-configuration window (it stays above it and
// opens centred over it) and keeps that window disabled while it is open.
// A Qt child window would be disabled along with its parent, so the dialog
// has no parent widget: it deletes itself when it closes, and goes with the
// window if the window goes first.
#include <QDialog>
#include <QPointer>

class QLineEdit;

class HostedDialog : public QDialog {
    Q_OBJECT
public:
    HostedDialog(QWidget *hostWindow, const QString &objectName);
    ~HostedDialog() override;

    QWidget *hostWindow() const { return m_host; }

protected:
    // Disables the host window until the dialog closes (any way of closing).
    // Dialogs open at once each hold it; the last to close enables it again.
    void DisableHost();
    // Takes the host window's icon, shows the dialog centred over the host
    // window, above it, and gives it the focus.
    void ShowOverHost();

    // The file dialogs of the browse buttons: they start from the box's path,
    // else in the folder given; a chosen file replaces the box's text, a
    // cancelled dialog changes nothing.
    static void BrowseInto(QLineEdit *box, const QString &folder, const QString &filter);
    // Firmware files (QJ...) from Settings.FirmwareFolder, set-up files
    // (*.txt) from Settings.SetupFolder.
    static void BrowseFirmware(QLineEdit *box);
    static void BrowseSetup(QLineEdit *box);

private:
    void ReleaseHost();

    QPointer<QWidget> m_host;
    bool m_holding = false;
};
