/*
 * Maps TeX math command names to static table entries, each holding a command kind, an atom class,
 * a code point, an integer argument and, for named functions, a separate text string. findCommand
 * finds entries by name through an index sorted by name, built on the first call. commandNameFor
 * goes the other way, from a code point back to a symbol or big-operator name. The other functions
 * are standalone lookups: delimiter code points for characters and for command names, styled code
 * points for each MathVariant, and negated relations. The only shared state is that lazily built,
 * read-only index.
 */
#include "symbols.h"

#include <algorithm>
#include <array>

namespace texmath {
namespace {

using C = AtomClass;

// Builds a plain symbol entry of kind Symbol with the given class and code point, leaving the
// argument and text at their defaults. Several entries share a code point (\le and \leq, \to and
// \rightarrow), which decides what commandNameFor returns.
constexpr Command S(std::string_view n, C c, char32_t cp) {
    return {n, Cmd::Symbol, c, cp};
}
// Builds a big-operator entry, always of class Op. The limits flag becomes arg 1 or 0, so \sum
// carries 1 and \int carries 0.
constexpr Command O(std::string_view n, char32_t cp, bool limits) {
    return {n, Cmd::BigOp, C::Op, cp, limits ? 1 : 0};
}
// Builds a named-function entry of class Op with code point 0. The text string can differ from the
// command name, as for liminf, whose text is "lim inf". The limits flag gives arg 1 for entries
// such as \lim and \max and 0 for \sin.
constexpr Command F(std::string_view n, std::string_view text, bool limits) {
    return {n, Cmd::Function, C::Op, 0, limits ? 1 : 0, text};
}
// arg: 1 stretchy, 2 under
constexpr Command A(std::string_view n, char32_t cp, int flags) {
    // The accent flags combine, so the under-accents in the table pass 3 (stretchy plus under) and
    // \hat passes 0. Accents always get class Ord. commandNameFor does not search accents, so an
    // accent's code point is never mapped back to its name.
    return {n, Cmd::Accent, C::Ord, cp, flags};
}
// Catch-all builder whose argument means something different for each cmd. Space holds the width
// in mu (\quad 18, \! -3). StyleSwitch uses 0, 2, 4, 6. Frac and Binom use -1 for no forced style,
// or 0 and 2, which match the StyleSwitch numbers for display and text, plus 8 for \cfrac. Font
// holds a MathVariant, with 100 added for \rm, \bf, \it and \cal. Text uses 1 for \textbf, 2 for
// \textit and \emph, 4 for \textsf and 8 for \texttt. Big holds sizes 1 to 4, and the class marks
// the l, r and m forms. Size holds 1000 for \normalsize.
constexpr Command K(std::string_view n, Cmd cmd, int arg = 0, char32_t cp = 0, C c = C::Ord) {
    // Other kinds number their variants. Phantom runs 0 to 3 (phantom, hphantom, vphantom, smash)
    // and Cancel 1 to 4. Lap uses 0 to 2 for the math forms and 4 to 6 for the text forms. Define
    // runs 0 to 6, Mod 1 to 3 and Infix 0 to 5. Brace uses 0 to 3, with odd values for the under
    // forms. Brace and XArrow entries also carry a code point.
    return {n, cmd, c, cp, arg};
}

// Space commands carry their width in mu in arg.
// clang-format off
const Command kCommands[] = {
    // Greek
    S("alpha", C::Ord, 0x3B1), S("beta", C::Ord, 0x3B2), S("gamma", C::Ord, 0x3B3), S("delta", C::Ord, 0x3B4),
    S("epsilon", C::Ord, 0x3F5), S("varepsilon", C::Ord, 0x3B5), S("zeta", C::Ord, 0x3B6), S("eta", C::Ord, 0x3B7),
    S("theta", C::Ord, 0x3B8), S("vartheta", C::Ord, 0x3D1), S("iota", C::Ord, 0x3B9), S("kappa", C::Ord, 0x3BA),
    S("varkappa", C::Ord, 0x3F0), S("lambda", C::Ord, 0x3BB), S("mu", C::Ord, 0x3BC), S("nu", C::Ord, 0x3BD),
    S("xi", C::Ord, 0x3BE), S("omicron", C::Ord, 0x3BF), S("pi", C::Ord, 0x3C0), S("varpi", C::Ord, 0x3D6),
    S("rho", C::Ord, 0x3C1), S("varrho", C::Ord, 0x3F1), S("sigma", C::Ord, 0x3C3), S("varsigma", C::Ord, 0x3C2),
    S("tau", C::Ord, 0x3C4), S("upsilon", C::Ord, 0x3C5), S("phi", C::Ord, 0x3D5), S("varphi", C::Ord, 0x3C6),
    S("chi", C::Ord, 0x3C7), S("psi", C::Ord, 0x3C8), S("omega", C::Ord, 0x3C9), S("digamma", C::Ord, 0x3DD),
    S("Alpha", C::Ord, 0x391), S("Beta", C::Ord, 0x392), S("Gamma", C::Ord, 0x393), S("Delta", C::Ord, 0x394),
    S("Epsilon", C::Ord, 0x395), S("Zeta", C::Ord, 0x396), S("Eta", C::Ord, 0x397), S("Theta", C::Ord, 0x398),
    S("Iota", C::Ord, 0x399), S("Kappa", C::Ord, 0x39A), S("Lambda", C::Ord, 0x39B), S("Mu", C::Ord, 0x39C),
    S("Nu", C::Ord, 0x39D), S("Xi", C::Ord, 0x39E), S("Omicron", C::Ord, 0x39F), S("Pi", C::Ord, 0x3A0),
    S("Rho", C::Ord, 0x3A1), S("Sigma", C::Ord, 0x3A3), S("Tau", C::Ord, 0x3A4), S("Upsilon", C::Ord, 0x3A5),
    S("Phi", C::Ord, 0x3A6), S("Chi", C::Ord, 0x3A7), S("Psi", C::Ord, 0x3A8), S("Omega", C::Ord, 0x3A9),
    S("varGamma", C::Ord, 0x1D6E4), S("varDelta", C::Ord, 0x1D6E5), S("varTheta", C::Ord, 0x1D6E9),
    S("varLambda", C::Ord, 0x1D6EC), S("varXi", C::Ord, 0x1D6EF), S("varPi", C::Ord, 0x1D6F1),
    S("varSigma", C::Ord, 0x1D6F4), S("varUpsilon", C::Ord, 0x1D6F6), S("varPhi", C::Ord, 0x1D6F7),
    S("varPsi", C::Ord, 0x1D6F9), S("varOmega", C::Ord, 0x1D6FA),
    // ordinary symbols
    S("infty", C::Ord, 0x221E), S("partial", C::Ord, 0x2202), S("nabla", C::Ord, 0x2207), S("forall", C::Ord, 0x2200),
    S("exists", C::Ord, 0x2203), S("nexists", C::Ord, 0x2204), S("emptyset", C::Ord, 0x2205),
    S("varnothing", C::Ord, 0x2300), S("angle", C::Ord, 0x2220), S("measuredangle", C::Ord, 0x2221),
    S("sphericalangle", C::Ord, 0x2222), S("triangle", C::Ord, 0x25B3), S("vartriangle", C::Ord, 0x25B3),
    S("degree", C::Ord, 0xB0), S("prime", C::Ord, 0x2032), S("backprime", C::Ord, 0x2035), S("hbar", C::Ord, 0x210F),
    S("hslash", C::Ord, 0x210F), S("ell", C::Ord, 0x2113), S("wp", C::Ord, 0x2118), S("Re", C::Ord, 0x211C),
    S("Im", C::Ord, 0x2111), S("aleph", C::Ord, 0x2135), S("beth", C::Ord, 0x2136), S("gimel", C::Ord, 0x2137),
    S("top", C::Ord, 0x22A4), S("bot", C::Ord, 0x22A5), S("neg", C::Ord, 0xAC), S("lnot", C::Ord, 0xAC),
    S("flat", C::Ord, 0x266D), S("natural", C::Ord, 0x266E), S("sharp", C::Ord, 0x266F),
    S("clubsuit", C::Ord, 0x2663), S("diamondsuit", C::Ord, 0x2662), S("heartsuit", C::Ord, 0x2661),
    S("spadesuit", C::Ord, 0x2660), S("imath", C::Ord, 0x1D6A4), S("jmath", C::Ord, 0x1D6A5),
    S("S", C::Ord, 0xA7), S("P", C::Ord, 0xB6), S("checkmark", C::Ord, 0x2713), S("square", C::Ord, 0x25A1),
    S("Box", C::Ord, 0x25A1), S("blacksquare", C::Ord, 0x25A0), S("lozenge", C::Ord, 0x25CA),
    S("blacklozenge", C::Ord, 0x29EB), S("complement", C::Ord, 0x2201), S("mho", C::Ord, 0x2127),
    S("eth", C::Ord, 0xF0), S("surd", C::Ord, 0x221A), S("bigstar", C::Ord, 0x2605), S("vdots", C::Ord, 0x22EE),
    S("ddots", C::Inner, 0x22F1), S("ldots", C::Inner, 0x2026), S("cdots", C::Inner, 0x22EF),
    S("dots", C::Inner, 0x2026), S("dotsc", C::Inner, 0x2026), S("dotsb", C::Inner, 0x22EF),
    S("dotsm", C::Inner, 0x22EF), S("dotsi", C::Inner, 0x22EF), S("dotso", C::Inner, 0x2026),
    S("cdotp", C::Punct, 0x22C5), S("ldotp", C::Punct, 0x2E),
    S("%", C::Ord, '%'), S("#", C::Ord, '#'), S("$", C::Ord, '$'), S("&", C::Ord, '&'), S("_", C::Ord, '_'),
    S("backslash", C::Ord, '\\'), S("|", C::Ord, 0x2016), S("vert", C::Ord, '|'), S("Vert", C::Ord, 0x2016),
    S("colon", C::Punct, ':'), S("dagger", C::Bin, 0x2020), S("ddagger", C::Bin, 0x2021),
    S("Diamond", C::Ord, 0x25C7), S("diagup", C::Ord, 0x2571), S("diagdown", C::Ord, 0x2572),
    S("varclubsuit", C::Ord, 0x2667), S("yen", C::Ord, 0xA5), S("pounds", C::Ord, 0xA3), S("euro", C::Ord, 0x20AC),
    S("copyright", C::Ord, 0xA9), S("circledR", C::Ord, 0xAE), S("circledS", C::Ord, 0x24C8),
    S("Finv", C::Ord, 0x2132), S("Game", C::Ord, 0x2141), S("maltese", C::Ord, 0x2720),
    S("blacktriangle", C::Ord, 0x25B4), S("blacktriangledown", C::Ord, 0x25BE), S("triangledown", C::Ord, 0x25BF),
    S("{", C::Open, '{'), S("}", C::Close, '}'), S("lbrace", C::Open, '{'), S("rbrace", C::Close, '}'),
    S("langle", C::Open, 0x27E8), S("rangle", C::Close, 0x27E9), S("lfloor", C::Open, 0x230A),
    S("rfloor", C::Close, 0x230B), S("lceil", C::Open, 0x2308), S("rceil", C::Close, 0x2309),
    S("lvert", C::Open, '|'), S("rvert", C::Close, '|'), S("lVert", C::Open, 0x2016), S("rVert", C::Close, 0x2016),
    S("lbrack", C::Open, '['), S("rbrack", C::Close, ']'), S("lgroup", C::Open, 0x27EE), S("rgroup", C::Close, 0x27EF),
    S("llbracket", C::Open, 0x27E6), S("rrbracket", C::Close, 0x27E7), S("lparen", C::Open, '('),
    S("rparen", C::Close, ')'), S("ulcorner", C::Open, 0x231C), S("urcorner", C::Close, 0x231D),
    S("llcorner", C::Open, 0x231E), S("lrcorner", C::Close, 0x231F),
    // binary operators
    S("pm", C::Bin, 0xB1), S("mp", C::Bin, 0x2213), S("times", C::Bin, 0xD7), S("div", C::Bin, 0xF7),
    S("cdot", C::Bin, 0x22C5), S("ast", C::Bin, 0x2217), S("star", C::Bin, 0x22C6), S("circ", C::Bin, 0x2218),
    S("bullet", C::Bin, 0x2219), S("oplus", C::Bin, 0x2295), S("ominus", C::Bin, 0x2296), S("otimes", C::Bin, 0x2297),
    S("oslash", C::Bin, 0x2298), S("odot", C::Bin, 0x2299), S("cap", C::Bin, 0x2229), S("cup", C::Bin, 0x222A),
    S("sqcap", C::Bin, 0x2293), S("sqcup", C::Bin, 0x2294), S("vee", C::Bin, 0x2228), S("wedge", C::Bin, 0x2227),
    S("lor", C::Bin, 0x2228), S("land", C::Bin, 0x2227), S("setminus", C::Bin, 0x2216),
    S("smallsetminus", C::Bin, 0x2216), S("wr", C::Bin, 0x2240), S("diamond", C::Bin, 0x22C4),
    S("bigtriangleup", C::Bin, 0x25B3), S("bigtriangledown", C::Bin, 0x25BD), S("triangleleft", C::Bin, 0x25C1),
    S("triangleright", C::Bin, 0x25B7), S("uplus", C::Bin, 0x228E), S("amalg", C::Bin, 0x2A3F),
    S("ltimes", C::Bin, 0x22C9), S("rtimes", C::Bin, 0x22CA), S("leftthreetimes", C::Bin, 0x22CB),
    S("rightthreetimes", C::Bin, 0x22CC), S("boxplus", C::Bin, 0x229E), S("boxminus", C::Bin, 0x229F),
    S("boxtimes", C::Bin, 0x22A0), S("boxdot", C::Bin, 0x22A1), S("dotplus", C::Bin, 0x2214),
    S("centerdot", C::Bin, 0x22C5), S("intercal", C::Bin, 0x22BA), S("barwedge", C::Bin, 0x22BC),
    S("veebar", C::Bin, 0x22BB), S("curlywedge", C::Bin, 0x22CF), S("curlyvee", C::Bin, 0x22CE),
    S("circledast", C::Bin, 0x229B), S("circledcirc", C::Bin, 0x229A), S("circleddash", C::Bin, 0x229D),
    S("divideontimes", C::Bin, 0x22C7), S("bigcirc", C::Bin, 0x25EF), S("Cap", C::Bin, 0x22D2),
    S("Cup", C::Bin, 0x22D3), S("doublebarwedge", C::Bin, 0x2A5E), S("lhd", C::Bin, 0x22B2), S("rhd", C::Bin, 0x22B3),
    S("unlhd", C::Bin, 0x22B4), S("unrhd", C::Bin, 0x22B5),
    // relations
    S("leq", C::Rel, 0x2264), S("le", C::Rel, 0x2264), S("geq", C::Rel, 0x2265), S("ge", C::Rel, 0x2265),
    S("neq", C::Rel, 0x2260), S("ne", C::Rel, 0x2260), S("equiv", C::Rel, 0x2261), S("approx", C::Rel, 0x2248),
    S("cong", C::Rel, 0x2245), S("sim", C::Rel, 0x223C), S("simeq", C::Rel, 0x2243), S("propto", C::Rel, 0x221D),
    S("varpropto", C::Rel, 0x221D), S("ll", C::Rel, 0x226A), S("gg", C::Rel, 0x226B), S("lll", C::Rel, 0x22D8),
    S("ggg", C::Rel, 0x22D9), S("subset", C::Rel, 0x2282), S("supset", C::Rel, 0x2283),
    S("subseteq", C::Rel, 0x2286), S("supseteq", C::Rel, 0x2287), S("subsetneq", C::Rel, 0x228A),
    S("supsetneq", C::Rel, 0x228B), S("Subset", C::Rel, 0x22D0), S("Supset", C::Rel, 0x22D1),
    S("in", C::Rel, 0x2208), S("ni", C::Rel, 0x220B), S("owns", C::Rel, 0x220B), S("notin", C::Rel, 0x2209),
    S("mid", C::Rel, 0x2223), S("nmid", C::Rel, 0x2224), S("parallel", C::Rel, 0x2225),
    S("nparallel", C::Rel, 0x2226), S("perp", C::Rel, 0x27C2), S("vdash", C::Rel, 0x22A2),
    S("dashv", C::Rel, 0x22A3), S("models", C::Rel, 0x22A7), S("vDash", C::Rel, 0x22A8), S("Vdash", C::Rel, 0x22A9),
    S("Vvdash", C::Rel, 0x22AA), S("asymp", C::Rel, 0x224D), S("doteq", C::Rel, 0x2250), S("doteqdot", C::Rel, 0x2251),
    S("prec", C::Rel, 0x227A), S("succ", C::Rel, 0x227B), S("preceq", C::Rel, 0x2AAF), S("succeq", C::Rel, 0x2AB0),
    S("sqsubset", C::Rel, 0x228F), S("sqsupset", C::Rel, 0x2290), S("sqsubseteq", C::Rel, 0x2291),
    S("sqsupseteq", C::Rel, 0x2292), S("smile", C::Rel, 0x2323), S("frown", C::Rel, 0x2322),
    S("bowtie", C::Rel, 0x22C8), S("Join", C::Rel, 0x22C8), S("leqslant", C::Rel, 0x2A7D), S("geqslant", C::Rel, 0x2A7E),
    S("leqq", C::Rel, 0x2266), S("geqq", C::Rel, 0x2267), S("lneqq", C::Rel, 0x2268), S("gneqq", C::Rel, 0x2269),
    S("lesssim", C::Rel, 0x2272), S("gtrsim", C::Rel, 0x2273), S("lessgtr", C::Rel, 0x2276),
    S("gtrless", C::Rel, 0x2277), S("approxeq", C::Rel, 0x224A), S("thicksim", C::Rel, 0x223C),
    S("thickapprox", C::Rel, 0x2248), S("backsim", C::Rel, 0x223D), S("backsimeq", C::Rel, 0x22CD),
    S("triangleq", C::Rel, 0x225C), S("coloneqq", C::Rel, 0x2254), S("eqqcolon", C::Rel, 0x2255),
    S("coloneq", C::Rel, 0x2254), S("eqcirc", C::Rel, 0x2256), S("circeq", C::Rel, 0x2257),
    S("bumpeq", C::Rel, 0x224F), S("Bumpeq", C::Rel, 0x224E), S("nless", C::Rel, 0x226E), S("ngtr", C::Rel, 0x226F),
    S("nleq", C::Rel, 0x2270), S("ngeq", C::Rel, 0x2271), S("nsim", C::Rel, 0x2241), S("ncong", C::Rel, 0x2247),
    S("nsubseteq", C::Rel, 0x2288), S("nsupseteq", C::Rel, 0x2289), S("between", C::Rel, 0x226C),
    S("pitchfork", C::Rel, 0x22D4), S("therefore", C::Rel, 0x2234), S("because", C::Rel, 0x2235),
    S("vartriangleleft", C::Rel, 0x22B2), S("vartriangleright", C::Rel, 0x22B3), S("trianglelefteq", C::Rel, 0x22B4),
    S("trianglerighteq", C::Rel, 0x22B5), S("precsim", C::Rel, 0x227E), S("succsim", C::Rel, 0x227F),
    S("lessdot", C::Rel, 0x22D6), S("gtrdot", C::Rel, 0x22D7), S("lesseqgtr", C::Rel, 0x22DA),
    S("gtreqless", C::Rel, 0x22DB), S("risingdotseq", C::Rel, 0x2253), S("fallingdotseq", C::Rel, 0x2252),
    S("eqsim", C::Rel, 0x2242), S("nprec", C::Rel, 0x2280), S("nsucc", C::Rel, 0x2281),
    S("nvdash", C::Rel, 0x22AC), S("nvDash", C::Rel, 0x22AD), S("nVDash", C::Rel, 0x22AF),
    S("shortmid", C::Rel, 0x2223), S("shortparallel", C::Rel, 0x2225), S("nshortmid", C::Rel, 0x2224),
    S("ntriangleleft", C::Rel, 0x22EA), S("ntriangleright", C::Rel, 0x22EB), S("subsetneqq", C::Rel, 0x2ACB),
    S("supsetneqq", C::Rel, 0x2ACC), S("vcentcolon", C::Rel, ':'), S("ratio", C::Rel, 0x2236),
    S("multimap", C::Rel, 0x22B8), S("leqqslant", C::Rel, 0x2A7D), S("eqslantless", C::Rel, 0x2A95),
    S("eqslantgtr", C::Rel, 0x2A96), S("lnsim", C::Rel, 0x22E6), S("gnsim", C::Rel, 0x22E7),
    // arrows
    S("leftarrow", C::Rel, 0x2190), S("gets", C::Rel, 0x2190), S("rightarrow", C::Rel, 0x2192),
    S("to", C::Rel, 0x2192), S("uparrow", C::Rel, 0x2191), S("downarrow", C::Rel, 0x2193),
    S("leftrightarrow", C::Rel, 0x2194), S("updownarrow", C::Rel, 0x2195), S("nearrow", C::Rel, 0x2197),
    S("searrow", C::Rel, 0x2198), S("nwarrow", C::Rel, 0x2196), S("swarrow", C::Rel, 0x2199),
    S("Leftarrow", C::Rel, 0x21D0), S("Rightarrow", C::Rel, 0x21D2), S("Uparrow", C::Rel, 0x21D1),
    S("Downarrow", C::Rel, 0x21D3), S("Leftrightarrow", C::Rel, 0x21D4), S("Updownarrow", C::Rel, 0x21D5),
    S("implies", C::Rel, 0x27F9), S("impliedby", C::Rel, 0x27F8), S("iff", C::Rel, 0x27FA),
    S("mapsto", C::Rel, 0x21A6), S("longmapsto", C::Rel, 0x27FC), S("longleftarrow", C::Rel, 0x27F5),
    S("longrightarrow", C::Rel, 0x27F6), S("longleftrightarrow", C::Rel, 0x27F7), S("Longleftarrow", C::Rel, 0x27F8),
    S("Longrightarrow", C::Rel, 0x27F9), S("Longleftrightarrow", C::Rel, 0x27FA), S("hookleftarrow", C::Rel, 0x21A9),
    S("hookrightarrow", C::Rel, 0x21AA), S("leftharpoonup", C::Rel, 0x21BC), S("leftharpoondown", C::Rel, 0x21BD),
    S("rightharpoonup", C::Rel, 0x21C0), S("rightharpoondown", C::Rel, 0x21C1),
    S("rightleftharpoons", C::Rel, 0x21CC), S("leftrightharpoons", C::Rel, 0x21CB),
    S("leftleftarrows", C::Rel, 0x21C7), S("rightrightarrows", C::Rel, 0x21C9), S("leftrightarrows", C::Rel, 0x21C6),
    S("rightleftarrows", C::Rel, 0x21C4), S("twoheadrightarrow", C::Rel, 0x21A0), S("twoheadleftarrow", C::Rel, 0x219E),
    S("rightarrowtail", C::Rel, 0x21A3), S("leftarrowtail", C::Rel, 0x21A2), S("looparrowright", C::Rel, 0x21AC),
    S("looparrowleft", C::Rel, 0x21AB), S("curvearrowright", C::Rel, 0x21B7), S("curvearrowleft", C::Rel, 0x21B6),
    S("circlearrowright", C::Rel, 0x21BB), S("circlearrowleft", C::Rel, 0x21BA), S("Lsh", C::Rel, 0x21B0),
    S("Rsh", C::Rel, 0x21B1), S("upharpoonright", C::Rel, 0x21BE), S("upharpoonleft", C::Rel, 0x21BF),
    S("downharpoonright", C::Rel, 0x21C2), S("downharpoonleft", C::Rel, 0x21C3), S("restriction", C::Rel, 0x21BE),
    S("nleftarrow", C::Rel, 0x219A), S("nrightarrow", C::Rel, 0x219B), S("nLeftarrow", C::Rel, 0x21CD),
    S("nRightarrow", C::Rel, 0x21CF), S("nleftrightarrow", C::Rel, 0x21AE), S("nLeftrightarrow", C::Rel, 0x21CE),
    S("leadsto", C::Rel, 0x21DD), S("rightsquigarrow", C::Rel, 0x21DD), S("leftrightsquigarrow", C::Rel, 0x21AD),
    S("dashrightarrow", C::Rel, 0x21E2), S("dashleftarrow", C::Rel, 0x21E0), S("Lleftarrow", C::Rel, 0x21DA),
    S("Rrightarrow", C::Rel, 0x21DB), S("upuparrows", C::Rel, 0x21C8), S("downdownarrows", C::Rel, 0x21CA),
    S("longleftrightarrows", C::Rel, 0x27F7),
    // big operators (arg 1: limits in display style)
    O("sum", 0x2211, true), O("prod", 0x220F, true), O("coprod", 0x2210, true), O("int", 0x222B, false),
    O("intop", 0x222B, false), O("iint", 0x222C, false), O("iiint", 0x222D, false), O("iiiint", 0x2A0C, false),
    O("oint", 0x222E, false), O("oiint", 0x222F, false), O("oiiint", 0x2230, false), O("smallint", 0x222B, false),
    O("bigcup", 0x22C3, true), O("bigcap", 0x22C2, true), O("bigoplus", 0x2A01, true), O("bigotimes", 0x2A02, true),
    O("bigodot", 0x2A00, true), O("biguplus", 0x2A04, true), O("bigsqcup", 0x2A06, true), O("bigvee", 0x22C1, true),
    O("bigwedge", 0x22C0, true),
    // named functions
    F("arccos", "arccos", false), F("arcsin", "arcsin", false), F("arctan", "arctan", false), F("arg", "arg", false),
    F("cos", "cos", false), F("cosh", "cosh", false), F("cot", "cot", false), F("coth", "coth", false),
    F("csc", "csc", false), F("deg", "deg", false), F("dim", "dim", false), F("exp", "exp", false),
    F("hom", "hom", false), F("ker", "ker", false), F("lg", "lg", false), F("ln", "ln", false),
    F("log", "log", false), F("sec", "sec", false), F("sin", "sin", false), F("sinh", "sinh", false),
    F("tan", "tan", false), F("tanh", "tanh", false), F("arcsec", "arcsec", false), F("arccsc", "arccsc", false),
    F("arccot", "arccot", false), F("sech", "sech", false), F("csch", "csch", false), F("cosec", "cosec", false),
    F("sgn", "sgn", false), F("tg", "tg", false), F("ctg", "ctg", false), F("arsinh", "arsinh", false),
    F("arcosh", "arcosh", false), F("artanh", "artanh", false), F("Tr", "Tr", false), F("tr", "tr", false),
    F("rank", "rank", false), F("span", "span", false), F("diag", "diag", false),
    F("det", "det", true), F("gcd", "gcd", true), F("inf", "inf", true), F("lim", "lim", true),
    F("liminf", "lim inf", true), F("limsup", "lim sup", true), F("max", "max", true),
    F("min", "min", true), F("Pr", "Pr", true), F("sup", "sup", true), F("injlim", "inj lim", true),
    F("projlim", "proj lim", true), F("argmax", "arg max", true), F("argmin", "arg min", true),
    F("lcm", "lcm", true), F("esssup", "ess sup", true), F("essinf", "ess inf", true),
    // accents (1 stretchy, 2 under)
    A("hat", 0x302, 0), A("widehat", 0x302, 1), A("check", 0x30C, 0), A("widecheck", 0x30C, 1),
    A("tilde", 0x303, 0), A("widetilde", 0x303, 1), A("bar", 0x304, 0), A("vec", 0x20D7, 0),
    A("dot", 0x307, 0), A("ddot", 0x308, 0), A("dddot", 0x20DB, 0), A("ddddot", 0x20DC, 0), A("acute", 0x301, 0),
    A("grave", 0x300, 0), A("breve", 0x306, 0), A("mathring", 0x30A, 0), A("overrightarrow", 0x2192, 1),
    A("overleftarrow", 0x2190, 1), A("overleftrightarrow", 0x2194, 1), A("underrightarrow", 0x2192, 3),
    A("underleftarrow", 0x2190, 3), A("underleftrightarrow", 0x2194, 3), A("overgroup", 0x23E0, 1),
    A("undergroup", 0x23E1, 3), A("utilde", 0x330, 3), A("widebar", 0x305, 1),
    K("overbrace", Cmd::Brace, 0, 0x23DE), K("underbrace", Cmd::Brace, 1, 0x23DF),
    K("overparen", Cmd::Brace, 2, 0x23DC), K("underparen", Cmd::Brace, 3, 0x23DD),
    K("overbracket", Cmd::Brace, 2, 0x23B4), K("underbracket", Cmd::Brace, 3, 0x23B5),
    K("overline", Cmd::Overline), K("underline", Cmd::Underline),
    // structures
    K("frac", Cmd::Frac, -1), K("dfrac", Cmd::Frac, 0), K("tfrac", Cmd::Frac, 2), K("cfrac", Cmd::Frac, 8),
    K("binom", Cmd::Binom, -1), K("dbinom", Cmd::Binom, 0), K("tbinom", Cmd::Binom, 2),
    K("over", Cmd::Infix, 0), K("choose", Cmd::Infix, 1), K("atop", Cmd::Infix, 2), K("brace", Cmd::Infix, 3),
    K("brack", Cmd::Infix, 4),
    K("sqrt", Cmd::Sqrt), K("left", Cmd::Left), K("middle", Cmd::Middle), K("right", Cmd::Right),
    K("big", Cmd::Big, 1), K("Big", Cmd::Big, 2), K("bigg", Cmd::Big, 3), K("Bigg", Cmd::Big, 4),
    K("bigl", Cmd::Big, 1, 0, C::Open), K("Bigl", Cmd::Big, 2, 0, C::Open), K("biggl", Cmd::Big, 3, 0, C::Open),
    K("Biggl", Cmd::Big, 4, 0, C::Open), K("bigr", Cmd::Big, 1, 0, C::Close), K("Bigr", Cmd::Big, 2, 0, C::Close),
    K("biggr", Cmd::Big, 3, 0, C::Close), K("Biggr", Cmd::Big, 4, 0, C::Close), K("bigm", Cmd::Big, 1, 0, C::Rel),
    K("Bigm", Cmd::Big, 2, 0, C::Rel), K("biggm", Cmd::Big, 3, 0, C::Rel), K("Biggm", Cmd::Big, 4, 0, C::Rel),
    // spaces: arg in mu
    K(",", Cmd::Space, 3), K(":", Cmd::Space, 4), K(">", Cmd::Space, 4), K(";", Cmd::Space, 5),
    K("!", Cmd::Space, -3), K(" ", Cmd::Space, 6), K("thinspace", Cmd::Space, 3), K("medspace", Cmd::Space, 4),
    K("thickspace", Cmd::Space, 5), K("negthinspace", Cmd::Space, -3), K("negmedspace", Cmd::Space, -4),
    K("negthickspace", Cmd::Space, -5), K("enspace", Cmd::Space, 9), K("quad", Cmd::Space, 18),
    K("qquad", Cmd::Space, 36), K("space", Cmd::Space, 6), K("nobreakspace", Cmd::Space, 6),
    K("enskip", Cmd::Space, 9),
    K("hspace", Cmd::Hspace), K("kern", Cmd::Kern), K("hskip", Cmd::Kern), K("mkern", Cmd::Mkern),
    K("mskip", Cmd::Mkern),
    // styles and fonts
    K("displaystyle", Cmd::StyleSwitch, 0), K("textstyle", Cmd::StyleSwitch, 2),
    K("scriptstyle", Cmd::StyleSwitch, 4), K("scriptscriptstyle", Cmd::StyleSwitch, 6),
    K("mathrm", Cmd::Font, int(MathVariant::Roman)), K("mathit", Cmd::Font, int(MathVariant::Italic)),
    K("mathbf", Cmd::Font, int(MathVariant::Bold)), K("mathsf", Cmd::Font, int(MathVariant::Sans)),
    K("mathtt", Cmd::Font, int(MathVariant::Mono)), K("mathcal", Cmd::Font, int(MathVariant::Calligraphic)),
    K("mathscr", Cmd::Font, int(MathVariant::Calligraphic)), K("mathfrak", Cmd::Font, int(MathVariant::Fraktur)),
    K("mathbb", Cmd::Font, int(MathVariant::BlackboardBold)), K("boldsymbol", Cmd::Font, int(MathVariant::BoldSymbol)),
    K("bm", Cmd::Font, int(MathVariant::BoldSymbol)), K("mathnormal", Cmd::Font, int(MathVariant::Default)),
    K("mathbfit", Cmd::Font, int(MathVariant::BoldItalic)), K("pmb", Cmd::Font, int(MathVariant::BoldSymbol)),
    K("Bbb", Cmd::Font, int(MathVariant::BlackboardBold)), K("mathsfbf", Cmd::Font, int(MathVariant::SansBold)),
    K("rm", Cmd::Font, 100 + int(MathVariant::Roman)), K("bf", Cmd::Font, 100 + int(MathVariant::Bold)),
    K("it", Cmd::Font, 100 + int(MathVariant::Italic)), K("cal", Cmd::Font, 100 + int(MathVariant::Calligraphic)),
    K("text", Cmd::Text, 0), K("textrm", Cmd::Text, 0), K("textit", Cmd::Text, 2), K("textbf", Cmd::Text, 1),
    K("mbox", Cmd::Text, 0), K("textnormal", Cmd::Text, 0), K("textsf", Cmd::Text, 4), K("texttt", Cmd::Text, 8),
    K("textup", Cmd::Text, 0), K("hbox", Cmd::Text, 0), K("textmd", Cmd::Text, 0), K("emph", Cmd::Text, 2),
    K("color", Cmd::Colour), K("textcolor", Cmd::TextColour),
    K("phantom", Cmd::Phantom, 0), K("hphantom", Cmd::Phantom, 1), K("vphantom", Cmd::Phantom, 2),
    K("smash", Cmd::Phantom, 3),
    K("boxed", Cmd::Boxed), K("fbox", Cmd::Boxed, 1), K("cancel", Cmd::Cancel, 1), K("bcancel", Cmd::Cancel, 2),
    K("xcancel", Cmd::Cancel, 3), K("sout", Cmd::Cancel, 4), K("not", Cmd::Not),
    K("overset", Cmd::Overset), K("underset", Cmd::Underset), K("stackrel", Cmd::Stackrel),
    K("xrightarrow", Cmd::XArrow, 0, 0x2192), K("xleftarrow", Cmd::XArrow, 0, 0x2190),
    K("xleftrightarrow", Cmd::XArrow, 0, 0x2194), K("xRightarrow", Cmd::XArrow, 0, 0x21D2),
    K("xLeftarrow", Cmd::XArrow, 0, 0x21D0), K("xLeftrightarrow", Cmd::XArrow, 0, 0x21D4),
    K("xmapsto", Cmd::XArrow, 0, 0x21A6), K("xhookrightarrow", Cmd::XArrow, 0, 0x21AA),
    K("xhookleftarrow", Cmd::XArrow, 0, 0x21A9), K("xrightleftharpoons", Cmd::XArrow, 0, 0x21CC),
    K("xleftrightharpoons", Cmd::XArrow, 0, 0x21CB), K("xtwoheadrightarrow", Cmd::XArrow, 0, 0x21A0),
    K("limits", Cmd::Limits), K("nolimits", Cmd::NoLimits), K("displaylimits", Cmd::Ignore),
    K("operatorname", Cmd::OperatorName), K("DeclareMathOperator", Cmd::Define, 6),
    K("mathop", Cmd::ClassOf, 0, 0, C::Op), K("mathbin", Cmd::ClassOf, 0, 0, C::Bin),
    K("mathrel", Cmd::ClassOf, 0, 0, C::Rel), K("mathord", Cmd::ClassOf, 0, 0, C::Ord),
    K("mathopen", Cmd::ClassOf, 0, 0, C::Open), K("mathclose", Cmd::ClassOf, 0, 0, C::Close),
    K("mathpunct", Cmd::ClassOf, 0, 0, C::Punct), K("mathinner", Cmd::ClassOf, 0, 0, C::Inner),
    K("begin", Cmd::Begin), K("end", Cmd::End), K("\\", Cmd::Newline), K("newline", Cmd::Newline),
    K("cr", Cmd::Newline), K("hline", Cmd::Hline), K("nonumber", Cmd::NoTag), K("notag", Cmd::NoTag),
    K("strut", Cmd::Ignore), K("relax", Cmd::Ignore), K("allowbreak", Cmd::Ignore), K("nobreak", Cmd::Ignore),
    K("bmod", Cmd::Mod, 1), K("pmod", Cmd::Mod, 2), K("mod", Cmd::Mod, 3),
    K("above", Cmd::Infix, 5), K("genfrac", Cmd::Genfrac), K("substack", Cmd::Substack),
    K("tiny", Cmd::Size, 500), K("scriptsize", Cmd::Size, 700), K("footnotesize", Cmd::Size, 800),
    K("small", Cmd::Size, 900), K("normalsize", Cmd::Size, 1000), K("large", Cmd::Size, 1200),
    K("Large", Cmd::Size, 1440), K("LARGE", Cmd::Size, 1728), K("huge", Cmd::Size, 2074),
    K("Huge", Cmd::Size, 2488),
    K("mathrlap", Cmd::Lap, 0), K("mathllap", Cmd::Lap, 1), K("mathclap", Cmd::Lap, 2),
    K("rlap", Cmd::Lap, 4), K("llap", Cmd::Lap, 5), K("clap", Cmd::Lap, 6), K("raisebox", Cmd::Raise),
    K("colorbox", Cmd::ColourBox, 0), K("fcolorbox", Cmd::ColourBox, 1),
    K("hdashline", Cmd::Hline), K("cline", Cmd::Hline),
    K("tag", Cmd::Tag), K("newcommand", Cmd::Define, 0), K("renewcommand", Cmd::Define, 1),
    K("providecommand", Cmd::Define, 2), K("def", Cmd::Define, 3), K("gdef", Cmd::Define, 4),
    K("let", Cmd::Define, 5), K("verb", Cmd::Verb), K("char", Cmd::Char),
    K("overlinesegment", Cmd::Segment, 0), K("underlinesegment", Cmd::Segment, 1),
    K("underbar", Cmd::Underline), K("xtofrom", Cmd::XArrow, 0, 0x21C4), K("xlongequal", Cmd::XArrow, 0, '='),
    K("xrightharpoonup", Cmd::XArrow, 0, 0x21C0), K("xleftharpoondown", Cmd::XArrow, 0, 0x21BD),
    K("xrightharpoondown", Cmd::XArrow, 0, 0x21C1), K("xleftharpoonup", Cmd::XArrow, 0, 0x21BC),
};
// clang-format on

struct Index {
    // Pointers into kCommands ordered by name. They stay valid for the whole run because kCommands
    // is a namespace-scope array that is never modified.
    std::vector<const Command*> sorted;
    // Sorting by name is what lets findCommand binary-search. stable_sort keeps table order among
    // equal names, so if a name were ever listed twice, lower_bound would land on the earlier
    // entry.
    Index() {
        for (const Command& c : kCommands) sorted.push_back(&c);
        // string_view compares char by char, so uppercase names sort before lowercase ones ("Big"
        // before "big") and punctuation names such as "," and "!" come before letters. The lookup
        // comparator must use this same ordering.
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
    }
};

}  // namespace

// Returns the entry whose name matches exactly, or nullptr. Matching is case-sensitive, so "big"
// and "Big" are distinct entries. A prefix such as "su" lands on the first name not less than it,
// which then fails the equality test. Cost is logarithmic in the table size.
const Command* findCommand(std::string_view name) {
    // Built on the first call only. C++ initializes a function-local static exactly once, even
    // when the first calls arrive concurrently, and nothing writes to it afterwards.
    static const Index index;
    // lower_bound passes (element, key) in that order, hence the comparator's signature. It must
    // order names the same way the Index sort did, or the search result is meaningless.
    auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), name,
                               [](const Command* c, std::string_view n) { return c->name < n; });
    // lower_bound returns end when the name sorts after every entry, so that test must run before
    // the dereference.
    if (it == index.sorted.end() || (*it)->name != name) return nullptr;
    // The pointer refers into kCommands and lives as long as the program. Callers must not free
    // it.
    return *it;
}

