#pragma once

#include "embedding/json.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace corvalix::app {

// An ISO 8601 date-time as "YYYY-MM-DD HH:MM (your local time)" in the device's zone, or
// "Schedule unavailable" when it does not parse.
QString dateLabel(const QString& text);

// The lesson's own text: its rich document when "document" is an object, else "body" as math text,
// at size 17 with line height 1.7.
QWidget* lessonText(const Json& lesson, QWidget* parent = nullptr);

// A live lesson's text and its sessions, one card each.
class LiveLessonSummary : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kNotice =
        "Attendance and completion are recorded by your trainer. Protected meeting access is not yet available "
        "in this Linux build.";
    static constexpr const char* kNoSessions = "No session has been scheduled yet.";

    explicit LiveLessonSummary(const Json& lesson, QWidget* parent = nullptr);

    // Redraws the session cards (the periodic check brings fresh sessions).
    void setSessions(const Json& sessions);
    const Json& sessions() const { return m_sessions; }

private:
    Json m_sessions;
    QWidget* m_cards;
};

}  // namespace corvalix::app
