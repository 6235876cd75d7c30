// Builders of the tests' drop files; see drop_files.h.  The example caller's
// lines are kept in one table so every test that starts the door sees the
// same caller unless it says otherwise.
#include "tests/support/drop_files.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace {

// clang-format off
const char* const kExampleDoorSys[52] = {
    "COM1:", "2400", "8", "1", "19200", "Y", "N", "N", "N", "JOHN SMITH", "DALLAS", "214 555-1212",
    "214 555-1213", "SECRET", "20", "5", "12/19/26", "3600", "60", "GR", "23", "N", "1", "1",
    "12/31/99", "5", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS", "C:\\BBS", "SYSOP", "JOHN",
    "00:00", "N", "Y", "N", "7", "0", "12/19/26", "00:00", "00:00", "0", "0", "0", "0", "none", "0", "0",
};
// clang-format on

}  // namespace

std::string drop_lines_text(std::vector<std::string> lines, const std::map<int, std::string>& changes,
                            size_t count, const std::string& end) {
    lines.resize(count);
    for (const auto& [n, text] : changes) lines.at(size_t(n - 1)) = text;
    std::string out;
    for (const std::string& l : lines) out.append(l).append(end);
    return out;
}

std::string drop_door_sys(const DoorSysCaller& caller) {
    std::vector<std::string> lines(std::begin(kExampleDoorSys), std::end(kExampleDoorSys));
    lines[0] = caller.port;
    lines[9] = caller.name;
    return drop_lines_text(std::move(lines), caller.changes, caller.count, caller.end);
}

void drop_put(std::string& image, size_t offset, const std::string& text) {
    image.replace(offset, text.size(), text);
}

void drop_put(std::vector<uint8_t>& image, size_t offset, const std::string& text) {
    std::memcpy(image.data() + offset, text.data(), text.size());
}

void drop_put_word(std::string& image, size_t offset, int value) {
    image[offset] = char(value & 0xFF);
    image[offset + 1] = char((value >> 8) & 0xFF);
}

void drop_put_word(std::vector<uint8_t>& image, size_t offset, int value) {
    image[offset] = uint8_t(value & 0xFF);
    image[offset + 1] = uint8_t((value >> 8) & 0xFF);
}
