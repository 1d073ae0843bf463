#include "fake_player.h"

#include <openssl/evp.h>

namespace corvalix::testing {

// Owns one OpenSSL digest context set up for SHA-256. Copying is deleted because two copies would
// free the same context.
struct FakePlayer::Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
};

namespace {

// Only JSON integers count. A missing key, a string or a fraction such as 1.5 all give nullopt, so
// the call is refused.
std::optional<qint64> integer(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

// Lowercase hex with two characters per byte, so the byte 0xA7 becomes "a7". The seal check
// compares this text exactly, so the sha256 given to begin must be lowercase.
std::string hex(const unsigned char* raw, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[raw[i] >> 4]);
        out.push_back(digits[raw[i] & 15]);
    }
    return out;
}

}  // namespace

FakePlayer::FakePlayer() = default;
FakePlayer::~FakePlayer() = default;

void FakePlayer::refuse(const Reply& reply, const QString& why) {
    refusals << why;
    reply.error("playback_refused", why.toStdString());
}

// Empties the held slot before answering. The held call is judged against the player's state now,
// not its state when the call arrived.
void FakePlayer::releaseBegin() {
    if (!m_heldBegin) return;
    auto held = std::move(*m_heldBegin);
    m_heldBegin.reset();
    answerBegin(held.first, held.second);
}

void FakePlayer::answerBegin(const MethodCall& call, const Reply& reply) {
    const Json& a = call.arguments;
    const auto size = integer(a, "size");
    if (!size || *size < 0 || !a.contains("sha256") || !a["sha256"].is_string() || !a.contains("mime") ||
        !a["mime"].is_string())
        return refuse(reply, QStringLiteral("begin without size, mime and sha256"));
    // One playback at a time: a new one replaces the old.
    m_open = m_nextHandle++;
    m_size = *size;
    m_sha256 = a["sha256"].get<std::string>();
    m_received = 0;
    m_sealed = m_authorized = m_playing = false;
    appendOffsets.clear();
    m_digest = std::make_unique<Digest>();
    // Replies with the new handle, which every later call must pass as generation. Handles count
    // up from 1, so a replaced playback's handle never matches again, and it is not recorded in
    // closed.
    reply.success(*m_open);
}

bool FakePlayer::handle(const MethodCall& call, const Reply& reply) {
    const std::string& method = call.method;
    const Json& a = call.arguments;
    // close is answered even when the player is disabled or the generation is unknown. Every
    // generation given is recorded, but only the open one ends the playback.
    if (method == "close") {
        const auto generation = integer(a, "generation");
        if (generation) closed << int(*generation);
        if (generation && m_open && *generation == *m_open) {
            m_open.reset();
            m_playing = false;
        }
        reply.success(nullptr);
        return true;
    }
    if (!m_enabled) return false;
    if (method == "begin") {
        ++begins;
        if (m_holdBegin) {
            m_heldBegin.emplace(call, reply);
            return true;
        }
        answerBegin(call, reply);
        return true;
    }
    const auto generation = integer(a, "generation");
    // Every method other than close and begin must name the open handle. A missing, stale or
    // closed generation is refused.
    if (!generation || !m_open || *generation != *m_open) {
        refuse(reply, QStringLiteral("%1 for a playback that is not open").arg(QString::fromStdString(method)));
        return true;
    }
    if (method == "append") {
        const auto offset = integer(a, "offset");
        if (m_sealed) return refuse(reply, QStringLiteral("append after seal")), true;
        // Example: begin gave size 10 and 6 bytes are received. The next append must carry offset
        // 6 and at most 4 bytes, and only then is the hash updated.
        if (!offset || *offset != m_received) return refuse(reply, QStringLiteral("append offset not continuous")), true;
        if (!a.contains("bytes") || !a["bytes"].is_binary()) return refuse(reply, QStringLiteral("append without bytes")), true;
        const auto& bytes = a["bytes"].get_binary();
        if (m_received + qint64(bytes.size()) > m_size) return refuse(reply, QStringLiteral("append beyond size")), true;
        EVP_DigestUpdate(m_digest->ctx, bytes.data(), bytes.size());
        appendOffsets << *offset;
        m_received += qint64(bytes.size());
        reply.success(nullptr);
    } else if (method == "authorize") {
        m_authorized = true;
        reply.success(nullptr);
    } else if (method == "seal") {
        // The digest is finalised before the checks and then replaced at once, because a finalised
        // context takes no further updates.
        unsigned char raw[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(m_digest->ctx, raw, &n);
        m_digest = std::make_unique<Digest>();
        if (m_received != m_size) return refuse(reply, QStringLiteral("sealed at a size other than begun")), true;
        if (hex(raw, n) != m_sha256) return refuse(reply, QStringLiteral("sealed stream digest differs")), true;
        m_sealed = true;
        reply.success(nullptr);
    } else if (method == "play" || method == "pause") {
        if (!m_sealed) return refuse(reply, QStringLiteral("play before seal")), true;
        m_playing = method == "play";
        m_tick = std::chrono::steady_clock::now();
        reply.success(nullptr);
    } else if (method == "seek") {
        const auto to = integer(a, "positionMs");
        if (!to || *to < 0) return refuse(reply, QStringLiteral("seek without a position")), true;
        seeks << *to;
        positionMs = *to;
        reply.success(nullptr);
    } else if (method == "state") {
        // Example: while playing, with the last tick 250 ms ago, positionMs 1000 becomes 1250.
        // With durationMs 1200 it is clamped to 1200 and playback stops, so that call adds no
        // frame.
        if (clock && m_playing) {
            const auto now = std::chrono::steady_clock::now();
            positionMs += std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tick).count();
            if (durationMs && positionMs >= *durationMs) {
                positionMs = *durationMs;
                m_playing = false;
            }
            frames += m_playing ? 1 : 0;
            m_tick = now;
        }
        Json state = {{"ready", ready && m_sealed},
                      {"playing", m_playing},
                      {"positionMs", positionMs},
                      {"texture", texture},
                      {"width", 0},
                      {"height", 0},
                      {"frames", frames},
                      {"error", error}};
        if (durationMs) state["durationMs"] = *durationMs;
        reply.success(std::move(state));
    } else {
        refuse(reply, QStringLiteral("unknown method"));
    }
    return true;
}

}  // namespace corvalix::testing
