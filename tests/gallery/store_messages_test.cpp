// What the store tells people: the sysop (a notice on standard error and the
// status line, once a run, naming the cause) when the work directory (or the
// node's own directory in it) is not a separate one, and the caller when the
// gallery is full.  Its own executable, so the once-a-run notice is still
// unsaid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/gallery/gallery_fixture.h"

using namespace gallery_test;

namespace {
class StoreMessages : public GalleryTest {};

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}
}  // namespace

TEST_F(StoreMessages, RefusedWorkDirectoryIsToldToTheSysopOnce) {
    if (!kit_test::video_is_real()) GTEST_SKIP() << "virtual screen not present";
    dir.write("keep.txt", "the gallery's own file");
    // The node's own directory is a link back to the gallery.
    dir.write("work/.keep", "");
    ASSERT_EQ(symlink("..", dir.file("work/node0").c_str()), 0);
    gallery_config = GalleryConfig{};
    std::strcpy(gallery_config.work_dir, "work");
    gallery_clear_workdir();
    ASSERT_EQ(door_notice_count(), 1);
    std::string told = door_notice_text(0);
    EXPECT_EQ(told.rfind(dir.file("work/node0") + ": this node's folder is a symbolic link", 0), 0u) << told;
    EXPECT_EQ(count(screen_text(), "symbolic link"), 1u) << "on the status line:\n" << screen_text();
    gallery_config = GalleryConfig{};
    gallery_clear_workdir();  // empty setting
    std::strcpy(gallery_config.work_dir, ".");
    gallery_clear_workdir();  // the gallery itself
    EXPECT_TRUE(dir.exists("keep.txt"));
    EXPECT_EQ(door_notice_count(), 1) << door_notice_text(1);
    EXPECT_EQ(line(), "") << "the caller is not told";
}

TEST_F(StoreMessages, FullGalleryRefusesAndSaysSo) {
    struct Case {
        const char* name;
        uint32_t count;
        const char* file;
        bool full;
    };
    const Case cases[] = {{"room for one more", 9998, "9998", false}, {"9999 in use", 9999, "9999", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit_test::line_bytes().clear();
        dir.write(c.file, "art");
        art_count = c.count;
        EXPECT_EQ(gallery_refuse_when_full(), c.full);
        EXPECT_EQ(line().find("art numbers stop at 9999") != std::string::npos, c.full) << line();
    }
}
