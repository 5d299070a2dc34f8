#include "dialog/DialogFonts.h"

#include <QStringList>

namespace {

QFont MakeFont(const QStringList& families) {
    QFont font;
    font.setFamilies(families);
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
