// dsz: the protocol driver the door starts for every transfer.  It takes the
// classic DSZ command tail (one argument, words split on blanks), has lrzsz
// (sz, sb, sx, rz, rb, rx) carry out the transfer on its own standard input
// and output, which are the caller's line, and appends one transfer-log line
// per file to the file the DSZLOG variable names.
//
//   dsz "port 1 sz -m *.*"          send (sx FILE, sb -k FILES, sz -m FILES)
//   dsz "port 1 restrict rz -m"     receive (rx NAME, rc NAME, rb -k, rz -m)
//
// Conventions:
// - Nothing of dsz's own ever goes to standard output (it is the line);
//   lrzsz's standard error is read through a pipe and never reaches the line.
//   dsz's messages (and, after a failure, lrzsz's own lines other than its
//   progress) go to dsz's standard error, which the door shows the sysop.
// - Files to send are names or DOS wildcards relative to the current
//   directory, looked up case-insensitively; '\' is a directory separator.
// - Files are received only into the current directory: lrzsz writes into a
//   private directory inside it (restricted mode), and only files that
//   arrived whole are moved out of it, under a plain name that can be no
//   option and no path.  Partial files are deleted with the directory.
// - A file counts as whole when lrzsz ends with status 0, or, when it does
//   not, when lrzsz reported it finished: for a send its closing "Bytes Sent"
//   line, for a batch receive a received byte count equal to the size the
//   sender announced (and the file on disk having that size).  XMODEM has no
//   announced size, so there only the exit status counts.
// - Log line (nine fields): letter, bytes, line bps, cps, errors, flow stops,
//   block size, file name, serial number; the letter is E for a file that did
//   not leave or arrive whole, else X, Y, Z (sent) or x, c, y, z (received).
// - A transfer that did not end cleanly (lrzsz killed by a signal, a
//   non-zero status, a file that did not travel whole) is cancelled towards
//   the caller's program, which would otherwise go on sending into the
//   door's menus.
// - SIGXFSZ (a file-size limit) is a failed write for dsz itself, and kills
//   lrzsz as it would by default, which counts as a failed transfer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/dsz/dsz_telnet.h"
#include "tools/tool_names.h"

