#include "PlainTexts.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace vesk::ui {
namespace {
class PlainTextsFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Polish comes before a label's first size hint, layout or paint,
        // whatever text it was given before. A layout that asks a wrapping
        // label's height before its window is polished would still lay it
        // out: Qt turns mouse tracking on when a label first takes a text as
        // rich, and that is caught too.
        if (e->type() != QEvent::Polish && e->type() != QEvent::MouseTrackingChange)
            return false;
        if (auto *l = qobject_cast<QLabel *>(o); l && l->textFormat() == Qt::AutoText)
            l->setTextFormat(Qt::PlainText);
        return false;
    }
};
}

void InstallPlainTexts()
{
    static PlainTextsFilter *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new PlainTextsFilter(qApp);
    qApp->installEventFilter(filter);
}
}
