// The site's pages: HTML5 that needs no script, one small style sheet, every
// text from a record or a SAUCE field escaped.  Every page sits at the top of
// the site, so the same relative links work from a web server and from files.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "art/hash.h"
#include "platform/platform.h"
#include "tools/glyweb/glyweb.h"

namespace {

// Shared by the thumbnail grids and the name lists. Page counts round up, so 48 entries fill one
// page and 49 need two: (49 + 47) / 48 = 2.
constexpr size_t kPerPage = 48;
constexpr size_t kNewest = 12;

const char kStyle[] =
    "body{margin:0 auto;max-width:64em;padding:0 1em;background:#111;color:#ddd;"
    "font:16px/1.4 system-ui,sans-serif}\n"
    "a{color:#6cf}h1{font-size:1.6em}nav a{margin-right:1em}\n"
    "img{max-width:100%;height:auto;image-rendering:pixelated}\n"
    ".grid{display:flex;flex-wrap:wrap;gap:1em;padding:0;list-style:none}\n"
    ".grid li{width:160px}.grid img{display:block;background:#000}\n"
    "table{border-collapse:collapse}th{text-align:left;padding-right:1em;vertical-align:top}\n"
    ".render{overflow-x:auto}.pages a{margin-right:.5em}\n";

// ---------------------------------------------------------------- texts

std::string escape(const std::string& utf8) {
    // One pass over the input, so the ampersands written here are not escaped a second time. Both
    // kinds of quote are replaced because the results also go inside quoted attributes. Bytes of
    // multi-byte UTF-8 characters are all above 127 and fall through to the default unchanged.
    std::string out;
    for (char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string number_text(uint64_t n) { return std::to_string(n); }

// Names of the site's files: from art numbers and hashes only.
std::string piece_page(const WebPiece& p) {
    // The suffix keeps 12 and 12.NEW apart when both exist: piece-12.html and piece-12-new.html.
    return "piece-" + number_text(p.number) + (p.pending ? "-new" : "") + ".html";
}
// Gives a path relative to the top of the site, such as render/12.png or thumb/12-new.png.
// Whatever puts the images and originals in place has to use the same names, or the links built
// here lead nowhere.
std::string piece_asset(const char* dir, const WebPiece& p, const char* ext) {
    return std::string(dir) + "/" + number_text(p.number) + (p.pending ? "-new" : "") + ext;
}
// Pages count from 0 in the code and from 1 in names. The first has no number, so links to the
// bare stem work: page 0 of "pieces" is pieces.html, page 1 is pieces-2.html.
std::string paged(const std::string& stem, size_t page) {
    return page == 0 ? stem + ".html" : stem + "-" + number_text(page + 1) + ".html";
}
// The key is raw text from a record, so only its hash, as 16 hex digits, reaches the file name.
// The kind in front keeps an artist and a group of the same name on different pages.
std::string key_stem(const char* kind, const std::string& key) {
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)art_bytes_hash(key));
    return std::string(kind) + "-" + hex;
}

// Only a date of exactly eight characters counts, so "19960401" gives "1996". Any other length
// gives an empty key, and index_of leaves the piece out of the year lists.
std::string year_of(const WebPiece& p) { return p.sauce.date.size() == 8 ? p.sauce.date.substr(0, 4) : ""; }

// Returns finished HTML, already escaped; escaping it again would show the entities as text. The
// SAUCE title wins over the record's description, and the number stands in when both are empty.
std::string title_of(const WebPiece& p) {
    if (!p.sauce.title.empty()) return glyweb_html_text(p.sauce.title);
    if (!p.description.empty()) return glyweb_html_text(p.description);
    return "Piece " + number_text(p.number);
}

std::string alt_of(const WebPiece& p) {
    std::string alt = title_of(p);
    if (!p.sauce.author.empty()) alt += " by " + glyweb_html_text(p.sauce.author);
    return alt;
}

// ---------------------------------------------------------------- writing

struct Writer {
    std::string dir;
    // Borrowed from the caller. It must be set before any page is built, since head, index_of,
    // piece and front use it without a check.
    const WebRun* run = nullptr;
    // Stays false after the first failure. Later calls of file return at once, so the error names
    // the first file that went wrong and callers need not check after every page.
    bool ok = true;
    std::string error;

    void file(const std::string& name, const std::string& text) {
        if (!ok) return;
        // The directory has to exist already: opening a file for writing does not create it.
        std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            ok = false;
            error = "cannot write " + path;
            return;
        }
        bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // The close comes first in the test so that it happens after a short write too. Its result
        // matters because buffered data may reach the disk only then, and a full disk can show up
        // here for the first time.
        if (std::fclose(f) != 0 || !written) {
            ok = false;
            error = "cannot write " + path;
        }
    }

