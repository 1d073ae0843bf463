/*
 * Finds the math font file through fontconfig, reads it once into memory and builds the HarfBuzz
 * blob, face and font over those bytes at one unit per font unit, so every constant, glyph metric,
 * variant and assembly part comes back in font units. load() fills the constants array and a
 * metrics entry for every glyph before instance() hands out the object. After that, lookups read
 * those tables, while script alternates, per-size raw fonts and assembled outlines go into small
 * caches behind mutexes that are emptied whole when they reach their bound.
 */
#include "math_font.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

namespace texmath {
namespace {

struct FcConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};

// Applies the configuration's and the default substitutions to the parsed family name, then
// returns the file of fontconfig's best match; any failed step gives an empty string. The best
// match may be another family, so load() still rejects a face without a MATH table.
QString locate(const char* family) {
    std::unique_ptr<FcConfig, FcConfigDeleter> config(FcInitLoadConfigAndFonts());
    if (!config) return {};
    std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    if (!pattern) return {};
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, FcPatternDeleter> match(FcFontMatch(config.get(), pattern.get(), &result));
    if (!match) return {};
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(file));
}

}  // namespace

// The static is set once, and C++ makes that initialisation thread-safe; a failed load leaves it
// nullptr for every later call.
const MathFont* MathFont::instance() {
    // Never destroyed: its raw fonts must not outlive the GUI application's font machinery at exit.
    static const MathFont* font = [] {
        auto* f = new MathFont;
        return f->load() ? f : nullptr;
    }();
    return font;
}

bool MathFont::load() {
    m_path = locate(kMathFontFamily);
    if (m_path.isEmpty()) return false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    m_data = file.readAll();
    if (m_data.isEmpty()) return false;
    // The blob borrows m_data's bytes without copying them and has no destroy callback, so m_data
    // must stay alive and unchanged while the blob, face and font exist.
    m_blob.reset(hb_blob_create(m_data.constData(), static_cast<unsigned>(m_data.size()), HB_MEMORY_MODE_READONLY,
                                nullptr, nullptr));
    m_face.reset(hb_face_create(m_blob.get(), 0));
    if (!hb_ot_math_has_data(m_face.get())) return false;
    m_font.reset(hb_font_create(m_face.get()));
    m_upem = static_cast<int>(hb_face_get_upem(m_face.get()));
    // A scale equal to the units per em makes HarfBuzz report advances, extents, constants and
    // kerning in plain font units.
    hb_font_set_scale(m_font.get(), m_upem, m_upem);
    for (int c = 0; c < static_cast<int>(m_constants.size()); ++c)
        m_constants[c] =
            static_cast<float>(hb_ot_math_get_constant(m_font.get(), static_cast<hb_ot_math_constant_t>(c)));
    const unsigned count = hb_face_get_glyph_count(m_face.get());
    m_glyphs.resize(count);
    for (unsigned g = 0; g < count; ++g) {
        GlyphMetrics& m = m_glyphs[g];
        m.advance = static_cast<float>(hb_font_get_glyph_h_advance(m_font.get(), g));
        hb_glyph_extents_t ext{};
        // Glyphs without extents, such as blank ones, keep zero ascent, descent and ink bounds.
        if (hb_font_get_glyph_extents(m_font.get(), g, &ext)) {
            m.ascent = static_cast<float>(ext.y_bearing);
            // HarfBuzz gives the ink top as y_bearing and a negative height, so descent is
            // positive below the baseline: y_bearing 700 and height -900 give ascent 700 and
            // descent 200.
            m.descent = static_cast<float>(-(ext.y_bearing + ext.height));
            m.inkLeft = static_cast<float>(ext.x_bearing);
            m.inkRight = static_cast<float>(ext.x_bearing + ext.width);
        }
        m.italic = static_cast<float>(hb_ot_math_get_glyph_italics_correction(m_font.get(), g));
        // HarfBuzz answers half the advance when no attachment is recorded.
        m.topAccent = static_cast<float>(hb_ot_math_get_glyph_top_accent_attachment(m_font.get(), g));
        // Combining marks have no advance; without a recorded attachment their ink centre is the anchor.
        if (m.advance == 0 && m.topAccent == 0) m.topAccent = (m.inkLeft + m.inkRight) / 2;
    }
    m_overlapV = static_cast<float>(hb_ot_math_get_min_connector_overlap(m_font.get(), HB_DIRECTION_BTT));
    m_overlapH = static_cast<float>(hb_ot_math_get_min_connector_overlap(m_font.get(), HB_DIRECTION_LTR));
    // The raw font is built from the same bytes at a pixel size equal to the units per em;
    // rawFont() copies it and changes the size.
    m_raw = QRawFont(m_data, m_upem);
    return true;
}

std::uint32_t MathFont::glyphFor(char32_t cp) const {
    hb_codepoint_t g = 0;
    if (!hb_font_get_nominal_glyph(m_font.get(), cp, &g)) return 0;
    return g;
}

