// glyweb: publishes the gallery as a static web site that the board's own
// web server serves: an index, lists by artist, group and year and by
// number, a page per piece with its render (libansilove), a thumbnail and
// the original file.
//
// The pieces: what the gallery holds (site.cpp: the pictures, their records
// and SAUCE, what changed since the last run), the renders (render.cpp), the
// pages (pages.cpp: HTML, every outside text escaped) and the command line
// with the atomic swap of the new site for the old (cli.cpp).  Names in the
// site come from art numbers and hashes only, never from uploaded names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "art/sauce.h"

struct WebOptions {
    std::string outdir;
    std::string title = "Glyphora gallery";
    std::string base_url;  // prefixed to the site's links when given
    bool pending = false;  // include pieces still awaiting validation
    bool dry_run = false;
};

// One piece of the gallery, as the site shows it.
struct WebPiece {
    uint32_t number = 0;
    bool pending = false;  // n.NEW
    std::string file;      // its name in the gallery: "12", "12.NEW"
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t hash = 0;  // of its bytes, to render again only what changed
    Sauce sauce;
    // From its ANSI.DAT record (CP437, as stored).
    std::string description, uploader;
    uint16_t downloads = 0;
    std::string pack;  // from the gallery's index, when it has one
    // The render: its pixels and the piece's cells.
    int width = 0, height = 0;
    int columns = 0, rows = 0;
    bool rendered = false;  // a render exists for this run's site
    bool stored = false;    // and its original file
};

// What one run found and did.
struct WebRun {
    WebOptions options;
    std::vector<WebPiece> pieces;  // by number
    std::string inputs;            // the fingerprint of everything the site is made from
    int rendered = 0, reused = 0, failed = 0;
    std::vector<std::string> failures;  // "piece 12: why"
    uint64_t total = 0, done = 0;       // progress, in pieces
    void (*progress)(const WebRun& run) = nullptr;
};

// ---------------------------------------------------------------- the gallery
// Reads the current directory as a gallery: the pieces (2 up to the art
// count, and n.NEW when pending are asked for) with their sizes, times and
// records, and the fingerprint of it all (no piece is opened: a run where
// nothing changed costs the directory's look-ups only).  False with a
// message when it is no gallery.
bool glyweb_read_gallery(WebRun* run, std::string* error);
// A file of the gallery, whole, never through a symbolic link: a link in a
// picture's place must not publish whatever it points at.
bool glyweb_read_own(const std::string& name, std::string* bytes);

// ---------------------------------------------------------------- the state
// What the last run left in the site (OUTDIR/.glyweb): the fingerprint and,
// per piece, its hash and render size.
struct WebState {
    uint64_t inputs_hash = 0;  // of the last run's fingerprint
    struct Render {
        uint64_t hash = 0;
        int width = 0, height = 0, columns = 0, rows = 0;
    };
    std::map<uint32_t, Render> renders;  // by number; pending pieces as number + 100000
};
// renders false: the fingerprint alone, all a run with nothing new needs.
WebState glyweb_read_state(const std::string& site, bool renders = true);
bool glyweb_write_state(const std::string& site, const WebRun& run);
uint32_t glyweb_state_key(const WebPiece& piece);

// ---------------------------------------------------------------- renders
struct WebRender {
    std::string png, thumbnail;
    int width = 0, height = 0;  // of the full render
    int columns = 0, rows = 0;  // the piece's cells
};
// The piece rendered as its SAUCE record asks: iCE colours, 8 or 9 pixel
// letters, the width in columns (else 80) and the font; and its thumbnail.
bool glyweb_render(const std::string& bytes, WebRender* out, std::string* error, bool with_thumbnail = true);
// The libansilove font for a SAUCE font name; the IBM VGA font otherwise.
uint8_t glyweb_font_of(const std::string& sauce_font);

// ---------------------------------------------------------------- pages
// CP437 text as UTF-8, escaped for HTML (every outside text goes through it).
std::string glyweb_html_text(const std::string& cp437);
// Every page and the style sheet of the site, written into `dir`.
bool glyweb_write_pages(const std::string& dir, const WebRun& run, std::string* error);

// ---------------------------------------------------------------- the run
// Called at each step that matters for what a kill leaves behind.
extern void (*glyweb_step_hook)(int step);
void glyweb_step(int step);
int glyweb_main(int argc, char** argv);
