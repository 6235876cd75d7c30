// What the DOS pieces of platform/ (files, processes, program directory)
// tell each other and the other folders of platform/; never included above
// platform/.
#pragma once

#include <ctime>
#include <string>

#include "platform/platform.h"

// process: a regular file this user may run (a Linux path, not a DOS one).
bool process_is_executable(const std::string& path);

// files: the wall clock that stamps directory scans for the folded-name
// cache (nullptr: the real one), and how many scans have been read.
void files_set_scan_clock(struct timespec (*clock)());
unsigned long files_scan_count();
