/*
 * Keeps a question as JSON text and provides the edits the QuestionComposer form applies to it,
 * plus a stricter summary used to show a saved draft. Each edit in the question namespace reads
 * the current options and the valid, sorted correct indexes, changes them, and writes both lists
 * back through withLists, so every edit also normalises the indexes. The composer holds no
 * separate copy of its fields' contents. A control's signal decodes m_value and applies one edit,
 * then report encodes the result, stores it and hands it to the owner's callback. setValue then
 * either refreshes the existing controls through update or, when the kind, the option count or the
 * presence of a prompt changed, has rebuild replace them. m_updating is set while the code writes
 * into its own controls, so the signals those writes raise report nothing.
 */
#include "question_composer.h"
#include "app/service/json_depth.h"

#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "staff_json.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace corvalix::app::staff {

namespace question {

namespace {

// Sets key in place, so a present key keeps its position and a new one goes last.
Json with(Json value, const char* key, Json item) {
    // A non-object value is replaced by an empty object first, so indexing by key never lands on
    // an array or scalar.
    if (!value.is_object()) value = Json::object();
    value[key] = std::move(item);
    return value;
}

Json listJson(const QStringList& options) {
    Json out = Json::array();
    for (const QString& o : options) out.push_back(o.toStdString());
    return out;
}

Json indexJson(const std::vector<int>& indexes) {
    Json out = Json::array();
    for (int i : indexes) out.push_back(i);
    return out;
}

// Sorts and deduplicates the indexes, then writes the options before the indexes: [2, 0, 2] is
// stored as [0, 2]. It does not check the indexes against the options; every caller passes indexes
// already bounded, either read through correctIndexes or checked itself.
Json withLists(Json value, const QStringList& options, std::vector<int> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    value = with(std::move(value), "options", listJson(options));
    return with(std::move(value), "correctIndexes", indexJson(indexes));
}

}  // namespace

Json decode(const QString& text) {
    const std::string raw = text.toStdString();
    // Text that fails jsonDepthWithin is never parsed and is treated like bad JSON. Parsing with
    // exceptions off gives a discarded value for bad text, and that, like an array or a scalar,
    // decodes as an empty object.
    Json value = jsonDepthWithin(raw.begin(), raw.end()) ? Json::parse(raw, nullptr, false) : Json(Json::value_t::discarded);
    return value.is_object() ? value : Json::object();
}

QString encode(const Json& value) {
    // An indent of -1 gives compact text, and ensure_ascii off keeps non-ASCII characters as
    // UTF-8. The replace handler substitutes invalid UTF-8 instead of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

QString letter(int index) {
    // Beyond Z the letters continue as AA, AB, ... (never a table lookup).
    QString out;
    // Traced for index 26: n=27 prepends 'A' + 0, then n=(27-1)/26=1 prepends another 'A', giving
    // "AA"; index 25 gives n=26 and "Z". A negative index gives the empty string.
    for (int n = index + 1; n > 0; n = (n - 1) / 26) out.prepend(QChar(u'A' + (n - 1) % 26));
    return out;
}

bool hasPrompt(const Json& value) {
    // The key counts even when its value is null or not text, so {"prompt": null} still gets a
    // prompt field in rebuild.
    return value.is_object() && value.contains("prompt");
}
QString prompt(const Json& value) {
    return textOf(value, "prompt");
}
QString kind(const Json& value) {
    return textOf(value, "kind");
}

// Each entry keeps its position even when it is not text, so option i is always entry i of the
// stored array and the correct indexes still line up.
QStringList options(const Json& value) {
    QStringList out;
    for (const Json& o : listOf(value, "options"))
        out << (o.is_string() ? QString::fromStdString(o.get<std::string>()) : QString());
    return out;
}

// Only whole numbers from 0 to the option count minus one are kept, then sorted and deduplicated.
// With three options, [2, "1", 5, -1, 2, 0] reads as [0, 2].
std::vector<int> correctIndexes(const Json& value) {
    const qsizetype count = options(value).size();
    std::vector<int> out;
    for (const Json& i : listOf(value, "correctIndexes")) {
        if (!i.is_number_integer()) continue;
        const auto n = i.get<std::int64_t>();
        if (n >= 0 && n < count) out.push_back(static_cast<int>(n));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The lists are read before the prompt is written and then written back normalised, so even a
// prompt edit drops stray indexes.
Json setPrompt(Json value, const QString& text) {
    const QStringList opts = options(value);
    const auto indexes = correctIndexes(value);
    return withLists(with(std::move(value), "prompt", text.toStdString()), opts, indexes);
}

// Switching from true_false back to another kind keeps "True" and "False" as that kind's options.
Json setKind(Json value, const QString& newKind) {
    QStringList opts = options(value);
    if (newKind == QLatin1String(kTrueFalse)) opts = {QStringLiteral("True"), QStringLiteral("False")};
    return withLists(with(std::move(value), "kind", newKind.toStdString()), opts, {});
}

// An index outside the options leaves them as they are, but both lists are still rewritten in
// normalised form.
Json setOption(Json value, int index, const QString& text) {
    QStringList opts = options(value);
    const auto indexes = correctIndexes(value);
    if (index >= 0 && index < opts.size()) opts[index] = text;
    return withLists(std::move(value), opts, indexes);
}

// Outside multiple choice the earlier answers are cleared first: turning on index 2 over [0] gives
// [2] in single choice but [0, 2] in multiple choice. Turning an index off only removes it, and an
// out-of-range index can be removed but never added.
Json setCorrect(Json value, int index, bool on) {
    const QStringList opts = options(value);
    std::vector<int> indexes = correctIndexes(value);
    if (kind(value) != QLatin1String(kMultiple)) indexes.clear();
    indexes.erase(std::remove(indexes.begin(), indexes.end(), index), indexes.end());
    if (on && index >= 0 && index < opts.size()) indexes.push_back(index);
    return withLists(std::move(value), opts, indexes);
}

// Appends an empty option without checking kMaxOptions; the composer offers this edit only below
// that limit, by hiding its Add button.
Json addOption(Json value) {
    QStringList opts = options(value);
    const auto indexes = correctIndexes(value);
    opts << QString();
    return withLists(std::move(value), opts, indexes);
}

// An empty list is only normalised. Otherwise the last index is removed before the option, so no
// index points past the shortened list.
Json removeLastOption(Json value) {
    QStringList opts = options(value);
    std::vector<int> indexes = correctIndexes(value);
    if (opts.isEmpty()) return withLists(std::move(value), opts, indexes);
    const int last = static_cast<int>(opts.size()) - 1;
    indexes.erase(std::remove(indexes.begin(), indexes.end(), last), indexes.end());
    opts.removeLast();
    return withLists(std::move(value), opts, indexes);
}

}  // namespace question

// Unlike decode it repairs nothing. Each of these gives the fixed text: a non-object; a kind that
// is not text; options or correctIndexes that are not arrays; a prompt that is neither null nor
// text; more than kMaxOptions options; any option that is not text; any index that is not a whole
// number inside the options. Duplicate indexes are accepted.
QString questionDraftSummary(const QString& text) {
    static const QString failed =
        QStringLiteral("This saved draft cannot be displayed. It remains retained on this device.");
    const std::string raw = text.toStdString();
    const Json value = jsonDepthWithin(raw.begin(), raw.end()) ? Json::parse(raw, nullptr, false) : Json(Json::value_t::discarded);
    if (!value.is_object()) return failed;
    const Json& kind = valueOf(value, "kind");
    const Json& options = valueOf(value, "options");
    const Json& correct = valueOf(value, "correctIndexes");
    const Json& prompt = valueOf(value, "prompt");
    if (!kind.is_string() || !options.is_array() || !correct.is_array()) return failed;
    if (!prompt.is_null() && !prompt.is_string()) return failed;
    if (options.size() > static_cast<std::size_t>(question::kMaxOptions)) return failed;
    for (const Json& o : options)
        if (!o.is_string()) return failed;
    std::vector<int> indexes;
    for (const Json& i : correct) {
        if (!i.is_number_integer()) return failed;
        const auto n = i.get<std::int64_t>();
        if (n < 0 || n >= static_cast<std::int64_t>(options.size())) return failed;
        indexes.push_back(static_cast<int>(n));
    }
    // {"prompt":"2+2?","kind":"single_choice","options":["3","4"],"correctIndexes":[1]} yields the
    // lines "2+2?", "Type: single_choice", "A. 3" and "B. 4 (correct)".
    QStringList lines;
    if (prompt.is_string()) lines << QString::fromStdString(prompt.get<std::string>());
    lines << QStringLiteral("Type: ") + QString::fromStdString(kind.get<std::string>());
    for (int i = 0; i < static_cast<int>(options.size()); ++i) {
        QString line = question::letter(i) + QStringLiteral(". ") +
                       QString::fromStdString(options[static_cast<std::size_t>(i)].get<std::string>());
        if (std::find(indexes.begin(), indexes.end(), i) != indexes.end()) line += QStringLiteral(" (correct)");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Character caps that the text-changed handlers in rebuild enforce by truncating the field itself.
constexpr int kPromptLimit = 5000;
constexpr int kOptionLimit = 2000;

// With a line spacing of 20 pixels, 3 to 6 lines gives a height between 76 and 136 pixels. Tab
// moves focus instead of inserting a tab character.
QPlainTextEdit* textArea(const QString& key, const QString& label, int minLines, int maxLines, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setTabChangesFocus(true);
    const int line = QFontMetrics(edit->font()).lineSpacing();
    edit->setMinimumHeight(line * minLines + 16);
    edit->setMaximumHeight(line * maxLines + 16);
    return edit;
}

// Plain text format keeps any given caption from being read as rich text. The buddy ties the label
// to its field.
QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = ui::text(text, scaled(13), QFont::DemiBold, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

// Sets the text unless the field already shows it (never touches a field being typed in needlessly).
void showText(QPlainTextEdit* edit, const QString& text) {
    if (edit->toPlainText() != text) edit->setPlainText(text);
}

}  // namespace

// Builds the controls from the given value. An empty callback is allowed; edits then still update
// m_value.
QuestionComposer::QuestionComposer(const QString& value, bool enabled, std::function<void(const QString&)> onChanged,
                                   QWidget* parent)
    : QWidget(parent), m_value(value), m_enabled(enabled), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("questionComposer"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// New controls are needed only when the kind, the option count or the presence of a prompt differs
// from what the current ones were built for. Otherwise update rewrites the existing fields,
// skipping any that already show the text, so an echoed edit leaves the cursor where it is.
void QuestionComposer::setValue(const QString& value, bool enabled) {
    m_value = value;
    m_enabled = enabled;
    const Json v = question::decode(m_value);
    if (question::kind(v) != m_shapeKind || question::options(v).size() != m_shapeCount ||
        question::hasPrompt(v) != m_shapePrompt) {
        rebuild();
    } else {
        update();
    }
}

// Option keys include the kind, for example "option-single_choice-0", so after a change of type
// the same position answers to a new key.
QPlainTextEdit* QuestionComposer::field(const QString& key) const {
    if (m_prompt && m_prompt->objectName() == key) return m_prompt;
    for (auto* f : m_fields)
        if (f->objectName() == key) return f;
    return nullptr;
}

QCheckBox* QuestionComposer::correctToggle(int index) const {
    return index >= 0 && index < static_cast<int>(m_toggles.size()) ? m_toggles[static_cast<std::size_t>(index)]
                                                                    : nullptr;
}

// Does nothing while update or a truncation writes into the controls. m_value is stored before the
// owner is called, so the next edit builds on this one even if the owner never calls setValue.
void QuestionComposer::report(const Json& value) {
    if (m_updating) return;
    const QString text = question::encode(value);
    m_value = text;
    if (m_onChanged) m_onChanged(text);
}

// Records the shape the new controls are built for; setValue compares against it. m_shapeCount
// starts at -1, which no option count matches.
void QuestionComposer::rebuild() {
    const Json v = question::decode(m_value);
    m_shapeKind = question::kind(v);
    m_shapePrompt = question::hasPrompt(v);
    const QStringList opts = question::options(v);
    m_shapeCount = static_cast<int>(opts.size());
    // The old controls may be the sender of the signal that led here.
    if (m_body) {
        // m_body is a QPointer, so a body already destroyed reads as null and is skipped. Hiding
        // it removes it from view now, while deleteLater defers deletion until the signal handler
        // that led here has returned.
        m_body->hide();
        m_body->deleteLater();
    }
    // The lists and the prompt pointer are cleared at once, even though the old widgets live until
    // deletion, so field, correctToggle and update see only the new controls.
    m_fields.clear();
    m_toggles.clear();
    m_prompt = nullptr;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (m_shapePrompt) {
        m_prompt = textArea(QStringLiteral("question-prompt"), QStringLiteral("Question text"), 3, 6, m_body);
        column->addWidget(caption(QStringLiteral("Question text"), m_prompt, m_body));
        column->addWidget(m_prompt);
        // Over-long text is cut to kPromptLimit and written back with m_updating set, so the
        // handler re-entered by setPlainText returns at once; the cursor is then put at the end.
        // The report uses the cut text.
        connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
            if (m_updating) return;
            QString text = m_prompt->toPlainText();
            if (text.size() > kPromptLimit) {
                text.truncate(kPromptLimit);
                m_updating = true;
                m_prompt->setPlainText(text);
                m_prompt->moveCursor(QTextCursor::End);
                m_updating = false;
            }
            report(question::setPrompt(question::decode(m_value), text));
        });
    }

    m_type = new QComboBox(m_body);
    m_type->setObjectName(QStringLiteral("question-type"));
    m_type->setAccessibleName(QStringLiteral("Question type"));
    m_type->addItem(QStringLiteral("Single choice"), QString::fromLatin1(question::kSingle));
    m_type->addItem(QStringLiteral("Multiple choice"), QString::fromLatin1(question::kMultiple));
    m_type->addItem(QStringLiteral("True / false"), QString::fromLatin1(question::kTrueFalse));
    column->addWidget(caption(QStringLiteral("Question type"), m_type, m_body));
    column->addWidget(m_type);
    // A type change always leads to a rebuild once the owner passes the value back, because the
    // kind is part of the shape.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_updating || index < 0) return;  // a cleared choice is ignored
        report(question::setKind(question::decode(m_value), m_type->itemData(index).toString()));
    });

    // Each handler captures its position i. That stays valid because any change in the option
    // count rebuilds all the rows.
    for (int i = 0; i < m_shapeCount; ++i) {
        const QString name = QStringLiteral("Option ") + question::letter(i);
        auto* edit = textArea(QStringLiteral("option-") + m_shapeKind + QLatin1Char('-') + QString::number(i), name, 1,
                              4, m_body);
        auto* toggle = new QCheckBox(QStringLiteral("Correct ") + question::letter(i), m_body);
        toggle->setAccessibleName(toggle->text());
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->addWidget(caption(name, edit, m_body));
        texts->addWidget(edit);
        row->addLayout(texts, 1);
        row->addWidget(toggle, 0, Qt::AlignBottom);
        column->addLayout(row);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, i] {
            if (m_updating) return;
            QString text = edit->toPlainText();
            if (text.size() > kOptionLimit) {
                text.truncate(kOptionLimit);
                m_updating = true;
                edit->setPlainText(text);
                edit->moveCursor(QTextCursor::End);
                m_updating = false;
            }
            report(question::setOption(question::decode(m_value), i, text));
        });
        // This handler has no m_updating check of its own; report's check covers the setChecked
        // calls that update makes.
        connect(toggle, &QCheckBox::toggled, this,
                [this, i](bool on) { report(question::setCorrect(question::decode(m_value), i, on)); });
        m_fields.push_back(edit);
        m_toggles.push_back(toggle);
    }

