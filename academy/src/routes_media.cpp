// Recorded lessons: a lesson's recording served in numbered parts pinned to the lesson's revision.
#include "crypto.h"
#include "server.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace academy {

namespace {

// One slice of a recording: a byte range within MediaFile::bytes and the hash of exactly that
// range.
struct MediaPart {
    std::size_t offset = 0, size = 0;
    std::string sha256;  // lower-case hex
};

// A whole recording held in memory. Its parts cover bytes end to end, in order and without gaps,
// and sha256 is the lower-case hex hash of all of them.
struct MediaFile {
    std::string bytes, mime, sha256;
    std::int64_t durationMs = 0;
    std::vector<MediaPart> parts;
};

// Misstated answers for the next parts of one lesson (client tests).
struct MediaFault {
    std::optional<std::string> revision, watermark, sha256, contentType;
    bool omitWatermark = false;
    bool corrupt = false;        // one byte of the part flipped
    std::int64_t truncate = -1;  // bytes sent instead of the whole part
    // When set, only a request for this part index takes the fault; requests for other parts leave
    // it untouched.
    std::optional<std::int64_t> index;
    int remaining = 1;  // 0: until replaced
};

// Writes the low `bytes` bytes of value, least significant first, as the WAV header fields
// require.
void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes a 32-bit big-endian value, the byte order of MP4 box sizes.
void putBe32(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM WAV: a short phrase of soft tones, the same on every start.
std::string synthesizeTone(int seconds, int sampleRate) {
    const std::uint32_t samples = static_cast<std::uint32_t>(seconds) * static_cast<std::uint32_t>(sampleRate);
    const std::uint32_t dataBytes = samples * 2;
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 44-byte header minus 8 gives 36,
    // plus the samples.
    putLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLe(out, 16, 4);
    putLe(out, 1, 2);  // PCM
    putLe(out, 1, 2);  // mono
    putLe(out, static_cast<std::uint32_t>(sampleRate), 4);
    // Byte rate and block align assume 2 bytes per sample, matching the 16-bit mono format above.
    putLe(out, static_cast<std::uint32_t>(sampleRate) * 2, 4);
    putLe(out, 2, 2);
    putLe(out, 16, 2);
    out += "data";
    putLe(out, dataBytes, 4);
    static const double notes[] = {392.0, 440.0, 493.9, 523.3, 493.9, 440.0};
    const double pi = std::acos(-1.0);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // Each note lasts half a second and the six repeat every three seconds: at t = 1.3 s, t *
        // 2 = 2.6 selects index 2.
        const double note = notes[static_cast<std::size_t>(t * 2) % std::size(notes)];
        // The position within the current half-second note, from 0 to 1.
        const double within = std::fmod(t * 2, 1.0);
        // The envelope ramps up over the first twentieth of a note and down over its last eighth,
        // so notes do not click. At within = 0.02 it is 0.4.
        const double envelope = std::min(1.0, within * 20) * std::min(1.0, (1.0 - within) * 8);
        const auto value = static_cast<std::int16_t>(std::lround(9000 * envelope * std::sin(2 * pi * note * t)));
        // The signed sample is stored as its two's-complement 16-bit pattern.
        putLe(out, static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

// Deterministic stand-in bytes in an MP4 container shape ("ftyp" then "mdat"); no player here decodes
// them, the host refuses protected playback.
std::string synthesizeBytes(std::size_t size, bool container) {
    std::string out;
    out.reserve(size);
    // The 24-byte ftyp box plus the 8-byte mdat header need 32 bytes, so smaller outputs are pure
    // filler.
    if (container && size >= 32) {
        putBe32(out, 24);
        out += "ftypisom";
        putBe32(out, 0x200);
        out += "isomavc1";
        // The mdat box spans everything after ftyp. For 1,048,576 bytes its size is 1,048,552.
        putBe32(out, static_cast<std::uint32_t>(size - out.size()));
        out += "mdat";
    }
    // A fixed-seed xorshift, so the same size always yields the same bytes and the same hashes.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out.push_back(static_cast<char>(x & 0xFF));
    }
    return out;
}

std::shared_ptr<const MediaFile> makeFile(std::string bytes, std::string mime, std::int64_t durationMs,
                                          std::size_t partSize) {
    auto file = std::make_shared<MediaFile>();
    file->bytes = std::move(bytes);
    file->mime = std::move(mime);
    file->durationMs = durationMs;
    file->sha256 = hex(sha256(file->bytes));
    // Splits the bytes into parts of partSize, with a shorter last part. 1,000,000 bytes at
    // 262,144 give four parts, the last 213,568. Empty bytes give no parts.
    for (std::size_t at = 0; at < file->bytes.size(); at += partSize) {
        const std::size_t n = std::min(partSize, file->bytes.size() - at);
        file->parts.push_back({at, n, hex(sha256(std::string_view(file->bytes).substr(at, n)))});
    }
    return file;
}

std::shared_ptr<const MediaFile> fileFor(const Json& media) {
    const std::string kind = media.value("synthesize", std::string());
    const std::size_t partSize = media.value("partSize", std::size_t{262144});
    // A zero part size would never advance the split loop, so only 1 byte to 4 MiB is accepted.
    // The exception reaches addMediaRoutes while it builds the catalogue.
    if (partSize == 0 || partSize > 4194304) throw std::runtime_error("media part size out of range");
    if (kind == "tone") {
        // With the defaults, 10 s at 22,050 Hz gives 441,044 bytes, which the default part size
        // splits into 262,144 and 178,900.
        const int seconds = media.value("seconds", 10);
        const int rate = media.value("sampleRate", 22050);
        return makeFile(synthesizeTone(seconds, rate), media.value("mime", std::string("audio/wav")),
                        std::int64_t{seconds} * 1000, partSize);
    }
    if (kind == "video") {
        return makeFile(synthesizeBytes(media.value("bytes", std::size_t{1} << 20), true),
                        media.value("mime", std::string("video/mp4")), media.value("durationMs", std::int64_t{60000}),
                        partSize);
    }
    throw std::runtime_error("unknown media kind");
}

// Shared by every media route through a shared_ptr. One mutex guards the recordings, the pending
// faults and the plain set together.
class MediaCatalogue {
public:
    void put(const std::string& lessonId, std::shared_ptr<const MediaFile> file) {
        std::lock_guard lock(m_mutex);
        m_files[lessonId] = std::move(file);
    }
    // Callers get their own shared_ptr, so a recording replaced mid-request stays alive until that
    // request is done.
    std::shared_ptr<const MediaFile> get(const std::string& lessonId) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(lessonId);
        return it == m_files.end() ? nullptr : it->second;
    }
    void setFault(const std::string& lessonId, MediaFault fault) {
        std::lock_guard lock(m_mutex);
        m_faults[lessonId] = std::move(fault);
    }
    // Lessons whose parts are also served to unsigned requests (the download benchmark's baseline).
    void setPlain(const std::string& lessonId, bool plain) {
        std::lock_guard lock(m_mutex);
        if (plain) m_plain.insert(lessonId);
        else m_plain.erase(lessonId);
    }
    bool plain(const std::string& lessonId) const {
        std::lock_guard lock(m_mutex);
        return m_plain.count(lessonId) > 0;
    }
    std::optional<MediaFault> takeFault(const std::string& lessonId, std::size_t index) {
        std::lock_guard lock(m_mutex);
        const auto it = m_faults.find(lessonId);
        if (it == m_faults.end()) return std::nullopt;
        if (it->second.index && *it->second.index != static_cast<std::int64_t>(index)) return std::nullopt;
        // The fault is copied before its count drops, so the last use is still returned after the
        // entry is erased.
        MediaFault fault = it->second;
        // Fault counts work this way: with times 2, the first two matching parts take the fault
        // and the entry is then erased. A count of 0 never reaches the erase, so that fault lasts
        // until it is replaced.
        if (it->second.remaining > 0 && --it->second.remaining == 0) m_faults.erase(it);
        return fault;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const MediaFile>> m_files;
    std::map<std::string, MediaFault> m_faults;
    std::set<std::string> m_plain;
};

// An absent or null key leaves the field unset; any other non-string value is rejected with a 400.
std::optional<std::string> optionalText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return it->get<std::string>();
}

// The parts' sizes and hashes are sent with the lesson, so a client can check each downloaded part
// on its own.
Json describe(const MediaFile& file) {
    Json parts = Json::array();
    for (std::size_t i = 0; i < file.parts.size(); ++i)
        parts.push_back({{"index", i}, {"size", file.parts[i].size}, {"sha256", file.parts[i].sha256}});
    return {{"size", file.bytes.size()},
            {"mime", file.mime},
            {"sha256", file.sha256},
            {"durationMs", file.durationMs},
            {"parts", std::move(parts)}};
}

// Its two captures are the academy id and the lesson id; the parts route adds the part index as a
// third.
const std::string kRoot = "/api/native/academies/([^/]+)/lessons/([^/]+)/media";

}  // namespace

// Loads the media courses, builds a recording for each lesson that declares one, and registers the
// part, completion and fault-control routes.
void addMediaRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    Learning& learning = academy.learning();
    auto catalogue = std::make_shared<MediaCatalogue>();

