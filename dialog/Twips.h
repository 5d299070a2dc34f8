// Dialog geometry is laid out in twips; Qt works in logical pixels and scales those for the
// screen itself, so a twip is taken as 1/15 of a logical pixel (96 dots per inch).
//
// Ownership: constants and pure functions only.
#pragma once

#include <QRect>
#include <cmath>

constexpr double kTwipsPerPixel = 15.0;

inline int TwipsToPixels(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

inline QRect TwipsRect(double left, double top, double width, double height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}
