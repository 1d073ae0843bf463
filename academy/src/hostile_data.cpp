#include "hostile_data.h"

#include "json.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace academy {

namespace {

namespace fs = std::filesystem;

// Texts the client shows as words. Everything else (ids, kinds, statuses, times, keys, file names on
// disk, font settings, TeX) keeps its demo value.
const std::set<std::string>& shownKeys() {
    static const std::set<std::string> keys = {
        "title",        "text",         "name",        "description", "body",       "label",
        "prompt",       "instructions", "options",     "response",    "feedback",   "notice",
        "readinessMessage", "accessMessage", "resultMessage", "reason", "summary", "subtitle",
        "caption",      "message",      "heading",     "explanation", "hint",       "placeholder"};
    return keys;
}

// Long texts only where a long text is plausible; a 10,000-character account name would be refused
// by the sign-in page before anything showed it.
bool mayBeLong(const std::string& key) {
    return key == "description" || key == "body" || key == "instructions" || key == "response" || key == "summary";
}

// Markup that loads a file and restyles the page, "&" markers and an entity, placed first so that
// Qt's rich-text guess takes the whole text for markup.
constexpr const char* kLead = "<img src=\"/nonexistent/corvalix-hostile.png\"><b>R&D</b> &amp; <p style=\"font-size:300px\">";
// A right-to-left override that would reverse what follows, a zero-width space and joiner, a bell
// and an escape character, then the override's end.
constexpr const char* kTail = " \u202E fdp.exe \u202C\u200B\u200D\x07\x1b[31m &&x </b>";

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string hostile(const std::string& key, const std::string& value, std::size_t& counter) {
    std::string out = std::string(kLead) + value + kTail;
    if (mayBeLong(key) && counter++ % 2 == 0) {
        const std::string filler = " R&D <i>ten thousand</i> \u200B";
        while (characters(out) < 10000) out += filler;
    }
    return out;
}

Json deepValue(int depth) {
    Json v = Json::array({"<b>bottom</b>"});
    for (int i = 1; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
}

void transform(Json& value, const std::string& key, std::size_t& counter) {
    if (value.is_string()) {
        if (shownKeys().count(key)) value = hostile(key, value.get<std::string>(), counter);
        return;
    }
    if (value.is_array()) {
        for (Json& item : value) transform(item, key, counter);
        return;
    }
    if (!value.is_object()) return;
    // Lesson documents and formulas keep their TeX as it is; their words still change.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "latex" || it.key() == "tex") continue;
        transform(it.value(), it.key(), counter);
    }
    // Something the client never asked for, nested deep but under any sane refusal bound (the
    // answers that carry it add a few levels of their own).
    if (value.contains("title") && counter % 3 == 0) value["hostileNested"] = deepValue(96);
}

Json readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return Json::parse(in);
}

void writeJson(const fs::path& file, const Json& value) {
    std::ofstream out(file, std::ios::trunc);
    out << value.dump();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void writeHostileData(const fs::path& source, const fs::path& target) {
    fs::create_directories(target);
    std::size_t counter = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const fs::path relative = fs::relative(entry.path(), source);
        const fs::path out = target / relative;
        if (entry.is_directory()) {
            fs::create_directories(out);
            continue;
        }
        if (entry.path().extension() == ".json") {
            Json value = readJson(entry.path());
            transform(value, std::string(), counter);
            writeJson(out, value);
        } else {
            fs::copy_file(entry.path(), out, fs::copy_options::overwrite_existing);
        }
    }
}

}  // namespace academy