namespace {

// ---------------------------------------------------------------- commands

enum class DszDirection { send, receive };

// One command word of the tail and how lrzsz carries it out.
struct DszCommand {
    const char* word;  // as in the tail
    DszDirection direction;
    const char* program;     // lrzsz program
    const char* fallback;    // its name on systems that install lrzsz with an l prefix
    const char* options[5];  // lrzsz options, nullptr-terminated
    bool takes_name;         // one file name follows (XMODEM)
    bool batch;              // several files may travel
    char letter;             // log letter for a file that travelled whole
    int block_size;          // reported in the log
    bool can_escape = false;  // ZMODEM: -e escapes every control byte (and asks the sender to)
};

// -b: pictures are byte-exact, whatever conversion the other side asks for.
// -R: lrzsz's restricted mode on top of the private directory.  -u: keep the
// DOS upper-case names callers send.  -E: two files of one batch with the
// same name both arrive.
const DszCommand kCommands[] = {
    {"sx", DszDirection::send, "sx", "lsx", {"-b", nullptr}, true, false, 'X', 128},
    {"sb", DszDirection::send, "sb", "lsb", {"-b", "-k", nullptr}, false, true, 'Y', 1024},
    {"sz", DszDirection::send, "sz", "lsz", {"-b", nullptr}, false, true, 'Z', 1024, true},
    {"rx", DszDirection::receive, "rx", "lrx", {"-b", "-R", nullptr}, true, false, 'x', 128},
    {"rc", DszDirection::receive, "rx", "lrx", {"-b", "-R", "-c", nullptr}, true, false, 'c', 128},
    {"rb", DszDirection::receive, "rb", "lrb", {"-b", "-R", "-u", "-E"}, false, true, 'y', 1024},
    {"rz", DszDirection::receive, "rz", "lrz", {"-b", "-R", "-u", "-E"}, false, true, 'z', 1024, true},
};

// Set by the door (from glyphora.ini's escape_controls) for boards that
// change the door's bytes on their way to the caller: one that turns every
// LF into CR LF breaks each ZMODEM data subpacket holding an LF, unless
// every control byte travels escaped.
const char kEscapeVariable[] = "GLYPHDOOR_ESCAPE_CONTROLS";

bool dsz_escape_controls() {
    const char* v = getenv(kEscapeVariable);
    return v && strcmp(v, "1") == 0;
}

// The command's lrzsz options, with -e when control bytes must travel
// escaped and the protocol can do it.
std::vector<std::string> dsz_options(const DszCommand& cmd) {
    std::vector<std::string> args;
    for (const char* const* o = cmd.options; *o; ++o) args.push_back(*o);
    if (cmd.can_escape && dsz_escape_controls()) args.push_back("-e");
    return args;
}

// DSZ options after a command word that lrzsz either does by itself or that
// mean nothing here (-m is not lrzsz's -m); they are taken and dropped.
const char* const kDszFlags[] = {"-k", "-m", "-r", "-y", "-+", "-a", "-b"};

// ---------------------------------------------------------------- messages

// dsz's own messages go to standard error only when that is not the line.
void dsz_say(const char* format, const char* detail) {
    static const bool muted = tool_stderr_is_line();
    if (muted) return;
    fprintf(stderr, "dsz: ");
    fprintf(stderr, format, detail);
    fputc('\n', stderr);
}

const char kHelp[] =
    "Usage: dsz \"port N [restrict] COMMAND\"\n"
    "The protocol driver of the Glyphora door: carries out DSZ command tails\n"
    "with lrzsz on standard input and output (the caller's line).\n"
    "\n"
    "  sx FILE          send one file with XMODEM\n"
    "  sb -k FILES      send files with YMODEM batch\n"
    "  sz -m FILES      send files with ZMODEM\n"
    "  rx NAME, rc NAME receive one file with XMODEM (rc: CRC) as NAME\n"
    "  rb -k, rz -m     receive files with YMODEM batch or ZMODEM\n"
    "\n"
    "FILES are names or DOS wildcards (*.*) in the current directory, matched\n"
    "without regard to case.  Files are received into the current directory\n"
    "only, under a plain name; a file that did not arrive whole is deleted.\n"
    "One line per file is appended to the file named by DSZLOG:\n"
    "  letter bytes bps cps errors flows block-size name serial\n"
    "with E for a file that failed.  Exit status 0 when everything travelled;\n"
    "otherwise the caller's program is sent the cancel (ten CANs, ten BS).\n"
    "\n"
    "With GLYPHDOOR_ESCAPE_CONTROLS=1 (the door sets it from glyphora.ini's\n"
    "escape_controls) ZMODEM sends every control byte escaped and asks the\n"
    "caller's sender to do the same (lrzsz -e), for boards that turn LF into\n"
    "CR LF on the way to the caller.\n"
    "\n"
    "With GLYPHDOOR_TELNET=1 the line is a raw telnet connection: lrzsz gets a\n"
    "connection of dsz's own, and dsz doubles FFh towards the caller and takes\n"
    "telnet commands out of what the caller sends.\n"
    "\n"
    "dsz --help shows this text, dsz --version the release.\n";

// ---------------------------------------------------------------- names

// A caller-chosen name reduced to a plain file name of the current
// directory: no drive or directory part, no leading '-', no blanks or
// control bytes (the log's name field ends at a blank), not "." or "..".
// Empty when nothing usable is left.
std::string dsz_plain_name(const std::string& raw) {
    std::string name = raw;
    size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    size_t start = name.find_first_not_of('-');
    name = start == std::string::npos ? std::string() : name.substr(start);
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) c = '_';
    }
    if (name == "." || name == "..") return {};
    return name;
}

// The log's name field holds no blank, or the line would not read back.
std::string dsz_log_name(const std::string& name) {
    std::string out = name.empty() ? std::string("?") : name;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) c = '_';
    }
    return out;
}

// The files a send argument names, as paths relative to the current directory.
void dsz_expand(const std::string& arg, std::vector<std::string>* out) {
    if (!tool_expand(arg, out)) dsz_say("no such file: %s", arg.c_str());
}

