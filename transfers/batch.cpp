// The batch download screen: the caller queues art numbers, each queued
// picture is staged in this node's own work directory (gallery_work_dir)
// under the name it was uploaded with, and the staged set goes out through the protocol driver, packed into
// one ZIP archive or as separate files.  Also the Y/N/Q question the record
// editor shares.
//
// Conventions:
// - Rows and columns are 1-based (door_goto); colours are numbers of the
//   kit's colour table; texts are CP437 bytes sent exactly as they stand.
// - This node's ANSITAG.LST in the door's directory (gallery_node_file_name:
//   ANSITAG-node1.LST on node 1) lists the queued numbers, one a line ended
//   by CR LF, in the order queued; the protocol driver's log reader pairs
//   this node's delivered files with it.  One list for every node would let
//   a second node's queue replace the first's while its transfer runs.
// - Staging copies are direct copies (dos_copy); staged names come from
//   ANSI.DAT, which callers filled, so they are reduced to plain names first.
// - The door ends through std::exit(0), which runs the gallery's exit
//   handler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "transfers/transfers.h"

namespace {

// ---------------------------------------------------------------- texts

const char kLocalMode[] = "Cannot Download in Local Mode";
const char kTitle[] = "Glyphora batch download";
const char kPrompt[] = "Add which ANSi to batch [1-%u,?,Q]";
const char kCommandLine[] =
    "\x1b[0;31m[\x1b[1mEnter to Start Transfer\x1b[0;31m] [\x1b[1mL to List Queue"
    "\x1b[0;31m] \x1b[0;31m[\x1b[1mC to Clear Queue\x1b[0;31m] [\x1b[1mQ to Quit\x1b[0;31m]";
const char kQueueCleared[] = "Batch Queue now cleared.";
const char kSearching[] = "\x1b[36mSearching for original filename...";
const char kAdded[] = "\x1b[0;36mFound.\r\n  \x1b[1;35mANSi Number \x1b[31m%u \x1b[35madded to batch transfer.   ";
const char kNotQueued[] = "\x1b[0;1;31mThe batch list could not be written.  Please tell the sysop.   ";
// The picture could not be copied into the work directory (in place of
// kAdded, on the same rows).
const char kNotStaged[] =
    "\x1b[0;36mFound.\r\n  \x1b[1;31mANSi Number %u could not be staged.  Please tell the sysop.   ";
// The sysop's local screen only.
const char kSysopNotQueued[] = "Glyphora: ANSITAG.LST could not be written (disk full?); %u was not queued.\r\n";
// For the sysop (local screen and standard error).
const char kSysopNotStaged[] =
    "picture %u could not be copied into the work directory \"%s\" (is it there and writable by the "
    "door's user?); it was not queued";
const char kPackQuestion[] =
    "\x1b[33mPack file(s) together into a ZIP file? \x1b[0;36m[\x1b[1mY\x1b[0;36m/\x1b[1mN\x1b[0;36m/"
    "\x1b[1mQ\x1b[0;36m]\x1b[1;37m:";
const char kPacking[] = "\r\n\x1b[32mPacking files\x1b[0;32m....";
const char kPackError[] = "Error packaging.  Please inform the sysop.\r\n";
const char kListHeader[] = "\x1b[0;1;36mFilename\x1b[5CBytes\r\n";
const char kListTotals[] = "Totals:\x1b[6C\x1b[0;1;33m%8s";

const char kQueueFile[] = "ANSITAG.LST";
const char kInformationName[] = "GLYPHORA.ANS";
const char kPackerName[] = "PKZIP";
const char kAdvert[] = "GLYPHORA.AD";

constexpr int kFirstListRow = 3;
constexpr int kLastListRow = 21;

[[noreturn]] void end_door() { std::exit(0); }

// This node's own work directory as the packer must be given it: a Linux
// path that opens as written (the setting may be spelled the DOS way); empty
// when there is none.
std::string native_work_dir() {
    std::string work = gallery_work_dir();
    return work.empty() ? std::string() : dos_path(work.c_str());
}

// A name in this node's own work directory; empty when it has none.
std::string work_path(const std::string& name) {
    std::string work = native_work_dir();
    return work.empty() ? std::string() : work + "/" + name;
}

// A rule of the queue listing: 12 marks, a blank, 8 marks.
std::string list_rule(char mark) { return std::string(12, mark) + " " + std::string(8, mark); }

void list_headers() {
    door_puts_ansi(kListHeader);
    door_puts_ansi(("\x1b[0;34m" + list_rule('\xdc')).c_str());
}

// ---------------------------------------------------------------- the queue

struct StagedFile {
    std::string number;  // as queued
    std::string name;    // in the work directory
};

struct BatchQueue {
    int list = -1;  // handle of this node's ANSITAG.LST
    int queued = 0;
    bool several = false;
    std::vector<StagedFile> staged;
};

void open_queue_list(BatchQueue* q) {
    char name[32];
    gallery_node_file_name(caller.node_name, kQueueFile, name);
    if (dos_exists(name)) dos_delete(name);
    q->list = dos_create(name, DosLinks::refuse);
}

void close_queue_list(BatchQueue* q) {
    if (q->list >= 0) dos_close(q->list);
    q->list = -1;
}

// One line more in the list; a line that does not go through whole (a full
// disk) is taken out again, so the list never ends in half a number that
// the log reader would pair with a delivered file.
bool append_queue_line(BatchQueue* q, const std::string& number) {
    if (q->list < 0) return true;  // no list: queued all the same, as ever
    std::string line = number + "\r\n";
    long end = dos_seek(q->list, 0, SEEK_END);
    if (end >= 0 && dos_write(q->list, line.data(), line.size()) == long(line.size())) return true;
    if (end >= 0) dos_truncate(q->list, end);
    return false;
}

// The name art `number` is staged under: its upload name, GLYPHORA.ANS for
// the information picture, its number when it has none.  Two pictures
// uploaded under one name cannot share the work directory: the later one is
// staged under its number instead of overwriting the first.  Empty when no
// name is free for it.
std::string staging_name(const BatchQueue& q, const std::string& number) {
    char name[13] = "";
    if (number == "1") {
        std::snprintf(name, sizeof name, "%s", kInformationName);
    } else {
        char stored[13];
        gallery_find_upload_name(number.c_str(), stored);
        gallery_plain_name(stored, name);
    }
    std::vector<std::string> candidates;
    if (name[0] != '\0') candidates.push_back(name);
    candidates.push_back(number);
    for (const std::string& c : candidates) {
        const StagedFile* holder = nullptr;
        for (const StagedFile& s : q.staged)
            if (gallery_same_name(s.name.c_str(), c.c_str())) holder = &s;
        if (holder == nullptr || holder->number == number) return c;
    }
    return std::string();
}

// The file-name part of what was typed: drive, directory and extension go.
std::string typed_number(const char* typed) {
    std::string name = gallery_path_base(typed);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void show_invalid() {
    door_goto(6, 25);
    door_backspaces(25);
    door_goto(6, 34);
    gallery_invalid_input();
}

void add_to_queue(BatchQueue* q, const char* typed) {
    std::string number = typed_number(typed);
    long n = std::strtol(number.c_str(), nullptr, 10);
    if (number.empty() || !dos_is_file(number.c_str()) || n < 1 || n > long(art_count)) {
        show_invalid();
        return;
    }
    door_goto(6, 48);
    door_backspaces(48);
    door_goto(7, 1);
    door_puts_ansi(kSearching);
    std::string name = staging_name(*q, number);
    std::string staged = name.empty() ? std::string() : work_path(name);
    if (!staged.empty()) {
        bool fresh = !dos_exists(staged.c_str());
        long list_end = q->list >= 0 ? dos_seek(q->list, 0, SEEK_END) : -1;
        if (fresh && !append_queue_line(q, number)) {
            gallery_tell_sysop(kSysopNotQueued, unsigned(n));
            door_puts_ansi(kNotQueued);
            return;
        }
        bool copied = dos_copy(number.c_str(), staged.c_str(), DosLinks::refuse) == 0;
        if (!copied) gallery_note_refused_link(number.c_str());
        if (!copied && fresh) {
            // Not there to be sent: neither queued nor counted.
            if (list_end >= 0) dos_truncate(q->list, list_end);
            staged.clear();
        } else if (fresh) {
            q->queued++;
            q->staged.push_back({number, name});
        }
    }
    if (staged.empty() && !name.empty()) {
        char text[kLongPrintfBytes];
        std::snprintf(text, sizeof text, kSysopNotStaged, unsigned(n), gallery_config.work_dir);
        door_sysop_notice(text);
        gallery_printf(kNotStaged, unsigned(n));
        return;
    }
    gallery_printf(kAdded, unsigned(n));
    if (q->queued == 2) q->several = true;
}

void clear_queue(BatchQueue* q) {
    door_color(14);
    door_goto(6, 48);
    gallery_clear_workdir();
    door_backspaces(48);
    door_puts(kQueueCleared);
    door_goto(5, 1);
    door_puts(std::string(75, ' ').c_str());
    close_queue_list(q);
    open_queue_list(q);
    q->queued = 0;
    q->several = false;
    q->staged.clear();
}

// Runs the packer with one command tail; its exit status or -1.  What it
// says on standard error goes to the sysop when `heard`.
int run_packer(const std::string& program, const char* tail, bool heard = true) {
    const char* const argv[] = {program.c_str(), tail, nullptr};
    std::string errors;
    int status = dos_spawn(program.c_str(), argv, false, ChildConsole::none, heard ? &errors : nullptr);
    door_sysop_child_messages(errors);
    return status;
}

}  // namespace

// ---------------------------------------------------------------- the screen

void gallery_batch_download() {
    if (local_mode.load() != 0) {
        door_goto(11, 24);
        door_color(9);
        door_puts(kLocalMode);
        door_newline();
        gallery_pause();
        return;
    }
    if (door_leaving.load() == 0) {
        door_newline();
        door_color(9);
        gallery_batch_box();
    }

    BatchQueue q;
    open_queue_list(&q);
    bool redrawn = false;
    bool started = false;
    while (door_leaving.load() == 0 && !started) {
        if (redrawn) gallery_batch_box();
        if (q.queued == 1 || (redrawn && q.queued >= 1)) {
            door_goto(5, 1);
            door_puts_ansi(kCommandLine);
        }
        redrawn = false;
        door_goto(4, 25);
        door_color(14);
        gallery_printf(kPrompt, unsigned(art_count));
        door_puts("       ");
        door_backspaces(5);
        char typed[6] = "";
        door_input(typed, 5);
        if (door_leaving.load() != 0) break;
        for (char* p = typed; *p; p++) *p = char(gallery_upper_key(uint8_t(*p)));

        if (std::strcmp(typed, "?") == 0) {
            door_cls();
            listing_embedded = 1;
            gallery_list_descriptions();
            redrawn = true;
        } else if (std::strcmp(typed, "L") == 0 && q.queued > 0) {
            door_cls();
            gallery_list_queue();
            redrawn = true;
        } else if (std::strcmp(typed, "C") == 0 && q.queued > 0) {
            clear_queue(&q);
        } else if (std::strcmp(typed, "Q") == 0) {
            gallery_clear_workdir();
            close_queue_list(&q);
            return;
        } else if (typed[0] == '\0' && q.queued > 0) {
            started = true;
        } else {
            add_to_queue(&q, typed);
        }
    }
    close_queue_list(&q);

    if (started) {
        door_goto(9, 13);
        door_puts_ansi(kPackQuestion);
        int answer = gallery_ask_ynq();
        if (answer == 0) {
            door_puts_ansi(kPacking);
            if (gallery_pack_queue() == 0) {
                q.several = false;
                door_cls();
            } else {
                door_color(12);
                door_puts(kPackError);
                gallery_pause();
                gallery_clear_workdir();
                return;
            }
        } else if (answer == 2) {
            gallery_clear_workdir();
            return;
        }
        door_cls();
        if (!q.several) {
            gallery_single_protocol_menu();
            DosFind f;
            std::string pattern = work_path("*.*");
            if (dos_find_first(pattern.c_str(), &f) == 0) {
                std::string first = f.name;
                dos_find_close(&f);
                gallery_send_files(0, first.c_str());
            } else {
                dos_find_close(&f);
            }
        } else {
            gallery_batch_protocol_menu();
            gallery_send_files(1, "*.*");
        }
    }
    gallery_clear_workdir();
    if (door_leaving.load() != 0) end_door();
}

void gallery_batch_box() {
    door_cls();
    door_color(1);
    door_goto(1, 1);
    door_puts(("\xda" + std::string(77, '\xc4') + "\xbf").c_str());
    door_goto(2, 1);
    door_puts("\xb3");
    door_goto(2, 26);
    door_color(15);
    door_puts(kTitle);
    door_color(1);
    door_goto(2, 79);
    door_puts("\xb3");
    door_goto(3, 1);
    door_puts(("\xc0" + std::string(77, '\xc4') + "\xd9").c_str());
}

int gallery_ask_ynq() {
    for (;;) {
        uint16_t key = gallery_upper_key(door_get_key());
        if (door_leaving.load() != 0) end_door();
        int answer = key == 'Y' ? 0 : key == 'N' ? 1 : key == 'Q' ? 2 : -1;
        if (answer < 0) continue;
        door_color(14);
        gallery_printf(" %c", char(key));
        return answer;
    }
}

void gallery_find_upload_name(const char* number, char* out13) {
    out13[0] = '\0';
    if (gallery_find_record(number) < 0) return;
    gallery_record_text(out13, current_record.upload_name, sizeof current_record.upload_name - 1);
}

void gallery_list_queue() {
    list_headers();
    uint32_t total = 0;
    int row = kFirstListRow;
    DosFind f;
    std::string pattern = work_path("*.*");
    if (dos_find_first(pattern.c_str(), &f) == 0) {
        do {
            total += uint32_t(f.size);
            std::string name = f.name, extension;
            size_t dot = name.find_last_of('.');
            if (dot != std::string::npos && dot > 0) {
                extension = name.substr(dot);
                name.erase(dot);
            }
            char size_text[16];
            std::snprintf(size_text, sizeof size_text, "%ld", f.size);
            door_color(15);
            door_goto(row, 1);
            gallery_printf("%s", name.c_str());
            door_goto(row, 9);
            gallery_printf("%s", extension.c_str());
            door_color(14);
            door_goto(row, 14);
            gallery_printf("%8s", size_text);
            if (row == kLastListRow) {
                door_newline();
                gallery_pause();
                door_cls();
                list_headers();
                row = kFirstListRow;
            } else {
                row++;
            }
        } while (dos_find_next(&f) == 0);
    }
    dos_find_close(&f);
    door_puts_ansi(("\r\n\x1b[0;34m" + list_rule('\xdf') + "\r\n").c_str());
    door_color(11);
    char total_text[16];
    std::snprintf(total_text, sizeof total_text, "%u", unsigned(total));
    gallery_printf(kListTotals, total_text);
    door_get_key();
}

int gallery_pack_queue() {
    std::srand(unsigned(std::time(nullptr)));
    int r = std::rand() % 100;
    int h = platform_now().hundredths;
    std::string program = gallery_find_program(gallery_config.packer_dir, kPackerName);
    std::string work_text = native_work_dir();
    if (work_text.empty()) return 1;
    const char* work = work_text.c_str();
    char tail[512];
    std::snprintf(tail, sizeof tail, "%s/GLY%d%d.ZIP %s/*.* -m", work, r, h, work);
    int status = run_packer(program, tail);
    // The advert as it is spelled in the gallery directory.
    std::string advert = dos_path(kAdvert);
    std::snprintf(tail, sizeof tail, "%s/GLY%d%d.ZIP -a %s", work, r, h, advert.c_str());
    // The advert is optional: the packer's word that it is missing is no news.
    run_packer(program, tail, dos_exists(kAdvert));
    return status != 0 ? 1 : 0;
}
