#include "mVariable.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

bool MainFollowsDialog = false;

namespace mVariable {

int ScreenBitsPerPixel = 32;
int SavedWindowState = 0;
std::array<quint32, 128> Palette{};
std::array<quint32, 16> TextColors{};

QString GetTempPath()
{
    QString path = QDir::tempPath();
    // Qt answers "" for a TMPDIR that does not exist; the root folder would
    // not be a place for temporary files.
    if (path.isEmpty())
        path = QStringLiteral("/tmp");
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

QString GetTempFileName()
{
    QString prefix;
    if (QCoreApplication::instance())
        prefix = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (prefix.isEmpty())
        prefix = QStringLiteral("Vesk");
    QTemporaryFile file(GetTempPath() + prefix.left(3) + QStringLiteral("XXXXXX.tmp"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const QString name = file.fileName();
    file.close();
    return name;
}

QString GetSetupValue(const QString &setupText, const QString &key)
{
    if (key.isEmpty())
        return QString();
    const qsizetype at = setupText.indexOf(key);
    if (at < 0)
        return QString();
    if (at > 0 && setupText[at - 1] == u'#')
        return QString();
    const qsizetype sep = at + key.size();
    // A key that ends its line has no value; the next line is not one.
    if (sep >= setupText.size() || setupText[sep] == u'\r' || setupText[sep] == u'\n')
        return QString();
    const qsizetype start = sep + 1;
    const qsizetype cr = setupText.indexOf(u'\r', start);
    if (cr < 0)
        return QString();
    return setupText.mid(start, cr - start);
}

QString ExpandEnvironment(const QString &text)
{
    // Names are matched as on Windows, and its folder variables map to this
    // machine's places, as everywhere else paths are expanded.
    return vesk::paths::expandEnvironment(text);
}

void InitPalette()
{
    Palette.fill(0);
    for (int n = 0; n < 64; ++n) {
        auto bit = [n](int b) { return (n >> b) & 1; };
        Palette[size_t(n)] = Rgb(168 * bit(2) + 84 * bit(5), 168 * bit(1) + 84 * bit(4), 168 * bit(0) + 84 * bit(3));
    }
    Palette[56] = Rgb(128, 128, 128);

    static constexpr int fixed[29][3] = {
        {128, 128, 128}, {168, 168, 168}, {252, 252, 252}, {0, 0, 0},     {168, 84, 84},   {0, 0, 128},
        {0, 84, 168},    {84, 168, 252},  {64, 64, 128},   {64, 128, 192}, {64, 128, 192},  {84, 0, 168},
        {84, 84, 168},   {168, 168, 168}, {64, 0, 148},    {64, 64, 128},  {64, 64, 128},   {84, 0, 0},
        {168, 84, 0},    {252, 168, 0},   {128, 64, 64},   {192, 128, 0},  {192, 128, 0},   {0, 48, 0},
        {0, 80, 0},      {60, 148, 60},   {0, 84, 0},      {0, 128, 0},    {0, 128, 0},
    };
    for (int i = 0; i < 29; ++i)
        Palette[size_t(80 + i)] = Rgb(fixed[i][0], fixed[i][1], fixed[i][2]);

    static constexpr int text[16] = {0, 4, 2, 20, 1, 5, 3, 7, 56, 60, 58, 62, 57, 61, 59, 63};
    for (int i = 0; i < 16; ++i)
        TextColors[size_t(i)] = Palette[size_t(text[i])];
}

} // namespace mVariable
