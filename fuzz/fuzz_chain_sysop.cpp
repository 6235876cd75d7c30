// CHAIN.TXT and SYSOP.LST as a local start reads them: any bytes in either.
// Byte 0 says how much of the rest is CHAIN.TXT; the remainder is SYSOP.LST.
// The caller's fields must stay terminated within their widths and hold no
// line end, the start block must name a COM port, and a blank name never
// makes anyone a sysop, whatever SYSOP.LST holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery/gallery.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "chain/sysop: %s\n", what);
    std::abort();
}

void put(const char* name, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(name, "wb");
    require(f != nullptr, "cannot write the scratch file");
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

void setup_once() {
    static std::string scratch;
    if (!scratch.empty()) return;
    char tmpl[] = "/tmp/glyphora-fuzz-chain.XXXXXX";
    require(mkdtemp(tmpl) != nullptr, "no scratch directory");
    scratch = tmpl;
    require(chdir(scratch.c_str()) == 0, "cannot enter the scratch directory");
    std::atexit([] {
        unlink((scratch + "/CHAIN.TXT").c_str());
        unlink((scratch + "/SYSOP.LST").c_str());
        rmdir(scratch.c_str());
    });
}

void require_field(const char* text, size_t size, const char* what) {
    const void* end = std::memchr(text, 0, size);
    require(end != nullptr, what);
    size_t n = static_cast<const char*>(end) - text;
    require(std::memchr(text, '\r', n) == nullptr && std::memchr(text, '\n', n) == nullptr, what);
}

bool blank(const char* text) {
    for (; *text; text++)
        if (*text != ' ') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    setup_once();
    size_t chain = std::min<size_t>(size - 1, size_t(data[0]) * 4);
    put("CHAIN.TXT", data + 1, chain);
    put("SYSOP.LST", data + 1 + chain, size - 1 - chain);

    caller = CallerRecord{};
    chain_start_block = ChainStartBlock{};
    require(gallery_read_chain_txt("CHAIN.TXT") == 0, "an existing CHAIN.TXT did not read");
    require_field(caller.full_name, sizeof caller.full_name, "full name");
    require_field(caller.security_text, sizeof caller.security_text, "security");
    require_field(caller.connect_speed, sizeof caller.connect_speed, "connect speed");
    require_field(caller.dte_speed, sizeof caller.dte_speed, "DTE speed");
    require(std::strncmp(chain_start_block.port_text, "COM", 3) == 0 && chain_start_block.port_text[4] == ':' &&
                chain_start_block.port_text[5] == 0,
            "the start block names no COM port");

    sysop_flag = 0;
    gallery_check_sysop_list();
    require(sysop_flag <= 1, "sysop flag out of range");
    if (blank(caller.full_name)) require(sysop_flag == 0, "a blank name made a sysop");
    return 0;
}
