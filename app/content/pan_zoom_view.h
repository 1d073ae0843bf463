#pragma once

#include <QPointF>
#include <QTransform>
#include <QWidget>
#include <optional>

namespace corvalix::app {

// A box whose content is drawn under a pan-and-zoom transform: wheel, drag and pinch zoom between 1
// and 4 and pan, always keeping the content covering the box. Subclasses paint the content.
class PanZoomView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMinZoom = 1.0;
    static constexpr qreal kMaxZoom = 4.0;
    static constexpr qreal kZoomStep = 1.25;

    explicit PanZoomView(QWidget* parent = nullptr);

    // Taken as given (a step or a reset); gestures keep it within bounds.
    void setTransform(const QTransform& transform);
    const QTransform& transform() const { return m_transform; }

    // Gesture steps, also used by tests: zoom by `factor` about `anchor`, and pan by `delta`.
    void zoomAbout(QPointF anchor, qreal factor);
    void panBy(QPointF delta);

    // The largest axis scale of a transform.
    static qreal zoomOf(const QTransform& transform);
    // A pure scale of `current`'s zoom times `factor`, within 1..4; any pan is dropped.
    static QTransform steppedZoom(const QTransform& current, qreal factor);

signals:
    void transformChanged(const QTransform& transform);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void apply(QTransform transform);

    QTransform m_transform;
    std::optional<QPointF> m_dragFrom;
};

}  // namespace corvalix::app
