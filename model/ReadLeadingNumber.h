// Lenient reading of the number a text begins with, for the port box and the list item keys.
//
// Ownership: a pure function; keeps no state and never fails.
#pragma once

#include <QStringView>

// Blanks, tabs and line feeds are skipped wherever they stand. Of the rest, the longest
// beginning that forms a number is read: an optional sign, decimal digits with at most one
// "." (whatever the locale), an optional exponent (E or D, either case, optional sign,
// digits); or "&H" and hexadecimal digits, or "&O" and octal digits. A text without such a
// beginning reads as 0. Magnitudes beyond the double range give an infinity.
double ReadLeadingNumber(QStringView text);
