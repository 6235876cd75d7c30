// glyimport's command line: the options, the checks made before anything is
// read, the progress bar (standard error, only on a terminal) and the
// summary (standard output).  Exit status 0 when every art member was added
// or knowingly skipped, 1 when something failed, 2 for a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tools/glyimport/glyimport.h"
#include "tools/tool_cli.h"
#include "tools/tool_owner.h"
#include "tools/tool_text.h"

namespace {

const char kHelp[] =
    "Usage: glyimport [OPTION]... PACK...\n"
    "Adds the pictures of art packs to the gallery in the current directory, each\n"
    "under the next free art number with its record in ANSI.DAT.\n"
    "\n"
    "A PACK is an archive (ZIP, RAR, LZH/LHA, 7z, tar, ...; not ARJ), a directory\n"
    "(walked in name order, subdirectories included) or a single art file.\n"
    "\n"
    "A member is art when its SAUCE record says Character data of type ASCII, ANSi\n"
    "or ANSiMation; without a SAUCE record, or with a damaged one, when its name ends\n"
    "in .ANS, .ASC, .ICE or .TXT.  Anything else (XBin, binary text, RIP, PCBoard,\n"
    "images, executables, FILE_ID.DIZ, ...) is skipped and named, and so are empty\n"
    "members, members above the size limit, and members whose bytes are already a\n"
    "picture of the gallery or came earlier in this run.\n"
    "\n"
    "Each record gets the description \"TITLE by ARTIST/GROUP\" from the SAUCE record,\n"
    "cut to 64 characters, the artist as uploader, the member's name (reduced as the\n"
    "door reduces uploaded names) as upload name, and no downloads.  An untitled\n"
    "picture is described by its file name.  Pictures are stored as they came, SAUCE\n"
    "included.\n"
    "\n"
    "Options:\n"
    "  --dry-run         show what would be added, and change nothing\n"
    "  --pending         add the pictures as n.NEW, for the editor's validation\n"
    "  --live            add the pictures live\n"
    "                    (default: glyphora.cfg's uploads-live setting)\n"
    "  --max-size=BYTES  skip members larger than this (default 1048576; K and M\n"
    "                    suffixes count 1024 and 1048576)\n"
    "  --artist=NAME     uploader of pictures whose SAUCE names no artist\n"
    "                    (default \"Imported\")\n"
    "  --door-user=USER  the user the board runs the door as: warn when the\n"
    "                    gallery's files belong to another user (run as root,\n"
    "                    glyimport always warns)\n"
    "  -h, --help        show this text\n"
    "  --version         show the release\n"
    "\n"
    "Exit status: 0 when every art member was added or knowingly skipped, 1 when\n"
    "something failed (the gallery is full or has no picture 1, a pack cannot be\n"
    "read, a write failed), 2 for a usage error.\n";

const char kConfigFile[] = "glyphora.cfg";

int usage(const char* what, const std::string& detail = std::string()) {
    return tool_usage_error("glyimport", kHelp, what, tool_printable(detail).c_str());
}

bool parse_size(const std::string& text, uint64_t* out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') {
        unit = 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        unit = 1024 * 1024;
        end++;
    }
    // At most 1 TiB: every member is held in memory whole.
    if (*end != '\0' || v == 0 || v > (uint64_t(1) << 40) / unit) return false;
    *out = uint64_t(v) * unit;
    return true;
}

// The value of "--name=value" or "--name value"; false when it is missing.
bool option_value(int argc, char** argv, int* i, const char* name, std::string* value) {
    std::string arg = argv[*i];
    size_t len = std::strlen(name);
    if (arg.compare(0, len, name) != 0) return false;
    if (arg.size() > len && arg[len] == '=') {
        *value = arg.substr(len + 1);
        return true;
    }
    if (arg.size() == len && *i + 1 < argc) {
        *value = argv[++*i];
        return true;
    }
    return false;
}

