#pragma once

#include "embedding/json.h"

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <chrono>

class QScrollArea;

namespace corvalix::app {

// True only for a UUID text of version 1-5 with the RFC 4122 variant, in either letter case.
bool validWatermarkId(const Json& value);
bool validWatermarkId(const QString& value);

// The moving label drawn over protected content. It is a passive layer: pointer input passes through
// to the content and assistive technology is told it is invisible and nameless.
class WatermarkOverlay : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QString heading;                       // first line, before the identifier
        int pixelSize = 13;
        QFont::Weight weight = QFont::DemiBold;
        qreal lineHeight = 1.4;
        qreal opacity = 0.22;
        int blockWidth = 240;                  // the label wraps within this width
        bool widthIsMaximum = true;            // false: the block is exactly this wide
        int margin = 16;
        std::array<QPointF, 4> positions;      // alignments, -1 (left/top) to 1 (right/bottom)
    };
    static constexpr std::chrono::milliseconds kCycle{7000};
    static constexpr std::chrono::milliseconds kMove{650};
    static constexpr QRgb kColour = 0xFF17483C;

    WatermarkOverlay(const QString& identifier, Style style, QWidget* parent = nullptr,
                     std::chrono::milliseconds cycle = kCycle, std::chrono::milliseconds move = kMove);

    int positionIndex() const { return m_index; }
    bool cycling() const { return m_timer.isActive(); }
    QString labelText() const { return m_style.heading + QLatin1Char('\n') + m_identifier; }
    // Where the label is drawn now, in this widget's coordinates.
    QRectF labelRect() const;

signals:
    void positionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void advance();
    QSizeF labelSize() const;

    QString m_identifier;
    Style m_style;
    int m_index = 0;
    QPointF m_alignment;
    QTimer m_timer;
    QVariantAnimation m_move;
};

// Protected learner content under the moving "PRIVATE LEARNING" label, in a clipped box of a fixed
// height. An invalid identifier shows only the paused text and none of the content.
class WatermarkedLesson : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPaused = "Protected learning is paused. Please reopen this lesson.";

    // Takes ownership of content.
    WatermarkedLesson(const Json& watermarkId, QWidget* content, int height, QWidget* parent = nullptr,
                      std::chrono::milliseconds cycle = WatermarkOverlay::kCycle);

    bool showsContent() const { return m_overlay != nullptr; }
    WatermarkOverlay* overlay() const { return m_overlay; }
    QScrollArea* contentArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WatermarkOverlay* m_overlay = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// The staff screens' overlay: covers its parent and follows its size. The staff screens validate
// the identifier before showing a page.
class StaffWatermark : public WatermarkOverlay {
    Q_OBJECT
public:
    explicit StaffWatermark(const QString& identifier, QWidget* parent,
                            std::chrono::milliseconds cycle = WatermarkOverlay::kCycle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace corvalix::app