// Reverse lookup from a code point to a command name, scanning Symbol and BigOp entries in table
// order; the first match wins. So 0x2264 gives "leq" rather than "le", and 0x222B gives "int"
// rather than "intop" or "smallint". The scan is linear, unlike findCommand.
std::string_view commandNameFor(char32_t cp) {
    for (const Command& c : kCommands)
        if ((c.cmd == Cmd::Symbol || c.cmd == Cmd::BigOp) && c.cp == cp) return c.name;
    // An empty view means no symbol or big operator carries this code point. Accent, XArrow, Brace
    // and Function entries are never matched, even when their code point is the same.
    return {};
}

// Maps a single character to a delimiter code point. The return type is long so that two results
// sit outside every code point: 0 for '.', the TeX null delimiter, and -1 for characters that are
// not delimiters.
long delimiterForChar(char16_t c) {
    switch (c) {
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '/':
            // These six characters stand for themselves; the char16_t value is returned widened.
            return c;
        // '<' and '>' become the same code points the table gives \langle and \rangle, not the
        // less-than and greater-than signs.
        case '<':
            return 0x27E8;
        case '>':
            return 0x27E9;
        case '.':
            return 0;
        // Braces are absent, so '{' gives -1 here. A brace delimiter has to come through
        // delimiterForCommand as \{ or \lbrace.
        default:
            return -1;
    }
}

