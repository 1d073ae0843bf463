/*
 * Runs the texmath command-line tools as child processes, from paths fixed at build time, and
 * checks what they print, their exit codes and the files they write. Each test first calls
 * writeTsv to write a small three-row TSV into its own temporary folder. The second row of that
 * file has an unclosed brace, so one formula in three fails. The render, bench and speak tests
 * check their output for that file, and the last test runs speak over every TSV of the shared
 * corpus and checks each line of speech against its row.
 */
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ToolsTest : public QObject {
    Q_OBJECT

private slots:
    void renderWritesOnePngPerRowAndReportsFailures();
    void benchPrintsRatesAndTheKatexComparison();
    void speakPrintsOneLineOfSpeechPerFormula();
    void speakOverTheSharedCorpus();

private:
    // A header row comes first, then three formulas numbered from 1. The broken formula is
    // therefore row 2, which is what the render and speak tests expect.
    QString writeTsv(const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("in.tsv"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(
            "formula\tcategory\tmode\n"
            "\\frac{a}{b}\tfrac\tdisplay\n"
            "x^{2\tscript\tinline\n"
            "\\sum_{i=1}^n i\tbigop\tinline\n");
        return path;
    }
};

void ToolsTest::renderWritesOnePngPerRowAndReportsFailures() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tsv = writeTsv(dir);
    QProcess p;
    p.start(QStringLiteral(TEXMATH_RENDER), {tsv, dir.filePath(QStringLiteral("out"))});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
    // Only failures and a summary are printed, so one failed row plus the summary line gives 2
    // lines.
    QCOMPARE(lines.size(), 2);
    // A failed row is named by its number padded to three digits, so the second row is 002.
    QVERIFY(lines[0].startsWith(QLatin1String("002:")));
    QVERIFY(lines[0].contains(QLatin1String("missing closing brace")));
    QCOMPARE(lines[1], QStringLiteral("typeset 2 of 3, failed 1"));
    // Images are named like the rows: row 1 lands in out/001.png, and the failed row 2 leaves no
    // file.
    const QImage first(dir.filePath(QStringLiteral("out/001.png")));
    QVERIFY(!first.isNull());
    QVERIFY(first.hasAlphaChannel());
    QCOMPARE(qAlpha(first.pixel(0, 0)), 0);  // transparent background
    QVERIFY(first.height() > 32);            // display fraction at 32 px is taller than one line
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/003.png"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/002.png"))));
}

void ToolsTest::benchPrintsRatesAndTheKatexComparison() {
    QTemporaryDir dir;
    const QString tsv = writeTsv(dir);
    QProcess p;
    p.start(QStringLiteral(TEXMATH_BENCH), {tsv});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
    // Three lines come out when KaTeX was not measured, and four when it was.
    QVERIFY(lines.size() >= 3);
    const QRegularExpression layout(QStringLiteral("^layout: (\\d+) formulas per second$"));
    const QRegularExpression paint(QStringLiteral("^paint: (\\d+) formulas per second$"));
    QVERIFY2(layout.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(paint.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY(layout.match(lines[0]).captured(1).toLongLong() > 0);
    // Then KaTeX on the same formulas and the ratio, or why KaTeX was not measured.
    const QRegularExpression katex(QStringLiteral("^katex: (\\d+) formulas per second \\(KaTeX .*\\)$"));
    if (lines[2].startsWith(QLatin1String("katex: not measured ("))) {
        QCOMPARE(lines.size(), 3);
    } else {
        QVERIFY2(katex.match(lines[2]).hasMatch(), qPrintable(lines[2]));
        QCOMPARE(lines.size(), 4);
        // The ratio carries one decimal, as in 2.5x.
        QVERIFY2(QRegularExpression(QStringLiteral("^layout / katex: \\d+\\.\\dx$")).match(lines[3]).hasMatch(),
                 qPrintable(lines[3]));
    }
}

void ToolsTest::speakPrintsOneLineOfSpeechPerFormula() {
    QTemporaryDir dir;
    const QString tsv = writeTsv(dir);
    QProcess p;
    p.start(QStringLiteral(TEXMATH_SPEAK), {tsv});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // A formula that does not parse is still read, from its source.
    QCOMPARE(lines, (QStringList{QStringLiteral("a over b"), QStringLiteral("x to the 2"),
                                 QStringLiteral("the sum from i equals 1 to n of i")}));
    QProcess missing;
    missing.start(QStringLiteral(TEXMATH_SPEAK), {dir.filePath(QStringLiteral("none.tsv"))});
    QVERIFY(missing.waitForFinished(60000));
    // A TSV that does not exist gives exit code 2, distinct from the 0 of a run that read its
    // rows.
    QCOMPARE(missing.exitCode(), 2);
}

void ToolsTest::speakOverTheSharedCorpus() {
    // Every TSV of the shared corpus: a line per row, non-empty, with no backslash, brace or caret.
    const QDir corpus(QStringLiteral(TEXMATH_SHARED_MATH));
    const QStringList files = corpus.entryList({QStringLiteral("*.tsv")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString& name : files) {
        const QString path = corpus.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // mid(1) drops the header row, leaving one entry per formula.
        const QStringList rows = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts).mid(1);
        QProcess p;
        p.start(QStringLiteral(TEXMATH_SPEAK), {path});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        // Empty lines are kept here so that index i still matches row i. The check is >= because a
        // trailing newline adds one more element.
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
        QVERIFY2(lines.size() >= rows.size(), qPrintable(name));
        for (int i = 0; i < rows.size(); ++i) {
            const QString& line = lines[i];
            QVERIFY2(!line.trimmed().isEmpty(), qPrintable(rows[i]));
            QVERIFY2(!line.contains(QRegularExpression(QStringLiteral(R"([\\{}^])"))),
                     qPrintable(rows[i] + QStringLiteral(" -> ") + line));
        }
    }
}

QTEST_GUILESS_MAIN(ToolsTest)

#include "tst_tools.moc"
