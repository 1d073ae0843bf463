#pragma once

#include <QRegularExpression>
#include <QString>

namespace corvalix::app {

// Ids from the service become route segments, and the request proof signs the path as sent: anything
// but a plain segment is refused rather than encoded.
inline bool plainSegment(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{1,128}$"));
    return id != QLatin1String(".") && id != QLatin1String("..") && pattern.match(id).hasMatch();
}

}  // namespace corvalix::app
