#pragma once

#include <QByteArray>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvalix {

// Keeps key order and the integer/real distinction; byte arrays travel as binary values.
using Json = nlohmann::ordered_json;

inline Json bytesValue(const QByteArray& bytes) {
    // Sized once and copied in one block: records of a few MiB pass through here.
    Json::binary_t::container_type copy(static_cast<size_t>(bytes.size()));
    if (!bytes.isEmpty()) std::memcpy(copy.data(), bytes.constData(), copy.size());
    return Json::binary(std::move(copy));
}

inline QByteArray bytesOf(const Json& value) {
    const auto& bin = value.get_binary();
    return QByteArray(reinterpret_cast<const char*>(bin.data()), static_cast<qsizetype>(bin.size()));
}

}  // namespace corvalix
