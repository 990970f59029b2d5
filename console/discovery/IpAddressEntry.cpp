#include "IpAddressEntry.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

IpAddressEntry::IpAddressEntry(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("lblFieldIP"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8;
    for (int i = 0; i < 4; ++i) {
        auto *box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("IPField_%1").arg(i));
        box->setFrame(false);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(width);
        box->installEventFilter(this);
        IPField[size_t(i)] = box;
        row->addWidget(box);
        connect(box, &QLineEdit::textChanged, this, [this, i] { fieldChanged(i); });
        if (i < 3) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setObjectName(QStringLiteral("lblDot_%1").arg(i));
            lblDot[size_t(i)] = dot;
            row->addWidget(dot);
        }
    }
    row->addStretch();
    Clear();
}

void IpAddressEntry::Clear()
{
    for (int i = 0; i < 4; ++i) {
        PreviousText[size_t(i)] = QStringLiteral("0");
        IPField[size_t(i)]->setText(QStringLiteral("0"));
    }
}

QString IpAddressEntry::GetAddress() const
{
    QStringList parts;
    for (const QLineEdit *box : IPField)
        parts << box->text();
    return parts.join(QLatin1Char('.'));
}

void IpAddressEntry::SetEnabled(bool enabled)
{
    setEnabled(enabled);
    for (QLineEdit *box : IPField)
        box->setEnabled(enabled);
    for (QLabel *dot : lblDot)
        dot->setEnabled(enabled);
}

void IpAddressEntry::SetAddress(const QString &text)
{
    if (text.isEmpty())
        return;
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        QString part;
        if (i < 3)
            part = i < parts.size() ? parts[i] : QString();
        else if (parts.size() > 3)
            part = parts.mid(3).join(QLatin1Char('.'));
        IPField[size_t(i)]->setText(part);
    }
}

void IpAddressEntry::fieldChanged(int i)
{
    QLineEdit *box = IPField[size_t(i)];
    const QString text = box->text();
    if (text.size() <= 3 && !text.contains(QLatin1Char('.'))) {
        PreviousText[size_t(i)] = text;
        if (!m_inRule && OnChange)
            OnChange();
        return;
    }
    // A fourth character or a dot: the keystroke is lost, the number kept
    // and the entry moves on.
    m_inRule = true;
    box->setText(PreviousText[size_t(i)]);
    int digits = 0;
    const QString prev = PreviousText[size_t(i)];
    while (digits < prev.size() && prev.at(digits).isDigit())
        ++digits;
    const int number = digits ? prev.left(digits).toInt() : 0;
    const QString kept = number > 255 ? QStringLiteral("0") : QString::number(number);
    box->setText(kept);
    PreviousText[size_t(i)] = kept;
    m_inRule = false;
    if (i < 3) {
        QLineEdit *next = IPField[size_t(i + 1)];
        next->setFocus(Qt::TabFocusReason);
        next->selectAll();
    } else {
        focusNext();
    }
    if (OnChange)
        OnChange();
}

void IpAddressEntry::focusNext()
{
    if (NextControl && NextControl->isEnabled())
        NextControl->setFocus(Qt::TabFocusReason);
}

bool IpAddressEntry::eventFilter(QObject *watched, QEvent *event)
{
    int i = -1;
    for (int k = 0; k < 4; ++k)
        if (watched == IPField[size_t(k)])
            i = k;
    if (i < 0)
        return QFrame::eventFilter(watched, event);
    QLineEdit *box = IPField[size_t(i)];
    if (event->type() == QEvent::FocusIn) {
        // After the click that gave the focus has placed the cursor.
        QTimer::singleShot(0, box, [box] { box->selectAll(); });
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // A click into a box that has the focus already selects it too, so
        // that typing replaces the number; a dragged selection stays.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && !box->hasSelectedText())
            box->selectAll();
    } else if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Backspace || key == Qt::Key_Left) && box->text().isEmpty() && i > 0)
            IPField[size_t(i - 1)]->setFocus(Qt::BacktabFocusReason);
        else if (key == Qt::Key_Return || key == Qt::Key_Enter)
            focusNext();
    } else if (event->type() == QEvent::KeyPress) {
        // Enter moves on from the entry; it does not press the window's default button.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QFrame::eventFilter(watched, event);
}
