// The fonts of the configuration dialog. The dialog is drawn for "MS Sans Serif" (controls
// and list rows) and "Verdana" (list headers), both 8.25 pt; where they are not installed the
// nearest installed faces stand in: DejaVu Sans Condensed for the narrow MS Sans Serif,
// DejaVu Sans (drawn on Verdana's proportions) for Verdana. A caption that still does not
// fit its control is set a little smaller rather than cut off.
//
// Ownership: value functions; each call returns a fresh QFont.
#pragma once

#include <QFont>

class QWidget;

// Controls and list rows: "MS Sans Serif" 8.25 pt or its stand-in.
QFont DialogFont();

// List column headers: "Verdana" 8.25 pt or its stand-in.
QFont HeaderFont();

// Makes the widget's font a little smaller until its caption fits its current width, for
// captions laid out for a narrower face than the stand-in.
void ShrinkToFit(QWidget* widget);
