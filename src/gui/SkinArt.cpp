#include "gui/SkinArt.h"

#include "gui/SkinPainting.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QtMath>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

using namespace skincolors;
using namespace skinpaint;

// Every background is a stack of named layers painted in order on one canvas, with the grain laid
// over the finished picture; the layers below are the ones the scenes share.
using Layer = std::function<void(QPainter&, const QRectF&)>;

struct Grain {
    int strength;
    quint32 seed;
};

QImage paintLayers(int w, int h, std::initializer_list<Layer> layers, Grain grain) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    beginPainting(p);
    const QRectF r = img.rect();
    for (const Layer& layer : layers)
        layer(p, r);
    p.end();
    addGrain(img, grain.strength, grain.seed);
    return img;
}

// A top-to-bottom gradient over the whole picture.
Layer wash(std::initializer_list<std::pair<qreal, QColor>> stops) {
    return [stops = QList<std::pair<qreal, QColor>>(stops)](QPainter& p, const QRectF& r) {
        QLinearGradient g(0, 0, 0, r.height());
        for (const auto& [at, colour] : stops)
            g.setColorAt(at, colour);
        p.fillRect(r, g);
    };
}

Layer sky(qreal horizon, Glow light, qreal stars, quint32 seed) {
    return [=](QPainter& p, const QRectF& r) { paintSky(p, r, horizon, light, stars, seed); };
}

Layer clouds(qreal horizon, Glow light, int count, qreal darkness, quint32 seed) {
    return [=](QPainter& p, const QRectF& r) {
        paintClouds(p, QRectF(0, 0, r.width(), horizon), light, count, darkness, seed);
    };
}

// The sea from the horizon down to the foot of the picture, or to `foot` where something else
// (the banner's cut-away) takes over.
Layer sea(qreal horizon, Glow light, qreal roughness, quint32 seed, qreal foot = -1) {
    return [=](QPainter& p, const QRectF& r) {
        const qreal bottom = foot < 0 ? r.height() : foot;
        paintSea(p, QRectF(0, horizon, r.width(), bottom - horizon), light, roughness, seed);
    };
}

Layer sun(Glow light, qreal radius) {
    return [=](QPainter& p, const QRectF&) { paintSun(p, light.pos, radius, light.colour); };
}

Layer darkEdges(int alpha) {
    return [=](QPainter& p, const QRectF& r) { vignette(p, r, alpha); };
}

Layer pageFrame(qreal opacity = 1.0) {
    return [=](QPainter& p, const QRectF& r) {
        p.setOpacity(opacity);
        paintPageFrame(p, r);
        p.setOpacity(1.0);
    };
}

Layer brassFrame(qreal width) {
    return [=](QPainter& p, const QRectF& r) { paintBrassFrame(p, r, width); };
}

// A layer drawn by a function of this file that needs nothing but the painter and the picture.
Layer scene(void (*draw)(QPainter&, const QRectF&)) {
    return [draw](QPainter& p, const QRectF& r) { draw(p, r); };
}

// --- the moonlit bay behind the list of builds ---------------------------------------------

constexpr qreal kBayHorizon = 150;

void moonDisc(QPainter& p, const QRectF&) {
    const QPointF disc(150, 48);
    glowBlob(p, disc, 60, 60, QColor(0x9c, 0xc4, 0xcc, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0xe6, 0xe2));
    p.drawEllipse(disc, 9, 9);
    p.setBrush(QColor(0xb8, 0xcc, 0xcc, 120));
    p.drawEllipse(disc + QPointF(-2.5, 1.5), 2.2, 1.8);
}

void moonlitHeadland(QPainter& p, const QRectF&) {
    const qreal horizon = kBayHorizon;
    const QColor rimMoon(0x6d, 0x8f, 0x96, 150);
    const QPainterPath headland = rockPath(QRectF(500, horizon - 26, 170, 30), 14);
    silhouette(p, headland, kShape, rimMoon, QPointF(-1, -1));
    const QPointF lamp = paintLighthouse(p, QPointF(566, horizon - 20), 56, rimMoon, QPointF(-1, 0));
    paintBeam(p, lamp, 196, 330, 3.2, 110);
    paintWreck(p, QPointF(92, 236), 62, -9, false, rimMoon, QPointF(-0.8, -0.8));
}

