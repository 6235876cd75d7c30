// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
std::string dos_path(const char* p) { return p; }
int dos_open(const char*, DosAccess, DosShare) { return -1; }
int dos_create(const char*) { return -1; }
int dos_create_new(const char*) { return -1; }
long dos_read(int, void*, size_t) { return -1; }
long dos_write(int, const void*, size_t) { return -1; }
long dos_seek(int, long, int) { return -1; }
long dos_file_size(int) { return -1; }
int dos_close(int) { return -1; }
int dos_sync(int) { return -1; }
int dos_lock(int) { return -1; }
int dos_unlock(int) { return -1; }
FILE* dos_fopen(const char*, const char*) { return nullptr; }
bool dos_exists(const char*) { return false; }
bool dos_is_file(const char*) { return false; }
bool dos_is_directory(const char*) { return false; }
int dos_delete(const char*) { return -1; }
int dos_rename(const char*, const char*) { return -1; }
int dos_replace(const char*, const char*) { return -1; }
int dos_copy(const char*, const char*) { return -1; }
int dos_mkdir(const char*) { return -1; }
int dos_find_first(const char*, DosFind*) { return -1; }
int dos_find_next(DosFind*) { return -1; }
void dos_find_close(DosFind*) {}
int dos_getcwd(char*, size_t) { return -1; }
int dos_chdir(const char*) { return -1; }
const char* dos_getenv(const char*) { return nullptr; }
int dos_setenv(const char*, const char*) { return -1; }
