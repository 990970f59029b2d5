#pragma once
// Who a device is: the one-line description devices give of themselves
// ("ORVA:" and the MAC, then FW:, FQDN:, NAME:, COMMENT: fields), and the
// query of one device by its address (XML, then RSH, then the ARP table).
#include <QString>

namespace RunAllCmd {
class Run;
}

namespace mOrvaDevice {

// Outputs empty unless characters 6 to 22 are a maker MAC; each field's value
// runs to the next blank; blanks of the comment travel as character 31.
void ParseDeviceInfo(const QString &text, QString &mac, QString &fqdn, QString &name, QString &firmware,
                     QString &comment);

// True when the device was identified as a device of the maker (mac and
// serial set). The query runs on a run object of its own (its status lines
// go to run.StatusBox), so it never disturbs a command list that is running.
bool QueryDeviceInfo(RunAllCmd::Run &run, const QString &address, QString &mac, QString &serial,
                     QString &firmware, QString &name, QString &comment, bool showErrors);
bool QueryDeviceInfo(const QString &address, QString &mac, QString &serial, QString &firmware, QString &name,
                     QString &comment, bool showErrors);
}
