#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <memory>
#include <variant>

class QPainter;

namespace texmath {

enum class Mode { Display, Inline };

struct ParseError {
    int position = 0;  // UTF-16 offset into the source
    QString reason;
};

struct FormulaData;

// Immutable typeset result; copies share the same display list.
class Formula {
public:
    Formula();
    explicit Formula(std::shared_ptr<const FormulaData> data);

    double width() const;                                         // pixels
    double ascent() const;                                        // above the baseline, pixels
    double descent() const;                                       // below the baseline, pixels (positive)
    double axisHeight() const;                                    // math axis above the baseline, pixels
    void paint(QPainter& painter, QPointF baselineOrigin) const;  // left end of the baseline

    // Read access to the laid-out display list, for inspection by tools and tests.
    const FormulaData& data() const { return *m_data; }

private:
    std::shared_ptr<const FormulaData> m_data;
};

struct Options {
    double fontSizePx = 16;
    QColor colour = Qt::black;
    QFont textFont = {};  // for \text
};

// Returns the typeset formula or a ParseError; never throws for bad input, never crashes or hangs.
std::variant<Formula, ParseError> typeset(const QString& source, Mode mode, const Options& options = {});

}  // namespace texmath
