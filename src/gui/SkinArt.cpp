#include "gui/SkinArt.h"

#include "gui/SkinLayers.h"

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
using namespace skinart;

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
    static constexpr std::pair<const char*, QImage (*)()> kPictures[] = {
        {"main001", mainUpperBackground}, {"ServerListFon", serverListBackground}, {"main002", mainControlStrip},
        {"baner", bannerBackground},      {"Settings", settingsBackground},        {"About", aboutBackground},
        {"Error", errorBackground},       {"GameStart", gameStartBackground},
    };
    for (const auto& [name, paint] : kPictures)
        if (skinName == QLatin1String(name))
            return paint();
    return {};
}
