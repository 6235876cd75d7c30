// The warning glyinst and glyimport give when the gallery's files would not
// be the door's: the board runs the door as its own user, and a gallery set
// up as root (or as anybody else) leaves the door unable to add a picture,
// count a download or write its work files.  It is only a warning: a sysop
// may know better (group permissions, a board that runs as root).
//
// Conventions: the gallery directory itself, the entries directly in it and
// the work directory are looked at, not deeper; links are not followed.
// Messages go to standard error, with every path made printable.
#pragma once

#include <dirent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/tool_cli.h"

// The user the sysop said the door runs as: a name or a number.
struct ToolDoorUser {
    std::string name;
    uid_t uid = 0;
};

// False when there is no such user.
inline bool tool_find_door_user(const std::string& text, ToolDoorUser* user) {
    if (const passwd* pw = getpwnam(text.c_str())) {
        *user = {pw->pw_name, pw->pw_uid};
        return true;
    }
    char* end = nullptr;
    unsigned long n = text.empty() ? 0 : strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-') return false;
    const passwd* pw = getpwuid(uid_t(n));
    *user = {pw ? pw->pw_name : text, uid_t(n)};
    return true;
}

inline std::string tool_user_name(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// Warns on standard error; door_user is null when the sysop named none.
inline void tool_warn_owner(const char* program, const std::string& gallery_dir, const std::string& work_dir,
                            const ToolDoorUser* door_user) {
    const std::string fix_user = door_user ? door_user->name : std::string("USER");
    std::string chown = "chown -R " + fix_user + " " + tool_escaped(gallery_dir);
    if (!work_dir.empty() && work_dir.compare(0, gallery_dir.size() + 1, gallery_dir + "/") != 0)
        chown += " " + tool_escaped(work_dir);
    if (!door_user) {
        if (geteuid() != 0) return;
        fprintf(
            stderr,
            "%s: warning: running as root: the files written now belong to root, and a door that the board\n"
            "%s: runs as another user cannot change them.  Run %s as the board's user, or afterwards:\n"
            "%s:   %s   (USER: the user the board runs the door as; --door-user USER checks it)\n",
            program, program, program, program, chown.c_str());
        return;
    }
    // Another user's files: the names of the first few, and how many.
    std::vector<std::string> foreign;
    uid_t other = door_user->uid;
    bool mixed = false;
    auto look = [&](const std::string& path, const std::string& shown) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid != door_user->uid) {
            if (foreign.empty()) other = st.st_uid;
            mixed = mixed || st.st_uid != other;
            foreign.push_back(shown);
        }
    };
    look(gallery_dir, tool_escaped(gallery_dir));
    if (DIR* d = opendir(gallery_dir.c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) look(gallery_dir + "/" + n, tool_escaped(n));
    }
    if (!work_dir.empty()) look(work_dir, tool_escaped(work_dir));
    if (foreign.empty()) return;
    std::string shown;
    for (size_t i = 0; i < foreign.size() && i < 3; i++) shown += (i ? ", " : "") + foreign[i];
    if (foreign.size() > 3) shown += ", ...";
    fprintf(stderr,
            "%s: warning: %zu of the gallery's files belong to %s, not to %s, who runs the door (%s):\n"
            "%s: the door cannot change them.  Run %s as %s, or:\n"
            "%s:   %s\n",
            program, foreign.size(), mixed ? "other users" : tool_user_name(other).c_str(),
            door_user->name.c_str(), shown.c_str(), program, program, door_user->name.c_str(), program,
            chown.c_str());
}