    // The title goes in as it is, so callers pass HTML that is already escaped, while the site's
    // own title is escaped here. The name is the page's file name, used for the canonical link.
    std::string head(const std::string& title, const std::string& name) const {
        std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                        title + " - " + escape(run->options.title) + "</title>\n"
                        "<link rel=\"stylesheet\" href=\"style.css\">\n";
        if (!run->options.base_url.empty()) {
            std::string base = run->options.base_url;
            // With the slash added when absent, "/art" and "pieces-2.html" join as
            // "/art/pieces-2.html". The navigation and style sheet links stay relative whatever
            // the base is.
            if (base.back() != '/') base += '/';
            h += "<link rel=\"canonical\" href=\"" + escape(base + name) + "\">\n";
        }
        h += "</head>\n<body>\n<header><p><a href=\"index.html\">" + escape(run->options.title) +
             "</a></p>\n<nav><a href=\"pieces.html\">All pieces</a><a href=\"artists.html\">Artists</a>"
             "<a href=\"groups.html\">Groups</a><a href=\"years.html\">Years</a><a href=\"packs.html\">Packs</a></nav>"
             "</header>\n<main>\n";
        return h;
    }
    static std::string foot() { return "</main>\n</body>\n</html>\n"; }

    static std::string thumb(const WebPiece& p) {
        std::string item = "<li><a href=\"" + piece_page(p) + "\">";
        // A piece without a render keeps its entry as a text link, so no image tag points at a
        // file that was not made.
        if (p.rendered)
            item += "<img src=\"" + piece_asset("thumb", p, ".png") + "\" width=\"160\" alt=\"" + alt_of(p) + "\">";
        item += number_text(p.number) + ". " + title_of(p) + "</a>";
        if (!p.sauce.author.empty()) item += "<br>" + glyweb_html_text(p.sauce.author);
        return item + "</li>\n";
    }

    // Needs the same stem and page count as the loop that writes the pages, since the links are
    // built from them with paged. A single page gets no pager.
    static std::string pager(const std::string& stem, size_t page, size_t pages) {
        if (pages <= 1) return "";
        std::string nav = "<p class=\"pages\">Pages: ";
        for (size_t i = 0; i < pages; i++) {
            if (i == page)
                nav += "<strong>" + number_text(i + 1) + "</strong> ";
            else
                nav += "<a href=\"" + paged(stem, i) + "\">" + number_text(i + 1) + "</a> ";
        }
        return nav + "</p>\n";
    }

    // Pieces as a paged grid of thumbnails.
    void grid(const std::string& stem, const std::string& title, const std::vector<const WebPiece*>& pieces) {
        // At least one page is written even for no pieces, because the navigation on every page
        // links to the list.
        size_t pages = std::max<size_t>(1, (pieces.size() + kPerPage - 1) / kPerPage);
        for (size_t page = 0; page < pages; page++) {
            std::string html = head(title, paged(stem, page)) + "<h1>" + title + "</h1>\n" + pager(stem, page, pages);
            if (pieces.empty()) {
                html += "<p>None yet.</p>\n";
            } else {
                html += "<ul class=\"grid\">\n";
                // With 100 pieces, page 1 takes indexes 48 to 95 and page 2 the last four, 96 to
                // 99; the size test ends that short page.
                for (size_t i = page * kPerPage; i < pieces.size() && i < (page + 1) * kPerPage; i++)
                    html += thumb(*pieces[i]);
                html += "</ul>\n";
            }
            html += pager(stem, page, pages) + foot();
            file(paged(stem, page), html);
        }
    }

    // A list of names with their counts, each leading to its grid.
    void index_of(const char* stem, const char* kind, const char* title,
                  const std::function<std::string(const WebPiece&)>& key_of) {
        // Grouped by the stored bytes, before conversion to UTF-8, so names that differ only in
        // case are separate entries and the list runs in byte order. The pointers lead into the
        // run's own vector, which must not change while they are in use.
        std::map<std::string, std::vector<const WebPiece*>> groups;
        for (const WebPiece& p : run->pieces) {
            std::string key = key_of(p);
            if (!key.empty()) groups[key].push_back(&p);
        }
        std::vector<std::pair<std::string, std::string>> entries;  // page, line
        for (const auto& [key, pieces] : groups) {
            // A year is used directly in the file name, as in year-1996.html; the other kinds go
            // through the hash.
            std::string page_stem = std::string(kind) == "year" ? std::string("year-") + key : key_stem(kind, key);
            std::string name = glyweb_html_text(key);
            // The grid pages of each name are written during this loop. The list that links to
            // them follows once all entries are known, because its page count depends on them.
            grid(page_stem, name, pieces);
            entries.push_back({paged(page_stem, 0), name + " (" + number_text(pieces.size()) + ")"});
        }
        size_t pages = std::max<size_t>(1, (entries.size() + kPerPage - 1) / kPerPage);
        for (size_t page = 0; page < pages; page++) {
            std::string html = head(title, paged(stem, page)) + "<h1>" + title + "</h1>\n" + pager(stem, page, pages);
            if (entries.empty()) {
                html += "<p>None yet.</p>\n";
            } else {
                html += "<ul>\n";
                for (size_t i = page * kPerPage; i < entries.size() && i < (page + 1) * kPerPage; i++)
                    html += "<li><a href=\"" + entries[i].first + "\">" + entries[i].second + "</a></li>\n";
                html += "</ul>\n";
            }
            html += pager(stem, page, pages) + foot();
            file(paged(stem, page), html);
        }
    }

