#pragma once

#include "embedding/json.h"

#include <QPointF>
#include <QPointer>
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

// The cycle of a screen's watermark: its position index (0-3), its 7-second timer and the identifier
// the label shows. A screen keeps one for its life and gives it to every overlay it draws, so neither a
// redraw nor a refresh that brings a new identifier restarts the movement: the label's text changes
// in place.
class WatermarkCycle : public QObject {
    Q_OBJECT
public:
    explicit WatermarkCycle(std::chrono::milliseconds interval = std::chrono::milliseconds(7000),
                            QObject* parent = nullptr);

    const QString& identifier() const { return m_identifier; }
    // Every overlay on this cycle shows the new identifier from its next paint.
    void setIdentifier(const QString& identifier);
    int index() const { return m_index; }
    bool running() const { return m_timer.isActive(); }
    // Starts on the first overlay shown; later calls change nothing.
    void start();

signals:
    void advanced(int index);
    void identifierChanged(const QString& identifier);

private:
    QString m_identifier;
    int m_index = 0;
    QTimer m_timer;
};

// The moving label drawn over protected content. It is a passive layer: pointer input passes through
// to the content and assistive technology is told it is invisible and nameless.
class WatermarkOverlay : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QString heading;  // first line, before the identifier
        int pixelSize = 13;
        QFont::Weight weight = QFont::DemiBold;
        qreal lineHeight = 1.4;
        qreal opacity = 0.22;
        int blockWidth = 240;        // the label wraps within this width
        bool widthIsMaximum = true;  // false: the block is exactly this wide
        int margin = 16;
        std::array<QPointF, 4> positions;  // alignments, -1 (left/top) to 1 (right/bottom)
    };
    static constexpr std::chrono::milliseconds kCycle{7000};
    static constexpr std::chrono::milliseconds kMove{650};
    static constexpr QRgb kColour = 0xFF17483C;

    // Without a shared cycle the overlay keeps its own, which ends with it. With one, `identifier`
    // becomes the cycle's, for every overlay on it.
    WatermarkOverlay(const QString& identifier, Style style, QWidget* parent = nullptr,
                     std::chrono::milliseconds cycle = kCycle, std::chrono::milliseconds move = kMove,
                     WatermarkCycle* shared = nullptr);

    int positionIndex() const { return m_cycle ? m_cycle->index() : 0; }
    const QString& identifier() const { return m_identifier; }
    // A refresh's new identifier: the label text changes, its place and movement do not.
    void setIdentifier(const QString& identifier);
    bool cycling() const { return m_cycle && m_cycle->running(); }
    QString labelText() const { return m_style.heading + QLatin1Char('\n') + m_identifier; }
    // Where the label is drawn now, in this widget's coordinates.
    QRectF labelRect() const;

signals:
    void positionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void moveTo(int index);
    QSizeF labelSize() const;

    QString m_identifier;
    Style m_style;
    QPointer<WatermarkCycle> m_cycle;
    QPointF m_alignment;
    QVariantAnimation m_move;
};

// Protected learner content under the moving "PRIVATE LEARNING" label. With a height, in a clipped
// box of that height that scrolls; with kFlow, as tall as the content, which then flows in the
// page's one scroll area. An invalid identifier shows only the paused text and none of the content.
class WatermarkedLesson : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPaused = "Protected learning is paused. Please reopen this lesson.";
    static constexpr int kFlow = 0;

    // Takes ownership of content.
    // `shared` (optional): the screen's cycle, kept across redraws and new identifiers.
    WatermarkedLesson(const Json& watermarkId, QWidget* content, int height, QWidget* parent = nullptr,
                      std::chrono::milliseconds cycle = WatermarkOverlay::kCycle, WatermarkCycle* shared = nullptr);

    bool showsContent() const { return m_overlay != nullptr; }
    WatermarkOverlay* overlay() const { return m_overlay; }
    // The box's own scroll area; none in flow.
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
    // `shared` (optional) keeps the label's cycle when the overlay is drawn again for a refreshed page.
    explicit StaffWatermark(const QString& identifier, QWidget* parent,
                            std::chrono::milliseconds cycle = WatermarkOverlay::kCycle,
                            WatermarkCycle* shared = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace corvalix::app
