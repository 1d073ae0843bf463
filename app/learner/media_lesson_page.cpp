/*
 * Plays one academy's recorded lesson, audio or video, through a host-side player. Opening fetches
 * the lesson three times through the protected API and checks that the revision stays the same
 * each time. It checks every part's index, size and digest, reads back any saved position, and
 * hands each verified part to the player before authorizing and sealing. Two timers then
 * re-authorize the lesson and poll the player, saving the position once it has moved a second or
 * more. Each asynchronous step is tied to a ScreenLock generation, so a lock or a newer opening
 * makes its late results stale. m_busy keeps opening and completing apart from refreshes, polls
 * and the controls.
 */
#include "media_lesson_page.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/screen_lock.h"
#include "app/kit/screen_work.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/service/route.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include <openssl/sha.h>

namespace corvalix::app {

namespace {

// Height handed to WatermarkedLesson each time buildPlayerArea wraps a new surface.
constexpr int kWatermarkHeight = 440;

// Gives an empty string for a non-object, a missing key or a non-string value, so callers compare
// text without branching.
QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts only JSON integers: 1.5, "12" or a missing key give nullopt.
std::optional<qint64> integerOf(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // An unsigned value above the qint64 maximum, such as 2^63, would turn negative in
    // get<qint64>, so it is refused here instead.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return it->get<qint64>();
}

// True only for a real boolean true; the string "true" or the number 1 read as false.
bool flagOf(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Every validation failure leaves by this throw and reaches fail() through the catch at the end of
// each run coroutine.
[[noreturn]] void failWith(const char* text) { throw NativeFailure(QString::fromUtf8(text)); }

// One part as the media object promises it, recorded before any bytes are requested.
struct PartPlan {
    qint64 index = 0;
    qint64 size = 0;
    std::string sha256;
};

// Exactly 64 lowercase hex characters, the form sha256Hex produces, so a plain string comparison
// decides the match; an uppercase digest is refused.
bool lowerHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The media object's parts, checked before anything reaches the host: each "index" a non-negative
// integer (it goes into the path), each size within the answer limit, and the sizes adding up to
// the size the host is told at "begin".
std::vector<PartPlan> planOf(const Json& media) {
    // The top-level size and duration must be non-negative integers; mime and sha256 only need to
    // be strings here.
    const auto size = integerOf(media, "size");
    const auto duration = integerOf(media, "durationMs");
    if (!size || *size < 0 || !duration || *duration < 0 || !media.contains("mime") || !media["mime"].is_string() ||
        !media.contains("sha256") || !media["sha256"].is_string())
        failWith(MediaLessonPage::kUnavailable);
    // A missing or malformed parts list reads as an unavailable lesson, while a bad individual
    // part reads as an integrity failure.
    const auto parts = media.find("parts");
    if (parts == media.end() || !parts->is_array()) failWith(MediaLessonPage::kUnavailable);
    std::vector<PartPlan> plan;
    qint64 total = 0;
    // An empty list passes only when size is 0; with any other size the final total check fails.
    for (const auto& part : *parts) {
        const auto index = integerOf(part, "index");
        const auto partSize = integerOf(part, "size");
        if (!index || *index < 0 || *index > 999999999 || !partSize || *partSize < 0 ||
            *partSize > MediaLessonPage::kMaxPart || !part.contains("sha256") || !part["sha256"].is_string() ||
            !lowerHexDigest(part["sha256"].get<std::string>()))
            failWith(MediaLessonPage::kIntegrity);
        total += *partSize;
        // The running total is checked after each part, so sizes 600 then 500 against a size of
        // 1000 stop at the second part.
        if (total > *size) failWith(MediaLessonPage::kIntegrity);
        plan.push_back({*index, *partSize, part["sha256"].get<std::string>()});
    }
    // Parts must cover the size exactly: 400 and 500 against 1000 fail here.
    if (total != *size) failWith(MediaLessonPage::kIntegrity);
    return plan;
}

// Hashes the bytes in one call into 32 raw bytes and writes each one high nibble first, so 0xA7
// becomes "a7", giving 64 characters.
std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
    unsigned char raw[SHA256_DIGEST_LENGTH];
    SHA256(data, size, raw);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Overwrites a part's bytes when the step that holds them ends, whichever way.
struct WipeOnExit {
    std::vector<std::uint8_t>& bytes;
    const std::function<void(qsizetype, bool)>& told;
    // Runs at the end of each loop pass in runOpen, whether the pass ends normally or by a throw,
    // so rejected bytes are also cleared.
    ~WipeOnExit() {
        if (bytes.empty()) return;  // handed over: the channel's copy is wiped after the host read it
        explicit_bzero(bytes.data(), bytes.size());
        // The hook gets the byte count and whether every byte now reads zero; it is the
        // onPartWiped callback from the options.
        if (told) told(qsizetype(bytes.size()), std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    }
};

// Routes are built outside the coroutines: braced lists inside one trip GCC 12.
QString lessonRoute(const QString& academyId, const QString& lessonId) {
    // Also the base of the part and completion paths, so all of them share one form of the ids.
    return nativeRoute({QStringLiteral("academies"), academyId, QStringLiteral("lessons"), lessonId});
}

// Ties each part request to the revision read by the first fetch.
QString partQuery(const QString& revision) {
    return queryString({{QStringLiteral("view"), QStringLiteral("learner")}, {QStringLiteral("revision"), revision}});
}

// The same shape runOpen reads back, answers.positionMs, so a saved position becomes the resume
// offer at the next opening.
Json positionRecord(int version, qint64 positionMs) {
    return {{"baseVersion", 0}, {"version", version}, {"answers", {{"positionMs", positionMs}}}};
}

// Errors of closing are of no interest: the playback is gone either way.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
    // Used before each opening and by closePlayer, so a failed close never stops an opening or a
    // lock.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

// ---- MediaSurface -------------------------------------------------------------------------------

MediaSurface::MediaSurface(QWidget* parent) : QWidget(parent) {
    // Fixed height with free width; surfaceRect fits the picture inside it.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Recording"));
}

void MediaSurface::setVideo(bool video) {
    // render calls this on every pass, so an unchanged kind causes no repaint.
    if (video == m_video) return;
    m_video = video;
    setAccessibleName(video ? tr("Video recording") : tr("Audio recording"));
    update();
}

void MediaSurface::setSurface(int texture, int width, int height, int rotation) {
    // Reduces any rotation to 0–3 quarter turns, negatives included: -90 gives (-1 % 4 + 4) % 4 =
    // 3, 450 gives 1, and 45 truncates to 0.
    const int turns = ((rotation / 90) % 4 + 4) % 4;
    const QSize size(std::max(0, width), std::max(0, height));
    // Skipped when nothing changed, since each poll's render passes the same values.
    if (texture == m_texture && size == m_size && turns == m_quarterTurns) return;
    m_texture = texture;
    m_size = size;
    m_quarterTurns = turns;
    update();
}

// Swaps width and height for odd turns, then fits and centres: 1920x1080 turned once in an 800x440
// widget becomes 247.5x440 at x = 276.25.
QRectF MediaSurface::surfaceRect() const {
    if (!showsSurface()) return {};
    QSizeF turned = (m_quarterTurns % 2) ? QSizeF(m_size.height(), m_size.width()) : QSizeF(m_size);
    turned.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return {QPointF((width() - turned.width()) / 2, (height() - turned.height()) / 2), turned};
}

// Paints the background, then either the area the host surface takes or a line drawing of the
// media kind.
void MediaSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColours colours = themeColours();
    p.fillRect(rect(), colours.surfaceContainer);
    if (showsSurface()) {
        // The host draws its protected surface here; this build has no surface to compose, so the
        // area it occupies is shown.
        p.fillRect(surfaceRect(), QColor(0x10, 0x14, 0x13));
        return;
    }
    const QPointF c = rect().center();
    p.setPen(QPen(colours.primary, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Video drawing: a 120x88 frame with five holes along its top and bottom edges and a filled
    // play triangle.
    if (m_video) {
        const QRectF frame(c.x() - 60, c.y() - 44, 120, 88);
        p.drawRoundedRect(frame, 10, 10);
        p.setBrush(colours.primary);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i) {
            const qreal x = frame.left() + 12 + i * 22;
            p.drawRoundedRect(QRectF(x, frame.top() + 8, 10, 8), 2, 2);
            p.drawRoundedRect(QRectF(x, frame.bottom() - 16, 10, 8), 2, 2);
        }
        QPainterPath play;
        play.moveTo(c.x() - 12, c.y() - 16);
        play.lineTo(c.x() + 18, c.y());
        play.lineTo(c.x() - 12, c.y() + 16);
        play.closeSubpath();
        p.drawPath(play);
    } else {
        // Audio drawing: ten bars 14 px apart, centred, so the first sits 14 × 9 / 2 = 63 px left
        // of centre.
        static const int heights[] = {18, 42, 70, 48, 90, 56, 30, 64, 38, 20};
        const qreal step = 14;
        const qreal left = c.x() - step * (std::size(heights) - 1) / 2.0;
        for (std::size_t i = 0; i < std::size(heights); ++i) {
            const qreal x = left + step * qreal(i);
            p.drawLine(QPointF(x, c.y() - heights[i] / 2.0), QPointF(x, c.y() + heights[i] / 2.0));
        }
    }
}

// ---- MediaLessonPage ----------------------------------------------------------------------------

MediaLessonPage::MediaLessonPage(NativeApi& api, QString academyId, QString accountId, QString lessonId,
                                 QWidget* parent)
    : MediaLessonPage(api, std::move(academyId), std::move(accountId), std::move(lessonId), Options{}, parent) {}

// The work object and lifecycle come from the options when given, otherwise defaults built from
// the API's messenger and the app.
MediaLessonPage::MediaLessonPage(NativeApi& api, QString academyId, QString accountId, QString lessonId,
                                 Options options, QWidget* parent)
    : QWidget(parent),
      m_api(api),
      m_academyId(std::move(academyId)),
      m_accountId(std::move(accountId)),
      m_lessonId(std::move(lessonId)),
      m_options(std::move(options)),
      m_work(m_options.work ? m_options.work : ScreenWork::create(api.messenger())),
      m_player(api.messenger()) {
    setWindowTitle(tr(kTitle));
    // One cycle for the page's life; buildPlayerArea passes it to each WatermarkedLesson and
    // updates its identifier.
    m_cycle = new WatermarkCycle(WatermarkOverlay::kCycle, this);
    // The hooks give the lock its away text, a way to close the player, and applyLock, which
    // clears the lesson and shows the lock's text.
    m_lock = new ScreenLock(this,
                            ScreenLock::Hooks{QString::fromUtf8(kAway), [this] { closePlayer(); },
                                              [this](const QString& text) { applyLock(text); }},
                            m_options.lifecycle ? m_options.lifecycle : AppLifecycle::instance());

    const ui::CentredColumn page = ui::centredColumn(this, 1000, 12);
    QWidget* content = page.body;
    QVBoxLayout* column = page.column;

    m_lessonArea = new QWidget(content);
    auto* lessonColumn = new QVBoxLayout(m_lessonArea);
    lessonColumn->setContentsMargins(0, 0, 0, 0);
    lessonColumn->setSpacing(12);
    m_heading = new Heading(QString(), m_lessonArea);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    ui::setPixelFont(m_heading, 24, QFont::DemiBold);
    lessonColumn->addWidget(m_heading);

    auto* playerBox = new QWidget(m_lessonArea);
    m_playerHolder = new QVBoxLayout(playerBox);
    m_playerHolder->setContentsMargins(0, 0, 0, 0);
    lessonColumn->addWidget(playerBox);
    // The surface is made by buildPlayerArea once a lesson arrives.
    m_surface = nullptr;

    m_verifyingRow = new QWidget(m_lessonArea);
    auto* verifying = new QVBoxLayout(m_verifyingRow);
    verifying->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_verifyingRow);
    // Progress is counted in thousandths of the media size; render derives it from m_offset.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setAccessibleName(tr(kVerifying));
    verifying->addWidget(m_progress);
    verifying->addWidget(ui::text(tr(kVerifying), 14, QFont::Normal, m_verifyingRow));
    lessonColumn->addWidget(m_verifyingRow);

    m_controls = new QWidget(m_lessonArea);
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    auto* sliderRow = new QHBoxLayout();
    m_slider = new QSlider(Qt::Horizontal, m_controls);
    // A placeholder range; render sets 0 to duration() as soon as it runs.
    m_slider->setRange(0, 1);
    m_slider->setAccessibleName(tr("Playback position"));
    m_sliderLabel = ui::text(timeText(0), 14, QFont::Normal, m_controls);
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(m_sliderLabel);
    controls->addLayout(sliderRow);
    auto* buttons = new ui::FlowLayout(nullptr, 8);
    m_play = ui::button(tr("Play"), ui::Variant::Filled, m_controls);
    m_times = ui::text(QString(), 14, QFont::Normal, m_controls);
    m_resume = ui::button(QString(), ui::Variant::Outlined, m_controls);
    m_complete = ui::button(tr("Mark complete"), ui::Variant::Outlined, m_controls);
    buttons->addWidget(m_play);
    buttons->addWidget(m_times);
    buttons->addWidget(m_resume);
    buttons->addWidget(m_complete);
    controls->addLayout(buttons);
    lessonColumn->addWidget(m_controls);
    column->addWidget(m_lessonArea);

    m_errorLabel = new StatusMessage(content, 14);
    m_errorLabel->setObjectName(QStringLiteral("mediaError"));
    column->addWidget(m_errorLabel);

    m_reopen = ui::button(tr("Reopen recording"), ui::Variant::Filled, content);
    auto* reopenRow = new QHBoxLayout();
    reopenRow->addWidget(m_reopen);
    reopenRow->addStretch(1);
    column->addLayout(reopenRow);

    auto* footer = ui::text(tr(kFooter), 13, QFont::Normal, content);
    footer->setProperty("muted", true);
    column->addWidget(footer);
    column->addStretch(1);

    // open() itself refuses while busy, away or without working storage, so repeated clicks start
    // at most one opening.
    connect(m_reopen, &QPushButton::clicked, this, &MediaLessonPage::open);
    connect(m_play, &QPushButton::clicked, this, &MediaLessonPage::togglePlay);
    connect(m_resume, &QPushButton::clicked, this, &MediaLessonPage::resume);
    connect(m_complete, &QPushButton::clicked, this, &MediaLessonPage::complete);
    // "seek" goes out when the slider is let go or stepped, not on every step of a drag.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { seek(m_slider->value()); });
    // Clicks on the track and key steps seek at once; drag steps wait for the release, and a step
    // while the handle is held down is also left to the release.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        if (!m_slider->isSliderDown()) seek(m_slider->sliderPosition());
    });
    // Only the label follows a drag, since render leaves the slider alone while it is held.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { m_sliderLabel->setText(timeText(value)); });

