/*
 * Ties a run's status log and its cancel flag to dialog widgets by filling their change callbacks.
 * Each callback holds a QPointer, so one that fires after its widget is gone does nothing.
 */
#include "RunStatusView.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace RunAllCmd {

void BindStatusBox(StatusLogBox &status, QPlainTextEdit *box)
{
    // A null box unhooks the log, so later writes go to no widget.
    if (!box) {
        status.OnChange = nullptr;
        return;
    }
    QPointer<QPlainTextEdit> guard(box);
    box->setPlainText(status.Text());
    status.OnChange = [guard](StatusLogBox::Change change, const QString &piece) {
        if (!guard)
            return;
        // The insertion uses a cursor of its own, so text the user has selected is not
        // overwritten.
        QTextCursor c(guard->document());
        if (change == StatusLogBox::Change::Replaced) {
            guard->setPlainText(piece);
        } else {
            c.movePosition(QTextCursor::End);
            c.insertText(piece);
        }
        guard->moveCursor(QTextCursor::End);
        guard->verticalScrollBar()->setValue(guard->verticalScrollBar()->maximum());
        guard->repaint();
    };
}

void BindCancelButton(CancelFlag &flag, QAbstractButton *button)
{
    if (!button) {
        flag.OnEnabledChanged = nullptr;
        return;
    }
    QPointer<QAbstractButton> guard(button);
    button->setEnabled(flag.Enabled());
    flag.OnEnabledChanged = [guard](bool on) {
        if (guard)
            guard->setEnabled(on);
    };
    QObject::connect(button, &QAbstractButton::clicked, button, [&flag] { flag.SetEnabled(false); });
}
}
