// The door program's entry and start-up: the command line, the CHAIN.TXT drop
// file (read here, the kit does not know it), the gallery's own texts for the
// kit's replaceable tables, the exit handler every ending passes through,
// SYSOP.LST, the ANSI probe, and the small text helpers every gallery room
// uses (gallery_printf, gallery_cut_at_newline, gallery_trim_right,
// gallery_upper_key, gallery_same_name).
//
// Files are looked up in the current directory (the door's directory).
// Texts are CP437 bytes sent exactly as they stand.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "gallery/gallery.h"

uint16_t sysop_flag = 0;
ChainStartBlock chain_start_block;
int gallery_exit_status = 0;

namespace {
// ---------------------------------------------------------------- texts

const char* const kLeavingTexts[5] = {
    "Please wait, Returning to System...",
    "Carrier Dropped.  Returning to System...",
    "Keyboard Timeout!  Returning to System...",
    "Sysop has requested you back to the board...",
    "Time expired.  Returning to System...",
};

const char* const kPrompts[12] = {
    "Screen Display On",
    "Time Adjusted due to event.",
    "[Press [CR] to Continue]",
    "Sysop has entered chat mode.  Press [ESC] to exit.",
    "Chat mode ended.",
    "Sysop has shelled to DOS.  Please wait.",
    "Sysop has returned from DOS.  Thanks for waiting.",
    "[Enter=none] ",
    "[Enter=yes] ",
    "[Enter=no] ",
    " [Enter] [Y]es [N]o [NS]nonstop? ",
    "More: ",
};

const char kStatusTitle[] = "-=Glyphora=-";
const int16_t kLeavingColour = 14;

const char kChainFileName[] = "CHAIN.TXT";
const char kChainOpenError[] = "Error Opening CHAIN.TXT\n";
const char kDoorOpenError[] = "Error Opening Door, Error level %d.\n";
const char kConsultManual[] = "Consult the manual for information.\n";
const char kSysopList[] = "SYSOP.LST";
const char kConfigFile[] = "glyphora.cfg";
const char kResetColours[] = "\x1b[0;0;0m";

// The forms of the command line.  `glyphdoor --help` prints this on
// standard output; a usage error prints it on standard error.
const char kUsage[] =
    "Usage: glyphdoor DROPFILE [PORTOPTION]  run the door for the caller DROPFILE describes\n"
    "       glyphdoor --nodes                list the nodes running in this gallery directory\n"
    "       glyphdoor --attach NODE          show the local screen of NODE in this terminal,\n"
    "                                        with every local key; Ctrl-] detaches and leaves\n"
    "                                        the node running\n"
    "       glyphdoor --random DROPFILE [PORTOPTION] [--no-wait]\n"
    "       glyphdoor --daily DROPFILE [PORTOPTION] [--no-wait]\n"
    "                                        one piece for the board's logon, then back\n"
    "       glyphdoor --version              the program's version\n"
    "       glyphdoor --help, -h             this text\n"
    "Run in the gallery directory (where glyphora.cfg is).  DROPFILE is a PCBOARD.SYS,\n"
    "CALLINFO.BBS, DORINFOx.DEF, DOOR.SYS, GENERIC.SYS, DOOR32.SYS or CHAIN.TXT, told by\n"
    "its name; PORTOPTION is PORT:F:n (a FOSSIL port) or PORT:base:irq (a UART).\n"
    "Exit status: 0 for every ending after a start, hang-ups included; 1 when the door\n"
    "could not start or finds no glyphora.cfg; 2 for a usage error.\n";
const char kVersion[] = "glyphdoor (Glyphora for Linux) " GLYPHORA_VERSION "\n";
const char kUnknownOption[] = "glyphdoor: unknown option %s";
const char kNoGallery[] =
    "glyphdoor: %s holds no glyphora.cfg and no nodes/: --nodes and --attach look in the current "
    "directory; run them in the gallery directory";
constexpr int kUsageStatus = 2;

// Standard error's word for each start-up failure (the caller's line gets
// "Error Opening Door" as always); %s is the drop file as given.  Each goes
// out through tell_error, which makes outside text fit for a terminal.
const char kCannotOpenDrop[] = "glyphdoor: cannot open drop file %s: %s";
const char kDropUnreadable[] = "glyphdoor: drop file %s is empty, blank or cannot be read";
const char kDropUnknown[] =
    "glyphdoor: %s is no drop file the door knows (PCBOARD.SYS, CALLINFO.BBS, DORINFOx.DEF, DOOR.SYS, "
    "GENERIC.SYS, DOOR32.SYS, CHAIN.TXT)";
const char kBadPortOption[] = "glyphdoor: bad port option %s: PORT:F:n or PORT:base:irq";
const char kNoFossil[] = "glyphdoor: no FOSSIL driver answers (GLYPHDOOR_FOSSIL is %s)";
const char kNoMemory[] = "glyphdoor: out of memory";
const char kOtherLevel[] = "glyphdoor: the door could not start (error level %d)";

const char kAnsiProbe[] = "\x1b[6n";
const char kAutodetecting[] = "ANSi Autodetecting..";
const char kAnsiDetected[] = "Ansi Detected!";
const char kAnsiNotDetected[] = "Ansi Not Detected!";
const char kAnsiRequired[] = "Glyphora requires ANSI GRAPHICS, and it was not detected.";
const char kProceedQuestion[] = "Do you wish to proceed [Y/N]? ";
const char kYes[] = "Yes!";
const char kNo[] = "No!";
const int kProbeSeconds = 5;

// ---------------------------------------------------------------- CHAIN.TXT

constexpr size_t kChainReadBytes = 1024;
constexpr int kChainLines = 32;

// The lines used, 1-based.
constexpr int kLineAlias = 2;
constexpr int kLineSecurity = 11;
constexpr int kLineAnsi = 14;
constexpr int kLineRemote = 15;
constexpr int kLineSeconds = 16;
constexpr int kLineSpeed = 20;
constexpr int kLinePort = 21;
// WWIV writes its instance there; the record's node stays "0" whatever it
// says, and only the node's own name (its work folder and socket) takes it.
constexpr int kLineInstance = 32;

// Copy at most `width` characters of `from` into `to` (width + 1 bytes).
void copy_field(char* to, size_t width, const char* from) {
    size_t n = std::strlen(from);
    if (n > width) n = width;
    std::memcpy(to, from, n);
    to[n] = 0;
}

long decimal(const char* text) { return std::strtol(text, nullptr, 10); }

int16_t minutes_from_seconds(const char* text) {
    while (*text == ' ') text++;
    double minutes = std::trunc(std::strtod(text, nullptr) / 60.0);
    // Out-of-range figures are clamped (converting them would be undefined).
    if (std::isnan(minutes)) return 0;
    if (minutes < -32768.0) return -32768;
    if (minutes > 32767.0) return 32767;
    return int16_t(minutes);
}

// ---------------------------------------------------------------- SYSOP.LST

// DOS text-mode reading: CR LF reads as LF, Ctrl-Z ends the file.
struct TextReader {
    FILE* file = nullptr;
    bool ended = false;
};

int text_getc(TextReader* r) {
    if (r->ended) return EOF;
    int c = std::getc(r->file);
    if (c == '\r') {
        int d = std::getc(r->file);
        if (d == '\n') return '\n';
        if (d != EOF) std::ungetc(d, r->file);
        return '\r';
    }
    if (c == 0x1A || c == EOF) {
        r->ended = true;
        return EOF;
    }
    return c;
}

// fgets of at most size - 1 characters, up to and including a line end.
bool text_gets(TextReader* r, char* buf, int size) {
    int n = 0;
    while (n < size - 1) {
        int c = text_getc(r);
        if (c == EOF) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n > 0;
}

constexpr int kSysopChunk = 25;  // 24 characters and the NUL
}  // namespace

void gallery_check_sysop_list() {
    if (!dos_exists(kSysopList)) return;
    char name[sizeof caller.full_name];
    copy_field(name, sizeof name - 1, caller.full_name);
    door_upper_case(name);
    gallery_trim_right(name);
    // A blank name never makes anyone a sysop: an empty line (or the line
    // end after a line of exactly 24 characters) reads as an empty chunk.
    if (name[0] == 0) return;
    TextReader reader;
    reader.file = dos_fopen(kSysopList, "rb");
    if (!reader.file) return;
    char chunk[kSysopChunk];
    while (text_gets(&reader, chunk, kSysopChunk)) {
        gallery_cut_at_newline(chunk);
        door_upper_case(chunk);
        if (std::strcmp(chunk, name) == 0) sysop_flag = 1;
    }
    std::fclose(reader.file);
}

namespace {

[[noreturn]] void start_failed() {
    std::fputs(kConsultManual, stdout);
    std::fflush(stdout);
    platform_stop();
    std::exit(1);
}

long seconds_of_day() {
    DosDateTime t = platform_now();
    return long(t.hour) * 3600 + long(t.minute) * 60 + long(t.second);
}
}  // namespace

// ---------------------------------------------------------------- entry

int gallery_read_chain_txt(const char* path) {
    int handle = dos_open(path, DosAccess::read, DosShare::deny_none);
    if (handle < 0) return -1;
    static char bytes[kChainReadBytes + 1];
    long got = dos_read(handle, bytes, kChainReadBytes);
    dos_close(handle);
    if (got < 0) got = 0;
    bytes[got] = 0;

    // A line ends at CR LF or at a lone LF (Linux boards write LF, some mix
    // both in one file); a lone CR ends a line too.  Missing lines are empty.
    const char* lines[kChainLines + 1];
    for (const char*& l : lines) l = "";
    int line = 1;
    char* start = bytes;
    for (long i = 0; i < got && line <= kChainLines; i++) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        bool crlf = bytes[i] == '\r' && i + 1 < got && bytes[i + 1] == '\n';
        bytes[i] = 0;
        lines[line++] = start;
        if (crlf) i++;
        start = bytes + i + 1;
    }
    if (line <= kChainLines) lines[line] = start;

