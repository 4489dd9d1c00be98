#include "gui/SkinLayers.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace skinart {

using namespace skincolors;
using namespace skinpaint;

namespace {

// --- the default banner --------------------------------------------------------------------

constexpr qreal kBannerHorizon = 64;
constexpr qreal kWaterline = 104;

void bannerCoast(QPainter& p, const QRectF&) {
    const qreal horizon = kBannerHorizon;
    const QColor rimWarm(0xff, 0xa8, 0x58, 200);
    paintWreck(p, QPointF(418, horizon + 7), 34, -13, false, rimWarm, QPointF(0.6, -0.8));
    const QPainterPath rock = rockPath(QRectF(572, horizon - 14, 80, 22), 44);
    silhouette(p, rock, kShape, rimWarm, QPointF(-1, -0.5));
    const QPointF lamp = paintLighthouse(p, QPointF(606, horizon - 10), 50, rimWarm, QPointF(-1, 0));
    paintBeam(p, lamp, 188, 300, 3.0, 120);
}

// Evening light falling into the water: shafts slanting down, caustic ripples under the surface.
void fallingLight(QPainter& p, const QRectF& r, qreal waterline, Rng& rng) {
    // shafts of evening light slanting down through the water
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    for (int i = 0; i < 9; ++i) {
        const qreal x = rng.range(250, 640), w = rng.range(8, 30), lean = rng.range(-90, -50);
        QPainterPath shaft;
        shaft.moveTo(x, waterline);
        shaft.lineTo(x + w, waterline);
        shaft.lineTo(x + w + lean + w * 1.5, r.height());
        shaft.lineTo(x + lean, r.height());
        shaft.closeSubpath();
        QLinearGradient sg(0, waterline, 0, waterline + rng.range(150, 240));
        sg.setColorAt(0.0, QColor(0xc8, 0xa0, 0x60, int(rng.range(18, 40))));
        sg.setColorAt(1.0, QColor(0x40, 0x90, 0x90, 0));
        p.fillPath(shaft, sg);
    }
    // ripples of caustic light just under the surface
    for (int i = 0; i < 60; ++i) {
        const QPointF c(rng.range(0, r.width()), waterline + 6 + 40 * std::pow(rng.unit(), 2.0));
        const qreal w = rng.range(6, 22);
        QPainterPath ripple;
        ripple.moveTo(c.x() - w / 2, c.y());
        ripple.quadTo(c.x(), c.y() + rng.range(-3, 3), c.x() + w / 2, c.y());
        p.setPen(QPen(QColor(0x80, 0xc8, 0xc0, int(30 * (1 - (c.y() - waterline) / 50))), 0.9));
        p.drawPath(ripple);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The ribs of an older wreck on the seabed, softened by the water in front of them.
void sunkenWreck(QPainter& p) {
    const QColor ribColour(0x0a, 0x22, 0x2b);
    const QLineF keel(QPointF(418, 338), QPointF(612, 324));
    for (int i = 0; i <= 10; ++i) {
        const QPointF foot = keel.pointAt(i / 10.0);
        const qreal full = 78 * std::sin((i + 1.5) / 13.0 * M_PI);
        const qreal h = (i == 2 || i == 6 || i == 9) ? full * 0.45 : full;
        QPainterPath rib;
        rib.moveTo(foot);
        rib.cubicTo(foot + QPointF(-16, -h * 0.3), foot + QPointF(-12, -h * 0.85), foot + QPointF(-2, -h));
        p.setPen(QPen(ribColour, 3.2, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(rib);
        p.setPen(QPen(QColor(0x48, 0x88, 0x84, 30), 1.0));
        p.drawPath(rib.translated(-1.8, 0));
    }
    p.setPen(QPen(ribColour, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(keel);
    // the last strakes of planking still fastened to the ribs
    for (int k = 0; k < 2; ++k) {
        const qreal lift = 14 + k * 16;
        QPainterPath strake;
        strake.moveTo(keel.pointAt(0.05) + QPointF(-5, -lift * 0.7));
        strake.quadTo(keel.pointAt(0.3) + QPointF(-7, -lift * 1.2),
                      keel.pointAt(k == 0 ? 0.62 : 0.42) + QPointF(-7, -lift));
        p.setPen(QPen(ribColour, 4, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(strake);
    }
    QPainterPath stem;
    stem.moveTo(keel.p2());
    stem.quadTo(keel.p2() + QPointF(10, -30), keel.p2() + QPointF(22, -70));
    p.setPen(QPen(ribColour, 5, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(stem);
    softBlob(p, QPointF(520, 300), 200, 70, QColor(0x14, 0x3a, 0x44, 90));
}

// The bed itself, kelp beside the wreck and motes drifting in the water.
void seabed(QPainter& p, const QRectF& r, qreal waterline, Rng& rng) {
    // the seabed
    QPainterPath bed;
    bed.moveTo(0, r.height());
    for (qreal x = 0; x <= r.width(); x += 8)
        bed.lineTo(x, 338 + 9 * std::sin(x / 70.0 + 0.5) + 4 * std::sin(x / 23.0));
    bed.lineTo(r.width(), r.height());
    bed.closeSubpath();
    QLinearGradient bedG(0, 325, 0, r.height());
    bedG.setColorAt(0.0, QColor(0x10, 0x28, 0x2c));
    bedG.setColorAt(1.0, QColor(0x04, 0x0b, 0x0e));
    p.fillPath(bed, bedG);
    // kelp swaying beside the wreck
    for (int i = 0; i < 5; ++i) {
        const qreal x = i < 3 ? rng.range(330, 400) : rng.range(600, 630), h = rng.range(50, 120);
        QPainterPath kelp;
        kelp.moveTo(x, 350);
        const qreal sway = rng.range(-1, 1);
        kelp.cubicTo(x + 8 * sway, 350 - h * 0.4, x - 6 * sway, 350 - h * 0.7, x + 10 * sway, 350 - h);
        p.setPen(QPen(QColor(0x0c, 0x2a, 0x26, 220), rng.range(1.5, 3.2), Qt::SolidLine, Qt::RoundCap));
        p.drawPath(kelp);
    }
    // motes drifting in the water
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        p.setBrush(QColor(0xa0, 0xd8, 0xd0, int(rng.range(15, 70))));
        const qreal s = rng.range(0.4, 1.3);
        p.drawEllipse(QPointF(rng.range(0, r.width()), rng.range(waterline + 8, 340)), s, s);
    }
}

// The cut-away below the waterline: the water, light falling into it, an older wreck on the bed.
void bannerDepths(QPainter& p, const QRectF& r) {
    const qreal waterline = kWaterline;
    // the cut-away: a wavy surface seen from the side, then the water below it
    QPainterPath surface;
    surface.moveTo(0, waterline);
    for (qreal x = 0; x <= r.width(); x += 3)
        surface.lineTo(x, waterline + 2.2 * std::sin(x / 21.0) + 1.1 * std::sin(x / 6.7 + 1.3));
    QPainterPath below = surface;
    below.lineTo(r.width(), r.height());
    below.lineTo(0, r.height());
    below.closeSubpath();
    QLinearGradient deep(0, waterline, 0, r.height());
    deep.setColorAt(0.0, QColor(0x1b, 0x4c, 0x57));
    deep.setColorAt(0.35, QColor(0x0b, 0x26, 0x33));
    deep.setColorAt(1.0, QColor(0x03, 0x0a, 0x10));
    p.fillPath(below, deep);
    p.save();
    p.setClipPath(below);
    p.setBrush(Qt::NoBrush);
    Rng rng(45);
    fallingLight(p, r, waterline, rng);
    sunkenWreck(p);
    seabed(p, r, waterline, rng);
    p.restore();
    p.setPen(QPen(QColor(0xa8, 0xe0, 0xd8, 130), 1.1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(surface);
    p.setPen(QPen(QColor(0x02, 0x08, 0x0c, 120), 2.0));
    p.drawPath(surface.translated(0, 2));
}

// Keeps the text side dark: a fall-off from the left edge, heaviest behind the button row.
void bannerTextShade(QPainter& p, const QRectF& r) {
    QLinearGradient left(0, 0, r.width() * 0.7, 0);
    left.setColorAt(0.0, QColor(3, 8, 13, 180));
    left.setColorAt(0.45, QColor(3, 8, 13, 90));
    left.setColorAt(1.0, QColor(3, 8, 13, 0));
    p.fillRect(r, left);
    QLinearGradient top(0, 0, 0, 40);
    top.setColorAt(0.0, QColor(3, 8, 13, 110));
    top.setColorAt(1.0, QColor(3, 8, 13, 0));
    p.fillRect(QRectF(0, 0, r.width(), 40), top);
    p.setPen(QPen(QColor(0, 0, 0, 170), 1.0));
    p.drawLine(QPointF(0, 99.5), QPointF(r.width(), 99.5));
}

}  // namespace

// Its top 100 px must hold up alone as a collapsed panel: a wreck against the sunset with the
// lighthouse beyond it. Below the waterline the expanded panel opens onto the seabed. The left side
// stays dark for the description and the start button.
QImage bannerBackground() {
    const Glow sunset{QPointF(462, kBannerHorizon), kSunset, 1.3};
    const Layer afterglow = [sunset](QPainter& p, const QRectF&) {
        glowBlob(p, sunset.pos, 420, 110, QColor(0xb0, 0x48, 0x48, 55));
    };
    return paintLayers(
        637, 358,
        {sky(kBannerHorizon, sunset, 0.004, 41), afterglow, sun(sunset, 14), clouds(kBannerHorizon, sunset, 9, 1.0, 42),
         sea(kBannerHorizon, sunset, 0.8, 43, kWaterline + 6), scene(bannerCoast), scene(bannerDepths),
         scene(bannerTextShade)},
        {4, 46});
}

}  // namespace skinart
