// Attaching the sysop's terminal to a running node: what the kit tells the
// node's socket (its node, the caller's name, the minutes left) and the
// command-line forms that list the nodes and attach to one.  The socket and
// the terminal hand-over themselves are the platform's (platform.h).
#include <string>

#include "door/door.h"

AttachListenResult door_attach_listen() {
    // Called after door_init: the name and the minutes left at start no
    // longer change, so the listener's thread may read them.
    return platform_attach_listen(caller.node_name, caller.full_name, door_minutes_left);
}

int door_attach_list_nodes() { return platform_attach_list_nodes(); }

int door_attach_node(const char* node) {
    if (node == nullptr) return platform_attach_client(node);
    // Nodes listen under their name in lower case (door_node_name); the
    // sysop may type a letter as the board shows it.
    std::string name = node;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return platform_attach_client(name.c_str());
}
