#include "gui/SkinPainting.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

// The shapes that stand against the sky: rocks, the lighthouse and its beam, the wrecks and the
// ship under sail. Each is drawn in its own units around one anchor point, so that one shape serves
// every picture size.
namespace skinpaint {

QPainterPath rockPath(const QRectF& r, quint32 seed) {
    Rng rng(seed);
    QPainterPath path;
    path.moveTo(r.bottomLeft());
    const int steps = 14;
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        const qreal bell = std::pow(std::sin(t * M_PI), 0.7);
        const qreal y = r.bottom() - r.height() * bell * rng.range(0.82, 1.0);
        path.lineTo(r.left() + r.width() * t, y);
    }
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

// Returns the centre of the lamp so that the caller can cast its beam.
QPointF paintLighthouse(QPainter& p, const QPointF& base, qreal h, const QColor& rim, const QPointF& toLight) {
    const qreal bw = h * 0.2, tw = h * 0.13, towerH = h * 0.68;
    const qreal x = base.x(), top = base.y() - towerH;
    QPainterPath tower;
    tower.moveTo(x - bw / 2, base.y());
    tower.lineTo(x - tw / 2, top);
    tower.lineTo(x + tw / 2, top);
    tower.lineTo(x + bw / 2, base.y());
    tower.closeSubpath();
    const qreal galleryH = h * 0.035;
    tower.addRect(QRectF(x - tw * 0.78, top - galleryH, tw * 1.56, galleryH));
    const qreal lanternH = h * 0.12, lanternTop = top - galleryH - lanternH;
    QPainterPath cap;
    cap.moveTo(x - tw * 0.58, lanternTop);
    cap.quadTo(x - tw * 0.3, lanternTop - h * 0.09, x, lanternTop - h * 0.1);
    cap.quadTo(x + tw * 0.3, lanternTop - h * 0.09, x + tw * 0.58, lanternTop);
    cap.closeSubpath();
    cap.addRect(QRectF(x - 0.6, lanternTop - h * 0.16, 1.2, h * 0.07));
    silhouette(p, tower.united(cap), kShape, rim, toLight);

    // the tower's painted bands, barely visible in the dark
    for (qreal band : {0.25, 0.6}) {
        QPainterPath stripe;
        stripe.addRect(QRectF(x - bw, base.y() - towerH * (band + 0.15), bw * 2, towerH * 0.15));
        p.fillPath(stripe.intersected(tower), QColor(0x3a, 0x16, 0x18, 150));
    }
    const QRectF lantern(x - tw * 0.4, lanternTop, tw * 0.8, lanternH);
    QLinearGradient lg(lantern.topLeft(), lantern.topRight());
    lg.setColorAt(0.0, QColor(0xff, 0xb0, 0x48));
    lg.setColorAt(0.5, QColor(0xff, 0xf0, 0xc8));
    lg.setColorAt(1.0, QColor(0xff, 0xa0, 0x40));
    p.fillRect(lantern, lg);
    p.setPen(QPen(withAlpha(kShape, 200), qMax(0.6, tw * 0.08)));
    p.drawLine(QPointF(x - tw * 0.14, lantern.top()), QPointF(x - tw * 0.14, lantern.bottom()));
    p.drawLine(QPointF(x + tw * 0.14, lantern.top()), QPointF(x + tw * 0.14, lantern.bottom()));
    const QPointF lamp = lantern.center();
    glowBlob(p, lamp, h * 0.55, h * 0.45, QColor(0xff, 0xb4, 0x51, 120));
    glowBlob(p, lamp, h * 0.14, h * 0.12, QColor(0xff, 0xe8, 0xb0, 200));
    return lamp;
}

void paintBeam(QPainter& p, const QPointF& from, qreal angleDeg, qreal length, qreal spreadDeg, int alpha) {
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.translate(from);
    p.rotate(angleDeg);
    // three widths on top of each other give the beam a soft edge and a brighter core
    for (int layer = 0; layer < 3; ++layer) {
        const qreal half = length * std::tan(qDegreesToRadians(spreadDeg * (1.0 - layer * 0.3)));
        QPainterPath beam;
        beam.moveTo(0, -1.2);
        beam.lineTo(length, -half);
        beam.lineTo(length, half);
        beam.lineTo(0, 1.2);
        beam.closeSubpath();
        QLinearGradient g(0, 0, length, 0);
        const int a = alpha / 3;
        g.setColorAt(0.0, QColor(255, 226, 160, a));
        g.setColorAt(0.3, QColor(255, 205, 135, a / 2));
        g.setColorAt(1.0, QColor(255, 190, 120, 0));
        p.fillPath(beam, g);
    }
    p.restore();
}

// A wrecked sailing ship run aground, stern sunk, bow raised; drawn in its own units around the
// waterline point so that one shape serves at every size.
void paintWreck(QPainter& p,
                const QPointF& water,
                qreal size,
                qreal tiltDeg,
                bool mirrored,
                const QColor& rim,
                const QPointF& toLight) {
    p.save();
    // what lies under the waterline is hidden by the water
    p.setClipRect(QRectF(water.x() - size * 3, water.y() - size * 3, size * 6, size * 3.04));
    p.translate(water);
    p.rotate(mirrored ? -tiltDeg : tiltDeg);
    p.scale(mirrored ? -size : size, size);
    const QPointF light(toLight.x() / size * (mirrored ? -1 : 1), toLight.y() / size);

    QPainterPath hull;
    hull.moveTo(-1.0, 0.25);
    hull.lineTo(-1.0, -0.02);
    hull.lineTo(-0.93, -0.1);
    hull.lineTo(-0.99, -0.17);
    hull.lineTo(-0.9, -0.24);
    hull.lineTo(-0.95, -0.3);
    hull.quadTo(0.2, -0.27, 0.96, -0.52);
    hull.lineTo(1.04, -0.57);
    hull.quadTo(1.02, -0.12, 0.82, 0.25);
    hull.closeSubpath();
    // stove-in planking near the stern, the ribs showing through
    QPainterPath holes;
    const qreal gaps[][4] = {
        {-0.82, -0.2, 0.05, 0.2}, {-0.7, -0.24, 0.06, 0.22}, {-0.57, -0.17, 0.05, 0.14}, {-0.44, -0.12, 0.04, 0.1}};
    for (const auto& g : gaps) {
        QPainterPath hole;
        hole.moveTo(g[0], g[1] + g[3]);
        hole.lineTo(g[0] + g[2] * 0.2, g[1]);
        hole.lineTo(g[0] + g[2], g[1] + g[3] * 0.15);
        hole.lineTo(g[0] + g[2] * 0.8, g[1] + g[3]);
        hole.closeSubpath();
        holes.addPath(hole);
    }

    QPainterPath spars;
    auto spar = [&spars](QPointF a, QPointF b, qreal w) {
        const QPointF d = b - a;
        const qreal len = std::hypot(d.x(), d.y());
        const QPointF n(-d.y() / len * w / 2, d.x() / len * w / 2);
        QPainterPath s;
        s.moveTo(a + n);
        s.lineTo(b + n * 0.6);
        s.lineTo(b - n * 0.6);
        s.lineTo(a - n);
        s.closeSubpath();
        spars.addPath(s);
    };
    auto jag = [&spars](QPointF tip, qreal w) {
        QPainterPath s;
        s.moveTo(tip + QPointF(-w, 0.02));
        s.lineTo(tip + QPointF(-w * 0.3, -0.08));
        s.lineTo(tip + QPointF(0.0, -0.02));
        s.lineTo(tip + QPointF(w * 0.5, -0.06));
        s.lineTo(tip + QPointF(w, 0.02));
        s.closeSubpath();
        spars.addPath(s);
    };
    spar({0.4, -0.42}, {0.5, -1.35}, 0.06);  // foremast, its top snapped off
    jag({0.5, -1.35}, 0.035);
    spar({0.49, -1.33}, {0.86, -0.98}, 0.032);   // the broken topmast, hanging in its rigging
    spar({-0.3, -0.32}, {-0.35, -0.86}, 0.065);  // mainmast, a stump
    jag({-0.35, -0.86}, 0.04);
    spar({0.98, -0.55}, {1.3, -0.7}, 0.035);  // bowsprit, short and splintered
    spar({0.12, -1.02}, {0.8, -1.16}, 0.03);  // a yard hanging askew
    QPainterPath shape = hull.subtracted(holes);
    shape.addPath(spars);
    shape.setFillRule(Qt::WindingFill);
    silhouette(p, shape, kShape, rim, light);

    // rags of sail streaming from the yard, and the slack rigging, thinner and paler than the wood
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0b, 0x15, 0x1e, 220));
    const qreal rags[][3] = {{0.2, 0.1, 0.34}, {0.4, 0.08, 0.22}, {0.58, 0.09, 0.3}};
    for (const auto& r : rags) {
        const qreal x = r[0], w = r[1], len = r[2];
        const qreal top = -1.03 - (x - 0.12) * 0.2;
        QPainterPath rag;
        rag.moveTo(x, top);
        rag.lineTo(x + w, top - 0.015);
        rag.quadTo(x + w + 0.06, top + len * 0.6, x + w + 0.1, top + len);
        rag.lineTo(x + w * 0.6 + 0.08, top + len * 0.8);
        rag.lineTo(x + w * 0.3 + 0.08, top + len * 0.95);
        rag.quadTo(x + 0.02, top + len * 0.5, x, top);
        rag.closeSubpath();
        p.drawPath(rag);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x08, 0x10, 0x18, 230), 0.9 / size));
    QPainterPath rigging;
    rigging.moveTo(0.5, -1.3);
    rigging.quadTo(1.0, -0.85, 1.28, -0.7);
    rigging.moveTo(0.48, -1.25);
    rigging.quadTo(-0.4, -0.5, -0.92, -0.33);
    rigging.moveTo(0.84, -1.0);
    rigging.quadTo(0.9, -0.75, 0.86, -0.55);
    rigging.moveTo(-0.35, -0.84);
    rigging.quadTo(-0.7, -0.75, -0.78, -0.5);
    p.drawPath(rigging);
    p.setPen(QPen(withAlpha(rim, rim.alpha() / 3), 0.7 / size));
    for (qreal k : {0.0, 0.1})
        p.drawLine(QPointF(-0.3, -0.22 + k), QPointF(0.8, -0.38 + k * 1.4));
    p.restore();

    // foam where the hull meets the water
    Rng rng(quint32(water.x() * 13 + water.y()));
    for (int i = 0; i < 12; ++i) {
        const QPointF c = water + QPointF(rng.range(-1.1, 1.1) * size, rng.range(0.0, 0.14) * size);
        softBlob(p, c, size * rng.range(0.08, 0.25), size * 0.03 + 0.6, QColor(0x9f, 0xd0, 0xc8, 60));
    }
}

