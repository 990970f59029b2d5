/*
 * Offers window services: picking folders, plain looks for 8-bit displays, opening files or
 * addresses, and making the main window follow a tool window. For the last, FollowToolWindow
 * installs an event filter; on a window state change it turns the tool window's state into a
 * number with WindowTop, and RestoreMainWindow minimises or restores the main window by its sign.
 */
#include "mVariableUi.h"

#include "Prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QProcess>
#include <QUrl>
#include <QWidget>

namespace mVariable {

QString BrowseForFolder(QWidget *owner, const QString &title)
{
    Q_UNUSED(owner);
    return vesk::prompt::browseFolder(title);
}

void RestyleControls(QWidget *window)
{
    if (ScreenBitsPerPixel != 8 || !window)
        return;
    const QList<QWidget *> controls = window->findChildren<QWidget *>();
    for (QWidget *w : controls) {
        // The name's prefix picks the look and the cast checks the kind, so a control whose name
        // and type disagree is left alone.
        const QString prefix = w->objectName().left(3);
        if (prefix == QLatin1String("cmd")) {
            if (qobject_cast<QAbstractButton *>(w))
                w->setStyleSheet(QStringLiteral("border: 1px solid palette(shadow);"));
        } else if (prefix == QLatin1String("frm")) {
            if (auto *box = qobject_cast<QGroupBox *>(w))
                box->setFlat(true);
            else if (auto *frame = qobject_cast<QFrame *>(w))
                frame->setFrameShape(QFrame::NoFrame);
        } else if (prefix == QLatin1String("mnu")) {
            if (qobject_cast<QMenu *>(w))
                w->setStyleSheet(QStringLiteral("QMenu { background: palette(button); }"
                                                "QMenu::item:selected { background: #FFFFC0; color: black; }"
                                                "QMenu::item:disabled { color: #808080; }"));
        }
    }
}

bool ShellExecuteFile(const QString &verb, const QString &file, const QString &parameters, const QString &folder,
                      int showMode)
{
    Q_UNUSED(verb);
    Q_UNUSED(showMode);
    if (file.isEmpty())
        return false;
    const QUrl url(file);
    // A scheme of more than one letter: a web or mail address.
    if (url.isValid() && url.scheme().size() > 1)
        return QDesktopServices::openUrl(url);
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    const QString path = dir.absoluteFilePath(file);
    if (!parameters.trimmed().isEmpty()) {
        // A bare program name not found in the folder is looked up in PATH.
        const bool bare = !file.contains(u'/') && !QFileInfo::exists(path);
        // A bare name is passed unchanged, because an absolute path would keep PATH from being
        // searched. True means that the program was started, not that it succeeded.
        return QProcess::startDetached(bare ? file : path, QProcess::splitCommand(parameters), folder);
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

namespace {
QWidget *mainWindow()
{
    const QList<QWidget *> tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops)
        if (w->objectName() == QLatin1String("frmMain"))
            return w;
    return nullptr;
}

class ToolWindowFollower : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event arrives after the state has changed, so WindowTop reads the new state.
        if (event->type() == QEvent::WindowStateChange)
            if (auto *w = qobject_cast<QWidget *>(watched))
                RestoreMainWindow(WindowTop(w));
        return false;
    }
};
} // namespace

void RestoreMainWindow(int top)
{
    if (!MainFollowsDialog || top == 0)
        return;
    QWidget *main = mainWindow();
    if (!main)
        return;
    // Minimising adds its flag to the current state and keeps the others, such as maximised.
    // Restoring strips that flag, so a state saved while minimised still brings the window back.
    if (top < 0)
        main->setWindowState(main->windowState() | Qt::WindowMinimized);
    else
        main->setWindowState(Qt::WindowStates(SavedWindowState) & ~Qt::WindowMinimized);
}

int WindowTop(const QWidget *window)
{
    if (!window)
        return 0;
    if (window->isMinimized())
        return -1;
    // Raised to 1 because 0 and negative numbers mean something else to RestoreMainWindow: a
    // window at y 0 or -20 gives 1.
    return qMax(1, window->y());
}

void FollowToolWindow(QWidget *toolWindow)
{
    // The tool window owns the filter, which is deleted with it. Each call adds another filter, so
    // one call per window is enough.
    if (toolWindow)
        toolWindow->installEventFilter(new ToolWindowFollower(toolWindow));
}

} // namespace mVariable
