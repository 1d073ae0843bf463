/*
 * Shows one private document fetched through NativeApi. The answer must carry the expected
 * revision and a watermark id, and the API must confirm protection before anything is decoded.
 * PDFs are outlined and then rendered one page at a time, while PNG, JPEG and WebP files are
 * decoded once, each on a pool thread from bytes passed by value. Every bitmap is confirmed again
 * before it replaces the one shown, and the replaced bitmap is kept until the canvas paints a
 * frame without it. After each await the view checks that it still exists and is not disposed, and
 * render refreshes every control from m_state.
 */
#include "native_document_view.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/failure.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include <qcoro/qcorofuture.h>

namespace corvalix::app {

// s_alive counts bitmaps holding an image now, and s_made counts every one ever built with an
// image; only construction with an image and release change them.
std::atomic<int> DocumentBitmap::s_alive{0};
std::atomic<int> DocumentBitmap::s_made{0};

DocumentBitmap::DocumentBitmap(QImage image) : m_image(std::move(image)) {
    if (!m_image.isNull()) {
        ++s_alive;
        ++s_made;
    }
}

// The image changes owner, so the counts stay as they are and the source is left null.
DocumentBitmap::DocumentBitmap(DocumentBitmap&& other) noexcept : m_image(std::move(other.m_image)) {
    other.m_image = QImage();
}

// The old image is released first, lowering s_alive, before the other's is taken.
DocumentBitmap& DocumentBitmap::operator=(DocumentBitmap&& other) noexcept {
    if (this != &other) {
        release();
        m_image = std::move(other.m_image);
        other.m_image = QImage();
    }
    return *this;
}

DocumentBitmap::~DocumentBitmap() { release(); }

// A null image returns at once, so a bitmap is never subtracted twice.
void DocumentBitmap::release() {
    if (m_image.isNull()) return;
    m_image = QImage();
    --s_alive;
}

// Fits a page into a 1600 by 2000 pixel box, keeping its shape. A 612 by 792 point page scales by
// min(2.61, 2.53) = 2.53, giving 1545 by 2000. Non-positive or NaN sides give an empty size, and
// each side is at least one pixel.
QSize documentPagePixels(QSizeF points) {
    const double w = points.width();
    const double h = points.height();
    if (!(w > 0) || !(h > 0)) return {};
    const double scale = std::min(1600.0 / w, 2000.0 / h);
    // std::lround rounds halves away from zero.
    const auto side = [](double v) { return static_cast<int>(std::max(1L, std::lround(v))); };
    return {side(w * scale), side(h * scale)};
}

namespace {

constexpr int kIconSize = 20;

// Unreadable means the document did not open or the page is out of range; NoBitmap means it opened
// but the render came back null or at another size.
enum class Rasterised { Done, NoBitmap, Unreadable };

struct RasterResult {
    Rasterised outcome = Rasterised::Unreadable;
    DocumentBitmap bitmap;
};
// Futures copy their results, and a bitmap is not copyable: it travels behind a shared pointer whose
// only owner, once awaited, is the awaiting step.
using RasterShare = std::shared_ptr<RasterResult>;

// Runs on a pool thread with a document of its own, so the interface thread never waits for PDFium
// (which Qt PDF serialises behind one lock).
RasterShare rasterisePage(QByteArray bytes, int index, QSize pixels) {
    // The bytes arrive by value, so the pool thread reads its own QByteArray object while the view
    // keeps its own.
    auto result = std::make_shared<RasterResult>();
    QBuffer buffer(&bytes);  // declared first: the document reads from it until it is closed
    if (!buffer.open(QIODevice::ReadOnly)) return result;
    QPdfDocument document;
    document.load(&buffer);
    // Any return before this point leaves the outcome Unreadable.
    if (document.status() != QPdfDocument::Status::Ready || index >= document.pageCount()) return result;
    QImage page = document.render(index, pixels);
    document.close();
    result->outcome = Rasterised::NoBitmap;
    if (page.isNull() || page.size() != pixels) return result;
    // Pages come back transparent where nothing is drawn: put them on paper.
    QImage paper(pixels, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter painter(&paper);
        painter.drawImage(0, 0, page);
    }
    // The transparent render is dropped before the bitmap is wrapped, so only one page-sized image
    // is held from here on.
    page = QImage();
    result->outcome = Rasterised::Done;
    result->bitmap = DocumentBitmap(std::move(paper));
    return result;
}

// What the view keeps of an opened PDF: whether it opened, its page count and, when the count is
// within bounds, each page's size in points.
struct PdfOutline {
    bool opened = false;
    int pageCount = 0;
    std::vector<QSizeF> pages;
};

// Page sizes are read only when the count lies in 1..maxPages, so an oversized count reads none;
// the caller rejects such counts.
std::shared_ptr<PdfOutline> outlinePdf(QByteArray bytes, int maxPages) {
    auto outline = std::make_shared<PdfOutline>();
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return outline;
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready) return outline;
    outline->opened = true;
    outline->pageCount = document.pageCount();
    if (outline->pageCount >= 1 && outline->pageCount <= maxPages) {
        for (int i = 0; i < outline->pageCount; ++i) outline->pages.push_back(document.pagePointSize(i));
    }
    document.close();
    return outline;
}

// The first frame of PNG bytes, or a null bitmap.
std::shared_ptr<DocumentBitmap> decodePng(QByteArray bytes) {
    // Auto transform is off, so pixels come as stored; a failed read gives a null image, which the
    // bitmap does not count.
    auto result = std::make_shared<DocumentBitmap>();
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return result;
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    *result = DocumentBitmap(reader.read());
    return result;
}

// A still photo (JPEG, or the first frame of a WebP), upright as its camera recorded it and scaled
// down into the page box, so a large photo never becomes a bitmap of tens of megabytes.
std::shared_ptr<DocumentBitmap> decodePhoto(QByteArray bytes, QByteArray format) {
    auto result = std::make_shared<DocumentBitmap>();
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return result;
    QImageReader reader(&buffer, format);
    // The format comes from the MIME type, not from the content.
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        // The box applies to the picture as shown, which is turned for portrait orientations.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? size.transposed() : size;
        // A 4000 by 3000 photo fits to 1600 by 1200. A stored 4000 by 3000 image that is turned
        // shows as 3000 by 4000 and fits to 1500 by 2000, and the reader is asked for 2000 by
        // 1500, because the scaled size is given in stored orientation.
        if (shown.width() > 1600 || shown.height() > 2000) {
            const QSize fitted = shown.scaled(1600, 2000, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            reader.setScaledSize(turned ? fitted.transposed() : fitted);
        }
    }
    *result = DocumentBitmap(reader.read());
    return result;
}

// Draws a magnifier on a 40-pixel pixmap at double scale and marks it with device pixel ratio 2,
// so it shows as a 20-unit icon; the horizontal bar is always drawn, the vertical one only for
// zoom in.
QIcon zoomIcon(bool in, const QColor& colour) {
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawEllipse(QRectF(3, 3, 11, 11));
    p.drawLine(QPointF(12.5, 12.5), QPointF(17, 17));
    p.drawLine(QPointF(6, 8.5), QPointF(11, 8.5));
    if (in) p.drawLine(QPointF(8.5, 6), QPointF(8.5, 11));
    p.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

}  // namespace

// Same raster as the view uses, run on the calling thread; any outcome but Done gives a null
// image.
QImage rasteriseDocumentPage(const QByteArray& bytes, int index, QSize pixels) {
    RasterShare result = rasterisePage(bytes, index, pixels);
    return result->bitmap.isNull() ? QImage() : result->bitmap.image();
}

// ---- DocumentCanvas -------------------------------------------------------------------------------

DocumentCanvas::DocumentCanvas(QWidget* parent) : PanZoomView(parent) {
    // Fixed height across the full width; the image is fitted inside it.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Document page"));
}

// The canvas only points at the image; the view owns it and clears this pointer before releasing
// it.
void DocumentCanvas::setImage(const QImage* image) {
    m_image = image;
    update();
}

// Centres the image scaled to fit: a 1600 by 2000 image on an 800 by 500 canvas becomes 400 by 500
// at x = 200. No image gives an empty rectangle.
QRectF DocumentCanvas::fittedRect() const {
    if (!m_image || m_image->isNull()) return {};
    QSizeF size = m_image->size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

// The pan and zoom transform applies on top of the fitted rectangle. framePainted is emitted after
// the painter ends, and the view takes it to mean the frame has been drawn.
void DocumentCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    if (m_image && !m_image->isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(transform());
        painter.drawImage(fittedRect(), *m_image);
    }
    painter.end();
    emit framePainted();
}

// ---- NativeDocumentView ---------------------------------------------------------------------------

NativeDocumentView::NativeDocumentView(NativeApi& api, QString path, QString revision, ResultHandler onResult,
                                       QWidget* parent, Options options)
    : QWidget(parent),
      m_api(api),
      m_path(std::move(path)),
      m_revision(std::move(revision)),
      m_onResult(std::move(onResult)),
      m_options(options) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes the bar indeterminate.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(tr("Loading document"));
    column->addWidget(m_progress);

