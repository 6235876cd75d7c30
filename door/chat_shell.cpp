// The sysop's chat with the caller, the sysop's shell and the running of
// external programs (the protocol driver) with the door's timed work paused.
//
// Conventions:
// - Foreground only.  The tick pause and the UART re-initialisation are
//   switched under the interrupt lock so the tick never sees half a change.
// - Every one of these takes the application's screen away, so each sets
//   screen_disturbed for the application to repaint.
// - Child programs run from an argument vector, never through a shell.
#include <cstring>
#include <string>

#include "door/door.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

enum PromptSlot : int { kChatBegins = 3, kChatEnds = 4, kShellBegins = 5, kShellEnds = 6 };

uint8_t saved_attribute = 7;  // across a child program

// A hot key pressed inside chat reaches the dispatcher again; a second chat
// inside the first would leave the sysop needing one ESC per F10 pressed.
bool chat_active = false;

void chat_echo(uint16_t key) {
    door_putc(uint8_t(key));
    if (key == kCr) door_putc(kLf);
}

// COMSPEC names the interpreter as on DOS; a Linux sysop usually has only SHELL.
const char* shell_program() {
    const char* names[] = {"COMSPEC", "SHELL"};
    for (const char* name : names) {
        const char* value = dos_getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "/bin/sh";
}

// A child sees its own path in argv[0] and may open files beside it: a path
// is handed over as the Linux path that names the file, a bare name (looked
// up in PATH) as it is.
std::string child_program_path(const char* program) {
    if (std::strchr(program, '/') == nullptr && std::strchr(program, '\\') == nullptr) return program;
    return dos_path(program);
}

}  // namespace

void door_chat() {
    if (chat_active) return;
    chat_active = true;
    screen_disturbed.store(1);
    door_cls();
    door_puts(door_prompts[kChatBegins]);
    door_newline();

    while (door_leaving.load() == 0) {
        bool idle = true;
        uint16_t remote = door_poll_remote();
        if (remote != 0) {
            idle = false;
            chat_echo(remote);
        }
        uint16_t local = door_poll_local();
        if (local == kEsc) break;
        // An extended key has already been through the hot-key dispatcher.
        if (local != 0 && local <= 0xFF) chat_echo(local);
        if (local != 0) idle = false;
        if (idle && door_leaving.load() == 0) platform_idle_wait();
    }

    door_cls();
    door_puts(door_prompts[kChatEnds]);
    chat_active = false;
}

void door_suspend() {
    door_newline();
    // The child takes the line over as it is: what the door queued for the
    // caller must have left first, or it would reach the caller after the
    // child's own bytes (a transfer's prompt behind the protocol).
    if (local_mode.load() == 0 && serial_port.port_open != 0 && serial_port.use_fossil == 0) com_drain();
    screen_disturbed.store(1);
    {
        IrqGuard irq;
        door_tick_pause(true);
    }
    door_window_full();
    saved_attribute = door_get_attribute();
}

void door_resume() {
    door_set_attribute(saved_attribute);
    // The child may have reprogrammed the UART; a FOSSIL driver keeps its own.
    if (local_mode.load() == 0 && serial_port.use_fossil == 0 && serial_port.port_open != 0) {
        IrqGuard irq;
        com_uart_init();
    }
    {
        IrqGuard irq;
        door_tick_pause(false);
    }
    // A child on the sysop's terminal drew over it; show the door's screen again.
    platform_console_invalidate();
    door_status_clear();
    door_status_refresh();
    door_newline();
}

void door_shell() {
    // Without a sysop terminal there is nowhere for the shell to run.
    if (!platform_console_present()) return;
    door_newline();
    door_puts(door_prompts[kShellBegins]);
    door_suspend();
    std::string program_path = child_program_path(shell_program());
    const char* program = program_path.c_str();
    const char* const argv[] = {program, nullptr};
    // A shell that cannot start reports nothing: the sysop sees the door back.
    dos_spawn(program, argv, false, ChildConsole::sysop_terminal);
    door_resume();
    door_puts(door_prompts[kShellEnds]);
    door_newline();
}

int door_run_program(const char* program, const char* tail) {
    door_suspend();
    int status = -1;
    std::string errors;
    if (program != nullptr && program[0] != '\0') {
        // The name as given first (relative to the gallery, DOS spelling
        // allowed); only a name that finds nothing goes through PATH.
        bool found = dos_is_file(program);
        std::string path = found ? child_program_path(program) : std::string(program);
        // An empty command tail is no argument at all, as on DOS.
        const char* const with_tail[] = {path.c_str(), tail, nullptr};
        const char* const bare[] = {path.c_str(), nullptr};
        const char* const* argv = tail != nullptr && tail[0] != '\0' ? with_tail : bare;
        status = dos_spawn(path.c_str(), argv, !found, ChildConsole::line, &errors);
    }
    door_resume();
    door_sysop_child_messages(errors);
    // The caller's program may have started before the driver had the line,
    // or go on sending after the driver has gone.
    door_discard_hand_over_input();
    return status;
}
