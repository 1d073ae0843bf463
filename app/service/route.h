#pragma once

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <utility>

namespace corvalix {

// Service routes are signed exactly as written, so anything that goes into one must already be in
// the form that is sent: ids as plain segments, free text percent-encoded.

// True for 1-128 unreserved characters [A-Za-z0-9._~-] other than "." and "..".
bool plainSegment(QStringView id);

// `id` itself; throws std::invalid_argument("Invalid native route") unless it is a plain segment.
QString pathSegment(const QString& id);

// "/api/native/" followed by the segments joined with "/"; every segment must be plain.
QString nativeRoute(std::initializer_list<QString> segments);

// UTF-8 percent-encoding of everything but the unreserved characters (upper-case hex digits).
QString queryValue(QStringView text);

// "?name=value&..." in the given order, names and values encoded; an empty value is written as the
// bare name; no parameters give an empty text.
QString queryString(std::initializer_list<std::pair<QString, QString>> parameters);

}  // namespace corvalix