    auto* buttons = new QHBoxLayout;
    m_add = ui::button(QStringLiteral("Add option"), ui::Variant::Outlined, m_body);
    m_add->setAccessibleName(m_add->text());
    m_remove = ui::button(QStringLiteral("Remove last option"), ui::Variant::Text, m_body);
    m_remove->setAccessibleName(m_remove->text());
    // Both buttons change the option count, so the value passed back through setValue rebuilds the
    // form.
    connect(m_add, &QPushButton::clicked, this, [this] { report(question::addOption(question::decode(m_value))); });
    connect(m_remove, &QPushButton::clicked, this,
            [this] { report(question::removeLastOption(question::decode(m_value))); });
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* hint = ui::text(QStringLiteral("Select all correct options for multiple choice; select one for other types."),
                          scaled(13), QFont::Normal, m_body);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_layout->addWidget(m_body);
    // Fills the new controls from m_value; until then they are empty.
    update();
}

// Works on the assumption that the controls match the value's shape; a field beyond the value's
// options shows empty text. m_updating is held for the whole pass, so none of these writes report
// back.
void QuestionComposer::update() {
    const Json v = question::decode(m_value);
    m_updating = true;
    if (m_prompt) {
        showText(m_prompt, question::prompt(v));
        m_prompt->setEnabled(m_enabled);
    }
    const QString kind = question::kind(v);
    // An unknown type selects nothing rather than claiming one.
    m_type->setCurrentIndex(m_type->findData(kind));
    m_type->setEnabled(m_enabled);
    const QStringList opts = question::options(v);
    const auto correct = question::correctIndexes(v);
    for (int i = 0; i < static_cast<int>(m_fields.size()); ++i) {
        const auto index = static_cast<std::size_t>(i);
        showText(m_fields[index], i < opts.size() ? opts[i] : QString());
        m_fields[index]->setEnabled(m_enabled);
        m_toggles[index]->setChecked(std::find(correct.begin(), correct.end(), i) != correct.end());
        m_toggles[index]->setEnabled(m_enabled);
    }
    // True/false hides both buttons. Otherwise Add shows below kMaxOptions (4) and Remove above
    // kMinOptions (2), so a three-option question offers both.
    const bool trueFalse = kind == QLatin1String(question::kTrueFalse);
    m_add->setVisible(!trueFalse && opts.size() < question::kMaxOptions);
    m_remove->setVisible(!trueFalse && opts.size() > question::kMinOptions);
    m_add->setEnabled(m_enabled);
    m_remove->setEnabled(m_enabled);
    m_updating = false;
}

}  // namespace corvalix::app::staff
