// The dialog's focus cue. The platform styles draw the focus frame only after the focus was
// moved by keyboard, and the stock frame takes the selection colour, so the button the dialog
// opens with the focus on (OK) and the current row of the device list (selected, with the
// same colours with and without the focus) showed no cue at all. This style draws every focus
// frame, whatever moved the focus, as a dotted line in black or white, whichever stands out
// more against the ground it is drawn on; everything else is left to the platform style.
//
// Ownership: set on individual widgets with QWidget::setStyle, which does not take ownership:
// the owner keeps it alive until every widget using it is gone (frmConfig deletes its
// controls first).
#pragma once

#include <QProxyStyle>

class FocusFrameStyle : public QProxyStyle {
    Q_OBJECT
  public:
    FocusFrameStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
