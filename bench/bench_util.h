#pragma once

#include "bench_platform.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <vector>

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

// Before a benchmark's QApplication: the offscreen platform unless another is asked for, and
// only messages that matter (its notes about window hints would clutter the table).
inline void prepare_offscreen_benchmark() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtWarningMsg && type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace lumivo
