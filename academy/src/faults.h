#pragma once

#include "json.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace academy {

// One injected misbehaviour for requests to one path, for client tests.
struct Fault {
    std::string kind, path, method;
    Json options;
    int remaining = 1;  // 0: until cleared
    bool prefix = false;  // also every path below "path/"
};

class Faults {
public:
    static const std::vector<std::string>& kinds();

    // Accepts {"kind", "path", optional "method", optional "times", kind options};
    // answers an error text when the description is not usable.
    std::optional<std::string> add(const Json& description);
    void clear();
    // The first fault for this request, counting one use: of `onlyKind` when given, else of any kind
    // that shapes the answer.
    std::optional<Fault> take(const std::string& method, const std::string& path, const char* onlyKind = nullptr);

private:
    std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

// The steady clock behind the academy's timed answers (a timed test's remaining time). It runs with
// the real one until fault control holds it; then it stands still until moved on or released, so a
// client test reads exact times however slowly a loaded machine runs it.
class TestClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    static time_point now();
    // Applies {"hold": true|false, optional "advanceMs": N}: holding stops the clock where it is;
    // advancing moves a held clock on. Releasing resumes from the held instant, so the clock never
    // runs backwards. Answers an error text when the description is not usable.
    static std::optional<std::string> control(const Json& description);
    static void release();
};

}  // namespace academy
