// glyimport: fills a gallery from art packs (archives, directories, single
// files), describing each picture from its SAUCE record.
//
// The pieces: the readers of packs that hand
// over one member at a time (packs.cpp), what becomes of a member
// (import.cpp: art or not, duplicates, the record, the placement through the
// gallery's own numbering and lock) and the command line with its summary
// (cli.cpp).  Texts from SAUCE records are CP437 bytes and stay so.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "art/sauce.h"
#include "gallery/gallery.h"

// ---------------------------------------------------------------- SAUCE
// The SAUCE record is read by art/ (art_read_sauce, art_sauce_kind), as the
// door's display and glyweb read it.

// ---------------------------------------------------------------- a run
struct ImportOptions {
    bool dry_run = false;
    int live = -1;  // 1 --live, 0 --pending, -1 glyphora.cfg's uploads-live setting
    uint64_t max_size = 1u << 20;
    std::string artist;  // uploader of pictures whose SAUCE names no artist
};

enum class Outcome : uint8_t { added, skipped, failed };
struct ImportLine {
    Outcome outcome = Outcome::skipped;
    std::string label;  // where the member came from: "pack.zip:DIR/X.ANS", "dir/X.ANS"
    std::string why;    // skipped or failed: the reason
    uint32_t number = 0;  // added: its art number
    std::string description;
};

// One member of a pack, read whole (at most max_size + 1 bytes).
struct PackMember {
    std::string label;
    std::string name;  // its own file name, without directories
    std::string bytes;
    bool too_large = false;  // more bytes than max_size
};

struct ImportRun {
    ImportOptions options;
    bool as_new = false;
    // The gallery takes no more pictures (full, no picture 1): reading stops.
    bool stopped = false;
    std::vector<ImportLine> lines;
    // A dry run's plan: the bytes of each member it would add, and the
    // number the next one would get.
    std::vector<std::pair<std::string, uint32_t>> planned;
    uint32_t next_planned = 0;
    // The gallery's pictures by size (import.cpp's quick look for
    // duplicates), read at the first member; and the history of the
    // gallery's numbers it is complete for (gallery_numbers_generation, 0
    // for none) up to which placement in it.
    // Pictures are kept by size until a member of their size comes; they
    // are then read once and kept by the hash of their bytes.
    bool indexed = false;
    std::multimap<uint64_t, std::string> pictures;
    std::unordered_multimap<uint64_t, std::string> hashed_pictures;
    uint64_t index_generation = 0;
    uint64_t index_serial = 0;
    // Pictures this run added, by number, with where they came from.
    std::vector<std::pair<uint32_t, std::string>> added;
    // The index beside ANSI.DAT is open (the extras are on, or it exists):
    // each placed picture gets the pack it came in, and the pack its cover.
    bool catalog = false;
    // The pack being read: the archive's name without its extension, or the
    // directory's; empty for a single file.  Its FILE_ID.ANS and FILE_ID.DIZ
    // as they were met.
    std::string pack;
    std::string cover_ans, cover_diz;
    // The pack's pictures placed so far, given their pack in the index in
    // one go when the pack has been read.
    std::vector<uint32_t> packed;
    // Progress: bytes of the inputs in all and read so far.
    uint64_t total_bytes = 0;
    uint64_t done_bytes = 0;
    void (*progress)(const ImportRun& run) = nullptr;
};

// ---------------------------------------------------------------- packs
// Hands every member of the path (an archive, a directory walked in name
// order, or a single file) to glyimport_take, and notes what cannot be read.
void glyimport_read_path(const std::string& path, ImportRun* run);
// The bytes a path will be read as, for the progress bar.
uint64_t glyimport_path_bytes(const std::string& path);

// ---------------------------------------------------------------- members
// .ANS, .ASC, .ICE and .TXT, in either case: art when no SAUCE record says
// otherwise.
bool glyimport_is_art_name(const std::string& name);
// Names from packs are outside input: C0 control bytes and DEL become '_'
// before a name goes into a record (the listing sends it to callers; CP437
// bytes 80h-FFh are glyphs there).  What goes to the sysop's terminal is
// made printable by tool_printable (tools/tool_text.h), C1 included.
std::string glyimport_printable(const std::string& text);
// A member's name as the door shows it: read as UTF-8 when it is UTF-8
// (each character to its CP437 glyph, '_' when CP437 has none), else taken
// as CP437 bytes already (an old DOS pack); control bytes become '_'.
std::string glyimport_cp437_name(const std::string& name);
void glyimport_take(const PackMember& member, ImportRun* run);
// The pack a path names: "SUNSET.ZIP" and "sunset.tar.gz" are SUNSET and
// sunset, a directory "packs/SUNSET/" is SUNSET; "" for a single art file.
std::string glyimport_pack_name(const std::string& path, bool directory);
void glyimport_note(ImportRun* run, Outcome outcome, const std::string& label, const std::string& why);

// ---------------------------------------------------------------- the program
int glyimport_main(int argc, char** argv);
