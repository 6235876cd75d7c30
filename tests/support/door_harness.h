// End-to-end harness: runs the real glyphdoor (or another of our programs) the
// way a Linux board does, with the caller on standard input and output over a
// socket pair or a pseudo-terminal, optionally a sysop console on a second
// pseudo-terminal (GLYPHDOOR_CONSOLE), in a scratch gallery directory.
//
// Reads wait for a text with a timeout instead of sleeping, so the tests do not
// depend on how fast the machine is.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A scratch directory removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // "" when missing
    bool exists(const std::string& name) const;
};

// Copy the bundled demo gallery (demo/) into dir, with an empty work/ folder.
void copy_demo_gallery(const TempDir& dir);

// The last line of the gallery's main menu: the door waits for a choice.
inline constexpr char kMenuMark[] = "Quit back to BBS";
// What the view choice asks for.
inline constexpr char kViewQuestion[] = "Show which ANSi?";
// The batch download's questions and the pause after a transfer's report,
// each with the colour that follows it where that tells it from other texts.
inline constexpr char kAddPrompt[] = "Add which ANSi to batch [1-";
inline constexpr char kAdded[] = "added to batch transfer.   ";
inline constexpr char kPack[] = "\x1b[1;37m:";
inline constexpr char kChoose[] = "Choose Protocol: \x1b[0;37m";
inline constexpr char kEnterToContinue[] = "[\x1b[1mPress Enter to Continue\x1b[0;34m]\x1b[1;37m: ";

// glyphora.cfg bytes: 245 bytes, NUL-padded paths.
std::string make_config(const std::string& protocol_dir, const std::string& work_dir, bool uploads_live,
                        const std::string& packer_dir);

enum class LineKind { socket_pair, pty, pipe_only };

struct DoorOptions {
    std::string program;   // default: the built glyphdoor
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
    LineKind line = LineKind::socket_pair;
    bool console = false;  // a sysop console pty named by GLYPHDOOR_CONSOLE
    int console_rows = 25;  // its size
    // Run as this user (its own group, no others) instead of the test's: a
    // real user switch, as a board that runs the door as another user than
    // the gallery's owner.  The console pty is handed to that user.
    std::string user;
};

class DoorProcess {
public:
    DoorProcess() = default;
    ~DoorProcess();
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    bool start(const DoorOptions& options);
    pid_t pid() const { return pid_; }

    // The caller's side of the line.
    bool send(const std::string& bytes);
    // Wait until the caller has received `needle` (searched in everything
    // received so far); false on timeout or end of line.
    bool read_until(const std::string& needle, int timeout_ms = 10000);
    // Send a key that answers a wait for any key and read until `needle`,
    // sending it again while `needle` does not come: a key that arrives while
    // the door is still showing a picture is taken by the display's Ctrl-K
    // check and lost, and a loaded machine can stretch that moment.
    bool send_key_until(const std::string& key, const std::string& needle, int tries = 5);
    // Read whatever arrives for `ms` milliseconds (for "nothing more came").
    void drain_for(int ms);
    const std::string& received() const { return line_out_; }
    void clear_received() { line_out_.clear(); }
    void hang_up();  // close the caller's side
    int line_fd() const { return line_fd_; }

    // The sysop console (only with options.console).
    bool console_send(const std::string& bytes);
    bool console_read_until(const std::string& needle, int timeout_ms = 10000);
    const std::string& console_received() const { return console_out_; }

    // Exit status (0..255; 128+signal when killed), or -1 on timeout (the
    // process is then killed).
    int wait_exit(int timeout_ms = 15000);
    bool running();
    void signal(int sig);
    std::string stderr_text() const;

private:
    bool pump(int fd, std::string& into, int timeout_ms);
    pid_t pid_ = -1;
    int line_fd_ = -1;
    int console_fd_ = -1;
    int exit_status_ = -2;
    std::string line_out_;
    std::string console_out_;
    std::string stderr_path_;
};

// Path of a built program: bin("glyphdoor").
std::string bin(const std::string& name);

// A program of ours (options.program, default glyphdoor) with `args` in cwd,
// on a line of that kind: the command-line forms (`--nodes`, `--help`).
bool start_command(DoorProcess& p, const std::string& cwd, std::vector<std::string> args, LineKind kind);

// A sysop's own DSZ-compatible driver as a shell script: `setup` runs first,
// then `send` with $file the last word of the command tail, then the log
// line of a finished transfer of $file is added to the file DSZLOG names.
std::string logging_driver_script(const std::string& setup, const std::string& send);

// `glyphdoor --attach NODE` in cwd on a pseudo-terminal in its usual cooked
// mode, as a sysop's shell leaves it (the harness makes its terminals raw).
// Linux may drop what a program wrote just before the last descriptor of a
// terminal closed, so one more descriptor of it goes to *held, for the test
// to close at its end: the attaching program's last words stay readable.
bool start_attach(DoorProcess& p, const std::string& cwd, const std::string& node, std::vector<int>* held);

// Wait for the door's ANSI probe and answer it as an ANSI terminal does
// (cursor at 1;1); false when no probe came or the answer could not be sent.
bool answer_ansi_probe(DoorProcess& door, int timeout_ms = 10000);

// From the main menu: S, every record, the default form, up to the
// listing's closing pause (the listing is then in received()); false when a
// step did not come.
bool list_all_descriptions(DoorProcess& door);

// A scratch gallery and a door to run in it, both renewed by fresh() so a
// table of cases starts every row from nothing; the old door goes first.
struct RenewableDoor {
    std::unique_ptr<TempDir> dir_ptr = std::make_unique<TempDir>();
    std::unique_ptr<DoorProcess> door_ptr = std::make_unique<DoorProcess>();
    void fresh() {
        door_ptr = std::make_unique<DoorProcess>();
        dir_ptr = std::make_unique<TempDir>();
    }
    TempDir& dir() { return *dir_ptr; }
    DoorProcess& door() { return *door_ptr; }
};
