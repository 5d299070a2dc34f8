// The fonts of the configuration dialog. The dialog is drawn for "MS Sans Serif" (controls
// and list rows) and "Verdana" (list headers), both 8.25 pt; where they are not installed the
// nearest installed faces stand in: DejaVu Sans Condensed for the narrow MS Sans Serif,
// DejaVu Sans (drawn on Verdana's proportions) for Verdana.
//
// Ownership: value functions; each call returns a fresh QFont.
#pragma once

#include <QFont>

// Controls and list rows: "MS Sans Serif" 8.25 pt or its stand-in.
QFont DialogFont();

// List column headers: "Verdana" 8.25 pt or its stand-in.
QFont HeaderFont();
