// The batch download screen in-process: what queuing stages and writes to
// ANSITAG.LST, the packing question's three answers with the real pkzip and a
// stand-in protocol driver that writes down its command tail, the queue
// listing, the title box and the Y/N/Q question.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gallery/gallery_fixture.h"
#include "transfers/transfers.h"

using namespace gallery_test;

namespace {

const int kFastTicks = setenv("GLYPHDOOR_TICK_MS", "2", 1);

const char kPrompt[] = "Add which ANSi to batch [1-";
const char kInvalid[] = "Invalid input.";
const char kPackQuestion[] = "\x1b[1;37m:";

std::string record(const char* number, const char* upload_name) {
    GalleryRecord r{};
    std::memcpy(r.number, number, std::strlen(number));
    std::memcpy(r.upload_name, upload_name, std::min<size_t>(std::strlen(upload_name), 13));
    std::memcpy(r.description, "d", 1);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string& work_snapshot() {
    static std::string s;
    return s;
}
std::string& work_dir_path() {
    static std::string s;
    return s;
}
std::string list_work() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_dir_path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
}
// Records what the work directory holds each time the queue prompt shows.
void tap_with_snapshot(const char* bytes, size_t n) {
    record_and_answer(bytes, n);
    if (std::string(bytes, n).find(kPrompt) != std::string::npos) work_snapshot() = list_work();
}

class Batch : public GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        (void)kFastTicks;
        local_mode.store(0);
        gallery_config = GalleryConfig{};
        std::snprintf(gallery_config.work_dir, sizeof gallery_config.work_dir, "work");
        mkdir((dir.path + "/work").c_str(), 0755);
        // The caller is on node 1: its pictures are staged in work/node1.
        std::snprintf(caller.node_name, sizeof caller.node_name, "1");
        mkdir((dir.path + "/work/node1").c_str(), 0755);
        work_dir_path() = dir.path + "/work/node1";
        work_snapshot().clear();
        std::snprintf(caller.com_port_text, sizeof caller.com_port_text, "1");
        for (const char* f : {"1", "2", "3", "4", "5", "6", "7", "8"}) dir.write(f, std::string("art ") + f);
        dir.write("ANSI.DAT", record("2", "SUNSET.ANS") + record("3", "SAME.ANS") + record("4", "SAME.ANS") +
                                  record("5", "COTTAGE.ANS") + record("6", "") + record("7", "-rf") +
                                  record("8", "..\\..\\X.ANS"));
        gallery_count_art();
        door_line_tap = tap_with_snapshot;
        // The stand-in driver: its command tail and what it found to send.
        mkdir((dir.path + "/drv").c_str(), 0755);
        std::snprintf(gallery_config.protocol_dir, sizeof gallery_config.protocol_dir, "%s/drv", dir.path.c_str());
        dir.write("drv/DSZ", "#!/bin/sh\n{ echo \"$1\"; ls; } > \"" + dir.path + "/ran\"\n");
        chmod((dir.path + "/drv/DSZ").c_str(), 0755);
        std::snprintf(gallery_config.packer_dir, sizeof gallery_config.packer_dir, "%s", GLYPHORA_BIN_DIR);
    }
    void TearDown() override {
        local_mode.store(1);
        std::snprintf(caller.node_name, sizeof caller.node_name, "0");
        GalleryTest::TearDown();
    }
    // Types each entry at its prompt, then the last keys at the next prompt.
    void entries(const std::vector<std::string>& typed) {
        for (const std::string& t : typed) answer(kPrompt, t + "\r");
    }
};

}  // namespace

