#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;
class TooltipWindow;

// A balloon or rectangular tip over one tool widget, with a bold title and an
// icon, colours, centring and the two delay times. Properties are stored; the
// ones marked below act at once while the tip window exists, the others take
// effect at the next Create.
class CTooltip : public QObject {
    Q_OBJECT
public:
    explicit CTooltip(QObject *parent = nullptr);
    ~CTooltip() override;

    // 1 = balloon; anything else rectangular (next Create).
    int Style() const { return m_style; }
    void setStyle(int style) { m_style = style; }
    // Centred below the tool (next Create).
    bool Centered() const { return m_centered; }
    void setCentered(bool centered) { m_centered = centered; }

    // Makes the tip window for the tool, replacing an existing one.
    void Create(QWidget *tool);

    // 0 none, 1 information, 2 warning, 3 error. At once only when Icon is
    // not 0 and Title is not empty.
    int Icon() const { return m_icon; }
    void setIcon(int icon);
    // Colours as 0x00BBGGRR; 0 keeps the system colour at Create, but is
    // applied at once when written while the window exists.
    quint32 ForeColor() const { return m_foreColor; }
    void setForeColor(quint32 color);
    QString Title() const { return m_title; }
    void setTitle(const QString &title);
    quint32 BackColor() const { return m_backColor; }
    void setBackColor(quint32 color);
    QString TipText() const { return m_tipText; }
    void setTipText(const QString &text);

    void Destroy();

    int VisibleTime() const { return m_visibleTime; }
    void setVisibleTime(int ms) { m_visibleTime = ms; }
    int DelayTime() const { return m_delayTime; }
    void setDelayTime(int ms) { m_delayTime = ms; }

    // ---- what the tip window shows (nullptr / empty without a window) ----
    QWidget *window() const;
    QWidget *tool() const { return m_tool; }
    bool hasWindow() const { return window() != nullptr; }
    QString shownTitle() const;
    int shownIcon() const;
    QString shownText() const;
    bool balloon() const;
    // -1 while the system colour is in use.
    qint64 shownForeColor() const;
    qint64 shownBackColor() const;

private:
    void applyTitle();

    int m_style = 0;
    bool m_centered = false;
    int m_icon = 0;
    quint32 m_foreColor = 0;
    QString m_title;
    quint32 m_backColor = 0;
    QString m_tipText;
    int m_visibleTime = 10000;
    int m_delayTime = 300;
    QPointer<TooltipWindow> m_window;
    QPointer<QWidget> m_tool;
};
