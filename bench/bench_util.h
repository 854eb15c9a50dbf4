#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <malloc.h>

namespace lumivo {

// Median wall-clock time of `runs` calls of f, in milliseconds. What f returns is
// destroyed after the clock stops: freeing a result is not part of the figure.
template <typename F> double median_ms(F&& f, int runs) {
    std::vector<double> times;
    times.reserve(std::size_t(runs));
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        } else {
            [[maybe_unused]] const auto result = f();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Bytes handed out by the heap right now. Large blocks live in their own mappings,
// which uordblks leaves out, so those are added.
inline std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace lumivo
