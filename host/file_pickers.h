#pragma once

#include "embedding/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace corvalix::host {

enum class PickerKind { Assignment, Document, Media };

// Modeless open-file dialogs; each call is answered when its dialog closes: the chosen file's
// absolute path (links resolved), or null. Several may be open at once, each with its own call.
class FilePickers : public QObject {
    Q_OBJECT
public:
    explicit FilePickers(QWidget* dialogParent = nullptr, QObject* parent = nullptr);
    ~FilePickers() override;

    void pick(PickerKind kind, Reply reply);
    static QStringList extensions(PickerKind kind);
    // The answer for a confirmed choice: the link-resolved absolute path of an existing regular file
    // with one of the kind's extensions, or empty.
    static QString resolvedChoice(PickerKind kind, const QString& selected);

    QList<QFileDialog*> openDialogs() const;

private:
    QPointer<QWidget> m_dialogParent;
    QList<QPointer<QFileDialog>> m_dialogs;
};

}  // namespace corvalix::host