    m_error = ui::text(QString(), 14, QFont::Normal, this);
    m_error->setObjectName(QStringLiteral("documentError"));
    column->addWidget(m_error);

    m_controls = new QWidget(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_previous = ui::button(tr("Previous page"), ui::Variant::Text, m_controls);
    m_pageText = ui::text(QString(), 14, QFont::Normal, m_controls);
    m_next = ui::button(tr("Next page"), ui::Variant::Text, m_controls);
    m_reset = ui::button(tr("Reset zoom"), ui::Variant::Text, m_controls);
    const QColor iconColour = palette().color(QPalette::ButtonText);
    m_zoomIn = new QToolButton(m_controls);
    m_zoomIn->setIcon(zoomIcon(true, iconColour));
    m_zoomIn->setIconSize(QSize(kIconSize, kIconSize));
    m_zoomIn->setToolTip(tr("Zoom in"));
    m_zoomIn->setAccessibleName(tr("Zoom in"));
    m_zoomIn->setAutoRaise(true);
    m_zoomOut = new QToolButton(m_controls);
    m_zoomOut->setIcon(zoomIcon(false, iconColour));
    m_zoomOut->setIconSize(QSize(kIconSize, kIconSize));
    m_zoomOut->setToolTip(tr("Zoom out"));
    m_zoomOut->setAccessibleName(tr("Zoom out"));
    m_zoomOut->setAutoRaise(true);
    row->addWidget(m_previous);
    row->addWidget(m_pageText);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_reset);
    row->addWidget(m_zoomIn);
    row->addWidget(m_zoomOut);
    column->addWidget(m_controls);

