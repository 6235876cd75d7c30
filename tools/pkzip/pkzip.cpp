// pkzip: the archive packer the door starts to pack a batch download.  It
// takes the classic PKZIP command tail and has Info-ZIP's zip do the work,
// with every file stored under its plain name (no directories), so the
// archive opens with any unzip.
//
//   pkzip "WORK\GLY4217.ZIP WORK\*.* -m"     move the files into the archive
//   pkzip "WORK\GLY4217.ZIP -a GLYPHORA.AD"  add a file to it
//
// Conventions: the tail may come as one argument or as separate words; words
// starting with '-' are options wherever they stand, the first other word is
// the archive, the rest are files or DOS wildcards, looked up without regard
// to case.  The archive itself is never packed into itself.  zip's own
// output never reaches standard output (the door may have the caller's line
// there); its complaints go to standard error when that is not the line.
// Exit status: zip's (0 success), 12 when there is nothing to add, 16 for a
// bad command line.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tools/tool_names.h"

namespace {

// PKZIP options and what zip makes of them; nullptr: nothing to pass (the
// default, or a detail of PKZIP's own compression).
struct PkzipOption {
    const char* word;
    const char* zip_option;
};
const PkzipOption kOptions[] = {
    {"-a", nullptr},                  // add: zip's default
    {"-m", "-m"},                     // move: delete the files once they are in the archive
    {"-u", "-u"},                     // update: only newer files
    {"-f", "-f"},                     // freshen: only files already in the archive
    {"-ex", "-9"},                    // maximal compression
    {"-en", nullptr}, {"-ef", "-1"},  // fast
    {"-es", "-1"},                    // super fast
    {"-e0", "-0"},                    // store only
};

constexpr int kNothingToDo = 12;  // zip's and PKZIP's code for it
constexpr int kBadCommand = 16;

const char kHelp[] =
    "Usage: pkzip \"ARCHIVE FILES... [-m] [-a]\"\n"
    "The archive packer of the Glyphora door: carries out PKZIP command tails\n"
    "with Info-ZIP zip.  Files are stored without their directories.\n"
    "\n"
    "  -a   add the files (the default)\n"
    "  -m   move the files into the archive (they are deleted afterwards)\n"
    "  -u   update, -f freshen, -ex best, -es fastest, -e0 store only\n"
    "\n"
    "FILES are names or DOS wildcards (*.*), matched without regard to case;\n"
    "'\\' separates directories.  Exit status 0 on success, 12 when there was\n"
    "nothing to add.\n"
    "\n"
    "pkzip --help shows this text, pkzip --version the release.\n";

void pkzip_say(const std::string& text) {
    static const bool muted = tool_stderr_is_line();
    if (!muted) fprintf(stderr, "pkzip: %s\n", text.c_str());
}

// The tail as one argument or as separate words means the same.
std::vector<std::string> pkzip_split(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; i++) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tool_split_words(tail);
}

// The same file, whatever path led to it.
bool pkzip_same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A word zip would read as an option stays a name.
std::string pkzip_as_name(const std::string& path) { return path[0] == '-' ? "./" + path : path; }

// The archive: its DOS path; an existing archive of that name in another
// case is the one to add to.
std::string pkzip_archive_path(const std::string& word) {
    std::vector<std::string> found;
    if (!tool_is_wildcard(word) && tool_expand(word, &found)) return found.front();
    return tool_dos_path(word);
}

int pkzip_run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (tool_stderr_is_line()) dup2(null_fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("zip", argv.data());
        _exit(127);
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) pkzip_say("cannot start zip (is Info-ZIP zip installed?)");
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = tool_helper_options(argc, argv, "pkzip", kHelp); status >= 0) return status;
    std::vector<std::string> words = pkzip_split(argc, argv);
    std::vector<std::string> zip_options;
    std::string archive;
    std::vector<std::string> patterns;
    for (const std::string& w : words) {
        if (w[0] == '-') {
            const PkzipOption* found = nullptr;
            for (const PkzipOption& o : kOptions)
                if (strcasecmp(w.c_str(), o.word) == 0) found = &o;
            if (!found) {
                pkzip_say("unknown option " + w);
                return kBadCommand;
            }
            if (found->zip_option) zip_options.push_back(found->zip_option);
        } else if (archive.empty()) {
            archive = pkzip_archive_path(w);
        } else {
            patterns.push_back(w);
        }
    }
    if (archive.empty()) {
        pkzip_say("no archive named (try --help)");
        return kBadCommand;
    }

    std::vector<std::string> files;
    for (const std::string& p : patterns) {
        std::vector<std::string> found;
        if (!tool_expand(p, &found)) pkzip_say("no such file: " + p);
        for (const std::string& f : found)
            if (!pkzip_same_file(f, archive)) files.push_back(f);
    }
    if (files.empty()) {
        pkzip_say("nothing to add to " + archive);
        return kNothingToDo;
    }

    // -j: plain names only; -nw: names are taken literally, never as zip's
    // own wildcards; -q: nothing to show.
    std::vector<std::string> args{"zip", "-q", "-j", "-nw"};
    args.insert(args.end(), zip_options.begin(), zip_options.end());
    args.push_back(pkzip_as_name(archive));
    for (const std::string& f : files) args.push_back(pkzip_as_name(f));
    signal(SIGPIPE, SIG_IGN);
    return pkzip_run(args);
}
