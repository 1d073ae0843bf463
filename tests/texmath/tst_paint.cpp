/*
 * Renders typeset formulas into transparent images and checks the pixels: ink stays inside the
 * formula's reported box, requested colours appear, a tall assembled brace has no gap along its
 * stem, and painting twice gives the same image. make typesets a source with a fixed size and
 * colour and aborts the whole run if typesetting fails. render sizes an image from the formula's
 * width, ascent and descent plus a margin, places the baseline origin inside it and paints. Each
 * test calls make, then render, then scans the image, mapping pixels back to formula coordinates
 * through the returned origin.
 */
#include "support.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

using namespace texmath;
using namespace texmath::test;

class PaintTest : public QObject {
    Q_OBJECT

private slots:
    void inkStaysInsideTheBox_data();
    void inkStaysInsideTheBox();
    void colourIsUsed();
    void assembledDelimiterHasNoSeam();
    void paintingTwiceGivesTheSameImage();
};

namespace {

struct Rendered {
    QImage image;
    QPointF origin;
};

Rendered render(const Formula& f, int margin = 20) {
    Rendered r;
    // The image is the formula box rounded up, plus a margin on every side. For example, a width
    // of 37.2, ascent 10.4, descent 3.1 and margin 20 give an image of 78 by 54 pixels.
    r.image = QImage(int(std::ceil(f.width())) + 2 * margin, int(std::ceil(f.ascent() + f.descent())) + 2 * margin,
                     QImage::Format_ARGB32_Premultiplied);
    r.image.fill(Qt::transparent);
    // The origin is the left end of the baseline, and ascent lies above it. With margin 20 and
    // ascent 10.4 the origin is at (20, 31).
    r.origin = QPointF(margin, margin + std::ceil(f.ascent()));
    QPainter p(&r.image);
    f.paint(p, r.origin);
    return r;
}

Formula make(const QString& source, Mode mode = Mode::Display, QColor colour = Qt::black) {
    Options o;
    o.fontSizePx = kSize;
    o.colour = colour;
    auto r = typeset(source, mode, o);
    // qFatal ends the whole test program rather than failing one row, because every later step
    // needs a Formula.
    if (!std::holds_alternative<Formula>(r)) qFatal("typeset failed: %s", qPrintable(source));
    return std::get<Formula>(r);
}

}  // namespace

void PaintTest::inkStaysInsideTheBox_data() {
    QTest::addColumn<QString>("formula");
    QTest::newRow("frac") << "\\frac{a+b}{2} \\ge \\sqrt{ab}";
    QTest::newRow("integral") << "\\int_0^1 x^2\\,dx";
    QTest::newRow("matrix")
        << "R(\\theta) = \\begin{bmatrix} \\cos\\theta & -\\sin\\theta \\\\ \\sin\\theta & \\cos\\theta \\end{bmatrix}";
    QTest::newRow("text") << "P(\\text{heads}) = \\frac{1}{2}";
    QTest::newRow("accents") << "\\hat{H}\\psi = E\\psi";
}

void PaintTest::inkStaysInsideTheBox() {
    QFETCH(QString, formula);
    const Formula f = make(formula);
    const Rendered r = render(f);
    int inside = 0, outside = 0;
    const double slack = 2;
    for (int y = 0; y < r.image.height(); ++y) {
        for (int x = 0; x < r.image.width(); ++x) {
            // Faint antialiased pixels below alpha 64 are not counted either way.
            if (qAlpha(r.image.pixel(x, y)) < 64) continue;
            // Pixel centres are moved into formula coordinates, where y grows downward, so ink
            // above the baseline has a negative fy. With the origin at (20, 31), pixel (20, 20)
            // maps to (0.5, -10.5). That point is inside an ascent of 10.4 once the slack of 2 is
            // added.
            const double fx = x + 0.5 - r.origin.x(), fy = y + 0.5 - r.origin.y();
            if (fx >= -slack && fx <= f.width() + slack && fy >= -f.ascent() - slack && fy <= f.descent() + slack)
                ++inside;
            else
                ++outside;
        }
    }
    QVERIFY(inside > 100);
    QCOMPARE(outside, 0);
}

void PaintTest::colourIsUsed() {
    // Green is the default colour, yet no pixel may show it: x is red through \textcolor, and y is
    // blue through the \color switch before it.
    const Formula f = make(QStringLiteral("\\textcolor{#ff0000}{x} \\color{#0000ff} y"), Mode::Inline, Qt::green);
    const Rendered r = render(f);
    bool red = false, blue = false, other = false;
    for (int y = 0; y < r.image.height(); ++y) {
        for (int x = 0; x < r.image.width(); ++x) {
            const QRgb p = r.image.pixel(x, y);
            // Only near-opaque pixels are classified, so blended edge pixels do not count as
            // another colour.
            if (qAlpha(p) < 250) continue;
            if (qRed(p) > 200 && qGreen(p) < 50 && qBlue(p) < 50)
                red = true;
            else if (qBlue(p) > 200 && qRed(p) < 50 && qGreen(p) < 50)
                blue = true;
            else
                other = true;
        }
    }
    QVERIFY(red);
    QVERIFY(blue);
    QVERIFY(!other);
}

void PaintTest::assembledDelimiterHasNoSeam() {
    // A tall brace is drawn from several parts; along its vertical stem every row has opaque ink.
    const Formula f = make(QStringLiteral(
        "\\left\\{ \\begin{matrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\\\ 7 \\\\ 8 \\\\ 9 \\end{matrix} \\right."));
    const auto& d = f.data();
    const auto delims = withRole(d, RoleDelimiter);
    QCOMPARE(delims.size(), size_t(1));
    QCOMPARE(delims[0]->type, Item::Type::Path);
    const Rendered r = render(f);
    const QRectF box = rect(d, delims[0]).translated(r.origin);
    int gaps = 0;
    // Two rows at each end of the delimiter's rounded box are skipped. Each remaining row needs at
    // least one pixel with alpha 200 or more.
    for (int y = int(box.top()) + 2; y < int(box.bottom()) - 2; ++y) {
        int maxAlpha = 0;
        for (int x = int(box.left()); x <= int(box.right()); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(r.image.pixel(x, y)));
        if (maxAlpha < 200) ++gaps;
    }
    QCOMPARE(gaps, 0);
}

void PaintTest::paintingTwiceGivesTheSameImage() {
    const Formula f = make(QStringLiteral("\\sum_{i=1}^{n} \\frac{1}{i^2}"));
    // Painting must give the same pixels on the first and second call, so painting must not change
    // the formula.
    QCOMPARE(render(f).image, render(f).image);
    const Formula copy = f;  // copies share the result
    QCOMPARE(render(copy).image, render(f).image);
}

int main(int argc, char** argv) {
    // A QGuiApplication must exist before text is painted with QPainter.
    QGuiApplication app(argc, argv);
    PaintTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paint.moc"
