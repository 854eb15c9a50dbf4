#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace lumivo {

// Bytes handed out by the heap right now.
[[nodiscard]] std::size_t heap_in_use();

// The process's resident memory now, and the most it has had resident since it started.
[[nodiscard]] std::size_t resident_bytes();
[[nodiscard]] std::size_t peak_resident_bytes();

// The system's own tool for copying a folder tree with its times and attributes, as the
// floor a copy is measured against: its command line, and the copy itself.
[[nodiscard]] const char* system_tree_copy_name();
void copy_tree_with_system_tool(const QString& source, const QString& target);

// Writes cached file data to disk, so that one round's writes do not burden the next.
void flush_file_system();

// The least a durable replacement of a file must do, as the floor a save is measured against:
// writes bytes to a new file beside path, flushes its data to disk, renames it over path and
// flushes the folder (Windows: a write-through move).
void replace_file_durably(const QString& path, const QByteArray& bytes);

// Waits until the data of the file at path is on disk.
void sync_file(const QString& path);

// Waits until the data of all the files is on disk, the cheapest way the system has: one flush
// of the file system that holds them on Linux (they lie on one), each file on its own elsewhere.
void sync_files(const QStringList& paths);

} // namespace lumivo
