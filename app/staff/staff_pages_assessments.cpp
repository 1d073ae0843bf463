// The assessment pages: the list and one assessment with its settings, rules and publication, the
// question list and one question, and the attempt report with its search, status filter and paging.
#include "app/common/detached.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/service/route.h"
#include "staff_json.h"
#include "staff_pages.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace corvalix::app::staff {

namespace {

const QString kDot = QStringLiteral(" · ");

// A finite number, or absent.
std::optional<double> numberOf(const Json& object, const char* key) {
    // Any JSON number is read as a double so that scores can be compared. NaN and infinity are
    // absent, so a comparison with them never counts as a pass.
    const Json& value = valueOf(object, key);
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The locale's long date without its weekday and with the short month name: a medium date.
QString mediumDateFormat(const QLocale& locale) {
    // Derives the format by string editing. Where the long format is "dddd, MMMM d, yyyy",
    // removing the weekday gives "MMMM d, yyyy", and shortening the month then gives "MMM d,
    // yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The pattern matches four d's with an optional comma or period and the spacing after them. It
    // is static so it is compiled only once.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimming removes the spaces that are left behind when the weekday was at an end of the
    // format.
    return format.trimmed();
}

struct StatusChoice {
    const char* value;
    const char* label;
};
// The value of each choice is sent as the report's "status" query value, and its label is the
// button text. Their order is the order of the filter buttons.
constexpr StatusChoice kStatusChoices[] = {
    {"all", "All attempts"}, {"submitted", "Submitted"}, {"expired", "Expired"}, {"in_progress", "In progress"}};

}  // namespace

const std::vector<StaffPages::Target>& StaffPages::assessmentSettings() {
    // Built once on first use; the order of entries is the order of the buttons, and each key
    // becomes the last segment of an edit target.
    static const std::vector<Target> settings = {
        {"title", "Edit title"},
        {"description", "Edit description"},
        {"instructions", "Edit instructions"},
        {"duration", "Edit duration"},
        {"attempts", "Edit attempt limit"},
        {"pass", "Edit pass percentage"},
        {"showSolutions", "Edit solution visibility"},
        {"hidePrintedSolutions", "Edit printed solutions"},
        {"certificateEnabled", "Edit certificates"},
        {"shuffleQuestions", "Edit question shuffling"},
        {"tabSwitchPolicy", "Edit focus-loss policy"},
        {"tabSwitchLimit", "Edit warning limit"},
    };
    return settings;
}

const std::vector<StaffPages::Target>& StaffPages::examRules() {
    // Exam rules share the settings row but their targets go under "/rules/" instead of
    // "/settings/".
    static const std::vector<Target> rules = {
        {"shuffleOptions", "Edit option shuffling"},
        {"calculator", "Edit calculator access"},
        {"allowPause", "Edit learner pause"},
        {"tabAwaySeconds", "Edit focus-loss threshold"},
    };
    return rules;
}

QString StaffPages::reportTime(const QString& text, const QLocale& locale) {
    // Only ISO date-times with optional milliseconds parse; surrounding spaces are trimmed first.
    // Anything else, including "" from a missing key, gives "Unavailable".
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return QStringLiteral("Unavailable");
    // The time is converted into the device's local zone before formatting, which is why the
    // report labels its times "(local)".
    const QDateTime local = parsed.toLocalTime();
    return locale.toString(local.date(), mediumDateFormat(locale)) + kDot +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString StaffPages::reportTarget(const QString& reportPath, qint64 page, const QString& status,
                                 const QString& search) {
    // Every value is percent-encoded before the route is signed, so what is signed is what is sent.
    return withoutQuery(reportPath) + queryString({{QStringLiteral("page"), QString::number(page)},
                                                   {QStringLiteral("status"), status},
                                                   {QStringLiteral("search"), search}});
}

bool StaffPages::reportHasNext(const Json& page) {
    // All three values must be whole numbers; a missing or fractional one hides "Next page".
    const auto number = integerOf(page, "page");
    const auto size = integerOf(page, "pageSize");
    const auto total = integerOf(page, "total");
    // A page size of zero or below would make the product meaningless, so it hides "Next page".
    if (!number || !size || !total || *size <= 0) return false;
    qint64 shown = 0;
    // For page 2, page size 20 and total 45, 40 < 45 gives a next page; page 3 gives 60, which is
    // not below 45, so none. A product that overflows also gives no next page.
    if (__builtin_mul_overflow(*number, *size, &shown)) return false;
    return shown < *total;
}

QCoro::Task<> StaffPages::reportPage(StaffPagesHost& host, qint64 number, std::optional<QString> status,
                                     bool applySearch) {
    // Does nothing while the host is busy or shows no page, so repeated clicks cannot stack
    // requests.
    if (host.busy() || !host.page()) co_return;
    const Json& page = *host.page();
    // A given status replaces the page's filter; nullopt keeps the filter the page was loaded
    // with.
    const QString chosen = status ? *status : textOf(page, "filterStatus");
    // Without applySearch, text typed into the field but not applied is ignored, and paging keeps
    // the search the page was loaded with.
    const QString search = applySearch ? host.searchField()->text() : textOf(page, "search");
    // All values are read before the await, and the new path is built from the host's current
    // path.
    co_await host.open(reportTarget(host.path(), number, chosen, search));
}

// ---- assessments

QWidget* StaffPages::assessments(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(present(page, "title") ? textOf(page, "title") : QStringLiteral("Assessment administration"),
                           content));
    // A page without an "id" is the list of assessments; with one, it is a single assessment's
    // detail.
    if (!present(page, "id")) {
        ui::FlowLayout* row = buttonRow(col);
        row->addWidget(editButton(QStringLiteral("Create draft assessment"), content, QStringLiteral("assessments/new")));
        const Json& items = listOf(page, "items");
        if (items.empty()) col->addWidget(plain(QStringLiteral("No assessments on this page."), scaled(15), content));
        for (const Json& item : items)
            col->addWidget(openCard(textOf(item, "title"), textOf(item, "status"), content,
                                    QStringLiteral("assessments/") + idSegment(textOf(item, "id"))));
        // Without an id the function ends here, so the detail controls below are never added to
        // the list.
        listPaging(col, content, QStringLiteral("assessments?offset="), page);
        return content;
    }

    const QString id = textOf(page, "id");
    const QString stem = QStringLiteral("assessments/") + idSegment(id);
    // An archived assessment loses its editing and settings controls but keeps reports,
    // publication and the way back.
    const bool archived = textOf(page, "status") == QLatin1String("archived");
    col->addWidget(plain(QStringLiteral("Status: ") + textOf(page, "status"), scaled(15), content, QFont::DemiBold));
    ui::FlowLayout* facts = buttonRow(col);
    // The facts sit in a flow row as labels that do not wrap, for example "12 questions" or "Pass:
    // 70%".
    for (const QString& fact :
         {textOf(page, "questionCount") + QStringLiteral(" questions"),
          textOf(page, "durationMinutes") + QStringLiteral(" minutes"),
          textOf(page, "maxAttempts") + QStringLiteral(" attempts"),
          QStringLiteral("Pass: ") + textOf(page, "passPercent") + QLatin1Char('%')}) {
        auto* label = plain(fact, scaled(14), content);
        label->setWordWrap(false);
        facts->addWidget(label);
    }
    if (present(page, "readiness")) col->addWidget(plain(textOf(page, "readiness"), scaled(14), content));

    ui::FlowLayout* primary = buttonRow(col);
    if (!archived) {
        primary->addWidget(editButton(QStringLiteral("Edit delivery and results"), content, stem + QStringLiteral("/delivery")));
        primary->addWidget(
            openButton(QStringLiteral("Edit questions"), ui::Variant::Outlined, content, stem + QStringLiteral("/questions")));
    }
    // The lambdas capture the host by pointer and never capture `this`, so they do not depend on
    // this StaffPages object.
    StaffPagesHost* ws = &m_ws;
    primary->addWidget(action(QStringLiteral("View reports"), ui::Variant::Outlined, content,
                           [ws, path = stem + QStringLiteral("/reports")] {
                               // A new report starts without the last one's search.
                               ws->searchField()->clear();
                               // A click handler cannot co_await, so the open task is handed to
                               // startDetached instead.
                               startDetached(ws->open(path));
                           }));
    if (!archived) {
        col->addWidget(subheading(QStringLiteral("Settings and exam rules"), content));
        ui::FlowLayout* settings = buttonRow(col);
        // Each setting's target is the stem, "/settings/" and its key, for example
        // "assessments/<id>/settings/pass".
        for (const Target& t : assessmentSettings())
            settings->addWidget(editButton(QString::fromLatin1(t.label), content,
                                           stem + QStringLiteral("/settings/") + QLatin1String(t.key)));
        for (const Target& t : examRules())
            settings->addWidget(editButton(QString::fromLatin1(t.label), content,
                                           stem + QStringLiteral("/rules/") + QLatin1String(t.key)));
    }
    col->addWidget(plain(QStringLiteral("Existing learner attempts, answers and scores stay intact. Question editing "
                                        "and exam-rule changes are separate workflows."),
                         scaled(14), content));
    ui::FlowLayout* end = buttonRow(col);
    // When both flags are true, the label is "Move to draft". Either way one action runs, and it
    // takes no argument, so the host decides the change from its shown page.
    if (isTrue(page, "canPublish") || isTrue(page, "canDraft")) {
        const QString label = isTrue(page, "canDraft") ? QStringLiteral("Move to draft") : QStringLiteral("Publish assessment");
        end->addWidget(action(label, ui::Variant::Filled, content,
                              [ws] { startDetached(ws->assessmentPublicationAction()); }));
    }
    // The way back to the list is added even for an archived assessment.
    end->addWidget(openButton(QStringLiteral("All assessments"), ui::Variant::Text, content, QStringLiteral("assessments")));
    return content;
}

// ---- questions

QWidget* StaffPages::questionList(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    // Every path on this page is built under the parent assessment's "assessmentId".
    const QString stem = QStringLiteral("assessments/") + idSegment(textOf(page, "assessmentId"));
    col->addWidget(heading(textOf(page, "title") + QStringLiteral(" · Questions"), content));
    col->addWidget(plain(QStringLiteral("Edit questions and answer choices. Existing started attempts keep their saved "
                                        "paper."),
                         scaled(14), content));
    ui::FlowLayout* row = buttonRow(col);
    row->addWidget(editButton(QStringLiteral("Create question"), content, stem + QStringLiteral("/questions/new")));
    const Json& items = listOf(page, "items");
    if (items.empty()) col->addWidget(plain(QStringLiteral("No questions on this page."), scaled(15), content));
    for (const Json& item : items)
        col->addWidget(openCard(textOf(item, "title"), textOf(item, "preview"), content,
                                stem + QStringLiteral("/questions/") + idSegment(textOf(item, "id"))));
    // Question pages count from 0.
    const qint64 number = integerOf(page, "page").value_or(0);
    ui::FlowLayout* paging = buttonRow(col);
    // A missing or fractional page number reads as 0, the first page.
    const QString pageStem = stem + QStringLiteral("/questions?page=");
    // There is no "Previous" button on page 0, or on a negative page number.
    if (number > 0)
        paging->addWidget(openButton(QStringLiteral("Previous questions"), ui::Variant::Outlined, content,
                                     pageStem + QString::number(number - 1)));
    // The upper bound keeps number + 1 from overflowing, and a negative page number gets no "Next"
    // button.
    if (isTrue(page, "hasMore") && number >= 0 && number < std::numeric_limits<qint64>::max())
        paging->addWidget(openButton(QStringLiteral("Next questions"), ui::Variant::Outlined, content,
                                     pageStem + QString::number(number + 1)));
    paging->addWidget(openButton(QStringLiteral("Assessment details"), ui::Variant::Text, content, stem));
    return content;
}

QWidget* StaffPages::questionDetail(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    // This is the question list path; each field and operation target below extends the path of
    // this question.
    const QString stem = QStringLiteral("assessments/") + idSegment(textOf(page, "assessmentId")) + QStringLiteral("/questions");
    const QString question = stem + QLatin1Char('/') + idSegment(textOf(page, "id"));
    col->addWidget(heading(textOf(page, "title"), content));
    col->addWidget(plain(QStringLiteral("Choose one field to edit. Unsupported formatting stays preserved."), scaled(14),
                         content));
    ui::FlowLayout* fields = buttonRow(col);
    for (const Json& field : listOf(page, "fields")) {
        // Only the boolean true makes a field editable; any other value gives a disabled button
        // with the "Web studio required" suffix.
        const bool editable = isTrue(field, "editable");
        const QString label = textOf(field, "label") + (editable ? QString() : QStringLiteral(" · Web studio required"));
        if (editable) {
            fields->addWidget(editButton(label, content, question + QLatin1Char('/') + idSegment(textOf(field, "key"))));
        } else {
            // Never enabled, busy or not: this field is edited elsewhere.
            auto* b = ui::button(label, ui::Variant::Outlined, content);
            b->setEnabled(false);
            fields->addWidget(b);
        }
    }
    ui::FlowLayout* operations = buttonRow(col);
    // The three operations share one pattern: the question path, "/operations/", then the
    // operation key.
    for (const auto& [key, label] : {std::pair{"move", "Move question"}, std::pair{"duplicate", "Duplicate question"},
                                     std::pair{"delete", "Delete question"}})
        operations->addWidget(editButton(QString::fromLatin1(label), content,
                                         question + QStringLiteral("/operations/") + QLatin1String(key)));
    ui::FlowLayout* back = buttonRow(col);
    back->addWidget(openButton(QStringLiteral("Back to questions"), ui::Variant::Text, content, stem));
    return content;
}

// ---- the attempt report

QWidget* StaffPages::report(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    StaffPagesHost* ws = &m_ws;
    col->addWidget(heading(textOf(page, "title") + QStringLiteral(" · Reports"), content));
    col->addWidget(subheading(QStringLiteral("All attempts summary"), content));
    // A missing summary gives an empty object, so each fact below shows only its unit text, such
    // as " learners".
    const Json& summary = objectOf(page, "summary");
    ui::FlowLayout* facts = buttonRow(col);
    for (const QString& fact :
         {textOf(summary, "learners") + QStringLiteral(" learners"),
          textOf(summary, "completed") + QStringLiteral(" completed"),
          textOf(summary, "inProgress") + QStringLiteral(" in progress"),
          present(summary, "average") ? QStringLiteral("Average: ") + textOf(summary, "average") + QLatin1Char('%')
                                      : QStringLiteral("Average: —")}) {
        auto* label = plain(fact, scaled(14), content);
        label->setWordWrap(false);
        facts->addWidget(label);
    }

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    // The host's search field is reparented into this page's content and shown each time a report
    // is built.
    m_ws.searchField()->setParent(content);
    m_ws.searchField()->setMaximumWidth(420);
    searchRow->addWidget(m_ws.searchField(), 1);
    m_ws.searchField()->show();
    // Applying a search goes back to page 1 with the current filter and the typed text.
    searchRow->addWidget(action(QStringLiteral("Apply search"), ui::Variant::Outlined, content,
                                [ws] { startDetached(StaffPages::reportPage(*ws, 1, std::nullopt, true)); }));
    searchRow->addStretch(1);
    col->addLayout(searchRow);

    ui::FlowLayout* statuses = buttonRow(col);
    // The exclusive group makes the four filters act as radio buttons. A filterStatus that matches
    // no choice leaves none of them checked.
    auto* group = new QButtonGroup(content);
    group->setExclusive(true);
    const QString filter = textOf(page, "filterStatus");
    for (const StatusChoice& choice : kStatusChoices) {
        auto* b = action(
            QString::fromLatin1(choice.label), ui::Variant::Outlined, content,
            [ws, value = QString::fromLatin1(choice.value)] { startDetached(StaffPages::reportPage(*ws, 1, value)); });
        b->setCheckable(true);
        b->setChecked(filter == QLatin1String(choice.value));
        group->addButton(b);
        statuses->addWidget(b);
    }

    // A missing or fractional page reads as 0, which shows neither "Previous page" nor, where
    // reportHasNext fails, "Next page".
    const qint64 number = integerOf(page, "page").value_or(0);
    col->addWidget(plain(textOf(page, "total") + QStringLiteral(" matching attempts · Page ") + textOf(page, "page"),
                         scaled(14), content, QFont::DemiBold));
    const Json& attempts = listOf(page, "attempts");
    if (attempts.empty()) col->addWidget(plain(QStringLiteral("No matching attempts."), scaled(15), content));
    for (const Json& attempt : attempts) {
        const QString status = textOf(attempt, "status");
        // Only the exact value "in_progress" is shown as "In progress"; every other status is
        // shown as read.
        const bool running = status == QLatin1String("in_progress");
        QStringList lines;
        lines << QStringLiteral("Attempt ") + textOf(attempt, "attemptNumber") + kDot +
                     (running ? QStringLiteral("In progress") : status);
        if (running) {
            lines << QStringLiteral("Score pending");
        } else {
            const auto percentage = numberOf(attempt, "percentage");
            const auto pass = numberOf(attempt, "passPercent");
            // Passed only when both numbers exist and percentage ≥ pass, so 70 against 70 passes.
            // A missing or non-numeric pass threshold shows "Below pass threshold".
            const bool passed = percentage && pass && *percentage >= *pass;
            lines << QStringLiteral("Score: ") + textOf(attempt, "score") + QStringLiteral(" / ") +
                         textOf(attempt, "maxScore") + kDot + textOf(attempt, "percentage") + QStringLiteral("% · ") +
                         (passed ? QStringLiteral("Passed") : QStringLiteral("Below pass threshold"));
            lines << QStringLiteral("Attempt pass threshold: ") + textOf(attempt, "passPercent") + QLatin1Char('%');
        }
        // A missing start time shows "Unavailable".
        lines << QStringLiteral("Started (local): ") + reportTime(textOf(attempt, "startedAt"));
        // The finish line appears only when "submittedAt" is present and not null.
        if (present(attempt, "submittedAt"))
            lines << QStringLiteral("Finished (local): ") + reportTime(textOf(attempt, "submittedAt"));
        col->addWidget(itemCard(textOf(attempt, "learner"), lines, content, nullptr));
    }

    // Report pages count from 1.
    ui::FlowLayout* paging = buttonRow(col);
    // Report pages start at 1, so page 1 and any lower number get no "Previous page".
    if (number > 1)
        paging->addWidget(action(QStringLiteral("Previous page"), ui::Variant::Outlined, content,
                                 [ws, number] { startDetached(StaffPages::reportPage(*ws, number - 1)); }));
    // The upper bound keeps number + 1 from overflowing even when reportHasNext allows another
    // page.
    if (reportHasNext(page) && number < std::numeric_limits<qint64>::max())
        paging->addWidget(action(QStringLiteral("Next page"), ui::Variant::Outlined, content,
                                 [ws, number] { startDetached(StaffPages::reportPage(*ws, number + 1)); }));
    paging->addWidget(openButton(QStringLiteral("Assessment details"), ui::Variant::Text, content,
                                 QStringLiteral("assessments/") + idSegment(textOf(page, "assessmentId"))));
    return content;
}

}  // namespace corvalix::app::staff
