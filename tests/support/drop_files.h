// Drop files the tests start the door with, as a board writes them: the
// example caller's DOOR.SYS (JOHN SMITH of DALLAS on COM1) with the lines a
// test changes, and the byte and word stores the binary images are built with.
//
// Line numbers are 1-based, as boards and sysops count DOOR.SYS lines.
// Words in binary images are little-endian, as a DOS board stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// `lines` joined with `end` after every line, cut or padded with empty lines
// to `count`; `changes` replaces lines by number.
std::string drop_lines_text(std::vector<std::string> lines, const std::map<int, std::string>& changes,
                            size_t count, const std::string& end = "\r\n");

// The example caller: JOHN SMITH of DALLAS, user 5 with security 20, at 2400
// (19200 to the port), 60 minutes left, ANSI colour, 23-line pages.
struct DoorSysCaller {
    std::string name = "JOHN SMITH";       // line 10
    std::string port = "COM1:";            // line 1
    std::map<int, std::string> changes{};  // any other lines, by number
    size_t count = 52;                     // lines written
    std::string end = "\r\n";              // "\n" for boards that write LF
};
std::string drop_door_sys(const DoorSysCaller& caller = {});

// Text as it stands, or a 16-bit word low byte first, at `offset` of an image.
void drop_put(std::string& image, size_t offset, const std::string& text);
void drop_put(std::vector<uint8_t>& image, size_t offset, const std::string& text);
void drop_put_word(std::string& image, size_t offset, int value);
void drop_put_word(std::vector<uint8_t>& image, size_t offset, int value);
