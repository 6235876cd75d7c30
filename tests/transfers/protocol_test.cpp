// The protocol driver seen from the door, in-process: the transfer-log
// pattern, the pairing of log lines with the download queue and the counts it
// raises, and the driver's start (command tail, directory, DSZLOG) with a
// stand-in driver that writes down how it was started.  The caller is on
// node 1: the driver runs in work/node1 of the shared work directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gallery/gallery_fixture.h"
#include "transfers/transfers.h"

using namespace gallery_test;

namespace {

// The settling wait after a download is counted in ticks.
const int kFastTicks = setenv("GLYPHDOOR_TICK_MS", "2", 1);

// Builds the raw bytes of one record. The record starts zeroed, so a shorter number or name is
// padded with zero bytes. The number is copied at its full length without a check, so it has to
// fit the field.
std::string record(const char* number, const char* upload_name, uint16_t downloads) {
    GalleryRecord r{};
    std::memcpy(r.number, number, std::strlen(number));
    // At most twelve bytes are taken. "MOUNTAIN.ANS" is exactly twelve long and leaves no zero
    // byte from this copy, so the field can't be counted on to be a terminated string.
    std::memcpy(r.upload_name, upload_name, std::min<size_t>(std::strlen(upload_name), 12));
    std::memcpy(r.description, "d", 1);
    r.downloads = downloads;
    // The length is passed explicitly because the record contains zero bytes; building the string
    // from a plain char pointer would stop at the first one.
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Records 2 to 5 as uploaded, with download counts 10, 20, 30, 40.
std::string gallery_data() {
    // The order matters, since a picture is looked up by position: picture 2 is in the first slot,
    // 3 in the second, and so on. Index 1 of counts() is therefore picture 3.
    return record("2", "SUNSET.ANS", 10) + record("3", "MOUNTAIN.ANS", 20) + record("4", "RAINBOW.ANS", 30) +
           record("5", "PACK.ZIP", 40);
}

// Makes a complete line of nine values: the letter, seven more values and the closing 0, with the
// words bps, cps and errors between them. It ends in a newline, so results can be joined with + to
// make a log of several files.
std::string log_line(char letter, const char* name, int cps = 960) {
    char line[256];
    std::snprintf(line, sizeof line, "%c  2903 19200 bps %4d cps   0 errors     0 1024 %s 0\n", letter, cps, name);
    return line;
}

// Gives each test a gallery of five picture files and four records, with the caller on node 1.
// Tests plant a queue (ANSITAG-node1.LST) and a log (DSZLOG-node1.TXT), run the reading, and
// compare the counts in ANSI.DAT.
class Protocol : public GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        (void)kFastTicks;
        // Starts from a default configuration, so a setting made by an earlier test, such as the
        // protocol directory of the Driver tests, doesn't carry over.
        gallery_config = GalleryConfig{};
        std::snprintf(gallery_config.work_dir, sizeof gallery_config.work_dir, "work");
        // Just the shared directory is made here. The node's own work/node1 is left to the code
        // under test, and CommandTailsForEachKey expects the driver to run in it. The setting
        // "work" is relative, so it depends on the process standing in the gallery directory.
        mkdir((dir.path + "/work").c_str(), 0755);
        for (const char* f : {"1", "2", "3", "4", "5"}) dir.write(f, std::string("art ") + f);
        dir.write("ANSI.DAT", gallery_data());
        std::snprintf(caller.com_port_text, sizeof caller.com_port_text, "1");
        // The node name picks the files: "1" leads to ANSITAG-node1.LST, DSZLOG-node1.TXT and
        // work/node1.
        std::snprintf(caller.node_name, sizeof caller.node_name, "1");
    }
    void TearDown() override {
        // Covers whatever node name the test ended with, as some tests change it on the way.
        std::snprintf(caller.node_name, sizeof caller.node_name, "0");
        GalleryTest::TearDown();
    }
    // Reads the download counts back from the file in slot order, so a test sees what was really
    // stored and not a value held in memory.
    std::vector<uint16_t> counts() {
        std::string data = dir.read("ANSI.DAT");
        std::vector<uint16_t> out;
        // Steps over whole records; an incomplete one at the end is left out, and empty data gives
        // an empty list.
        for (size_t at = 0; at + sizeof(GalleryRecord) <= data.size(); at += sizeof(GalleryRecord)) {
            GalleryRecord r;
            // Copied into a local record because the bytes inside a string needn't be aligned for
            // the type.
            std::memcpy(&r, data.data() + at, sizeof r);
            out.push_back(r.downloads);
        }
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------- the log pattern

TEST(TransferLog, LinesReadAsTheNineFieldPattern) {
    // The field count says how far the pattern matched. Values beyond that point are expected to
    // be zero or empty.
    struct Case {
        const char* text;
        int fields;
        char result;
        uint16_t cps;
        const char* name;
        int16_t serial;
    };
    // A word that doesn't match ends the reading at the values already taken: in "Z 1 2 kbps 3
    // cps" the letter and two numbers are read, then "kbps" is not "bps", so the result is 3 and
    // cps stays 0. Where numbers are too large the low 16 bits remain: 65537 - 65536 = 1, and
    // 32768 as a signed value is -32768.
    const Case cases[] = {
        {"Z  2903 19200 bps  960 cps   0 errors     0 1024 SUNSET.ANS 0\n", 9, 'Z', 960, "SUNSET.ANS", 0},
        {"E     0 2400 bps 0 cps 3 errors 0 128 X.ANS 1234\r\n", 9, 'E', 0, "X.ANS", 1234},
        {"L 1 2 bps 3 cps 4 errors 5 -6 C:\\WORK\\A.ANS -7", 9, 'L', 3, "C:\\WORK\\A.ANS", -7},
        // Numbers keep the 16 bits the door holds them in.
        {"z 70000 1 bps 65537 cps 0 errors 0 1024 A 32768\n", 9, 'z', 1, "A", -32768},
        // Lines split over line ends still read, as a stream does.
        {"Z 1 2\nbps 3 cps 4 errors 5 6 N 7\n", 9, 'Z', 3, "N", 7},
        {"Z 1 2 bps 3 cps 4 errors 5 6 N\n", 8, 'Z', 3, "N", 0},
        {"Z 1 2 bps 3 cps 4 errors 5 6\n", 7, 'Z', 3, "", 0},
        {"Z 1 2 kbps 3 cps\n", 3, 'Z', 0, "", 0},
        {"Z 1 2 bps 3 cps 4 errors 5 6 N x\n", 8, 'Z', 3, "N", 0},
        {"Z", 1, 'Z', 0, "", 0},
        {"", 0, 0, 0, "", 0},
        {"Zx", 1, 'Z', 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("line '") + c.text + "'");
        // A new object for each case, so a field the parser doesn't reach shows its starting value
        // and not one left by the case before.
        TransferLogLine line;
        size_t pos = 0;
        EXPECT_EQ(gallery_parse_log_line(c.text, std::strlen(c.text), &pos, &line), c.fields);
        // With no field read there is no letter to compare.
        if (c.fields >= 1) {
            EXPECT_EQ(line.result, c.result);
        }
        EXPECT_EQ(line.cps, c.cps);
        EXPECT_STREQ(line.name, c.name);
        EXPECT_EQ(line.serial, c.serial);
        // The position is where a following call goes on, so it must not pass the end of the text,
        // even after a short read.
        EXPECT_LE(pos, std::strlen(c.text));
    }
}

// The name field takes 127 characters and a terminator. Of the 200 letters 73 are left over, and
// they stand where the serial number should be, so the count ends at 8 and not 9.
TEST(TransferLog, NameLongerThanTheFieldEndsTheReading) {
    std::string text = "Z 1 2 bps 3 cps 4 errors 5 6 " + std::string(200, 'n') + " 0\n";
    TransferLogLine line;
    size_t pos = 0;
    EXPECT_EQ(gallery_parse_log_line(text.data(), text.size(), &pos, &line), 8);
    EXPECT_EQ(std::strlen(line.name), 127u);
}

TEST(TransferLog, ConsecutiveLinesFromOneText) {
    std::string text = log_line('Z', "A.ANS") + log_line('E', "B.ANS") + log_line('Z', "C.ANS");
    size_t pos = 0;
    std::vector<std::string> names;
    TransferLogLine line;
    // The position carries over from call to call, which is what moves the loop through the text.
    // After the third line nothing is left to match, the result is no longer 9, and the loop ends.
    while (gallery_parse_log_line(text.data(), text.size(), &pos, &line) == 9) {
        names.push_back(line.name);
        line = TransferLogLine{};
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.ANS", "B.ANS", "C.ANS"}));
}

// ---------------------------------------------------------------- counting

TEST_F(Protocol, LogLinesPairedWithTheQueue) {
    // A batch of 0 is a single transfer, whose log names one picture or one packed archive; a
    // batch of 1 has a log line for each file sent.
    struct Case {
        const char* what;
        int batch;
        std::string queue;
        std::string log;
        std::vector<uint16_t> expect;  // downloads of 2, 3, 4, 5
    };
    // In a batch, lines and queue are paired by name, not by position: the queue 4, 2, 3 still
    // matches a log in the order 3, 4, 2. A single transfer named GLY4217.ZIP stands for the whole
    // queue, so 2, 3 and 4 go from 10, 20, 30 to 11, 21, 31. "Z garbage" yields one field, which
    // ends the reading, so the good MOUNTAIN.ANS line after it isn't counted.
    const Case cases[] = {
        {"packed archive counts every queued number", 0, "2\r\n3\r\n4\r\n", log_line('Z', "GLY4217.ZIP"),
         {11, 21, 31, 40}},
        {"packed archive that failed counts nothing", 0, "2\r\n3\r\n", log_line('E', "GLY4217.ZIP"),
         {10, 20, 30, 40}},
        {"a letter other than E is a delivery", 0, "3\r\n", log_line('L', "MOUNTAIN.ANS"), {10, 21, 30, 40}},
        {"single file whose name is not the record's", 0, "3\r\n", log_line('X', "OTHER.ANS"), {10, 20, 30, 40}},
        {"single queued picture that is itself an archive", 0, "5\r\n", log_line('Z', "PACK.ZIP"),
         {10, 20, 30, 41}},
        {"batch in name order, queued in another", 1, "4\r\n2\r\n3\r\n",
         log_line('Z', "MOUNTAIN.ANS") + log_line('Z', "RAINBOW.ANS") + log_line('Z', "SUNSET.ANS"),
         {11, 21, 31, 40}},
        {"batch with one failed file", 1, "2\r\n3\r\n", log_line('Z', "MOUNTAIN.ANS") + log_line('E', "SUNSET.ANS"),
         {10, 21, 30, 40}},
        {"in a batch an archive is just a file", 1, "5\r\n2\r\n", log_line('Z', "PACK.ZIP") + log_line('Z', "SUNSET.ANS"),
         {11, 20, 30, 41}},
        {"the information picture has no record", 0, "1\r\n2\r\n", log_line('Z', "GLY1.ZIP"), {11, 20, 30, 40}},
        {"a number beyond the file", 1, "9\r\n", log_line('Z', "9"), {10, 20, 30, 40}},
        {"reading stops at the first short line", 1, "2\r\n3\r\n",
         log_line('Z', "SUNSET.ANS") + "Z garbage\n" + log_line('Z', "MOUNTAIN.ANS"), {11, 20, 30, 40}},
        {"one file sent once counts once", 1, "2\r\n2\r\n", log_line('Z', "SUNSET.ANS"), {11, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts add up in the file, so the data is written afresh for each case, as are the queue
        // and the log.
        dir.write("ANSI.DAT", gallery_data());
        dir.write("ANSITAG-node1.LST", c.queue);
        dir.write("DSZLOG-node1.TXT", c.log);
        // 0 means a log was there and was read, even if nothing in it was counted; a missing log
        // gives 1, as NoLogShowsNothing checks.
        EXPECT_EQ(gallery_read_transfer_log(c.batch), 0);
        EXPECT_EQ(counts(), c.expect);
    }
}

TEST_F(Protocol, WhatTheCallerIsShown) {
    struct Case {
        const char* what;
        std::string log;
        std::string shown;
    };
    // The serial number is reported once, ahead of the files: 77 comes from the first line
    // although the second one carries 0. A failed file gets neither a speed nor the text about
    // updating records.
    const Case cases[] = {
        {"an empty log still reports the serial number", "",
         "\x1b[1;36mYour protocol driver reports your serial number as 0.\r\n\r\n"},
        {"a delivered and a failed file",
         "Z 2903 19200 bps 960 cps 0 errors 0 1024 SUNSET.ANS 77\n" + log_line('E', "MOUNTAIN.ANS"),
         "\x1b[1;36mYour protocol driver reports your serial number as 77.\r\n\r\n"
         "\x1b[1;37mSUNSET.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mFinished.  \x1b[31m960 \x1b[0;31mcps   "
         "\x1b[1;36mUpdating file records\x1b[0;36m...\x1b[1;36mDone\x1b[0;36m.\r\n"
         "\x1b[1;37mMOUNTAIN.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mAborted.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole output is compared, so what the previous case wrote has to go first.
        kit_test::line_bytes().clear();
        dir.write("ANSITAG-node1.LST", "2\r\n3\r\n");
        dir.write("DSZLOG-node1.TXT", c.log);
        EXPECT_EQ(gallery_read_transfer_log(1), 0);
        EXPECT_EQ(line(), c.shown);
    }
}

// Nodes share the gallery directory: each reads only its own log and pairs
// it only with its own queue, whichever node's transfer ends first.
TEST_F(Protocol, EachNodeCountsByItsOwnLogAndQueue) {
    dir.write("ANSITAG-node1.LST", "2\r\n");
    dir.write("DSZLOG-node1.TXT", log_line('Z', "SUNSET.ANS"));
    dir.write("ANSITAG-node2.LST", "3\r\n4\r\n");
    dir.write("DSZLOG-node2.TXT", log_line('Z', "MOUNTAIN.ANS") + log_line('Z', "RAINBOW.ANS"));
    dir.write("ANSITAG-node3.LST", "5\r\n");  // its transfer still runs: no log yet
    struct Case {
        const char* node_text;
        int result;
        std::vector<uint16_t> expect;  // after this node's reading
    };
    // The expected counts build on each other, as the data file isn't rewritten between nodes.
    // Node 3 has no log and changes nothing, node 2 then raises pictures 3 and 4, and node 1
    // raises picture 2 last.
    const Case cases[] = {
        {"3", 1, {10, 20, 30, 40}},
        {"2", 0, {10, 21, 31, 40}},
        {"1", 0, {11, 21, 31, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("node ") + c.node_text);
        std::snprintf(caller.node_name, sizeof caller.node_name, "%s", c.node_text);
        EXPECT_EQ(gallery_read_transfer_log(1), c.result);
        EXPECT_EQ(counts(), c.expect);
    }
    // Reading without a log must leave the queue in place, because node 3 still needs it once its
    // transfer ends, and must not create a log either.
    EXPECT_EQ(dir.read("ANSITAG-node3.LST"), "5\r\n");
    EXPECT_FALSE(dir.exists("DSZLOG-node3.TXT"));
}

TEST_F(Protocol, NoLogShowsNothing) {
    EXPECT_EQ(gallery_read_transfer_log(0), 1);
    EXPECT_EQ(line(), "");
}

TEST_F(Protocol, CountingMatchesTheRecord) {
    struct Case {
        const char* number;
        const char* sent;
        int mode;
        bool counted;
    };
    // Mode 2 compares the sent name with the record, ignoring any directory before it in DOS or
    // Linux form; mode 1 counts whatever the name, as "anything" shows. The number has to match as
    // text too: "03" isn't counted although the name fits picture 3. Numbers without a slot in the
    // file, such as 1, 6, -2 or an empty one, leave the counts alone.
    const Case cases[] = {
        {"3", "MOUNTAIN.ANS", 2, true},
        {"3", "C:\\WORK\\MOUNTAIN.ANS", 2, true},
        {"3", "work/MOUNTAIN.ANS", 2, true},
        {"3", "SUNSET.ANS", 2, false},
        {"3", "anything", 1, true},
        // Staged under its number when another picture had the name first.
        {"3", "3", 2, true},
        {"03", "MOUNTAIN.ANS", 2, false},
        {"1", "GLYPHORA.ANS", 2, false},
        {"1", "GLY.ZIP", 1, false},
        {"6", "6", 1, false},
        {"", "x", 1, false},
        {"-2", "x", 1, false},
        {"99999", "x", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " sent as " + c.sent);
        dir.write("ANSI.DAT", gallery_data());
        gallery_count_download(c.number, c.sent, c.mode);
        std::vector<uint16_t> expect = {10, 20, 30, 40};
        // Picture 3 is the one case that can count, and it sits at index 1.
        if (c.counted) expect[1] = 21;
        EXPECT_EQ(counts(), expect);
    }
}

TEST_F(Protocol, ARecordOutOfPlaceIsNotCounted) {
    // The slot of 3 holds record 4: positioned access finds no match.
    dir.write("ANSI.DAT", record("2", "A", 1) + record("4", "B", 2));
    gallery_count_download("3", "B", 1);
    // The slot for 4 would be the third, past the end of this file of two records, so record 4
    // isn't found there either.
    gallery_count_download("4", "B", 1);
    EXPECT_EQ(counts(), (std::vector<uint16_t>{1, 2}));
}

// The count is an unsigned 16-bit value, so 65535 + 1 is stored as 0 and doesn't stay at the
// maximum.
TEST_F(Protocol, CountWrapsAtSixteenBits) {
    dir.write("ANSI.DAT", record("2", "A", 65535));
    gallery_count_download("2", "A", 2);
    EXPECT_EQ(counts(), (std::vector<uint16_t>{0}));
}

// ---------------------------------------------------------------- starting the driver

class Driver : public Protocol {
protected:
    // Puts a shell script in place of the driver. It writes four lines to "ran": its directory,
    // its first argument, DSZLOG, and whether an old log was still there. If a test has written
    // next.log, the script copies it to the path in DSZLOG, which plays the part of a finished
    // transfer.
    void SetUp() override {
        Protocol::SetUp();
        mkdir((dir.path + "/drv").c_str(), 0755);
        std::snprintf(gallery_config.protocol_dir, sizeof gallery_config.protocol_dir, "%s/drv", dir.path.c_str());
        // Writes down where and how it ran, then the log it was given.
        std::string script = "#!/bin/sh\n"
                             "{ pwd; echo \"$1\"; echo \"${DSZLOG-unset}\"; [ -e \"" + dir.path +
                             "/DSZLOG-node1.TXT\" ] && echo old-log || echo no-log; } > \"" + dir.path + "/ran\"\n"
                             "[ -f \"" + dir.path + "/next.log\" ] && cp \"" + dir.path +
                             "/next.log\" \"$DSZLOG\"\n"
                             "exit 0\n";
        dir.write("drv/DSZ", script);
        // The script needs the execute permission; a DSZ without it is passed over, as
        // ProgramFoundInEitherSpelling shows.
        chmod((dir.path + "/drv/DSZ").c_str(), 0755);
        // The door waits for this key after a transfer, so without the scripted answer the tests
        // that run the driver would have nothing to end the wait.
        answer("Press Enter to Continue", "\r");
    }
    // Splits the script's notes at the newlines; text after the last newline would be dropped.
    // Callers use fixed positions, so they assert the number of lines before they index.
    std::vector<std::string> ran() {
        std::vector<std::string> lines;
        std::string text = dir.read("ran"), l;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(l);
                l.clear();
            } else {
                l += c;
            }
        }
        return lines;
    }
};

TEST_F(Driver, CommandTailsForEachKey) {
    struct Case {
        int batch;
        const char* keys;  // typed at the protocol question
        const char* files;
        const char* tail;  // nullptr: the driver does not run
    };
    // Keys that the menu doesn't offer are skipped: in a batch "XCY" passes over X and C and
    // starts Ymodem with Y, while "xq" ends in quitting. Either case of a letter works, and C
    // gives the same tail as X.
    const Case cases[] = {
        {0, "X", "SUNSET.ANS", "port 1 sx SUNSET.ANS"},
        {0, "c", "SUNSET.ANS", "port 1 sx SUNSET.ANS"},
        {0, "Y", "SUNSET.ANS", "port 1 sb -k SUNSET.ANS"},
        {0, "z", "GLY1234.ZIP", "port 1 sz -m GLY1234.ZIP"},
        {1, "XCY", "*.*", "port 1 sb -k *.*"},
        {1, "AZ", "*.*", "port 1 sz -m *.*"},
        {0, "Q", "SUNSET.ANS", nullptr},
        {1, "xq", "*.*", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("keys ") + c.keys);
        // Removes the notes of the previous case; otherwise a driver that didn't start would look
        // as if it had.
        std::remove((dir.path + "/ran").c_str());
        // Starts the scripted answers again and moves the place where prompts are looked for to
        // the end of the present output, so the prompt of an earlier case doesn't set off the
        // answer too soon.
        script_next() = 0;
        cue_from() = kit_test::line_bytes().size();
        type(c.keys);
        gallery_send_files(c.batch, c.files);
        // Drops keys that the menu didn't use, so they can't answer the question of the next case.
        platform_key_clear();
        if (c.tail == nullptr) {
            EXPECT_FALSE(dir.exists("ran"));
            continue;
        }
        std::vector<std::string> r = ran();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[0], dir.path + "/work/node1");
        // The script prints just its first argument, so this also checks that the whole tail
        // arrives as one argument and not split at the spaces.
        EXPECT_EQ(r[1], c.tail);
        // The path has to be absolute, since the driver runs in work/node1 while the log belongs
        // in the gallery directory.
        EXPECT_EQ(r[2], dir.path + "/DSZLOG-node1.TXT");
    }
}

TEST_F(Driver, DszlogIsPutBackAndTheOldLogRemoved) {
    struct Case {
        const char* before;  // nullptr: unset
    };
    // An empty value is a case of its own: it must come back as set but empty, which differs from
    // unset.
    const Case cases[] = {{nullptr}, {"/var/log/board.log"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(unset)");
        if (c.before)
            setenv("DSZLOG", c.before, 1);
        else
            unsetenv("DSZLOG");
        // Plants a log from an earlier transfer. The script looks for it as it starts, so "no-log"
        // below proves that it was removed before the driver ran and not afterwards.
        dir.write("DSZLOG-node1.TXT", log_line('Z', "SUNSET.ANS"));
        script_next() = 0;
        cue_from() = kit_test::line_bytes().size();
        type("Z");
        gallery_send_files(0, "SUNSET.ANS");
        std::vector<std::string> r = ran();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[3], "no-log");
        const char* after = std::getenv("DSZLOG");
        if (c.before) {
            ASSERT_NE(after, nullptr);
            EXPECT_STREQ(after, c.before);
        } else {
            EXPECT_EQ(after, nullptr);
        }
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        // The driver ran in the node's directory, but the door itself must be back in the gallery
        // directory, on which its relative paths depend.
        EXPECT_EQ(std::string(here), dir.path);
    }
    unsetenv("DSZLOG");
}

TEST_F(Driver, AnotherNodesLogAndQueueAreLeftAlone) {
    const std::string other_log = log_line('Z', "MOUNTAIN.ANS");
    dir.write("DSZLOG-node2.TXT", other_log);
    dir.write("ANSITAG-node2.LST", "3\r\n");
    // The script copies this to whatever DSZLOG names, so a wrong node in that path would
    // overwrite node 2's log and fail the comparison below.
    dir.write("next.log", log_line('Z', "SUNSET.ANS"));
    dir.write("ANSITAG-node1.LST", "2\r\n");
    type("Z");
    gallery_send_files(0, "SUNSET.ANS");
    std::vector<std::string> r = ran();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2], dir.path + "/DSZLOG-node1.TXT");
    EXPECT_EQ(counts(), (std::vector<uint16_t>{11, 20, 30, 40}));
    EXPECT_EQ(dir.read("DSZLOG-node2.TXT"), other_log);
    EXPECT_EQ(dir.read("ANSITAG-node2.LST"), "3\r\n");
}

TEST_F(Driver, DeliveredFilesAreCountedAndTheScreenFollows) {
    dir.write("next.log", log_line('Z', "SUNSET.ANS"));
    dir.write("ANSITAG-node1.LST", "2\r\n");
    type("Z");
    gallery_send_files(0, "SUNSET.ANS");
    EXPECT_EQ(counts(), (std::vector<uint16_t>{11, 20, 30, 40}));
    const std::string& out = line();
    // Begins with the echo of the typed Z, so the text is tied to the answer at the menu.
    const std::string ready = "Z\x1b[1;34m\r\nReady to Send SUNSET.ANS (Press Ctrl-X a few times to abort)";
    EXPECT_NE(out.find(ready), std::string::npos) << out;
    size_t completed = out.find("\x1b[2J\x1b[H\r\n\x1b[0;1;35mTransfer Completed.\r\n\x1b[1;36mYour protocol driver");
    EXPECT_NE(completed, std::string::npos) << out;
    // The search starts at the completion message, which proves that the prompt comes after it.
    EXPECT_NE(out.find("\x1b[0;34m[\x1b[1mPress Enter to Continue\x1b[0;34m]\x1b[1;37m: ", completed),
              std::string::npos);
}

TEST_F(Driver, BatchReadyTextNamesOnlyAnArchive) {
    struct Case {
        int batch;
        const char* files;
        const char* ready;
    };
    // "*.*" is a pattern and no name for the caller to read, so a batch shows general words
    // instead; an archive or a single file is shown by its name.
    const Case cases[] = {
        {1, "*.*", "\r\nReady to Send ANSi files (Press Ctrl-X a few times to abort)"},
        {1, "GLY12.ZIP", "\r\nReady to Send GLY12.ZIP (Press Ctrl-X a few times to abort)"},
        {0, "A.ANS", "\r\nReady to Send A.ANS (Press Ctrl-X a few times to abort)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        size_t from = kit_test::line_bytes().size();
        script_next() = 0;
        cue_from() = from;
        type("Z");
        gallery_send_files(c.batch, c.files);
        // Searches from where this case's output began, so a text shown by an earlier case can't
        // satisfy the check.
        EXPECT_NE(line().find(c.ready, from), std::string::npos);
    }
}

TEST_F(Driver, WithoutAWorkDirectoryOfItsOwnNothingIsSent) {
    // An empty setting and "." would both put the transfer in the gallery directory itself, and
    // "missing" doesn't exist. In each case the driver must not start.
    const char* settings[] = {"", ".", "missing"};
    for (const char* s : settings) {
        SCOPED_TRACE(std::string("work directory '") + s + "'");
        std::snprintf(gallery_config.work_dir, sizeof gallery_config.work_dir, "%s", s);
        std::remove((dir.path + "/ran").c_str());
        script_next() = 0;
        cue_from() = kit_test::line_bytes().size();
        type("Z");
        gallery_send_files(1, "*.*");
        EXPECT_FALSE(dir.exists("ran"));
    }
}

TEST_F(Driver, ANodeEntryThatIsNoRealDirectoryIsNeverEntered) {
    struct Case {
        const char* what;
        const char* link_to;  // nullptr: a plain file named node1
    };
    // Link targets are resolved from the directory that holds the link, here work: ".." is thus
    // the gallery and "node2" is work/node2.
    const Case cases[] = {
        {"a link to the gallery", ".."},
        {"a link to another node's directory", "node2"},
        {"a link to nowhere", "missing"},
        {"a plain file", nullptr},
    };
    dir.write("work/node2/THEIRS.ANS", "node 2's upload in flight");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string entry = dir.path + "/work/node1";
        // Removing a link this way takes away the link and not what it points to, so node 2's file
        // survives the change from one case to the next.
        std::filesystem::remove_all(entry);
        if (c.link_to != nullptr)
            ASSERT_EQ(symlink(c.link_to, entry.c_str()), 0);
        else
            dir.write("work/node1", "not a directory");
        std::remove((dir.path + "/ran").c_str());
        script_next() = 0;
        cue_from() = kit_test::line_bytes().size();
        type("Z");
        gallery_send_files(1, "*.*");
        EXPECT_FALSE(dir.exists("ran"));
        // The refusal is also visible to callers as an empty directory name, not just by the
        // driver not starting.
        EXPECT_EQ(std::string(gallery_work_dir()), "");
        EXPECT_EQ(dir.read("work/node2/THEIRS.ANS"), "node 2's upload in flight");
    }
    std::filesystem::remove_all(dir.path + "/work/node1");
}

// Another node's files in the shared work directory are neither received
// nor counted as this node's: only what arrived in this node's own
// directory makes a receive a success.
TEST_F(Driver, ReceivingUsesOnlyThisNodesDirectory) {
    struct Case {
        const char* what;
        const char* arrives;  // what the driver leaves in its directory; nullptr: nothing
        int result;
    };
    const Case cases[] = {
        {"a file arrives", "MINE.ANS", 1},
        {"nothing arrives while node 2 holds a file", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("work/node2/THEIRS.ANS", "node 2's upload in flight");
        std::string driver = "#!/bin/sh\npwd > \"" + dir.path + "/ran\"\n";
        // The file name is relative, so the file lands in whatever directory the driver was
        // started in.
        if (c.arrives != nullptr) driver += std::string("echo picture > ") + c.arrives + "\n";
        driver += "exit 0\n";
        dir.write("drv/DSZ", driver);
        chmod((dir.path + "/drv/DSZ").c_str(), 0755);
        kit_test::line_bytes().clear();
        // Replaces the answer from SetUp, because this prompt spells "continue" with a small c.
        script().clear();
        script_next() = 0;
        cue_from() = 0;
        answer("Press Enter to continue", "\r");
        EXPECT_EQ(gallery_receive_files('Z', ""), c.result);
        std::vector<std::string> r = ran();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], dir.path + "/work/node1");
        if (c.arrives != nullptr) {
            EXPECT_TRUE(dir.exists(std::string("work/node1/") + c.arrives));
        }
        // One comparison covers both cases: the abort message must be missing exactly when the
        // result is 1.
        EXPECT_EQ(line().find("Transfer aborted.") == std::string::npos, c.result == 1) << line();
        EXPECT_EQ(dir.read("work/node2/THEIRS.ANS"), "node 2's upload in flight");
        EXPECT_FALSE(dir.exists("work/node1/THEIRS.ANS"));
        EXPECT_FALSE(dir.exists("work/THEIRS.ANS"));
        // Without clearing, MINE.ANS from the first case could still lie in the directory when the
        // second expects nothing to arrive. Node 2's file has to survive the clearing.
        gallery_clear_workdir();
        EXPECT_TRUE(dir.exists("work/node2/THEIRS.ANS"));
    }
}

TEST_F(Driver, ProgramFoundInEitherSpelling) {
    // Always the Linux path that names the file: the driver sees it as its
    // argv[0].
    std::string base = dir.path + "/drv";
    // The steps build on each other: first DSZ alone, then dsz alone after the rename, and at the
    // end both, with a DSZ that can't be executed.
    EXPECT_EQ(gallery_find_program(base.c_str(), "DSZ"), base + "/DSZ");
    // Only the Linux spelling: the DOS one finds it.
    std::rename((base + "/DSZ").c_str(), (base + "/dsz").c_str());
    EXPECT_EQ(gallery_find_program(base.c_str(), "DSZ"), base + "/dsz");
    // Relative to the door's directory, as the driver runs elsewhere.
    EXPECT_EQ(gallery_find_program("drv", "DSZ"), dir.path + "/drv/dsz");
    // A DOS spelling of the setting.
    EXPECT_EQ(gallery_find_program((base + "\\").c_str(), "dsz"), base + "/dsz");
    // A DSZ that cannot run is passed over for a dsz that can.
    dir.write("drv/DSZ", "not a program");
    chmod((base + "/DSZ").c_str(), 0644);
    EXPECT_EQ(gallery_find_program(base.c_str(), "DSZ"), base + "/dsz");
    // An empty setting: beside the running program.
    std::string beside = gallery_find_program("", "DSZ");
    // Guards the substr calls below, which take off the last four characters and would throw on a
    // shorter path.
    ASSERT_GT(beside.size(), 4u);
    EXPECT_TRUE(beside.substr(beside.size() - 4) == "/DSZ" || beside.substr(beside.size() - 4) == "/dsz") << beside;
    EXPECT_EQ(beside.find('\\'), std::string::npos) << beside;
    EXPECT_TRUE(dos_is_directory(beside.substr(0, beside.size() - 4).c_str()));
}

// ---------------------------------------------------------------- the menus

// Without the sysop's screen a menu lists exactly the keys it takes; with
// the screen, the screen alone comes before the question.
TEST_F(Protocol, MenuWithoutItsScreenListsItsKeys) {
    // Builds the expected line for one key: the cursor moves 29 columns to the right, then come
    // the key in brackets, its name and a line end.
    auto key = [](char k, const char* name) {
        return std::string("\x1b[29C\x1b[0;36m[\x1b[1m") + k + "\x1b[0;36m] \x1b[1;33m" + name + "\r\n";
    };
    const std::string all = key('X', "Xmodem") + key('C', "Xmodem-CRC") + key('Y', "Ymodem batch") +
                            key('Z', "Zmodem") + key('Q', "Quit, no transfer");
    // X and C are missing because the batch menu doesn't take them, which agrees with the skipped
    // keys in CommandTailsForEachKey.
    const std::string batch = key('Y', "Ymodem batch") + key('Z', "Zmodem") + key('Q', "Quit, no transfer");
    const std::string question = "\x1b[1;33m\x1b[29CChoose Protocol: \x1b[0;37m";
    struct Case {
        const char* screen;
        void (*show)();
        std::string keys;
    };
    const Case cases[] = {
        {"PROT3.ANS", gallery_single_protocol_menu, all},
        {"PROT2.ANS", gallery_batch_protocol_menu, batch},
        {"PROTOCOL.ANS", gallery_protocol_menu, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        fresh_line();
        c.show();
        EXPECT_EQ(line(), c.keys + "\r\n" + question);
        // From here on the sysop's screen exists, so the second showing must print it in place of
        // the key list. Each menu has its own file name, so this doesn't affect the cases that
        // follow.
        dir.write(c.screen, "THE SYSOP'S SCREEN");
        fresh_line();
        c.show();
        EXPECT_EQ(line(), "\r\nTHE SYSOP'S SCREEN" + question);
    }
}
