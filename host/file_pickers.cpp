/*
 * Shows one modeless, self-deleting open-file dialog per pick call, filtered to the kind's
 * extensions and tracked by QPointer in m_dialogs. Each dialog's finished signal answers its own
 * reply once. A confirmed choice must pass resolvedChoice, which resolves links and rechecks the
 * extension; a cancel or a failed check answers null.
 */
#include "file_pickers.h"

#include <QFileDialog>
#include <QFileInfo>

namespace corvalix::host {

FilePickers::FilePickers(QWidget* dialogParent, QObject* parent) : QObject(parent), m_dialogParent(dialogParent) {}

FilePickers::~FilePickers() {
    // A dialog still open when the service goes answers its call with null as it closes.
    for (const auto& dialog : m_dialogs)
        if (dialog) dialog->reject();
}

// Lower-case suffixes without the dot; they build the dialog's filter and gate resolvedChoice, so
// the two always agree.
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

QString FilePickers::resolvedChoice(PickerKind kind, const QString& selected) {
    if (selected.isEmpty()) return {};
    // canonicalFilePath resolves links and is empty for a path that does not exist, which the next
    // check turns into an empty answer.
    const QFileInfo target(QFileInfo(selected).canonicalFilePath());
    if (target.filePath().isEmpty() || !target.isFile()) return {};
    // A typed name or a link may lead outside the filter; what is answered must still be of the kind.
    if (!extensions(kind).contains(target.suffix(), Qt::CaseInsensitive)) return {};
    return target.absoluteFilePath();
}

QList<QFileDialog*> FilePickers::openDialogs() const {
    QList<QFileDialog*> open;
    for (const auto& dialog : m_dialogs)
        if (dialog) open << dialog.data();
    return open;
}

void FilePickers::pick(PickerKind kind, Reply reply) {
    auto* dialog = new QFileDialog(m_dialogParent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QString& extension : extensions(kind)) patterns << QStringLiteral("*.") + extension;
    // For Media this reads "Supported files (*.mp4 *.m4a *.wav)".
    dialog->setNameFilter(tr("Supported files (%1)").arg(patterns.join(QLatin1Char(' '))));
    // A dialog that deletes itself on close nulls its QPointer; pruning those here keeps the list
    // from gaining one dead entry per pick.
    m_dialogs.removeAll(nullptr);
    m_dialogs << dialog;
    connect(dialog, &QFileDialog::finished, dialog, [dialog, kind, reply](int result) {
        // Guards against answering a reply a second time.
        if (reply.answered()) return;
        const QStringList chosen = dialog->selectedFiles();
        const QString path =
            result == QDialog::Accepted && !chosen.isEmpty() ? resolvedChoice(kind, chosen.constFirst()) : QString();
        if (path.isEmpty())
            reply.success(nullptr);
        else
            reply.success(path.toStdString());
    });
    dialog->show();
}

}  // namespace corvalix::host
