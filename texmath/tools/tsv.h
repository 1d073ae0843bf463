/*
 * Parses a UTF-8 tab-separated file into Row records, finding columns by their header names. On
 * success it returns the rows; on failure it returns nullopt and writes a message through the
 * error pointer.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace texmath::tools {

struct Row {
    QString formula, category, mode;
};

// Reads a TSV with a header line naming the columns formula, category and mode (in any order).
inline std::optional<std::vector<Row>> readTsv(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return std::nullopt;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (lines.isEmpty()) {
        *error = QStringLiteral("empty file");
        return std::nullopt;
    }
    // The header is trimmed so a trailing carriage return doesn't spoil the last name; indexOf
    // yields -1 for an absent column.
    const QStringList header = lines[0].trimmed().split(u'\t');
    const int f = header.indexOf(QStringLiteral("formula")), c = header.indexOf(QStringLiteral("category")),
              m = header.indexOf(QStringLiteral("mode"));
    if (f < 0) {
        *error = QStringLiteral("no formula column in the header");
        return std::nullopt;
    }
    std::vector<Row> rows;
    for (int i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        // Strips Windows line endings, then skips blank lines, including the one after a final
        // newline.
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty()) continue;
        const QStringList cols = line.split(u'\t');
        Row r;
        // A row shorter than the header gets empty fields instead of being rejected.
        r.formula = f < cols.size() ? cols[f] : QString();
        r.category = c >= 0 && c < cols.size() ? cols[c] : QString();
        // A missing mode column or cell falls back to inline: with header formula and row x^2, the
        // mode is inline.
        r.mode = m >= 0 && m < cols.size() ? cols[m].trimmed() : QStringLiteral("inline");
        rows.push_back(r);
    }
    return rows;
}

}  // namespace texmath::tools
