// The door room of the kit: the caller record, the door's lifecycle, drop
// files, PCBOARD.SYS, time keeping and the local sysop console.
//
// The gallery uses the kit only through the door_ operations declared here and
// in terminal/terminal.h, the caller record, the switches and the two
// replaceable text tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/caller.h"
#include "terminal/terminal.h"

enum class DropKind : uint8_t { pcboard, pcboard_old, door_sys, callinfo, dorinfo, generic_sys, door32 };

// The start block a CHAIN.TXT start hands door_init in place of a path.
struct ChainStartBlock {
    char port_text[6] = "COM0:";
    int16_t minutes_left = 0;
};

extern DropKind drop_kind;
extern uint16_t record_prefilled;

extern const char* const* door_leaving_texts;  // 5 texts, by leaving_reason
extern const char* const door_default_leaving_texts[5];
extern int16_t leaving_colour;
extern const char* door_status_title;
extern std::atomic<uint16_t> screen_disturbed;

// ---------------------------------------------------------------- lifecycle

// drop_file is upper-cased in place; with record_prefilled it points at a
// ChainStartBlock.  Returns 0 or the error level (1, 2, 3, 7, 8, 9).
uint16_t door_init(char* drop_file, const char* port_option);
// Runs once; later calls do nothing.
void door_exit();
// Ctrl-C / Ctrl-Break do nothing from now until com_close puts the break
// vector back (the application's own break handling).
void door_ignore_break();

// ---------------------------------------------------------------- drop files

// Each returns 0 or an error level (1 cannot open, 2 unreadable or empty);
// they set drop_kind and fill `caller`.  Lines end at CR LF or a lone LF; a
// missing line leaves its field at the start value.
uint16_t door_read_door_sys(const char* path);
uint16_t door_read_callinfo(const char* path);
uint16_t door_read_dorinfo(const char* path);
uint16_t door_read_generic_sys(const char* path);
// DOOR32.SYS (comm type, handle, baud, board, user number, real name, alias,
// security, minutes, emulation, node).  door32_comm_type and door32_handle
// keep lines 1 and 2 for door_init, which turns them into the line: comm type
// 0 local, otherwise the handle's descriptor when it is one, else stdio.
uint16_t door_read_door32_sys(const char* path);
extern int door32_comm_type;
extern int door32_handle;  // -1 none
// The line door_init uses for a DOOR32.SYS start, in force until the next
// start: a usable handle becomes the "fd:N" endpoint of COM1 and the FOSSIL
// unless GLYPHDOOR_COM1 / GLYPHDOOR_FOSSIL name one; a comm type of 0 is a
// local start unless GLYPHDOOR_COM1 names a line.
void door32_choose_line();
// The node name (caller.node_name) of a drop file's whole node number,
// `length` bytes of it: blanks and tabs around it trimmed, 1 to 8 ASCII
// letters and digits with the letters lower-cased, else "0".  out holds
// sizeof caller.node_name bytes.  Every reader that finds a node number sets
// caller.node_name from it beside node_text.
void door_node_name(const char* text, size_t length, char* out);
// The shared loader behind the five: at most 4095 bytes, opened deny-none.
uint16_t door_read_text_drop(const char* path, DropKind kind);
// The walk alone, on bytes already in memory (the fuzz target and the tests
// use it): sets local_display to 1, fills `caller` for the kind and sets
// logon_time to the current hh:mm.
void door_walk_text_drop(DropKind kind, const uint8_t* bytes, size_t n);

// ---------------------------------------------------------------- PCBOARD.SYS

extern uint8_t pcboard_image[160];
extern uint16_t pcboard_image_length;  // bytes read; only these are written back
extern int pcboard_handle;             // open and deny-all locked until the write-back; -1 none
// 0, or 1 cannot open (another program holds it), 2 unreadable, empty or
// blank at offsets 9 to 28.  Sets drop_kind pcboard or pcboard_old.
uint16_t door_read_pcboard(const char* path);
// The image taken from bytes already in memory (at most 160 used): 0 or 2.
uint16_t pcboard_parse(const uint8_t* bytes, size_t n);
// Whole part of a Microsoft Binary Format single (older layout's seconds),
// kept within -32767..32767.
int pcboard_mbf_whole(const uint8_t* four);
void pcboard_store_switch(int offset, uint16_t value);  // "-1" or " 0" at 0, 2, 4, 6
void pcboard_store_word(int offset, uint16_t value);    // little-endian
void pcboard_write_back();                              // credit minutes, write, close

