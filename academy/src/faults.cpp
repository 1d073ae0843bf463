/*
 * Keeps the faults that client tests register and hands them out per request, and provides a
 * process-wide test clock that can be held and moved on. add validates a JSON description and
 * appends a Fault; take scans in insertion order under the same mutex, counts one use and drops
 * the fault when its uses run out. TestClock keeps its state in one function-local static, so
 * every caller sees the same hold and offset.
 */
#include "faults.h"

#include <algorithm>
#include <cstdint>

namespace academy {

const std::vector<std::string>& Faults::kinds() {
    // add refuses any kind not in this list; take hands out the last three only when asked for
    // that kind by name.
    static const std::vector<std::string> all = {"answer", "error",     "redirect",  "size",
                                                 "slowHead", "stallBody", "echo", "slowUpload", "applyThenFail",
                                                 "answerEarly"};
    return all;
}

std::optional<std::string> Faults::add(const Json& d) {
    if (!d.is_object()) return "a fault is a JSON object";
    const auto kind = d.value("kind", std::string());
    if (std::find(kinds().begin(), kinds().end(), kind) == kinds().end()) return "unknown fault kind";
    const auto path = d.value("path", std::string());
    if (path.empty() || path.front() != '/') return "a fault needs a \"path\"";
    // times defaults to 1; 0 is stored as remaining 0, which take never counts down, so the fault
    // stays until clear.
    const auto times = d.value("times", 1);
    if (times < 0) return "\"times\" must not be negative";
    // 64u << 20 is 64 MiB, 67,108,864 bytes.
    if (kind == "size" && (!d.contains("bytes") || !d["bytes"].is_number_unsigned() || d["bytes"].get<std::uint64_t>() > (64u << 20))) {
        return "\"size\" needs \"bytes\" up to 64 MiB";
    }
    if ((kind == "slowHead" || kind == "stallBody") &&
        (!d.value("delayMs", Json()).is_number_unsigned() || d["delayMs"].get<std::uint64_t>() > 600000)) {
        return "this fault needs \"delayMs\" up to ten minutes";
    }
    if (kind == "slowUpload" && (!d.value("bytesPerSecond", Json()).is_number_unsigned() ||
                                 d["bytesPerSecond"].get<std::uint64_t>() == 0)) {
        return "\"slowUpload\" needs a positive \"bytesPerSecond\"";
    }
    if (d.contains("status") && (!d["status"].is_number_integer() || d["status"].get<std::int64_t>() < 100 ||
                                 d["status"].get<std::int64_t>() > 599)) {
        return "\"status\" must be 100-599";
    }
    for (const char* key : {"bytes", "sendBytes"}) {
        if (d.contains(key) && !d[key].is_number_unsigned()) return std::string("\"") + key + "\" must be a count";
    }
    std::lock_guard lock(m_mutex);
    if (d.contains("prefix") && !d["prefix"].is_boolean()) return "\"prefix\" must be true or false";
    // The whole description is kept as options for the kind's own settings; a missing method
    // matches every method.
    m_faults.push_back(Fault{kind, path, d.value("method", std::string()), d, times, d.value("prefix", false)});
    return std::nullopt;
}

void Faults::clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path, const char* onlyKind) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // A request body's throttle is taken while the body is read, never as the answer's fault.
        if (onlyKind ? it->kind != onlyKind
                     : (it->kind == "slowUpload" || it->kind == "applyThenFail" || it->kind == "answerEarly"))
            continue;
        // With prefix, "/a" also matches "/a/b" but not "/ab", because of the '/' check; the exact
        // path always matches.
        const bool below = it->prefix && path.size() > it->path.size() && path.compare(0, it->path.size(), it->path) == 0 &&
                           path[it->path.size()] == '/';
        if ((it->path != path && !below) || (!it->method.empty() && it->method != method)) continue;
        // Copied first, since erase invalidates the iterator.
        Fault fault = *it;
        if (it->remaining > 0 && --it->remaining == 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

namespace {

struct ClockState {
    std::mutex mutex;
    bool held = false;
    TestClock::time_point heldAt;
    TestClock::duration offset{};  // added to the real clock, so release never steps backwards
};

ClockState& clockState() {
    static ClockState state;
    return state;
}

}  // namespace

TestClock::time_point TestClock::now() {
    auto& c = clockState();
    std::lock_guard lock(c.mutex);
    // A held clock reads the same instant until moved; otherwise it is the real steady clock plus
    // the offset left by earlier holds.
    return c.held ? c.heldAt : std::chrono::steady_clock::now() + c.offset;
}

std::optional<std::string> TestClock::control(const Json& d) {
    if (!d.is_object()) return "a clock control is a JSON object";
    if (d.contains("hold") && !d["hold"].is_boolean()) return "\"hold\" must be true or false";
    if (d.contains("advanceMs") && (!d["advanceMs"].is_number_unsigned() || d["advanceMs"].get<std::uint64_t>() > 86400000u))
        return "\"advanceMs\" must be a count of milliseconds up to a day";
    auto& c = clockState();
    std::lock_guard lock(c.mutex);
    // hold defaults to the current state, so {"advanceMs": N} alone moves a clock that is already
    // held.
    const bool hold = d.value("hold", c.held);
    if (d.contains("advanceMs") && !hold) return "only a held clock can be moved on";
    const auto real = std::chrono::steady_clock::now();
    // Holding a clock already held keeps heldAt, so repeating hold does not jump.
    if (hold && !c.held) c.heldAt = real + c.offset;
    if (hold) c.heldAt += std::chrono::milliseconds(d.value("advanceMs", std::uint64_t{0}));
    // For example, held at real 100 s, advanced 5000 ms to 105 s, released at real 102 s: offset
    // becomes 3 s and now() continues from 105 s.
    if (!hold && c.held) c.offset = c.heldAt - real;
    c.held = hold;
    return std::nullopt;
}

// The result is dropped: without advanceMs, a hold of false always passes validation.
void TestClock::release() { (void)control(Json{{"hold", false}}); }

}  // namespace academy
