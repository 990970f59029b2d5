/*
 * Runs the search dialog, which collects a pattern and six options and hands them to the main
 * window's InitFind. InitBox opens or reuses the one dialog and fills it in; findRule decides
 * whether Find It can be pressed. The main window is disabled from the constructor on, and
 * closeEvent enables it again whether the dialog is left by Find It, Cancel or the close box.
 */
#include "frmFind.h"

#include "frmMain.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include "mVariableUi.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QPointer<frmSearch> g_search;
}

frmSearch *frmSearch::instance() { return g_search; }

frmSearch::frmSearch() : QWidget(nullptr, Qt::Dialog) // a dialog: the window manager learns its owner
{
    setObjectName(QStringLiteral("frmSearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *g = new QGridLayout(this);
    lblSearch = new QLabel(QStringLiteral("Find what: "), this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    txtPattern = new QLineEdit(this);
    txtPattern->setObjectName(QStringLiteral("txtPattern"));
    g->addWidget(lblSearch, 0, 0);
    g->addWidget(txtPattern, 0, 1, 1, 2);
    frmLook = new QGroupBox(QStringLiteral("Look at"), this);
    frmLook->setObjectName(QStringLiteral("frmLook"));
    auto *lv = new QVBoxLayout(frmLook);
    static const char *texts[6] = {"Folder Name", "Terminal Name", "Terminal Characteristics",
                                   "Match whole string only", "Match case", "Start search from root"};
    // The first three boxes go into the group, the others beside it in rows 1 to 3: box 4 lands in
    // row 1 + 4 - 3 = 2.
    for (int i = 0; i < 6; ++i) {
        chkFind[i] = new QCheckBox(QString::fromLatin1(texts[i]), i < 3 ? static_cast<QWidget *>(frmLook) : this);
        chkFind[i]->setObjectName(QStringLiteral("chkFind_%1").arg(i));
        if (i < 3)
            lv->addWidget(chkFind[i]);
        else
            g->addWidget(chkFind[i], 1 + i - 3, 1, 1, 2);
        connect(chkFind[i], &QCheckBox::clicked, this, &frmSearch::findRule);
    }
    g->addWidget(frmLook, 1, 0, 3, 1);
    cmdFindIt = new QPushButton(QStringLiteral("Find It"), this);
    cmdFindIt->setObjectName(QStringLiteral("cmdFindIt"));
    cmdFindIt->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    g->addWidget(cmdFindIt, 4, 1);
    g->addWidget(cmdCancel, 4, 2);
    connect(txtPattern, &QLineEdit::textChanged, this, &frmSearch::findRule);
    // This is a QWidget, and Enter pressing the default button is a feature of QDialog, so Enter
    // in the field is connected by hand.
    connect(txtPattern, &QLineEdit::returnPressed, this, [this] {
        if (cmdFindIt->isEnabled())
            cmdFindIt_Click();
    });
    connect(cmdFindIt, &QPushButton::clicked, this, &frmSearch::cmdFindIt_Click);
    // Cancel leaves the dialog as its close box does.
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);

    // Load.
    if (frmMain *m = frmMain::instance()) {
        setWindowIcon(m->windowIcon());
        m->setEnabled(false);
    }
    mTranslate::TranslateForm(this);
    mVariable::RestyleControls(this);
    setWindowTitle(mTranslate::GetMessage(QStringLiteral("MNU_EDIT_FIND")));
    findRule();
}

// Reusing an open dialog overwrites its pattern and options. A nonzero option ticks its box.
void frmSearch::InitBox(const QString &pattern, int option0, int option1, int option2, int option3, int option4,
                        int option5)
{
    frmSearch *w = g_search;
    if (!w) {
        w = new frmSearch();
        g_search = w;
    }
    w->show();
    w->raise();
    w->txtPattern->setText(pattern);
    const int options[6] = {option0, option1, option2, option3, option4, option5};
    for (int i = 0; i < 6; ++i)
        w->chkFind[i]->setChecked(options[i] != 0);
    // The boxes are connected by clicked, which setChecked does not emit, so the rule has to be
    // applied here once they are set.
    w->findRule();
}

// Needs a pattern and at least one place to look. "abc" with just box 1 ticked enables the button;
// "abc" with just boxes 3 to 5 ticked does not, as those only refine a search.
void frmSearch::findRule()
{
    cmdFindIt->setEnabled(!txtPattern->text().isEmpty() &&
                          (chkFind[0]->isChecked() || chkFind[1]->isChecked() || chkFind[2]->isChecked()));
}

void frmSearch::cmdFindIt_Click()
{
    hide();
    frmMain *m = frmMain::instance();
    // Enabled before the search starts, so that the main window can be activated and take input
    // afterwards.
    if (m)
        m->setEnabled(true);
    int v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = chkFind[i]->isChecked() ? 1 : 0;
    const QString pattern = txtPattern->text();
    if (m) {
        m->InitFind(pattern, v[0], v[1], v[2], v[3], v[4], v[5]);
        m->activateWindow();
    }
    // A hidden window still gets its close event, so closeEvent runs here too; enabling the main
    // window a second time changes nothing.
    close();
}

void frmSearch::closeEvent(QCloseEvent *e)
{
    if (frmMain *m = frmMain::instance())
        m->setEnabled(true);
    // The deletion that follows an accepted close is deferred, so the pointer is dropped now and
    // an InitBox in between builds a new dialog.
    if (g_search == this)
        g_search = nullptr;
    e->accept();
}
