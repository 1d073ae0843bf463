/*
 * Edits a result delivery setting kept as JSON text. The setting holds three "dateTtime" instants
 * and a resultPolicy. The delivery helpers split and join instants and decode and encode the text,
 * always producing an object. The composer shows a date and time field for each instant plus a
 * policy chooser. Every user edit decodes the current m_value, sets one key, re-encodes it and
 * passes it to onChanged. setValue pushes a new value back into the widgets under the m_updating
 * guard, so that echo is not reported again.
 */
#include "delivery_composer.h"
#include "app/service/json_depth.h"

#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "staff_json.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace corvalix::app::staff {

namespace delivery {

// Splits at the first 'T': "aTb" gives date "a" and time "b". Text without a 'T' becomes a date
// with an empty time.
Instant split(const QString& stored) {
    const qsizetype t = stored.indexOf(QLatin1Char('T'));
    if (t < 0) return {stored, QString()};
    return {stored.left(t), stored.mid(t + 1)};
}

QString join(const QString& date, const QString& time) {
    // Both parts blank gives an empty string, which clears the instant. A lone time such as
    // "10:00" gives "T10:00".
    if (date.isEmpty() && time.isEmpty()) return {};
    return date + QLatin1Char('T') + time;
}

Json decode(const QString& text) {
    const std::string raw = text.toStdString();
    // Depth is checked before parsing, and the parse does not throw. Invalid, too deep or
    // non-object text decodes to an empty object.
    Json value = jsonDepthWithin(raw.begin(), raw.end()) ? Json::parse(raw, nullptr, false) : Json(Json::value_t::discarded);
    return value.is_object() ? value : Json::object();
}

QString encode(const Json& value) {
    // The replace handler keeps invalid UTF-8 from throwing during the dump.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

Json setInstant(Json value, const char* key, const QString& date, const QString& time) {
    // A non-object value is replaced by an empty object before the key is set.
    if (!value.is_object()) value = Json::object();
    value[key] = join(date, time).toStdString();
    return value;
}

Json setPolicy(Json value, const QString& policy) {
    if (!value.is_object()) value = Json::object();
    value["resultPolicy"] = policy.toStdString();
    return value;
}

QString policyLabel(const QString& policy) {
    if (policy == QLatin1String("immediate")) return QStringLiteral("Immediate");
    if (policy == QLatin1String("held")) return QStringLiteral("Held");
    if (policy == QLatin1String("scheduled")) return QStringLiteral("Scheduled");
    // Unknown policies are shown as their raw text.
    return policy;
}

}  // namespace delivery

// Each of the three instant keys must be present as a string, or the whole summary becomes the
// failure text. An empty instant reads "Not set". Otherwise its 'T' becomes a space and " IST" is
// appended.
QString deliveryDraftSummary(const QString& text) {
    static const QString failed =
        QStringLiteral("This saved delivery draft cannot be displayed. It remains retained on this device.");
    const std::string raw = text.toStdString();
    const Json value = jsonDepthWithin(raw.begin(), raw.end()) ? Json::parse(raw, nullptr, false) : Json(Json::value_t::discarded);
    if (!value.is_object()) return failed;
    QStringList instants;
    for (const char* key : {"entryOpensAt", "entryClosesAt", "resultReleaseAt"}) {
        const Json& v = valueOf(value, key);
        if (!v.is_string()) return failed;
        const QString stored = QString::fromStdString(v.get<std::string>());
        instants << (stored.isEmpty()
                         ? QStringLiteral("Not set")
                         : QString(stored).replace(QLatin1Char('T'), QLatin1Char(' ')) + QStringLiteral(" IST"));
    }
    return QStringLiteral("Entry opens: ") + instants[0] + QStringLiteral("\nEntry closes: ") + instants[1] +
           QStringLiteral("\nResults: ") + delivery::policyLabel(textOf(value, "resultPolicy")) +
           QStringLiteral("\nRelease time: ") + instants[2];
}

namespace {

// Typing limits that fit the "YYYY-MM-DD" and "HH:mm" hints.
constexpr int kDateLength = 10;
constexpr int kTimeLength = 5;

// The limit applies to typing; a longer stored text is shown whole rather than cut (QLineEdit would
// cut it, and the next edit would save the cut text). A field already showing the text is left
// alone: setting a limit re-sets the text, which would move the caret to the end mid-edit.
void showText(QLineEdit* edit, const QString& text, int limit) {
    if (edit->text() == text) return;
    edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
    edit->setText(text);
}

}  // namespace

DeliveryComposer::DeliveryComposer(const QString& value, bool enabled, std::function<void(const QString&)> onChanged,
                                   QWidget* parent)
    : QWidget(parent), m_value(value), m_enabled(enabled), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("deliveryComposer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = ui::text(text, scaled(13), QFont::DemiBold, this);
        l->setTextFormat(Qt::PlainText);
        l->setBuddy(buddy);
        return l;
    };
    auto hint = [this](const QString& text) {
        auto* l = ui::text(text, scaled(12), QFont::Normal, this);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    // Builds one labelled date and time pair and records it in m_pairs. The edit handler captures
    // the pair's index rather than a reference, because later push_backs may reallocate the
    // vector.
    auto addInstant = [&](const char* key, const QString& name) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        auto* date = new QLineEdit(this);
        date->setObjectName(QString::fromLatin1(key) + QStringLiteral("-date"));
        date->setAccessibleName(name + QStringLiteral(" date (IST)"));
        date->setMaxLength(kDateLength);
        auto* time = new QLineEdit(this);
        time->setObjectName(QString::fromLatin1(key) + QStringLiteral("-time"));
        time->setAccessibleName(name + QStringLiteral(" time"));
        time->setMaxLength(kTimeLength);
        grid->addWidget(label(name + QStringLiteral(" date (IST)"), date), 0, 0);
        grid->addWidget(label(name + QStringLiteral(" time"), time), 0, 1);
        grid->addWidget(date, 1, 0);
        grid->addWidget(time, 1, 1);
        grid->addWidget(hint(QStringLiteral("YYYY-MM-DD")), 2, 0);
        grid->addWidget(hint(QStringLiteral("HH:mm • 24-hour")), 2, 1);
        column->addLayout(grid);
        m_pairs.push_back({key, date, time});
        const std::size_t index = m_pairs.size() - 1;
        auto edited = [this, index] {
            const Pair& p = m_pairs[index];
            // The current value is decoded on each edit, so the other instants and the policy are
            // kept.
            report(delivery::setInstant(delivery::decode(m_value), p.key, p.date->text(), p.time->text()));
        };
        // textEdited fires only on user edits, not on setText in update().
        connect(date, &QLineEdit::textEdited, this, edited);
        connect(time, &QLineEdit::textEdited, this, edited);
    };
    addInstant("entryOpensAt", QStringLiteral("Opens"));
    addInstant("entryClosesAt", QStringLiteral("Closes"));
    m_policy = new QComboBox(this);
    m_policy->setObjectName(QStringLiteral("resultPolicy"));
    m_policy->setAccessibleName(QStringLiteral("Result release"));
    m_policy->addItem(QStringLiteral("Immediate"), QStringLiteral("immediate"));
    m_policy->addItem(QStringLiteral("Held"), QStringLiteral("held"));
    m_policy->addItem(QStringLiteral("Scheduled"), QStringLiteral("scheduled"));
    column->addWidget(label(QStringLiteral("Result release"), m_policy));
    column->addWidget(m_policy);
    // currentIndexChanged also fires on programmatic changes, hence the m_updating check.
    connect(m_policy, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_updating || index < 0) return;  // a cleared choice is ignored
        report(delivery::setPolicy(delivery::decode(m_value), m_policy->itemData(index).toString()));
    });
    // Added after the chooser, so the order is opens, closes, policy, release.
    addInstant("resultReleaseAt", QStringLiteral("Release"));
    auto* closing = ui::text(QStringLiteral("Scheduled results require a release date and time. Other modes retain "
                                            "this date without using it. Leave both date and time blank to clear an "
                                            "entry boundary."),
                             scaled(13), QFont::Normal, this);
    closing->setTextFormat(Qt::PlainText);
    closing->setWordWrap(true);
    column->addWidget(closing);
    // Fills the fields from the initial value.
    update();
}