// Shapes the lone character with the 'ssty' feature set to the level and keeps the result only
// when shaping yields exactly one glyph inside the face's range; otherwise the nominal glyph is
// used. The lock is released while shaping, so two threads may shape the same key, and emplace
// then keeps whichever result was stored first.
std::uint32_t MathFont::scriptGlyph(char32_t cp, int level) const {
    const std::uint32_t nominal = glyphFor(cp);
    if (!nominal) return 0;
    const auto key = std::make_pair(cp, level);
    {
        std::lock_guard lock(m_scriptMutex);
        auto it = m_scriptGlyphs.find(key);
        if (it != m_scriptGlyphs.end()) return it->second;
    }
    struct BufferDeleter {
        void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
    };
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    const std::uint32_t text = cp;
    hb_buffer_add_utf32(buffer.get(), &text, 1, 0, 1);
    hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer.get(), HB_SCRIPT_MATH);  // the font registers ssty under the math script
    // The feature spans the whole buffer, from 0 to the largest unsigned end.
    const hb_feature_t ssty{HB_TAG('s', 's', 't', 'y'), static_cast<std::uint32_t>(level), 0,
                            static_cast<unsigned>(-1)};
    hb_shape(m_font.get(), buffer.get(), &ssty, 1);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const std::uint32_t glyph = count == 1 && info[0].codepoint < m_glyphs.size() ? info[0].codepoint : nominal;
    std::lock_guard lock(m_scriptMutex);
    // The cache is emptied at 4096 entries instead of evicting single ones.
    if (m_scriptGlyphs.size() >= 4096) m_scriptGlyphs.clear();
    m_scriptGlyphs.emplace(key, glyph);
    return glyph;
}

const GlyphMetrics& MathFont::metrics(std::uint32_t glyph) const {
    static const GlyphMetrics none;
    return glyph < m_glyphs.size() ? m_glyphs[glyph] : none;
}

std::vector<GlyphVariant> MathFont::variants(std::uint32_t glyph, bool vertical) const {
    std::vector<GlyphVariant> out;
    hb_ot_math_glyph_variant_t buf[32];
    const hb_direction_t dir = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    unsigned offset = 0;
    // Reads variants 32 at a time, stopping when a page comes back empty, when all are read, or
    // after 256.
    for (;;) {
        unsigned n = 32;
        const unsigned total = hb_ot_math_get_glyph_variants(m_font.get(), glyph, dir, offset, &n, buf);
        for (unsigned i = 0; i < n; ++i) out.push_back({buf[i].glyph, static_cast<float>(buf[i].advance)});
        offset += n;
        if (n == 0 || offset >= total || offset >= 256) break;
    }
    return out;
}

std::vector<AssemblyPart> MathFont::assembly(std::uint32_t glyph, bool vertical) const {
    std::vector<AssemblyPart> out;
    hb_ot_math_glyph_part_t buf[16];
    const hb_direction_t dir = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    unsigned offset = 0;
    // Same paging as variants(), 16 parts per call and at most 64 parts.
    for (;;) {
        unsigned n = 16;
        hb_position_t italic = 0;
        const unsigned total = hb_ot_math_get_glyph_assembly(m_font.get(), glyph, dir, offset, &n, buf, &italic);
        for (unsigned i = 0; i < n; ++i)
            out.push_back({buf[i].glyph, static_cast<float>(buf[i].start_connector_length),
                           static_cast<float>(buf[i].end_connector_length), static_cast<float>(buf[i].full_advance),
                           (buf[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
        offset += n;
        if (n == 0 || offset >= total || offset >= 64) break;
    }
    return out;
}

float MathFont::kerning(std::uint32_t glyph, int corner, float heightUnits) const {
    static constexpr hb_ot_math_kern_t kinds[] = {HB_OT_MATH_KERN_TOP_RIGHT, HB_OT_MATH_KERN_TOP_LEFT,
                                                  HB_OT_MATH_KERN_BOTTOM_RIGHT, HB_OT_MATH_KERN_BOTTOM_LEFT};
    // corner & 3 keeps the table index within 0..3; the height is truncated to whole font units.
    return static_cast<float>(
        hb_ot_math_get_glyph_kerning(m_font.get(), glyph, kinds[corner & 3], static_cast<hb_position_t>(heightUnits)));
}

QRawFont MathFont::rawFont(double pixelSize) const {
    std::lock_guard lock(m_rawMutex);
    // Keyed by the exact double, so sizes that differ in the smallest fraction get separate
    // entries.
    auto it = m_rawBySize.find(pixelSize);
    if (it != m_rawBySize.end()) return it->second;
    if (m_rawBySize.size() > 64) m_rawBySize.clear();  // sizes come from a few styles; bound anyway
    QRawFont f = m_raw;
    f.setPixelSize(pixelSize);
    m_rawBySize.emplace(pixelSize, f);
    return f;
}

// Shares m_rawMutex with rawFont() and storePath(), so the size cache and the path cache are never
// touched at the same time.
bool MathFont::cachedPath(const PathKey& key, QPainterPath& out) const {
    std::lock_guard lock(m_rawMutex);
    auto it = m_paths.find(key);
    if (it == m_paths.end()) return false;
    out = it->second;
    return true;
}

void MathFont::storePath(const PathKey& key, const QPainterPath& path) const {
    std::lock_guard lock(m_rawMutex);
    if (m_paths.size() >= 512) m_paths.clear();  // bounded; typical documents reuse a handful
    m_paths.emplace(key, path);
}

}  // namespace texmath
