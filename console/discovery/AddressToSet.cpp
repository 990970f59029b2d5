/*
 * Pairs an address entry with a check box in the caller's window and runs one address assignment
 * from them. Reset and SetEnabled tie the box to the console having an adapter, and Run packs the
 * caller's address and MAC, the box's state and the adapter index into a request. The message
 * texts are looked up at each call, with an English text passed along.
 */
#include "AddressToSet.h"

#include "IpAddressEntry.h"
#include "mInterface.h"
#include "mTranslate.h"

#include <QCheckBox>

namespace {
QString msg(const char *key, const char *english)
{
    return mTranslate::GetMessageOr(QString::fromLatin1(key), QString::fromLatin1(english));
}

// An index of -1 stands for no adapter.
bool hasAdapter() { return mInterface::LocalInterfaceIndex != -1; }
} // namespace

AddressToSet::AddressToSet(QWidget *parent)
    : Entry(new IpAddressEntry(parent)), NativeArp(new QCheckBox(parent))
{
    NativeArp->setObjectName(QStringLiteral("chkARPSupport"));
    Entry->NextControl = NativeArp;
}

void AddressToSet::Reset()
{
    NativeArp->setText(msg("CHGIP_NATIVE", "Use the native ARP support"));
    NativeArp->setChecked(hasAdapter());
}

void AddressToSet::SetEnabled(bool enabled)
{
    Entry->SetEnabled(enabled);
    NativeArp->setEnabled(enabled && hasAdapter());
    // Disabling alone keeps the user's choice; only a missing adapter clears it.
    if (!hasAdapter())
        NativeArp->setChecked(false);
}

IpAssignment::Result AddressToSet::Run(const IpAssignment::Env &env, const QString &ip, const QString &mac,
                                       bool &running, const std::function<void(int n)> &onTry,
                                       const std::function<bool()> &stop) const
{
    IpAssignment::Request req;
    req.ip = ip;
    req.mac = mac;
    req.nativeArp = NativeArp->isChecked();
    req.ifIndex = mInterface::LocalInterfaceIndex;
    // Raised around the blocking call, so that onTry and stop already find it set.
    running = true;
    const IpAssignment::Result r = IpAssignment::Run(req, env, onTry, stop);
    running = false;
    return r;
}

QString AddressToSet::NoPrivilegeText()
{
    return msg("CHGIP_PRIVILEGE", "Not enough privilege. Run Vesk as administrator");
}

QString AddressToSet::AnsweredText()
{
    return msg("CHGIP_MSG2", "IP address successfully set");
}

QString AddressToSet::NoAnswerText()
{
    return msg("CHGIP_MSG1", "ERROR: can not set-up the Orva device.");
}

QString AddressToSet::BadAddressText()
{
    return msg("CHGIP_MSG4", "Incorrect IP address");
}

QString AddressToSet::BadMacText()
{
    return msg("BOOTP_ERR_MAC", "Incorrect MAC address");
}
