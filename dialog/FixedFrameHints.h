// Tells the window manager that a window of fixed size offers no resize functions. Qt keeps
// such a window's size fixed (minimum = maximum), yet on X11 it still advertises "resize" among
// the window's functions and a resize handle among its decorations (_MOTIF_WM_HINTS), so a
// window manager may offer resizing or maximising that then fails or misbehaves. This writes
// hints with moving and closing only, and a border, title and window menu.
//
// Lifecycle: call after the native window exists and Qt has written its own hints (from a
// show event, before the window is mapped); Qt rewrites them only when the window flags
// change. Does nothing on platforms other than X11.
#pragma once

class QWidget;

void AdvertiseFixedFrame(QWidget* window);
