// The protocol driver seen from the door: the download protocol menus, the
// driver's command tails in both directions, running it from this node's
// work directory with DSZLOG pointing at this node's log in the door's
// directory, reading that log and counting each delivered picture in
// ANSI.DAT.
//
// Conventions:
// - The door's current directory is its start directory at all times except
//   while the driver runs.  Every path handed to the driver (its program
//   path, DSZLOG) is a plain Linux path that opens as written: a driver other
//   than the bundled dsz knows nothing of DOS spellings.
// - The driver is found as DSZ (or dsz) in the protocol driver directory; an
//   empty directory setting means the directory the door itself was started
//   from, where the bundled driver is installed.
// - The log and the queue list it is paired with are this node's own
//   (gallery_node_file_name), so that two nodes downloading at once neither
//   delete each other's log nor count by another node's queue.
// - Counting takes the gallery-wide lock for each record it changes, never
//   during a transfer.
// - Texts are CP437 bytes sent exactly as they stand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transfers/transfers.h"

namespace {

// ---------------------------------------------------------------- texts

const char kChooseProtocol[] = "\x1b[29CChoose Protocol: ";
const char kReadySendNamed[] = "\r\nReady to Send %s (Press Ctrl-X a few times to abort)";
const char kReadySendBatch[] = "\r\nReady to Send ANSi files (Press Ctrl-X a few times to abort)";
const char kTransferCompleted[] = "\r\n\x1b[0;1;35mTransfer Completed.\r\n";
const char kPressEnterSend[] = "\x1b[0;34m[\x1b[1mPress Enter to Continue\x1b[0;34m]\x1b[1;37m: ";
const char kSerialNumber[] = "Your protocol driver reports your serial number as %d.\r\n\r\n";
const char kLogFileName[] = "\x1b[1;37m%s \x1b[0;32m-\x1b[1m>  ";
const char kLogAborted[] = "Aborted.\r\n";
const char kLogFinished[] = "Finished.  \x1b[31m%u \x1b[0;31mcps   \x1b[1;36mUpdating file records";
const char kLogDone[] = "\x1b[0;36m...\x1b[1;36mDone\x1b[0;36m.\r\n";
const char kReadyReceiveOne[] = "Ready to Receive ANSi (Press Ctrl-X a few times to abort)";
const char kReadyReceiveMany[] = "Ready to Receive Multiple ANSi's (Press Ctrl-X a few times to abort)";
const char kTransferAborted[] = "Transfer aborted.\r\n";
const char kPressEnterReceive[] = "\x1b[0;34m[\x1b[1mPress Enter to continue\x1b[0;34m]";
// No log came back from the driver: the caller is not told of a clean
// success that nobody can vouch for.
const char kNoReport[] = "\x1b[0;1;31mYour download could not be checked or counted.  Please tell the sysop.\r\n";
// The sysop's local screen only.
const char kCountNotWritten[] = "Glyphora: the download count of %u could not be written to ANSI.DAT.\r\n";
// For the sysop (local screen and standard error); %s the path concerned.
const char kSysopLogUnwritable[] =
    "the transfer log %s cannot be written (can the door's user write the gallery directory?); "
    "downloads are not counted";
const char kSysopNoLog[] = "the protocol driver left no transfer log %s; the download was not checked or counted";
const char kSysopNoWorkdir[] =
    "no work directory of this node's own under \"%s\" (is it there and writable by the door's user?); "
    "nothing was sent or received";

// The keys of a protocol menu whose screen the sysop has not supplied: one
// line each, in the colours of the door's other small menus.
const char kMenuKeyLine[] = "\x1b[29C\x1b[0;36m[\x1b[1m%c\x1b[0;36m] \x1b[1;33m%s\r\n";
const char kMenuKeysEnd[] = "\r\n";
struct MenuKey {
    char key;
    const char* name;
};
const MenuKey kMenuKeys[] = {
    {.key = 'X', .name = "Xmodem"},
    {.key = 'C', .name = "Xmodem-CRC"},
    {.key = 'Y', .name = "Ymodem batch"},
    {.key = 'Z', .name = "Zmodem"},
    {.key = 'Q', .name = "Quit, no transfer"},
};

const char kSingleMenuFile[] = "PROT3.ANS";
const char kBatchMenuFile[] = "PROT2.ANS";
const char kLogFile[] = "DSZLOG.TXT";
const char kQueueFile[] = "ANSITAG.LST";
const char kDataFile[] = "ANSI.DAT";
const char kDriverName[] = "DSZ";
const char kLogVariable[] = "DSZLOG";
// The bundled driver escapes every control byte while this is "1"
// (glyphora.ini's escape_controls); other drivers never look at it.
const char kEscapeVariable[] = "GLYPHDOOR_ESCAPE_CONTROLS";

// ---------------------------------------------------------------- tables

struct SendProtocol {
    char key;
    bool in_batch;     // offered when several files go
    const char* tail;  // port, files
};
// XMODEM with CRC is the same command: the receiving side picks CRC.
const SendProtocol kSendProtocols[] = {
    {.key = 'X', .in_batch = false, .tail = "port %s sx %s"},
    {.key = 'C', .in_batch = false, .tail = "port %s sx %s"},
    {.key = 'Y', .in_batch = true, .tail = "port %s sb -k %s"},
    {.key = 'Z', .in_batch = true, .tail = "port %s sz -m %s"},
};

struct ReceiveProtocol {
    char key;
    bool one_file;        // a name is asked and the exit status judged
    const char* command;  // after "port N "
};
const ReceiveProtocol kReceiveProtocols[] = {
    {.key = 'C', .one_file = true, .command = "rc %s"},
    {.key = 'X', .one_file = true, .command = "rx %s"},
    {.key = 'Y', .one_file = false, .command = "restrict rb -k"},
    {.key = 'Z', .one_file = false, .command = "restrict rz -m"},
};

constexpr uint16_t kEnter = 13;
constexpr uint16_t kCan = 0x18;
constexpr int kSettleSeconds = 3;
// A log holds a line per file of one batch; anything past this is no log of
// ours and is not read further.
constexpr long kMaxLogBytes = 1L << 20;
constexpr size_t kMaxQueueLines = 10000;

// ---------------------------------------------------------------- helpers

// A variable of the environment set for one run of the driver: afterwards
// it has its old value again, or is gone when it had none.
struct DriverVariable {
    const char* name;
    bool had = false;
    std::string before;
    DriverVariable(const char* variable, const char* value) : name(variable) {
        const char* old = dos_getenv(name);
        had = old != nullptr;
        if (had) before = old;
        dos_setenv(name, value);
    }
    ~DriverVariable() { dos_setenv(name, had ? before.c_str() : nullptr); }
    DriverVariable(const DriverVariable&) = delete;
    DriverVariable& operator=(const DriverVariable&) = delete;
};

const char* escape_setting() { return gallery_settings.escape_controls ? "1" : "0"; }

void tell_sysop(const char* format, const char* path) {
    char text[kLongPrintfBytes];
    std::snprintf(text, sizeof text, format, path);
    door_sysop_notice(text);
}

// Whether the driver will be able to create the log: made and removed again.
bool log_can_be_written(const std::string& path) {
    int h = dos_create(path.c_str());
    if (h < 0) return false;
    dos_close(h);
    dos_delete(path.c_str());
    return true;
}

// The Enter waits after a transfer.  A caller's transfer program may still
// (or only now) be sending: its bytes hold CRs, so an Enter that more bytes
// follow at once, or a CAN (every protocol's cancel, and ZMODEM's escape
// byte), tells it to stop instead.
void wait_for_enter() {
    while (door_leaving.load() == 0) {
        uint16_t key = door_get_key();
        if (key == kEnter && !door_enter_starts_protocol()) return;
        if (key == kEnter || key == kCan) door_cancel_transfer();
    }
}

// The plain wait after a download, in ticks so that a faster tick
// (GLYPHDOOR_TICK_MS) shortens it; no key is read.
void settle_wait() {
    uint64_t ticks = uint64_t(kSettleSeconds) * 1000 / 55;
    uint64_t until = platform_tick_count() + ticks;
    while (platform_tick_count() < until && door_leaving.load() == 0) platform_idle_wait();
}

bool is_absolute(const char* path) {
    return path[0] == '/' || path[0] == '\\' ||
           (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':');
}

// Enter this node's work directory from `home`.  It must be a directory of
// its own: the driver sends "*.*" from it and receives into it, which in the
// gallery directory (or one that holds it) would hand out or clutter the
// gallery's own files, and in another node's would send or take in that
// node's files.  False, still in `home`, when it is not.
bool enter_workdir(const std::string& home) {
    std::string work = gallery_work_dir();
    if (work.empty() || dos_chdir(work.c_str()) != 0) return false;
    char here[4096] = "";
    if (dos_getcwd(here, sizeof here) != 0) {
        dos_chdir(home.c_str());
        return false;
    }
    std::string w = here;
    bool holds_gallery = w == "/" || w == home ||
                         (home.size() > w.size() && home.compare(0, w.size(), w) == 0 && home[w.size()] == '/');
    if (holds_gallery) {
        dos_chdir(home.c_str());
        return false;
    }
    return true;
}

std::string current_directory() {
    char buf[4096] = "";
    if (dos_getcwd(buf, sizeof buf) != 0) return std::string();
    return buf;
}

// ---------------------------------------------------------------- log pattern

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct LogCursor {
    const char* text;
    size_t length;
    size_t pos;
    bool at_end() const { return pos >= length; }
    void skip_space() {
        while (!at_end() && is_space(text[pos])) pos++;
    }
};

// A %u or %d conversion: optional sign, at least one digit; the value wraps
// as the 16-bit field the door keeps it in.
bool scan_number(LogCursor* c, uint16_t* out) {
    c->skip_space();
    size_t p = c->pos;
    bool negative = false;
    if (p < c->length && (c->text[p] == '+' || c->text[p] == '-')) negative = c->text[p++] == '-';
    if (p >= c->length || c->text[p] < '0' || c->text[p] > '9') return false;
    uint16_t v = 0;
    while (p < c->length && c->text[p] >= '0' && c->text[p] <= '9') v = uint16_t(v * 10u + unsigned(c->text[p++] - '0'));
    c->pos = p;
    *out = negative ? uint16_t(0u - v) : v;
    return true;
}

bool scan_word(LogCursor* c, const char* word) {
    c->skip_space();
    size_t n = std::strlen(word);
    if (c->length - c->pos < n || std::memcmp(c->text + c->pos, word, n) != 0) return false;
    c->pos += n;
    return true;
}

bool scan_name(LogCursor* c, char* out, size_t room) {
    c->skip_space();
    size_t n = 0;
    while (!c->at_end() && !is_space(c->text[c->pos]) && n + 1 < room) out[n++] = c->text[c->pos++];
    out[n] = '\0';
    return n > 0;
}

// ---------------------------------------------------------------- counting

// Decimal value of a queue line that can name a record (2 to 9999, digits
// only); 0 otherwise.
uint32_t record_number(const char* text) {
    uint32_t v = gallery_number_text_value(text, SIZE_MAX);
    return v >= 2 ? v : 0;
}

// Name and extension of what the driver reports, as the record would hold it.
void sent_file_name(const char* sent, char* out13) { std::snprintf(out13, 13, "%s", gallery_path_base(sent)); }

// Whether the record may be the one a file of this name was staged from: its
// upload name as stored or as reduced for staging, or, for a picture staged
// under its number, the number text.
bool record_sent_as(const GalleryRecord& r, const char* sent) {
    char name[13];
    sent_file_name(sent, name);
    char stored[14];
    gallery_record_text(stored, r.upload_name, sizeof r.upload_name);
    if (std::strcmp(stored, name) == 0) return true;
    char staged[13];
    gallery_plain_name(stored, staged);
    if (staged[0] != '\0' && std::strcmp(staged, name) == 0) return true;
    return gallery_record_number_is(r, name);
}

// Read the record of `number` from ANSI.DAT without changing anything.
bool peek_record(const char* number, GalleryRecord* out) {
    uint32_t n = record_number(number);
    if (n == 0) return false;
    int h = gallery_open_own(kDataFile, DosAccess::read);
    if (h < 0) return false;
    bool got = dos_seek(h, long(n - 2) * long(sizeof(GalleryRecord)), SEEK_SET) >= 0 &&
               dos_read(h, out, sizeof *out) == long(sizeof *out);
    dos_close(h);
    return got;
}

// This node's name for one of the files above.
std::string node_file(const char* file) {
    char name[32];
    gallery_node_file_name(caller.node_name, file, name);
    return name;
}

// Queue lines of this node's ANSITAG.LST, read as "%s\n" reads them: words.
std::vector<std::string> read_queue() {
    std::vector<std::string> lines;
    FILE* f = dos_fopen(node_file(kQueueFile).c_str(), "r");
    if (f == nullptr) return lines;
    std::string word;
    for (int c; (c = std::fgetc(f)) != EOF && c != 0x1A;) {
        if (is_space(char(c))) {
            if (!word.empty() && lines.size() < kMaxQueueLines) lines.push_back(word);
            word.clear();
        } else if (word.size() < 127) {
            word += char(c);
        }
    }
    if (!word.empty() && lines.size() < kMaxQueueLines) lines.push_back(word);
    std::fclose(f);
    return lines;
}

// The whole log, as the text stream the pattern reads (Ctrl-Z ends it).
std::string read_log() {
    std::string text;
    int h = dos_open(node_file(kLogFile).c_str(), DosAccess::read, DosShare::deny_none);
    if (h < 0) return text;
    char buf[4096];
    for (long got; (got = dos_read(h, buf, sizeof buf)) > 0 && long(text.size()) < kMaxLogBytes;)
        text.append(buf, size_t(got));
    dos_close(h);
    if (long(text.size()) > kMaxLogBytes) text.resize(size_t(kMaxLogBytes));
    size_t eof = text.find('\x1a');
    if (eof != std::string::npos) text.resize(eof);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- menus

void gallery_show_protocol_menu(const char* screen, const char* keys) {
    if (dos_exists(screen)) {
        door_show_file(screen);
    } else {
        for (const MenuKey& k : kMenuKeys)
            if (std::strchr(keys, k.key) != nullptr) gallery_printf(kMenuKeyLine, k.key, k.name);
        door_puts_ansi(kMenuKeysEnd);
    }
    door_color(14);
    door_puts_ansi(kChooseProtocol);
    door_color(7);
}

void gallery_single_protocol_menu() { gallery_show_protocol_menu(kSingleMenuFile, kSingleMenuKeys); }

void gallery_batch_protocol_menu() {
    caller.page_length = 0;
    gallery_show_protocol_menu(kBatchMenuFile, kBatchMenuKeys);
}

std::string gallery_find_program(const char* directory, const char* name) {
    std::string upper_name = name, lower_name = name;
    for (char& c : upper_name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (char& c : lower_name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    auto holds = [&](const std::string& dir) {
        for (const std::string& n : {upper_name, lower_name})
            if (dos_is_executable(dos_path((dir + "/" + n).c_str()).c_str())) return true;
        return false;
    };
    std::string dir;
    if (directory == nullptr || directory[0] == '\0') {
        // The helpers as installed (libexec/glyphora beside the door's bin/),
        // else beside the door (a build tree).
        dir = dos_program_directory();
        std::string installed = dir + "/" GLYPHORA_LIBEXEC_FROM_BIN;
        if (!holds(dir) && holds(installed)) dir = installed;
    } else if (is_absolute(directory)) {
        dir = directory;
    } else {
        // The driver runs from the work directory: a relative setting must
        // still mean the directory it names from the door's.
        dir = current_directory() + "/" + directory;
    }
    for (const std::string& n : {upper_name, lower_name}) {
        std::string path = dos_path((dir + "/" + n).c_str());
        if (dos_is_executable(path.c_str())) return path;
    }
    return dos_path((dir + "/" + upper_name).c_str());
}

// ---------------------------------------------------------------- sending

void gallery_send_files(int batch, const char* files) {
    const SendProtocol* chosen = nullptr;
    uint16_t key = 0;
    while (chosen == nullptr) {
        key = gallery_upper_key(door_get_key());
        if (door_leaving.load() != 0) return;
        if (key == 'Q') break;
        for (const SendProtocol& p : kSendProtocols)
            if (p.key == key && (batch == 0 || p.in_batch)) chosen = &p;
    }
    gallery_printf("%c", char(key));
    if (chosen == nullptr) return;

    char tail[512];
    std::snprintf(tail, sizeof tail, chosen->tail, caller.com_port_text, files);

    std::string home = current_directory();
    std::string program = gallery_find_program(gallery_config.protocol_dir, kDriverName);
    // The driver opens DSZLOG as written, from the work directory.
    std::string log_path = home + "/" + node_file(kLogFile);
    if (dos_exists(log_path.c_str())) dos_delete(log_path.c_str());
    // Once the sysop has heard why nothing can be counted, a missing log
    // is no news.
    bool sysop_told = false;
    if (!log_can_be_written(log_path)) {
        tell_sysop(kSysopLogUnwritable, log_path.c_str());
        sysop_told = true;
    }

    door_color(9);
    if (std::strstr(files, ".ZIP") != nullptr || batch == 0)
        gallery_printf_long(kReadySendNamed, files);
    else
        door_puts_ansi(kReadySendBatch);

    // Without a work directory of its own nothing is sent: no log is
    // written, so nothing is counted either.
    if (enter_workdir(home)) {
        int status = 0;
        {
            DriverVariable log(kLogVariable, log_path.c_str());
            DriverVariable escape(kEscapeVariable, escape_setting());
            status = door_run_program(program.c_str(), tail);
        }
        dos_chdir(home.c_str());
        // The log alone decides what was delivered; a driver that failed
        // may leave the caller's program waiting or sending.
        if (status != 0) door_cancel_transfer();
    } else {
        tell_sysop(kSysopNoWorkdir, gallery_config.work_dir);
        sysop_told = true;
    }

    settle_wait();
    door_cls();
    door_puts_ansi(kTransferCompleted);
    if (gallery_read_transfer_log(batch) != 0) {
        door_puts_ansi(kNoReport);
        if (!sysop_told) tell_sysop(kSysopNoLog, log_path.c_str());
    }
    door_puts_ansi(kPressEnterSend);
    wait_for_enter();
}

// ---------------------------------------------------------------- the log

int gallery_parse_log_line(const char* text, size_t length, size_t* pos, TransferLogLine* line) {
    LogCursor c{text, length, *pos};
    int fields = 0;
    uint16_t v = 0;
    // "%c" takes the very next byte, blank or not; the "\n" ending the
    // pattern has skipped the previous line's end already.
    if (c.at_end()) return 0;
    line->result = text[c.pos++];
    fields++;
    do {
        if (!scan_number(&c, &v)) break;
        line->bytes = v;
        fields++;
        if (!scan_number(&c, &v)) break;
        line->bps = v;
        fields++;
        if (!scan_word(&c, "bps") || !scan_number(&c, &v)) break;
        line->cps = v;
        fields++;
        if (!scan_word(&c, "cps") || !scan_number(&c, &v)) break;
        line->errors = v;
        fields++;
        if (!scan_word(&c, "errors") || !scan_number(&c, &v)) break;
        line->flow_stops = v;
        fields++;
        if (!scan_number(&c, &v)) break;
        line->block_size = int16_t(v);
        fields++;
        if (!scan_name(&c, line->name, sizeof line->name)) break;
        fields++;
        if (!scan_number(&c, &v)) break;
        line->serial = int16_t(v);
        fields++;
        c.skip_space();
    } while (false);
    *pos = c.pos;
    return fields;
}

int gallery_read_transfer_log(int batch) {
    if (!dos_exists(node_file(kLogFile).c_str())) return 1;
    std::string log = read_log();
    std::vector<std::string> queue = read_queue();
    std::vector<bool> used(queue.size(), false);
    size_t next_queue = 0;  // the first line not yet used, in queue order

    TransferLogLine line;
    size_t pos = 0;
    int fields = gallery_parse_log_line(log.data(), log.size(), &pos, &line);
    door_color(11);
    gallery_printf(kSerialNumber, int(line.serial));

    while (fields == 9) {
        gallery_printf_long(kLogFileName, line.name);
        door_color(14);
        if (gallery_upper_key(uint8_t(line.result)) == 'E') {
            door_puts_ansi(kLogAborted);
        } else {
            gallery_printf_long(kLogFinished, unsigned(line.cps));
            door_puts_ansi(kLogDone);
            if (std::strstr(line.name, ".ZIP") != nullptr && batch == 0) {
                // One archive holds every queued picture.
                for (size_t i = next_queue; i < queue.size(); i++) {
                    if (used[i]) continue;
                    used[i] = true;
                    gallery_count_download(queue[i].c_str(), line.name, 1);
                }
                next_queue = queue.size();
            } else {
                // The driver sends a batch in name order, the queue is in the
                // order the caller chose: a delivered file is paired with the
                // first unused queue line whose record it came from, so no
                // delivery is lost to the two orders differing.
                size_t pick = queue.size();
                GalleryRecord r;
                for (size_t i = next_queue; i < queue.size() && pick == queue.size(); i++)
                    if (!used[i] && peek_record(queue[i].c_str(), &r) && gallery_record_number_is(r, queue[i].c_str()) &&
                        record_sent_as(r, line.name))
                        pick = i;
                if (pick == queue.size() && batch == 0) {
                    // One file sent by name: its queue line, whatever it says.
                    while (next_queue < queue.size() && used[next_queue]) next_queue++;
                    pick = next_queue;
                }
                if (pick < queue.size()) {
                    used[pick] = true;
                    gallery_count_download(queue[pick].c_str(), line.name, 2);
                }
                while (next_queue < queue.size() && used[next_queue]) next_queue++;
            }
        }
        line = TransferLogLine{};
        fields = gallery_parse_log_line(log.data(), log.size(), &pos, &line);
    }
    return 0;
}

void gallery_count_download(const char* number, const char* sent_name, int mode) {
    uint32_t n = record_number(number);
    if (n == 0) return;  // art number 1 and anything that is no number have no record
    GalleryDataLock lock;
    if (!lock.held) return;
    int h = gallery_open_own(kDataFile, DosAccess::read_write);
    if (h < 0) return;
    long offset = long(n - 2) * long(sizeof(GalleryRecord));
    GalleryRecord r;
    if (dos_seek(h, offset, SEEK_SET) >= 0 && dos_read(h, &r, sizeof r) == long(sizeof r)) {
        bool match = gallery_record_number_is(r, number);
        if (match && mode == 2) match = record_sent_as(r, sent_name);
        if (match) {
            r.downloads = uint16_t(r.downloads + 1);
            if (!gallery_write_record(h, offset, r)) gallery_tell_sysop(kCountNotWritten, unsigned(n));
        }
    }
    dos_close(h);
}

// ---------------------------------------------------------------- receiving

int gallery_receive_files(char key, const char* name) {
    const ReceiveProtocol* p = nullptr;
    for (const ReceiveProtocol& r : kReceiveProtocols)
        if (r.key == key) p = &r;
    if (p == nullptr) return 0;

    char command[64];
    std::snprintf(command, sizeof command, p->command, name != nullptr ? name : "");
    char tail[128];
    std::snprintf(tail, sizeof tail, "port %s %s", caller.com_port_text, command);

    door_color(9);
    door_newline();
    door_puts_ansi(p->one_file ? kReadyReceiveOne : kReadyReceiveMany);

    std::string home = current_directory();
    std::string program = gallery_find_program(gallery_config.protocol_dir, kDriverName);
    bool failed = true;
    if (enter_workdir(home)) {
        int status = 0;
        {
            DriverVariable escape(kEscapeVariable, escape_setting());
            status = door_run_program(program.c_str(), tail);
        }
        failed = p->one_file && status != 0;
        DosFind f;
        if (dos_find_first("*.*", &f) != 0) failed = true;
        dos_find_close(&f);
        dos_chdir(home.c_str());
    } else {
        tell_sysop(kSysopNoWorkdir, gallery_config.work_dir);
    }
    if (!failed) return 1;

    // The caller's program may have started, or be sending still.
    door_cancel_transfer();
    door_newline();
    door_color(12);
    door_puts(kTransferAborted);
    door_puts_ansi(kPressEnterReceive);
    wait_for_enter();
    return 0;
}
