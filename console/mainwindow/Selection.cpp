#include "Selection.h"

TargetListRecord TargetList;
QStringList PingList;
int PingCount = 0;

void TargetListRecord::clear()
{
    Count = 0;
    IP = {QString()};
    Name = {QString()};
    MAC = {QString()};
}

void TargetListRecord::reserve(int n)
{
    const qsizetype room = qMin(n, Capacity - Count) + Count + 1;
    IP.reserve(room);
    Name.reserve(room);
    MAC.reserve(room);
}

void TargetListRecord::append(const QString &ip, const QString &name, const QString &mac)
{
    if (Count >= Capacity)
        return;
    if (IP.isEmpty())
        clear();
    IP.append(ip);
    Name.append(name);
    MAC.append(mac);
    ++Count;
}