// --- progress
void draw_progress(const ImportRun& run) {
    constexpr int kWidth = 30;
    uint64_t total = run.total_bytes > 0 ? run.total_bytes : 1;
    uint64_t done = run.done_bytes < total ? run.done_bytes : total;
    int filled = int(done * kWidth / total);
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r[%s] %3d%%  %zu %s", bar.c_str(), int(done * 100 / total), run.added.size(),
                 run.options.dry_run ? "to add" : "added");
    std::fflush(stderr);
}

void clear_progress() { std::fprintf(stderr, "\r%60s\r", ""); }

// "10-12, 15" from the numbers in the order they were given.
std::string number_ranges(const std::vector<std::pair<uint32_t, std::string>>& added) {
    std::string out;
    for (size_t i = 0; i < added.size();) {
        size_t j = i;
        while (j + 1 < added.size() && added[j + 1].first == added[j].first + 1) j++;
        if (!out.empty()) out += ", ";
        out += std::to_string(added[i].first);
        if (j > i) {
            out += '-';
            out += std::to_string(added[j].first);
        }
        i = j + 1;
    }
    return out;
}

// A record's text is CP437: shown on the terminal as the door would show
// it, glyph for glyph, so no byte of it can act as a control.
std::string cp437_shown(const std::string& text) {
    std::string out;
    char glyph[4];
    for (char c : text) out.append(glyph, cp437_utf8(uint8_t(c), glyph));
    return out;
}

const char* plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

void print_summary(const ImportRun& run) {
    size_t skipped = 0, failed = 0;
    const bool dry = run.options.dry_run;
    for (const ImportLine& l : run.lines) {
        switch (l.outcome) {
        case Outcome::added:
            std::printf("%s %4u  %s  \"%s\"\n", dry ? "would add" : "added", unsigned(l.number),
                        tool_printable(l.label).c_str(), cp437_shown(l.description).c_str());
            break;
        case Outcome::skipped:
            skipped++;
            std::printf("skipped   %s: %s\n", tool_printable(l.label).c_str(), tool_printable(l.why).c_str());
            break;
        case Outcome::failed:
            failed++;
            std::printf("failed    %s: %s\n", tool_printable(l.label).c_str(), tool_printable(l.why).c_str());
            break;
        }
    }
    if (run.stopped) std::printf("Stopped there: no further member was read.\n");
    size_t added = run.added.size();
    std::printf("%zu %s %s%s%s, %zu skipped, %zu failed.%s\n", added, plural(added, "picture", "pictures"),
                dry ? "would be added" : "added", added > 0 ? (" (" + number_ranges(run.added) + ")").c_str() : "",
                run.as_new && added > 0 ? " as n.NEW, for validation" : "", skipped, failed, dry ? "  Nothing was changed (--dry-run)." : "");
}

// The gallery's own files, looked at before any pack is read: one that is a
// symbolic link would have glyimport (often run as root) read or write the
// file it points at, and a lock that cannot be taken would fail every
// member.  The gallery's code refuses both again at each use; this only
// says so once, up front.
bool own_files_usable(bool dry_run) {
    for (const char* name : {"ANSI.DAT", kConfigFile, "GLYPHORA.LCK"}) {
        if (dos_is_link(name)) {
            std::fprintf(stderr, "glyimport: %s is a symbolic link; glyimport does not follow it.  No picture was added.\n",
                         dos_path(name).c_str());
            return false;
        }
    }
    if (dry_run || !dos_is_file(kConfigFile)) return true;
    GalleryDataLock lock;
    return lock.held;
}

}  // namespace

