/*
 * Drives the host's media player over a method channel. The host handle of the current playback
 * and an epoch counter live in a Shared record, and each coroutine first copies the shared_ptr to
 * it, so a call still awaiting the host after the driver is destroyed keeps a live channel and
 * state. begin and close both move the epoch. command and state note the epoch before awaiting and
 * refuse the answer if it moved, so a reply that belongs to a replaced or closed playback never
 * reaches the caller. Only a completed begin sets a handle, so command and state need one to have
 * finished first.
 */
#include "native_media_player.h"

#include <cstring>

namespace corvalix::app {

// generation is empty while no playback is open, and also while a begin is still awaiting the
// host; epoch only grows.
struct NativeMediaPlayer::Shared {
    explicit Shared(BinaryMessenger* messenger) : channel(messenger, NativeMediaPlayer::kChannel) {}
    MethodChannel channel;
    std::optional<std::int64_t> generation;
    std::uint64_t epoch = 0;
};

// Walks objects and arrays at any depth. explicit_bzero is used so the overwrite is not dropped as
// a dead store before the bytes are freed; scalars and strings are left untouched.
void wipeBytes(Json& value) {
    if (value.is_binary()) {
        auto& bytes = value.get_binary();
        if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    } else if (value.is_object() || value.is_array()) {
        for (auto& item : value) wipeBytes(item);
    }
}

NativeMediaPlayer::NativeMediaPlayer(BinaryMessenger* messenger) : m_shared(std::make_shared<Shared>(messenger)) {}

NativeMediaPlayer::~NativeMediaPlayer() = default;

std::optional<std::int64_t> NativeMediaPlayer::generation() const { return m_shared->generation; }
std::uint64_t NativeMediaPlayer::epoch() const { return m_shared->epoch; }

QCoro::Task<> NativeMediaPlayer::begin(Json media) {
    const auto shared = m_shared;
    // The epoch moves before the await, so any begin or close that runs meanwhile marks this call
    // as stale; the old handle is dropped at once.
    const std::uint64_t epoch = ++shared->epoch;
    shared->generation.reset();
    Json arguments = Json::object();
    if (media.is_object()) {
        // Spelled out: a loop over a braced list inside a coroutine trips GCC 12.
        if (media.contains("size")) arguments["size"] = media["size"];
        if (media.contains("mime")) arguments["mime"] = media["mime"];
        if (media.contains("sha256")) arguments["sha256"] = media["sha256"];
    }
    const Json answer = co_await shared->channel.invoke("begin", std::move(arguments));
    // Anything other than an integer handle, such as null or an object, counts as a refusal.
    if (!answer.is_number_integer()) throw PlaybackError("Playback unavailable");
    const auto handle = answer.get<std::int64_t>();
    // Example: this begin took epoch 4 and a close ran during the await, setting 5; the handle the
    // host just opened is closed here instead of being kept.
    if (shared->epoch != epoch) {
        // A close or another begin came in between: this playback is nobody's.
        Json closing = Json::object();
        closing["generation"] = handle;
        try {
            co_await shared->channel.invoke("close", std::move(closing));
        } catch (...) {
        }
        throw PlaybackError("Playback closed while opening");
    }
    shared->generation = handle;
}

QCoro::Task<> NativeMediaPlayer::command(std::string method, Json arguments) {
    const auto shared = m_shared;
    // With no open playback the arguments are never sent, so any byte values in them are wiped
    // before the throw.
    if (!shared->generation || !arguments.is_object()) {
        wipeBytes(arguments);
        throw PlaybackError("Playback closed");
    }
    const std::uint64_t epoch = shared->epoch;
    arguments["generation"] = *shared->generation;
    co_await shared->channel.invoke(std::move(method), std::move(arguments));
    if (shared->epoch != epoch) throw PlaybackError("Playback changed");
}

QCoro::Task<Json> NativeMediaPlayer::state() {
    const auto shared = m_shared;
    if (!shared->generation) throw PlaybackError("Playback closed");
    const std::uint64_t epoch = shared->epoch;
    Json asking = Json::object();
    asking["generation"] = *shared->generation;
    Json answer = co_await shared->channel.invoke("state", std::move(asking));
    if (shared->epoch != epoch || !answer.is_object()) throw PlaybackError("Playback changed or unavailable");
    co_return answer;
}

QCoro::Task<> NativeMediaPlayer::close() {
    const auto shared = m_shared;
    // The epoch moves even when nothing is open, so a begin still awaiting the host closes its own
    // handle when it resumes.
    ++shared->epoch;
    const auto old = shared->generation;
    shared->generation.reset();
    if (!old) co_return;
    Json closing = Json::object();
    closing["generation"] = *old;
    co_await shared->channel.invoke("close", std::move(closing));
}

}  // namespace corvalix::app