    // The media courses are added before the loop below, so their lessons get recordings too.
    learning.addCoursesFrom("media.json");
    for (const auto& course : learning.allCourses()) {
        for (const auto& id : course.lessonIds) {
            const auto lesson = learning.find(id);
            // Only lessons whose media entry is an object get a recording. A bad media entry
            // throws and stops setup.
            if (lesson && lesson->source.contains("media") && lesson->source["media"].is_object())
                catalogue->put(id, fileFor(lesson->source["media"]));
        }
    }

    learning.addDecorator([catalogue](const Lesson& lesson, const Account&, Json& payload) {
        if (const auto file = catalogue->get(lesson.id)) {
            payload["media"] = describe(*file);
            // A recording is completed from its player, once playback has started.
            payload["canComplete"] = false;
        }
    });

    // The lesson as the caller may read it, with its recording; 404 when it has none.
    auto recorded = [&state, &learning, catalogue](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        Lesson lesson = learning.lessonFor(ex.params[0], ex.params[1], ex.who().accountId);
        auto file = catalogue->get(lesson.id);
        if (!file) throw HttpError{404, "This lesson has no recording.", "media_not_found"};
        return std::make_pair(std::move(lesson), std::move(file));
    };

    // Signed like every learner route; the proof is checked here so that a lesson switched to plain
    // parts (fault control only) can also be fetched unsigned.
    r.add("GET", kRoot + "/parts/([0-9]{1,9})", Access::Public, [&academy, &learning, recorded, catalogue](Exchange& ex) {
        // The plain path needs all three conditions: fault control on, the lesson marked plain,
        // and no proof header. A request that sends a proof is verified as usual.
        if (academy.faultsEnabled() && catalogue->plain(ex.params[1]) && !ex.req.has_header("x-native-proof")) {
            const auto lesson = learning.find(ex.params[1]);
            const auto file = catalogue->get(ex.params[1]);
            // The route pattern allows at most nine digits, so the index always fits.
            const std::size_t index = std::stoul(ex.params[2]);
            if (!lesson || !file || index >= file->parts.size())
                throw HttpError{404, "This part of the recording is not available.", "media_part_not_found"};
            // Plain parts skip the revision check, the fault and every integrity header.
            ex.res.status = 200;
            ex.res.set_content(file->bytes.substr(file->parts[index].offset, file->parts[index].size),
                               "application/octet-stream");
            return;
        }
        // The route is public, so the signature is checked here. A refusal is sent as an error
        // response rather than thrown.
        auto verdict = academy.verifier().verify(ex.req);
        if (auto* refusal = std::get_if<Refusal>(&verdict)) {
            sendError(ex.res, refusal->status, refusal->error, refusal->code);
            return;
        }
        // The caller is set before recorded runs, because recorded reads ex.who().
        ex.caller = std::get<Caller>(std::move(verdict));
        const auto [lesson, file] = recorded(ex);
        // A missing revision parameter is treated like a stale one. After a revise, every client
        // still holding the old revision gets 409.
        if (!ex.req.has_param("revision") || ex.req.get_param_value("revision") != lesson.revisionText())
            throw HttpError{409, "Your trainer changed this recording. Reopen the current version.", "lesson_changed"};
        const std::size_t index = std::stoul(ex.params[2]);
        if (index >= file->parts.size()) throw HttpError{404, "This part of the recording is not available.", "media_part_not_found"};
        const MediaPart& part = file->parts[index];
        std::string bytes = file->bytes.substr(part.offset, part.size);
        // The fault is taken only after the 409 and 404 checks pass, so refused requests do not
        // use it up.
        const auto fault = catalogue->takeFault(lesson.id, index);
        // Corruption flips the middle byte: in a 1,024-byte part that is byte 512.
        if (fault && fault->corrupt && !bytes.empty()) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        // A truncate of 0 sends an empty body. Values at or above the part size, and the default
        // of -1, leave the part whole.
        if (fault && fault->truncate >= 0 && static_cast<std::size_t>(fault->truncate) < bytes.size())
            bytes.resize(static_cast<std::size_t>(fault->truncate));
        ex.res.status = 200;
        // Unless a fault overrides it, the header carries the hash of the unaltered part, so
        // corrupted or truncated bytes no longer match it.
        ex.res.set_header("x-native-sha256", fault && fault->sha256 ? *fault->sha256 : part.sha256);
        if (!(fault && fault->omitWatermark))
            ex.res.set_header("x-native-watermark", fault && fault->watermark ? *fault->watermark : randomUuid());
        ex.res.set_header("x-native-revision", fault && fault->revision ? *fault->revision : lesson.revisionText());
        ex.res.set_header("Cache-Control", "no-store");
        ex.res.set_content(std::move(bytes),
                           fault && fault->contentType ? *fault->contentType : std::string("application/octet-stream"));
    });

