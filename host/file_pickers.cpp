#include "file_pickers.h"

namespace corvalix::host {

FilePickers::FilePickers(QWidget* dialogParent, QObject* parent) : QObject(parent), m_dialogParent(dialogParent) {}

QStringList FilePickers::extensions(PickerKind kind) {
    switch (kind) {
    case PickerKind::Assignment:
    case PickerKind::Document:
        return {QStringLiteral("pdf"), QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                QStringLiteral("webp")};
    case PickerKind::Media:
        return {QStringLiteral("mp4"), QStringLiteral("m4a"), QStringLiteral("wav")};
    }
    return {};
}

void FilePickers::pick(PickerKind, Reply reply) { reply.success(nullptr); }

}  // namespace corvalix::host
