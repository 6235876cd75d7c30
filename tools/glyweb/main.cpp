#include <csignal>

#include "tools/glyweb/glyweb.h"

int main(int argc, char** argv) {
    // A file-size limit gives failed writes, which are reported, not an end.
    std::signal(SIGXFSZ, SIG_IGN);
    return glyweb_main(argc, argv);
}
