#include "Selection.h"
#include "mOrvaDevice.h"

TargetListRecord TargetList;
AddressList PingList;
int PingCount = 0;

QString AddressList::value(qsizetype i) const
{
    if (i < 0 || i >= m_texts.size())
        return {};
    return m_shown[size_t(i)] ? mOrvaDevice::NormalizeIP(m_texts.at(i), true) : m_texts.at(i);
}

void AddressList::clear()
{
    m_texts.resize(0);
    m_shown.clear();
}

void AddressList::reserve(qsizetype n)
{
    m_texts.reserve(n);
    m_shown.reserve(size_t(n));
}

void AddressList::append(const QString &given)
{
    m_texts.append(given);
    m_shown.push_back(false);
}

void AddressList::appendShown(const QString &shown)
{
    m_texts.append(shown);
    m_shown.push_back(!shown.isEmpty());
}

// Empty but for index 0; the room of the last list is kept for the next.
void TargetListRecord::clear()
{
    Count = 0;
    IP.clear();
    IP.append(QString());
    for (QStringList *texts : {&Name, &MAC}) {
        texts->resize(1);
        texts->first() = QString();
    }
}

void TargetListRecord::reserve(int n)
{
    const qsizetype room = qMin(n, Capacity - Count) + Count + 1;
    IP.reserve(room);
    Name.reserve(room);
    MAC.reserve(room);
}

void TargetListRecord::add(const QString &ip, bool shown, const QString &name, const QString &mac)
{
    if (Count >= Capacity)
        return;
    if (IP.isEmpty())
        clear();
    if (shown)
        IP.appendShown(ip);
    else
        IP.append(ip);
    Name.append(name);
    MAC.append(mac);
    ++Count;
}

void TargetListRecord::append(const QString &ip, const QString &name, const QString &mac)
{
    add(ip, false, name, mac);
}

void TargetListRecord::appendShown(const QString &shownIp, const QString &name, const QString &mac)
{
    add(shownIp, true, name, mac);
}
