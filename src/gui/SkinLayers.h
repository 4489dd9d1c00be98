#pragma once

#include "gui/SkinPainting.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <functional>
#include <initializer_list>
#include <utility>

// Every background is a stack of named layers painted in order on one canvas, with the grain laid
// over the finished picture; the layers here are the ones the scenes share.
namespace skinart {

using Layer = std::function<void(QPainter&, const QRectF&)>;

struct Grain {
    int strength;
    quint32 seed;
};

QImage paintLayers(int w, int h, std::initializer_list<Layer> layers, Grain grain);

// A top-to-bottom gradient over the whole picture.
Layer wash(std::initializer_list<std::pair<qreal, QColor>> stops);
Layer sky(qreal horizon, skinpaint::Glow light, qreal stars, quint32 seed);
Layer clouds(qreal horizon, skinpaint::Glow light, int count, qreal darkness, quint32 seed);
// The sea from the horizon down to the foot of the picture, or to `foot` where something else
// (the banner's cut-away) takes over.
Layer sea(qreal horizon, skinpaint::Glow light, qreal roughness, quint32 seed, qreal foot = -1);
Layer sun(skinpaint::Glow light, qreal radius);
Layer darkEdges(int alpha);
Layer pageFrame(qreal opacity = 1.0);
Layer brassFrame(qreal width);
// A layer drawn by a function that needs nothing but the painter and the picture.
Layer scene(void (*draw)(QPainter&, const QRectF&));

// The default banner, the one scene large enough for a file of its own (SkinBanner.cpp).
QImage bannerBackground();

}  // namespace skinart
