/*
 * Appends fixed choices to two combo boxes without clearing them first, so each box should be
 * passed in empty.
 */
#include "SnmpChoices.h"

#include <QComboBox>
#include <QLocale>

namespace discovery {

void FillSnmpChoices(QComboBox *retries, QComboBox *timeOut)
{
    for (int i = 1; i <= 5; ++i)
        retries->addItem(QString::number(i));
    retries->setCurrentIndex(2);
    for (int n = 1; n <= 6; ++n)
        timeOut->addItem(QLocale().toString(0.5 * n) + QStringLiteral(" sec."));
    timeOut->setCurrentIndex(1);
}

}
