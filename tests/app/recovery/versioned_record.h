#pragma once

#include "embedding/json.h"

#include <QtGlobal>
#include <string>

namespace corvalix::testing {

// A draft record whose whole content follows from its version, with a size that varies widely from
// one version to the next, so a torn or mixed file cannot pass for any version.
inline Json versionedRecord(qint64 version) {
    const auto size = static_cast<size_t>(200 + (version * 7919) % 90000);
    const char fill = static_cast<char>('a' + version % 26);
    return Json{{"baseVersion", version - 1},
                {"version", version},
                {"answers", {{"text", std::string(size, fill)}, {"tail", version}}}};
}

}  // namespace corvalix::testing
