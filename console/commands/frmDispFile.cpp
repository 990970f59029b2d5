#include "frmDispFile.h"
#include "Mnemonics.h"

#include "Prompt.h"
#include "Pump.h"
#include "RunAllCmd.h"
#include "Settings.h"
#include "SharedFile.h"
#include "TextCodec.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
constexpr int px(int twips) { return twips / 15; }

std::vector<frmDispFile::Entry> &entries()
{
    static std::vector<frmDispFile::Entry> list;
    return list;
}

QPointer<frmDispFile> &currentWindow()
{
    static QPointer<frmDispFile> w;
    return w;
}

// The language file's text; the English default when the file has none.
QString msg(const char *key, const char *english = nullptr)
{
    const QString text = mTranslate::GetMessage(QString::fromLatin1(key));
    if (english && text.endsWith(QLatin1String("' not translated")))
        return QString::fromLatin1(english);
    return text;
}

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain"))
            return w;
    return nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// The list

void frmDispFile::InitFileList() { entries().clear(); }

int frmDispFile::GetFileListNB() { return int(entries().size()); }

QString frmDispFile::MakeLabel(const QString &TheIP, const QString &TheNAME)
{
    if (mOrvaDevice::IsIPv4(TheNAME))
        return TheIP;
    return TheNAME + QStringLiteral(" (") + TheIP + QLatin1Char(')');
}

void frmDispFile::AddFileListItem(const QString &TheIP, const QString &TheNAME, bool isFile, const QString &blob)
{
    if (blob.isEmpty() || GetFileListNB() >= Capacity)
        return;
    entries().push_back(Entry{MakeLabel(TheIP, TheNAME), blob, isFile});
}

const frmDispFile::Entry *frmDispFile::FileListItem(int i)
{
    if (i < 1 || i > GetFileListNB())
        return nullptr;
    return &entries()[size_t(i - 1)];
}

void frmDispFile::InstallOutputHook()
{
    RunAllCmd::defaultHooks().AddDisplayFile = [](const QString &ip, const QString &name, bool isFile, const QString &blob) {
        AddFileListItem(ip, name, isFile, blob);
    };
}

frmDispFile *frmDispFile::current() { return currentWindow(); }

void frmDispFile::ShowList(const QString &title, const QString &newDeviceLabel, QWidget *parent)
{
    if (!parent)
        parent = QApplication::activeWindow();
    QPointer<frmDispFile> w = new frmDispFile(parent);
    w->DisplayText(title, newDeviceLabel);
    w->exec();
    delete w.data();
}

// ---------------------------------------------------------------------------
// The window

