#pragma once

#include "json.h"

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

}  // namespace academy
