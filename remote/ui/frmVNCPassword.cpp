#include "frmVNCPassword.h"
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

std::optional<QString> frmVNCPassword::Ask(QWidget *parent)
{
    frmVNCPassword dlg(parent);
    dlg.adjustSize();
    if (QScreen *s = parent ? parent->screen() : QGuiApplication::primaryScreen())
        dlg.move(s->availableGeometry().center() - dlg.rect().center());
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.txtPwd->text();
}
