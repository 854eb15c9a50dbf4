#pragma once

// Shims in front of the file-system layer: one records every call of a piece of work, in
// order; one fails the nth call with a system's reason, as a full or failing disk would.

#include "fs/error.h"
#include "fs/file_system.h"
#include "fs/system_error.h"

#include <QList>

#include <optional>

namespace file_system_shim {

struct RecordedCall {
    lumivo::FileCallRecord record;
    // The name write_temporary_file gave its file (record.call is WriteFile then).
    bool written = false;
};

class CallRecorder : public lumivo::FileSystemShim {
public:
    void before(const lumivo::FileCallRecord& call) override { calls.append({call, false}); }
    void written(const QString& folder, const lumivo::NativeName& name) override {
        calls.append({{lumivo::FileCall::WriteFile, folder, name, {}, {}}, true});
    }

    QList<RecordedCall> calls;
};

// Fails one call with the system's text for error_number: the one of number fail_at (counted
// from 1), or the first of one kind.
class CallFailer : public lumivo::FileSystemShim {
public:
    struct FirstOf {
        lumivo::FileCall call;
    };
    [[nodiscard]] static FirstOf first_of(lumivo::FileCall call) { return {call}; }

    CallFailer(int fail_at, int error_number) : m_fail_at(fail_at), m_error_number(error_number) {}
    CallFailer(FirstOf kind, int error_number) : m_kind(kind.call), m_error_number(error_number) {}

    void before(const lumivo::FileCallRecord& call) override {
        ++m_count;
        const bool chosen = m_kind ? call.call == *m_kind : m_count == m_fail_at;
        if (chosen && !m_failed) {
            m_failed = true;
            throw lumivo::FileSystemError(lumivo::system_error_text(m_error_number));
        }
    }
    void written(const QString&, const lumivo::NativeName&) override {}

    [[nodiscard]] int count() const noexcept { return m_count; }

private:
    std::optional<lumivo::FileCall> m_kind;
    int m_fail_at = 0;
    int m_error_number;
    int m_count = 0;
    bool m_failed = false;
};

} // namespace file_system_shim