    copy_field(caller.full_name, 25, lines[kLineAlias]);
    copy_field(caller.security_text, 4, lines[kLineSecurity]);
    colour_enabled = uint16_t(decimal(lines[kLineAnsi]));
    if (colour_enabled != 0) door_set_ansi(colour_enabled);
    copy_field(caller.connect_speed, 5, lines[kLineSpeed]);
    copy_field(caller.dte_speed, 5, lines[kLineSpeed]);
    copy_field(caller.node_text, 2, "0");
    door_node_name(lines[kLineInstance], std::strlen(lines[kLineInstance]), caller.node_name);

    std::memcpy(chain_start_block.port_text, "COM0:", 6);
    if (decimal(lines[kLineRemote]) != 0) chain_start_block.port_text[3] = lines[kLinePort][0];
    chain_start_block.minutes_left = minutes_from_seconds(lines[kLineSeconds]);
    return 0;
}

namespace {
// One line on standard error (platform_report_line: control bytes from the
// command line or a path are shown as '_').
__attribute__((format(printf, 1, 2))) void tell_error(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform_report_line(text);
}

[[noreturn]] void end_with(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

// --nodes and --attach look in the current directory; outside a gallery they
// say where they looked.
bool in_a_gallery() {
    if (dos_is_file(kConfigFile) || dos_is_directory("nodes")) return true;
    char here[4096] = "";
    if (dos_getcwd(here, sizeof here) != 0) std::snprintf(here, sizeof here, ".");
    tell_error(kNoGallery, here);
    return false;
}

// The forms that never start the door, and the usage errors; false for a start.
bool run_command_form(int argc, char** argv) {
    gallery_logon_piece_form(argc, argv);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        end_with(kUsageStatus);
    }
    const char* word = argv[1];
    int status = 0;
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        std::fputs(kUsage, stdout);
    } else if (std::strcmp(word, "--version") == 0) {
        std::fputs(kVersion, stdout);
    } else if (std::strcmp(word, "--nodes") == 0) {
        status = in_a_gallery() ? door_attach_list_nodes() : 1;
    } else if (std::strcmp(word, "--attach") == 0) {
        status = in_a_gallery() ? door_attach_node(argc > 2 ? argv[2] : nullptr) : 1;
    } else if (std::strncmp(word, "--", 2) == 0) {
        tell_error(kUnknownOption, word);
        std::fputs(kUsage, stderr);
        status = kUsageStatus;
    } else {
        return false;
    }
    end_with(status);
}

