/*
 * Shows a single About box and keeps the main window disabled while it is up. Show() raises the
 * existing box or builds one; the constructor disables the main window, translates the form and
 * then picks the web addresses by language. The OK button and a close from the window system both
 * end in cmdOK_Click, which enables the main window again. Clicks on the picture and the two links
 * arrive through eventFilter.
 */
#include "frmAbout.h"

#include "Prompt.h"
#include "Settings.h"
#include "frmMain.h"
#include "mRegistry.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"
#include "WindowKeys.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#ifndef VESK_MAKER_URL
#define VESK_MAKER_URL ""
#endif
#ifndef VESK_MAKER_URL_FR
// A build that sets just the general address uses it for French as well; the product address below
// works the same way.
#define VESK_MAKER_URL_FR VESK_MAKER_URL
#endif
#ifndef VESK_PRODUCT_URL
#define VESK_PRODUCT_URL ""
#endif
#ifndef VESK_PRODUCT_URL_FR
#define VESK_PRODUCT_URL_FR VESK_PRODUCT_URL
#endif
#ifndef VESK_MAKER_NOTICE
#define VESK_MAKER_NOTICE "Copyright Orva"
#endif

QString frmAbout::SiteAddress = QStringLiteral(VESK_MAKER_URL);
QString frmAbout::SiteAddressFrench = QStringLiteral(VESK_MAKER_URL_FR);
QString frmAbout::ProductAddress = QStringLiteral(VESK_PRODUCT_URL);
QString frmAbout::ProductAddressFrench = QStringLiteral(VESK_PRODUCT_URL_FR);

namespace {
// A QPointer turns null by itself when the box is deleted, so instance() does not return a
// dangling pointer.
QPointer<frmAbout> g_about;
QString msg(const char *key) { return mTranslate::GetMessage(QString::fromLatin1(key)); }

QPixmap productPicture()
{
    QPixmap p(64, 64);
    // A new pixmap has undefined content, so it is filled before painting; the corners outside the
    // rounded square stay transparent.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0, 90, 160));
    g.setPen(Qt::NoPen);
    // Two pixels off each side leave a 60 by 60 square within the 64 by 64 picture.
    g.drawRoundedRect(p.rect().adjusted(2, 2, -2, -2), 8, 8);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(30);
    g.setFont(f);
    g.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("V"));
    return p;
}

// A plain QLabel has no click signal, so a label made here reacts only once the form's event
// filter is installed on it.
QLabel *link(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: blue"));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}
}

frmAbout *frmAbout::instance() { return g_about; }