int glyimport_main(int argc, char** argv) {
    ImportRun run;
    std::vector<std::string> paths;
    ToolDoorUser door_user;
    const ToolDoorUser* named_user = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            paths.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (tool_is_help(argv[i])) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (tool_is_version(argv[i])) {
            return tool_print_version("glyimport");
        } else if (arg.compare(0, 11, "--door-user") == 0 && (arg.size() == 11 || arg[11] == '=')) {
            if (!option_value(argc, argv, &i, "--door-user", &value))
                return usage("--door-user needs a user");
            if (!tool_find_door_user(value, &door_user)) return usage("no such user: ", value);
            named_user = &door_user;
        } else if (arg == "--dry-run") {
            run.options.dry_run = true;
        } else if (arg == "--pending" || arg == "--live") {
            int live = arg == "--live" ? 1 : 0;
            if (run.options.live >= 0 && run.options.live != live) return usage("--pending and --live exclude each other");
            run.options.live = live;
        } else if (arg.compare(0, 10, "--max-size") == 0 && (arg.size() == 10 || arg[10] == '=')) {
            if (!option_value(argc, argv, &i, "--max-size", &value)) return usage("--max-size needs a size");
            if (!parse_size(value, &run.options.max_size)) return usage("not a size: ", value);
        } else if (arg.compare(0, 8, "--artist") == 0 && (arg.size() == 8 || arg[8] == '=')) {
            if (!option_value(argc, argv, &i, "--artist", &value) || value.empty())
                return usage("--artist needs a name");
            run.options.artist = value;
        } else {
            return usage("unknown option ", arg);
        }
    }
    if (paths.empty()) return usage("no pack given");

    // Under a file-size limit a write past it comes back short, as for the
    // door, and is a failed write instead of the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);

    // The gallery is the current directory, as for the door; its
    // glyphora.cfg says so (and whether uploads go live).
    GalleryConfig config{};
    if (!own_files_usable(run.options.dry_run)) return 1;
    int h = gallery_open_own(kConfigFile, DosAccess::read);
    if (h < 0) {
        std::fprintf(stderr,
                     "glyimport: no glyphora.cfg here: run glyimport in the gallery directory (glyinst writes "
                     "glyphora.cfg)\n");
        return 1;
    }
    dos_read(h, &config, sizeof config);
    dos_close(h);
    run.as_new = run.options.live >= 0 ? run.options.live == 0 : config.uploads_live == 0;

    gallery_count_art();
    run.next_planned = gallery_next_art_number();
    if (run.next_planned == 1 || run.next_planned > kMaxArtNumber) {
        std::printf("%s\n", run.next_planned == 1
                                ? "This gallery has no picture 1 (its information picture) yet.  No picture was added.\n"
                                  "glyinst puts in the default one when it writes the settings."
                                : "The gallery is full: art numbers stop at 9999.  No picture was added.");
        return 1;
    }
    if (!run.options.dry_run) gallery_remove_stale_copies();
    // The packs go into the index when the door will use it (the extras) or
    // it is there already; a dry run changes nothing.
    struct stat index_st {};
    if (!run.options.dry_run && (lstat(kCatalogFile, &index_st) == 0 || (gallery_settings_load(), gallery_settings.extras))) {
        std::string notice;
        run.catalog = catalog_open(&notice);
        if (!notice.empty()) std::fprintf(stderr, "glyimport: %s\n", tool_printable(notice).c_str());
    }

    bool bar = isatty(2) != 0;
    if (bar) {
        for (const std::string& p : paths) run.total_bytes += glyimport_path_bytes(p);
        run.progress = draw_progress;
        draw_progress(run);
    }
    for (const std::string& p : paths) {
        if (run.stopped) break;
        glyimport_read_path(p, &run);
    }
    if (bar) clear_progress();
    if (run.catalog) catalog_close();
    print_summary(run);
    // After the run, so that the pictures it added are looked at too.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
        tool_warn_owner("glyimport", cwd,
                        std::string(config.work_dir, strnlen(config.work_dir, sizeof config.work_dir)),
                        named_user);
    for (const ImportLine& l : run.lines)
        if (l.outcome == Outcome::failed) return 1;
    return 0;
}