void paintSailingShip(QPainter& p, const QPointF& water, qreal size, const QColor& rim, const QPointF& toLight) {
    p.save();
    p.translate(water);
    p.scale(size, size);
    const QPointF light(toLight.x() / size, toLight.y() / size);
    QPainterPath hull;
    hull.moveTo(-1.0, -0.34);
    hull.lineTo(-0.85, -0.3);
    hull.quadTo(0.2, -0.22, 1.0, -0.36);
    hull.lineTo(1.6, -0.56);
    hull.lineTo(1.6, -0.52);
    hull.lineTo(1.02, -0.3);
    hull.quadTo(0.8, 0.05, 0.5, 0.06);
    hull.lineTo(-0.86, 0.06);
    hull.closeSubpath();
    QPainterPath sails;
    for (qreal mx : {-0.5, 0.1, 0.68}) {
        const qreal h = mx > 0 && mx < 0.5 ? 2.0 : 1.65;
        hull.addRect(QRectF(mx - 0.025, -0.25 - h, 0.05, h));
        // square sails narrowing aloft, bellied forward by a following wind
        for (int k = 0; k < 3; ++k) {
            const qreal top = -0.25 - h + 0.14 + k * h * 0.29, bottom = top + h * 0.26;
            const qreal half = 0.17 + k * 0.07;
            QPainterPath sail;
            sail.moveTo(mx - half, top);
            sail.lineTo(mx + half, top);
            sail.quadTo(mx + half + 0.16, (top + bottom) / 2, mx + half * 0.92 + 0.04, bottom);
            sail.lineTo(mx - half * 0.92 + 0.04, bottom);
            sail.quadTo(mx - half + 0.16, (top + bottom) / 2, mx - half, top);
            sails.addPath(sail);
        }
    }
    QPainterPath jib;
    jib.moveTo(0.72, -1.5);
    jib.quadTo(1.25, -1.0, 1.56, -0.58);
    jib.lineTo(0.78, -0.62);
    jib.closeSubpath();
    sails.addPath(jib);
    hull.setFillRule(Qt::WindingFill);
    sails.setFillRule(Qt::WindingFill);
    silhouette(p, hull.simplified(), kShape, rim, light);
    // canvas lets a little of the dawn through, so the sails read apart from the hull
    silhouette(p, sails.simplified(), QColor(0x2c, 0x20, 0x1a), rim, light);
    p.restore();
}

}  // namespace skinpaint
