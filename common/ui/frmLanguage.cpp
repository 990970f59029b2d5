#include "frmLanguage.h"
#include "Prompt.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mVariable.h"
#include "mVariableUi.h"
#include "WindowKeys.h"
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {
// Designed sizes are in twips, 15 to a pixel at 96 dots per inch.
constexpr int px(int twips) { return twips / 15; }
const QString lineBreak = QStringLiteral("\r\n");
}

frmLanguage::frmLanguage(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmLanguage"));
    resize(px(4095), px(3555));

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setGeometry(px(480), px(120), px(3375), px(300));

    option(0);

    cmdGo = new QPushButton(this);
    cmdGo->setObjectName(QStringLiteral("cmdGo"));
    cmdGo->setGeometry((px(4095) - px(1695)) / 2, px(1200), px(1695), px(375));
    connect(cmdGo, &QPushButton::clicked, this, &frmLanguage::cmdGo_Click);
    cmdGo->setDefault(true);
    vesk::ui::WindowKeys::install(this, cmdGo);

    flbDummy = new QListWidget(this);
    flbDummy->setObjectName(QStringLiteral("flbDummy"));
    flbDummy->hide();
}

// Member index of the option array, created on first use; member 0 is at its
// designed place, the others are placed by Form_Load.
QRadioButton *frmLanguage::option(int index)
{
    while (optLang.size() <= index) {
        const int i = int(optLang.size());
        auto *o = new QRadioButton(this);
        o->setObjectName(QStringLiteral("optLang_%1").arg(i));
        o->setGeometry(px(480), px(480), px(3375), px(375));
        connect(o, &QRadioButton::clicked, this, [this, i] { optLang_Click(i); });
        optLang << o;
    }
    return optLang[index];
}

frmLanguage::LoadResult frmLanguage::Form_Load()
{
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
        mVariable::ScreenBitsPerPixel = s->depth();
    mVariable::RestyleControls(this);

    lblTitle->setText(QStringLiteral("Select the language:"));
    setWindowTitle(vesk::prompt::programTitle() + QStringLiteral(" Language Selection"));
    cmdGo->setText(QStringLiteral("GO"));

    // Nothing is taken from settings another account could change: the
    // program says which file and how to mend it, and ends.
    if (const QString unsafe = vesk::settings::unsafeSettings(); !unsafe.isEmpty()) {
        vesk::prompt::warning(this, unsafe);
        return LoadResult::Ended;
    }

    const QString folder = mTranslate::LanguageFolder();
    QVariant stored;
    // An empty stored name is no choice yet: it is asked for without a box
    // about a file without a name.
    if (mRegistry::ReadValue(QStringLiteral("LanguageFile"), mRegistry::REG_SZ, stored, false)
        && !stored.toString().isEmpty()) {
        const QString name = stored.toString();
        const QFileInfo file(mTranslate::LanguageFilePath(name));
        if (file.isFile() && file.size() > 0) {
            Settings.LanguageFile = name;
            emit handOver(windowIcon());
            return LoadResult::HandedOver;
        }
        vesk::prompt::info(this, name + QStringLiteral(" is missing in ") + folder + lineBreak
                           + QStringLiteral("Select another language"));
        Settings.LanguageFile.clear();
    }

    const QDir dir(folder);
    const QFileInfo dirInfo(folder);
    if (!dirInfo.isDir() || !dirInfo.isReadable() || !dirInfo.isExecutable()) {
        vesk::prompt::critical(this, QStringLiteral("Not allowed to browse ") + folder + lineBreak
                               + QStringLiteral("program ended"));
        return LoadResult::Ended;
    }
    // The extension is matched without regard to case, as on the file system
    // the files were first delivered on.
    const QStringList files = dir.entryList({QStringLiteral("*.LNG")}, QDir::Files | QDir::Readable,
                                            QDir::Name | QDir::IgnoreCase);
    flbDummy->clear();
    flbDummy->addItems(files);
    if (files.isEmpty()) {
        vesk::prompt::critical(this, QStringLiteral("Language files are missing in ") + folder + lineBreak
                               + vesk::prompt::programTitle() + QStringLiteral(" ended"));
        return LoadResult::Ended;
    }

    for (int i = 0; i < files.size(); ++i) {
        QRadioButton *o = option(i);
        if (i > 0) {
            const QRect prev = optLang[i - 1]->geometry();
            o->setGeometry(prev.left(), prev.top() + prev.height(), prev.width(), prev.height());
        }
        o->setText(files[i].section(u'.', 0, 0).toUpper());
        o->setVisible(true);
    }
    optLang[0]->setChecked(true);
    chosenIndex = 0;

    const QRect last = optLang[files.size() - 1]->geometry();
    cmdGo->move(cmdGo->x(), last.top() + last.height() * 12 / 10);
    setFixedSize(width(), cmdGo->y() + cmdGo->height() * 12 / 10);
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    show();
    return LoadResult::Shown;
}

void frmLanguage::optLang_Click(int index) { chosenIndex = index; }

void frmLanguage::cmdGo_Click()
{
    // The stored name is the chosen file's own name in upper case, so that a
    // name with more than one "." (EN.US.LNG) is found again; the lookup of a
    // stored name does not depend on case.
    if (chosenIndex < 0 || chosenIndex >= flbDummy->count())
        return;
    const QString name = flbDummy->item(chosenIndex)->text().toUpper();
    Settings.LanguageFile = name;
    mRegistry::WriteValue(mRegistry::REG_SZ, QStringLiteral("LanguageFile"), name);
    const QIcon icon = windowIcon();
    hide();
    emit handOver(icon);
}
