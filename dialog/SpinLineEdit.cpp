#include "dialog/SpinLineEdit.h"

#include <QKeyEvent>
#include <QToolButton>

#include "dialog/TextLength.h"

namespace {

QToolButton* MakeButton(QWidget* parent, Qt::ArrowType arrow, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

}  // namespace

SpinLineEdit::SpinLineEdit(QWidget* parent)
    : QLineEdit(parent),
      down_(MakeButton(this, Qt::DownArrow, QStringLiteral("spinDown"))),
      up_(MakeButton(this, Qt::UpArrow, QStringLiteral("spinUp"))) {
    LiftLengthLimit(this);
    connect(down_, &QToolButton::clicked, this, &SpinLineEdit::SpinDown);
    connect(up_, &QToolButton::clicked, this, &SpinLineEdit::SpinUp);
}

void SpinLineEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Two square buttons at the right end, the text kept clear of them.
    const int h = height();
    const int w = qMax(12, h * 3 / 4);
    up_->setGeometry(width() - w, 0, w, h);
    down_->setGeometry(width() - 2 * w, 0, w, h);
    setTextMargins(0, 0, 2 * w, 0);
}

void SpinLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Up) {
            emit SpinUp();
            return;
        }
        if (event->key() == Qt::Key_Down) {
            emit SpinDown();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