void DeliveryComposer::setValue(const QString& value, bool enabled) {
    m_value = value;
    m_enabled = enabled;
    update();
}

// Finds a field by object name, "<key>-date" or "<key>-time", or returns null.
QLineEdit* DeliveryComposer::field(const QString& key) const {
    for (const Pair& p : m_pairs) {
        if (p.date->objectName() == key) return p.date;
        if (p.time->objectName() == key) return p.time;
    }
    return nullptr;
}

void DeliveryComposer::report(const Json& value) {
    // Changes caused by update() itself are not reported.
    if (m_updating) return;
    m_value = delivery::encode(value);
    if (m_onChanged) m_onChanged(m_value);
}

void DeliveryComposer::update() {
    const Json v = delivery::decode(m_value);
    m_updating = true;
    for (const Pair& p : m_pairs) {
        const delivery::Instant instant = delivery::split(textOf(v, p.key));
        showText(p.date, instant.date, kDateLength);
        showText(p.time, instant.time, kTimeLength);
        p.date->setEnabled(m_enabled);
        p.time->setEnabled(m_enabled);
    }
    // An unknown or missing policy gives index -1 and clears the choice, which the change handler
    // ignores.
    m_policy->setCurrentIndex(m_policy->findData(textOf(v, "resultPolicy")));
    m_policy->setEnabled(m_enabled);
    m_updating = false;
}

}  // namespace corvalix::app::staff
