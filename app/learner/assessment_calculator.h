#pragma once

#include "embedding/json.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvalix::app {

// The calculator's memory belongs to the attempt screen, so it survives the panel being rebuilt,
// hidden and shown again.
struct CalculatorMemory {
    double ans = 0;
    double memory = 0;
    QString mode = QStringLiteral("deg");
};

// The scientific calculator inside a timed test: an editor and a display only. The academy
// evaluates every expression; the panel sends the text unchanged.
class AssessmentCalculator : public QWidget {
    Q_OBJECT
public:
    // Request {"expression", "mode", "ans", "memory"} in, the academy's answer out.
    using Calculate = std::function<QCoro::Task<Json>(Json request)>;

    static constexpr const char* kUnavailable = "Calculation unavailable. Your expression is retained.";
    static constexpr const char* kNote =
        "A connection is required. Use brackets and commas for functions; your test timer continues.";
    static const QStringList& insertLabels();

    // The field and memory are the screen's and must outlive the panel; the panel borrows the field
    // while it is shown and hands it back to `fieldHome` when it goes.
    AssessmentCalculator(QLineEdit* expressionField, CalculatorMemory& memory, Calculate calculate,
                         QWidget* fieldHome, QWidget* parent = nullptr);
    ~AssessmentCalculator() override;

    void insert(const QString& text);
    void calculate();

    bool busy() const { return m_busy; }
    QString display() const { return m_display; }

signals:
    void finished();

private:
    static QCoro::Task<> run(QPointer<AssessmentCalculator> self, Calculate calculate, Json request,
                             CalculatorMemory* memory);
    void setBusy(bool busy);
    void setDisplay(const QString& text);

    QPointer<QLineEdit> m_field;
    QPointer<QWidget> m_fieldHome;
    CalculatorMemory& m_memory;
    Calculate m_calculate;
    bool m_busy = false;
    QString m_display;
    QLabel* m_displayLabel = nullptr;
    QPushButton* m_calculateButton = nullptr;
    QRadioButton* m_degrees = nullptr;
    QRadioButton* m_radians = nullptr;
    QList<QWidget*> m_controls;
};

}  // namespace corvalix::app
