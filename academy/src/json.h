#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace academy {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// UTC, whole seconds: "2026-05-01T09:30:00Z".
std::string isoTime(Clock::time_point t);

}  // namespace academy
