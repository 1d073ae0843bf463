#pragma once

#include "app/content/pan_zoom_view.h"
#include "embedding/json.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

// One decoded page or image. Counts the bitmaps alive in the process, so tests can prove that a
// replaced, failed or late bitmap was really let go.
class DocumentBitmap {
public:
    DocumentBitmap() = default;
    explicit DocumentBitmap(QImage image);
    DocumentBitmap(DocumentBitmap&& other) noexcept;
    DocumentBitmap& operator=(DocumentBitmap&& other) noexcept;
    DocumentBitmap(const DocumentBitmap&) = delete;
    DocumentBitmap& operator=(const DocumentBitmap&) = delete;
    ~DocumentBitmap();

    bool isNull() const { return m_image.isNull(); }
    const QImage& image() const { return m_image; }
    void release();

    static int alive() { return s_alive.load(); }
    static int made() { return s_made.load(); }

private:
    QImage m_image;
    static std::atomic<int> s_alive;
    static std::atomic<int> s_made;
};

// Pixel size of a page of `points` in a 1600 × 2000 box: each side rounded, halves away from zero,
// and at least 1.
QSize documentPagePixels(QSizeF points);

// Renders one page of PDF bytes at `pixels` onto white paper, with a document of its own (safe on any
// thread); null when the bytes do not open or the page gives no bitmap.
QImage rasteriseDocumentPage(const QByteArray& bytes, int index, QSize pixels);

// The bitmap in its 460-high box: fitted and centred, then under the view's pan-and-zoom transform.
class DocumentCanvas : public PanZoomView {
    Q_OBJECT
public:
    static constexpr int kHeight = 460;

    explicit DocumentCanvas(QWidget* parent = nullptr);

    void setImage(const QImage* image);
    // Where the bitmap is drawn before the transform.
    QRectF fittedRect() const;

signals:
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage* m_image = nullptr;
};

struct DocumentViewOptions {
    std::chrono::milliseconds fetchLimit{20000};
};

// A protected PDF or still image (PNG, JPEG, WebP) fetched by signed GET, checked against the expected
// revision and the watermark reference, shown only while capture protection is confirmed. Removing the
// widget releases the document and every bitmap; work that finishes later is dropped.
class NativeDocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kAccessUnconfirmed = "Current protected document access could not be confirmed.";
    static constexpr const char* kUnsupportedPageCount = "This document has an unsupported page count.";
    static constexpr const char* kFormatUnavailable = "This document format is unavailable.";
    static constexpr const char* kPageNotRendered = "The document page could not be rendered.";
    // Names no platform: this build runs on hosts whose protection is not a Windows feature.
    static constexpr const char* kProtectionUnconfirmed = "Device capture protection could not be confirmed.";
    static constexpr const char* kGeneric = "This document could not be rendered. Reopen the lesson to retry.";
    static constexpr int kMaxPages = 120;
    static constexpr qreal kZoomStep = PanZoomView::kZoomStep;

    // Still images other than PNG are photos a learner attached to an assignment.
    enum class Kind { None, Pdf, Png, Jpeg, Webp };

    struct State {
        Kind kind = Kind::None;
        bool busy = false;
        QString error;
        int page = 0;
        int pageCount = 0;
        QString watermarkId;
        QTransform transform;
    };

    using Options = DocumentViewOptions;

    using ResultHandler = std::function<void(bool shown)>;

    // Starts loading at once. `api` must outlive the view.
    NativeDocumentView(NativeApi& api, QString path, QString revision, ResultHandler onResult,
                       QWidget* parent = nullptr, Options options = {});
    ~NativeDocumentView() override;

    const State& state() const { return m_state; }
    const QString& path() const { return m_path; }
    bool hasImage() const { return !m_image.isNull(); }
    QSize imageSize() const { return m_image.image().size(); }
    const QImage& image() const { return m_image.image(); }
    bool documentOpen() const { return m_documentOpen; }
    qreal zoom() const;
    // Ends when the current load or page render has settled.
    bool settled() const { return !m_state.busy && (hasImage() || !m_state.error.isEmpty()); }

    void previousPage();
    void nextPage();
    void zoomIn();
    void zoomOut();
    void resetZoom();

    DocumentCanvas* canvas() const { return m_canvas; }

signals:
    // After every state change has been drawn.
    void rendered();

private:
    QCoro::Task<> load();
    QCoro::Task<> renderPage(int index);
    QCoro::Task<> accept(DocumentBitmap bitmap);
    void fail(std::exception_ptr failure);
    void closeDocument();
    void setTransform(const QTransform& transform);
    void render();
    void retireShown();

    NativeApi& m_api;
    QString m_path;
    QString m_revision;
    ResultHandler m_onResult;
    Options m_options;
    State m_state;
    bool m_disposed = false;

    QByteArray m_bytes;
    // The open PDF: its bytes and page sizes. PDFium itself is only ever driven on pool threads, each
    // with a document of its own, so the interface thread never waits on Qt PDF's global lock.
    bool m_documentOpen = false;
    std::vector<QSizeF> m_pageSizes;
    DocumentBitmap m_image;
    DocumentBitmap m_retired;                    // the replaced bitmap until the next frame is drawn

    QProgressBar* m_progress;
    QLabel* m_error;
    QWidget* m_controls;
    QPushButton* m_previous;
    QLabel* m_pageText;
    QPushButton* m_next;
    QPushButton* m_reset;
    QToolButton* m_zoomIn;
    QToolButton* m_zoomOut;
    DocumentCanvas* m_canvas;
    QLabel* m_caption;
};

}  // namespace corvalix::app
