#pragma once

#include "embedding/json.h"

#include <QString>
#include <optional>

namespace corvalix::app::staff::editor {

// The item editor's rules over the service's form description, kept apart from the screen so each
// can be checked on its own. Every reader tolerates keys of the wrong type (they read as absent).

inline constexpr qint64 kDocumentLimit = 3145728;

// The bar title by target, first match.
QString titleFor(const QString& target);

enum class Input { Document, Delivery, Composer, Choice, Text, None };
Input inputFor(const Json& form);

bool isCreate(const Json& form);
bool isDocument(const Json& form);
// An "operation" form, or a "hideField" form (a confirmation without an input, checked like one).
bool isOperation(const Json& form);

QString noticeFor(const Json& form);
QString inputLabel(const Json& form);
int maxLength(const Json& form);
QString saveLabel(const Json& form, bool submitted);
// Whether the save button may be pressed (ignoring busy).
bool saveEnabled(const Json& form, bool submitted);

// The local refusal of a save, or absent: "Check the name and its permitted length." for plain text
// outside its limits (trimmed; minLength 2 and maxLength 80 by default), "Choose a document first."
// for a document form without a selection.
std::optional<QString> refusal(const Json& form, const QString& value);

// Whether a stored draft record ({"answers": {...}}) is offered against this form.
bool offered(const Json& record, const Json& form);

// What "Use reviewed draft" sets.
struct Restored {
    QString value;
    QString requestId;
    bool submitted;
    QString baseRevision;
};
// A submitted creation, and (a mend) a submitted operation, keep the draft's revision and request,
// so a repeat is refused by the academy once the first one landed; anything else starts from the
// form's current revision.
Restored restore(const Json& record, const Json& form);

// The document selection carried as the value while editing.
struct Selection {
    QString path, name, mime, hash;
};
std::optional<Selection> selection(const QString& text);
QString selectionText(const Selection& selection);
// The type of a chosen file by the lower-cased part after its last full stop, or absent.
std::optional<QString> documentType(const QString& name);

// A value as the offered-draft block shows it.
QString displayValue(const Json& form, const QString& text);

}  // namespace corvalix::app::staff::editor
