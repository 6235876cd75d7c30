// glyweb's command line, the build of the new site beside the old one, and
// the swap that puts it in place.
//
// The new site is made in OUTDIR.glyweb-new, beside OUTDIR, and exchanged
// with OUTDIR by one rename (renameat2 RENAME_EXCHANGE), so a web server sees
// the old site or the new one, never a half.  A kill leaves the old site
// whole and the half-made one beside it, which the next run removes.
// Renders of pieces whose bytes did not change are hard links to the old
// site's; a run on a gallery where nothing changed writes nothing.
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "art/hash.h"
#include "gallery/gallery.h"
#include "tools/glyweb/glyweb.h"
#include "tools/tool_cli.h"

namespace {

// Goes on after main has stripped trailing slashes, so "out/" gives "out.glyweb-new" next to the
// site and not a directory inside it. The hard links and the final rename both need the two trees
// on one filesystem.
constexpr char kNewSuffix[] = ".glyweb-new";

const char kProgram[] = "glyweb";
const char kUsage[] =
    "Usage: glyweb [--title TEXT] [--base-url URL] [--pending] [--dry-run] OUTDIR\n"
    "       glyweb --help | --version\n";
const char kHelp[] =
    "Publishes the gallery in the current directory as a static web site in OUTDIR:\n"
    "an index, lists by artist, group and year, every piece by number, and a page per\n"
    "piece with its render, a thumbnail and the original file.\n"
    "\n"
    "  --title TEXT     the site's title (default: Glyphora gallery)\n"
    "  --base-url URL   the address the site is served at, for its canonical links\n"
    "  --pending        include pieces still awaiting the sysop's validation\n"
    "  --dry-run        say what would be rendered; write nothing\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Only pieces whose bytes changed are rendered again; the new site is built\n"
    "beside OUTDIR and swapped in by a rename.  Exit status: 0 done, 1 a piece or\n"
    "the site failed, 2 a usage error.\n";

// Progress points handed to glyweb_step, in the order a run passes them. kStepPiece comes once per
// piece, in dry runs too. The last three are reported even when writing the pages, the state or
// the swap has failed.
enum Step { kStepMade = 1, kStepPiece, kStepPages, kStepState, kStepSwapped };

// Callback for nftw: remove() takes files and empty directories alike, and a nonzero return ends
// the walk at the first entry that will not go.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path) == 0 ? 0 : -1; }
// Deletes a whole tree, or does nothing if the path is absent. FTW_DEPTH visits contents before
// their directory, which must be empty to be removed; FTW_PHYS keeps the walk from following
// symbolic links out of the tree. A failure is not reported here.
void remove_tree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Creates a new file and never opens an existing one: O_EXCL matters because a name in the new
// site may be a hard link to the old site's file, and writing through it would change the live
// site. A short write counts as failure, and close() runs first in the return so the descriptor is
// released either way.
bool write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(fd) == 0 && ok;
}

// Path below the site's root, the same in the old and the new site: piece 12 gives
// "/render/12.png", or "/render/12-new.png" while pending.
std::string asset(const char* dir, const WebPiece& p, const char* ext) {
    return std::string("/") + dir + "/" + std::to_string(p.number) + (p.pending ? "-new" : "") + ext;
}

// The old site's render of an unchanged piece, linked into the new site.
bool reuse(const std::string& old_site, const std::string& site, const WebPiece& p) {
    for (auto [dir, ext] : {std::pair{"render", ".png"}, {"thumb", ".png"}, {"file", ".ans"}}) {
        std::string from = old_site + asset(dir, p, ext), to = site + asset(dir, p, ext);
        // Stops at the first link that fails, leaving the earlier ones in place; place_pieces
        // unlinks them before it renders.
        if (link(from.c_str(), to.c_str()) != 0) return false;
    }
    return true;
}

void draw_progress(const WebRun& run) {
    constexpr int kWidth = 40;
    // With 3 of 12 done, 3 * 40 / 12 gives 10 marks and 30 blanks. An empty gallery draws a full
    // bar instead of dividing by zero.
    int filled = run.total ? int(run.done * kWidth / run.total) : kWidth;
    std::fprintf(stderr, "\rglyweb [%.*s%*s] %llu/%llu", filled, "########################################",
                 kWidth - filled, "", (unsigned long long)run.done, (unsigned long long)run.total);
    std::fflush(stderr);
}

