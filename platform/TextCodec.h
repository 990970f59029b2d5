#pragma once
#include <QByteArray>
#include <QString>

// The inventory, language, environment and transaction files are Windows-1252;
// convert at the file boundary and keep QString inside.
namespace vesk::codec {
QString fromAnsi(const QByteArray &bytes);
// Characters that Windows-1252 cannot hold become "?" (one per UTF-16 unit).
QByteArray toAnsi(const QString &text);
}