// Looks the name up in its own table, separate from kCommands. So a name can be a delimiter
// without being a command entry (lmoustache, rmoustache), and arrows such as uparrow, which are
// Rel symbols in kCommands, also count as delimiters. The scan is linear and the first match wins.
long delimiterForCommand(std::string_view n) {
    struct D {
        std::string_view name;
        char32_t cp;
    };
    // clang-format off
  static constexpr D table[] = {
      {"{", '{'}, {"}", '}'}, {"lbrace", '{'}, {"rbrace", '}'}, {"langle", 0x27E8}, {"rangle", 0x27E9},
      {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lceil", 0x2308}, {"rceil", 0x2309}, {"|", 0x2016},
      {"vert", '|'}, {"Vert", 0x2016}, {"lvert", '|'}, {"rvert", '|'}, {"lVert", 0x2016}, {"rVert", 0x2016},
      {"lbrack", '['}, {"rbrack", ']'}, {"uparrow", 0x2191}, {"downarrow", 0x2193}, {"updownarrow", 0x2195},
      {"Uparrow", 0x21D1}, {"Downarrow", 0x21D3}, {"Updownarrow", 0x21D5}, {"backslash", '\\'},
      {"lgroup", 0x27EE}, {"rgroup", 0x27EF}, {"lmoustache", 0x23B0}, {"rmoustache", 0x23B1},
      {"ulcorner", 0x231C}, {"urcorner", 0x231D}, {"llcorner", 0x231E}, {"lrcorner", 0x231F},
      {"llbracket", 0x27E6}, {"rrbracket", 0x27E7}, {"mid", 0x2223}, {"lparen", '('}, {"rparen", ')'},
  };
    // clang-format on
    for (const D& d : table)
        if (d.name == n) return d.cp;
    // -1 means not a delimiter. Unlike delimiterForChar, this never returns 0, since no name in
    // the table maps to the null delimiter.
    return -1;
}

// Returns the styled code point for cp under variant v, built from base code points plus offsets.
// Latin letters take base plus position (A to Z at 0 to 25, a to z at 26 to 51), digits take a
// digit base plus their value, and Greek goes through greek(). Any character a variant has no form
// for comes back unchanged, so callers can pass any character.
char32_t mapToVariant(char32_t cp, MathVariant v) {
    // Only ASCII letters and digits count. Accented Latin letters fall through unchanged in every
    // variant.
    const bool upper = cp >= 'A' && cp <= 'Z', lower = cp >= 'a' && cp <= 'z', digit = cp >= '0' && cp <= '9';
    // gUpper leaves out 0x3A2, so that code point is neither a capital nor lowercase and greek()
    // returns it as given.
    const bool gUpper = cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2, gLower = cp >= 0x3B1 && cp <= 0x3C9;
    // Example: latin(0x1D400) gives 0x1D400 + 26 + 2 = 0x1D41C for 'c' and 0x1D402 for 'C'. Every
    // caller checks upper or lower first; otherwise the lowercase formula would run on a
    // non-letter.
    auto latin = [&](char32_t base) { return upper ? base + (cp - 'A') : base + 26 + (cp - 'a'); };
    // Gives positions 0 to 6 for the code points the table lists under partial, epsilon, vartheta,
    // varkappa, phi, varrho and varpi, in that order. Anything else gives -1.
    auto greekVariantIndex = [](char32_t c) -> int {  // offsets after omega in the math Greek blocks
        switch (c) {
            case 0x2202:
                return 0;
            case 0x3F5:
                return 1;
            case 0x3D1:
                return 2;
            case 0x3F0:
                return 3;
            case 0x3D5:
                return 4;
            case 0x3F1:
                return 5;
            case 0x3D6:
                return 6;
            default:
                return -1;
        }
    };
    // Capitals land at upperBase + 0 to 24, lowercase from upperBase + 26, and the seven variant
    // forms at upperBase + 51 (26 + 25) + k. Example with base 0x1D6A8: 0x3B1 gives 0x1D6A8 + 26 =
    // 0x1D6C2, and the table's \partial gives 0x1D6A8 + 51 = 0x1D6DB. Non-Greek input comes back
    // unchanged, which lets the variants with Greek call it as their final fallback.
    auto greek = [&](char32_t upperBase) -> char32_t {
        if (gUpper) return upperBase + (cp - 0x391);
        if (gLower) return upperBase + 26 + (cp - 0x3B1);
        const int k = greekVariantIndex(cp);
        if (k >= 0) return upperBase + 26 + 25 + k;
        return cp;
    };
    switch (v) {
        case MathVariant::Default:
        case MathVariant::Italic:
            // 'h' gets a fixed code point instead of 0x1D434 + 26 + 7. Every other ASCII letter
            // uses the block formula.
            if (upper || lower) return cp == 'h' ? 0x210E : latin(0x1D434);
            // Lowercase Greek and the variant forms are mapped under both Default and Italic. The
            // index must be above 0, though, so the table's \partial (index 0) stays as given here
            // even though greek() could map it.
            if (gLower || greekVariantIndex(cp) > 0) return greek(0x1D6E2);
            // Greek capitals are mapped only for an explicit Italic. Under Default they are
            // returned as given, like digits and all other characters.
            if (v == MathVariant::Italic && gUpper) return greek(0x1D6E2);
            return cp;
        case MathVariant::Roman:
            // Roman applies no mapping at all. That is how \mathrm keeps letters that Default
            // would have mapped.
            return cp;
        case MathVariant::Bold:
            // Example: bold 'Z' is 0x1D400 + 25 = 0x1D419, and bold 'a' is 0x1D400 + 26 = 0x1D41A.
            if (upper || lower) return latin(0x1D400);
            // Bold, BoldItalic and BoldSymbol all use this one digit base, so bold digits do not
            // differ between the three.
            if (digit) return 0x1D7CE + (cp - '0');
            // greek() handles capitals, lowercase and the seven variant forms, including \partial,
            // and returns anything else as given.
            return greek(0x1D6A8);
        case MathVariant::BoldItalic:
        case MathVariant::BoldSymbol:
            // BoldItalic and BoldSymbol share this Latin base, so the two differ only on Greek
            // capitals.
            if (upper || lower) return latin(0x1D468);
            if (digit) return 0x1D7CE + (cp - '0');
            // Under BoldSymbol, Greek capitals take the Bold base 0x1D6A8 instead of 0x1D71C.
            // Lowercase Greek and the variant forms use 0x1D71C in both variants.
            if (gUpper && v == MathVariant::BoldSymbol) return greek(0x1D6A8);
            return greek(0x1D71C);
        case MathVariant::Sans:
            // Sans maps Latin letters and digits only. Greek is returned unchanged, unlike
            // SansBold below.
            if (upper || lower) return latin(0x1D5A0);
            if (digit) return 0x1D7E2 + (cp - '0');
            return cp;
        case MathVariant::SansBold:
            // SansBold has its own Latin, digit and Greek bases. Greek goes through greek() with
            // base 0x1D756, so the seven variant forms are mapped too.
            if (upper || lower) return latin(0x1D5D4);
            if (digit) return 0x1D7EC + (cp - '0');
            return greek(0x1D756);
        case MathVariant::Mono:
            // Mono maps Latin letters and digits only, so Greek is returned unchanged.
            if (upper || lower) return latin(0x1D670);
            if (digit) return 0x1D7F6 + (cp - '0');
            return cp;
        case MathVariant::Calligraphic:
            // Capitals B, E, F, H, I, L, M and R and lowercase e, g and o take fixed code points.
            // The rest use base 0x1D49C with the usual Latin offsets, e.g. 'A' gives 0x1D49C and
            // 'a' gives 0x1D49C + 26 = 0x1D4B6. \mathcal and \mathscr both land here, so they
            // produce identical output.
            if (upper) {
                switch (cp) {
                    case 'B':
                        return 0x212C;
                    case 'E':
                        return 0x2130;
                    case 'F':
                        return 0x2131;
                    case 'H':
                        return 0x210B;
                    case 'I':
                        return 0x2110;
                    case 'L':
                        return 0x2112;
                    case 'M':
                        return 0x2133;
                    case 'R':
                        return 0x211B;
                    default:
                        return latin(0x1D49C);
                }
            }
            if (lower) {
                switch (cp) {
                    case 'e':
                        return 0x212F;
                    case 'g':
                        return 0x210A;
                    case 'o':
                        return 0x2134;
                    default:
                        return latin(0x1D49C);
                }
            }
            // Digits and Greek have no calligraphic form here and are returned as given.
            return cp;
        case MathVariant::Fraktur:
            // Only capitals C, H, I, R and Z take fixed code points. 'R' gives 0x211C, the code
            // point the table gives \Re, and 'I' gives 0x2111, the one it gives \Im.
            if (upper) {
                switch (cp) {
                    case 'C':
                        return 0x212D;
                    case 'H':
                        return 0x210C;
                    case 'I':
                        return 0x2111;
                    case 'R':
                        return 0x211C;
                    case 'Z':
                        return 0x2128;
                    default:
                        return latin(0x1D504);
                }
            }
            // Lowercase Fraktur has no exceptions. Digits and Greek are returned unchanged.
            if (lower) return latin(0x1D504);
            return cp;
        case MathVariant::BlackboardBold:
            // Capitals C, H, N, P, Q, R and Z take fixed code points, and the other capitals and
            // all lowercase letters use base 0x1D538. Greek has no blackboard-bold form here.
            if (upper) {
                switch (cp) {
                    case 'C':
                        return 0x2102;
                    case 'H':
                        return 0x210D;
                    case 'N':
                        return 0x2115;
                    case 'P':
                        return 0x2119;
                    case 'Q':
                        return 0x211A;
                    case 'R':
                        return 0x211D;
                    case 'Z':
                        return 0x2124;
                    default:
                        return latin(0x1D538);
                }
            }
            if (lower) return latin(0x1D538);
            // Blackboard-bold digits have their own base: '0' to '9' become 0x1D7D8 to 0x1D7E1.
            if (digit) return 0x1D7D8 + (cp - '0');
            return cp;
    }
    // Reached only for an enum value the switch does not name, in which case the character is
    // returned as given.
    return cp;
}

// Returns the single negated code point for a relation. For example, '=' gives 0x2260, the code
// point the table lists for \neq, and 0x2264 (\leq) gives 0x2270, which the table lists for \nleq.
// Every listed case returns a nonzero value, so 0 unambiguously means there is no negated form.
// That includes input that is already negated, such as 0x2260 itself.
char32_t negated(char32_t cp) {
    switch (cp) {
        case '=':
            return 0x2260;
        case '<':
            return 0x226E;
        case '>':
            return 0x226F;
        case 0x2264:
            return 0x2270;
        case 0x2265:
            return 0x2271;
        case 0x2208:
            return 0x2209;
        case 0x220B:
            return 0x220C;
        case 0x2282:
            return 0x2284;
        case 0x2283:
            return 0x2285;
        case 0x2286:
            return 0x2288;
        case 0x2287:
            return 0x2289;
        case 0x223C:
            return 0x2241;
        case 0x2245:
            return 0x2247;
        case 0x2261:
            return 0x2262;
        case 0x2248:
            return 0x2249;
        case 0x2243:
            return 0x2244;
        case 0x2223:
            return 0x2224;
        case 0x2225:
            return 0x2226;
        case 0x2203:
            return 0x2204;
        case 0x227A:
            return 0x2280;
        case 0x227B:
            return 0x2281;
        case 0x22A2:
            return 0x22AC;
        case 0x22A8:
            return 0x22AD;
        case 0x2192:
            return 0x219B;
        case 0x2190:
            return 0x219A;
        case 0x2194:
            return 0x21AE;
        case 0x21D2:
            return 0x21CF;
        case 0x21D0:
            return 0x21CD;
        case 0x21D4:
            return 0x21CE;
        case 0x224D:
            return 0x226D;
        case 0x2291:
            return 0x22E2;
        case 0x2292:
            return 0x22E3;
        default:
            // Relations that are not listed give 0 even when the table has them, for example \ll
            // (0x226A) and \sqsubset (0x228F).
            return 0;
    }
}

}  // namespace texmath
