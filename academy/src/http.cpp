/*
 * Shared helpers for the cpp-httplib route handlers: writing JSON, error and HTML answers, reading
 * a request body as a JSON object, and escaping and parsing text for HTML, URLs and form data.
 * Every answer sent here carries Cache-Control: no-store, and jsonObjectBody turns every unusable
 * body into one HttpError 400 with code invalid_request.
 */
#include "http.h"

namespace academy {

void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, std::string_view error, std::string_view code) {
    // Error answers are JSON objects with exactly the two fields error and code.
    sendJson(res, status, Json{{"error", error}, {"code", code}});
}

void sendHtml(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // The sign-in page's address carries the state and challenge; keep them out of other sites'
    // referrers. "no-referrer" would also make browsers send "Origin: null" on our own approval
    // form, which the approval's origin check refuses.
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The policy allows no scripts, images or outside styles, only inline styles, and forbids
    // framing, as X-Frame-Options does for browsers that ignore frame-ancestors.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    res.set_content(html, "text/html; charset=utf-8");
}

Json jsonObjectBody(const httplib::Request& req) {
    Json body;
    // The depth scan runs before parsing, so deeply nested text never reaches the parser; too
    // deep, unparsable and non-object bodies all give the same 400.
    if (!jsonDepthWithin(req.body)) throw HttpError{400, "The request could not be read.", "invalid_request"};
    try {
        body = Json::parse(req.body);
    } catch (const Json::exception&) {
        throw HttpError{400, "The request could not be read.", "invalid_request"};
    }
    if (!body.is_object()) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return body;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Both kinds of quote are escaped, so the result may go inside attributes quoted either
        // way.
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string urlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Keeps only the RFC 3986 unreserved characters; every other byte, including space and
        // each UTF-8 byte, becomes %XX in upper-case, so "a b" gives "a%20b".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodeComponent(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // A '%' needs two more characters; "%4" at the end or "%G1" makes the whole component
            // unreadable. Both hex cases are accepted, and the decoded byte may be any value.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

std::optional<std::multimap<std::string, std::string>> parseForm(std::string_view text) {
    std::multimap<std::string, std::string> out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped; a pair with no '=' gets an empty value, and
        // only the first '=' splits, so "k=a=b" gives the value "a=b".
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = decodeComponent(pair.substr(0, eq));
        auto value = decodeComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        // Repeated keys all stay in the multimap; one malformed escape anywhere refuses the whole
        // form.
        out.emplace(std::move(*key), std::move(*value));
    }
    return out;
}

std::string_view queryOf(std::string_view target) {
    const auto q = target.find('?');
    // Everything after the first '?', or empty when there is none.
    return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace academy
