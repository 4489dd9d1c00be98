/*
 * Paints the sky, sun, clouds, sea and brass fittings of the skin pictures through a QPainter, and
 * lays grain straight onto the pixels. The scene painters build on the small helpers: mix and
 * withAlpha make a colour, softBlob spreads it as a fading ellipse, and glowBlob adds that ellipse
 * as light. Sky, clouds and sea take the same Glow, which is what makes their lit parts line up.
 * Random placement comes from an Rng seeded afresh in each call, so no random state carries over
 * between calls. Helpers that change the transform, clip or composition mode save and restore the
 * painter, but several others leave their pen and brush set.
 */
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

// Mixes the coordinates and seed by wrapping unsigned arithmetic. The value depends on nothing
// else, so a pixel's grain is the same whatever order the pixels are visited in. The shifts bring
// high bits down into the low byte, the part addGrain uses.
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

// Clamping lets callers pass computed alphas that overshoot, as paintSea does with up to 260.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(qBound(0, alpha, 255));
    return c;
}

// Alpha is blended along with the colour channels, so mixing a faint colour with a strong one also
// changes the opacity. t is not clamped; callers keep it within 0 to 1.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    const qreal u = 1.0 - t;
    return QColor::fromRgbF(float(a.redF() * u + b.redF() * t), float(a.greenF() * u + b.greenF() * t),
                            float(a.blueF() * u + b.blueF() * t), float(a.alphaF() * u + b.alphaF() * t));
}

// A faint per-pixel noise: it reads as the grain of film and keeps the wide dark gradients from
// breaking into visible steps, which JPEG would otherwise turn into blocky bands.
void addGrain(QImage& img, int strength, quint32 seed) {
    for (int y = 0; y < img.height(); ++y) {
        // Reading the line as QRgb needs a 32-bit image, which canvas supplies.
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Centres the low byte on zero and scales it: strength 8 gives offsets from -8 to 7.
            // The same offset goes to red, green and blue, so the grain changes brightness rather
            // than tint, and the clamp stops dark or bright channels from wrapping.
            const int d = (int(hash2(quint32(x), quint32(y), seed) & 0xff) - 128) * strength / 128;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255), qBound(0, qBlue(c) + d, 255));
        }
    }
}

void softBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour) {
    p.save();
    p.translate(centre);
    // Scaling a unit circle makes the round gradient stretch with the ellipse, so the fade reaches
    // zero exactly at the rim in every direction.
    p.scale(rx, ry);
    QRadialGradient g(QPointF(0, 0), 1.0);
    g.setColorAt(0.0, colour);
    // The early drop gives a bright core with a long faint skirt: alpha 100 is down to 45 at 0.4
    // of the radius.
    g.setColorAt(0.4, withAlpha(colour, int(colour.alpha() * 0.45)));
    g.setColorAt(1.0, withAlpha(colour, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
    p.restore();
}

void glowBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour) {
    p.save();
    // Plus mode adds to what is already there, so overlapping glows brighten instead of covering
    // each other. softBlob inherits the mode, and the restore keeps it from affecting later
    // drawing.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    softBlob(p, centre, rx, ry, colour);
    p.restore();
}

void vignette(QPainter& p, const QRectF& r, int alpha) {
    p.save();
    p.translate(r.center());
    p.scale(r.width() / 2, r.height() / 2);
    // In these units the corners lie at about 1.414, just inside the radius of 1.45, so they get
    // about 95% of alpha. The middle of each edge, at 1.0, gets about 38%, and everything within
    // half the radius stays clear.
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
    // The shape is drawn first in the rim colour, shifted by toLight, then in the fill at its true
    // place, leaving only a sliver uncovered on the lit side. The length of toLight is thus the
    // rim's width in the painter's current units, so a caller that has scaled the painter must
    // divide it by that scale.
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
    // Density is stars per square pixel: 1000 by 400 at 0.001 gives 400. A sky without height
    // gives 0, so the division by its height below is never reached.
    const int count = int(sky.width() * sky.height() * starDensity);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const qreal x = rng.range(sky.left(), sky.right());
        // The power crowds stars toward the top: a draw of 0.5 lands at 0.35 of the height. Cubing
        // the brightness likewise keeps most stars dim, with only about 7% passing the 0.8 needed
        // for a halo.
        const qreal y = sky.top() + sky.height() * std::pow(rng.unit(), 1.5);
        const qreal bright = std::pow(rng.unit(), 3.0);
        // Falls to zero at the horizon, so low stars vanish into the paler band there.
        const qreal fade = 1.0 - (y - sky.top()) / sky.height();
        p.setBrush(QColor(214, 228, 238, int((50 + 190 * bright) * fade)));
        const qreal size = 0.4 + 0.8 * bright;
        p.drawEllipse(QPointF(x, y), size, size);
        if (bright > 0.8)
            glowBlob(p, QPointF(x, y), 4.5, 4.5, QColor(150, 190, 230, int(60 * fade)));
    }

    if (glow.strength > 0) {
        const qreal s = glow.strength;
        // Three nested glows, from wide and reddish to small and nearly white, add up to a hot
        // centre. They come after the stars and extend below the horizon, where whatever is
        // painted next has to cover them.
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
        // The margin of 40 lets banks be centred beyond the picture's sides, so they can run off
        // the edge.
        const QPointF c(rng.range(sky.left() - 40, sky.right() + 40), sky.top() + sky.height() * rng.range(0.3, 0.9));
        const qreal rx = rng.range(70, 220);
        const qreal ry = rng.range(3, 9);
        softBlob(p, c, rx, ry, QColor(0x07, 0x10, 0x1a, int(rng.range(120, 200) * darkness)));
        const qreal dx = (c.x() - glow.pos.x()) / (sky.width() * 0.35);
        // A bell curve over horizontal distance: at strength 1, a cloud 35% of the sky's width
        // from the glow gets 0.37 of the light. Strength 0 never passes the threshold, so no cloud
        // is lit.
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
    // At least 8 rows, so a shallow strip still has waves; a sea 260 high gets 100.
    const int rows = qMax(8, int(r.height() / 2.6));
    for (int i = 0; i < rows; ++i) {
        const qreal t = (i + rng.unit() * 0.7) / rows;
        // Squaring t packs rows near the top: t of 0.5 lies only a quarter of the way down. Crest
        // length, height and line width grow with t to match.
        const qreal y = r.top() + r.height() * t * t;
        const qreal len = 3 + 44 * t;
        const qreal amp = (0.3 + 2.8 * t) * roughness;
        // Crests cover roughly half of the row, and the two extra make up for starts that fall
        // left of the picture.
        const int n = int(r.width() / (len * 1.9)) + 2;
        for (int k = 0; k < n; ++k) {
            const qreal x = rng.range(r.left() - len, r.right());
            // The lit path widens toward the viewer, its scale going from 2.5% of the width at the
            // horizon to 16.5% at the foot.
            const qreal dx = (x + len / 2 - glow.pos.x()) / (r.width() * (0.025 + 0.14 * t));
            // Capped because a strength above 1 would push mix past its range.
            const qreal hot = qMin(1.0, glow.strength * std::exp(-dx * dx));
            // Nested sines give a value from 0 to 1 that varies slowly along the row, so crests
            // brighten in irregular patches rather than evenly.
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

void paintBrassFrame(QPainter& p, const QRectF& outer, qreal width) {
    QPainterPath band;
    // With odd-even filling the inner rectangle becomes a hole, so whatever is already painted
    // inside the frame stays.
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
    // Only a band of 3 or more has room for the highlight; the 2 px strip of paintPageFrame goes
    // without.
    if (width >= 3) {
        p.setPen(QPen(QColor(255, 236, 190, 60), 1.0));
        p.drawLine(QPointF(outer.left() + 1, outer.top() + 1.5), QPointF(outer.right() - 1, outer.top() + 1.5));
    }
}

void paintRivet(QPainter& p, const QPointF& c, qreal r) {
    // The highlight sits up and to the left of the centre. The opposite rim lies about 1.53 r
    // away, beyond the gradient's 1.3 r, and so takes the darkest colour.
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
    // From here the rope runs along the x axis from 0 to len, whatever the direction from a to b.
    p.rotate(qRadiansToDegrees(std::atan2(d.y(), d.x())));
    const QRectF body(0, -thick / 2, len, thick);
    QLinearGradient g(0, -thick / 2, 0, thick / 2);
    g.setColorAt(0.0, QColor(0x4a, 0x36, 0x1e));
    g.setColorAt(0.35, QColor(0xb0, 0x8c, 0x58));
    g.setColorAt(1.0, QColor(0x2a, 0x1d, 0x0e));
    p.fillRect(body, g);
    // The strands start before the rope and run past its end so that the twist has no gaps there;
    // the clip trims the overhang.
    p.setClipRect(body);
    p.setBrush(Qt::NoBrush);
    // thick must be above zero, since x advances by this step alone.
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
    // The strip covers 3 to 5 px from the edge, and rivets of radius 2.6 centred at 9 sit just
    // inside it. Their positions are counted from 0,0, so the page has to start at the origin.
    for (const QPointF& k : {QPointF(9, 9), QPointF(page.width() - 9, 9), QPointF(9, page.height() - 9),
                             QPointF(page.width() - 9, page.height() - 9)})
        paintRivet(p, k, 2.6);
}

QImage canvas(int w, int h) {
    // The format has no transparency and holds 32 bits per pixel, as addGrain requires.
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
    // The size is cut to whole pixels while the spacing is not: 18.7 gives 18 px letters spaced by
    // about 7.85. It has to be at least 1.
    font.setPixelSize(int(pixelSize));
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize * 0.42);
    QPainterPath text;
    text.addText(baseline, font, QStringLiteral("TIDEWRACK"));
    // Using the outline's own box fits the gradient to the letters themselves and centres the side
    // rules on their height. The rules reach 46 px to the left of the box and 42 to the right,
    // room the caller must leave.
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