// ---------------------------------------------------------------- time keeping

// Whole minutes of the wall clock (platform_now), from hh:mm texts; a
// negative difference has 1440 added once, so intervals may span midnight.
extern char start_date[9];  // MM/DD/YY
extern char start_time[9];  // hh:mm:ss
extern char clock_text[9];  // hh:mm:ss of the last clock reading
void door_time_text(char* out9);
void door_date_text(char* out9);
void door_record_start();
int door_parse_hhmm(const char* text);
int door_minutes_elapsed();
int door_minutes_left();  // may be negative
// On every poll: no file access; PCBOARD.SYS's minutes left follow in the
// image; below zero the door leaves with reason 4 (an earlier reason stays).
void door_check_time();
// Milliseconds until the clock's next minute, when the time check's answer
// changes (at least 1).
unsigned door_ms_to_next_minute();
int door_minutes_to_event();
void door_event_adjust_at_start();  // current PCBOARD.SYS layout only
void door_old_pcboard_minutes();
void door_time_warning();
uint16_t door_seconds_of_day();  // modulo 65536

// ---------------------------------------------------------------- sysop console

// The status line on rows 24-25 of the local screen and the sysop's hot keys.
// The title drawn at the right of row 25 is door_status_title.
extern uint16_t status_mode;     // 1 caller, 2 key help, 3 port status
void door_status_refresh();      // view 1, when the display is on; clears the tick's request
void door_status_clear();        // blank both status rows
// A local key without a character (scan code * 256); 1 when it was a sysop
// key and is used up, 0 when it goes on to the application.
int door_hot_key(uint16_t key_word);

// ---------------------------------------------------------------- chat, shell, programs

// Each of these sets screen_disturbed.
void door_chat();     // until ESC at the console or the leaving flag
void door_shell();    // COMSPEC, else SHELL, else /bin/sh, on the sysop's terminal
void door_suspend();  // tick paused, whole screen open: before a child program
void door_resume();   // port, tick and status line back: after it
// Runs program with tail as its one argument (none when empty), the caller's
// line as its standard input and output; PATH is searched when the name does
// not name a file.  The exit status, or -1 when it cannot be started.
// What the program wrote to its standard error goes to the sysop
// (door_sysop_child_messages), never to the caller.
int door_run_program(const char* program, const char* tail);

// ---------------------------------------------------------------- notices to the sysop

// A problem only the sysop can fix, told once a run (a text given again is
// ignored): one line on standard error ("glyphdoor: " and the text; left out
// where standard error is the caller's line or the sysop's terminal) and on
// the status line, where it takes the caller view's place until the sysop
// has read it with Alt-H.  The caller never sees it.  The text names the
// path, what is wrong and the fix.
void door_sysop_notice(const char* text);
// The oldest notice the sysop has not read yet (nullptr: none), how many are
// unread, and marking it read.
const char* door_notice_unread();
int door_notices_unread();
void door_notice_mark_read();
// Every notice kept this run (at most 8), in order.
int door_notice_count();
const char* door_notice_text(int i);
// A sysop terminal smaller than the 80 x 25 screen gets a notice.
void door_check_console_size();
// Each line a child program wrote to its standard error, as a notice.
void door_sysop_child_messages(const std::string& errors);

// ---------------------------------------------------------------- attaching the sysop's terminal

// The node's socket for `glyphdoor --attach` (platform_attach_listen), named
// by the node, showing the caller's name and minutes left.  Started by the
// application once it knows it runs in a gallery (nothing is made in a
// directory the door was started in by mistake); what became of it is the
// answer.
AttachListenResult door_attach_listen();
// The command-line forms, run in the gallery directory instead of a door
// start; each returns the exit status.
int door_attach_list_nodes();
int door_attach_node(const char* node);
