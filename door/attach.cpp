// Attaching the sysop's terminal to a running node: what the kit tells the
// node's socket (its node, the caller's name, the minutes left) and the
// command-line forms that list the nodes and attach to one.  The socket and
// the terminal hand-over themselves are the platform's (platform.h).
#include "door/door.h"

AttachListenResult door_attach_listen() {
    // Called after door_init: the name and the minutes left at start no
    // longer change, so the listener's thread may read them.
    return platform_attach_listen(caller.node_text, caller.full_name, door_minutes_left);
}

int door_attach_list_nodes() { return platform_attach_list_nodes(); }

int door_attach_node(const char* node) { return platform_attach_client(node); }
