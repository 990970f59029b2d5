#pragma once
// Counts the events of one type an object receives, e.g. how often a window
// was resized by a stream of size changes.
#include <QEvent>
#include <QObject>

namespace vesk::test {

class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        count += e->type() == m_type;
        return false;
    }

private:
    QEvent::Type m_type;
};

} // namespace vesk::test
