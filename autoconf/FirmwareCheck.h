#pragma once
// Whether a firmware file suits a device and differs from the firmware it
// runs, judged from the file's first block of 256 bytes and the device's
// version text (hardware part, '-', firmware part, '/', revision).
#include "SharedFile.h"

#include <QByteArray>
#include <QString>

namespace FirmwareCheck {

enum Result { CannotJudge = -1, Current = 0, UpgradeNeeded = -2 };

// The length of the token at the start of text: up to the next '&', '-',
// '.', ':', '_' or the end.
qsizetype TokenLength(const QByteArray &text);

// The judgement of a first block (fewer than 256 bytes: not readable).
Result AnalyseBlock(const QByteArray &block, const QString &path, const QString &version, QString &text);
// The judgement of a file, opened as a file named with naming's rights is (a
// regular file only, never waited on).
Result AnalyseFirmware(const QString &path, const QString &version, QString &text,
                       vesk::sharedfile::Naming naming = vesk::sharedfile::Naming::Own);

} // namespace FirmwareCheck