// ---------------------------------------------------------------- lrzsz's report

// What lrzsz said about one file.
struct DszFileReport {
    std::string name;  // as lrzsz printed it
    long bytes = 0;    // bytes sent or received so far
    long total = -1;   // size the sender announced (receive), -1 unknown
    long cps = 0;      // lrzsz's BPS figure, which counts bytes per second
    bool finished = false;
};

// Lines of lrzsz's other than its progress kept to tell the sysop why a
// transfer failed ("Retry 0: Timeout on pathname", "Transfer incomplete").
constexpr size_t kKeptMessages = 20;

// Reads lrzsz's standard error: lines end in CR (progress) or LF.
struct DszReport {
    std::vector<DszFileReport> files;
    std::vector<std::string> messages;
    std::string pending;

    void keep_message(const std::string& s) {
        if (s.rfind("Bytes ", 0) == 0 || s.find("waiting to receive") != std::string::npos) return;
        if (messages.size() < kKeptMessages && (messages.empty() || messages.back() != s)) messages.push_back(s);
    }

    void segment(std::string s) {
        size_t start = s.find_first_not_of(' ');
        if (start == std::string::npos) return;
        s.erase(0, start);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        for (const char* head : {"Sending: ", "Receiving: "}) {
            if (s.rfind(head, 0) == 0) {
                DszFileReport f;
                f.name = s.substr(strlen(head));
                if (!f.name.empty()) files.push_back(f);
                return;
            }
        }
        keep_message(s);
        if (files.empty()) return;
        DszFileReport& f = files.back();
        long a = 0, b = 0, c = 0;
        if (sscanf(s.c_str(), "Bytes Sent: %ld/ %ld BPS:%ld", &a, &b, &c) == 3) {
            f.bytes = a;
            f.cps = c;
        } else if (sscanf(s.c_str(), "Bytes Sent: %ld BPS:%ld", &a, &c) == 2) {
            // Without the "/total" part this is the closing line of the file.
            f.bytes = a;
            f.cps = c;
            f.finished = true;
        } else if (sscanf(s.c_str(), "Bytes received: %ld/ %ld BPS:%ld", &a, &b, &c) == 3) {
            f.bytes = a;
            f.total = b;
            f.cps = c;
            f.finished = b > 0 && a == b;
        }
    }

    void feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; i++) {
            if (data[i] == '\r' || data[i] == '\n') {
                segment(pending);
                pending.clear();
            } else if (pending.size() < 4096) {
                pending += data[i];
            }
        }
    }

    const DszFileReport* find(const std::string& base) const {
        // The last report of that name: -E renames only on disk.
        for (size_t i = files.size(); i-- > 0;)
            if (tool_base_name(tool_dos_path(files[i].name)) == base) return &files[i];
        return nullptr;
    }
};

// ---------------------------------------------------------------- running lrzsz

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop_signal = 0;

// The board ends a door (and so us) with SIGHUP or SIGTERM: pass it on to
// lrzsz and still clean up and log afterwards.
void dsz_on_signal(int sig) {
    g_stop_signal = sig;
    if (g_child > 0) kill(g_child, sig);
}

void dsz_report_feed(void* report, const char* data, size_t n) {
    static_cast<DszReport*>(report)->feed(data, n);
}

