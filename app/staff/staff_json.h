#pragma once

#include "embedding/json.h"

#include <QString>
#include <optional>

namespace corvalix::app::staff {

// Readers of service JSON that never throw: a missing key or a value of the wrong type gives the
// empty answer, so a renderer shows its fallback instead of failing.

// A string as it is; a number or boolean in its text form ("70", "true"); anything else "".
QString textOf(const Json& object, const char* key);
// True only for the boolean true.
bool isTrue(const Json& object, const char* key);
// The key is there and not null.
bool present(const Json& object, const char* key);
// The array under key, or an empty array.
const Json& listOf(const Json& object, const char* key);
// The object under key, or an empty object.
const Json& objectOf(const Json& object, const char* key);
// A whole number (an integral JSON number), or absent.
std::optional<qint64> integerOf(const Json& object, const char* key);
// The value under key, or null; for comparing values of two pages.
const Json& valueOf(const Json& object, const char* key);
// Two answers for the same page show the same: equal but for their "watermarkId" (new on every read).
bool samePage(const Json& a, const Json& b);

}  // namespace corvalix::app::staff
