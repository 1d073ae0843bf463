#pragma once

#include "embedding/json.h"
#include "embedding/method_channel.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// A refused or replaced playback. Its text is internal and never shown.
class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Overwrites every byte value inside `value` (the value itself, or members at any depth).
void wipeBytes(Json& value);

// The media lesson's driver of the host's protected player on "com.corvalix/media". It keeps the
// host's handle of the current playback and an epoch that every begin and close moves, so an answer
// that belongs to a replaced or closed playback is refused. Calls may outlive the driver.
class NativeMediaPlayer {
public:
    static constexpr const char* kChannel = "com.corvalix/media";

    explicit NativeMediaPlayer(BinaryMessenger* messenger);
    ~NativeMediaPlayer();
    NativeMediaPlayer(const NativeMediaPlayer&) = delete;
    NativeMediaPlayer& operator=(const NativeMediaPlayer&) = delete;

    std::optional<std::int64_t> generation() const;
    std::uint64_t epoch() const;

    // "begin" {"size", "mime", "sha256"} of the media object; keeps the new handle.
    QCoro::Task<> begin(Json media);
    // The method with `arguments` (an object) plus "generation". Byte values in the arguments are
    // wiped when the call cannot be sent.
    QCoro::Task<> command(std::string method, Json arguments = Json::object());
    QCoro::Task<Json> state();
    // Forgets the playback and tells the host, when one was open.
    QCoro::Task<> close();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace corvalix::app
