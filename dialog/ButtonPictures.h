// The 16 x 16 pictures of the dialog's two picture buttons, drawn here rather than loaded,
// on a transparent ground.
//
// Ownership: value functions; each call paints a fresh pixmap.
#pragma once

#include <QPixmap>

constexpr int kButtonPictureSize = 16;

// A green plus sign (Add).
QPixmap AddPicture();

// A red diagonal cross (Delete).
QPixmap DeletePicture();
