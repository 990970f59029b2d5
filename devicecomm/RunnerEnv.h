#pragma once
// What the runner and the XML client read of the settings, the language file
// and the identity rules, in one place.
#include <QString>

namespace RunAllCmd {
struct Hooks;
namespace env {
QString msg(const QString &key);

int xmlPort();
int xmlTimer();          // at least 10 seconds
bool rshEnabled();
bool dbAutoUpdate();
int maxWaitForRebooted();
QString archiveSetupFolder();
QString hostIP();

bool isIPv4(const QString &text);
bool isOrvaMac(const QString &mac);
bool isOV8500Mac(const QString &mac);
QString macToSerial(const QString &mac); // empty when the MAC gives no serial number
QString normalizeIP(const QString &ip);  // padded inventory form
QString plainIP(const QString &ip);      // plain dotted form

void installDefaultHooks(Hooks &h);
}
}