// Calmer and cooler than the banners that sit on it.
QImage serverListBackground() {
    const Glow moon{QPointF(150, kBayHorizon), kMoon, 0.55};
    return paintLayers(637, 264,
                       {sky(kBayHorizon, moon, 0.0025, 11), scene(moonDisc), clouds(kBayHorizon, moon, 7, 0.8, 12),
                        sea(kBayHorizon, Glow{QPointF(150, kBayHorizon), kMoon, 0.6}, 1.0, 13), scene(moonlitHeadland),
                        darkEdges(170)},
                       {5, 15});
}

// The upper panel is almost wholly covered by the build list, so only its edge is seen: a brass
// strip hugging the list, on the same bay as a dimmed backdrop for anyone who opens the file.
void framedBuildList(QPainter& p, const QRectF& r) {
    const QRect box(5, 3, 637, 264);
    p.drawImage(box.topLeft(), serverListBackground());
    p.fillRect(box, QColor(4, 9, 14, 70));
    p.setPen(QPen(QColor(0x2a, 0x44, 0x52), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    paintBrassFrame(p, QRectF(box).adjusted(-2, -2, 2, 2), 2);
}

QImage mainUpperBackground() {
    return paintLayers(
        649, 273, {wash({{0.0, QColor(0x10, 0x22, 0x32)}, {1.0, QColor(kNight)}}), scene(framedBuildList)}, {3, 21});
}

// --- the strip of login controls: a dark, quiet deck under a brass rail ----------------------

void deckSwells(QPainter& p, const QRectF&) {
    // long faint swells, the sea seen through the deck
    Rng rng(31);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 9; ++i) {
        const qreal y = 18 + i * 6 + rng.range(-2, 2);
        QPainterPath wave;
        wave.moveTo(-10, y);
        const qreal period = rng.range(60, 110), phase = rng.range(0, 6.28);
        for (qreal x = -10; x <= 660; x += 6)
            wave.lineTo(x, y + 1.6 * std::sin(x / period * 6.28 + phase));
        p.setPen(QPen(QColor(0x7c, 0xc4, 0xbc, 9 + i), 1.0));
        p.drawPath(wave);
    }
    glowBlob(p, QPointF(560, 68), 240, 34, QColor(0xff, 0xa8, 0x50, 26));
}

void brassRail(QPainter& p, const QRectF& r) {
    p.setPen(Qt::NoPen);
    QLinearGradient shade(0, 5, 0, 14);
    shade.setColorAt(0.0, QColor(0, 0, 0, 90));
    shade.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(0, 5, r.width(), 9), shade);
    paintRope(p, QPointF(0, 2.5), QPointF(r.width(), 2.5), 5);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.0));
    p.drawLine(QPointF(0, 5.5), QPointF(r.width(), 5.5));
}

// Light text reads anywhere on it.
QImage mainControlStrip() {
    return paintLayers(
        649, 68,
        {wash({{0.0, QColor(0x15, 0x2b, 0x3b)}, {0.45, QColor(0x0e, 0x1f, 0x2d)}, {1.0, QColor(0x07, 0x10, 0x19)}}),
         scene(deckSwells), darkEdges(90), scene(brassRail)},
        {4, 32});
}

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

// --- the settings page: an old sea chart, quiet enough to sit under a form -------------------

