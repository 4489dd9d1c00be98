#include "gui/SkinPainting.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>

namespace skinpaint {

using namespace skincolors;

namespace {

quint32 hash2(quint32 x, quint32 y, quint32 seed) {
    quint32 h = (x * 0x8da6b343u) ^ (y * 0xd8163841u) ^ (seed * 0xcb1ab31fu);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

}  // namespace

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(qBound(0, alpha, 255));
    return c;
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
    const qreal u = 1.0 - t;
    return QColor::fromRgbF(float(a.redF() * u + b.redF() * t), float(a.greenF() * u + b.greenF() * t),
                            float(a.blueF() * u + b.blueF() * t), float(a.alphaF() * u + b.alphaF() * t));
}

// A faint per-pixel noise: it reads as the grain of film and keeps the wide dark gradients from
// breaking into visible steps, which JPEG would otherwise turn into blocky bands.
void addGrain(QImage& img, int strength, quint32 seed) {
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int d = (int(hash2(quint32(x), quint32(y), seed) & 0xff) - 128) * strength / 128;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255), qBound(0, qBlue(c) + d, 255));
        }
    }
}

void softBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour) {
    p.save();
    p.translate(centre);
    p.scale(rx, ry);
    QRadialGradient g(QPointF(0, 0), 1.0);
    g.setColorAt(0.0, colour);
    g.setColorAt(0.4, withAlpha(colour, int(colour.alpha() * 0.45)));
    g.setColorAt(1.0, withAlpha(colour, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
    p.restore();
}

void glowBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour) {
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    softBlob(p, centre, rx, ry, colour);
    p.restore();
}

void vignette(QPainter& p, const QRectF& r, int alpha) {
    p.save();
    p.translate(r.center());
    p.scale(r.width() / 2, r.height() / 2);
    QRadialGradient g(QPointF(0, 0), 1.45);
    g.setColorAt(0.0, QColor(2, 6, 10, 0));
    g.setColorAt(0.5, QColor(2, 6, 10, 0));
    g.setColorAt(1.0, QColor(2, 6, 10, alpha));
    p.fillRect(QRectF(-1, -1, 2, 2), g);
    p.restore();
}

// The thin rim of light along the side of a silhouette that faces the glow is what separates a
// dark shape from a dark sky.
void silhouette(QPainter& p, const QPainterPath& shape, const QColor& fill, const QColor& rim, const QPointF& toLight) {
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    p.drawPath(shape.translated(toLight));
    p.setBrush(fill);
    p.drawPath(shape);
}

void paintSky(QPainter& p, const QRectF& r, qreal horizon, const Glow& glow, qreal starDensity, quint32 seed) {
    const QRectF sky(r.left(), r.top(), r.width(), horizon - r.top());
    QLinearGradient g(0, sky.top(), 0, sky.bottom());
    g.setColorAt(0.0, QColor(0x04, 0x0a, 0x13));
    g.setColorAt(0.5, QColor(0x0a, 0x19, 0x29));
    g.setColorAt(0.85, QColor(0x14, 0x2e, 0x3e));
    g.setColorAt(1.0, QColor(0x24, 0x45, 0x4f));
    p.fillRect(sky, g);

    Rng rng(seed);
    const int count = int(sky.width() * sky.height() * starDensity);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const qreal x = rng.range(sky.left(), sky.right());
        const qreal y = sky.top() + sky.height() * std::pow(rng.unit(), 1.5);
        const qreal bright = std::pow(rng.unit(), 3.0);
        const qreal fade = 1.0 - (y - sky.top()) / sky.height();
        p.setBrush(QColor(214, 228, 238, int((50 + 190 * bright) * fade)));
        const qreal size = 0.4 + 0.8 * bright;
        p.drawEllipse(QPointF(x, y), size, size);
        if (bright > 0.8)
            glowBlob(p, QPointF(x, y), 4.5, 4.5, QColor(150, 190, 230, int(60 * fade)));
    }

    if (glow.strength > 0) {
        const qreal s = glow.strength;
        glowBlob(p, glow.pos, r.width() * 0.6, sky.height() * 1.1,
                 withAlpha(mix(glow.colour, QColor(0x90, 0x40, 0x30), 0.5), int(70 * s)));
        glowBlob(p, glow.pos, r.width() * 0.26, sky.height() * 0.55, withAlpha(glow.colour, int(120 * s)));
        glowBlob(p, glow.pos, r.width() * 0.07, sky.height() * 0.16,
                 withAlpha(mix(glow.colour, Qt::white, 0.55), int(210 * s)));
    }
}

