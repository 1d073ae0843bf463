#include "record_encoding.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace corvalix::app {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// A byte of `w` that is zero sets its high bit in the result (no false positives for a real zero
// test once combined with ~w).
constexpr std::uint64_t zeroBytes(std::uint64_t w) {
    return (w - kOnes) & ~w & kHighs;
}

// Whether a word of ASCII bytes holds a control character, '"' or '\\'.
bool needsEscape(std::uint64_t w) {
    const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
    return (control | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'))) != 0;
}

// Length of the well-formed UTF-8 sequence at p (Unicode table 3-7), or 0.
int sequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const auto left = end - p;
    auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// True when the text is well-formed UTF-8 that the serializer would copy unchanged.
bool copiesVerbatim(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            if ((w & kHighs) == 0) {
                if (needsEscape(w)) return false;
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        const int n = sequenceLength(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

using Bytes = Json::binary_t::container_type;

void put(Bytes& out, char c) {
    out.push_back(static_cast<std::uint8_t>(c));
}
void put(Bytes& out, const char* data, size_t size) {
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size);
}

void appendString(Bytes& out, const std::string& text) {
    if (!copiesVerbatim(text)) {
        // Escapes, or invalid UTF-8 that must fail as it does in dump().
        const std::string escaped = Json(text).dump();
        put(out, escaped.data(), escaped.size());
        return;
    }
    put(out, '"');
    put(out, text.data(), text.size());
    put(out, '"');
}

// An upper bound of the encoded size when no string needs escaping, so the buffer is sized once.
size_t sizeGuess(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        size_t n = 2;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) n += key.size() + 4 + sizeGuess(member);
        return n;
    }
    case Json::value_t::array: {
        size_t n = 2;
        for (const Json& item : value.get_ref<const Json::array_t&>()) n += 1 + sizeGuess(item);
        return n;
    }
    case Json::value_t::string:
        return value.get_ref<const Json::string_t&>().size() + 2;
    default:
        return 32;
    }
}

void append(Bytes& out, const Json& value, const std::string* scope);

void appendMember(Bytes& out, bool& first, const std::string& key) {
    if (!first) put(out, ',');
    first = false;
    appendString(out, key);
    put(out, ':');
}

// `scope`, when given, is written as the object's "scope" member: in place of an existing one, else
// last, exactly as assigning record["scope"] before dump() would place it.
void append(Bytes& out, const Json& value, const std::string* scope) {
    switch (value.type()) {
    case Json::value_t::object: {
        put(out, '{');
        bool first = true;
        bool scopeWritten = false;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            appendMember(out, first, key);
            if (scope && key == "scope") {
                appendString(out, *scope);
                scopeWritten = true;
            } else {
                append(out, member, nullptr);
            }
        }
        if (scope && !scopeWritten) {
            appendMember(out, first, "scope");
            appendString(out, *scope);
        }
        put(out, '}');
        return;
    }
    case Json::value_t::array: {
        put(out, '[');
        bool first = true;
        for (const Json& item : value.get_ref<const Json::array_t&>()) {
            if (!first) put(out, ',');
            first = false;
            append(out, item, nullptr);
        }
        put(out, ']');
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const Json::string_t&>());
        return;
    default: {
        // Numbers, booleans, null and binary: short, and exactly as the serializer writes them.
        const std::string text = value.dump();
        put(out, text.data(), text.size());
        return;
    }
    }
}

}  // namespace

void compactRecordInto(Bytes& out, const Json& record, const std::string& scope, size_t headroom) {
    // A null record becomes an object on assignment, as in nlohmann's operator[].
    static const Json empty = Json::object();
    const Json& object = record.is_null() ? empty : record;
    if (!object.is_object()) throw std::invalid_argument("A record is a JSON object");
    out.clear();
    out.reserve(sizeGuess(object) + scope.size() + 16 + headroom);
    append(out, object, &scope);
}

Json::binary_t::container_type compactRecord(const Json& record, const std::string& scope) {
    Bytes out;
    compactRecordInto(out, record, scope);
    return out;
}

QByteArray compactJson(const Json& value) {
    Bytes out;
    out.reserve(sizeGuess(value));
    append(out, value, nullptr);
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

}  // namespace corvalix::app