void seaChart(QPainter& p, const QRectF& r) {
    glowBlob(p, QPointF(520, 170), 260, 200, QColor(0x1f, 0x4d, 0x58, 70));

    p.setPen(QPen(QColor(0x7c, 0xc4, 0xbc, 16), 1.0));
    for (qreal x = 24.5; x < r.width(); x += 40)
        p.drawLine(QPointF(x, 0), QPointF(x, r.height()));
    for (qreal y = 10.5; y < r.height(); y += 40)
        p.drawLine(QPointF(0, y), QPointF(r.width(), y));

    // depth contours around a small island
    const QPointF isle(150, 270);
    for (int ring = 0; ring < 6; ++ring) {
        QPainterPath contour;
        const qreal base = 34 + ring * 17;
        for (int i = 0; i <= 72; ++i) {
            const qreal a = i * M_PI * 2 / 72;
            const qreal rad = base * (1 + 0.18 * std::sin(3 * a + ring * 0.4) + 0.08 * std::sin(7 * a + 1));
            const QPointF pt = isle + QPointF(std::cos(a) * rad * 1.5, std::sin(a) * rad);
            i == 0 ? contour.moveTo(pt) : contour.lineTo(pt);
        }
        p.setPen(QPen(QColor(0x7c, 0xc4, 0xbc, 34 - ring * 4), 1.0, ring == 0 ? Qt::SolidLine : Qt::DashLine));
        p.setBrush(ring == 0 ? QBrush(QColor(0x24, 0x3a, 0x3c, 50)) : QBrush(Qt::NoBrush));
        p.drawPath(contour);
    }

    // a compass rose, and rhumb lines running out from it
    const QPointF c(520, 165);
    p.setPen(QPen(QColor(kBrass).lighter(110), 1.0));
    p.setOpacity(0.16);
    for (int i = 0; i < 16; ++i) {
        const qreal a = i * M_PI / 8;
        p.drawLine(c, c + QPointF(std::cos(a), std::sin(a)) * 700);
    }
    p.setOpacity(0.24);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 118, 118);
    p.drawEllipse(c, 112, 112);
    for (int i = 0; i < 64; ++i) {
        const qreal a = i * M_PI / 32;
        const qreal in = i % 8 == 0 ? 100 : (i % 2 == 0 ? 106 : 109);
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * in, c + QPointF(std::cos(a), std::sin(a)) * 112);
    }
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4 - M_PI / 2;
        const qreal len = i % 2 == 0 ? 96 : 58;
        const QPointF tip = c + QPointF(std::cos(a), std::sin(a)) * len;
        const QPointF l = c + QPointF(std::cos(a - M_PI / 2), std::sin(a - M_PI / 2)) * 11;
        const QPointF rr = c + QPointF(std::cos(a + M_PI / 2), std::sin(a + M_PI / 2)) * 11;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(kBrassLight));
        p.drawPolygon(QPolygonF({c, tip, l}));
        p.setBrush(QColor(kBrassDark));
        p.drawPolygon(QPolygonF({c, tip, rr}));
    }
    p.setOpacity(1.0);
}

QImage settingsBackground() {
    return paintLayers(649, 341,
                       {wash({{0.0, QColor(0x0f, 0x22, 0x33)}, {1.0, QColor(0x07, 0x12, 0x1c)}}), scene(seaChart),
                        darkEdges(170), pageFrame()},
                       {4, 51});
}

// --- the about page: the lighthouse on its headland, the one scene where the coast is the subject

void lighthouseCliff(QPainter& p, const QRectF&) {
    const qreal horizon = 232;
    const QColor rim(0xff, 0xa8, 0x58, 170);
    // a rugged headland stepping down into the sea, ledges catching the dusk
    const QPointF profile[] = {{649, 184}, {618, 183}, {596, 187}, {560, 190}, {536, 193}, {522, 200},
                               {514, 214}, {503, 219}, {496, 236}, {484, 243}, {477, 260}, {462, 268},
                               {455, 284}, {438, 292}, {430, 304}, {649, 304}};
    QPainterPath cliff;
    cliff.moveTo(profile[0]);
    // rounding each corner through the midpoints keeps the rock rugged without a staircase look
    for (size_t i = 1; i + 1 < std::size(profile); ++i)
        cliff.quadTo(profile[i], (profile[i] + profile[i + 1]) / 2);
    cliff.lineTo(profile[std::size(profile) - 1]);
    cliff.closeSubpath();
    silhouette(p, cliff, kShape, rim, QPointF(0.6, -1.2));
    p.setPen(QPen(withAlpha(rim, 40), 1.0));
    for (int i = 6; i < 14; i += 3)
        p.drawLine(profile[i] + QPointF(6, 3), profile[i] + QPointF(30 + i * 2, 5 + i * 0.3));
    silhouette(p, rockPath(QRectF(404, 290, 40, 16), 66), kShape, rim, QPointF(0.6, -1));
    silhouette(p, rockPath(QRectF(384, 298, 22, 8), 67), kShape, rim, QPointF(0.6, -1));
    const QPointF lamp = paintLighthouse(p, QPointF(560, 192), 112, rim, QPointF(0.8, -0.6));
    paintBeam(p, lamp, 196, 440, 3.4, 150);
    paintBeam(p, lamp, -6, 160, 2.6, 60);
    // the water at the cliff foot, breaking
    Rng rng(64);
    for (int i = 0; i < 24; ++i)
        softBlob(p, QPointF(rng.range(430, 649), rng.range(296, 306)), rng.range(8, 26), 2,
                 QColor(0xa8, 0xd8, 0xd0, int(rng.range(30, 80))));
    paintWreck(p, QPointF(120, horizon + 4), 16, -5, true, QColor(0x8a, 0x9e, 0xa4, 90), QPointF(0, -1));
}