// A sun half sunk behind the horizon; the caller paints the sea over its lower half.
void paintSun(QPainter& p, const QPointF& onHorizon, qreal radius, const QColor& colour) {
    glowBlob(p, onHorizon, radius * 4, radius * 1.5, withAlpha(colour, 140));
    QRadialGradient g(onHorizon, radius);
    g.setColorAt(0.0, QColor(0xff, 0xf6, 0xe0));
    g.setColorAt(0.7, QColor(0xff, 0xd8, 0x90));
    g.setColorAt(1.0, mix(colour, QColor(0xff, 0xd8, 0x90), 0.4));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(onHorizon, radius, radius);
}

// Long thin banks of cloud; the ones near the glow catch it on their undersides.
void paintClouds(QPainter& p, const QRectF& sky, const Glow& glow, int count, qreal darkness, quint32 seed) {
    Rng rng(seed);
    for (int i = 0; i < count; ++i) {
        const QPointF c(rng.range(sky.left() - 40, sky.right() + 40), sky.top() + sky.height() * rng.range(0.3, 0.9));
        const qreal rx = rng.range(70, 220);
        const qreal ry = rng.range(3, 9);
        softBlob(p, c, rx, ry, QColor(0x07, 0x10, 0x1a, int(rng.range(120, 200) * darkness)));
        const qreal dx = (c.x() - glow.pos.x()) / (sky.width() * 0.35);
        const qreal lit = glow.strength * std::exp(-dx * dx);
        if (lit > 0.05)
            glowBlob(p, c + QPointF(0, ry * 0.55), rx * 0.8, ry * 0.35, withAlpha(glow.colour, int(110 * lit)));
    }
}

void paintSea(QPainter& p, const QRectF& r, const Glow& glow, qreal roughness, quint32 seed) {
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0.0, QColor(0x1e, 0x3d, 0x46));
    g.setColorAt(0.1, QColor(0x11, 0x29, 0x35));
    g.setColorAt(1.0, QColor(0x03, 0x0a, 0x11));
    p.fillRect(r, g);
    if (glow.strength > 0)
        glowBlob(p, QPointF(glow.pos.x(), r.top()), r.width() * 0.09, r.height() * 1.1,
                 withAlpha(glow.colour, int(55 * glow.strength)));

    // Rows of short crests crowd toward the horizon as in perspective; those under the glow catch it.
    Rng rng(seed);
    p.setBrush(Qt::NoBrush);
    const int rows = qMax(8, int(r.height() / 2.6));
    for (int i = 0; i < rows; ++i) {
        const qreal t = (i + rng.unit() * 0.7) / rows;
        const qreal y = r.top() + r.height() * t * t;
        const qreal len = 3 + 44 * t;
        const qreal amp = (0.3 + 2.8 * t) * roughness;
        const int n = int(r.width() / (len * 1.9)) + 2;
        for (int k = 0; k < n; ++k) {
            const qreal x = rng.range(r.left() - len, r.right());
            const qreal dx = (x + len / 2 - glow.pos.x()) / (r.width() * (0.025 + 0.14 * t));
            const qreal hot = qMin(1.0, glow.strength * std::exp(-dx * dx));
            const qreal swell = 0.5 + 0.5 * std::sin(x / 67.0 + y * 0.23 + 2.0 * std::sin(x / 181.0 + i));
            const QColor cool(0x6a, 0xac, 0xa8, int((22 + 60 * t) * rng.range(0.4, 1.0) * (0.2 + 0.8 * swell)));
            const QColor warm = withAlpha(glow.colour, int(220 * std::pow(1.0 - t, 0.7) + 40));
            QPainterPath crest;
            crest.moveTo(x, y);
            crest.quadTo(x + len / 2, y - amp, x + len, y);
            const qreal width = 0.5 + 1.3 * t;
            if (t > 0.3) {
                // the shadowed back of the wave gives the near crests some body
                p.setPen(QPen(QColor(0x01, 0x05, 0x09, int(60 * t)), width * 1.6, Qt::SolidLine, Qt::RoundCap));
                p.drawPath(crest.translated(0, width * 1.4));
            }
            p.setPen(QPen(mix(cool, warm, hot), width, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(crest);
        }
    }
    // a fine bright seam at the horizon keeps the sky and the sea apart
    p.setPen(QPen(QColor(0x9c, 0xc8, 0xc4, 45), 1.0));
    p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
}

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

void paintBrassFrame(QPainter& p, const QRectF& outer, qreal width) {
    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    band.addRect(outer);
    band.addRect(outer.adjusted(width, width, -width, -width));
    QLinearGradient g(outer.topLeft(), outer.bottomRight());
    g.setColorAt(0.0, QColor(kBrassLight));
    g.setColorAt(0.2, QColor(kBrass));
    g.setColorAt(0.45, QColor(0x8a, 0x63, 0x28));
    g.setColorAt(0.5, QColor(0xd8, 0xad, 0x62));
    g.setColorAt(0.56, QColor(0x9a, 0x70, 0x30));
    g.setColorAt(0.85, QColor(kBrassDark));
    g.setColorAt(1.0, QColor(0xa4, 0x78, 0x34));
    p.fillPath(band, g);
    // dark seams just outside both edges make the band read as a fitted metal strip rather than a
    // painted line; they lie outside so that even a 2 px band keeps all its brass
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1.0));
    p.drawRect(outer.adjusted(-0.5, -0.5, 0.5, 0.5));
    p.drawRect(outer.adjusted(width + 0.5, width + 0.5, -width - 0.5, -width - 0.5));
    if (width >= 3) {
        p.setPen(QPen(QColor(255, 236, 190, 60), 1.0));
        p.drawLine(QPointF(outer.left() + 1, outer.top() + 1.5), QPointF(outer.right() - 1, outer.top() + 1.5));
    }
}

