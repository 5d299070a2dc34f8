// Text boxes and cell editors hold text of any length: a line edit cuts what it is given at
// 32,767 characters by default, which would silently change a long password or name between
// opening the dialog and OK.
//
// Ownership: a pure function on a widget its caller owns.
#pragma once

#include <QLineEdit>
#include <limits>

inline void LiftLengthLimit(QLineEdit* edit) {
    edit->setMaxLength(std::numeric_limits<int>::max());
}