    m_refreshTimer.setInterval(m_options.refreshInterval);
    m_pollTimer.setInterval(m_options.pollInterval);
    // Both timers run from construction; refresh() and poll() return early until a lesson is
    // shown.
    connect(&m_refreshTimer, &QTimer::timeout, this, &MediaLessonPage::refresh);
    connect(&m_pollTimer, &QTimer::timeout, this, &MediaLessonPage::poll);
    m_refreshTimer.start();
    m_pollTimer.start();

    // Three starts: no working storage locks with its failure text, an inactive lock shows the
    // away message, otherwise the page renders and opens.
    if (!m_work->available()) {
        m_lock->lock(m_work->failure().value_or(QString::fromUtf8(ScreenWork::kUnavailableText)));
    } else if (!m_lock->active()) {
        m_error = tr(kAway);
        render();
    } else {
        render();
        open();
    }
}

// Timers stop first so no new run starts, then the gate is invalidated so pending coroutines find
// their generation stale before the player closes.
MediaLessonPage::~MediaLessonPage() {
    m_refreshTimer.stop();
    m_pollTimer.stop();
    m_lock->gate().invalidate();
    closePlayer();
    m_work->retire();
}

// Minutes and two-digit seconds, negatives as 0 and minutes unwrapped: 125400 ms gives "2:05",
// 3725000 ms gives "62:05".
QString MediaLessonPage::timeText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Never below 1, so the slider range and the step divisions in render are never 0; with no player
// state it is 1.
qint64 MediaLessonPage::duration() const {
    const auto d = m_playerState ? integerOf(*m_playerState, "durationMs") : std::nullopt;
    return d ? std::clamp<qint64>(*d, 1, kMaxDuration) : 1;
}

// Clamped to 0..duration(), so a position past a short reported duration still fits the slider.
qint64 MediaLessonPage::position() const {
    const auto p = m_playerState ? integerOf(*m_playerState, "positionMs") : std::nullopt;
    return std::clamp<qint64>(p.value_or(0), 0, duration());
}

// Detached, with failures dropped, so lock hooks and the destructor never wait on the host.
void MediaLessonPage::closePlayer() { startDetached(ignoringFailure(m_player.close())); }

// Everything the step needs is copied out of the page first, so the inner coroutine never touches
// the page, and the whole step is bounded by fetchLimit.
QCoro::Task<Json> MediaLessonPage::fetch() {
    NativeApi& api = m_api;
    const bool active = m_lock->active();
    // Non-plain ids leave the path empty; the step then fails as unavailable, but only after the
    // protection check.
    const bool plain = plainSegment(m_academyId) && plainSegment(m_lessonId);
    const QString path = plain ? lessonRoute(m_academyId, m_lessonId) + QStringLiteral("?view=learner") : QString();
    auto step = [](NativeApi& api, bool active, QString path) -> QCoro::Task<Json> {
        if (!active || !co_await api.protect()) failWith(kProtection);
        if (path.isEmpty()) failWith(kUnavailable);
        Json payload = co_await api.call(path);
        if (!payload.is_object() || !payload.contains("media") || !payload["media"].is_object() ||
            !validWatermarkId(payload.value("watermarkId", Json())) || !payload.contains("revision") ||
            !payload["revision"].is_string())
            failWith(kUnavailable);
        co_return payload;
    };
    co_return co_await withTimeout(step(api, active, path), m_options.fetchLimit);
}

// Failures from a superseded generation are dropped, so a late error from an abandoned opening
// cannot lock the current one.
void MediaLessonPage::fail(std::exception_ptr failure, std::uint64_t generation) {
    if (!m_lock->current(generation)) return;
    m_lock->lock(messageFor(std::move(failure), tr(kStopped)));
}

// Clearing the lesson makes render hide the lesson area and delete the player wrapper.
void MediaLessonPage::applyLock(const QString& text) {
    m_lesson.reset();
    m_playerState.reset();
    m_error = text;
    render();
}

void MediaLessonPage::open() {
    // Refuses while busy, away or without working storage.
    if (m_busy || !m_lock->active() || !m_work->available()) return;
    startDetached(runOpen());
}

QCoro::Task<> MediaLessonPage::runOpen() {
    QPointer<MediaLessonPage> self(this);
    const auto work = m_work;
    const auto onWiped = m_options.onPartWiped;
    m_busy = true;
    m_offset = 0;
    m_error = tr(kPreparing);
    // This opening's generation; every check after an await compares against it.
    const auto g = m_lock->gate().begin();
    // self is tested first, so the lock is never reached after the page is gone.
    auto current = [&] { return self && m_lock->current(g); };
    render();
    try {
        // Ids become path segments: anything but a plain segment is refused, as the proof signs the
        // path exactly as sent.
        if (!plainSegment(m_academyId) || !plainSegment(m_lessonId)) failWith(kUnavailable);
        const QString root = lessonRoute(m_academyId, m_lessonId);
        // Any previous playback is closed before the lesson is fetched again.
        co_await ignoringFailure(m_player.close());
        if (!current()) throw PlaybackError("stale");
        const Json first = co_await fetch();
        if (!current()) throw PlaybackError("stale");
        const Json media = first["media"];
        const std::vector<PartPlan> plan = planOf(media);
        const QString revision = textOf(first, "revision");
        // Safe to dereference: planOf has already required a non-negative durationMs.
        const qint64 mediaDuration = *integerOf(media, "durationMs");

        // Pending writes finish before the store moves to a new scope, so none land under the
        // wrong lesson.
        co_await work->drain();
        if (!current()) throw PlaybackError("stale");
        work->store()->release();
        // The scope includes origin, account, academy, lesson and revision, so a new revision
        // starts with no saved position.
        m_scope = AttemptDraftStore::scope(m_api.origin().toString(), m_accountId, m_academyId,
                                           QStringLiteral("media:") + m_lessonId + QLatin1Char(':') + revision);
        work->store()->acquire(m_scope);
        const std::optional<Json> record = co_await work->store()->read(m_scope);
        if (!current()) throw PlaybackError("stale");
        std::optional<qint64> saved;
        if (record && record->is_object() && record->contains("answers") && (*record)["answers"].is_object() &&
            (*record)["answers"].contains("positionMs")) {
            saved = integerOf((*record)["answers"], "positionMs");
            // The record stays as it is: nothing is written before the learner reopens.
            if (!saved || *saved < 0 || *saved > mediaDuration) failWith(kRecoveryAttention);
        }

        // The second fetch checks that the revision did not change while the plan and saved
        // position were read.
        const Json second = co_await fetch();
        if (!current()) throw PlaybackError("stale");
        if (textOf(second, "revision") != revision) failWith(kChanged);

        co_await m_player.begin(media);
        // A player begun for a stale opening is closed at once rather than left running.
        if (!current()) {
            closePlayer();
            throw PlaybackError("stale");
        }
        // The lesson is shown before the parts arrive, so the verifying row and progress bar are
        // visible during the appends.
        m_lesson = second;
        m_media = media;
        m_resumeMs = saved.value_or(0);
        m_confirmed = false;
        m_playerState.reset();
        render();

        const QString query = partQuery(revision);
        for (const PartPlan& part : plan) {
            // Parts are requested in plan order, and each append's offset is the sum of the
            // earlier sizes: sizes 400 and 600 go to offsets 0 and 400.
            Json answer = co_await m_api.call(root + QStringLiteral("/media/parts/") + QString::number(part.index) + query);
            std::vector<std::uint8_t> bytes;
            WipeOnExit wipe{bytes, onWiped};
            // The bytes are moved out of the answer before wipeBytes runs, so only this vector
            // still holds them.
            if (answer.is_object() && answer.contains("bytes") && answer["bytes"].is_binary())
                bytes = std::move(static_cast<std::vector<std::uint8_t>&>(answer["bytes"].get_binary()));
            // Whatever else the answer carried is no longer needed either.
            wipeBytes(answer);
            // A part is taken only when its length, revision, watermark id, declared digest and
            // computed digest all match what the plan and first fetch promised.
            const bool accepted = answer.is_object() && answer.contains("bytes") && answer["bytes"].is_binary() &&
                                  qint64(bytes.size()) == part.size && textOf(answer, "revision") == revision &&
                                  validWatermarkId(answer.value("watermarkId", Json())) &&
                                  answer.value("sha256", Json()).is_string() &&
                                  answer["sha256"].get<std::string>() == part.sha256 &&
                                  sha256Hex(bytes.data(), bytes.size()) == part.sha256;
            if (!accepted) failWith(kIntegrity);
            // Staleness is checked after verification; a throw here still leaves the bytes to
            // WipeOnExit.
            if (!current()) throw PlaybackError("stale");
            Json append = Json::object();
            append["offset"] = m_offset;
            // Moving the bytes into the append leaves the local vector empty, which tells
            // WipeOnExit they were handed over.
            append["bytes"] = Json::binary(std::move(bytes));
            co_await m_player.command("append", std::move(append));
            if (!current()) throw PlaybackError("stale");
            m_offset += part.size;
            render();
        }

        // A third fetch just before authorize and seal, so the player is never authorized for a
        // revision that changed during the download.
        const Json third = co_await fetch();
        if (!current()) throw PlaybackError("stale");
        if (textOf(third, "revision") != revision) failWith(kChanged);
        co_await m_player.command("authorize");
        co_await m_player.command("seal");
        // Only a current opening adopts the last answer and clears the preparing message.
        if (current()) {
            m_lesson = third;
            m_error.clear();
        }
    } catch (...) {
        // The "stale" throws end here and are dropped by fail(), since the generation has moved
        // on.
        if (self) fail(std::current_exception(), g);
    }
    // Busy is cleared however the opening ended, which lets refresh, poll and the controls run
    // again.
    if (self) {
        m_busy = false;
        render();
    }
}

void MediaLessonPage::refresh() {
    // A refresh would interleave "authorize" with the appends of an opening, so it waits for it.
    if (!m_lesson || m_refreshing || m_busy) return;
    startDetached(runRefresh());
}

QCoro::Task<> MediaLessonPage::runRefresh() {
    QPointer<MediaLessonPage> self(this);
    // The flag stops a timer tick from starting a second refresh while one is pending.
    m_refreshing = true;
    // Reads the current generation without starting a new one, so a lock or a new opening makes
    // this refresh stale.
    const auto g = m_lock->gate().generation();
    try {
        const Json fresh = co_await fetch();
        if (self && m_lock->current(g)) {
            // A revision change seen on refresh locks the page with its own message instead of
            // reloading.
            if (!m_lesson || textOf(fresh, "revision") != textOf(*m_lesson, "revision")) failWith(kTrainerChanged);
            co_await m_player.command("authorize");
            if (self && m_lock->current(g)) {
                m_lesson = fresh;
                render();
            }
        }
    } catch (...) {
        if (self) fail(std::current_exception(), g);
    }
    if (self) m_refreshing = false;
}

// Polls are skipped during an opening or completion and while one is still pending.
void MediaLessonPage::poll() {
    if (!m_lesson || m_busy || m_polling) return;
    startDetached(runPoll());
}

QCoro::Task<> MediaLessonPage::runPoll() {
    QPointer<MediaLessonPage> self(this);
    const auto work = m_work;
    m_polling = true;
    const auto g = m_lock->gate().generation();
    try {
        const Json state = co_await m_player.state();
        if (self && m_lock->current(g)) {
            // A player reporting an error locks the page like any other failure.
            if (flagOf(state, "error")) throw PlaybackError("decoder failed");
            m_playerState = state;
            const qint64 at = integerOf(state, "positionMs").value_or(0);
            // Playback counts as confirmed once the position passes 0 and, for video/mp4, at least
            // one frame is reported; it then stays confirmed.
            if (!m_confirmed) {
                const bool video = textOf(m_media, "mime") == QLatin1String("video/mp4");
                m_confirmed = at > 0 && (!video || integerOf(state, "frames").value_or(0) > 0);
            }
            // Movement is measured from the last saved position, or from the start before any save.
            const qint64 from = std::max<qint64>(m_lastSavedMs, 0);
            // The saved value is capped at the media's duration, or is the position itself when
            // that duration is missing.
            const qint64 saved = std::min(at, integerOf(m_media, "durationMs").value_or(at));
            // Saved only after moving at least 1000 ms either way: last saved 4000, at 4800 is
            // skipped, at 5000 or 3000 is saved; position 0 is never saved.
            const bool moved = at > 0 && (at > from ? at - from : from - at) >= 1000;
            render();
            if (moved) {
                // Updated before the write, so the next poll measures from here even while the
                // write is pending.
                m_lastSavedMs = at;
                co_await work->write(m_scope, positionRecord(++m_version, saved));
            }
        }
    } catch (...) {
        if (self) fail(std::current_exception(), g);
    }
    if (self) m_polling = false;
}

void MediaLessonPage::complete() {
    // Completion needs confirmed playback and no other opening or completion in progress.
    if (m_busy || !m_lesson || !m_confirmed) return;
    startDetached(runComplete());
}

QCoro::Task<> MediaLessonPage::runComplete() {
    QPointer<MediaLessonPage> self(this);
    m_busy = true;
    render();
    const auto g = m_lock->gate().generation();
    try {
        const Json fresh = co_await fetch();
        if (self && m_lock->current(g) && m_lesson) {
            const QString revision = textOf(*m_lesson, "revision");
            // The completion is only posted for the revision that was opened, and the body names
            // that revision.
            if (textOf(fresh, "revision") != revision) failWith(kChanged);
            CallOptions post;
            post.method = QStringLiteral("POST");
            Json body = Json::object();
            body["revision"] = revision.toStdString();
            post.data = std::move(body);
            co_await m_api.call(lessonRoute(m_academyId, m_lessonId) + QStringLiteral("/media/complete?view=learner"),
                                post);
            if (self && m_lock->current(g) && m_lesson) {
                (*m_lesson)["completed"] = true;
                m_error = tr(kCompleted);
            }
        }
    } catch (...) {
        if (self) fail(std::current_exception(), g);
    }
    if (self) {
        m_busy = false;
        render();
    }
}

// Player command failures lock the page unless the generation has moved on.
QCoro::Task<> MediaLessonPage::runCommand(std::string method, Json arguments) {
    QPointer<MediaLessonPage> self(this);
    const auto g = m_lock->gate().generation();
    try {
        co_await m_player.command(std::move(method), std::move(arguments));
    } catch (...) {
        if (self) fail(std::current_exception(), g);
    }
}

void MediaLessonPage::togglePlay() {
    if (!m_lesson || m_busy || !m_playerState || !flagOf(*m_playerState, "ready")) return;
    // Play or pause is chosen from the last polled state, so a quick second click before the next
    // poll sends the same command again.
    startDetached(runCommand(flagOf(*m_playerState, "playing") ? "pause" : "play", Json::object()));
}

void MediaLessonPage::seek(qint64 positionMs) {
    if (!m_lesson || m_busy || !m_playerState || !flagOf(*m_playerState, "ready")) return;
    // Negative positions are sent as 0.
    startDetached(runCommand("seek", Json{{"positionMs", std::max<qint64>(0, positionMs)}}));
}

void MediaLessonPage::resume() {
    if (!m_lesson || m_busy || !m_playerState || !flagOf(*m_playerState, "ready") || m_resumeMs <= 0) return;
    // Without a duration from the host the media's own bounds the seek, so the offer is not lost
    // to a 1 ms range.
    const auto stateDuration = integerOf(*m_playerState, "durationMs");
    // With a host duration of 0 or none, the media's duration bounds the seek: a 90000 ms offer on
    // a 60000 ms recording seeks to 60000.
    const qint64 bound = stateDuration && *stateDuration > 0 ? std::min(*stateDuration, kMaxDuration)
                                                             : integerOf(m_media, "durationMs").value_or(0);
    if (bound <= 0) return;
    const qint64 to = std::clamp<qint64>(m_resumeMs, 0, bound);
    // The offer is used once; clearing it hides the resume button.
    m_resumeMs = 0;
    render();
    startDetached(runCommand("seek", Json{{"positionMs", to}}));
}

void MediaLessonPage::buildPlayerArea() {
    // With no lesson the wrapper is deleted and the surface pointer forgotten, so the next lesson
    // builds a fresh pair.
    if (!m_lesson) {
        if (m_watermarked) delete m_watermarked.data();
        m_surface = nullptr;
        m_shownWatermark.clear();
        return;
    }
    const QString id = textOf(*m_lesson, "watermarkId");
    // One cycle for the screen's life: a refresh's new identifier changes the label in place.
    m_cycle->setIdentifier(id);
    m_shownWatermark = id;
    // The wrapper is built once per shown lesson; later renders only update the identifier.
    if (m_watermarked) return;
    m_surface = new MediaSurface();
    auto* lesson = new WatermarkedLesson(Json(id.toStdString()), m_surface, kWatermarkHeight, nullptr,
                                         WatermarkOverlay::kCycle, m_cycle);
    m_watermarked = lesson;
    m_playerHolder->addWidget(lesson);
}

// Redraws every widget from the page state; it is called after each change and ends by emitting
// rendered().
void MediaLessonPage::render() {
    const bool shown = m_lesson.has_value();
    buildPlayerArea();
    m_lessonArea->setVisible(shown);
    const bool ready = m_playerState && flagOf(*m_playerState, "ready");
    const bool completed = shown && flagOf(*m_lesson, "completed");
    if (shown) {
        const QString title = textOf(*m_lesson, "title");
        m_heading->setText(title.isEmpty() ? tr(kDefaultHeading) : title);
        if (m_surface) {
            m_surface->setVideo(textOf(m_media, "mime") == QLatin1String("video/mp4"));
            if (m_playerState) {
                m_surface->setSurface(int(integerOf(*m_playerState, "texture").value_or(-1)),
                                      int(integerOf(*m_playerState, "width").value_or(0)),
                                      int(integerOf(*m_playerState, "height").value_or(0)),
                                      int(integerOf(*m_playerState, "rotation").value_or(0)));
            } else {
                m_surface->setSurface(-1, 0, 0, 0);
            }
        }
    }
    // The verifying row shows only while an opening runs and the player has not yet reported a
    // state.
    m_verifyingRow->setVisible(shown && m_busy && !m_playerState);
    const qint64 size = integerOf(m_media, "size").value_or(0);
    // Thousandths of the bytes appended: 250000 of 1000000 gives 250; an unknown or zero size
    // shows 0.
    m_progress->setValue(size > 0 ? int(std::clamp<qint64>(m_offset * 1000 / size, 0, 1000)) : 0);

    const qint64 d = duration();
    const qint64 p = position();
    // A held slider is left alone so the state update does not snap it back during a drag.
    if (!m_slider->isSliderDown()) {
        // Signals are blocked so moving the slider from here is not taken as the learner's move.
        const QSignalBlocker quiet(m_slider);
        m_slider->setRange(0, int(d));
        m_slider->setValue(int(p));
        // Page steps are a tenth of the duration up to 10 s, single steps a hundredth up to 5 s,
        // each at least 1: 60000 ms gives 6000 and 600.
        m_slider->setPageStep(int(std::max<qint64>(1, std::min<qint64>(10000, d / 10))));
        m_slider->setSingleStep(int(std::max<qint64>(1, std::min<qint64>(5000, d / 100))));
        m_sliderLabel->setText(timeText(p));
    }
    // The controls work only when the player is ready and no opening or completion is running.
    const bool controls = ready && !m_busy;
    m_slider->setEnabled(controls);
    const bool playing = m_playerState && flagOf(*m_playerState, "playing");
    m_play->setText(playing ? tr("Pause") : tr("Play"));
    m_play->setEnabled(controls);
    m_times->setText(timeText(p) + QStringLiteral(" / ") + timeText(d));
    m_resume->setVisible(m_resumeMs > 0);
    m_resume->setText(tr("Resume at ") + timeText(m_resumeMs));
    m_resume->setEnabled(controls);
    m_complete->setText(completed ? tr("Completed") : tr("Mark complete"));
    m_complete->setEnabled(controls && m_confirmed && !completed);

    using Kind = StatusMessage::Kind;
    // The kind is chosen by matching the text against known messages: the completion text is
    // success, preparing or verifying is progress, and any other text is an error.
    const Kind kind = m_error == tr(kCompleted)                                    ? Kind::Success
                      : m_error == tr(kPreparing) || m_error == tr(kVerifying) ? Kind::Progress
                                                                                   : Kind::Error;
    m_errorLabel->setMessage(kind, m_error);
    // Reopening is offered whenever no lesson is shown, and is disabled with a preparing label
    // while an opening runs.
    m_reopen->setVisible(!shown);
    m_reopen->setText(m_busy ? tr("Preparing…") : tr("Reopen recording"));
    m_reopen->setEnabled(!m_busy);
    emit rendered();
}

}  // namespace corvalix::app
