#include "server/core/halvane_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace ostrel {
namespace {

// Draws on a 20 by 20 canvas; the symbols are plain shapes (no text, so no
// font is needed and they look the same everywhere).
QPixmap DrawSymbol(int priority) {
    QPixmap pixmap(kLogPrioritySymbolSize, kLogPrioritySymbolSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen white(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (priority) {
        case 0: {  // event: green disc with a tick
            p.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 1));
            p.setBrush(QColor(0x43, 0xa0, 0x47));
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            p.setPen(white);
            p.drawPolyline(QPolygonF({{5.5, 10.5}, {8.5, 13.5}, {14.5, 6.5}}));
            break;
        }
        case 1: {  // unused by the server: blue disc with an "i"
            p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 1));
            p.setBrush(QColor(0x1e, 0x88, 0xe5));
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            p.setPen(white);
            p.drawLine(QPointF(10, 9), QPointF(10, 14.5));
            p.drawPoint(QPointF(10, 5.8));
            break;
        }
        case 2: {  // failure: red disc with a cross
            p.setPen(QPen(QColor(0xb7, 0x1c, 0x1c), 1));
            p.setBrush(QColor(0xe5, 0x39, 0x35));
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            p.setPen(white);
            p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
            p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
            break;
        }
        case 3: {  // connection set-up failure: amber triangle with "!"
            p.setPen(QPen(QColor(0xe6, 0x51, 0x00), 1));
            p.setBrush(QColor(0xff, 0xb3, 0x00));
            p.drawPolygon(QPolygonF({{10, 1.5}, {18.5, 17.5}, {1.5, 17.5}}));
            p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 7), QPointF(10, 11.5));
            p.drawPoint(QPointF(10, 14.8));
            break;
        }
        case 4: {  // trace: grey square with three text lines
            p.setPen(QPen(QColor(0x61, 0x61, 0x61), 1));
            p.setBrush(QColor(0xee, 0xee, 0xee));
            p.drawRect(QRectF(2.5, 2.5, 15, 15));
            p.setPen(QPen(QColor(0x61, 0x61, 0x61), 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5.5, 7), QPointF(14.5, 7));
            p.drawLine(QPointF(5.5, 10.5), QPointF(14.5, 10.5));
            p.drawLine(QPointF(5.5, 14), QPointF(11, 14));
            break;
        }
        default:
            break;
    }
    return pixmap;
}

}  // namespace

QPixmap LogPrioritySymbol(int priority) {
    if (priority < 0 || priority >= kLogPrioritySymbolCount) return {};
    return DrawSymbol(priority);
}

QPixmap HalvaneIconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // Sky: a rounded square.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x6c, 0xb0));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // Sun behind the cloud.
    p.setBrush(QColor(0xff, 0xc1, 0x07));
    p.drawEllipse(QPointF(40, 22), 12, 12);
    // Cloud.
    QPainterPath cloud;
    cloud.addEllipse(QPointF(22, 38), 11, 11);
    cloud.addEllipse(QPointF(34, 32), 12, 12);
    cloud.addEllipse(QPointF(45, 39), 9, 9);
    cloud.addRoundedRect(QRectF(12, 38, 42, 12), 6, 6);
    p.setBrush(Qt::white);
    p.drawPath(cloud.simplified());
    // Wind: two strokes under the cloud.
    p.setPen(QPen(QColor(0xe0, 0xf2, 0xff), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 55), QPointF(40, 55));
    p.drawLine(QPointF(24, 59.5), QPointF(52, 59.5));
    return pixmap;
}

QIcon HalvaneIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(HalvaneIconPixmap(size));
    return icon;
}

}  // namespace ostrel
