/*
 * Builds the learner's assessment list from a JSON array: a heading, an explanation, a refresh
 * button, then one card per item. A missing or empty array gets a single empty-state card instead.
 * Lookups are lenient, so missing or mistyped fields become empty text rather than failing. The
 * static helpers openLabel, openable and attemptSummary decide the wording, and the constructor
 * only lays the results out. The busy flag disables every button, and clicks pass straight to the
 * refresh and open callbacks.
 */
#include "assessment_catalogue.h"

#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

namespace corvalix::app {

namespace {

// Empty unless the key holds a JSON string; numbers are not converted here, unlike textAt.
QString stringAt(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Converts whatever is under the key through displayText, so a number such as 30 becomes "30"; a
// missing key gives empty text.
QString textAt(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() ? QString() : displayText(*it);
}

// Only a real boolean true counts; the string "true" or the number 1 gives false.
bool isTrue(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

QString displayText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    // A float with no fraction prints as an integer, e.g. 45.0 gives "45" while 45.5 gives "45.5";
    // the 1e15 bound keeps the cast to long long within range.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return d == std::floor(d) && std::abs(d) < 1e15 ? QString::number(static_cast<long long>(d))
                                                        : QString::number(d);
    }
    // Booleans and null print as their JSON words; arrays and objects fall through to their
    // compact serialisation.
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

// Example: status "submitted" with result {score 8, maxScore 10, percentage 80, passed true} gives
// "Attempt 2 · Submitted" then "8 / 10 marks · 80% · Passed"; status "in_progress" without begun
// gives only "Attempt 2 · Not started".
QStringList AssessmentCatalogue::attemptSummary(const Json& attempt) {
    const QString status = stringAt(attempt, "status");
    const bool inProgress = status == QLatin1String("in_progress");
    QString state;
    if (inProgress)
        state = isTrue(attempt, "begun") ? QStringLiteral("In progress") : QStringLiteral("Not started");
    else
        state = status == QLatin1String("expired") ? QStringLiteral("Time ended") : QStringLiteral("Submitted");
    QStringList lines{QStringLiteral("Attempt ") + textAt(attempt, "number") + QStringLiteral(" · ") + state};
    // An attempt still in progress gets no result line.
    if (inProgress) return lines;
    // find is used only on objects; for anything else end() stands for not found, and the test
    // below checks is_object again.
    const auto result = attempt.is_object() ? attempt.find("result") : attempt.end();
    if (attempt.is_object() && result != attempt.end() && result->is_object()) {
        lines << textAt(*result, "score") + QStringLiteral(" / ") + textAt(*result, "maxScore") +
                     QStringLiteral(" marks · ") + textAt(*result, "percentage") + QStringLiteral("% · ") +
                     (isTrue(*result, "passed") ? QStringLiteral("Passed") : QStringLiteral("Not passed"));
    } else {
        // Without a result object, a present non-null resultMessage is printed through
        // displayText, whatever its type; otherwise the default sentence is used.
        const auto message = attempt.is_object() ? attempt.find("resultMessage") : attempt.end();
        lines << (attempt.is_object() && message != attempt.end() && !message->is_null()
                      ? displayText(*message)
                      : QStringLiteral("Your submission is saved. Results are not available yet."));
    }
    return lines;
}

QString AssessmentCatalogue::openLabel(const Json& assessment) {
    // Only readiness "resume" changes the label; every other value, including a missing one, reads
    // Open test.
    return stringAt(assessment, "readiness") == QLatin1String("resume") ? QStringLiteral("Resume attempt")
                                                                        : QStringLiteral("Open test");
}

bool AssessmentCatalogue::openable(const Json& assessment) {
    // Only "ready" and "resume" allow opening; the busy flag is applied separately by the
    // constructor.
    const QString readiness = stringAt(assessment, "readiness");
    return readiness == QLatin1String("ready") || readiness == QLatin1String("resume");
}

AssessmentCatalogue::AssessmentCatalogue(const Json& items, bool busy, std::function<void()> refresh,
                                         std::function<void(const QString& id)> open, QWidget* parent)
    : QWidget(parent) {
    const ThemeColours colours = themeColours();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* heading = new Heading(tr("Your assigned assessments"), this);
    ui::setPixelFont(heading, scaled(22), QFont::DemiBold);
    layout->addWidget(heading);
    layout->addWidget(ui::text(tr("Open a test to create or resume an attempt. The timer begins only after you "
                                  "confirm Begin test. Tests needing unsupported rules stay locked."),
                               scaled(16), QFont::Normal, this));
    auto* refreshButton = ui::button(tr("Refresh assessments"), ui::Variant::Outlined, this);
    refreshButton->setIcon(ui::symbolIcon(ui::Symbol::Refresh, colours.primary, 18));
    // While busy, the refresh button and every open button are disabled, so no request starts from
    // this list.
    refreshButton->setEnabled(!busy);
    // The callbacks may be empty, so each lambda checks before calling.
    connect(refreshButton, &QPushButton::clicked, this, [refresh] {
        if (refresh) refresh();
    });
    auto* refreshRow = new QHBoxLayout;
    refreshRow->addWidget(refreshButton);
    refreshRow->addStretch();
    layout->addLayout(refreshRow);

    // A non-array value is treated like an empty list: kEmpty is shown and the constructor returns
    // before building any card.
    if (!items.is_array() || items.empty()) {
        auto* empty = ui::card(this);
        auto* emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(20, 20, 20, 20);
        emptyLayout->addWidget(ui::text(QString::fromLatin1(kEmpty), scaled(16), QFont::Normal, empty));
        layout->addWidget(empty);
        return;
    }

    for (const Json& assessment : items) {
        auto* card = ui::card(this);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(20, 18, 20, 18);
        cardLayout->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(16);
        top->addWidget(ui::symbolLabel(ui::Symbol::Assignment, colours.primary, 28, QString(), card), 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        titles->addWidget(ui::text(stringAt(assessment, "title"), scaled(18), QFont::DemiBold, card));
        auto* duration = ui::text(textAt(assessment, "durationMinutes") + QStringLiteral(" minutes"), scaled(14),
                                  QFont::Normal, card);
        duration->setProperty("muted", true);
        titles->addWidget(duration);
        top->addLayout(titles, 1);
        auto* openButton = ui::button(openLabel(assessment), ui::Variant::Filled, card);
        openButton->setEnabled(!busy && openable(assessment));
        // Read with textAt, so a numeric id arrives as its decimal text, e.g. 17 becomes "17".
        const QString id = textAt(assessment, "id");
        // Joining label and title, e.g. "Open test: Safety basics", lets screen readers tell the
        // many open buttons apart.
        openButton->setAccessibleName(openLabel(assessment) + QStringLiteral(": ") + stringAt(assessment, "title"));
        connect(openButton, &QPushButton::clicked, this, [open, id] {
            if (open) open(id);
        });
        top->addWidget(openButton, 0, Qt::AlignVCenter);
        cardLayout->addLayout(top);

        const auto readiness = assessment.is_object() ? assessment.find("readinessMessage") : assessment.end();
        // The readiness message and the attempt counts appear together, and only when the message
        // is a string; counts missing from the item print as empty text.
        if (assessment.is_object() && readiness != assessment.end() && readiness->is_string()) {
            cardLayout->addWidget(ui::text(displayText(*readiness), scaled(14), QFont::DemiBold, card));
            auto* counts = ui::text(textAt(assessment, "attemptsRemaining") + QStringLiteral(" remaining · ") +
                                        textAt(assessment, "attemptsUsed") + QStringLiteral(" used · ") +
                                        textAt(assessment, "allowance") + QStringLiteral(" allowed"),
                                    scaled(14), QFont::Normal, card);
            counts->setProperty("muted", true);
            cardLayout->addWidget(counts);
        }
        const auto recent = assessment.is_object() ? assessment.find("recentAttempts") : assessment.end();
        // The divider and the Recent attempts section are added only for a non-empty array.
        if (assessment.is_object() && recent != assessment.end() && recent->is_array() && !recent->empty()) {
            auto* divider = new QFrame(card);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(colours.outlineVariant.name()));
            cardLayout->addWidget(divider);
            cardLayout->addWidget(ui::text(tr("Recent attempts"), scaled(14), QFont::DemiBold, card));
            for (const Json& attempt : *recent) {
                const QStringList lines = attemptSummary(attempt);
                // attemptSummary always returns at least one line, so front() is valid; the first
                // line is emphasised and named attemptSummary, and the rest are muted.
                auto* first = ui::text(lines.front(), scaled(14), QFont::Medium, card);
                first->setObjectName(QStringLiteral("attemptSummary"));
                cardLayout->addWidget(first);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    auto* line = ui::text(lines[i], scaled(14), QFont::Normal, card);
                    line->setProperty("muted", true);
                    cardLayout->addWidget(line);
                }
            }
        }
        layout->addWidget(card);
    }
}

}  // namespace corvalix::app
