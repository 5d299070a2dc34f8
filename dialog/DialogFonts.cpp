#include "dialog/DialogFonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

namespace {

// The first family that is really installed. (Asking fontconfig for a missing family
// silently yields its general default, which is why the stand-ins are picked here.)
QFont MakeFont(const QStringList& families) {
    const QStringList installed = QFontDatabase::families();
    QFont font;
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPointSizeF(8.25);
    return font;
}

}  // namespace

QFont DialogFont() {
    return MakeFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                     QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
}

QFont HeaderFont() {
    return MakeFont({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
}

void ShrinkToFit(QWidget* widget) {
    // Smaller by quarter points, never below 7 pt, until the caption fits.
    QFont font = widget->font();
    while (widget->sizeHint().width() > widget->width() && font.pointSizeF() > 7.0) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        widget->setFont(font);
    }
}