// Every piece into the new site: linked from the old one when its bytes are
// those rendered before, rendered otherwise.
void place_pieces(WebRun* run, const WebState& state, const std::string& old_site, const std::string& site) {
    for (WebPiece& p : run->pieces) {
        auto known = state.renders.find(glyweb_state_key(p));
        std::string bytes;
        bool readable = glyweb_read_own(p.file, &bytes);
        p.hash = art_bytes_hash(bytes);
        p.sauce = art_read_sauce(bytes);
        // Both must hold: the piece has an entry in the old state, and its bytes hash to the value
        // kept there.
        bool same = known != state.renders.end() && known->second.hash == p.hash;
        // If linking fails, for instance because a file is gone from the old site, control falls
        // to the last branch and the piece is rendered afresh.
        if (same && !run->options.dry_run && reuse(old_site, site, p)) {
            // Nothing is decoded for a linked piece, so its dimensions come from the old state.
            p.width = known->second.width;
            p.height = known->second.height;
            p.columns = known->second.columns;
            p.rows = known->second.rows;
            p.rendered = true;
            p.stored = true;
            run->reused++;
        } else if (same && run->options.dry_run) {
            run->reused++;
        } else if (run->options.dry_run) {
            run->rendered++;
        } else {
            // Clears whatever a partial reuse() linked, since write_file refuses existing names.
            // Unlinking drops only the new site's name; the old site keeps its file. Names that do
            // not exist just fail, which is harmless.
            for (const char* dir : {"/render/", "/thumb/", "/file/"}) {
                std::string name = site + dir + std::to_string(p.number) + (p.pending ? "-new" : "");
                unlink((name + ".png").c_str());
                unlink((name + ".ans").c_str());
            }
            WebRender r;
            std::string why;
            if (!readable) why = dos_is_link(p.file.c_str()) ? "is a symbolic link; it is not followed" : "cannot be read";
            // A reason already set skips the renderer. If why is still empty after a failure,
            // rendering succeeded and writing did not, hence "cannot be written" below.
            bool ok = why.empty() && glyweb_render(bytes, &r, &why);
            if (ok && write_file(site + asset("render", p, ".png"), r.png) &&
                write_file(site + asset("thumb", p, ".png"), r.thumbnail)) {
                p.width = r.width;
                p.height = r.height;
                p.columns = r.columns;
                p.rows = r.rows;
                p.rendered = true;
                run->rendered++;
            } else {
                run->failed++;
                run->failures.push_back("piece " + std::to_string(p.number) + ": " + (why.empty() ? "cannot be written" : why));
            }
            // Independent of the render: a piece that cannot be drawn still gets its original file
            // into the site.
            p.stored = readable && write_file(site + asset("file", p, ".ans"), bytes);
            if (readable && !p.stored) {
                run->failed++;
                run->failures.push_back("piece " + std::to_string(p.number) + ": its file cannot be written");
            }
        }
        glyweb_step(kStepPiece);
        run->done++;
        if (run->progress) run->progress(*run);
    }
}

}  // namespace