    // recorded runs first so a lesson without a recording gets 404, and so the membership check is
    // applied, before completion is recorded.
    r.add("POST", kRoot + "/complete", Access::Signed, [recorded, &learning](Exchange& ex) {
        recorded(ex);
        sendJson(ex.res, 200, learning.complete(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req)));
    });

    if (academy.faultsEnabled()) {
        r.add("POST", "/_academy/media/([^/]+)/fault", Access::Public, [catalogue](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            MediaFault fault;
            fault.revision = optionalText(body, "revision");
            fault.watermark = optionalText(body, "watermark");
            fault.sha256 = optionalText(body, "sha256");
            fault.contentType = optionalText(body, "contentType");
            fault.omitWatermark = body.value("omitWatermark", false);
            fault.corrupt = body.value("corrupt", false);
            fault.truncate = body.value("truncate", std::int64_t{-1});
            // index is set only when the key is present, so omitting it makes the fault apply to
            // any part.
            if (body.contains("index")) fault.index = body.value("index", std::int64_t{0});
            // The times value defaults to 1, and 0 keeps the fault until it is replaced. A new
            // fault always replaces the lesson's previous one.
            fault.remaining = body.value("times", 1);
            if (fault.remaining < 0) throw HttpError{400, "The request could not be read.", "invalid_request"};
            catalogue->setFault(ex.params[0], std::move(fault));
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
        // Replaces a lesson's recording with stand-in bytes of a given size and part size.
        r.add("POST", "/_academy/media/([^/]+)/replace", Access::Public, [catalogue](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            // Only a lesson that already has a recording can have it replaced.
            if (!catalogue->get(ex.params[0])) throw HttpError{404, "This lesson has no recording.", "media_not_found"};
            const std::size_t size = body.value("bytes", std::size_t{4096});
            const std::size_t partSize = body.value("partSize", std::size_t{1024});
            // Sizes are capped at 256 MiB, and part sizes use the same range as fileFor.
            if (size > (std::size_t{256} << 20) || partSize == 0 || partSize > 4194304)
                throw HttpError{400, "The request could not be read.", "invalid_request"};
            // The replacement has no container header, and its mime type defaults to audio/wav
            // whatever the recording was before.
            catalogue->put(ex.params[0], makeFile(synthesizeBytes(size, false), body.value("mime", std::string("audio/wav")),
                                                  body.value("durationMs", std::int64_t{60000}), partSize));
            // Plain serving is switched off again unless this request asks for it.
            catalogue->setPlain(ex.params[0], body.value("plain", false));
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
