#pragma once
#include <QString>

namespace mString {

enum CompareMode { BinaryCompare = 0, TextCompare = 1 };

// True when the list (one text, or several separated by ",") has an item that
// occurs in the text at or after the start position (counted from 1), exactly
// or ignoring case. False for an empty text or list; empty items match nothing.
bool ContainsAny(const QString &text, const QString &list, int start, CompareMode mode);

// ---- leading numbers ----------------------------------------------------
// Two rules read the number a text starts with; each caller names the one it
// follows.

// The old number conversion: blanks are skipped anywhere, then a sign, digits
// with at most one decimal point, and an exponent (e or d) when digits follow
// it. 0 when the text holds no number.
double LeadingNumber(const QString &text);

// Rounded to the nearest integer, halves to the even one.
double RoundHalfEven(double v);

// LeadingNumber rounded half to even and held within lo..hi.
int NumberInRange(const QString &text, int lo, int hi);

// LeadingNumber rounded and held within 16 bits.
inline int Number16(const QString &text) { return NumberInRange(text, -32768, 32767); }

// Counts and sizes: blanks before the number skipped, a sign, decimal digits
// and nothing after them ("3.7" is 3, "3x" 3, "x" 0); the value is held
// within -cap..cap instead of wrapping.
qint64 LeadingInteger(const QString &text, qint64 cap);

} // namespace mString
