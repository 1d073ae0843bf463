#pragma once

#include "embedding/method_channel.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvalix::testing {

// A protected player for the media channel that never decodes: it checks the stream it is handed
// (one open playback, continuous offsets, total size and SHA-256 at "seal") and reports a position,
// frames and errors the test drives. Off by default, so the host refuses "begin" as the Linux host does.
class FakePlayer {
public:
    FakePlayer();
    ~FakePlayer();
    FakePlayer(const FakePlayer&) = delete;
    FakePlayer& operator=(const FakePlayer&) = delete;

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // Holds every "begin" answer until releaseBegin() (epoch tests).
    void setHoldBegin(bool hold) { m_holdBegin = hold; }
    bool beginHeld() const { return m_heldBegin.has_value(); }
    void releaseBegin();

    // What the test drives.
    qint64 positionMs = 0;
    std::optional<qint64> durationMs;
    qint64 frames = 0;
    bool error = false;
    bool ready = true;  // "ready" also needs a sealed stream
    int texture = -1;
    // When set, the position advances with real time while playing (the preview's player).
    bool clock = false;

    // What the test reads.
    std::optional<int> open() const { return m_open; }
    int lastHandle() const { return m_nextHandle - 1; }
    bool playing() const { return m_playing; }
    bool sealed() const { return m_sealed; }
    bool authorized() const { return m_authorized; }
    qint64 received() const { return m_received; }
    QList<qint64> appendOffsets;   // "offset" of every accepted append, for the open playback
    QList<qint64> seeks;           // "positionMs" of every seek
    QStringList refusals;          // why calls were refused
    QList<int> closed;             // handles closed
    int begins = 0;

    // True when the call was handled (enabled or "close").
    bool handle(const MethodCall& call, const Reply& reply);

private:
    void answerBegin(const MethodCall& call, const Reply& reply);
    void refuse(const Reply& reply, const QString& why);

    bool m_enabled = false;
    bool m_holdBegin = false;
    std::optional<std::pair<MethodCall, Reply>> m_heldBegin;
    int m_nextHandle = 1;
    std::optional<int> m_open;
    qint64 m_size = 0;
    std::string m_sha256;
    qint64 m_received = 0;
    bool m_sealed = false;
    bool m_authorized = false;
    bool m_playing = false;
    std::chrono::steady_clock::time_point m_tick;
    struct Digest;
    std::unique_ptr<Digest> m_digest;
};

}  // namespace corvalix::testing
