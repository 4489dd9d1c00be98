#pragma once

#include "gui/SkinArt.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

// The pieces the skin pictures are composed of: one night coast, its sky, sea, lighthouse and wrecks,
// and the brass fittings, shared so that every page looks like a view of the same place.
namespace skinpaint {

// xorshift32: std::mt19937 distributions are free to differ between standard libraries, this is not.
class Rng {
public:
    explicit Rng(quint32 seed) : m_state(seed ? seed : 0x9e3779b9u) {}
    quint32 next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    qreal unit() { return qreal(next() >> 8) / qreal(1 << 24); }
    qreal range(qreal lo, qreal hi) { return lo + (hi - lo) * unit(); }

private:
    quint32 m_state;
};

// The one light of a scene, low on the horizon; the sky, the clouds and the sea all answer to it.
struct Glow {
    QPointF pos;     // on the horizon
    QColor colour;   // its warmest tone
    qreal strength;  // 0 for none
};

inline const QColor kSunset(0xff, 0xa4, 0x4c);
inline const QColor kMoon(0xbf, 0xdc, 0xe0);
inline const QColor kShape(0x04, 0x09, 0x0f);  // every silhouette

QColor withAlpha(QColor c, int alpha);
QColor mix(const QColor& a, const QColor& b, qreal t);

QImage canvas(int w, int h);
void beginPainting(QPainter& p);
void addGrain(QImage& img, int strength, quint32 seed);

void softBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour);
void glowBlob(QPainter& p, const QPointF& centre, qreal rx, qreal ry, const QColor& colour);  // additive
void vignette(QPainter& p, const QRectF& r, int alpha);
void silhouette(QPainter& p, const QPainterPath& shape, const QColor& fill, const QColor& rim, const QPointF& toLight);

void paintSky(QPainter& p, const QRectF& r, qreal horizon, const Glow& glow, qreal starDensity, quint32 seed);
void paintSun(QPainter& p, const QPointF& onHorizon, qreal radius, const QColor& colour);
void paintClouds(QPainter& p, const QRectF& sky, const Glow& glow, int count, qreal darkness, quint32 seed);
void paintSea(QPainter& p, const QRectF& r, const Glow& glow, qreal roughness, quint32 seed);

QPainterPath rockPath(const QRectF& r, quint32 seed);
QPointF paintLighthouse(QPainter& p, const QPointF& base, qreal h, const QColor& rim, const QPointF& toLight);
void paintBeam(QPainter& p, const QPointF& from, qreal angleDeg, qreal length, qreal spreadDeg, int alpha);
void paintWreck(QPainter& p,
                const QPointF& water,
                qreal size,
                qreal tiltDeg,
                bool mirrored,
                const QColor& rim,
                const QPointF& toLight);
void paintSailingShip(QPainter& p, const QPointF& water, qreal size, const QColor& rim, const QPointF& toLight);

void paintBrassFrame(QPainter& p, const QRectF& outer, qreal width);
void paintRivet(QPainter& p, const QPointF& c, qreal r);
void paintRope(QPainter& p, const QPointF& a, const QPointF& b, qreal thick);
void paintPageFrame(QPainter& p, const QRectF& page);
void paintWordmark(QPainter& p, const QPointF& baseline, qreal pixelSize, int alpha);

}  // namespace skinpaint