    // Takes an index instead of a piece so that it can reach the neighbours for the Previous and
    // Next links.
    void piece(size_t at) {
        const WebPiece& p = run->pieces[at];
        std::string title = title_of(p);
        std::string html = head(title, piece_page(p)) + "<h1>" + title + "</h1>\n";
        if (p.rendered)
            html += "<p class=\"render\"><img src=\"" + piece_asset("render", p, ".png") + "\" width=\"" +
                    number_text(p.width) + "\" height=\"" + number_text(p.height) + "\" alt=\"" + alt_of(p) +
                    "\"></p>\n";
        else
            html += "<p>This piece could not be rendered.</p>\n";
        // Expects a value that is already HTML. An empty one drops the whole row, but a count of 0
        // is the text "0", so Downloads is shown even then.
        auto row = [](const char* name, const std::string& value) {
            return value.empty() ? std::string() : "<tr><th>" + std::string(name) + "</th><td>" + value + "</td></tr>\n";
        };
        // Cells are known only from a render. Without one the row holds just the bytes; with one
        // it reads like "80 x 25 characters, 4096 bytes".
        std::string size = p.columns > 0 ? number_text(p.columns) + " x " + number_text(p.rows) + " characters, " : "";
        html += "<table>\n" + row("Number", number_text(p.number) + (p.pending ? " (awaiting validation)" : "")) +
                row("Title", p.sauce.title.empty() ? "" : glyweb_html_text(p.sauce.title)) +
                row("Artist", glyweb_html_text(p.sauce.author)) + row("Group", glyweb_html_text(p.sauce.group)) + row("Pack", glyweb_html_text(p.pack)) +
                row("Date", escape(art_sauce_date_text(p.sauce))) + row("Font", glyweb_html_text(p.sauce.font)) +
                row("Size", size + number_text(p.size) + " bytes") +
                row("Description", glyweb_html_text(p.description)) + row("Downloads", number_text(p.downloads)) +
                row("Uploaded by", glyweb_html_text(p.uploader)) + "</table>\n";
        // Independent of the render: a piece that could not be drawn still offers its file when
        // that was stored.
        if (p.stored)
            html += "<p><a href=\"" + piece_asset("file", p, ".ans") + "\">The original file</a> (SAUCE included)</p>\n";
        html += "<p>";
        if (at > 0) html += "<a href=\"" + piece_page(run->pieces[at - 1]) + "\">Previous</a> ";
        // Adding to the index avoids subtracting from an unsigned size. The order is that of the
        // run: validated pieces by number, then the pending ones, so the last validated piece
        // leads to the first pending one.
        if (at + 1 < run->pieces.size()) html += "<a href=\"" + piece_page(run->pieces[at + 1]) + "\">Next</a>";
        html += "</p>\n" + foot();
        file(piece_page(p), html);
    }

    void front() {
        std::string html = head("Home", "index.html") + "<h1>" + escape(run->options.title) + "</h1>\n";
        html += "<p>" + number_text(run->pieces.size()) + " pieces.</p>\n";
        if (!run->pieces.empty()) {
            html += "<h2>Newest</h2>\n<ul class=\"grid\">\n";
            // Walks back from the end, where the highest numbers are: 100 pieces show indexes 99
            // down to 88. Pending pieces, when included, were appended last and so come first
            // here.
            for (size_t i = 0; i < run->pieces.size() && i < kNewest; i++)
                html += thumb(run->pieces[run->pieces.size() - 1 - i]);
            html += "</ul>\n";
        }
        html += foot();
        file("index.html", html);
    }
};

}  // namespace

std::string glyweb_html_text(const std::string& cp437) {
    std::string utf8;
    for (char c : cp437) {
        char glyph[4];
        // The cast keeps bytes above 127 from arriving as negative values where char is signed.
        // The glyph is appended by its length, not as a terminated string.
        size_t n = cp437_utf8(uint8_t(c), glyph);
        utf8.append(glyph, n);
    }
    return escape(utf8);
}

// Writes the style sheet, the front page, the grids and name lists, then a page per piece, all
// through one Writer. The error is set only on failure, and files written before it stay in the
// directory.
bool glyweb_write_pages(const std::string& dir, const WebRun& run, std::string* error) {
    Writer w;
    w.dir = dir;
    w.run = &run;
    w.file("style.css", kStyle);
    w.front();
    std::vector<const WebPiece*> all;
    for (const WebPiece& p : run.pieces) all.push_back(&p);
    // The stems passed here and below must match the navigation links in head.
    w.grid("pieces", "All pieces", all);
    w.index_of("artists", "artist", "Artists", [](const WebPiece& p) { return p.sauce.author; });
    w.index_of("groups", "group", "Groups", [](const WebPiece& p) { return p.sauce.group; });
    w.index_of("years", "year", "Years", year_of);
    w.index_of("packs", "pack", "Packs", [](const WebPiece& p) { return p.pack; });
    for (size_t i = 0; i < run.pieces.size(); i++) w.piece(i);
    if (!w.ok) *error = w.error;
    return w.ok;
}
