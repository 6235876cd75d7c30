#include "tests/support/door_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/glyphora-test.XXXXXX";
    char* p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (path.rfind("/tmp/glyphora-test.", 0) == 0) fs::remove_all(path, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(path) / name;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream f(fs::path(path) / name, std::ios::binary);
    if (!f) return "";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(fs::path(path) / name); }

void copy_demo_gallery(const TempDir& dir) {
    fs::copy(fs::path(GLYPHORA_SOURCE_DIR) / "demo", dir.path,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(fs::path(dir.path) / "work");
}

std::string make_config(const std::string& protocol_dir, const std::string& work_dir, bool uploads_live,
                        const std::string& packer_dir) {
    std::string b(245, '\0');
    b.replace(0, std::min<size_t>(protocol_dir.size(), 80), protocol_dir.substr(0, 80));
    b.replace(81, std::min<size_t>(work_dir.size(), 80), work_dir.substr(0, 80));
    b[162] = uploads_live ? 1 : 0;
    b.replace(164, std::min<size_t>(packer_dir.size(), 80), packer_dir.substr(0, 80));
    return b;
}

std::string bin(const std::string& name) { return std::string(GLYPHORA_BIN_DIR) + "/" + name; }

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && exit_status_ == -2) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (line_fd_ >= 0) close(line_fd_);
    if (console_fd_ >= 0) close(console_fd_);
    if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

static void make_raw(int fd) {
    struct termios t {};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

bool DoorProcess::start(const DoorOptions& o) {
    int child_line = -1;
    if (o.line == LineKind::socket_pair) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
        line_fd_ = sv[0];
        child_line = sv[1];
    } else if (o.line == LineKind::pty) {
        int m = -1, s = -1;
        if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return false;
        make_raw(m);
        line_fd_ = m;
        child_line = s;
    }
    int console_slave = -1;
    std::string console_name;
    if (o.console) {
        int m = -1, s = -1;
        char name[256] = "";
        struct winsize ws {};
        ws.ws_row = (unsigned short)o.console_rows;
        ws.ws_col = 80;
        if (openpty(&m, &s, name, nullptr, &ws) != 0) return false;
        console_fd_ = m;
        console_slave = s;
        console_name = name;
    }
    struct passwd* account = o.user.empty() ? nullptr : getpwnam(o.user.c_str());
    if (!o.user.empty() && !account) return false;
    uid_t uid = account ? account->pw_uid : 0;
    gid_t gid = account ? account->pw_gid : 0;
    if (account && console_slave >= 0 && fchown(console_slave, uid, gid) != 0) return false;
    char errtmpl[] = "/tmp/glyphora-stderr.XXXXXX";
    int errfd = mkstemp(errtmpl);
    stderr_path_ = errtmpl;

    std::string program = o.program.empty() ? bin("glyphdoor") : o.program;
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());

    int out_pipe[2] = {-1, -1};
    if (o.line == LineKind::pipe_only && pipe(out_pipe) != 0) return false;

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setsid();
        if (o.line == LineKind::pipe_only) {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            dup2(out_pipe[1], 1);
        } else {
            dup2(child_line, 0);
            dup2(child_line, 1);
        }
        if (errfd >= 0) dup2(errfd, 2);
        for (int fd = 3; fd < 1024; fd++) close(fd);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        if (account && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
        if (o.console) setenv("GLYPHDOOR_CONSOLE", console_name.c_str(), 1);
        for (auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (child_line >= 0) close(child_line);
    if (console_slave >= 0) close(console_slave);
    if (errfd >= 0) close(errfd);
    if (o.line == LineKind::pipe_only) {
        close(out_pipe[1]);
        line_fd_ = out_pipe[0];
    }
    return true;
}

bool DoorProcess::pump(int fd, std::string& into, int timeout_ms) {
    if (fd < 0) return false;
    struct pollfd p {fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, size_t(n));
    return true;
}

static long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DoorProcess::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

bool DoorProcess::read_until(const std::string& needle, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    while (line_out_.find(needle) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0) return false;
        if (!pump(line_fd_, line_out_, int(left))) return line_out_.find(needle) != std::string::npos;
    }
    return true;
}

bool DoorProcess::send_key_until(const std::string& key, const std::string& needle, int tries) {
    size_t from = line_out_.size();
    for (int i = 0; i < tries; i++) {
        if (!send(key)) return false;
        long long end = now_ms() + 2000;
        while (line_out_.find(needle, from) == std::string::npos) {
            long long left = end - now_ms();
            if (left <= 0) break;
            if (!pump(line_fd_, line_out_, int(left))) break;
        }
        if (line_out_.find(needle, from) != std::string::npos) return true;
    }
    return false;
}

void DoorProcess::drain_for(int ms) {
    long long end = now_ms() + ms;
    for (long long left; (left = end - now_ms()) > 0;)
        if (!pump(line_fd_, line_out_, int(left))) break;
}

void DoorProcess::hang_up() {
    if (line_fd_ >= 0) close(line_fd_);
    line_fd_ = -1;
}

bool DoorProcess::console_send(const std::string& bytes) {
    return console_fd_ >= 0 && write(console_fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

bool DoorProcess::console_read_until(const std::string& needle, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    while (console_out_.find(needle) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0) return false;
        if (!pump(console_fd_, console_out_, int(left))) return console_out_.find(needle) != std::string::npos;
    }
    return true;
}

bool DoorProcess::running() {
    if (exit_status_ != -2) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int DoorProcess::wait_exit(int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    while (running()) {
        if (now_ms() > end) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
            exit_status_ = -1;
            return -1;
        }
        // Keep reading so a door blocked on a full line can finish.
        std::string sink;
        if (line_fd_ >= 0) pump(line_fd_, line_out_, 20);
        else usleep(20000);
        if (console_fd_ >= 0) pump(console_fd_, console_out_, 0);
    }
    return exit_status_;
}

void DoorProcess::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

std::string DoorProcess::stderr_text() const {
    std::ifstream f(stderr_path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool list_all_descriptions(DoorProcess& door) {
    return door.send("s") && door.read_until("[CR]=All #") && door.send("\r") && door.read_until("\x1b[3D") &&
           door.send("d") && door.read_until("Press any key to continue");
}

bool start_command(DoorProcess& p, const std::string& cwd, std::vector<std::string> args, LineKind kind) {
    DoorOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.line = kind;
    return p.start(o);
}

std::string logging_driver_script(const std::string& setup, const std::string& send) {
    return "#!/bin/sh\n"
           "# A DSZ command tail in one argument: port N sz [-m] FILE\n" +
           setup +
           "set -- $1\n"
           "eval file=\\${$#}\n" +
           send +
           "size=$(wc -c < \"$file\")\n"
           "printf 'Z %6d 38400 bps 3000 cps 0 errors 0 1024 %s -1\\n' \"$size\" \"$file\" >> \"$DSZLOG\"\n";
}

bool start_attach(DoorProcess& p, const std::string& cwd, const std::string& node, std::vector<int>* held) {
    DoorOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "stty sane && exec \"$0\" --attach \"$1\"", bin("glyphdoor"), node};
    o.cwd = cwd;
    o.line = LineKind::pty;
    if (!p.start(o)) return false;
    if (const char* name = ptsname(p.line_fd())) held->push_back(open(name, O_RDWR | O_NOCTTY));
    return true;
}

bool answer_ansi_probe(DoorProcess& door, int timeout_ms) {
    return door.read_until("\x1b[6n", timeout_ms) && door.send("\x1b[1;1R");
}
