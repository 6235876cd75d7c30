// Runs a fuzz target without libFuzzer: the files named on the command line,
// then -runs=N generated inputs (random lengths and bytes, a fixed seed so a
// failure repeats).  Built with clang's -fsanitize=fuzzer the targets link
// against libFuzzer instead and this file is left out (GLYPHORA_FUZZ).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    long runs = 1000;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            runs = std::atol(argv[i] + 6);
            continue;
        }
        FILE* f = std::fopen(argv[i], "rb");
        if (!f) continue;
        std::vector<uint8_t> bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (long r = 0; r < runs; r++) {
        size_t len = rng() % (r % 16 == 0 ? 5000 : 300);
        buf.resize(len);
        // Mostly printable text with line ends and digits: what the readers parse.
        for (auto& b : buf) {
            unsigned k = rng() % 16;
            b = k < 9 ? uint8_t(0x20 + rng() % 0x5f) : k < 11 ? uint8_t('\n') : k < 12 ? uint8_t('\r')
                : k < 14 ? uint8_t('0' + rng() % 10) : uint8_t(rng());
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("%ld runs done\n", runs);
    return 0;
}
