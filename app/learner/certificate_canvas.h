#pragma once

#include "app/content/pan_zoom_view.h"
#include "embedding/json.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace corvalix::app {

// One certificate drawn from its template and values: a framed paper of 936 × 661.8 units, scaled to
// fit and centred, under the view's pan-and-zoom transform.
class CertificateCanvas : public PanZoomView {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 936;
    static constexpr qreal kHeight = 661.8181818181819;
    static constexpr qreal kAspect = 1.4142857142857144;
    static constexpr qreal kFrame = 12;
    static constexpr qreal kRuleInset = 14;
    static constexpr QRgb kLabelColour = 0xFF45576E;
    static constexpr QRgb kTextColour = 0xFF1D3542;
    static constexpr qreal kLineHeight = 1.22;

    struct Theme {
        QRgb frame;
        QRgb tint;
    };

    CertificateCanvas(const Json& certificateTemplate, const Json& values, QWidget* parent = nullptr);

    const Json& certificateTemplate() const { return m_template; }
    const Json& values() const { return m_values; }
    // Where the paper is drawn before the transform.
    QRectF paperRect() const;

    // "ocean", "slate", anything else gold.
    static Theme themeFor(const Json& theme);
    // The block's text: its own for kind "text", otherwise the named value (empty when missing).
    static QString blockText(const Json& block, const Json& values);
    // The block's "fontSize", capped for value blocks by the text's length in characters: at most 21
    // for 29-42 characters, at most 16 for 43 or more.
    static qreal fontSizeFor(const Json& block, const QString& text);
    // "serif" asks for Georgia, "mono" for Consolas, anything else Arial; the style hint lets the
    // platform's font matching pick a face of the same kind where that font is missing.
    static QFont blockFont(const Json& block, qreal size);
    // What the certificate says, for a screen reader: each block's text on a line, in the template's
    // order, each formula replaced by its speech. The canvas's accessible description.
    static QString spokenText(const Json& certificateTemplate, const Json& values);
    // Draws the certificate into `target` (canvas units are scaled to it uniformly).
    static void paint(QPainter& painter, const QRectF& target, const Json& certificateTemplate, const Json& values);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Json m_template;
    Json m_values;
};

}  // namespace corvalix::app
