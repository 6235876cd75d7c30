// Nodes of a large board on one gallery, end to end: real glyphdoors started
// from DOOR.SYS files with node numbers of one to eight characters, all
// running at once.  Each must keep its own work folder, transfer log, queue
// list and attach socket; the record's two-character node field must never
// make two of them one (node 150 is not node 15).
//
// A 20 ms tick keeps the settling wait after a download short and leaves a
// waiting node well over a minute before its idle time-out.  The protocol
// driver is a stand-in that writes the log line DSZ would and
// notes the directory it ran in, so a download needs no caller's program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

struct Node {
    const char* number;  // as the drop file gives it
    const char* name;    // its folder is "node" and this
    const char* picture;
    const char* upload_name;
    std::unique_ptr<DoorProcess> door = std::make_unique<DoorProcess>();
    size_t seen = 0;
    std::string caller() const { return std::string("Caller") + number; }
};

class NodeNames : public ::testing::Test {
   protected:
    void SetUp() override {
        copy_demo_gallery(dir);
        // It sends nothing and notes where it ran.
        drivers.write("dsz", logging_driver_script("pwd > \"$DSZLOG.ran-in\"\n", ""));
        chmod(drivers.file("dsz").c_str(), 0755);
        dir.write("glyphora.cfg", make_config(drivers.path, "work", false, ""));
    }

    void start(Node& n) {
        std::string drop = std::string("drop") + n.number + "/DOOR.SYS";
        dir.write(drop, drop_door_sys({.name = n.caller(), .changes = {{4, n.number}}}));
        DoorOptions o;
        o.args = {dir.file(drop)};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "20"}};
        ASSERT_TRUE(n.door->start(o)) << n.number;
        ASSERT_TRUE(answer_ansi_probe(*n.door)) << n.number << ": " << n.door->received();
        // The menu mark is left for the node's first cue.
        ASSERT_TRUE(n.door->read_until(kMenuMark)) << n.number << ": " << n.door->received();
    }

    // Waits for `cue` past what node n was seen to send, then types `keys`.
    void on(Node& n, const std::string& cue, const std::string& keys) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t at;
        while ((at = n.door->received().find(cue, n.seen)) == std::string::npos) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < until && n.door->running())
                << "node " << n.number << " waiting for: " << cue << "\n"
                << n.door->received().substr(n.seen);
            n.door->read_until("\x01never sent\x02", 100);
        }
        n.seen = at + cue.size();
        if (!keys.empty()) n.door->send(keys);
    }

    // Queues the node's picture: staged in its folder at the pack question.
    void queue(Node& n) {
        on(n, kMenuMark, "D");
        on(n, kAddPrompt, std::string(n.picture) + "\r");
        on(n, kAdded, "");
        on(n, kAddPrompt, "\r");
        on(n, kPack, "");
    }

    // From the pack question: unpacked, ZMODEM, back at the menu.
    void download(Node& n) {
        n.door->send("N");
        on(n, kChoose, "Z");
        on(n, kEnterToContinue, "\r");
        on(n, kMenuMark, "");
    }

    std::unique_ptr<DoorProcess> attach(const std::string& node) {
        auto p = std::make_unique<DoorProcess>();
        EXPECT_TRUE(start_attach(*p, dir.path, node, &held_terminals));
        return p;
    }
    void TearDown() override {
        for (int fd : held_terminals)
            if (fd >= 0) close(fd);
    }

    std::vector<int> held_terminals;
    TempDir dir;
    TempDir drivers;
};

TEST_F(NodeNames, EveryNodeKeepsItsOwnFolderLogQueueAndSocket) {
    Node nodes[] = {
        {"15", "15", "2", "SUNSET.ANS"},
        {"7", "7", "5", "COTTAGE.ANS"},
        {"150", "150", "3", "MOUNTAIN.ANS"},
        {"1234", "1234", "4", "RAINBOW.ANS"},
        {"Ab12cd34", "ab12cd34", "2", "SUNSET.ANS"},
    };
    Node& node15 = nodes[0];
    Node& node150 = nodes[2];
    dir.write("work/node150/OLD.ANS", "left by node 150's last caller");

    // Node 15 stages its download; the others start while it waits.
    start(node15);
    if (HasFatalFailure()) return;
    queue(node15);
    if (HasFatalFailure()) return;
    const auto staged_whole = [&] {
        return dir.exists("work/node15/SUNSET.ANS") && dir.read("work/node15/SUNSET.ANS") == dir.read("2");
    };
    ASSERT_TRUE(staged_whole());
    for (Node& n : nodes) {
        if (&n == &node15) continue;
        start(n);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(staged_whole()) << "another node's start took node 15's file";
    EXPECT_FALSE(dir.exists("work/node150/OLD.ANS")) << "node 150 empties its own folder";
    for (Node& n : nodes) {
        std::string folder = dir.file(std::string("work/node") + n.name);
        struct stat st {};
        EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << folder;
        EXPECT_TRUE(dir.exists(std::string("nodes/") + n.name)) << "socket of node " << n.number;
    }

    // Every node listed once, with its own caller, the names lined up.
    DoorProcess lister;
    ASSERT_TRUE(start_command(lister, dir.path, {"--nodes"}, LineKind::pipe_only));
    EXPECT_EQ(lister.wait_exit(), 0);
    const std::string listing = lister.received();
    EXPECT_EQ(listing.rfind("Node     Caller", 0), 0u) << listing;
    for (const Node& n : nodes) {
        char row[64];
        std::snprintf(row, sizeof row, "\n%-8s %-26s ", n.name, n.caller().c_str());
        EXPECT_NE(listing.find(row), std::string::npos) << row << "in\n" << listing;
    }

    // --attach reaches the node named, whatever the case it is typed in.
    for (const char* typed : {"150", "AB12CD34"}) {
        SCOPED_TRACE(typed);
        const Node& n = std::string(typed) == "150" ? node150 : nodes[4];
        auto sysop = attach(typed);
        EXPECT_TRUE(sysop->read_until(n.caller())) << sysop->received();
        ASSERT_TRUE(sysop->send("\x1d"));
        EXPECT_TRUE(sysop->read_until(std::string("detached from node ") + n.name)) << sysop->received();
        EXPECT_EQ(sysop->wait_exit(), 0);
    }

    // Each node downloads from its own folder, by its own log and queue list.
    download(node15);
    if (HasFatalFailure()) return;
    for (Node& n : nodes) {
        if (&n == &node15) continue;
        queue(n);
        if (HasFatalFailure()) return;
        download(n);
        if (HasFatalFailure()) return;
    }
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.number);
        const std::string log = std::string("DSZLOG-node") + n.name + ".TXT";
        EXPECT_NE(dir.read(log).find(std::string(" ") + n.upload_name + " -1\n"), std::string::npos)
            << dir.read(log);
        EXPECT_EQ(dir.read(log + ".ran-in"), dir.path + "/work/node" + n.name + "\n");
        EXPECT_EQ(dir.read(std::string("ANSITAG-node") + n.name + ".LST"), std::string(n.picture) + "\r\n");
    }
}

}  // namespace