// Standard error's line for a start-up failure of door_init.
void tell_start_failure(uint16_t level, const char* given, const char* port_option) {
    switch (level) {
        case 1: {
            bool exclusive = drop_kind == DropKind::pcboard || drop_kind == DropKind::pcboard_old;
            tell_error(kCannotOpenDrop, given, gallery_drop_file_problem(given, exclusive).c_str());
            break;
        }
        case 2:
            tell_error(kDropUnreadable, given);
            break;
        case 3:
            tell_error(kDropUnknown, given);
            break;
        case 7:
            tell_error(kBadPortOption, port_option ? port_option : "");
            break;
        case 8: {
            const char* fossil = dos_getenv("GLYPHDOOR_FOSSIL");
            tell_error(kNoFossil, fossil && *fossil ? fossil : "stdio");
            break;
        }
        case 9:
            tell_error("%s", kNoMemory);
            break;
        default:
            tell_error(kOtherLevel, int(level));
            break;
    }
}
}  // namespace

void gallery_main(int argc, char** argv) {
    run_command_form(argc, argv);
    // The program's own arguments stay as given (ps, pgrep -f and the board's
    // logs show them): the upper-casing below works on a copy.
    const char* given = argv[1];
    static std::string drop_copy;
    drop_copy = given;
    char* drop_file = drop_copy.data();
    const char* port_option = argc > 2 ? argv[2] : nullptr;

    door_upper_case(drop_file);
    if (std::strstr(drop_file, kChainFileName)) {
        if (gallery_read_chain_txt(drop_file) != 0) {
            std::fputs(kChainOpenError, stdout);
            tell_error(kCannotOpenDrop, given, gallery_drop_file_problem(given, false).c_str());
            start_failed();
        }
        record_prefilled = 1;
        drop_kind = DropKind::door_sys;
        drop_file = reinterpret_cast<char*>(&chain_start_block);
    }

    door_status_title = kStatusTitle;
    uint16_t level = door_init(drop_file, port_option);
    if (level != 0) {
        std::printf(kDoorOpenError, int(level));
        tell_start_failure(level, given, port_option);
        start_failed();
    }

    leaving_colour = kLeavingColour;
    door_leaving_texts = kLeavingTexts;
    door_prompts = kPrompts;
    door_ignore_break();
    std::atexit(gallery_at_exit);
    caller.page_length = 0;

    gallery_check_directory();
    gallery_read_config();
    for (const std::string& complaint : gallery_settings_load()) door_sysop_notice(complaint.c_str());
    gallery_check_setup();
    // Only in a gallery: a door started in the wrong directory leaves nothing
    // behind there.
    gallery_tell_attach(door_attach_listen());
    gallery_remove_stale_copies();
    gallery_check_sysop_list();
    gallery_detect_ansi();
    gallery_identify_terminal();
    gallery_count_art();
    gallery_logon_piece();
    gallery_scene_start();
    gallery_draw_menu();
    gallery_menu_loop();
}

