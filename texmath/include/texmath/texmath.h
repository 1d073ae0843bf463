#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <memory>
#include <variant>
#include <vector>

class QPainter;

namespace texmath {

enum class Mode { Display, Inline };

struct ParseError {
    int position = 0;  // UTF-16 offset into the source
    QString reason;
};

struct FormulaData;

// State the formulas of one document share: macro definitions (\newcommand, \def, \let ...) and the
// equation counter of numbered environments. A formula that fails to parse leaves it unchanged.
class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int macroCount() const;
    int equationCounter() const;
    // A new document in this one's present state, to set a formula again (at another display width)
    // with the definitions and numbers it first met, leaving this one as it is.
    std::shared_ptr<Document> snapshot() const;

    struct State;
    State& state() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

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
    // Definitions and numbering shared with other formulas; without one each formula starts afresh.
    std::shared_ptr<Document> document = {};
    // Display width for tagged equations: the tag goes to its right end. 0: the formula's own width.
    double displayWidth = 0;
};

// Returns the typeset formula or a ParseError; never throws for bad input, never crashes or hangs.
std::variant<Formula, ParseError> typeset(const QString& source, Mode mode, const Options& options = {});

// An inline formula cut where TeX may break a line in inline math: after a relation or a binary
// operator at the outer level (never inside a group, fraction or script). Set side by side the
// pieces give the whole formula; a piece's width includes the space that follows it.
std::variant<std::vector<Formula>, ParseError> typesetPieces(const QString& source, const Options& options = {});

// x-height of the math font in em, to match the size of math to a text font.
double mathXHeight();

}  // namespace texmath