TEST_F(Batch, WhatQueuingStages) {
    struct Case {
        const char* what;
        std::vector<std::string> typed;  // "Q" is typed after them
        const char* queue_list;
        const char* staged;
        size_t added;
        size_t invalid;
    };
    const Case cases[] = {
        {"a number twice is staged once", {"2", "2"}, "2\r\n", "SUNSET.ANS ", 2, 0},
        {"the information picture", {"1"}, "1\r\n", "GLYPHORA.ANS ", 1, 0},
        {"drive and extension typed are ignored", {"5.ANS", "C:5", "c:\\5.x"}, "5\r\n", "COTTAGE.ANS ", 3, 0},
        {"nothing valid", {"0", "9", "X", "-2", "L", "C", "", "05"}, "", "", 0, 8},
        {"clear, then new additions", {"2", "5", "C", "3"}, "3\r\n", "SAME.ANS ", 3, 0},
        {"two pictures uploaded under one name", {"3", "4", "4"}, "3\r\n4\r\n", "4 SAME.ANS ", 3, 0},
        {"no upload name: staged under its number", {"6"}, "6\r\n", "6 ", 1, 0},
        {"stored names reduced to plain names", {"7", "8"}, "7\r\n8\r\n", "X.ANS rf ", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit_test::line_bytes().clear();
        script().clear();
        script_next() = 0;
        cue_from() = 0;
        entries(c.typed);
        answer(kPrompt, "Q\r");
        gallery_batch_download();
        EXPECT_EQ(dir.read("ANSITAG-node1.LST"), c.queue_list);
        EXPECT_EQ(work_snapshot(), c.staged);
        EXPECT_EQ(occurrences(line(), kAdded), c.added);
        EXPECT_EQ(occurrences(line(), kInvalid), c.invalid);
        EXPECT_EQ(list_work(), "");
    }
}

TEST_F(Batch, StagedCopyIsThePicture) {
    entries({"2"});
    answer(kPrompt, "Q\r");
    static std::string copy;
    copy.clear();
    door_line_tap = [](const char* bytes, size_t n) {
        tap_with_snapshot(bytes, n);
        if (std::string(bytes, n).find(kAdded) != std::string::npos) {
            FILE* f = std::fopen((work_dir_path() + "/SUNSET.ANS").c_str(), "rb");
            if (f) {
                for (int ch; (ch = std::fgetc(f)) != EOF;) copy += char(ch);
                std::fclose(f);
            }
        }
    };
    gallery_batch_download();
    EXPECT_EQ(copy, "art 2");
}

TEST_F(Batch, PackingQuestionAnswers) {
    struct Case {
        const char* what;
        std::vector<std::string> typed;
        const char* answer;    // at the packing question
        const char* protocol;  // at the protocol question ("" none)
        std::string tail;      // the driver's command tail; "" not run; "ZIP" an archive
        std::string sent;      // what the work directory held for it
    };
    const Case cases[] = {
        {"one file unpacked goes by name", {"2"}, "N", "Z", "port 1 sz -m SUNSET.ANS", "SUNSET.ANS\n"},
        {"one file unpacked, XMODEM", {"5"}, "n", "X", "port 1 sx COTTAGE.ANS", "COTTAGE.ANS\n"},
        {"two files unpacked go as a batch", {"2", "5"}, "N", "XY", "port 1 sb -k *.*", "COTTAGE.ANS\nSUNSET.ANS\n"},
        {"packed", {"2", "5"}, "Y", "Z", "ZIP", ""},
        {"quit at the question", {"2"}, "Q", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Node 2 shares the work directory and has a picture staged.
        dir.write("work/node2/THEIRS.ANS", "node 2's");
        std::remove((dir.path + "/ran").c_str());
        kit_test::line_bytes().clear();
        script().clear();
        script_next() = 0;
        cue_from() = 0;
        entries(c.typed);
        answer(kPrompt, "\r");
        answer(kPackQuestion, c.answer);
        if (c.protocol[0] != '\0') {
            answer("Choose Protocol: ", c.protocol);
            answer("Press Enter to Continue", "\r");
        }
        gallery_batch_download();
        EXPECT_EQ(list_work(), "");
        EXPECT_EQ(dir.read("work/node2/THEIRS.ANS"), "node 2's") << "neither packed, sent nor cleared";
        if (c.tail.empty()) {
            EXPECT_FALSE(dir.exists("ran"));
            continue;
        }
        std::string ran = dir.read("ran");
        size_t end = ran.find('\n');
        ASSERT_NE(end, std::string::npos);
        std::string tail = ran.substr(0, end), sent = ran.substr(end + 1);
        if (c.tail == "ZIP") {
            EXPECT_EQ(tail.substr(0, 16), "port 1 sz -m GLY") << tail;
            EXPECT_EQ(tail.substr(tail.size() - 4), ".ZIP");
            EXPECT_EQ(sent, tail.substr(13) + "\n");
            EXPECT_NE(line().find("\r\n\x1b[32mPacking files\x1b[0;32m...."), std::string::npos);
        } else {
            EXPECT_EQ(tail, c.tail);
            EXPECT_EQ(sent, c.sent);
        }
    }
}

TEST_F(Batch, PackerFailureSendsNothing) {
    std::snprintf(gallery_config.packer_dir, sizeof gallery_config.packer_dir, "%s/nowhere", dir.path.c_str());
    entries({"2", "5"});
    answer(kPrompt, "\r");
    answer(kPackQuestion, "Y");
    answer(kPause, "x");
    gallery_batch_download();
    EXPECT_NE(line().find("\x1b[1;31mError packaging.  Please inform the sysop.\r\n"), std::string::npos) << line();
    EXPECT_FALSE(dir.exists("ran"));
    EXPECT_EQ(list_work(), "");
}

TEST_F(Batch, LocalModeDownloadsNothing) {
    local_mode.store(1);
    answer(kPause, "x");
    gallery_batch_download();
    EXPECT_EQ(line(), "\x1b[11;24H\x1b[1;34mCannot Download in Local Mode\r\n" + std::string(kPause));
    EXPECT_FALSE(dir.exists("ANSITAG-node1.LST"));
}

TEST_F(Batch, CommandLineAppearsWithTheFirstFile) {
    const std::string command =
        "\x1b[5;1H\x1b[0;31m[\x1b[1mEnter to Start Transfer\x1b[0;31m] [\x1b[1mL to List Queue\x1b[0;31m] "
        "\x1b[0;31m[\x1b[1mC to Clear Queue\x1b[0;31m] [\x1b[1mQ to Quit\x1b[0;31m]";
    entries({"2", "5"});
    answer(kPrompt, "Q\r");
    gallery_batch_download();
    // Shown while one file is queued, not again for the second.
    EXPECT_EQ(occurrences(line(), command), 1u);
    const std::string prompt = "\x1b[4;25H\x1b[1;33mAdd which ANSi to batch [1-8,?,Q]       " +
                               std::string("\b \b\b \b\b \b\b \b\b \b");
    EXPECT_EQ(occurrences(line(), prompt), 3u) << line();
}

TEST_F(Batch, QueueListingPagesAndTotals) {
    long total = 0;
    for (int i = 0; i < 22; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.ANS", i);
        dir.write(std::string("work/node1/") + name, std::string(size_t(100 + i), 'x'));
        total += 100 + i;
    }
    answer(kPause, "x");
    platform_key_push('k');
    gallery_list_queue();
    const std::string& out = line();
    const std::string header = "\x1b[0;1;36mFilename\x1b[5CBytes\r\n\x1b[0;34m" + std::string(12, '\xdc') + " " +
                               std::string(8, '\xdc');
    EXPECT_EQ(occurrences(out, header), 2u);
    EXPECT_EQ(occurrences(out, kPause), 1u);
    EXPECT_NE(out.find("\x1b[1;37m\x1b[3;1HF00\x1b[3;9H.ANS\x1b[1;33m\x1b[3;14H     100"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[21;1HF18"), std::string::npos);
    // The 20th file starts the second page at row 3.
    EXPECT_NE(out.find("\x1b[3;1HF19"), std::string::npos);
    char totals[64];
    std::snprintf(totals, sizeof totals, "\x1b[1;36mTotals:\x1b[6C\x1b[0;1;33m%8ld", total);
    EXPECT_NE(out.find(std::string("\r\n\x1b[0;34m") + std::string(12, '\xdf') + " " + std::string(8, '\xdf') +
                       "\r\n" + totals),
              std::string::npos)
        << out;
}

TEST_F(Batch, TitleBox) {
    gallery_batch_box();
    const std::string expect = "\x1b[2J\x1b[H\x1b[34;40m\x1b[1;1H\xda" + std::string(77, '\xc4') +
                               "\xbf\x1b[2;1H\xb3\x1b[2;26H\x1b[1;37mGlyphora batch download\x1b[34;40m\x1b[2;79H\xb3"
                               "\x1b[3;1H\xc0" +
                               std::string(77, '\xc4') + "\xd9";
    EXPECT_EQ(line(), expect);
}

TEST_F(Batch, YesNoQuitQuestion) {
    struct Case {
        const char* keys;
        int answer;
        const char* echo;
    };
    const Case cases[] = {{"Y", 0, " Y"}, {"xn", 1, " N"}, {"1q", 2, " Q"}, {"\rN", 1, " N"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        kit_test::line_bytes().clear();
        type(c.keys);
        EXPECT_EQ(gallery_ask_ynq(), c.answer);
        EXPECT_EQ(line(), std::string("\x1b[1;33m") + c.echo);
    }
}

TEST_F(Batch, UploadNameOfTheFirstMatchingRecord) {
    dir.write("ANSI.DAT", record("2", "A.ANS") + record("3", "B.ANS") + record("3", "C.ANS") +
                              record("4", "ABCDEFGHIJKLM"));
    struct Case {
        const char* number;
        const char* name;
    };
    const Case cases[] = {{"3", "B.ANS"}, {"2", "A.ANS"}, {"03", ""}, {"9", ""}, {"4", "ABCDEFGHIJKL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        char name[13];
        gallery_find_upload_name(c.number, name);
        EXPECT_STREQ(name, c.name);
    }
}
