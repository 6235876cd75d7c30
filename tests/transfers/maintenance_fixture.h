// Shared pieces of the record-editor and maintenance tests: a gallery of art
// files and ANSI.DAT records in a scratch directory, the records read back,
// and the editor's state opened at a record the way the editor leaves it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tests/gallery/gallery_fixture.h"
#include "transfers/transfers.h"

namespace maintenance_test {

using gallery_test::record_bytes;

struct Rec {
    std::string number;
    std::string description;
    uint16_t downloads = 0;
    std::string uploader;
    std::string upload_name;
    bool operator==(const Rec&) const = default;
};

inline std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

inline std::vector<Rec> parse_records(const std::string& bytes) {
    std::vector<Rec> out;
    for (size_t at = 0; at + sizeof(GalleryRecord) <= bytes.size(); at += sizeof(GalleryRecord)) {
        GalleryRecord r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        out.push_back({field(r.number, sizeof r.number), field(r.description, sizeof r.description),
                       r.downloads, field(r.uploader, sizeof r.uploader),
                       field(r.upload_name, sizeof r.upload_name)});
    }
    return out;
}

inline std::string numbers_of(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records) out += (out.empty() ? "" : ",") + r.number;
    return out;
}
inline std::string descriptions_of(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records) out += (out.empty() ? "" : ",") + r.description;
    return out;
}

// Records with the given number texts, described "art <number text>".
inline std::string records_numbered(const std::vector<std::string>& numbers) {
    std::string out;
    for (const std::string& n : numbers) out += record_bytes(n, "art " + n);
    return out;
}

class MaintenanceTest : public gallery_test::GalleryTest {
   protected:
    void SetUp() override {
        GalleryTest::SetUp();
        editor = EditorState{};
        maintenance_step_hook = nullptr;
        screen_disturbed.store(0);
    }
    void TearDown() override {
        gallery_editor_close_data();
        maintenance_step_hook = nullptr;
        GalleryTest::TearDown();
    }
    // The editor's file open with the record at `index` current.
    void open_at(int32_t index) {
        gallery_editor_close_data();
        editor = EditorState{};
        ASSERT_TRUE(gallery_editor_open_data());
        editor.current_index = index;
        ASSERT_TRUE(gallery_editor_read_current());
    }
    // The gallery in the folder g below the scratch directory, so that a path
    // that would lead out of the gallery still stays inside the test's files.
    void in_gallery_below() {
        dir.write("g/.keep", "");
        ASSERT_EQ(chdir(dir.file("g").c_str()), 0);
    }
    std::vector<Rec> records() const { return parse_records(dir.read("ANSI.DAT")); }
    void restart_script() {
        kit_test::line_bytes().clear();
        gallery_test::script().clear();
        gallery_test::script_next() = 0;
        gallery_test::cue_from() = 0;
    }
};

}  // namespace maintenance_test
