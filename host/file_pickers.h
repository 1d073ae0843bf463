#pragma once

#include "embedding/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace corvalix::host {

enum class PickerKind { Assignment, Document, Media };

// Modeless open-file dialogs; each call is answered when its dialog closes: the chosen file's
// absolute path (links resolved), or null.
class FilePickers : public QObject {
    Q_OBJECT
public:
    explicit FilePickers(QWidget* dialogParent = nullptr, QObject* parent = nullptr);

    void pick(PickerKind kind, Reply reply);
    static QStringList extensions(PickerKind kind);

private:
    QPointer<QWidget> m_dialogParent;
};

}  // namespace corvalix::host
