/*
 * Lets staff pick a course and an audio or video lesson, choose a local file for it, then send the
 * file to the academy in parts and publish it. Each public action goes through run, which allows
 * one action at a time, records its Completion and turns any failure into the page message. All
 * state sits in a shared Session held by the running coroutines, so an action can outlive the
 * widget; they check gone after their awaits. Selecting a lesson acquires the draft store for that
 * lesson's scope, where the upload record (id, path, size, sha256) is saved, and the file is
 * rehashed before and during sending.
 */
#include "media_upload_page.h"

#include "app/common/completion.h"
#include "app/common/detached.h"
#include "app/kit/failure.h"
#include "app/kit/heading.h"
#include "app/kit/screen_work.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/selected_source.h"
#include "app/service/native_api.h"
#include "app/service/route.h"
#include "staff_json.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <map>

#include <openssl/crypto.h>
#include <qcoro/qcorotimer.h>

namespace corvalix::app::staff {

using namespace std::chrono_literals;

// Shared by the page and every running step through SessionPtr.
struct MediaUploadPage::Session {
    Session(NativeApi& a, QString academy, QString account, MediaUploadOptions o)
        : api(a), academyId(std::move(academy)), accountId(std::move(account)), options(std::move(o)) {}

    NativeApi& api;
    QString academyId, accountId;
    MediaUploadOptions options;
    std::shared_ptr<ScreenWork> work;
    State state;
    // Set by the destructor; steps test it after awaits before drawing or changing what the page
    // shows.
    bool gone = false;
    // Completion of the latest action; settled() and the destructor wait on it.
    std::shared_ptr<Completion> running;
    // Draws the page; empty once the page is gone.
    std::function<void()> changed;

