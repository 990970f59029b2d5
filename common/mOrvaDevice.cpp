#include "mOrvaDevice.h"

#include "IPv4Text.h"
#include "Prompt.h"
#include "mTranslate.h"

#include <array>
#include <cstdio>

namespace mOrvaDevice {

QString ModelWord;

namespace {

StatusHook &statusHook()
{
    static StatusHook hook;
    return hook;
}

void toStatusLog(const QString &text)
{
    if (statusHook())
        statusHook()(text);
    else
        vesk::prompt::msgBox(text);
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    return -1;
}

// The leading hexadecimal digits of the text as a number; none reads as 0.
int readHex(QStringView s)
{
    int v = 0;
    for (QChar c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            break;
        v = v * 16 + d;
    }
    return v;
}

// ---- the model table ----

struct ModelRow {
    int byte;        // first fourth byte of the model
    bool pair;       // the next (odd) byte carries the numbers above 65535
    const char *prefix;
    const char *label; // nullptr for the models of the second family
    const char *name;  // their display name
};

constexpr ModelRow kModels[] = {
    {0x00, true, "3836K62", "62", nullptr},    {0x02, true, "384762R", "62R", nullptr},
    {0x04, false, "3847K63", "63", nullptr},   {0x05, false, "3236K64", "64", nullptr},
    {0x06, false, "323664R", "64R", nullptr},  {0x07, false, "3144K72", "72", nullptr},
    {0x08, false, "314472R", "72R", nullptr},  {0x09, false, "4736K67", "67", nullptr},
    {0x0A, false, "473667R", "67R", nullptr},  {0x0B, false, "4447K82", "82", nullptr},
    {0x0C, false, "444782R", "82R", nullptr},  {0x0D, false, "404472H", "72H", nullptr},
    {0x0E, false, "404482H", "82H", nullptr},  {0x10, true, "3637T30", nullptr, "OV8530"},
    {0x12, true, "4334T60", nullptr, "OV8560"}, {0x20, true, "483882J", "82J", nullptr},
    {0x22, true, "423072J", "72J", nullptr},   {0x24, true, "H53977V", "77V", nullptr},
    {0x26, true, "H53977P", "77P", nullptr},   {0x28, false, "413282L", "82L", nullptr},
    {0x2C, true, "H64487P", "87P", nullptr},   {0x2E, true, "4141K92", "K92", nullptr},
    {0x30, true, "H43587Q", "87Q", nullptr},   {0x32, true, "H43587K", "87VKT", nullptr},
    {0x34, true, "793492H", "92H", nullptr},   {0x36, true, "H831K97", "K97", nullptr},
};

// The row of a fourth byte, and whether the byte is the second of a pair.
const ModelRow *findModel(int byte, bool *second = nullptr)
{
    for (const ModelRow &r : kModels) {
        if (byte == r.byte || (r.pair && byte == r.byte + 1)) {
            if (second)
                *second = byte != r.byte;
            return &r;
        }
    }
    return nullptr;
}

// Model codes of printed serial numbers (characters 5 to 7) and their byte.
struct CodeRow {
    const char *code;
    int byte;
};

constexpr CodeRow kCodes[] = {
    {"K62", 0x00}, {"62R", 0x02}, {"K72", 0x07}, {"72R", 0x08}, {"K67", 0x09}, {"67R", 0x0A},
    {"K82", 0x0B}, {"82R", 0x0C}, {"72H", 0x0D}, {"82H", 0x0E}, {"T30", 0x10}, {"T60", 0x12},
    {"82J", 0x20}, {"72J", 0x22}, {"77V", 0x24}, {"77P", 0x26}, {"82L", 0x28}, {"87P", 0x2C},
    {"K92", 0x2E}, {"87Q", 0x30}, {"87K", 0x32}, {"92H", 0x34}, {"K97", 0x36},
};

QString modelWord()
{
    if (!ModelWord.isEmpty())
        return ModelWord;
    // Before any language file is chosen there is nothing to cache yet.
    if (mTranslate::LanguagePath.isEmpty())
        return QStringLiteral("Model");
    ModelWord = mTranslate::GetMessage(QStringLiteral("STATUS_MSG_MODEL"));
    return ModelWord;
}

// Characters 10 and 11 of a maker MAC, upper-cased: lower-case texts come
// from typed input and imports, and must reach the same model features.
QString fourthByteText(const QString &mac) { return mac.mid(9, 2).toUpper(); }

bool byteIn(const QString &mac, std::initializer_list<std::pair<int, int>> ranges)
{
    if (!IsOrvaMac(mac))
        return false;
    const QString t = fourthByteText(mac);
    if (t.size() != 2 || hexDigit(t[0]) < 0 || hexDigit(t[1]) < 0)
        return false;
    const int b = readHex(t);
    for (const auto &[lo, hi] : ranges)
        if (b >= lo && b <= hi)
            return true;
    return false;
}

QString hex2(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

} // namespace

void SetStatusHook(StatusHook hook) { statusHook() = std::move(hook); }

// ---- IP and MAC texts ----

QString NormalizeIP(const QString &text, bool plain) { return vesk::ipv4::normalize(text, plain); }

bool IsIPv4(const QString &text) { return vesk::ipv4::looksDotted(text); }

bool IsOrvaMac(const QString &mac)
{
    if (mac.size() != 17)
        return false;
    return mac.startsWith(OrvaMacPrefix) || mac.startsWith(QLatin1String("02:5e:71:"));
}

QString DefaultDeviceName(const QString &mac) { return QStringLiteral("Orva-") + mac.right(8); }

bool IsDeviceKey(const QString &key) { return !key.isEmpty() && key[0] == u'L'; }

int KeyNumber(const QString &key)
{
    qint64 n = 0;
    for (QChar c : QStringView(key).mid(qMin<qsizetype>(1, key.size()))) {
        if (!isDigit(c))
            break;
        n = n * 10 + (c.unicode() - '0');
        if (n > 999999999) // far beyond every limit; stop before it wraps
            return 999999999;
    }
    return int(n);
}

// ---- model table and serial numbers ----

int GetModelInfo(const QString &mac, QString &serialPrefix, QString &displayName)
{
    if (!IsOrvaMac(mac))
        return -1;
    const int byte = readHex(QStringView(mac).mid(9, 2));
    const ModelRow *row = findModel(byte);
    if (!row) {
        serialPrefix.clear();
        displayName.clear();
        return -1;
    }
    serialPrefix = QString::fromLatin1(row->prefix);
    if (row->label)
        displayName = QStringLiteral("OV7100 ") + modelWord() + u' ' + QString::fromLatin1(row->label);
    else
        displayName = QString::fromLatin1(row->name);
    return byte;
}

bool MacToSerial(const QString &mac, QString &serial, bool quiet)
{
    // The model's row only: the device list asks this of every device, and
    // the display name is not needed here.
    bool second = false;
    const ModelRow *row = IsOrvaMac(mac) ? findModel(readHex(QStringView(mac).mid(9, 2)), &second) : nullptr;
    if (!row) {
        if (!quiet)
            toStatusLog(QStringLiteral("Orva model not supported"));
        return false;
    }
    int number = readHex(QStringView(mac).mid(12, 2)) * 256 + readHex(QStringView(mac).mid(15, 2));
    if (second)
        number += 65536;
    // A printed serial number has five digits: a larger number has no serial
    // number of its own (cutting it would give two devices the same one).
    if (number > 99999) {
        if (!quiet)
            toStatusLog(QStringLiteral("Incorrect serial number (about chrono)"));
        return false;
    }
    char digits[12];
    std::snprintf(digits, sizeof digits, "%05d", number);
    QString text;
    text.reserve(12);
    text += QLatin1String(row->prefix);
    text += QLatin1String(digits);
    serial = text;
    return true;
}

bool SerialToMac(const QString &serial, QString &mac, bool quiet)
{
    auto fail = [quiet](const char *text) {
        if (!quiet)
            vesk::prompt::msgBox(QString::fromLatin1(text));
        return false;
    };
    if (serial.size() != 12)
        return fail("Incorrect serial number (12 digits)");

    const QString code = serial.mid(4, 3).toUpper();
    int byte = -1;
    for (const CodeRow &c : kCodes)
        if (code == QLatin1String(c.code))
            byte = c.byte;
    if (byte < 0)
        return fail("Incorrect serial number (about model)");

    int number = 0;
    for (QChar c : QStringView(serial).mid(7)) {
        if (!isDigit(c))
            break;
        number = number * 10 + (c.unicode() - '0');
    }
    if (number <= 0 || number > 99999)
        return fail("Incorrect serial number (about chrono)");
    if (number > 65535) {
        // Only a model that owns two bytes has numbers above 65535; moving
        // the number of any other model to the next byte would name another model.
        const ModelRow *row = findModel(byte);
        if (!row || !row->pair)
            return fail("Incorrect serial number (about chrono)");
        ++byte;
        number -= 65536;
    }
    mac = OrvaMacPrefix + hex2(byte) + u':' + hex2(number / 256) + u':' + hex2(number % 256);
    return true;
}

QString GetIconKey(const QString &mac)
{
    if (!IsOrvaMac(mac))
        return QStringLiteral("unknown");
    const int byte = readHex(QStringView(mac).mid(9, 2));
    if (!findModel(byte))
        return QStringLiteral("unknown");
    return (byte >= 0x10 && byte <= 0x13) ? QStringLiteral("OV8") : QStringLiteral("OV7");
}

// ---- family predicates ----

bool IsOV7100Mac(const QString &mac)
{
    if (!IsOrvaMac(mac))
        return false;
    const int b = readHex(QStringView(mac).mid(9, 2));
    return b < 0x10 || b > 0x13;
}

bool IsOV8530Mac(const QString &mac) { return byteIn(mac, {{0x10, 0x11}}); }
bool IsOV8560Mac(const QString &mac) { return byteIn(mac, {{0x12, 0x13}}); }
bool IsOV8500Mac(const QString &mac) { return IsOV8530Mac(mac) || IsOV8560Mac(mac); }
bool HasUsbPorts(const QString &mac) { return byteIn(mac, {{0x20, 0x21}, {0x24, 0x29}, {0x2C, 0x37}}); }
bool HasWireless(const QString &mac) { return byteIn(mac, {{0x28, 0x29}, {0x2E, 0x2F}, {0x34, 0x37}}); }

bool HasAuxPorts(const QString &mac)
{
    if (!IsOrvaMac(mac))
        return true;
    return !byteIn(mac, {{0x24, 0x28}, {0x2C, 0x2F}, {0x34, 0x35}});
}

bool HasNetSessions(const QString &mac)
{
    return byteIn(mac, {{0x0B, 0x0C}, {0x0E, 0x0E}, {0x20, 0x29}, {0x2C, 0x37}});
}

bool IsRidadModel(const QString &mac) { return byteIn(mac, {{0x2C, 0x37}}); }
bool SupportsWakeOnLan(const QString &mac) { return byteIn(mac, {{0x36, 0x37}}); }

bool SupportsRemoteAccess(const QString &mac)
{
    return byteIn(mac, {{0x0B, 0x0C}, {0x0E, 0x0E}, {0x10, 0x13}, {0x20, 0x29}, {0x2C, 0x37}});
}

} // namespace mOrvaDevice
