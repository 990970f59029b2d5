/*
 * Builds a fixed-size dialog around one masked line and runs it modally, giving the caller either
 * the typed text or nothing.
 */
#include "frmVNCPassword.h"
#include "MessageBoxPrompt.h"
#include "mTranslate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

frmVNCPassword::frmVNCPassword(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmVNCPassword"));
    setWindowTitle(QStringLiteral("Vesk"));
    // Ask creates the dialog without a parent, so this copy does not run there and Ask takes the
    // owner's icon itself.
    if (parent)
        setWindowIcon(parent->windowIcon());
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(mTranslate::GetMessage(QStringLiteral("VNC_PWD")), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    txtPwd = new QLineEdit(this);
    txtPwd->setObjectName(QStringLiteral("txtPwd"));
    txtPwd->setEchoMode(QLineEdit::Password);
    Label1->setBuddy(txtPwd);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    lay->addWidget(Label1);
    lay->addWidget(txtPwd);
    lay->addWidget(cmdOK, 0, Qt::AlignRight);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
}

std::optional<QString> frmVNCPassword::Ask(QWidget *owner)
{
    // Not the owner's child: the session window may go while it is open.
    frmVNCPassword dlg(nullptr);
    if (owner)
        dlg.setWindowIcon(owner->windowIcon());
    // The size has to be settled before the move, because centring uses the dialog's own
    // rectangle.
    dlg.adjustSize();
    if (QScreen *s = owner ? owner->screen() : QGuiApplication::primaryScreen())
        dlg.move(s->availableGeometry().center() - dlg.rect().center());
    // A run that ends without a result counts as rejected. OK on an empty box still returns a
    // value, an empty string, which callers can tell from nullopt.
    if (vesk::ui::execOver(dlg, owner).value_or(QDialog::Rejected) != QDialog::Accepted)
        return std::nullopt;
    return dlg.txtPwd->text();
}
