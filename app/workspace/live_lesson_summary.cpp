/*
 * Builds the live-lesson view: the lesson's own text, a "Live sessions" heading, a fixed notice
 * and a column of session cards. The constructor lays out the fixed parts once and then passes the
 * record's "sessions" to setSessions. setSessions owns only the cards container, so each later
 * call replaces the cards and leaves the text and heading in place. Fields are read through
 * textOf, so a missing or non-scalar field prints as empty text rather than failing.
 */
#include "live_lesson_summary.h"

#include "app/content/native_math_text.h"
#include "app/content/native_rich_lesson.h"
#include "app/content/text_style.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

namespace corvalix::app {

namespace {

// Reads a field as display text: strings as they are, integers through long long, other numbers
// through double. Absent keys, null, booleans, arrays and objects give empty text. The integer
// branch keeps 1234567 whole instead of the six-significant-digit double form.
QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number()) return QString::number(it->get<double>());
    return {};
}

// Pads to a minimum width of 2 with a leading zero, so 7 becomes "07" and 12 stays "12".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// One card per session: the title, then start and duration on one line, then zone, status and
// attendance. An unparseable "startsAt" still shows its duration, as "Schedule unavailable · 45
// minutes".
QWidget* sessionCard(const Json& session, QWidget* parent) {
    QFrame* card = ui::card(parent);
    card->setObjectName(QStringLiteral("liveSession"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    column->addWidget(ui::text(textOf(session, "title"), scaled(16), QFont::DemiBold, card));
    column->addWidget(ui::text(dateLabel(textOf(session, "startsAt")) + QStringLiteral(" · ") +
                                   textOf(session, "durationMinutes") + QStringLiteral(" minutes"),
                               scaled(14), QFont::Normal, card));
    column->addWidget(
        ui::text(QStringLiteral("Academy time zone: ") + textOf(session, "timezone"), scaled(14), QFont::Normal, card));
    column->addWidget(ui::text(QStringLiteral("Session: ") + textOf(session, "status"), scaled(14), QFont::Normal, card));
    // Attendance counts as recorded only when the key is present and not null. A recorded array or
    // object still prints empty after the label, since textOf yields nothing for it.
    const bool recorded = session.contains("attendance") && !session["attendance"].is_null();
    column->addWidget(ui::text(QStringLiteral("Your attendance: ") +
                                   (recorded ? textOf(session, "attendance") : QStringLiteral("not recorded")),
                               scaled(14), QFont::Normal, card));
    return card;
}

}  // namespace

// Trims the text and accepts ISO form with optional milliseconds; a zone offset in the text is
// honoured before the conversion. Month, day, hour and minute are zero-padded, the year is not,
// and seconds are dropped.
QString dateLabel(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return QStringLiteral("Schedule unavailable");
    // The shown time is in the device's zone, which can differ from the academy zone printed
    // separately on each card.
    const QDateTime local = parsed.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
           QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute()) +
           QStringLiteral(" (your local time)");
}

// An object "document" wins even when "body" is also present. A missing or non-string body gives
// an empty math text widget, so the caller always gets a widget.
QWidget* lessonText(const Json& lesson, QWidget* parent) {
    const auto document = lesson.find("document");
    if (document != lesson.end() && document->is_object()) return new NativeRichLesson(*document, parent);
    const auto body = lesson.find("body");
    const QString text = body != lesson.end() && body->is_string() ? QString::fromStdString(body->get<std::string>())
                                                                   : QString();
    return new NativeMathText(text, lessonBodyStyle(), parent);
}

LiveLessonSummary::LiveLessonSummary(const Json& lesson, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("liveLessonSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(lessonText(lesson, this));
    auto* heading = new Heading(QStringLiteral("Live sessions"), this);
    ui::setPixelFont(heading, scaled(20), QFont::DemiBold);
    column->addWidget(heading);
    auto* notice = ui::text(QString::fromLatin1(kNotice), scaled(14), QFont::Normal, this);
    notice->setProperty("muted", true);
    column->addWidget(notice);
    m_cards = new QWidget(this);
    auto* cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    column->addWidget(m_cards);
    // A missing "sessions" key yields null, which setSessions turns into an empty array.
    setSessions(lesson.value("sessions", Json()));
}

void LiveLessonSummary::setSessions(const Json& sessions) {
    // Any non-array value is stored as an empty array, so sessions() always returns an array.
    m_sessions = sessions.is_array() ? sessions : Json::array();
    auto* cards = static_cast<QVBoxLayout*>(m_cards->layout());
    // The cast relies on the constructor having given m_cards a QVBoxLayout before this first
    // call. takeAt(0) repeats until the layout is empty, deleting each old card.
    while (QLayoutItem* item = cards->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The empty-state line appears only for an empty array.
    if (m_sessions.empty()) {
        cards->addWidget(ui::text(QString::fromLatin1(kNoSessions), scaled(16), QFont::Normal, m_cards));
        return;
    }
    // Non-object entries are skipped, so an array holding only non-objects shows neither cards nor
    // the empty-state line.
    for (const auto& session : m_sessions) {
        if (session.is_object()) cards->addWidget(sessionCard(session, m_cards));
    }
}

}  // namespace corvalix::app
