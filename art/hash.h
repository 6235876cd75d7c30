// A piece known by its bytes: the hash the gallery's index and glyweb keep
// to tell a changed piece from the one they saw before, whatever its number.
// FNV-1a with the length folded in: fast, and enough for telling apart, not
// for anything that must resist someone choosing the bytes.
#pragma once

#include <cstdint>
#include <string>

inline uint64_t art_bytes_hash(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ^ bytes.size();
}
