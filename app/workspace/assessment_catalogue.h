#pragma once

#include "embedding/json.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace corvalix::app {

// The learner's assigned assessments with their readiness and recent attempts.
class AssessmentCatalogue : public QWidget {
    Q_OBJECT
public:
    AssessmentCatalogue(const Json& items, bool busy, std::function<void()> refresh,
                        std::function<void(const QString& id)> open, QWidget* parent = nullptr);

    static constexpr const char* kEmpty =
        "No assessments are assigned to you right now. Contact your trainer if you expected one.";

    // The lines of one attempt summary, top to bottom.
    static QStringList attemptSummary(const Json& attempt);
    // "Resume attempt" or "Open test", and whether it may be pressed (ignoring busy).
    static QString openLabel(const Json& assessment);
    static bool openable(const Json& assessment);
};

// Text of a JSON scalar as the screens print it: strings as they are, integers without a fraction.
QString displayText(const Json& value);

}  // namespace corvalix::app
