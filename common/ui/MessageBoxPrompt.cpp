#include "MessageBoxPrompt.h"
#include "Pump.h"
#include "WindowOwner.h"
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QWindow>

#include <memory>

using vesk::prompt::Answer;
using vesk::prompt::Buttons;
using vesk::prompt::Icon;

namespace {
QMessageBox::StandardButtons standardButtons(Buttons b)
{
    switch (b) {
    case Buttons::Ok: return QMessageBox::Ok;
    case Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon boxIcon(Icon i)
{
    switch (i) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The answer a box gives when it is closed without a button: Cancel where
// there is one, else the one button that ends the box without consequence.
Answer closedAnswer(Buttons b)
{
    switch (b) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo: return Answer::No;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    default: return Answer::Cancel;
    }
}

// The box's window: the one named by the caller, else the active one, else
// the main window. The active window is only a guess: just after another box
// closed it can be the main window, under a topmost window that asked.
QWidget *ownerOf(const QObject *given)
{
    if (given && given->isWidgetType()) {
        QWidget *w = const_cast<QWidget *>(static_cast<const QWidget *>(given))->window();
        if (w->isVisible())
            return w;
    }
    return vesk::ui::OwnerFor(nullptr);
}

// Keys the box did not see go down are not its own: a key held since
// before it opened (Enter of the password typed just before the box, held
// or repeating) comes to it as repeats and a last release, and would
// answer it unread. While one lives, a key press reaches the box only when
// it begins there (not a repeat), and a release only of a key so begun.
class KeysBegunHere : public QObject {
public:
    explicit KeysBegunHere(QWidget *box)
        : m_box(box)
    {
        qApp->installEventFilter(this);
    }
    ~KeysBegunHere() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        auto *w = qobject_cast<QWidget *>(target);
        if (!w || !m_box || (w != m_box && !m_box->isAncestorOf(w)))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const int code = key->key();
        if (type == QEvent::KeyPress) {
            // A repeat is a press, or a release and a press at one time
            // (told apart from a new press however the events were queued).
            const bool repeat = key->isAutoRepeat()
                || (key->timestamp() != 0 && m_releasedAt.value(code, 0) == key->timestamp());
            if (!repeat)
                m_begun.insert(code);
            return !m_begun.contains(code);
        }
        m_releasedAt.insert(code, key->timestamp());
        if (!m_begun.contains(code))
            return true;
        if (!key->isAutoRepeat())
            m_begun.remove(code);
        return false;
    }

private:
    QPointer<QWidget> m_box;
    QSet<int> m_begun;
    QHash<int, quint64> m_releasedAt;
};

// The boxes' texts break lines with CR LF, as the language files and the
// callers write them; a label breaks at LF only.
QString displayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
}

namespace vesk::ui {
std::optional<int> execOver(QDialog &dialog, const QObject *given)
{
    // A box asked for a window on its way out is not shown: it would come
    // back over another window. Nor is one asked while the program quits.
    if (vesk::WaitScope::closing(given))
        return std::nullopt;
    QWidget *owner = ownerOf(given);
    vesk::WaitScope scope(owner);
    if (scope.cancelled())
        return std::nullopt;
    QPointer<QDialog> box(&dialog);
    bool ended = false;
    const auto end = [box, &ended] {
        ended = true;
        if (box)
            box->reject();
    };
    scope.setOnCancel(end);
    QMetaObject::Connection gone;
    if (owner) {
        dialog.winId();
        if (owner->windowHandle() && dialog.windowHandle())
            dialog.windowHandle()->setTransientParent(owner->windowHandle());
        gone = QObject::connect(owner, &QObject::destroyed, &dialog, end);
    }
    if (dialog.windowModality() == Qt::NonModal)
        dialog.setWindowModality(Qt::ApplicationModal);
    const KeysBegunHere keys(&dialog);
    const int r = dialog.exec();
    QObject::disconnect(gone);
    if (ended || scope.cancelled())
        return std::nullopt;
    return r;
}
}

Answer MessageBoxPrompt::message(vesk::prompt::Owner owner, const QString &text, Buttons buttons, Icon icon,
                                 const QString &title)
{
    // Never a child of its owner: the owner may be deleted while it is open.
    QMessageBox box(boxIcon(icon), title.isEmpty() ? vesk::prompt::programTitle() : title, displayText(text),
                    standardButtons(buttons));
    // Texts carry device names and file contents: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == Buttons::YesNoDefaultNo) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    const std::optional<int> r = vesk::ui::execOver(box, owner);
    switch (r.value_or(-1)) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Retry: return Answer::Retry;
    case QMessageBox::Abort: return Answer::Abort;
    case QMessageBox::Ignore: return Answer::Ignore;
    default: return closedAnswer(buttons);
    }
}

std::optional<QString> MessageBoxPrompt::input(vesk::prompt::Owner owner, const QString &text, const QString &title,
                                               const QString &initial)
{
    QInputDialog box;
    box.setWindowTitle(title.isEmpty() ? vesk::prompt::programTitle() : title);
    box.setLabelText(displayText(text));
    box.setTextEchoMode(QLineEdit::Normal);
    box.setTextValue(initial);
    if (vesk::ui::execOver(box, owner).value_or(QDialog::Rejected) != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

namespace {
QString runFileDialog(vesk::prompt::Owner owner, const QString &title, const QString &dir, const QString &filter,
                      QFileDialog::FileMode mode, QFileDialog::AcceptMode accept)
{
    QFileDialog box(nullptr, title, dir, filter);
    box.setFileMode(mode);
    box.setAcceptMode(accept);
    if (mode == QFileDialog::Directory)
        box.setOption(QFileDialog::ShowDirsOnly);
    if (vesk::ui::execOver(box, owner).value_or(QDialog::Rejected) != QDialog::Accepted)
        return {};
    const QStringList files = box.selectedFiles();
    return files.value(0);
}
}

QString MessageBoxPrompt::openFile(vesk::prompt::Owner owner, const QString &title, const QString &dir,
                                   const QString &filter)
{
    return runFileDialog(owner, title, dir, dialogFilter(filter), QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
}

QString MessageBoxPrompt::saveFile(vesk::prompt::Owner owner, const QString &title, const QString &dir,
                                   const QString &filter)
{
    return runFileDialog(owner, title, dir, dialogFilter(filter), QFileDialog::AnyFile, QFileDialog::AcceptSave);
}

QString MessageBoxPrompt::folder(vesk::prompt::Owner owner, const QString &title, const QString &dir)
{
    return runFileDialog(owner, title, dir, {}, QFileDialog::Directory, QFileDialog::AcceptOpen);
}

QString MessageBoxPrompt::dialogFilter(const QString &filter)
{
    if (!filter.contains(u'|'))
        return filter;
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << parts[i].trimmed() + QStringLiteral(" (") + patterns.simplified() + u')';
    }
    return out.join(QStringLiteral(";;"));
}
