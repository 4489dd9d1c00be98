/*
 * Turns a list of drawing callables into one finished image. Each factory captures its parameters
 * by value and returns a closure that draws nothing until paintLayers runs it. The closures run in
 * list order on one shared painter, so later layers cover earlier ones, and a pen or brush left
 * set by one reaches the next.
 */
#include "gui/SkinLayers.h"

#include <QLinearGradient>
#include <QList>

namespace skinart {

using namespace skinpaint;

QImage paintLayers(int w, int h, std::initializer_list<Layer> layers, Grain grain) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    beginPainting(p);
    const QRectF r = img.rect();
    for (const Layer& layer : layers)
        layer(p, r);
    // The painter has to let go of the image before addGrain writes its pixels directly.
    p.end();
    addGrain(img, grain.strength, grain.seed);
    return img;
}

Layer wash(std::initializer_list<std::pair<qreal, QColor>> stops) {
    // The stops are copied into a QList because an initializer_list does not own its array, which
    // may be gone when the layer runs.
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

Layer sea(qreal horizon, Glow light, qreal roughness, quint32 seed, qreal foot) {
    return [=](QPainter& p, const QRectF& r) {
        // In a picture 400 high with the horizon at 150, foot -1 gives a sea 250 high and foot 300
        // one of 150.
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

Layer pageFrame(qreal opacity) {
    return [=](QPainter& p, const QRectF& r) {
        p.setOpacity(opacity);
        paintPageFrame(p, r);
        // Reset by hand, as there is no save here; otherwise later layers would be drawn faint
        // too.
        p.setOpacity(1.0);
    };
}

Layer brassFrame(qreal width) {
    return [=](QPainter& p, const QRectF& r) { paintBrassFrame(p, r, width); };
}

Layer scene(void (*draw)(QPainter&, const QRectF&)) {
    return [draw](QPainter& p, const QRectF& r) { draw(p, r); };
}

}  // namespace skinart