frmDispFile::frmDispFile(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmDispFile"));
    setModal(true);
    setFixedSize(px(10245), px(7440));

    lblDevice = new QLabel(QStringLiteral("Select the device :"), this);
    lblDevice->setObjectName(QStringLiteral("lblDevice"));
    lblDevice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = lblDevice->font();
    bold.setBold(true);
    lblDevice->setFont(bold);
    lblDevice->setGeometry(px(120), px(120), px(3135), px(255));

    cbxDevice = new QComboBox(this);
    cbxDevice->setObjectName(QStringLiteral("cbxDevice"));
    cbxDevice->setGeometry(px(3360), px(120), px(3135), px(315));

    lblFile = new QLabel(this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setAlignment(Qt::AlignCenter);
    lblFile->setGeometry(0, px(720), px(10215), px(255));

    txtDispFile = new QTextEdit(this);
    txtDispFile->setObjectName(QStringLiteral("txtDispFile"));
    txtDispFile->setAcceptRichText(false);
    txtDispFile->setLineWrapMode(QTextEdit::NoWrap);
    txtDispFile->setGeometry(px(120), px(1020), px(9975), px(5595));

    chkSave = new QCheckBox(QStringLiteral("Save only the current device information"), this);
    chkSave->setObjectName(QStringLiteral("chkSave"));
    chkSave->setGeometry(px(120), px(6600), px(4935), px(255));

    cmdSaveAs = new QPushButton(QStringLiteral("Save as..."), this);
    cmdSaveAs->setObjectName(QStringLiteral("cmdSaveAs"));
    cmdSaveAs->setGeometry(px(120), px(6960), px(2535), px(375));

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(px(8280), px(6960), px(1815), px(375));

    connect(cbxDevice, &QComboBox::currentIndexChanged, this, [this] { cbxDevice_Click(); });
    connect(cmdSaveAs, &QPushButton::clicked, this, &frmDispFile::cmdSaveAs_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmDispFile::cmdClose_Click);
    // Close is the one control live while an output file is read.
    vesk::keepLive(cmdClose);

    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    if (QWidget *m = mainWindow())
        setWindowIcon(m->windowIcon());
    mVariable::MainFollowsDialog = true;
    currentWindow() = this;
}

frmDispFile::~frmDispFile() = default;

void frmDispFile::DisplayText(const QString &Title, const QString &NewDeviceLabel)
{
    setWindowTitle(Title);
    lblFile->clear();
    {
        const QSignalBlocker quiet(cbxDevice);
        cbxDevice->clear();
        for (const Entry &e : entries())
            cbxDevice->addItem(e.Label);
    }
    txtDispFile->clear();
    txtDispFile->setPlaceholderText(QString());
    m_haveBytes = false;
    m_bytes.clear();
    if (cbxDevice->count() > 0) {
        cbxDevice->setCurrentIndex(0);
        showEntry(0);
    }
    const bool single = cbxDevice->count() == 1;
    lblDevice->setEnabled(!single);
    cbxDevice->setEnabled(!single);
    if (single)
        chkSave->setEnabled(false);
    if (!NewDeviceLabel.isEmpty()) {
        lblDevice->setText(NewDeviceLabel);
        chkSave->setVisible(false);
    }
    repaint();
}

void frmDispFile::cbxDevice_Click() { showEntry(cbxDevice->currentIndex()); }

void frmDispFile::showEntry(int position)
{
    const Entry *e = FileListItem(position + 1);
    if (!e)
        return;
    txtDispFile->setPlaceholderText(QString());
    if (e->IsFile) {
        lblFile->setText(e->Blob);
        const QString error = LoadFileText(e->Blob);
        // The reason stays visible without becoming part of the output.
        txtDispFile->setPlaceholderText(error);
    } else {
        lblFile->clear();
        m_bytes = vesk::codec::toAnsi(e->Blob);
        m_haveBytes = true;
        txtDispFile->setPlainText(e->Blob);
    }
}

// How long the read of an output file may keep the window waiting (alive).
constexpr qint64 OutputReadMs = 30000;

QString frmDispFile::LoadFileText(const QString &fileName)
{
    txtDispFile->clear();
    m_haveBytes = false;
    m_bytes.clear();
    if (fileName.isEmpty())
        return msg("ALL_ERR_FILE2", "The filename is required");
    const QString cannot = msg("ALL_ERR_FILE1", "Can not open this file:") + fileName;
    // An output file may lie in a folder the group shares (the archive is
    // one): opened once, judged as the group could read it, and read beside
    // the window within a bound; a FIFO or device at the name is refused at
    // once, a file on a hung volume leaves the window alive.
    auto bytes = std::make_shared<QByteArray>();
    auto err = std::make_shared<int>(0);
    auto why = std::make_shared<QString>();
    // The window refuses every pick and save while the read goes on.
    vesk::WaitScope scope(this);
    const vesk::WaitResult r = vesk::runBeside(
        [fileName, bytes, err, why] {
            if (!vesk::sharedfile::readNamed(fileName, vesk::sharedfile::Naming::Private,
                                             vesk::sharedfile::MaxReadBytes, *bytes, err.get(), why.get()))
                bytes->clear();
        },
        OutputReadMs, scope.cancel());
    const int besideErr = errno;
    switch (r) {
    case vesk::WaitResult::Ready:
        break;
    case vesk::WaitResult::Cancelled:
        return {}; // the window goes
    case vesk::WaitResult::TimedOut:
        return cannot + QStringLiteral("\n") + fileName
               + QStringLiteral(": not read within %1 seconds").arg(OutputReadMs / 1000);
    case vesk::WaitResult::Failed:
        return cannot + QStringLiteral("\n") + fileName + QStringLiteral(": not read, no thread could be started (")
               + QString::fromLocal8Bit(std::strerror(besideErr)) + QStringLiteral(")");
    case vesk::WaitResult::Refused:
        return cannot + QStringLiteral("\n") + fileName + QStringLiteral(": ") + vesk::refusedText();
    }
    if (*err == ENOENT)
        return cannot;
    if (*err != 0)
        return cannot + QStringLiteral("\n") + *why;
    // The output exactly as the device gave it: no padding, no cut.
    if (bytes->isEmpty())
        return msg("ALL_ERR_FILE3", "This file is empty");
    m_bytes = *bytes;
    m_haveBytes = true;
    txtDispFile->setPlainText(vesk::codec::fromAnsi(m_bytes));
    return {};
}

void frmDispFile::cmdSaveAs_Click()
{
    const QString filter = msg("ALL_BROWSE_DISK3", "Orva Set-Up or Info File") + QStringLiteral(" |*.txt|") + msg("ALL_BROWSE_DISK4", "All files")
                           + QStringLiteral("|*.*");
    const QString path = vesk::prompt::saveFile(this, vesk::ui::WithoutMnemonic(cmdSaveAs->text()), Settings.SetupFolder, filter);
    if (path.isEmpty())
        return;
    // Written beside the file the user named and put in its place: a link a
    // member planted at the name in a folder others can write (the set-up
    // folder is the group's) is refused, its target never truncated.
    vesk::sharedfile::Replacement out;
    QString why;
    if (!out.open(path, vesk::sharedfile::Kind::UserFile, &why)) {
        vesk::prompt::msgBox(this, QStringLiteral("Could not open/create ") + path + QLatin1Char('\n') + why);
        return;
    }
    int first = 0;
    int last = cbxDevice->count() - 1;
    if (chkSave->isChecked() && !chkSave->isHidden()) {
        first = last = cbxDevice->currentIndex();
    }
    for (int pos = first; pos <= last && pos >= 0; ++pos) {
        if (cbxDevice->currentIndex() != pos)
            cbxDevice->setCurrentIndex(pos); // shows the entry, as a pick does
        else
            showEntry(pos);
        if (!m_haveBytes)
            continue; // an unreadable file adds nothing
        // The saved output holds the bytes shown, nothing between entries.
        if (!out.write(m_bytes)) {
            vesk::prompt::msgBox(this, QStringLiteral("PB WRITE"));
            return; // the old file stays as it was
        }
    }
    if (!out.commit(&why))
        vesk::prompt::msgBox(this, QStringLiteral("ret val close = ") + QString::number(-1) + QLatin1Char('\n') + why);
}

void frmDispFile::cmdClose_Click() { close(); }
