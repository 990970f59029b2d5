#pragma once
class QComboBox;

// The SNMP settings that the discovery and refresh windows offer alike.
namespace discovery {
// Tries 1 to 5 (3 chosen); time-outs of 0.5 to 3 seconds in half seconds
// (1 second chosen): the index plus one is the count of tries or of half
// seconds.
void FillSnmpChoices(QComboBox *retries, QComboBox *timeOut);
}