QImage aboutBackground() {
    const qreal horizon = 232;
    const Glow dusk{QPointF(560, horizon), kSunset, 0.75};
    return paintLayers(649, 341,
                       {sky(horizon, dusk, 0.0022, 61), clouds(horizon, dusk, 10, 0.9, 62), sea(horizon, dusk, 1.0, 63),
                        scene(lighthouseCliff), darkEdges(160), pageFrame(),
                        [](QPainter& p, const QRectF&) { paintWordmark(p, QPointF(440, 324), 13, 200); }},
                       {4, 65});
}

// --- the error page: a storm at sea. The centre stays dark and cool, so red text stands out ---

// Heavy cloud rolling in, with a little light trapped between the layers. The rain below draws on
// the same run of numbers.
void stormClouds(QPainter& p, Rng& rng) {
    for (int i = 0; i < 26; ++i) {
        const QPointF c(rng.range(-60, 710), rng.range(10, 210));
        softBlob(p, c, rng.range(80, 190), rng.range(20, 48), QColor(0x1c, 0x2a, 0x36, int(rng.range(60, 130))));
        softBlob(p, c + QPointF(0, rng.range(8, 20)), rng.range(60, 150), rng.range(10, 24),
                 QColor(0x03, 0x07, 0x0c, int(rng.range(80, 150))));
    }
    glowBlob(p, QPointF(110, 60), 160, 50, QColor(0x60, 0x80, 0x90, 40));
    // a far-off flash behind the clouds on the left, lighting them from within
    glowBlob(p, QPointF(70, 120), 120, 70, QColor(0x80, 0xa8, 0xc0, 40));
}

void rainAndWreck(QPainter& p, const QRectF& r, Rng& rng) {
    const qreal horizon = 250;
    // rain, leaning with the wind
    p.setPen(QPen(QColor(0x9a, 0xb8, 0xc8, 18), 0.8));
    for (int i = 0; i < 260; ++i) {
        const QPointF a(rng.range(-40, r.width()), rng.range(-20, r.height()));
        p.drawLine(a, a + QPointF(7, 22));
    }
    paintWreck(p, QPointF(560, horizon + 40), 44, 16, true, QColor(0x6a, 0x84, 0x90, 110), QPointF(-0.8, -0.8));
    // a calm dark well in the middle where the message is written
    softBlob(p, r.center(), 260, 110, QColor(5, 10, 16, 150));
}

QImage errorBackground() {
    const qreal horizon = 250;
    Rng rng(72);
    // a duller fitting here: the storm, not the brass, sets the mood
    return paintLayers(
        649, 341,
        {sky(horizon, Glow{QPointF(0, horizon), kMoon, 0.0}, 0.0, 71),
         [&rng](QPainter& p, const QRectF&) { stormClouds(p, rng); },
         sea(horizon, Glow{QPointF(70, horizon), kMoon, 0.3}, 1.8, 73),
         [&rng](QPainter& p, const QRectF& r) { rainAndWreck(p, r, rng); }, darkEdges(190), pageFrame(0.6)},
        {5, 74});
}

// --- the game start message: a ship under full sail heading out at first light ----------------

void outboundShip(QPainter& p, const QRectF& r) {
    paintSailingShip(p, QPointF(566, 74 + 4), 15, QColor(0xff, 0xa8, 0x58, 190), QPointF(-0.8, -0.6));
    // quiet the middle, where the message is centred
    softBlob(p, QPointF(r.width() / 2 - 40, 48), 230, 44, QColor(4, 9, 15, 120));
}

QImage gameStartBackground() {
    const qreal horizon = 74;
    const Glow dawn{QPointF(500, horizon), kSunset, 0.85};
    return paintLayers(649, 99,
                       {sky(horizon, dawn, 0.003, 81), sun(dawn, 9), clouds(horizon, dawn, 7, 0.8, 82),
                        sea(horizon, dawn, 0.7, 83), scene(outboundShip), darkEdges(130), brassFrame(2)},
                       {4, 84});
}

}  // namespace

QImage builtInSkin(const QString& skinName) {
    if (skinName == QLatin1String("main001"))
        return mainUpperBackground();
    if (skinName == QLatin1String("ServerListFon"))
        return serverListBackground();
    if (skinName == QLatin1String("main002"))
        return mainControlStrip();
    if (skinName == QLatin1String("baner"))
        return bannerBackground();
    if (skinName == QLatin1String("Settings"))
        return settingsBackground();
    if (skinName == QLatin1String("About"))
        return aboutBackground();
    if (skinName == QLatin1String("Error"))
        return errorBackground();
    if (skinName == QLatin1String("GameStart"))
        return gameStartBackground();
    return {};
}
