/*
 * Paints a plus and a cross at run time: each picture starts from a transparent square and gets
 * its two strokes from one shared routine.
 */
#include "dialog/ButtonPictures.h"

#include <QColor>
#include <QPainter>
#include <QPen>

namespace {

// A bar with a darker outline, so the sign reads on light and dark button faces alike.
void DrawStrokes(QPainter& p, const QColor& fill, const QColor& edge,
                 std::initializer_list<QLineF> strokes) {
    p.setRenderHint(QPainter::Antialiasing, true);
    // The edge pass covers both strokes before the fill pass starts, so no outline cuts through
    // the crossing. Width 5 under width 3 leaves one pixel of edge on either side.
    for (const QColor& color : {edge, fill}) {
        const double width = color == edge ? 5.0 : 3.0;
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap));
        for (const QLineF& line : strokes)
            p.drawLine(line);
    }
}

QPixmap Blank() {
    QPixmap pixmap(kButtonPictureSize, kButtonPictureSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap AddPicture() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    DrawStrokes(p, QColor(0x20, 0xb0, 0x20), QColor(0x0b, 0x5e, 0x0b),
                {QLineF(8, 3, 8, 13), QLineF(3, 8, 13, 8)});
    return pixmap;
}

QPixmap DeletePicture() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    DrawStrokes(p, QColor(0xe0, 0x20, 0x20), QColor(0x80, 0x0c, 0x0c),
                {QLineF(4, 4, 12, 12), QLineF(12, 4, 4, 12)});
    return pixmap;
}
