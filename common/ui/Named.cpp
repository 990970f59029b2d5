/*
 * Builds a window's closing row; the button comes back unconnected, so the caller decides what a
 * click does.
 */
#include "Named.h"

#include <QBoxLayout>

namespace vesk::ui {

QPushButton *addCloseRow(QBoxLayout *layout, QWidget *window)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *close = make<QPushButton>(u"cmdClose", QStringLiteral("&Close"), window);
    row->addWidget(close);
    layout->addLayout(row);
    return close;
}

}
