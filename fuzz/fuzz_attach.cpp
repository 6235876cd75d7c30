// The attach protocol on the node's socket, both ways.  Byte 0 chooses:
// - the door's side: the rest is a request sent to a listening node whose
//   caller has a hostile name (ESC sequences, CP437 bytes that are C1 codes
//   in Latin-1).  The node answers with at most one line, REFUSED or the INFO
//   line (node, name, minutes), and never with a control character;
// - the client's side: the rest is what a node answers to `--nodes`, served
//   from a socket of the fuzzer's own.  Whatever it says, what the listing
//   prints holds no control character but its line ends.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

void require(bool ok, const char* what, const std::string& text = "") {
    if (ok) return;
    std::fprintf(stderr, "attach: %s [%s]\n", what, text.c_str());
    std::abort();
}

// No C0 (but the ones allowed), no DEL, no C1 as UTF-8.
void require_clean(const std::string& text, const char* allowed, const char* what) {
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        if (b < 0x20 || b == 0x7F) require(std::strchr(allowed, char(b)) != nullptr && b != 0, what, text);
        if (b == 0xC2 && i + 1 < text.size()) require(uint8_t(text[i + 1]) < 0x80 || uint8_t(text[i + 1]) > 0x9F, what, text);
    }
}

int minutes() { return 42; }

std::string scratch;

sockaddr_un address_of(const char* node) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/nodes/%s", scratch.c_str(), node);
    return a;
}

void setup_once() {
    if (!scratch.empty()) return;
    char tmpl[] = "/tmp/glyphora-fuzz-attach.XXXXXX";
    require(mkdtemp(tmpl) != nullptr, "no scratch directory");
    scratch = tmpl;
    require(chdir(scratch.c_str()) == 0, "cannot enter the scratch directory");
    platform_attach_listen("1", "\x1b[2J\x9b" "1;1H\x9dOwned\x07 Name", minutes);
    std::atexit([] {
        if (chdir("/") != 0) return;
        std::string rm = "rm -rf '" + scratch + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
    });
}

std::string read_all(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) break;
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        out.append(buf, size_t(got));
    }
    return out;
}

void door_side(const std::string& request) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address_of("1");
    require(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "the node does not listen");
    if (!request.empty()) require(send(s, request.data(), request.size(), MSG_NOSIGNAL) >= 0, "cannot send");
    shutdown(s, SHUT_WR);
    std::string answer = read_all(s);
    close(s);
    if (answer.empty()) return;
    require(answer.back() == '\n' && answer.find('\n') == answer.size() - 1, "not one line", answer);
    if (answer.rfind("REFUSED ", 0) == 0) {
        require_clean(answer, "\n", "a control character in a refusal");
        return;
    }
    require(request.rfind("INFO\n", 0) == 0, "an answer other than a refusal", answer);
    require_clean(answer, "\t\n", "a control character in the INFO line");
    require(answer.rfind("1\t", 0) == 0 && answer.find("\t42\n") != std::string::npos, "not the INFO line", answer);
}

void client_side(const std::string& answer) {
    unlink("nodes/2");
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address_of("2");
    require(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 4) == 0, "cannot listen");
    std::thread node([l, &answer] {
        for (int served = 0; served < 1; served++) {
            pollfd p = {l, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) return;
            int c = accept(l, nullptr, nullptr);
            if (c < 0) return;
            char request[64];
            if (read(c, request, sizeof request) < 0) {}
            if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {}
            close(c);
        }
    });
    std::fflush(stdout);
    int saved = dup(1);
    FILE* out = std::tmpfile();
    dup2(fileno(out), 1);
    platform_attach_list_nodes();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    node.join();
    close(l);
    unlink("nodes/2");
    std::string printed;
    std::rewind(out);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
    std::fclose(out);
    require_clean(printed, "\n", "a control character in the listing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    setup_once();
    std::string rest(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 4096));
    if (data[0] & 1)
        client_side(rest);
    else
        door_side(rest);
    return 0;
}
