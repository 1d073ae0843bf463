#pragma once

#include "embedding/json.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace corvalix::app::staff {

// The question value ({"prompt"?, "kind", "options", "correctIndexes", other keys}) and its edits.
// Decoding never throws: anything but an object reads as an empty one, options that are not text
// read as "", and indexes that are not whole numbers inside the options are dropped. Every edit
// keeps the other keys in their order and writes back the options and indexes as read.
namespace question {

inline constexpr const char* kSingle = "single_choice";
inline constexpr const char* kMultiple = "multiple_choice";
inline constexpr const char* kTrueFalse = "true_false";
inline constexpr int kMinOptions = 2;
inline constexpr int kMaxOptions = 4;

Json decode(const QString& text);
QString encode(const Json& value);
// "A", "B", ... computed from the index, so a fifth option is "E".
QString letter(int index);

bool hasPrompt(const Json& value);
QString prompt(const Json& value);
QString kind(const Json& value);
QStringList options(const Json& value);
std::vector<int> correctIndexes(const Json& value);

Json setPrompt(Json value, const QString& prompt);
// Clears the correct answers; "true_false" replaces the options with "True" and "False".
Json setKind(Json value, const QString& kind);
Json setOption(Json value, int index, const QString& text);
// Outside multiple choice one answer only; the indexes stay ascending.
Json setCorrect(Json value, int index, bool on);
Json addOption(Json value);
// Drops the last option and its index.
Json removeLastOption(Json value);

}  // namespace question

// The stored question as text for the offered-draft block, or the fixed text when it is no question.
QString questionDraftSummary(const QString& text);

// The question form panel. It keeps no state of its own: every edit reports the whole new value and
// the owner gives it back through setValue, which updates the fields in place (focus, cursor and
// input method composition survive) and rebuilds only when the type or the option count changed.
class QuestionComposer : public QWidget {
    Q_OBJECT
public:
    QuestionComposer(const QString& value, bool enabled, std::function<void(const QString&)> onChanged,
                     QWidget* parent = nullptr);

    void setValue(const QString& value, bool enabled);
    const QString& value() const { return m_value; }

    // The inputs by their keys: "question-prompt", "option-<kind>-<index>".
    QPlainTextEdit* field(const QString& key) const;
    QComboBox* typeChooser() const { return m_type; }
    QCheckBox* correctToggle(int index) const;
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }

private:
    void rebuild();
    void update();
    void report(const Json& value);

    QString m_value;
    bool m_enabled;
    std::function<void(const QString&)> m_onChanged;
    QString m_shapeKind;
    int m_shapeCount = -1;
    bool m_shapePrompt = false;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_body;
    QComboBox* m_type = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    std::vector<QPlainTextEdit*> m_fields;
    std::vector<QCheckBox*> m_toggles;
    QPlainTextEdit* m_prompt = nullptr;
    bool m_updating = false;
};

}  // namespace corvalix::app::staff
