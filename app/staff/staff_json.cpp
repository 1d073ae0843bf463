/*
 * Readers that pull typed values out of service JSON without throwing. Every lookup goes through
 * valueOf, which returns a reference either into the given object or to a function-local static
 * fallback. The list and object readers fall back to static empty values in the same way. So every
 * returned reference stays valid for as long as the object it points into. The typed readers then
 * convert by checking the value's JSON type, and samePage compares copies of two pages with their
 * "watermarkId" removed.
 */
#include "staff_json.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvalix::app::staff {

namespace {
// The fallbacks are static so that a reference to them can be returned; a temporary would dangle
// once the reader returns.
const Json& nullValue() {
    static const Json value;
    return value;
}
const Json& emptyArray() {
    static const Json value = Json::array();
    return value;
}
const Json& emptyObject() {
    static const Json value = Json::object();
    return value;
}
}  // namespace

const Json& valueOf(const Json& object, const char* key) {
    // An array, string or null passed as the object is not searched; it gives the fallback.
    if (!object.is_object()) return nullValue();
    const auto it = object.find(key);
    // A hit is a reference into `object`, so it lives only as long as that object does.
    return it == object.end() ? nullValue() : *it;
}

QString textOf(const Json& object, const char* key) {
    const Json& value = valueOf(object, key);
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) {
        // Unsigned values are read as unsigned, so a value above the signed 64-bit maximum, such
        // as 18446744073709551615, prints exactly instead of wrapping.
        return value.is_number_unsigned() ? QString::number(value.get<std::uint64_t>())
                                          : QString::number(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // NaN and infinity read as "", the same as a missing key.
        if (!std::isfinite(d)) return {};
        // Fifteen significant digits print 70.5 as "70.5" and 0.1 as "0.1"; a large value such as
        // 1e20 comes out in exponent form as "1e+20".
        return QString::number(d, 'g', 15);
    }
    return {};
}

bool isTrue(const Json& object, const char* key) {
    const Json& value = valueOf(object, key);
    // The string "true" and the number 1 both give false.
    return value.is_boolean() && value.get<bool>();
}

// A key that holds JSON null counts as absent, the same as a missing key.
bool present(const Json& object, const char* key) { return !valueOf(object, key).is_null(); }

const Json& listOf(const Json& object, const char* key) {
    const Json& value = valueOf(object, key);
    return value.is_array() ? value : emptyArray();
}

const Json& objectOf(const Json& object, const char* key) {
    const Json& value = valueOf(object, key);
    return value.is_object() ? value : emptyObject();
}

std::optional<qint64> integerOf(const Json& object, const char* key) {
    const Json& value = valueOf(object, key);
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // An unsigned value above the qint64 maximum, such as 9223372036854775808, is absent
        // rather than turned negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float counts only if it is whole and its magnitude is below 9.0e15, where doubles
        // still hold integers exactly. So 42.0 gives 42, while 42.5 and 1e16 are absent.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15) return static_cast<qint64>(d);
    }
    return std::nullopt;
}

bool samePage(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return a == b;
    // The inputs are copied because they are const and the watermark has to be erased before the
    // whole values are compared.
    Json left = a;
    Json right = b;
    left.erase("watermarkId");
    right.erase("watermarkId");
    return left == right;
}

}  // namespace corvalix::app::staff
