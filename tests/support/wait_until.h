// Waiting for a condition another thread brings about (the line's service
// thread, a peer on a socket): the test polls every millisecond up to a
// generous limit instead of sleeping a fixed time, so a slow machine only
// makes it slower, never wrong.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True as soon as ready() is; false when it still is not after timeout_ms.
inline bool wait_until(const std::function<bool()>& ready, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}