int glyweb_main(int argc, char** argv) {
    WebRun run;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (tool_is_help(argv[i])) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (tool_is_version(argv[i])) {
            return tool_print_version(kProgram);
        } else if ((a == "--title" || a == "--base-url") && i + 1 < argc) {
            (a == "--title" ? run.options.title : run.options.base_url) = argv[++i];
        } else if (a == "--pending") {
            run.options.pending = true;
        } else if (a == "--dry-run") {
            run.options.dry_run = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return tool_usage_error(kProgram, kUsage, "unknown option ", tool_escaped(a).c_str());
        } else if (run.options.outdir.empty()) {
            run.options.outdir = a;
        } else {
            return tool_usage_error(kProgram, kUsage, "one site at a time: ", tool_escaped(a).c_str());
        }
    }
    if (run.options.outdir.empty()) return tool_usage_error(kProgram, kUsage, "no OUTDIR: where the site goes");
    // Without its trailing slash, a symbolic link given as "link/" is seen by lstat as a link and
    // refused, not resolved to its target. A bare "/" is kept.
    std::string site = run.options.outdir;
    while (site.size() > 1 && site.back() == '/') site.pop_back();

    std::string error;
    if (!glyweb_read_gallery(&run, &error)) {
        std::fprintf(stderr, "glyweb: %s\n", error.c_str());
        return 1;
    }
    struct stat st {};
    bool exists = lstat(site.c_str(), &st) == 0;
    if (exists && !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "glyweb: %s is not a directory (a symbolic link is not followed)\n", site.c_str());
        return 1;
    }
    std::string fresh = site + kNewSuffix;
    // Comes before the up-to-date check, so leftovers go even when nothing changed, and before the
    // mkdir below, which fails on an existing directory.
    if (!run.options.dry_run) remove_tree(fresh);  // what a killed run left

    if (exists && glyweb_read_state(site, false).inputs_hash == art_bytes_hash(run.inputs)) {
        std::printf("Nothing new: %zu pieces, the site in %s is up to date.\n", run.pieces.size(), site.c_str());
        return 0;
    }
    // With no old site the state is empty, so no piece matches and all are rendered.
    WebState state = exists ? glyweb_read_state(site) : WebState{};
    if (!run.options.dry_run) {
        if (mkdir(fresh.c_str(), 0755) != 0 || mkdir((fresh + "/render").c_str(), 0755) != 0 ||
            mkdir((fresh + "/thumb").c_str(), 0755) != 0 || mkdir((fresh + "/file").c_str(), 0755) != 0) {
            // errno is read here, before remove_tree can overwrite it.
            std::fprintf(stderr, "glyweb: cannot make %s: %s\n", fresh.c_str(), std::strerror(errno));
            remove_tree(fresh);
            return 1;
        }
        glyweb_step(kStepMade);
    }
    run.total = run.pieces.size();
    // The bar is drawn only when stderr is a terminal; otherwise run.progress is left alone.
    bool bar = isatty(2) != 0;
    if (bar) run.progress = draw_progress;
    place_pieces(&run, state, site, fresh);
    if (bar) std::fputs("\r\033[K", stderr);

    if (run.options.dry_run) {
        std::printf("%zu pieces: %d to render, %d unchanged.  Nothing was written.\n", run.pieces.size(), run.rendered,
                    run.reused);
        return 0;
    }
    bool ok = glyweb_write_pages(fresh, run, &error);
    glyweb_step(kStepPages);
    // The state is written inside the new tree, so it changes over together with the pages it
    // describes. The comma expression sets the message and yields false.
    if (ok) ok = glyweb_write_state(fresh, run) || (error = "cannot write the site's state", false);
    glyweb_step(kStepState);
    if (ok) {
        // RENAME_EXCHANGE needs both names to exist, so a first build uses a plain rename.
        int swapped = exists ? renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, site.c_str(), RENAME_EXCHANGE)
                             : rename(fresh.c_str(), site.c_str());
        if (swapped != 0) {
            ok = false;
            error = "cannot put the new site in place of " + site + ": " + std::strerror(errno);
        }
    }
    glyweb_step(kStepSwapped);
    // After a plain rename nothing is left under this name and the call returns at once. After an
    // exchange, files shared by hard link survive through the new site's names.
    remove_tree(fresh);  // the old site, or the new one that could not go in
    if (!ok) {
        std::fprintf(stderr, "glyweb: %s; the site was left as it was\n", error.c_str());
        return 1;
    }
    std::printf("%zu pieces: %d rendered, %d unchanged, %d failed.  The site is in %s.\n", run.pieces.size(),
                run.rendered, run.reused, run.failed, site.c_str());
    for (const std::string& f : run.failures) std::printf("  %s\n", f.c_str());
    // Failed pieces do not hold back the swap: the site is in place, and the status tells the
    // caller it is incomplete.
    return run.failed > 0 ? 1 : 0;
}