void gallery_at_exit() {
    gallery_put_back_piece();
    door_exit();
    // The local console's colours, through DOS so that it reaches the sysop's
    // screen and not the process's standard output (often the caller's line).
    Regs r;
    r.set_ah(0x40);
    r.bx = 1;
    r.cx = uint16_t(sizeof kResetColours - 1);
    r.ptr = kResetColours;
    platform_int(kVecDos, r);
    platform_stop();
    std::fflush(nullptr);
    // exit() inside an exit handler is undefined; leave at once.
    _exit(gallery_exit_status);
}

void gallery_detect_ansi() {
    if (door_leaving.load() != 0 || (local_mode.load() & 1) != 0) return;
    door_cls();
    door_puts(kAutodetecting);
    door_remote_puts(kAnsiProbe);

    long start = seconds_of_day();
    long last = start;
    for (;;) {
        uint16_t key = door_poll_key();
        if (door_leaving.load() != 0) return;
        if (key == 27) {
            gallery_ansi_answered = key_source == 2;
            door_color(11);
            door_puts(kAnsiDetected);
            door_color(9);
            door_flush_input();  // the rest of the terminal's answer
            return;
        }
        long now = seconds_of_day();
        long elapsed = now - start;
        if (elapsed < 0) elapsed += 86400;  // past midnight
        if (elapsed >= kProbeSeconds) break;
        if (now != last) {
            door_puts(".");
            last = now;
        }
    }

    door_puts(kAnsiNotDetected);
    door_newline();
    door_puts(kAnsiRequired);
    door_newline();
    door_puts(kProceedQuestion);
    for (;;) {
        uint16_t key = door_get_key();
        if (door_leaving.load() != 0) return;
        key = gallery_upper_key(key);
        if (key == 'Y') {
            door_puts(kYes);
            door_color(9);
            door_cls();
            return;
        }
        if (key == 'N') {
            door_puts(kNo);
            std::exit(0);
        }
    }
}

namespace {
// The text is cut to size - 1 bytes, as the door's fixed buffers always cut it.
void send_formatted(size_t size, const char* format, va_list args) {
    char text[kLongPrintfBytes];
    std::vsnprintf(text, size < sizeof text ? size : sizeof text, format, args);
    door_puts_ansi(text);
}
}  // namespace

void gallery_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    send_formatted(102, format, args);
    va_end(args);
}

void gallery_printf_long(const char* format, ...) {
    va_list args;
    va_start(args, format);
    send_formatted(kLongPrintfBytes, format, args);
    va_end(args);
}

void gallery_cut_at_newline(char* text) {
    if (char* lf = std::strchr(text, '\n')) *lf = 0;
}

void gallery_trim_right(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && std::strchr(" \t\r\n\v\f", text[n - 1])) text[--n] = 0;
}

uint16_t gallery_upper_key(uint16_t key) { return key >= 'a' && key <= 'z' ? uint16_t(key - 'a' + 'A') : key; }

bool gallery_same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (gallery_upper_key(uint8_t(*a)) != gallery_upper_key(uint8_t(*b))) return false;
    return *a == *b;
}
