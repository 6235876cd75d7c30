// The SAUCE record at the end of an art file (see sauce.h for the layout).
#include "art/sauce.h"

#include <cstring>

namespace {

constexpr size_t kTitleAt = 7, kTitleSize = 35;
constexpr size_t kAuthorAt = 42, kAuthorSize = 20;
constexpr size_t kGroupAt = 62, kGroupSize = 20;
constexpr size_t kDateAt = 82, kDateSize = 8;
constexpr size_t kFileSizeAt = 90;
constexpr size_t kDataTypeAt = 94, kFileTypeAt = 95;
constexpr size_t kTInfoAt = 96;
constexpr size_t kCommentsAt = 104, kFlagsAt = 105;
constexpr size_t kFontAt = 106, kFontSize = 22;
constexpr size_t kCommentLine = 64;
constexpr char kCommentId[] = "COMNT";
constexpr char kEndOfFile = 0x1A;

enum DataType : uint8_t { kCharacter = 1, kBinaryText = 5, kXBin = 6 };
// Character file types whose type infos are width and lines and whose flags count.
constexpr uint8_t kAscii = 0, kAnsi = 1, kAnsiMation = 2;

const char* const kDataTypes[] = {"None", "Character", "Bitmap", "Vector", "Audio",
                                  "BinaryText", "XBin", "Archive", "Executable"};
const char* const kCharacterTypes[] = {"ASCII", "ANSi", "ANSiMation", "RIP script", "PCBoard",
                                       "Avatar", "HTML", "Source", "TundraDraw"};
constexpr uint8_t kDataTypeCount = sizeof kDataTypes / sizeof kDataTypes[0];

uint16_t word_at(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t dword_at(const char* p) { return uint32_t(word_at(p)) | uint32_t(word_at(p + 2)) << 16; }

// A field up to its first NUL, without the blanks around it.  False when it
// holds a control byte: editors pad with blanks or NULs, so such bytes mean
// the record is not what it claims to be (and they must never reach a
// terminal or a page).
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

bool character_flags_count(const Sauce& s) {
    return (s.data_type == kCharacter && s.file_type <= kAnsiMation) || s.data_type == kBinaryText;
}

// Where the piece ends: before the comment block when one is where the
// record says, and before the Ctrl-Z in front of it all.
size_t art_end(const std::string& bytes, uint8_t comments) {
    size_t end = bytes.size() - kSauceSize;
    size_t block = sizeof kCommentId - 1 + kCommentLine * comments;
    if (comments > 0 && end >= block && bytes.compare(end - block, sizeof kCommentId - 1, kCommentId) == 0)
        end -= block;
    if (end > 0 && bytes[end - 1] == kEndOfFile) end--;
    return end;
}

}  // namespace

Sauce art_read_sauce(const std::string& bytes) {
    Sauce s;
    s.art_bytes = bytes.size();
    if (bytes.size() < kSauceSize) return s;
    const char* record = bytes.data() + bytes.size() - kSauceSize;
    if (std::memcmp(record, "SAUCE", 5) != 0) return s;
    s.present = true;
    s.data_type = uint8_t(record[kDataTypeAt]);
    s.file_type = uint8_t(record[kFileTypeAt]);
    std::string date, font;
    bool ok = std::memcmp(record + 5, "00", 2) == 0 && s.data_type < kDataTypeCount &&
              field(record, kTitleAt, kTitleSize, &s.title) && field(record, kAuthorAt, kAuthorSize, &s.author) &&
              field(record, kGroupAt, kGroupSize, &s.group);
    if (!ok) {
        Sauce damaged;
        damaged.present = true;
        damaged.damaged = true;
        damaged.art_bytes = art_end(bytes, 0);
        return damaged;
    }
    // A date or font name that is no text is left out; the record still counts.
    if (!field(record, kDateAt, kDateSize, &date)) date.clear();
    if (!field(record, kFontAt, kFontSize, &font)) font.clear();
    bool digits = date.size() == kDateSize && date.find_first_not_of("0123456789") == std::string::npos;
    if (digits) s.date = date;
    s.font = font;
    s.file_size = dword_at(record + kFileSizeAt);
    for (int i = 0; i < 4; i++) s.tinfo[i] = word_at(record + kTInfoAt + 2 * i);
    s.comments = uint8_t(record[kCommentsAt]);
    s.flags = uint8_t(record[kFlagsAt]);
    s.art_bytes = art_end(bytes, s.comments);
    return s;
}

std::string art_sauce_kind(const Sauce& sauce) {
    if (sauce.data_type >= kDataTypeCount) return "unknown";
    std::string kind = kDataTypes[sauce.data_type];
    if (sauce.data_type == kCharacter) {
        kind += "/";
        kind += sauce.file_type < sizeof kCharacterTypes / sizeof kCharacterTypes[0]
                    ? kCharacterTypes[sauce.file_type]
                    : "type " + std::to_string(sauce.file_type);
    }
    return kind;
}

bool art_sauce_ice(const Sauce& sauce) {
    return sauce.present && !sauce.damaged && character_flags_count(sauce) && (sauce.flags & 1) != 0;
}

int art_sauce_letter_spacing(const Sauce& sauce) {
    if (!sauce.present || sauce.damaged || !character_flags_count(sauce)) return 0;
    switch ((sauce.flags >> 1) & 3) {
        case 1: return 8;
        case 2: return 9;
        default: return 0;
    }
}

int art_sauce_columns(const Sauce& sauce) {
    if (!sauce.present || sauce.damaged) return 0;
    if (sauce.data_type == kCharacter && (sauce.file_type <= kAnsiMation)) return sauce.tinfo[0];
    if (sauce.data_type == kBinaryText) return sauce.file_type * 2;
    if (sauce.data_type == kXBin) return sauce.tinfo[0];
    return 0;
}

int art_sauce_rows(const Sauce& sauce) {
    if (!sauce.present || sauce.damaged) return 0;
    if ((sauce.data_type == kCharacter && sauce.file_type <= kAnsiMation) || sauce.data_type == kXBin)
        return sauce.tinfo[1];
    return 0;
}

std::string art_sauce_date_text(const Sauce& sauce) {
    if (sauce.date.size() != 8) return "";
    return sauce.date.substr(0, 4) + "-" + sauce.date.substr(4, 2) + "-" + sauce.date.substr(6, 2);
}
