#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace lumivo {

// Once the widget that `is_watched` picks has been painted for the first time, prints `line` on
// standard output and ends the process at once: the start-up is over, and what follows (the
// event loop, the teardown) is no part of it. Installed on the application, before any window.
class FirstPaintReport final : public QObject {
public:
    FirstPaintReport(std::function<bool(QObject*)> is_watched, QByteArray line)
        : m_is_watched(std::move(is_watched)), m_line(std::move(line)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen && m_is_watched(watched)) {
            m_seen = true;
            // Queued, so that the report follows the paint rather than precedes it.
            QTimer::singleShot(0, [line = m_line] {
                std::fputs(line.constData(), stdout);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    std::function<bool(QObject*)> m_is_watched;
    QByteArray m_line;
    bool m_seen = false;
};

} // namespace lumivo