    m_canvas = new DocumentCanvas(this);
    column->addWidget(m_canvas);

    m_caption = ui::text(QString(), 12, QFont::Normal, this);
    m_caption->setProperty("muted", true);
    column->addWidget(m_caption);

    connect(m_previous, &QPushButton::clicked, this, &NativeDocumentView::previousPage);
    connect(m_next, &QPushButton::clicked, this, &NativeDocumentView::nextPage);
    connect(m_reset, &QPushButton::clicked, this, &NativeDocumentView::resetZoom);
    connect(m_zoomIn, &QToolButton::clicked, this, &NativeDocumentView::zoomIn);
    connect(m_zoomOut, &QToolButton::clicked, this, &NativeDocumentView::zoomOut);
    // Pans and zooms made on the canvas are kept in the state.
    connect(m_canvas, &DocumentCanvas::transformChanged, this, [this](const QTransform& t) {
        m_state.transform = t;
        render();
    });
    // Once a frame has been painted, the bitmap it replaced can go.
    connect(m_canvas, &DocumentCanvas::framePainted, this, [this] { m_retired.release(); });

    // The controls first show the loading state; load runs detached and reports through
    // m_onResult.
    render();
    startDetached(load());
}

NativeDocumentView::~NativeDocumentView() {
    // Removal: nothing in flight may touch the view again, and everything decoded goes now.
    m_disposed = true;
    // The canvas drops its pointer before the bitmaps it could point at are released, and the
    // document bytes go last.
    m_canvas->setImage(nullptr);
    m_state.transform = QTransform();
    m_image.release();
    m_retired.release();
    closeDocument();
}

qreal NativeDocumentView::zoom() const { return PanZoomView::zoomOf(m_state.transform); }

