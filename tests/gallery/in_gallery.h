// A test run inside a scratch gallery directory of its own: made the
// current directory, with the settings and the art count as at start, and
// the old directory put back at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"

struct InGallery {
    TempDir dir;
    std::string old;
    InGallery() {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
        gallery_config = GalleryConfig{};
        art_count = 1;
    }
    ~InGallery() { EXPECT_EQ(chdir(old.c_str()), 0); }
};
