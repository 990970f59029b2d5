/*
 * Builds and runs a single window that explains how to fill an inventory and asks for its root
 * node's name. DispHelp creates it, makes sure a root exists, disables the main window and starts
 * a short timer; the window appears only when that timer fires. OK renames the root and closes,
 * and the close box ends in the same closeEvent, which enables the main window again. The pointer
 * to the open window and the one to the main window both turn null when their target is deleted,
 * so they are tested before use.
 */
#include "frmHelp.h"

#include "Inventory.h"
#include "Settings.h"
#include "frmMain.h"
#include "mVariable.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "WindowKeys.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {
QPointer<frmHelp> g_help;
}

frmHelp *frmHelp::instance() { return g_help; }

// There is no parent widget, so the main window neither owns nor disables this one; DispHelp ties
// their lifetimes together with a signal instead.
frmHelp::frmHelp(frmMain *main) : QWidget(nullptr, Qt::Window), m_main(main)
{
    setObjectName(QStringLiteral("frmHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vesk Starting Help"));
    auto *g = new QGridLayout(this);
    lblTitle = new QLabel(QStringLiteral("The database is empty. Click the following icons to create one:"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    g->addWidget(lblTitle, 0, 0, 1, 2);
    static const char *titles[4] = {"Automatic Device Discovery ", "Manually Add a Device", "Add a Folder",
                                    "SQL Database"};
    static const char *helps[4] = {
        "This operation scans the network and automatically adds Orva devices to the database.",
        "This operation allows a device to be added to the database. The IP address and the serial number must be "
        "specified.",
        "Folders and sub-folders can be created to organize the database as a tree file structure.",
        "An exisiting Vesk V2 database (text file) can be converted to SQL. Go to the [File]-[Import] menu."};
    static const char *pictures[3] = {"imgDiscover", "imgNewDevice", "imgNewFolder"};
    static const char *icons[3] = {"OV7", "OV7", "Closed"};
    QLabel **img[3] = {&imgDiscover, &imgNewDevice, &imgNewFolder};
    // Each entry takes two grid rows, title above help text: the first three start at rows 1, 3
    // and 5. The root label and its field then take 7 and 8, which moves the SQL entry to 9 and 10
    // and the OK button to 11.
    int row = 1;
    for (int i = 0; i < 4; ++i) {
        // The SQL entry has no picture, and the picture arrays hold three elements, so index 3
        // must not reach them.
        if (i < 3) {
            *img[i] = new QLabel(this);
            (*img[i])->setObjectName(QString::fromLatin1(pictures[i]));
            (*img[i])->setPixmap(frmMain::NodeIcon(QString::fromLatin1(icons[i])).pixmap(32, 32));
            g->addWidget(*img[i], row, 0, 2, 1, Qt::AlignTop);
        }
        lblIconTitle[i] = new QLabel(QString::fromLatin1(titles[i]), this);
        lblIconTitle[i]->setObjectName(QStringLiteral("lblIconTitle_%1").arg(i));
        QFont f = lblIconTitle[i]->font();
        f.setBold(true);
        lblIconTitle[i]->setFont(f);
        lblIconHelp[i] = new QLabel(QString::fromLatin1(helps[i]), this);
        lblIconHelp[i]->setObjectName(QStringLiteral("lblIconHelp_%1").arg(i));
        lblIconHelp[i]->setWordWrap(true);
        g->addWidget(lblIconTitle[i], row, 1);
        g->addWidget(lblIconHelp[i], row + 1, 1);
        row += 2;
        if (i == 2) {
            lblRoot = new QLabel(QStringLiteral("Enter the root name of the database:"), this);
            lblRoot->setObjectName(QStringLiteral("lblRoot"));
            txtRoot = new QLineEdit(this);
            txtRoot->setObjectName(QStringLiteral("txtRoot"));
            g->addWidget(lblRoot, row++, 1);
            g->addWidget(txtRoot, row++, 1);
        }
    }
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    g->addWidget(cmdOK, row, 1, Qt::AlignRight);
    tmrZorder = new QTimer(this);
    tmrZorder->setObjectName(QStringLiteral("tmrZorder"));
    tmrZorder->setSingleShot(true);

    connect(txtRoot, &QLineEdit::textChanged, this, [this](const QString &t) { cmdOK->setEnabled(!t.isEmpty()); });
    connect(cmdOK, &QPushButton::clicked, this, &frmHelp::cmdOK_Click);
    cmdOK->setDefault(true);
    vesk::ui::WindowKeys::install(this, cmdOK);
    connect(tmrZorder, &QTimer::timeout, this, [this] {
        tmrZorder->stop();
        show();
        raise();
        activateWindow();
        if (m_main)
            setWindowIcon(m_main->windowIcon());
    });
}

void frmHelp::DispHelp(frmMain *main)
{
    if (!main)
        main = frmMain::instance();
    // One help at a time: a call while one is open changes nothing, not even its stacking.
    if (!main || g_help)
        return;
    auto *w = new frmHelp(main);
    g_help = w;
    // The help belongs to its main window's inventory: it goes with it.
    QObject::connect(main, &QObject::destroyed, w, &QObject::deleteLater);
    // 1. Translated and restyled.
    mTranslate::TranslateForm(w);
    mVariable::RestyleControls(w);
    // 2. The root's name; a tree without a root gets one.
    Inventory &inv = main->inventory();
    // Must come before the name is read below, which needs the root node to be there.
    if (!inv.hasNode(Inventory::RootKey))
        inv.addFreshRoot();
    w->txtRoot->setText(inv.nodeText(Inventory::RootKey));
    // Set by hand because textChanged is not emitted when an empty name is put into the already
    // empty field.
    w->cmdOK->setEnabled(!w->txtRoot->text().isEmpty());
    // 3. A text database has nothing to convert: the SQL line goes and the window is shorter.
    if (Settings.DBType == 0) {
        w->lblIconTitle[3]->hide();
        w->lblIconHelp[3]->hide();
    }
    // Comes after the hiding, since a layout gives hidden widgets no room.
    w->adjustSize();
    // 4.
    MainFollowsDialog = false;
    main->setEnabled(false);
    // 5.
    w->tmrZorder->start(200);
}

void frmHelp::cmdOK_Click()
{
    if (txtRoot->text().isEmpty() || !m_main)
        return;
    Inventory &inv = m_main->inventory();
    // The SQL mode writes the name through the store; a text database is
    // written at once, unless another console holds it (read-only session):
    // the name then stays in memory.
    inv.RenameNode(Inventory::RootKey, txtRoot->text());
    if (!inv.sqlMode() && !inv.DatabaseReadOnly())
        inv.SaveDatabase(Settings.DBFile);
    close();
}

void frmHelp::closeEvent(QCloseEvent *e)
{
    // With the main window gone there is nothing to rename or enable, so even an empty name lets
    // the window close.
    if (!m_main) {
        e->accept();
        return;
    }
    // No window without a root name.
    if (txtRoot->text().isEmpty()) {
        // Refusing the close also leaves the main window disabled until a name is typed.
        e->ignore();
        return;
    }
    // A close within the first 200 ms would otherwise leave a timer pending that shows the window.
    tmrZorder->stop();
    Inventory &inv = m_main->inventory();
    // Closing without OK also keeps the typed name, though this path makes no SaveDatabase call
    // itself. The comparison uses the cleaned text, so a difference that CleanText removes causes
    // no rename.
    if (inv.nodeText(Inventory::RootKey) != Inventory::CleanText(txtRoot->text()))
        inv.RenameNode(Inventory::RootKey, txtRoot->text());
    m_main->setEnabled(true);
    m_main->show();
    // Deletion on close is deferred, so the pointer would stay set for a while and make DispHelp
    // refuse to open a new window.
    if (g_help == this)
        g_help = nullptr;
    e->accept();
}
