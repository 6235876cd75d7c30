// The SAUCE record at the end of an art file (the SAUCE00 layout: ID
// "SAUCE", version "00", title 35, author 20, group 20, date 8, file size 4,
// data type 1, file type 1, four type infos 2 each, comment count 1, flags
// 1, info string 22; 128 bytes in all).  Only what the gallery describes a
// picture with is read.
#include <cstring>

#include "tools/glyimport/glyimport.h"

namespace {

constexpr size_t kTitleAt = 7, kTitleSize = 35;
constexpr size_t kAuthorAt = 42, kAuthorSize = 20;
constexpr size_t kGroupAt = 62, kGroupSize = 20;
constexpr size_t kDataTypeAt = 94, kFileTypeAt = 95;

const char* const kDataTypes[] = {"None", "Character", "Bitmap", "Vector", "Audio",
                                  "BinaryText", "XBin", "Archive", "Executable"};
const char* const kCharacterTypes[] = {"ASCII", "ANSi", "ANSiMation", "RIP script", "PCBoard",
                                       "Avatar", "HTML", "Source", "TundraDraw"};
constexpr uint8_t kDataTypeCount = sizeof kDataTypes / sizeof kDataTypes[0];

// A field up to its first NUL, without the blanks around it.  False when it
// holds a control byte: editors pad with blanks or NULs, so such bytes mean
// the record is not what it claims to be (and they must never reach a
// caller's terminal in a description).
bool field(const char* record, size_t at, size_t size, std::string* out) {
    size_t len = strnlen(record + at, size);
    std::string text(record + at, len);
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        out->clear();
        return true;
    }
    *out = text.substr(first, text.find_last_not_of(' ') - first + 1);
    return true;
}

}  // namespace

Sauce glyimport_read_sauce(const std::string& bytes) {
    Sauce s;
    if (bytes.size() < kSauceSize) return s;
    const char* record = bytes.data() + bytes.size() - kSauceSize;
    if (std::memcmp(record, "SAUCE", 5) != 0) return s;
    s.present = true;
    s.data_type = uint8_t(record[kDataTypeAt]);
    s.file_type = uint8_t(record[kFileTypeAt]);
    bool ok = std::memcmp(record + 5, "00", 2) == 0 && s.data_type < kDataTypeCount &&
              field(record, kTitleAt, kTitleSize, &s.title) && field(record, kAuthorAt, kAuthorSize, &s.author) &&
              field(record, kGroupAt, kGroupSize, &s.group);
    if (!ok) {
        Sauce damaged;
        damaged.present = true;
        damaged.damaged = true;
        return damaged;
    }
    return s;
}

std::string glyimport_sauce_kind(const Sauce& sauce) {
    if (sauce.data_type >= kDataTypeCount) return "unknown";
    std::string kind = kDataTypes[sauce.data_type];
    if (sauce.data_type == 1) {
        kind += "/";
        kind += sauce.file_type < sizeof kCharacterTypes / sizeof kCharacterTypes[0]
                    ? kCharacterTypes[sauce.file_type]
                    : "type " + std::to_string(sauce.file_type);
    }
    return kind;
}