frmAbout::frmAbout()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) // no close, minimise or maximise
{
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *g = new QGridLayout(this);
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(productPicture());
    lblProg = new QLabel(this);
    lblProg->setObjectName(QStringLiteral("lblProg"));
    lblVisit1 = new QLabel(QStringLiteral("Visit the Orva Web Site:"), this);
    lblVisit1->setObjectName(QStringLiteral("lblVisit1"));
    lblUrl1 = link(this, "lblUrl1");
    lblVisit2 = new QLabel(QStringLiteral("Check the last Vesk Version:"), this);
    lblVisit2->setObjectName(QStringLiteral("lblVisit2"));
    lblUrl2 = link(this, "lblUrl2");
    lblUrl2->setText(QStringLiteral("Click here"));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    g->addWidget(Picture1, 0, 0, 2, 1, Qt::AlignTop);
    g->addWidget(lblProg, 0, 1, 1, 2);
    g->addWidget(lblVisit1, 1, 1);
    g->addWidget(lblUrl1, 1, 2);
    g->addWidget(lblVisit2, 2, 1);
    g->addWidget(lblUrl2, 2, 2);
    g->addWidget(cmdOK, 3, 2, Qt::AlignRight);
    Picture1->installEventFilter(this);
    lblUrl1->installEventFilter(this);
    lblUrl2->installEventFilter(this);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    cmdOK->setDefault(true);
    vesk::ui::WindowKeys::install(this, cmdOK);

    // Load.
    frmMain *m = frmMain::instance();
    // Paired with EnableMain in cmdOK_Click; another way of ending the box would have to enable
    // the main window too.
    if (m)
        m->DisableMain();
    mTranslate::TranslateForm(this);
    setWindowTitle(msg("MNU_HELP_ABOUT"));
    mTranslate::TranslateForm(this); // a caption of the form's own section wins
    mVariable::RestyleControls(this);
    if (m)
        setWindowIcon(m->windowIcon());
    // Written after both translation passes, so this text is the one that stays. __DATE__ is the
    // day this source was compiled, which can be older than the rest of the program. The last two
    // values go in by one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    lblProg->setText(QStringLiteral("Orva Remote Management\r\nVersion: %1.%2.%3 - %4\r\n\r\n%5")
                         .arg(VESK_VERSION_MAJOR)
                         .arg(VESK_VERSION_MINOR)
                         .arg(VESK_VERSION_REVISION)
                         .arg(QStringLiteral(__DATE__), QStringLiteral(VESK_MAKER_NOTICE)));
    // The comparison ignores case, so "francais.lng" selects the French addresses too; other
    // language files get the general ones.
    const bool french = Settings.LanguageFile.compare(QLatin1String("FRANCAIS.LNG"), Qt::CaseInsensitive) == 0;
    SiteUrl = french ? SiteAddressFrench : SiteAddress;
    ProductUrl = french ? ProductAddressFrench : ProductAddress;
    // A build without addresses of its own points to the maker's server,
    // where the manuals are too.
    if (SiteUrl.isEmpty())
        SiteUrl = frmMain::ManualServer();
    if (ProductUrl.isEmpty())
        ProductUrl = frmMain::ManualServer();
    lblUrl1->setText(SiteUrl);
    // This link reads "Click here", so its address is shown as a tooltip instead.
    lblUrl2->setToolTip(ProductUrl);
}

void frmAbout::Show()
{
    if (g_about) {
        g_about->raise();
        return;
    }
    // The constructor has already disabled the main window when the box is shown.
    g_about = new frmAbout();
    g_about->show();
}

void frmAbout::open(const QString &url) { frmMain::OpenAddress(url); }

void frmAbout::lblUrl1_Click() { open(SiteUrl); }
void frmAbout::lblUrl2_Click() { open(ProductUrl); }

// Enables the main window before hiding the box, so that it can take the focus back. g_about is
// cleared at once because deletion is deferred: a Show() in between then builds a new box instead
// of raising the one going away. Deferring also lets the button's click signal, which leads here,
// finish first.
void frmAbout::cmdOK_Click()
{
    if (frmMain *m = frmMain::instance())
        m->EnableMain();
    if (g_about == this)
        g_about = nullptr;
    deleteLater();
    hide();
}

void frmAbout::Picture1_DblClick()
{
    const auto answer = vesk::prompt::msgBox(this, msg("SHIPPING_INFO1"), vesk::prompt::Buttons::YesNoCancel,
                                             vesk::prompt::Icon::Warning, msg("SHIPPING_TITLE"));
    if (answer == vesk::prompt::Answer::Cancel)
        return;
    // Yes is kept as 6 and No as 7. If the setting is already 6, another Yes ends at the next
    // test, with no registry write and no second message.
    const int value = answer == vesk::prompt::Answer::Yes ? 6 : 7;
    if (value == Settings.EnabledShipping)
        return;
    Settings.EnabledShipping = value;
    mRegistry::WriteValue(mRegistry::REG_DWORD, QStringLiteral("EnabledShipping"), value);
    vesk::prompt::msgBox(this, msg("SHIPPING_INFO2"));
}

bool frmAbout::eventFilter(QObject *o, QEvent *e)
{
    if (o == Picture1 && e->type() == QEvent::MouseButtonDblClick) {
        Picture1_DblClick();
        return true;
    }
    // The type is tested before the cast, which holds for mouse events only. Link clicks are not
    // swallowed: the label still gets its release event.
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton) {
        if (o == lblUrl1)
            lblUrl1_Click();
        else if (o == lblUrl2)
            lblUrl2_Click();
    }
    return QWidget::eventFilter(o, e);
}

void frmAbout::closeEvent(QCloseEvent *e)
{
    // The box has no close box; a close from the window system acts as OK.
    e->ignore();
    cmdOK_Click();
}