// Each await is followed by a check that the view still exists and is not disposed, and the load
// returns without touching it otherwise. Access is confirmed only when the answer's revision
// equals the expected one, its watermark id is valid and the API's protection call then agrees;
// otherwise the load fails with the access message.
QCoro::Task<> NativeDocumentView::load() {
    QPointer<NativeDocumentView> self(this);
    NativeApi& api = m_api;
    try {
        Json answer = co_await withTimeout(api.call(m_path), m_options.fetchLimit);
        if (!self || m_disposed) co_return;
        const Json revision = answer.is_object() ? answer.value("revision", Json()) : Json();
        const Json watermark = answer.is_object() ? answer.value("watermarkId", Json()) : Json();
        bool confirmed = revision.is_string() &&
                         QString::fromStdString(revision.get<std::string>()) == m_revision && validWatermarkId(watermark);
        if (confirmed) {
            confirmed = co_await api.protect();
            if (!self || m_disposed) co_return;
        }
        if (!confirmed) throw NativeFailure(QString::fromLatin1(kAccessUnconfirmed));
        m_state.watermarkId = QString::fromStdString(watermark.get<std::string>());
        const Json mime = answer.value("mime", Json());
        const QString type = mime.is_string() ? QString::fromStdString(mime.get<std::string>()) : QString();
        QByteArray bytes;
        // Bytes are taken only from a binary field; anything else leaves them empty and fails
        // later as unreadable or undecodable.
        if (const auto found = answer.find("bytes"); found != answer.end() && found->is_binary()) {
            const auto& raw = found->get_binary();
            bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size()));
        }
        answer = Json();  // one copy of the file in memory is enough

        if (type == QLatin1String("application/pdf")) {
            const auto outline = co_await QtConcurrent::run(outlinePdf, bytes, int(kMaxPages));
            if (!self || m_disposed) co_return;  // nothing of it is kept
            // A document that did not open is a data error, distinct from an unsupported page
            // count.
            if (!outline || !outline->opened) throw ServiceDataError("document unreadable");
            // The bytes stay for rendering later pages. A count outside 1..kMaxPages closes the
            // document again and fails with its own message.
            m_bytes = std::move(bytes);
            m_pageSizes = outline->pages;
            m_state.pageCount = outline->pageCount;
            m_documentOpen = true;
            if (m_state.pageCount < 1 || m_state.pageCount > kMaxPages) {
                closeDocument();
                throw NativeFailure(QString::fromLatin1(kUnsupportedPageCount));
            }
            m_state.kind = Kind::Pdf;
            // The first page is shown; renderPage handles its own failures.
            co_await renderPage(0);
        } else if (type == QLatin1String("image/png")) {
            m_state.kind = Kind::Png;
            const auto image = co_await QtConcurrent::run(decodePng, std::move(bytes));
            if (!self || m_disposed) co_return;  // the late image goes with this frame
            if (!image || image->isNull()) throw ServiceDataError("undecodable image");
            co_await accept(std::move(*image));
        } else if (type == QLatin1String("image/jpeg") || type == QLatin1String("image/webp")) {
            // Learners attach photos of their notes; they are shown like a PNG.
            const bool jpeg = type == QLatin1String("image/jpeg");
            m_state.kind = jpeg ? Kind::Jpeg : Kind::Webp;
            const QByteArray format = jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("webp");
            const auto image = co_await QtConcurrent::run(decodePhoto, std::move(bytes), format);
            if (!self || m_disposed) co_return;
            if (!image || image->isNull()) throw ServiceDataError("undecodable image");
            co_await accept(std::move(*image));
        } else {
            // Any other MIME type, including a missing one, is reported as unavailable.
            throw NativeFailure(QString::fromLatin1(kFormatUnavailable));
        }
    } catch (...) {
        // Every failure, thrown here or by accept, becomes the shown error unless the view is
        // gone.
        if (self && !m_disposed) fail(std::current_exception());
    }
}

// Drops the page sizes and bytes; later page requests then return at once.
void NativeDocumentView::closeDocument() {
    m_documentOpen = false;
    m_pageSizes.clear();
    m_bytes = QByteArray();
}

QCoro::Task<> NativeDocumentView::renderPage(int index) {
    // Ignored unless a document is open and the index names a known page. While busy, the progress
    // bar shows, the page buttons are disabled, and previousPage and nextPage start nothing.
    if (!m_documentOpen || m_disposed || index < 0 || index >= int(m_pageSizes.size())) co_return;
    QPointer<NativeDocumentView> self(this);
    try {
        m_state.busy = true;
        render();
        const QSize pixels = documentPagePixels(m_pageSizes[std::size_t(index)]);
        if (pixels.isEmpty()) throw NativeFailure(QString::fromLatin1(kPageNotRendered));
        const RasterShare result = co_await QtConcurrent::run(rasterisePage, m_bytes, index, pixels);
        if (!self || m_disposed) co_return;  // a late page is released with this frame
        if (!result || result->outcome == Rasterised::Unreadable) throw ServiceDataError("document unreadable");
        if (result->outcome == Rasterised::NoBitmap) throw NativeFailure(QString::fromLatin1(kPageNotRendered));
        // The page number changes only once a bitmap is in hand, so a failed render keeps the
        // previous number.
        m_state.page = index;
        co_await accept(std::move(result->bitmap));
    } catch (...) {
        if (self && !m_disposed) fail(std::current_exception());
    }
}

