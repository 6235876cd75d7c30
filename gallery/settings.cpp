// glyphora.ini: reading it at the door's start and writing it from glyinst
// (see settings.h for the format and the keys).
//
// Conventions:
// - The file is text in any line ending (LF, CR LF); blanks around keys and
//   values do not count; a key's last line wins when the sysop wrote it
//   twice, as in most such files.
// - Complaints quote the sysop's text with its control bytes shown as '?',
//   so a damaged file cannot act on the terminal that shows them.
#include "gallery/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

GallerySettings gallery_settings;

namespace {

struct SettingKey {
    const char* key;
    bool GallerySettings::*member;
};
const SettingKey kKeys[] = {
    {.key = "escape_controls", .member = &GallerySettings::escape_controls},
    {.key = "extras", .member = &GallerySettings::extras},
};

const char kExtrasVariable[] = "GLYPHDOOR_EXTRAS";
// A line longer than this is no setting of ours.
constexpr size_t kMaxLine = 1024;

std::string trimmed(const std::string& s) {
    size_t start = s.find_first_not_of(" \t\r");
    if (start == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(start, end - start + 1);
}

std::string shown(const std::string& s) {
    std::string out = s.size() > 60 ? s.substr(0, 60) + "..." : s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

const SettingKey* find_key(const std::string& key) {
    for (const SettingKey& k : kKeys)
        if (lower(key) == k.key) return &k;
    return nullptr;
}

// The key of a "key = value" line, or "" for a blank line or a comment.
std::string line_key(const std::string& line, std::string* value) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') return std::string();
    size_t eq = t.find('=');
    if (value != nullptr) *value = eq == std::string::npos ? std::string() : trimmed(t.substr(eq + 1));
    return trimmed(eq == std::string::npos ? t : t.substr(0, eq));
}

}  // namespace

bool gallery_settings_parse_yes_no(const std::string& text, bool* value) {
    std::string t = lower(trimmed(text));
    for (const char* y : {"yes", "y", "on", "true", "1"})
        if (t == y) return *value = true, true;
    for (const char* n : {"no", "n", "off", "false", "0"})
        if (t == n) return *value = false, true;
    return false;
}

std::string gallery_settings_path(const std::string& dir) {
    std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    std::filesystem::path exact = base / kGallerySettingsFile;
    std::error_code ec;
    if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found && !ec)
        return dir.empty() ? std::string(kGallerySettingsFile) : exact.string();
    // The first match in name order, as the door's own lookups take it.
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
        std::string name = e.path().filename().string();
        if (lower(name) == kGallerySettingsFile && (found.empty() || name < found)) found = name;
    }
    if (found.empty()) found = kGallerySettingsFile;
    return dir.empty() ? found : (base / found).string();
}

void gallery_settings_parse(const std::string& text, const std::string& name, GallerySettings* out,
                            std::vector<std::string>* messages) {
    *out = GallerySettings{};
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::string where = name + " line " + std::to_string(number) + ": ";
        if (line.size() > kMaxLine) {
            messages->push_back(where + "too long; ignored");
            continue;
        }
        std::string value;
        std::string key = line_key(line, &value);
        if (key.empty()) {
            if (!trimmed(line).empty() && trimmed(line)[0] != '#')
                messages->push_back(where + "no key before '='; ignored");
            continue;
        }
        const SettingKey* k = find_key(key);
        if (k == nullptr) {
            messages->push_back(where + "unknown setting \"" + shown(key) + "\"; ignored");
            continue;
        }
        bool v = false;
        if (!gallery_settings_parse_yes_no(value, &v)) {
            messages->push_back(where + k->key + " takes yes or no, not \"" + shown(value) + "\"; ignored");
            continue;
        }
        out->*(k->member) = v;
    }
}

void gallery_settings_read(const std::string& path, GallerySettings* out, std::vector<std::string>* messages) {
    *out = GallerySettings{};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in && !std::filesystem::is_directory(path, ec)) text << in.rdbuf();
    if (!in || std::filesystem::is_directory(path, ec)) {
        messages->push_back(shown(path) + ": cannot be read; the default settings are used");
        return;
    }
    gallery_settings_parse(text.str(), shown(path), out, messages);
}

std::vector<std::string> gallery_settings_load() {
    std::vector<std::string> messages;
    gallery_settings_read(gallery_settings_path(""), &gallery_settings, &messages);
    if (const char* v = std::getenv(kExtrasVariable); v != nullptr && v[0] != '\0') {
        if (std::strcmp(v, "1") == 0)
            gallery_settings.extras = true;
        else if (std::strcmp(v, "0") == 0)
            gallery_settings.extras = false;
        else
            messages.push_back(std::string(kExtrasVariable) + " is \"" + shown(v) + "\", not 1 or 0; ignored");
    }
    return messages;
}

bool gallery_settings_write(const std::string& path, const GallerySettings& s, std::string* error) {
    std::vector<std::string> lines;
    std::error_code ec;
    bool crlf = false;
    if (std::filesystem::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *error = "cannot read " + path;
            return false;
        }
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                crlf = true;
                line.pop_back();
            }
            lines.push_back(line);
        }
    }
    for (const SettingKey& k : kKeys) {
        std::string text = std::string(k.key) + " = " + (s.*(k.member) ? "yes" : "no");
        bool placed = false;
        for (std::string& line : lines) {
            const SettingKey* there = find_key(line_key(line, nullptr));
            if (there != &k) continue;
            // Later lines of the same key would win over the new value.
            line = placed ? "# " + line : text;
            placed = true;
        }
        if (!placed) lines.push_back(text);
    }
    std::ostringstream text;
    for (const std::string& line : lines) text << line << (crlf ? "\r\n" : "\n");

    // A name of its own, so a file of that name left lying (or planted)
    // beside the settings is never written through.
    std::string tmp = path + ".tmp-" + std::to_string(std::random_device{}());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out) {
            *error = "cannot write " + tmp;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        *error = "cannot write " + path + ": " + ec.message();
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}
