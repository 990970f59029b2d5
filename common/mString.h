#pragma once
#include <QString>

namespace mString {

enum CompareMode { BinaryCompare = 0, TextCompare = 1 };

// True when the list (one text, or several separated by ",") has an item that
// occurs in the text at or after the start position (counted from 1), exactly
// or ignoring case. False for an empty text or list; empty items match nothing.
bool ContainsAny(const QString &text, const QString &list, int start, CompareMode mode);

} // namespace mString