// Every bitmap needs protection confirmed again before it is shown; a refusal throws into the
// caller's handler. The old bitmap is retired, the new one is shown at the identity transform and
// success is reported.
QCoro::Task<> NativeDocumentView::accept(DocumentBitmap bitmap) {
    if (m_disposed) co_return;
    QPointer<NativeDocumentView> self(this);
    const bool confirmed = co_await m_api.protect();
    if (!self || m_disposed) co_return;
    if (!confirmed) throw NativeFailure(QString::fromLatin1(kProtectionUnconfirmed));
    retireShown();
    m_image = std::move(bitmap);
    m_state.busy = false;
    m_state.error.clear();
    m_state.transform = QTransform();
    m_canvas->setTransform(QTransform());
    m_canvas->setImage(&m_image.image());
    render();
    // Last, and through a copy: the owner may remove the view from inside its handler.
    if (auto told = m_onResult) told(true);
}

// Moving into m_retired releases whatever it held before. A hidden view paints no frame, so its
// retired bitmap goes at once.
void NativeDocumentView::retireShown() {
    // The bitmap on screen stays until a frame without it has been drawn.
    m_retired = std::move(m_image);
    if (!isVisible()) m_retired.release();
}

// The message comes from messageFor, with kGeneric as the fallback; both bitmaps go, and false is
// reported through a copy of the handler.
void NativeDocumentView::fail(std::exception_ptr failure) {
    if (m_disposed) return;
    m_state.busy = false;
    m_state.error = messageFor(failure, QString::fromLatin1(kGeneric));
    m_canvas->setImage(nullptr);
    m_image.release();
    m_retired.release();
    render();
    if (auto told = m_onResult) told(false);
}

// Ignored while a page renders, on the first page, or with no open document.
void NativeDocumentView::previousPage() {
    if (m_state.busy || m_state.page <= 0 || !m_documentOpen) return;
    startDetached(renderPage(m_state.page - 1));
}

void NativeDocumentView::nextPage() {
    if (m_state.busy || m_state.page + 1 >= m_state.pageCount || !m_documentOpen) return;
    startDetached(renderPage(m_state.page + 1));
}

void NativeDocumentView::setTransform(const QTransform& transform) {
    m_state.transform = transform;
    m_canvas->setTransform(transform);
    render();
}

// Each zoom step multiplies by kZoomStep or its reciprocal, and reset returns to the identity
// transform.
void NativeDocumentView::zoomIn() { setTransform(PanZoomView::steppedZoom(m_state.transform, kZoomStep)); }
void NativeDocumentView::zoomOut() { setTransform(PanZoomView::steppedZoom(m_state.transform, 1 / kZoomStep)); }
void NativeDocumentView::resetZoom() { setTransform(QTransform()); }

// Derives every control from m_state: page controls show only for PDFs, the canvas, controls and
// watermark caption only with an image and no error, and the page label counts from 1.
void NativeDocumentView::render() {
    const bool showing = hasImage() && m_state.error.isEmpty();
    const bool pdf = m_state.kind == Kind::Pdf;
    m_progress->setVisible(m_state.busy);
    m_error->setVisible(!m_state.error.isEmpty());
    m_error->setText(m_state.error);
    m_controls->setVisible(showing);
    m_previous->setVisible(pdf);
    m_pageText->setVisible(pdf);
    m_next->setVisible(pdf);
    m_previous->setEnabled(!m_state.busy && m_state.page > 0);
    m_next->setEnabled(!m_state.busy && m_state.page + 1 < m_state.pageCount);
    m_pageText->setText(tr("Page %1 of %2").arg(m_state.page + 1).arg(m_state.pageCount));
    m_canvas->setVisible(showing);
    m_caption->setVisible(showing);
    m_caption->setText(QStringLiteral("Private document · ") + m_state.watermarkId);
    emit rendered();
}

}  // namespace corvalix::app
