/*
 * Builds the calculator panel shown during a running attempt: an expression field lent by the
 * owning screen, insert keys, degree and radian choice, calculate, store and clear buttons, and a
 * result line. Calculate packs the expression, mode, last answer and memory into a request and
 * hands it to the supplied Calculate function inside a detached coroutine, with every control
 * disabled until it returns. A valid answer sets the shared memory's ans and the display; any
 * failure shows a message instead. The memory struct and the field belong to the owner, so both
 * survive the panel, and the destructor hands the field back to its home widget.
 */
#include "assessment_calculator.h"

#include "app/common/detached.h"
#include "app/kit/failure.h"
#include "app/kit/heading.h"
#include "app/kit/ui.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

namespace corvalix::app {

// Built once and shared by every panel; each label is inserted into the field exactly as written.
const QStringList& AssessmentCalculator::insertLabels() {
    static const QStringList labels{QStringLiteral("sin("),  QStringLiteral("cos("),   QStringLiteral("tan("),
                                    QStringLiteral("sqrt("), QStringLiteral("log("),   QStringLiteral("ln("),
                                    QStringLiteral("pow("),  QStringLiteral("ncr("),   QStringLiteral("mean("),
                                    QStringLiteral("stdev("), QStringLiteral("pi"),    QStringLiteral("ans"),
                                    QStringLiteral("mem")};
    return labels;
}

AssessmentCalculator::AssessmentCalculator(QLineEdit* expressionField, CalculatorMemory& memory, Calculate calculate,
                                           QWidget* fieldHome, QWidget* parent)
    : QWidget(parent), m_field(expressionField), m_fieldHome(fieldHome), m_memory(memory),
      m_calculate(std::move(calculate)) {
    setObjectName(QStringLiteral("calculator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    auto* heading = new Heading(tr("Scientific calculator"), this);
    ui::setPixelFont(heading, 18, QFont::DemiBold);
    heading->setAccessibleName(heading->text());
    layout->addWidget(heading);

    auto* fieldLabel = new QLabel(tr("Expression"), this);
    layout->addWidget(fieldLabel);
    // The field belongs to the caller; the panel borrows it as a child.
    m_field->setParent(this);
    // The limit also bounds insert(), which refuses any result longer than this.
    m_field->setMaxLength(1000);
    m_field->setPlaceholderText(QStringLiteral("sqrt(25) + sin(30)"));
    m_field->setAccessibleName(tr("Expression"));
    fieldLabel->setBuddy(m_field);
    m_field->show();
    layout->addWidget(m_field);
    connect(m_field, &QLineEdit::returnPressed, this, &AssessmentCalculator::calculate);
    // m_controls lists every control setBusy switches on and off.
    m_controls << m_field;

    auto* keys = new QWidget(this);
    auto* flow = new ui::FlowLayout(keys, 6);
    for (const QString& label : insertLabels()) {
        auto* key = ui::button(label, ui::Variant::Outlined, keys);
        key->setObjectName(QStringLiteral("insert ") + label);
        key->setAccessibleName(tr("Insert %1").arg(label));
        // A click leaves the keyboard (and any selection) in the field; Tab still reaches the key.
        key->setFocusPolicy(Qt::TabFocus);
        flow->addWidget(key);
        connect(key, &QPushButton::clicked, this, [this, label] { insert(label); });
        m_controls << key;
    }
    layout->addWidget(keys);

    auto* row = new QWidget(this);
    auto* rowFlow = new ui::FlowLayout(row, 8);
    m_degrees = new QRadioButton(tr("Degrees"), row);
    m_radians = new QRadioButton(tr("Radians"), row);
    auto* group = new QButtonGroup(this);
    group->addButton(m_degrees);
    group->addButton(m_radians);
    (m_memory.mode == QLatin1String("rad") ? m_radians : m_degrees)->setChecked(true);
    connect(m_degrees, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_memory.mode = QStringLiteral("deg");
    });
    connect(m_radians, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_memory.mode = QStringLiteral("rad");
    });
    m_calculateButton = ui::button(tr("Calculate"), ui::Variant::Filled, row);
    m_calculateButton->setObjectName(QStringLiteral("calculate"));
    connect(m_calculateButton, &QPushButton::clicked, this, &AssessmentCalculator::calculate);
    auto* store = ui::button(tr("Store result"), ui::Variant::Outlined, row);
    store->setObjectName(QStringLiteral("store result"));
    // Store copies the last calculated answer into memory; Clear memory sets it to zero.
    connect(store, &QPushButton::clicked, this, [this] { m_memory.memory = m_memory.ans; });
    auto* clear = ui::button(tr("Clear memory"), ui::Variant::Text, row);
    clear->setObjectName(QStringLiteral("clear memory"));
    connect(clear, &QPushButton::clicked, this, [this] { m_memory.memory = 0; });
    for (QWidget* w : {static_cast<QWidget*>(m_degrees), static_cast<QWidget*>(m_radians),
                       static_cast<QWidget*>(m_calculateButton), static_cast<QWidget*>(store),
                       static_cast<QWidget*>(clear)}) {
        rowFlow->addWidget(w);
        m_controls << w;
    }
    layout->addWidget(row);

    m_displayLabel = ui::text(QString(), 18, QFont::DemiBold, this);
    m_displayLabel->setTextFormat(Qt::PlainText);
    m_displayLabel->setObjectName(QStringLiteral("calculator display"));
    // Hidden until setDisplay gives it text.
    m_displayLabel->hide();
    layout->addWidget(m_displayLabel);

    auto* note = ui::text(tr(kNote), 13, QFont::Normal, this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);
}

AssessmentCalculator::~AssessmentCalculator() {
    // The field outlives the panel, with its text; without its screen it goes with the panel.
    if (m_field && m_fieldHome && m_field->parent() == this) {
        m_field->hide();
        m_field->setParent(m_fieldHome);
        m_field->setEnabled(true);
    }
}

// Ignored while a calculation runs.
void AssessmentCalculator::insert(const QString& text) {
    if (!m_field || m_busy) return;
    QString value = m_field->text();
    int at;
    // A selection is replaced by the inserted text; otherwise the text goes at the cursor, clamped
    // to the text's length.
    if (m_field->hasSelectedText()) {
        at = m_field->selectionStart();
        value.replace(at, m_field->selectedText().size(), text);
    } else {
        at = std::clamp(m_field->cursorPosition(), 0, static_cast<int>(value.size()));
        value.insert(at, text);
    }
    // For "sqrt(9)" with the cursor at 0, inserting "ln(" gives "ln(sqrt(9)" with the cursor at 3;
    // a result over the max length leaves the field unchanged.
    if (value.size() > m_field->maxLength()) return;
    m_field->setText(value);
    m_field->setCursorPosition(at + static_cast<int>(text.size()));
    m_field->setFocus();
}

void AssessmentCalculator::setBusy(bool busy) {
    m_busy = busy;
    for (QWidget* w : m_controls)
        if (w) w->setEnabled(!busy);
    // The button label shows the calculation is running while the controls are off.
    m_calculateButton->setText(busy ? tr("Calculating…") : tr("Calculate"));
}

void AssessmentCalculator::setDisplay(const QString& text) {
    m_display = text;
    m_displayLabel->setText(text);
    m_displayLabel->setAccessibleName(text);
    m_displayLabel->setVisible(!text.isEmpty());
}

void AssessmentCalculator::calculate() {
    // The busy flag stops a second request from overlapping the first.
    if (m_busy || !m_field) return;
    setBusy(true);
    Json request{{"expression", m_field->text().toStdString()},
                 {"mode", m_memory.mode.toStdString()},
                 {"ans", m_memory.ans},
                 {"memory", m_memory.memory}};
    // The guarded pointer and the memory pointer are passed because the coroutine can outlive the
    // panel.
    startDetached(run(QPointer<AssessmentCalculator>(this), m_calculate, std::move(request), &m_memory));
}

QCoro::Task<> AssessmentCalculator::run(QPointer<AssessmentCalculator> self, Calculate calculate, Json request,
                                        CalculatorMemory* memory) {
    QString display;
    std::optional<double> value;
    try {
        auto working = calculate(std::move(request));
        const Json answer = co_await std::move(working);
        // A malformed answer is a failed calculation, never a display of something else.
        const auto d = answer.is_object() ? answer.find("display") : answer.end();
        const auto v = answer.is_object() ? answer.find("value") : answer.end();
        // The answer must be an object with a string display and a finite numeric value.
        if (d == answer.end() || !d->is_string() || v == answer.end() || !v->is_number() ||
            !std::isfinite(v->get<double>()))
            throw std::runtime_error("malformed calculation");
        display = QString::fromStdString(d->get<std::string>());
        value = v->get<double>();
    } catch (...) {
        // Any failure shows messageFor's text, falling back to the unavailable notice.
        display = messageFor(std::current_exception(), tr(kUnavailable));
    }
    // The panel (and the screen owning the memory) may have gone while the academy answered.
    if (!self) co_return;
    // Only a valid value replaces ans; a failure keeps the previous one.
    if (value) memory->ans = *value;
    self->setDisplay(display);
    self->setBusy(false);
    // Emitted after the controls are back on, so listeners see an idle panel.
    emit self->finished();
}

}  // namespace corvalix::app