// Runs the program (PATH search; the l-prefixed name when the plain one is
// not installed) in dir, with our standard input and output, its standard
// error read into report.  On a telnet line it gets a socket pair of ours
// instead, relayed to the line through the telnet escaping.  Returns its
// exit status, -1 when it cannot run.
int dsz_run(const DszCommand& cmd, const std::vector<std::string>& args, const std::string& dir,
            DszReport* report) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
    int exec_pipe[2];  // closes on a successful exec; carries errno otherwise
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) return -1;
    int relay[2] = {-1, -1};
    if (dsz_telnet_on() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // Under a file-size limit lrzsz must end, not carry on past a short
        // write it may not check.
        signal(SIGXFSZ, SIG_DFL);
        if (relay[1] >= 0) {
            dup2(relay[1], 0);
            dup2(relay[1], 1);
        }
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        close(exec_pipe[0]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        for (const char* name : {cmd.program, cmd.fallback}) {
            std::vector<char*> argv{const_cast<char*>(name)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(name, argv.data());
        }
        int e = errno;
        if (write(exec_pipe[1], &e, sizeof e) < 0) _exit(127);
        _exit(127);
    }
    g_child = pid;
    // A signal that came while the child was being started was not passed on.
    if (g_stop_signal) kill(pid, g_stop_signal);
    close(err_pipe[1]);
    close(exec_pipe[1]);
    if (relay[1] >= 0) close(relay[1]);
    int exec_errno = 0;
    ssize_t told = 0;
    do told = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
    while (told < 0 && errno == EINTR);
    bool exec_failed = told == ssize_t(sizeof exec_errno);
    close(exec_pipe[0]);
    if (relay[0] >= 0) {
        dsz_telnet_relay(relay[0], err_pipe[0], dsz_report_feed, report);
        close(relay[0]);
    } else {
        char buf[4096];
        for (;;) {
            ssize_t n = read(err_pipe[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            report->feed(buf, size_t(n));
        }
    }
    report->feed("\n", 1);
    close(err_pipe[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (exec_failed) {
        dsz_say("cannot start %s (is lrzsz installed?)", cmd.program);
        return -1;
    }
    int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    // The door passes what dsz says on to the sysop: lrzsz's own account of
    // a failure, which a clean transfer does not need.
    if (status != 0)
        for (const std::string& m : report->messages) dsz_say("%s", (std::string(cmd.program) + ": " + m).c_str());
    return status;
}

// ---------------------------------------------------------------- cancelling

// What lrzsz's own canit sends: ten CANs stop a ZMODEM, YMODEM or XMODEM
// peer on either side, and as many backspaces wipe them from the screen of a
// terminal that is no longer in a transfer.
const char kCancelSequence[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18"
                               "\b\b\b\b\b\b\b\b\b\b";

// Sent straight to the line (CAN and BS need no telnet escaping), with a
// bound: a caller's program that has stopped reading must not hold dsz.
void dsz_cancel_peer() {
    const char* at = kCancelSequence;
    size_t left = sizeof kCancelSequence - 1;
    for (int tries = 0; left > 0 && tries < 20; tries++) {
        struct pollfd p = {1, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        ssize_t n = write(1, at, left);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;
        if (n > 0) {
            at += n;
            left -= size_t(n);
        }
    }
}

// ---------------------------------------------------------------- the log

// The log is opened at its first line, so a run that moved nothing leaves
// no log behind (the door then reports nothing).
struct DszLog {
    std::string path;  // empty: DSZLOG unset, nothing is logged
    int fd = -1;
    bool failed = false;
    long line_bps = 0;
};

long dsz_line_bps() {
    struct termios t {};
    if (tcgetattr(0, &t) != 0) return 0;
    struct {
        speed_t code;
        long bps;
    } const speeds[] = {
        {B300, 300},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    speed_t code = cfgetospeed(&t);
    for (const auto& s : speeds)
        if (s.code == code) return s.bps;
    return 0;
}

// The door names the log with a DOS path (its start directory, a backslash,
// DSZLOG.TXT).
DszLog dsz_log_setup() {
    DszLog log;
    const char* name = getenv("DSZLOG");
    if (name && *name) log.path = tool_dos_path(name);
    log.line_bps = dsz_line_bps();
    return log;
}

void dsz_log(DszLog* log, char letter, long bytes, long cps, int block_size, const std::string& name) {
    if (log->path.empty() || log->failed) return;
    if (log->fd < 0) {
        log->fd = open(log->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log->fd < 0) {
            log->failed = true;
            dsz_say("cannot open the log %s", log->path.c_str());
            return;
        }
    }
    char line[512];
    int n = snprintf(line, sizeof line, "%c %6ld %5ld bps %4ld cps %3d errors %5d %4d %s %d\n", letter, bytes,
                     log->line_bps, cps, 0, 0, block_size, dsz_log_name(name).c_str(), 0);
    if (n <= 0 || size_t(n) >= sizeof line) return;
    off_t before = lseek(log->fd, 0, SEEK_END);
    if (write(log->fd, line, size_t(n)) != n) {
        // A full disk: half a line would be read as a line of its own
        // pattern, so the log is cut back to its last whole line (a cut that
        // fails too is reported with the write).
        bool cut = before >= 0 && ftruncate(log->fd, before) == 0;
        (void)cut;
        log->failed = true;
        dsz_say("cannot write the log %s", log->path.c_str());
    }
}

// ---------------------------------------------------------------- send

long dsz_file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// cps when lrzsz gave none: size over the whole run's time.
long dsz_fallback_cps(long bytes, time_t started) {
    long seconds = long(time(nullptr) - started);
    return bytes / (seconds > 0 ? seconds : 1);
}

int dsz_send(const DszCommand& cmd, const std::vector<std::string>& words, DszLog* log) {
    std::vector<std::string> files;
    for (const std::string& w : words) dsz_expand(w, &files);
    if (files.empty()) {
        dsz_say("nothing to send%s", "");
        return 1;
    }
    if (!cmd.batch && files.size() > 1) files.resize(1);
    std::vector<std::string> args = dsz_options(cmd);
    // A name starting with '-' must stay a file name.
    for (const std::string& f : files) args.push_back(f[0] == '-' ? "./" + f : f);
    time_t started = time(nullptr);
    DszReport report;
    int status = dsz_run(cmd, args, "", &report);
    for (const std::string& f : files) {
        const DszFileReport* r = report.find(tool_base_name(f));
        bool whole = status == 0 || (r && r->finished);
        long size = dsz_file_size(f);
        long cps = r && r->cps > 0 ? r->cps : dsz_fallback_cps(size, started);
        dsz_log(log, whole ? cmd.letter : 'E', size, whole ? cps : 0, cmd.block_size, f);
    }
    return status == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- receive

// Private directories of earlier runs that were killed before cleaning up;
// the pid in the name tells whether their owner is still running.
void dsz_remove_stale_dirs() {
    DIR* d = opendir(".");
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
        long pid = 0;
        if (sscanf(e->d_name, ".dsz-%ld-", &pid) == 1 && pid > 0 && kill(pid_t(pid), 0) != 0 &&
            errno == ESRCH)
            stale.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& s : stale) {
        std::error_code ec;
        std::filesystem::remove_all(s, ec);
    }
}

// True when an entry of the current directory has this name, regardless of
// case: the door finds its files case-insensitively, so FOO.ANS and foo.ans
// would be one file to it.
bool dsz_name_taken(const std::string& name) {
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) return true;
    bool taken = false;
    if (DIR* d = opendir(".")) {
        while (const dirent* e = readdir(d))
            if (strcasecmp(e->d_name, name.c_str()) == 0) taken = true;
        closedir(d);
    }
    return taken;
}

// Rename that never replaces an existing file.
int dsz_move_noreplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    unlink(from.c_str());
    return 0;
}

int dsz_receive(const DszCommand& cmd, const std::vector<std::string>& words, DszLog* log) {
    std::string wanted;
    if (cmd.takes_name) {
        if (!words.empty()) wanted = dsz_plain_name(tool_dos_path(words.front()));
        if (wanted.empty()) {
            dsz_say("%s needs a file name", cmd.word);
            return 1;
        }
        // Refused before the caller spends the time sending it.
        if (dsz_name_taken(wanted)) {
            dsz_say("not receiving %s: that name is in use here", wanted.c_str());
            dsz_log(log, 'E', 0, 0, cmd.block_size, wanted);
            return 1;
        }
    }
    dsz_remove_stale_dirs();
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, ".dsz-%ld-XXXXXX", long(getpid()));
    if (!mkdtemp(tmpl)) {
        dsz_say("cannot make a directory to receive into here%s", "");
        return 1;
    }
    std::string dir = tmpl;
    std::vector<std::string> args = dsz_options(cmd);
    if (cmd.takes_name) args.push_back(wanted);
    time_t started = time(nullptr);
    DszReport report;
    int status = dsz_run(cmd, args, dir, &report);

    bool all_whole = status == 0;
    int moved = 0;
    std::vector<std::string> seen;
    mode_t mask = umask(0);
    umask(mask);
    // Logged in the order they arrived; names lrzsz never mentioned last.
    std::vector<std::string> arrived = tool_list_files(dir);
    auto arrival = [&](const std::string& name) {
        for (size_t k = 0; k < report.files.size(); k++)
            if (tool_base_name(tool_dos_path(report.files[k].name)) == name) return k;
        return report.files.size();
    };
    std::stable_sort(arrived.begin(), arrived.end(),
                     [&](const std::string& a, const std::string& b) { return arrival(a) < arrival(b); });
    for (const std::string& name : arrived) {
        std::string from = dir + "/" + name;
        long size = dsz_file_size(from);
        const DszFileReport* r = report.find(name);
        if (r) seen.push_back(r->name);
        bool whole = status == 0;
        if (!whole && !cmd.takes_name && r && r->finished && r->total == size) whole = true;
        std::string target = cmd.takes_name ? wanted : dsz_plain_name(name);
        if (whole && (target.empty() || dsz_name_taken(target))) {
            dsz_say("not taking %s: that name is in use here", name.c_str());
            whole = false;
        }
        if (whole && dsz_move_noreplace(from, target) != 0) whole = false;
        if (whole) {
            chmod(target.c_str(), 0666 & ~mask);
            moved++;
        } else {
            all_whole = false;
        }
        long cps = r && r->cps > 0 ? r->cps : dsz_fallback_cps(size, started);
        dsz_log(log, whole ? cmd.letter : 'E', size, whole ? cps : 0, cmd.block_size,
                target.empty() ? name : target);
    }
    // Files the sender offered that never reached the disk (refused names,
    // a transfer cut before its first block).
    for (const DszFileReport& r : report.files) {
        if (std::find(seen.begin(), seen.end(), r.name) != seen.end()) continue;
        seen.push_back(r.name);
        all_whole = false;
        dsz_log(log, 'E', r.bytes, 0, cmd.block_size, dsz_plain_name(tool_dos_path(r.name)));
    }
    // An XMODEM upload that never produced a file still gets its line.
    if (cmd.takes_name && arrived.empty()) dsz_log(log, 'E', 0, 0, cmd.block_size, wanted);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return all_whole && moved > 0 ? 0 : 1;
}

// ---------------------------------------------------------------- the tail

bool dsz_is_flag(const std::string& w) {
    for (const char* f : kDszFlags)
        if (strcasecmp(w.c_str(), f) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = tool_helper_options(argc, argv, "dsz", kHelp); status >= 0) return status;
    // The door hands the tail over as one argument; words typed separately
    // at a shell prompt mean the same.
    std::string tail;
    for (int i = 1; i < argc; i++) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    std::vector<std::string> words = tool_split_words(tail);

    const DszCommand* cmd = nullptr;
    size_t i = 0;
    for (; i < words.size() && !cmd; i++) {
        const std::string& w = words[i];
        if (strcasecmp(w.c_str(), "port") == 0 || strcasecmp(w.c_str(), "speed") == 0) {
            // The port is our standard input and output; the number only
            // names it for DSZ on DOS.
            i++;
            continue;
        }
        for (const DszCommand& c : kCommands)
            if (strcasecmp(w.c_str(), c.word) == 0) cmd = &c;
        // Anything else before the command ("restrict", "handshake both")
        // is a DSZ setting with nothing to do here: receiving is always
        // restricted to the current directory.
    }
    if (!cmd) {
        dsz_say("no transfer command in \"%s\" (try --help)", tail.c_str());
        return 2;
    }
    std::vector<std::string> rest;
    for (; i < words.size(); i++)
        if (!dsz_is_flag(words[i])) rest.push_back(words[i]);

    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = dsz_on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);

    DszLog log = dsz_log_setup();
    int status =
        cmd->direction == DszDirection::send ? dsz_send(*cmd, rest, &log) : dsz_receive(*cmd, rest, &log);
    if (log.fd >= 0) close(log.fd);
    // Whatever went wrong (a refusal before lrzsz ran included), the
    // caller's program may be sending already.
    if (status != 0 || g_stop_signal) dsz_cancel_peer();
    return g_stop_signal ? 1 : status;
}
