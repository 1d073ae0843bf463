#pragma once

#include "embedding/json.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;

namespace corvalix::app::staff {

// The delivery value ({"entryOpensAt", "entryClosesAt", "resultPolicy", "resultReleaseAt"}, other
// keys kept in order) and its edits. Instants are date "T" time in IST, or "" for none; nothing here
// checks their form (the academy does).
namespace delivery {

struct Instant {
    QString date;
    QString time;
};
// Split at the first "T": the date before it, the time after it ("" without a "T").
Instant split(const QString& stored);
// date "T" time when either is non-empty, else "" (clearing both clears the boundary).
QString join(const QString& date, const QString& time);

Json decode(const QString& text);
QString encode(const Json& value);
Json setInstant(Json value, const char* key, const QString& date, const QString& time);
Json setPolicy(Json value, const QString& policy);
// "Immediate", "Held", "Scheduled"; an unknown policy as it is.
QString policyLabel(const QString& policy);

}  // namespace delivery

// The stored delivery as text for the offered-draft block, or the fixed text when it is none.
QString deliveryDraftSummary(const QString& text);

// The delivery form panel: three instants (each a date and a time input) and the result release
// choice. Stateless like QuestionComposer: edits report the whole value; setValue updates in place.
class DeliveryComposer : public QWidget {
    Q_OBJECT
public:
    DeliveryComposer(const QString& value, bool enabled, std::function<void(const QString&)> onChanged,
                     QWidget* parent = nullptr);

    void setValue(const QString& value, bool enabled);
    const QString& value() const { return m_value; }

    // "entryOpensAt-date", "entryOpensAt-time", ...
    QLineEdit* field(const QString& key) const;
    QComboBox* policyChooser() const { return m_policy; }

private:
    void update();
    void report(const Json& value);

    struct Pair {
        const char* key;
        QLineEdit* date;
        QLineEdit* time;
    };
    QString m_value;
    bool m_enabled;
    std::function<void(const QString&)> m_onChanged;
    std::vector<Pair> m_pairs;
    QComboBox* m_policy = nullptr;
    bool m_updating = false;
};

}  // namespace corvalix::app::staff
