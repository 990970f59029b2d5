#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// The transaction file that the auto-configuration service writes: a header
// line, then one record per configured device (MAC, IP, DHCP flag, name,
// version, comment). The console reads it into one row per MAC and removes
// it once the devices are in the inventory.
namespace mTransaction {

inline const QString Header = QStringLiteral("Vesk Transaction Header V1.0");
inline const QString SnmpPrefix = QStringLiteral("ORVA:02:5E:71:");

struct Row {
    QString Name;    // the record's name, or the MAC's default name
    QString Address; // padded IP address, or the name for a device reached by name
    QString Mac;     // as recorded
    QString Version;
    QString Comment; // the rest of the record after the fifth comma, commas kept
};

enum class ReadResult { Ok, BadHeader, ReadError };

// Reads the file into rows, one per MAC in order of first appearance (the
// last record of a MAC gives its values). useAlwaysIP: the setting
// DBUseAlwaysIP. bytesRead receives how much of the file was read, so that a
// record the service appends meanwhile is not removed with the file.
ReadResult ReadFile(const QString &path, bool useAlwaysIP, QList<Row> &rows, qint64 *bytesRead = nullptr);

// One record line into a row; false for an empty or comment line.
bool ParseRecord(const QString &line, bool useAlwaysIP, Row &row);

// Removes the file that was read up to bytesRead. Records appended after that
// point are kept: the file is rewritten as the header and those records.
bool RemoveImported(const QString &path, qint64 bytesRead);

// The sysDescr value of an SNMP answer as the device information text, or ""
// when it is not a device of the maker (prefix compared in upper case).
QString DeviceInfoFromSysDescr(const QByteArray &value);

} // namespace mTransaction
