#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace corvalix {

// Keeps key order and the integer/real distinction; byte arrays travel as binary values.
using Json = nlohmann::ordered_json;

inline Json bytesValue(const QByteArray& bytes) {
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
}

inline QByteArray bytesOf(const Json& value) {
    const auto& bin = value.get_binary();
    return QByteArray(reinterpret_cast<const char*>(bin.data()), static_cast<qsizetype>(bin.size()));
}

}  // namespace corvalix
