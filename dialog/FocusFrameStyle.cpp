#include "dialog/FocusFrameStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>

namespace {

// Black on a light ground, white on a dark one (the selection of a row, a dark theme).
QColor CueColour(const QStyleOption& option) {
    QColor ground;
    if (const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(&option))
        ground = focus->backgroundColor;
    if (!ground.isValid()) {
        const bool selected = option.state & QStyle::State_Selected;
        ground = option.palette.color(selected ? QPalette::Highlight : QPalette::Button);
    }
    return ground.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

// A fresh instance of the application's own style as the base, so that the proxy never owns
// (and never deletes) the style the rest of the host uses.
FocusFrameStyle::FocusFrameStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void FocusFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameFocusRect || option == nullptr) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRect frame = option->rect.adjusted(0, 0, -1, -1);
    if (frame.width() < 2 || frame.height() < 2)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(CueColour(*option), 1, Qt::DotLine));
    painter->drawRect(frame);
    painter->restore();
}

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || button == nullptr || !(button->state & State_HasFocus)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Some styles mark a focused button only after keyboard navigation, others with a frame of
    // their own: the button is drawn without the focus, then framed here.
    QStyleOptionButton plain = *button;
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(*button);
    focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
    focus.backgroundColor = button->palette.color(QPalette::Button);
    drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
}
