/*
 * Draws content under one transform that wheel turns, left-button drags, native zoom gestures and
 * pinch gestures update. Every input turns into zoomAbout or panBy, which compose a candidate
 * transform onto m_transform and pass it to apply; apply bounds it, stores it, repaints and emits
 * transformChanged only when it actually changed. setTransform is the one path that skips these
 * bounds and the signal.
 */
#include "pan_zoom_view.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace corvalix::app {

PanZoomView::PanZoomView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
}

// For a pure scale s both terms are s; with rotation or shear, the larger of the two axis lengths
// is taken.
qreal PanZoomView::zoomOf(const QTransform& t) {
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

QTransform PanZoomView::steppedZoom(const QTransform& current, qreal factor) {
    // Example: zoom 3 with factor 1.25 gives 3.75, but factor 2 gives 6, which clamps to 4.
    const qreal z = std::clamp(zoomOf(current) * factor, kMinZoom, kMaxZoom);
    return QTransform::fromScale(z, z);
}

void PanZoomView::setTransform(const QTransform& transform) {
    m_transform = transform;
    update();
}

void PanZoomView::apply(QTransform t) {
    // Keep the zoom within its bounds and the content covering the box, as a pan-and-zoom view does.
    const qreal z = std::clamp(zoomOf(t), kMinZoom, kMaxZoom);
    // With z at least 1, width*(1-z) is zero or negative, so the content's left edge stays at or
    // left of the box and its right edge at or right of it. Example: width 200, z 2 keeps dx
    // within -200..0.
    qreal dx = std::clamp(t.dx(), width() * (1 - z), 0.0);
    qreal dy = std::clamp(t.dy(), height() * (1 - z), 0.0);
    // Only scale and translation survive, so any rotation or shear in t is dropped.
    const QTransform bounded(z, 0, 0, z, dx, dy);
    // An unchanged result, such as zooming in further at 4, neither repaints nor emits.
    if (bounded == m_transform) return;
    m_transform = bounded;
    update();
    emit transformChanged(m_transform);
}

void PanZoomView::zoomAbout(QPointF anchor, qreal factor) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // factors.
    if (!(factor > 0)) return;
    const qreal current = zoomOf(m_transform);
    const qreal target = std::clamp(current * factor, kMinZoom, kMaxZoom);
    // The step actually applied after clamping: at zoom 4, factor 1.25 gives f = 1, and the view
    // stays as it is.
    const qreal f = target / current;
    // Qt composes left to right, so the current transform applies first, then the point under the
    // anchor stays fixed while everything scales around it.
    apply(m_transform * QTransform::fromTranslate(-anchor.x(), -anchor.y()) * QTransform::fromScale(f, f) *
          QTransform::fromTranslate(anchor.x(), anchor.y()));
}

// The translation is added after the current transform, so delta is in widget pixels whatever the
// zoom.
void PanZoomView::panBy(QPointF delta) { apply(m_transform * QTransform::fromTranslate(delta.x(), delta.y())); }

void PanZoomView::wheelEvent(QWheelEvent* event) {
    const QPoint steps = event->angleDelta();
    // A purely horizontal scroll is ignored, which leaves it to the parent widget.
    if (steps.y() == 0) {
        event->ignore();
        return;
    }
    // A standard notch of 120 zooms by 1.1, and -120 zooms by 1/1.1; partial deltas from touchpads
    // give fractional powers.
    zoomAbout(event->position(), std::pow(1.1, steps.y() / 120.0));
    event->accept();
}

void PanZoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragFrom = event->position();
}

void PanZoomView::mouseMoveEvent(QMouseEvent* event) {
    // Only a left-button press starts a drag, so hover moves or other buttons do nothing.
    if (!m_dragFrom) return;
    panBy(event->position() - *m_dragFrom);
    // Panning by the step since the last move, not since the press, keeps drags incremental.
    m_dragFrom = event->position();
}

void PanZoomView::mouseReleaseEvent(QMouseEvent*) { m_dragFrom.reset(); }

bool PanZoomView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is an incremental change, so 1 + value is the factor; a value at
            // or below -1 gives a factor that zoomAbout rejects.
            zoomAbout(gesture->position(), 1 + gesture->value());
            return true;
        }
    }
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                zoomAbout(mapFromGlobal(pinch->centerPoint()), pinch->scaleFactor());
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace corvalix::app