    void notify() const {
        if (changed) changed();
    }
    QString root() const { return nativeRoute({QStringLiteral("academies"), academyId}); }
    // Dereferences lessonId, so only valid after a lesson is selected: the root followed by
    // "/lessons/<lesson>/media/uploads".
    QString uploads() const {
        return root() + QStringLiteral("/lessons/") + pathSegment(*state.lessonId) + QStringLiteral("/media/uploads");
    }
};

namespace {

using Session = MediaUploadPage::Session;
using SessionPtr = std::shared_ptr<Session>;
using Action = QCoro::Task<> (*)(SessionPtr, QString);

// Raised as a native failure with status 0; run catches it and shows a message for it.
[[noreturn]] void fail(const char* text) { raiseNativeFailure(QString::fromUtf8(text), 0); }

std::string utf8(const QString& text) { return text.toStdString(); }

// Cleanses only a buffer this QByteArray alone owns; an empty or shared one is left as it is.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

QCoro::Task<Json> get(SessionPtr s, QString path) {
    auto call = s->api.call(std::move(path));
    co_return co_await std::move(call);
}

// wipeBody is passed through to the call; only part uploads set it.
QCoro::Task<Json> send(SessionPtr s, QString path, QString method, std::optional<Json> data = {}, bool wipeBody = false) {
    CallOptions options;
    options.method = std::move(method);
    options.data = std::move(data);
    options.wipeBody = wipeBody;
    auto call = s->api.call(std::move(path), std::move(options));
    co_return co_await std::move(call);
}

// Only entries with a plain id and a title; a malformed answer gives no choices instead of failing.
Json choices(const Json& answer, bool mediaLessonsOnly) {
    Json out = Json::array();
    if (!answer.is_array()) return out;
    for (const auto& item : answer) {
        if (!item.is_object()) continue;
        const QString id = textOf(item, "id");
        if (id.isEmpty() || !plainSegment(id)) continue;
        const QString kind = textOf(item, "kind");
        // With mediaLessonsOnly, an entry whose kind is neither "audio" nor "video" is dropped,
        // and the kept kind is copied into the entry.
        if (mediaLessonsOnly && kind != QLatin1String("audio") && kind != QLatin1String("video")) continue;
        Json entry{{"id", utf8(id)}, {"title", utf8(textOf(item, "title"))}};
        if (mediaLessonsOnly) entry["kind"] = utf8(kind);
        out.push_back(std::move(entry));
    }
    return out;
}

bool listed(const Json& list, const QString& id) {
    return std::any_of(list.begin(), list.end(), [&](const Json& e) { return textOf(e, "id") == id; });
}

// The version is the current time in milliseconds and the write goes to draftScope, which is set
// only once a lesson is selected.
QCoro::Task<> save(SessionPtr s, Json answers) {
    const Json record{{"baseVersion", 0}, {"version", QDateTime::currentMSecsSinceEpoch()}, {"answers", std::move(answers)}};
    auto writing = s->work->write(s->state.draftScope, record);
    co_await std::move(writing);
}

// Does nothing while no file has been chosen.
QCoro::Task<> saveRecord(SessionPtr s) {
    if (!s->state.uploadRecord) co_return;
    auto saving = save(s, *s->state.uploadRecord);
    co_await std::move(saving);
}

// SHA-256 of exactly `size` bytes of the source, read through a reader limited to that size; none
// when the source is shorter or longer than that now.
QCoro::Task<std::optional<QString>> digestOf(SelectedSource source, qint64 size) {
    auto opening = source.open(size);
    std::unique_ptr<SelectedReader> reader = co_await std::move(opening);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    bool changed = false;
    std::exception_ptr failure;
    try {
        // Each read asks for at most kPartSize bytes; an empty chunk means the source ended before
        // the recorded size.
        while (total < size && !changed) {
            auto reading = reader->read(std::min(MediaUploadPage::kPartSize, size - total));
            QByteArray chunk = co_await std::move(reading);
            if (chunk.isEmpty()) {
                changed = true;
                break;
            }
            hash.addData(chunk);
            total += chunk.size();
            wipe(chunk);
            // The window draws and takes clicks between chunks of a long file.
            co_await QCoro::sleepFor(0ms);
        }
        if (!changed) {
            // One byte more than recorded means the file grew.
            auto probing = reader->read(1);
            QByteArray more = co_await std::move(probing);
            changed = !more.isEmpty();
        }
    } catch (const NativeFailure& refusal) {
        if (refusal.message() == QLatin1String(SelectedSource::kTooLargeText))
            changed = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // The reader is closed on every path before a failure is rethrown.
    auto closing = reader->close();
    co_await std::move(closing);
    if (failure) std::rethrow_exception(failure);
    if (changed) co_return std::nullopt;
    co_return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<> loadLessons(SessionPtr s, QString courseId) {
    auto fetching = get(s, s->root() + QStringLiteral("/courses/") + pathSegment(courseId) + QStringLiteral("/lessons"));
    const Json answer = co_await std::move(fetching);
    if (s->gone) co_return;
    s->state.lessons = choices(answer, true);
}

// Lets go of the draft store held for the previous lesson and clears all lesson state; the course
// and its lesson list stay.
void releaseLesson(const SessionPtr& s) {
    if (s->work->store()) s->work->store()->release();
    s->state.lessonId.reset();
    s->state.uploadStatus.reset();
    s->state.uploadRecord.reset();
    s->state.sent = 0;
    s->state.part = 0;
}

QCoro::Task<> chooseCourseSteps(SessionPtr s, QString courseId) {
    releaseLesson(s);
    s->state.courseId = courseId;
    s->state.lessons = Json::array();
    // Drawn before the fetch so the emptied lesson list shows while lessons load.
    s->notify();
    auto loading = loadLessons(s, courseId);
    co_await std::move(loading);
}

QCoro::Task<> selectLessonSteps(SessionPtr s, QString lessonId) {
    releaseLesson(s);
    s->state.lessonId = lessonId;
    s->notify();
    auto fetching = get(s, s->uploads());
    Json status = co_await std::move(fetching);
    if (s->gone) co_return;
    // A bad status fails before the store is acquired, so nothing needs releasing here.
    if (!status.is_object()) throw ServiceDataError("upload status is not an object");
    // The scope combines origin, account, academy and lesson, so each lesson has its own draft.
    const QString scope = AttemptDraftStore::scope(s->api.origin().toString(), s->accountId, s->academyId,
                                                   QStringLiteral("media-upload:") + lessonId);
    s->state.draftScope = scope;
    s->work->store()->acquire(scope);
    auto reading = s->work->store()->read(scope);
    const std::optional<Json> draft = co_await std::move(reading);
    // The page closed during the read, so the store acquired just above is released here.
    if (s->gone) {
        s->work->store()->release();
        co_return;
    }
    // Shown only once this window holds the lesson, so a second window cannot choose a file for it.
    s->state.uploadStatus = std::move(status);
    if (draft && draft->is_object()) {
        const Json& answers = objectOf(*draft, "answers");
        // A draft without an id, such as the empty object cancelSteps saves, restores no record.
        if (!textOf(answers, "id").isEmpty()) s->state.uploadRecord = answers;
    }
}

// given is "course\nlesson" from the constructor; "c1\n" gives course c1 and no lesson, and an
// empty course stops after the course list.
QCoro::Task<> initializeSteps(SessionPtr s, QString given) {
    const QString courseId = given.section(QLatin1Char('\n'), 0, 0);
    const QString lessonId = given.section(QLatin1Char('\n'), 1, 1);
    auto fetching = get(s, s->root() + QStringLiteral("/courses"));
    const Json answer = co_await std::move(fetching);
    if (s->gone) co_return;
    s->state.courses = choices(answer, false);
    s->notify();
    if (courseId.isEmpty()) co_return;
    // A course missing from the list is fetched from the staff route and appended with its title.
    if (!listed(s->state.courses, courseId)) {
        // A course staff can edit but learners do not see yet.
        auto staffCourse = get(s, s->root() + QStringLiteral("/staff/courses/") + pathSegment(courseId));
        const Json course = co_await std::move(staffCourse);
        if (s->gone) co_return;
        s->state.courses.push_back({{"id", utf8(courseId)}, {"title", utf8(textOf(course, "title"))}});
    }
    s->state.courseId = courseId;
    auto loading = loadLessons(s, courseId);
    co_await std::move(loading);
    if (s->gone || lessonId.isEmpty()) co_return;
    // Only a lesson kept by choices, that is audio or video, may be preselected.
    if (!listed(s->state.lessons, lessonId)) fail(MediaUploadPage::kLessonUnavailableText);
    auto selecting = selectLessonSteps(s, lessonId);
    co_await std::move(selecting);
}

QCoro::Task<> chooseSteps(SessionPtr s, QString) {
    // A file is chosen only for a held lesson with no record yet; an existing record must be
    // cancelled first.
    if (!s->state.uploadStatus || s->state.uploadRecord) co_return;
    MethodChannel security(s->api.messenger(), "com.corvalix/security");
    auto picking = security.invoke("pickMediaFile");
    const Json answer = co_await std::move(picking);
    // A null answer ends the action with nothing changed.
    if (s->gone || answer.is_null()) co_return;
    if (!answer.is_string() || answer.get<std::string>().empty()) throw ServiceDataError("picker answer");
    const QString path = QString::fromStdString(answer.get<std::string>());
    SelectedSource source(s->api.messenger(), path);
    auto measuring = source.length();
    const qint64 size = co_await std::move(measuring);
    // Accepted sizes run from 1 to kMaxSize bytes.
    if (size < 1 || size > MediaUploadPage::kMaxSize) fail(MediaUploadPage::kSizeText);
    auto naming = source.name();
    const QString name = co_await std::move(naming);
    const auto mime = MediaUploadPage::mimeFor(name);
    const bool videoLesson = textOf(*s->state.uploadStatus, "kind") == QLatin1String("video");
    // The extension must fit the lesson kind: "clip.MP4" gives video/mp4, accepted only for a
    // video lesson; a wav or m4a file only for a lesson of another kind.
    if (!mime || (*mime == QLatin1String("video/mp4")) != videoLesson) fail(MediaUploadPage::kTypeText);
    auto hashing = digestOf(source, size);
    const std::optional<QString> digest = co_await std::move(hashing);
    // No digest means the file's length changed between measuring and hashing.
    if (!digest) fail(MediaUploadPage::kChangedWhileChoosingText);
    if (s->gone || !s->state.uploadStatus) co_return;
    // The record keeps the lesson status version and a fresh id, and is saved before the message
    // is shown.
    s->state.uploadRecord = Json{{"id", utf8(requestId())},
                                 {"path", utf8(path)},
                                 {"name", utf8(name)},
                                 {"mime", utf8(*mime)},
                                 {"size", size},
                                 {"sha256", utf8(*digest)},
                                 {"version", valueOf(*s->state.uploadStatus, "version")}};
    auto saving = saveRecord(s);
    co_await std::move(saving);
    s->state.message = QString::fromUtf8(MediaUploadPage::kSelectedText);
}

// One part: hashed, checked against what the academy holds or sent, and wiped in every case.
QCoro::Task<> sendPart(SessionPtr s, QString uploadId, qint64 index, QByteArray bytes,
                       std::map<qint64, std::pair<qint64, QString>> held) {
    std::exception_ptr failure;
    try {
        const auto known = held.find(index);
        // held maps a part index to the size and SHA-256 the academy reported for it.
        if (known != held.end()) {
            // Only a part the academy already holds needs its own digest; a sent part is checked there.
            const QString digest =
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            if (known->second.second != digest || known->second.first != bytes.size()) fail(MediaUploadPage::kPartDiffersText);
        } else {
            // The bytes travel as base64; the encoded buffer is wiped once copied into the request
            // data.
            QByteArray encoded = bytes.toBase64();
            Json data = Json::object();
            data["bytes"] = std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
            wipe(encoded);
            auto posting = send(s, s->uploads() + QLatin1Char('/') + pathSegment(uploadId) + QStringLiteral("/parts/") +
                                       QString::number(index),
                                QStringLiteral("POST"), std::move(data), true);
            co_await std::move(posting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The part is wiped whether it was sent, checked or failed; onPartWiped gets its size and
    // whether every byte is now zero.
    wipe(bytes);
    if (s->options.onPartWiped) s->options.onPartWiped(bytes.size(), bytes.count('\0') == bytes.size());
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> uploadSteps(SessionPtr s, QString) {
    // Nothing to do without a record or once it is published.
    if (!s->state.uploadRecord || isTrue(*s->state.uploadRecord, "published")) co_return;
    auto saving = saveRecord(s);
    co_await std::move(saving);
    const Json record = *s->state.uploadRecord;
    const QString uploadId = textOf(record, "id");
    // A record without a size gives -1, which never matches a length, so the check below fails.
    const qint64 size = integerOf(record, "size").value_or(-1);
    const QString sha256 = textOf(record, "sha256");
    SelectedSource source(s->api.messenger(), textOf(record, "path"));

    // The file must still be the one chosen, before anything is sent.
    std::optional<QString> digest;
    try {
        auto measuring = source.length();
        const qint64 length = co_await std::move(measuring);
        if (length == size && size > 0) {
            auto hashing = digestOf(source, size);
            digest = co_await std::move(hashing);
        }
    } catch (const FileSystemError&) {
        // A file that is gone has changed as far as this upload is concerned.
    }
    if (!digest || *digest != sha256) fail(MediaUploadPage::kSelectedChangedText);
    // A pause or closed page stops the action before the academy is contacted.
    if (s->state.pauseRequested || s->gone) co_return;

    // The local path stays on this machine; the academy gets the rest of the record.
    Json announced = record;
    announced.erase("path");
    auto opening = send(s, s->uploads(), QStringLiteral("POST"), std::move(announced));
    const Json answer = co_await std::move(opening);
    // The academy already has this upload published, so it is only marked and saved.
    if (isTrue(answer, "completed")) {
        (*s->state.uploadRecord)["published"] = true;
        auto marking = saveRecord(s);
        co_await std::move(marking);
        if (!s->gone) s->state.message = QString::fromUtf8(MediaUploadPage::kAlreadyPublishedText);
        co_return;
    }
    if (isTrue(answer, "cancelled")) fail(MediaUploadPage::kCancelledText);
    std::map<qint64, std::pair<qint64, QString>> held;
    for (const auto& p : listOf(answer, "parts")) {
        const auto index = integerOf(p, "index");
        const auto partSize = integerOf(p, "size");
        // Entries missing an index or size are skipped, so those parts are sent again.
        if (index && partSize) held[*index] = {*partSize, textOf(p, "sha256")};
    }

    auto opened = source.open(size);
    std::unique_ptr<SelectedReader> reader = co_await std::move(opened);
    // Every byte read in the loop, sent or checked, so that a file changed during the loop is never
    // published as a mix of two files.
    QCryptographicHash running(QCryptographicHash::Sha256);
    std::exception_ptr failure;
    bool paused = false;
    s->state.uploading = true;
    s->state.sent = 0;
    s->state.part = 0;
    s->notify();
    try {
        qint64 offset = 0;
        qint64 index = 0;
        // Parts are kPartSize bytes except the last: a size of two and a half parts sends parts 0
        // and 1 in full and part 2 at half size.
        while (offset < size) {
            // Pause is checked only between parts, so a part already sending finishes first.
            if (s->state.pauseRequested || s->gone) {
                paused = true;
                break;
            }
            const qint64 n = std::min(size - offset, MediaUploadPage::kPartSize);
            auto reading = reader->read(n);
            QByteArray bytes = co_await std::move(reading);
            // A short read means the file shrank since it was chosen.
            if (bytes.size() != n) {
                wipe(bytes);
                fail(MediaUploadPage::kSourceChangedText);
            }
            running.addData(bytes);
            auto sending = sendPart(s, uploadId, index, std::move(bytes), held);
            co_await std::move(sending);
            offset += n;
            ++index;
            s->state.sent = offset;
            s->state.part = static_cast<int>(index);
            s->notify();
        }
        // A paused loop skips the probe because it stopped short of the end.
        if (!paused) {
            auto probing = reader->read(1);
            QByteArray more = co_await std::move(probing);
            if (!more.isEmpty()) fail(MediaUploadPage::kSourceChangedText);
        }
    } catch (const NativeFailure& refusal) {
        // The reader refuses a file that grew past its recorded size.
        failure = refusal.message() == QLatin1String(SelectedSource::kTooLargeText)
                      ? std::make_exception_ptr(NativeFailure(QString::fromUtf8(MediaUploadPage::kSourceChangedText)))
                      : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared and the reader closed before any failure is rethrown.
    s->state.uploading = false;
    auto closing = reader->close();
    co_await std::move(closing);
    if (failure) std::rethrow_exception(failure);
    if (paused) {
        if (!s->gone) s->state.message = QString::fromUtf8(MediaUploadPage::kPausedText);
        co_return;
    }
    // Held parts were checked one by one, but this digest over every byte ties the whole file to
    // the chosen one before publishing.
    if (QString::fromLatin1(running.result().toHex()) != sha256) fail(MediaUploadPage::kSourceChangedText);
    // A pause that arrived during the final read still stops the action before publishing.
    if (s->state.pauseRequested || s->gone) {
        if (!s->gone) s->state.message = QString::fromUtf8(MediaUploadPage::kPausedText);
        co_return;
    }
    auto publishing = send(s, s->uploads() + QLatin1Char('/') + pathSegment(uploadId) + QStringLiteral("/publish"),
                           QStringLiteral("POST"));
    co_await std::move(publishing);
    // Recorded even when the page has closed meanwhile: the store is still held until this ends.
    (*s->state.uploadRecord)["published"] = true;
    auto marking = saveRecord(s);
    co_await std::move(marking);
    if (!s->gone) s->state.message = QString::fromUtf8(MediaUploadPage::kPublishedText);
}

QCoro::Task<> cancelSteps(SessionPtr s, QString) {
    if (!s->state.uploadRecord) co_return;
    const Json record = *s->state.uploadRecord;
    // A published upload is not deleted; only its record is cleared.
    if (!isTrue(record, "published")) {
        try {
            auto removing = send(s, s->uploads() + QLatin1Char('/') + pathSegment(textOf(record, "id")),
                                 QStringLiteral("DELETE"));
            co_await std::move(removing);
        } catch (const NativeFailure& refusal) {
            // A 404 means the academy no longer has the upload, which is the wanted outcome.
            if (refusal.status() != 404) throw;
        }
    }
    // The empty draft restores no record when the lesson is selected again.
    auto clearing = save(s, Json::object());
    co_await std::move(clearing);
    if (s->gone) co_return;
    s->state.uploadRecord.reset();
    s->state.sent = 0;
    s->state.part = 0;
    auto fetching = get(s, s->uploads());
    Json status = co_await std::move(fetching);
    // The status is refreshed so the page shows the academy's state after the removal.
    if (!s->gone && status.is_object()) s->state.uploadStatus = std::move(status);
}

QCoro::Task<> run(SessionPtr s, Action action, QString argument) {
    // One action at a time: a call while another runs, or after the page is gone, returns at once.
    if (s->state.busy || s->gone) co_return;
    if (!s->work->available()) {
        // The work's failure text if it has one, else the fixed unavailable text.
        s->state.message = s->work->failure().value_or(QString::fromLatin1(ScreenWork::kUnavailableText));
        s->notify();
        co_return;
    }
    s->state.busy = true;
    s->state.message.clear();
    // A pause requested for an earlier action does not carry over.
    s->state.pauseRequested = false;
    auto done = std::make_shared<Completion>();
    s->running = done;
    s->notify();
    try {
        auto work = action(s, std::move(argument));
        co_await std::move(work);
    } catch (...) {
        if (!s->gone) s->state.message = messageFor(std::current_exception(), QString::fromUtf8(MediaUploadPage::kGenericText));
    }
    // The flags are reset and the completion signalled after both success and failure, so waiters
    // always resume.
    s->state.busy = false;
    s->state.uploading = false;
    done->complete();
    s->notify();
}

QCoro::Task<> waitFor(std::shared_ptr<Completion> running) {
    // Without a running action there is nothing to wait for.
    if (running) co_await running->wait();
}

}  // namespace

MediaUploadPage::MediaUploadPage(NativeApi& api, QString academyId, QString accountId, std::optional<QString> courseId,
                                 std::optional<QString> lessonId, MediaUploadOptions options, QWidget* parent)
    : QWidget(parent),
      m_session(std::make_shared<Session>(api, std::move(academyId), std::move(accountId), std::move(options))) {
    setWindowTitle(QString::fromLatin1(kTitle));
    // A ScreenWork given in the options is used; otherwise one is created for this page.
    m_session->work = m_session->options.work ? m_session->options.work : ScreenWork::create(api.messenger());
    build();
    // Set after build so drawing starts only once the widgets exist.
    m_session->changed = [this] { render(); };
    render();
    // Course and lesson are joined with a newline for initializeSteps to split; absent ones are
    // empty.
    const QString given = courseId.value_or(QString()) + QLatin1Char('\n') + lessonId.value_or(QString());
    startDetached(run(m_session, initializeSteps, given));
}

MediaUploadPage::~MediaUploadPage() {
    const SessionPtr s = m_session;
    // Cleared first so no step draws into the widget being destroyed.
    s->changed = nullptr;
    s->gone = true;
    // Stops an upload loop at the next part boundary.
    s->state.pauseRequested = true;
    // The lesson's lock is let go only once the running action has ended.
    const auto running = s->running;
    s->work->retire([running] { return waitFor(running); });
}

const MediaUploadPage::State& MediaUploadPage::state() const { return m_session->state; }

std::optional<QString> MediaUploadPage::mimeFor(const QString& name) {
    // The extension is what follows the last dot, compared without case: "a.b.M4A" gives
    // audio/mp4, while "wav" and "x." give none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    const QString extension = name.mid(dot + 1).toLower();
    if (extension == QLatin1String("wav")) return QStringLiteral("audio/wav");
    if (extension == QLatin1String("m4a")) return QStringLiteral("audio/mp4");
    if (extension == QLatin1String("mp4")) return QStringLiteral("video/mp4");
    return std::nullopt;
}

// Each action goes through run, so calls made while one is busy return at once.
QCoro::Task<> MediaUploadPage::chooseCourse(QString courseId) { return run(m_session, chooseCourseSteps, std::move(courseId)); }
QCoro::Task<> MediaUploadPage::selectLesson(QString lessonId) { return run(m_session, selectLessonSteps, std::move(lessonId)); }
QCoro::Task<> MediaUploadPage::choose() { return run(m_session, chooseSteps, {}); }
QCoro::Task<> MediaUploadPage::upload() { return run(m_session, uploadSteps, {}); }
QCoro::Task<> MediaUploadPage::cancel() { return run(m_session, cancelSteps, {}); }
// Waits for the action running at the time of the call, if any.
QCoro::Task<> MediaUploadPage::settled() { return waitFor(m_session->running); }

void MediaUploadPage::requestPause() {
    // Ignored while idle; run clears the flag when the next action starts.
    if (!m_session->state.busy) return;
    m_session->state.pauseRequested = true;
    render();
}

}  // namespace corvalix::app::staff
