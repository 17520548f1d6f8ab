/*
 * Paints the icon from simple shapes on a 128 by 128 grid and collects it in four pixel sizes.
 * KestrumIcon calls Draw once per size, so each is rendered for itself and not scaled from a
 * finished picture.
 */
#include "tools/usertest/kestrum_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ostrel {
namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are in 128 units: at size 16 the factor is 0.125, and the 120 unit square
    // becomes 15 pixels wide.
    p.scale(size / 128.0, size / 128.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x5d, 0x8a));
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 20, 20);
    p.setBrush(QColor(0xf2, 0xf2, 0xf2));
    p.drawEllipse(QPointF(52, 44), 20, 20);
    QPainterPath body;
    body.moveTo(16, 108);
    body.cubicTo(16, 78, 32, 68, 52, 68);
    body.cubicTo(72, 68, 88, 78, 88, 108);
    body.closeSubpath();
    p.drawPath(body);
    QPen key(QColor(0xf5, 0xc5, 0x42), 6.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(key);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(96, 82), 12, 12);
    p.drawLine(QPointF(96, 94), QPointF(96, 116));
    p.drawLine(QPointF(96, 106), QPointF(104, 106));
    p.drawLine(QPointF(96, 114), QPointF(106, 114));
    return pixmap;
}

}  // namespace

QIcon KestrumIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 128}) icon.addPixmap(Draw(size));
    return icon;
}

}  // namespace ostrel
