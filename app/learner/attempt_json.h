/*
 * Reads fields of a service answer without throwing: `at` finds a key only inside an object, and
 * each other helper goes through it, so a missing key or a value of the wrong type becomes an
 * empty string, no value, false, or an empty object or array.
 */
#pragma once

#include "embedding/json.h"

#include <QString>
#include <optional>

namespace corvalix::app::attempt_json {

// Non-throwing reads of service answers: a missing key or a value of another type reads as absent.
inline const Json* at(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline QString text(const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

// `is_number_integer` is false for a value such as 2.5, so a fractional number reads as absent
// rather than being cut to a whole one.
inline std::optional<long long> integer(const Json& object, const char* key) {
    const Json* v = at(object, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<long long>();
}

inline bool isTrue(const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

inline Json objectAt(const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_object() ? *v : Json::object();
}

inline Json arrayAt(const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_array() ? *v : Json::array();
}

}  // namespace corvalix::app::attempt_json
