// Timing of the drawing benchmarks: one warm-up round (fonts and caches),
// then the median and the 90th percentile of the rounds, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

struct Figures {
    double median, p90;
};

inline Figures time(int rounds, const std::function<void()> &f) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    f();
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}
