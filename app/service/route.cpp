/*
 * Builds service routes and query strings in the exact text that gets signed. Path segments are
 * validated rather than encoded, and a bad one throws. Query names and values are percent-encoded
 * byte by byte from UTF-8.
 */
#include "route.h"

#include <stdexcept>

namespace corvalix {

namespace {

constexpr qsizetype kMaxSegment = 128;

bool unreserved(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'.' || c == u'_' || c == u'~';
}

}  // namespace

// "a.b_c" passes; "", "a/b", "a b" and any 129-character id fail.
bool plainSegment(QStringView id) {
    if (id.isEmpty() || id.size() > kMaxSegment) return false;
    if (id == u"." || id == u"..") return false;
    for (const QChar c : id)
        if (!unreserved(c.unicode())) return false;
    return true;
}

QString pathSegment(const QString& id) {
    if (!plainSegment(id)) throw std::invalid_argument("Invalid native route");
    return id;
}

QString nativeRoute(std::initializer_list<QString> segments) {
    QString out = QStringLiteral("/api/native");
    for (const QString& s : segments) {
        out += QLatin1Char('/');
        out += pathSegment(s);
    }
    // With no segments the route is "/api/native/", keeping the trailing slash.
    if (segments.size() == 0) out += QLatin1Char('/');
    return out;
}

QString queryValue(QStringView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        const auto b = static_cast<unsigned char>(byte);
        // Bytes from 0x80 up are always escaped, so "é" becomes "%C3%A9".
        if (b < 0x80 && unreserved(b)) {
            out += QLatin1Char(static_cast<char>(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0x0F]);
        }
    }
    return out;
}

QString queryString(std::initializer_list<std::pair<QString, QString>> parameters) {
    QString out;
    for (const auto& [name, value] : parameters) {
        out += out.isEmpty() ? QLatin1Char('?') : QLatin1Char('&');
        out += queryValue(name);
        // {"a",""},{"b","c d"} gives "?a&b=c%20d".
        if (!value.isEmpty()) {
            out += QLatin1Char('=');
            out += queryValue(value);
        }
    }
    return out;
}

}  // namespace corvalix
