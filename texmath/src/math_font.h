#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QRawFont>

#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace texmath {

// The family looked up through fontconfig; any font with an OpenType MATH table works here.
inline constexpr const char* kMathFontFamily = "Latin Modern Math";

struct GlyphMetrics {
    float advance = 0;  // all in font units
    float ascent = 0;
    float descent = 0;
    float italic = 0;
    float topAccent = 0;  // attachment x; advance/2 when the font gives none
    float inkLeft = 0, inkRight = 0;
};

struct GlyphVariant {
    std::uint32_t glyph;
    float advance;  // font units along the stretch direction
};

struct AssemblyPart {
    std::uint32_t glyph;
    float startConnector, endConnector, fullAdvance;  // font units
    bool extender;
};

struct HbBlobDeleter {
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct HbFaceDeleter {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct HbFontDeleter {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};

// The math face: located once, metrics read once; afterwards only read (safe from any thread),
// except the per-size QRawFont cache, which is guarded.
class MathFont {
public:
    // nullptr when no usable MATH font could be found.
    static const MathFont* instance();

    int unitsPerEm() const { return m_upem; }
    float constant(hb_ot_math_constant_t c) const { return m_constants[c]; }
    std::uint32_t glyphFor(char32_t cp) const;  // 0 when the face has none
    // The glyph drawn for a character at script (level 1) or scriptscript (level 2) size: the
    // font's optical 'ssty' alternate when it has one.
    std::uint32_t scriptGlyph(char32_t cp, int level) const;
    const GlyphMetrics& metrics(std::uint32_t glyph) const;
    std::vector<GlyphVariant> variants(std::uint32_t glyph, bool vertical) const;
    std::vector<AssemblyPart> assembly(std::uint32_t glyph, bool vertical) const;
    float minConnectorOverlap(bool vertical) const { return vertical ? m_overlapV : m_overlapH; }
    // Kerning at a corner (0 top-right, 1 top-left, 2 bottom-right, 3 bottom-left) at a height.
    float kerning(std::uint32_t glyph, int corner, float heightUnits) const;

    QRawFont rawFont(double pixelSize) const;

    // Outlines of assembled glyphs, shared between formulas: simplifying a path costs far more
    // than laying out a formula.
    struct PathKey {
        std::uint32_t glyph;
        bool vertical;
        std::uint32_t parts;
        std::int64_t overlap;  // 1/64 px
        double pixelSize;
        auto operator<=>(const PathKey&) const = default;
    };
    bool cachedPath(const PathKey& key, QPainterPath& out) const;
    void storePath(const PathKey& key, const QPainterPath& path) const;
    QString filePath() const { return m_path; }

private:
    MathFont() = default;
    bool load();

    QString m_path;
    QByteArray m_data;
    std::unique_ptr<hb_blob_t, HbBlobDeleter> m_blob;
    std::unique_ptr<hb_face_t, HbFaceDeleter> m_face;
    std::unique_ptr<hb_font_t, HbFontDeleter> m_font;
    int m_upem = 1000;
    std::array<float, HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT + 1> m_constants{};
    std::vector<GlyphMetrics> m_glyphs;
    float m_overlapV = 0, m_overlapH = 0;

    mutable std::mutex m_rawMutex;
    mutable QRawFont m_raw;
    mutable std::map<double, QRawFont> m_rawBySize;
    mutable std::map<PathKey, QPainterPath> m_paths;
    mutable std::mutex m_scriptMutex;
    mutable std::map<std::pair<char32_t, int>, std::uint32_t> m_scriptGlyphs;
};

}  // namespace texmath