void paintRivet(QPainter& p, const QPointF& c, qreal r) {
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.4), r * 1.3);
    g.setColorAt(0.0, QColor(0xfb, 0xe6, 0xb0));
    g.setColorAt(0.45, QColor(kBrass));
    g.setColorAt(1.0, QColor(0x3e, 0x2a, 0x10));
    p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// A hemp rope laid along a line; the twist is drawn as slanted strands.
void paintRope(QPainter& p, const QPointF& a, const QPointF& b, qreal thick) {
    const QPointF d = b - a;
    const qreal len = std::hypot(d.x(), d.y());
    p.save();
    p.translate(a);
    p.rotate(qRadiansToDegrees(std::atan2(d.y(), d.x())));
    const QRectF body(0, -thick / 2, len, thick);
    QLinearGradient g(0, -thick / 2, 0, thick / 2);
    g.setColorAt(0.0, QColor(0x4a, 0x36, 0x1e));
    g.setColorAt(0.35, QColor(0xb0, 0x8c, 0x58));
    g.setColorAt(1.0, QColor(0x2a, 0x1d, 0x0e));
    p.fillRect(body, g);
    p.setClipRect(body);
    p.setBrush(Qt::NoBrush);
    const qreal step = thick * 0.85;
    for (qreal x = -thick; x < len + thick; x += step) {
        QPainterPath strand;
        strand.moveTo(x, thick / 2);
        strand.cubicTo(x + thick * 0.25, thick * 0.1, x + thick * 0.35, -thick * 0.1, x + thick * 0.62, -thick / 2);
        p.setPen(QPen(QColor(0x1c, 0x12, 0x06, 170), thick * 0.14));
        p.drawPath(strand);
        p.setPen(QPen(QColor(0xe8, 0xcc, 0x94, 70), thick * 0.1));
        p.drawPath(strand.translated(-thick * 0.22, 0));
    }
    p.restore();
}

// The full-size pages share one fitting: a brass strip a little inside the edge, riveted at the corners.
void paintPageFrame(QPainter& p, const QRectF& page) {
    paintBrassFrame(p, page.adjusted(3, 3, -3, -3), 2);
    for (const QPointF& k : {QPointF(9, 9), QPointF(page.width() - 9, 9), QPointF(9, page.height() - 9),
                             QPointF(page.width() - 9, page.height() - 9)})
        paintRivet(p, k, 2.6);
}

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(kBackground));
    return img;
}

void beginPainting(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void paintWordmark(QPainter& p, const QPointF& baseline, qreal pixelSize, int alpha) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(pixelSize));
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize * 0.42);
    QPainterPath text;
    text.addText(baseline, font, QStringLiteral("TIDEWRACK"));
    const QRectF box = text.boundingRect();
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0.0, withAlpha(QColor(kBrassLight), alpha));
    g.setColorAt(1.0, withAlpha(QColor(kBrass), alpha));
    p.setPen(Qt::NoPen);
    p.fillPath(text.translated(0, 1), QColor(0, 0, 0, alpha * 2 / 3));
    p.fillPath(text, g);
    // thin rules either side, as on a ship's nameboard
    p.setPen(QPen(withAlpha(QColor(kBrass), alpha / 2), 1.0));
    const qreal y = box.center().y() + 0.5;
    p.drawLine(QPointF(box.left() - 46, y), QPointF(box.left() - 12, y));
    p.drawLine(QPointF(box.right() + 8, y), QPointF(box.right() + 42, y));
}

}  // namespace skinpaint
