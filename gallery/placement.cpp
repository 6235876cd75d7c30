// Placing a new picture under the next free art number, for the door's
// take-in of uploads and imports and for glyimport.
//
// A picture must never appear empty or in part under its number: an empty
// n.NEW would take the number from the next upload and get a placeholder
// record.  So the bytes first go whole to a hidden copy in the gallery
// directory (".glycopy.PID.N", on disk before it is used), outside the
// gallery lock since a copy may take a while; then, under the lock, the
// number is chosen and the copy renamed to it in one step that never
// replaces a file.  A kill before the rename leaves only the hidden copy,
// which the next start removes once its process is gone
// (gallery_remove_stale_copies); a kill after it leaves a whole picture,
// whose record is a placeholder until its own is written.
#include <cstdio>
#include <string>

#include "gallery/gallery.h"

void (*placement_step_hook)(int step) = nullptr;

namespace {

void step(PlacementStep s) {
    if (placement_step_hook) placement_step_hook(int(s));
}

}  // namespace

bool gallery_copy_to_temp(const char* source, std::string* temp) {
    if (dos_copy_to_temp(source, "", temp) != 0) return false;
    step(step_copy_made);
    return true;
}

bool gallery_write_temp(const void* bytes, size_t size, std::string* temp) {
    std::string path;
    int h = dos_create_temp("", &path);
    if (h < 0) return false;
    bool ok = dos_write(h, bytes, size) == long(size) && dos_sync(h) == 0;
    if (dos_close(h) != 0) ok = false;
    if (!ok) {
        dos_delete(path.c_str());
        return false;
    }
    *temp = path;
    step(step_copy_made);
    return true;
}

Placement gallery_place_temp(const std::string& temp, bool as_new, char* target16) {
    GalleryDataLock lock;
    if (!lock.held) {
        dos_delete(temp.c_str());
        return Placement::failed;
    }
    step(step_lock_taken);
    gallery_count_art();
    uint32_t n = gallery_next_art_number();
    std::snprintf(target16, 16, "%s", gallery_art_name(n, as_new).c_str());
    Placement result = Placement::placed;
    if (n > kMaxArtNumber) {
        result = Placement::full;
    } else if (n == 1) {
        result = Placement::no_picture_one;
    } else if (!gallery_pad_records()) {
        result = Placement::not_stored;
    } else {
        step(step_records_padded);
        // Another program of this gallery that ignores the lock may have
        // taken the name meanwhile: the rename then fails rather than
        // replacing its picture.
        if (dos_rename(temp.c_str(), target16) != 0) result = Placement::failed;
    }
    if (result != Placement::placed) {
        dos_delete(temp.c_str());
        return result;
    }
    step(step_picture_placed);
    // The picture's own placeholder goes in now, under the same lock: its
    // record then replaces it in place, and a disk too full for it refuses
    // the picture before anybody types a description for nothing.
    if (!gallery_pad_records()) {
        dos_delete(target16);
        return Placement::not_stored;
    }
    return result;
}

Placement gallery_place_file(const char* source, bool as_new, char* target16) {
    std::string temp;
    if (!gallery_copy_to_temp(source, &temp)) return Placement::failed;
    return gallery_place_temp(temp, as_new, target16);
}

void gallery_remove_stale_copies() { dos_remove_stale_copies(""); }
