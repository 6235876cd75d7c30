// pkzip with the two command tails of a packed batch download, checked with
// unzip: what the archive holds, under which names, and what is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/tools/run_program.h"

namespace {

const char kUnzip[] = "/usr/bin/unzip";

// Names in the archive, in its order, from unzip -Z1 (one name a line).
std::vector<std::string> archive_names(const std::string& archive) {
    ProgramResult r = run_program(kUnzip, {"-Z1", archive}, "");
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        names.push_back(r.out.substr(pos, end - pos));
        pos = end == std::string::npos ? r.out.size() : end + 1;
    }
    return names;
}

std::string member(const std::string& archive, const std::string& name) {
    // -p writes the member to standard output; wildcard characters in the
    // name are escaped for unzip.
    std::string pattern;
    for (char c : name) {
        if (c == '[' || c == ']' || c == '*' || c == '?') pattern += '\\';
        pattern += c;
    }
    return run_program(kUnzip, {"-p", archive, pattern}, "").out;
}

struct Gallery {
    TempDir root;
    std::string work = root.file("work");
    Gallery() { mkdir(work.c_str(), 0755); }
};

ProgramResult pkzip(const Gallery& g, const std::string& tail) {
    return run_program(bin("pkzip"), {tail}, g.root.path);
}

TEST(Pkzip, PacksTheBatchAndAddsTheInsert) {
    if (access(kUnzip, X_OK) != 0) GTEST_SKIP() << "unzip is not installed";
    Gallery g;
    // Names that zip could misread: an option, its wildcard brackets.
    const std::vector<std::pair<std::string, std::string>> staged = {
        {"-x.ANS", "dash"}, {"GLYPHORA.ANS", "info picture"}, {"[12].ANS", std::string("\0\x1b[0m\xdb", 6)}};
    for (const auto& [name, content] : staged) g.root.write("work/" + name, content);
    g.root.write("glyphora.ad", "Visit our board!\r\n");

    // The work directory is a DOS path with a backslash, as the door builds it.
    std::string archive = g.work + "/GLY4217.ZIP";
    ProgramResult r = pkzip(g, g.work + "\\GLY4217.ZIP " + g.work + "\\*.* -m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // -m moved everything in: only the archive is left.
    std::vector<std::string> left;
    for (const char* name : {"-x.ANS", "GLYPHORA.ANS", "[12].ANS"})
        if (g.root.exists(std::string("work/") + name)) left.push_back(name);
    EXPECT_TRUE(left.empty()) << left.size() << " staged files were left behind";
    ASSERT_TRUE(g.root.exists("work/GLY4217.ZIP"));

    r = pkzip(g, g.work + "\\GLY4217.ZIP -a GLYPHORA.AD");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archive_names(archive),
              (std::vector<std::string>{"-x.ANS", "GLYPHORA.ANS", "[12].ANS", "glyphora.ad"}));
    for (const auto& [name, content] : staged) EXPECT_EQ(member(archive, name), content) << name;
    EXPECT_EQ(member(archive, "glyphora.ad"), "Visit our board!\r\n");
    EXPECT_TRUE(g.root.exists("glyphora.ad")) << "-a must not move the insert";
    EXPECT_EQ(run_program(kUnzip, {"-tq", archive}, "").status, 0);
}

TEST(Pkzip, RefusalsAndEdgeCases) {
    struct Case {
        const char* what;
        std::vector<std::string> work_files;
        std::string tail;  // WORK stands for the work directory
        int status;
        std::vector<std::string> in_archive;  // empty: no archive made
    } cases[] = {
        {"nothing staged", {}, "WORK\\GLY1.ZIP WORK\\*.* -m", 12, {}},
        {"insert missing", {}, "WORK\\GLY1.ZIP -a GLYPHORA.AD", 12, {}},
        {"unknown option", {"A.ANS"}, "WORK\\GLY1.ZIP WORK\\*.* -z", 16, {}},
        {"no archive named", {"A.ANS"}, "-m", 16, {}},
        {"never packs itself", {"A.ANS", "GLY1.ZIP"}, "WORK\\GLY1.ZIP WORK\\*.*", 0, {"A.ANS"}},
        {"lower-case wildcard", {"A.ANS", "B.TXT"}, "WORK\\GLY1.ZIP WORK\\*.ans", 0, {"A.ANS"}},
        {"tail split into words", {"A.ANS"}, "", 0, {"A.ANS"}},
    };
    for (const Case& c : cases) {
        Gallery g;
        for (const std::string& f : c.work_files) {
            if (f == "GLY1.ZIP") {
                g.root.write("work/OLD.ANS", "old");
                ASSERT_EQ(pkzip(g, g.work + "\\GLY1.ZIP " + g.work + "\\OLD.ANS -m").status, 0);
            } else {
                g.root.write("work/" + f, f);
            }
        }
        ProgramResult r;
        if (c.tail.empty()) {
            r = run_program(bin("pkzip"), {g.work + "/GLY1.ZIP", g.work + "/*.*", "-m"}, g.root.path);
        } else {
            std::string tail = c.tail;
            for (size_t p; (p = tail.find("WORK")) != std::string::npos;) tail.replace(p, 4, g.work);
            r = pkzip(g, tail);
        }
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        if (c.in_archive.empty()) {
            EXPECT_FALSE(g.root.exists("work/GLY1.ZIP")) << c.what;
            continue;
        }
        std::vector<std::string> names = archive_names(g.work + "/GLY1.ZIP");
        for (const std::string& want : c.in_archive)
            EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << c.what << ": " << want;
        EXPECT_EQ(std::find(names.begin(), names.end(), "GLY1.ZIP"), names.end()) << c.what;
        EXPECT_EQ(std::find(names.begin(), names.end(), "B.TXT"), names.end()) << c.what;
    }
}

}  // namespace
