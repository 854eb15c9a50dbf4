#include "file_fixtures.h"
#include "file_system_shim.h"
#include "tree_snapshot.h"

#include "data/overlay.h"
#include "data/overlay_file.h"
#include "export/export_command.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"
#include "export/language_import.h"
#include "fs/error.h"
#include "fs/file_system.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace lumivo;
using namespace file_system_shim;
using file_fixtures::language_file;
using file_fixtures::read_file;
using file_fixtures::write_file;
using namespace Qt::StringLiterals;

namespace {

const TranslationRows old_rows{{"CZ/a.xml::1", "Schwert", u"Meč"_s}};
const TranslationRows new_rows{{"CZ/a.xml::1", "Schwert", u"Dlouhý meč"_s},
                               {"CZ/a.xml::2", "Schild", u"Štít"_s}};

// The export's rows: one string in each of two German files; the English file stays.
const TranslationRows export_rows{{"Base/Languages/CZ/a.xml::s", "Alt", u"Nový"_s},
                                  {"Base/Languages/CZ/b.xml::s", "Alt", u"Jiný"_s}};

void make_game(const QString& base) {
    write_file(base + "/Modules/Base/Languages/DE/a.xml", language_file());
    write_file(base + "/Modules/Base/Languages/DE/b.xml", language_file());
    write_file(base + "/Modules/Base/Languages/EN/a.xml", language_file());
    write_file(base + "/Modules/Base/readme.txt", "Hallo");
}

struct ExportOutcome {
    std::optional<QString> error;
    std::optional<ImportCounts> counts;
};

// The export as the window runs it, the reuse question answered yes: its failure as told, or
// what the import counted.
class ExportAnswers final : public ExportCaller {
public:
    explicit ExportAnswers(const TranslationRows& rows) : rows(rows) {}

    bool reuse_copy(const QString&, const QString&) override { return true; }
    void tell_failure(const QString&, const QString& text) override { outcome.error = text; }
    void import(ImportTarget target, const QString&) override {
        outcome.counts = import_translations(std::move(target), rows);
    }

    const TranslationRows& rows;
    ExportOutcome outcome;
};

ExportOutcome run_export(const QString& base, const TranslationRows& rows = export_rows) {
    ExportAnswers answers(rows);
    lumivo::run_export(base, ExportLock::HeldByCaller, answers);
    return answers.outcome;
}

std::optional<QString> save(OverlayFile& file, const TranslationRows& rows) {
    try {
        file.write(rows);
        return std::nullopt;
    } catch (const Error& error) {
        return error.description();
    }
}

bool same(const RecordedCall& a, lumivo::FileCall call, const QString& folder, const NativeName& name) {
    return a.record.call == call && a.record.folder == folder && a.record.name == name;
}

// Whether a flush of the file system that holds folder (Folder::sync_contents) waits for the
// data of every file on it: there it stands for the flush of each file written before it.
#ifdef Q_OS_LINUX
constexpr bool file_system_flush_covers_files = true;
#else
constexpr bool file_system_flush_covers_files = false;
#endif

bool on_one_file_system(const QString& a, const QString& b) {
    const QStorageInfo first(a);
    const QStorageInfo second(b);
    return first.isValid() && second.isValid() && first.device() == second.device() &&
           first.rootPath() == second.rootPath();
}

// Whether the file that calls[written] wrote is flushed before calls[renamed] renames it: by a
// flush of the file itself, or of its file system, after the write.
bool flushed_between(const QList<RecordedCall>& calls, qsizetype written, qsizetype renamed) {
    const FileCallRecord& rename = calls[renamed].record;
    for (qsizetype j = written + 1; j < renamed; ++j) {
        if (same(calls[j], FileCall::SyncFile, rename.folder, rename.name))
            return true;
        if (file_system_flush_covers_files && calls[j].record.call == FileCall::SyncContents &&
            on_one_file_system(calls[j].record.folder, rename.folder))
            return true;
    }
    return false;
}

// The path of a recorded entry: name in folder.
QString path_of(const QString& folder, const NativeName& name) {
    return folder + u'/' + display_name(name);
}

// Whether path is the folder root or lies below it.
bool in_tree(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + u'/');
}

// The move that gives a tree its name after calls[i], when calls[i] works in that tree (its
// folder by the tree's name before or after the move); -1 for none.
qsizetype naming_move_after(const QList<RecordedCall>& calls, qsizetype i) {
    for (qsizetype j = i + 1; j < calls.size(); ++j) {
        const FileCallRecord& move = calls[j].record;
        if (move.call == FileCall::MoveTo &&
            (in_tree(calls[i].record.folder, path_of(move.folder, move.name)) ||
             in_tree(calls[i].record.folder, path_of(move.to_folder, move.to_name))))
            return j;
    }
    return -1;
}

// Each file that write_temporary_file wrote is flushed (on its own, or by a flush of its file
// system) after its write and before the rename that names it, and its folder after that
// rename; or, when it lies in a tree that takes its name by a later move (a copy not yet
// named), by a flush of the file system between the rename and that move. Everything the copy
// and such renames write in a tree is flushed (by one flush of the file system) before the tree
// takes its name, and the folder that holds it after.
// Returns what breaks the rule, or nothing.
std::optional<QString> durability_fault(const QList<RecordedCall>& calls) {
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const RecordedCall& call = calls[i];
        // A rename in a tree not yet named is made durable by the flush before the tree's name.
        const qsizetype naming = call.record.call == FileCall::Rename ? naming_move_after(calls, i) : -1;
        if (call.record.call == FileCall::Rename) {
            qsizetype written = -1;
            for (qsizetype j = 0; j < i; ++j)
                if (calls[j].written &&
                    same(calls[j], FileCall::WriteFile, call.record.folder, call.record.name))
                    written = j;
            if (written < 0)
                return u"a rename of a name that no write made: "_s + display_name(call.record.name);
            if (naming < 0 && !flushed_between(calls, written, i))
                return u"renamed before its data was flushed: "_s + display_name(call.record.to_name);
        }
        if (call.record.call == FileCall::MoveTo) {
            const QString from = path_of(call.record.folder, call.record.name);
            const QString to = path_of(call.record.to_folder, call.record.to_name);
            qsizetype last_copy = -1;
            qsizetype last_write = -1;
            qsizetype last_flush = -1;
            for (qsizetype j = 0; j < i; ++j) {
                const FileCallRecord& earlier = calls[j].record;
                if (earlier.call == FileCall::CopyIn)
                    last_copy = j;
                if ((earlier.call == FileCall::WriteFile || earlier.call == FileCall::Rename) &&
                    (in_tree(earlier.folder, from) || in_tree(earlier.folder, to)))
                    last_write = j;
                if (earlier.call == FileCall::SyncContents &&
                    on_one_file_system(earlier.folder, call.record.folder))
                    last_flush = j;
            }
            if (last_copy < 0)
                return u"a folder moved that holds no copied file"_s;
            if (last_flush < last_copy)
                return u"the copy took its name before its files were flushed"_s;
            if (last_flush < last_write)
                return u"the copy took its name before the files written into it were flushed"_s;
        }
        if ((call.record.call == FileCall::Rename && naming < 0) || call.record.call == FileCall::MoveTo) {
            bool folder_flushed = false;
            for (qsizetype j = i + 1; j < calls.size() && !folder_flushed; ++j)
                folder_flushed = calls[j].record.call == FileCall::SyncFolder &&
                                 calls[j].record.folder == call.record.to_folder;
            if (!folder_flushed)
                return u"the folder was not flushed after a rename in it: "_s + call.record.to_folder;
        }
    }
    return std::nullopt;
}

// The calls a failer counts: those the shim sees before they run.
int calls_made(const QList<RecordedCall>& calls) {
    return int(
        std::count_if(calls.cbegin(), calls.cend(), [](const RecordedCall& call) { return !call.written; }));
}

int count_of(const QList<RecordedCall>& calls, lumivo::FileCall call) {
    return int(std::count_if(calls.cbegin(), calls.cend(),
                             [call](const RecordedCall& recorded) { return recorded.record.call == call; }));
}

QList<RecordedCall> recorded_save(const QString& folder) {
    OverlayFile file(folder + "/user_translations.dat");
    (void)file.read();
    CallRecorder recorder;
    {
        const ScopedFileSystemShim shim(recorder);
        file.write(new_rows);
    }
    return recorder.calls;
}

QList<RecordedCall> recorded_export(const QString& base) {
    CallRecorder recorder;
    ExportOutcome outcome;
    {
        const ScopedFileSystemShim shim(recorder);
        outcome = run_export(base);
    }
    return outcome.error || !outcome.counts || outcome.counts->changed_files != 2 ? QList<RecordedCall>()
                                                                                  : recorder.calls;
}

} // namespace

class TestDurability : public QObject {
    Q_OBJECT

private slots:
    void shouldFlushTheOverlayBeforeItsRenameAndTheFolderAfter();
    void shouldFlushTheExportBeforeEachRenameAndTheFoldersAfter();
    void shouldWriteAFreshCopyBeforeItsNameAndFlushItOnce();
    void shouldFlushTheFilesOfAllFoldersAtOnceBeforeTheirRenames_data();
    void shouldFlushTheFilesOfAllFoldersAtOnceBeforeTheirRenames();
    void shouldFlushTheFoldersOfTheRenamesMadeBeforeOneFails();
    void shouldKeepTheOverlayWholeWhateverCallFails_data();
    void shouldKeepTheOverlayWholeWhateverCallFails();
    void shouldKeepTheExportTrueWhateverCallFails_data();
    void shouldKeepTheExportTrueWhateverCallFails();
};

void TestDurability::shouldFlushTheOverlayBeforeItsRenameAndTheFolderAfter() {
    QTemporaryDir dir;
    write_file(dir.filePath("user_translations.dat"), encode_overlay(old_rows));
    const QList<RecordedCall> calls = recorded_save(dir.path());

    QCOMPARE(count_of(calls, FileCall::Rename), 1);
    QCOMPARE(durability_fault(calls), std::nullopt);
    QCOMPARE(read_file(dir.filePath("user_translations.dat")), encode_overlay(new_rows));
}

void TestDurability::shouldFlushTheExportBeforeEachRenameAndTheFoldersAfter() {
    QTemporaryDir dir;
    make_game(dir.path());
    const QList<RecordedCall> first = recorded_export(dir.path());
    // The second export reuses the copy: only the import writes.
    const QList<RecordedCall> second = recorded_export(dir.path());

    QCOMPARE(count_of(first, FileCall::MoveTo), 1);
    QCOMPARE(count_of(first, FileCall::CopyIn), 4);
    QCOMPARE(count_of(first, FileCall::Rename), 2);
    QCOMPARE(durability_fault(first), std::nullopt);
    QCOMPARE(count_of(second, FileCall::CopyIn), 0);
    QCOMPARE(count_of(second, FileCall::Rename), 2);
    QCOMPARE(durability_fault(second), std::nullopt);
}

void TestDurability::shouldWriteAFreshCopyBeforeItsNameAndFlushItOnce() {
    QTemporaryDir dir;
    make_game(dir.path());
    const QList<RecordedCall> calls = recorded_export(dir.path());
    QVERIFY(!calls.isEmpty());

    // The import writes the copy while it has the unfinished copy's name, then the copy's one
    // flush serves every file of it, copied or written, and the copy takes its name.
    qsizetype move = -1;
    qsizetype last_import_call = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].record.call == FileCall::MoveTo)
            move = i;
        if (calls[i].record.call == FileCall::WriteFile || calls[i].record.call == FileCall::Rename)
            last_import_call = i;
    }
    QCOMPARE(count_of(calls, FileCall::MoveTo), 1);
    QCOMPARE(count_of(calls, FileCall::Rename), 2);
    QVERIFY(last_import_call < move);
    QCOMPARE(durability_fault(calls), std::nullopt);
    if (file_system_flush_covers_files) {
        QCOMPARE(count_of(calls, FileCall::SyncContents), 1);
        QCOMPARE(count_of(calls, FileCall::SyncFile), 0);
        // Only the folder that holds the copy, after its name.
        QCOMPARE(count_of(calls, FileCall::SyncFolder), 1);
    } else {
        // Each written file is flushed on its own, as the copy flushes each file it copies.
        QCOMPARE(count_of(calls, FileCall::SyncFile), 2);
    }
    QVERIFY(read_file(dir.filePath("Modules_new/Base/Languages/DE/a.xml")).contains(u"Nový"_s.toUtf8()));
    QVERIFY(read_file(dir.filePath("Modules_new/Base/Languages/DE/b.xml")).contains(u"Jiný"_s.toUtf8()));
    QVERIFY(!QFileInfo::exists(dir.filePath("Modules_new.lumivo-partial")));
}

void TestDurability::shouldFlushTheFilesOfAllFoldersAtOnceBeforeTheirRenames_data() {
    QTest::addColumn<QStringList>("files");
    // Flushes of the file system and of single files where one flush of the file system waits
    // for every file on it; elsewhere each file is flushed.
    QTest::addColumn<int>("file_system_flushes");
    QTest::addColumn<int>("file_flushes");
    QTest::newRow("one file") << QStringList{"Base/Languages/DE/a.xml"} << 0 << 1;
    QTest::newRow("two files of one folder")
        << QStringList{"Base/Languages/DE/a.xml", "Base/Languages/DE/b.xml"} << 1 << 0;
    QTest::newRow("German folders of three modules")
        << QStringList{"Base/Languages/DE/a.xml", "Base/Languages/DE/b.xml", "Quests/Languages/de/a.xml",
                       "Zauber/Languages/De/c.xml"}
        << 1 << 0;
}

void TestDurability::shouldFlushTheFilesOfAllFoldersAtOnceBeforeTheirRenames() {
    QFETCH(QStringList, files);
    QFETCH(int, file_system_flushes);
    QFETCH(int, file_flushes);
    if (!file_system_flush_covers_files) {
        file_system_flushes = 0;
        file_flushes = int(files.size());
    }
    QTemporaryDir dir;
    TranslationRows rows;
    QSet<QString> german_folders;
    for (const QString& file : files) {
        write_file(dir.filePath("Modules/" + file), language_file());
        QStringList components = file.split('/');
        german_folders.insert(QFileInfo(dir.filePath("Modules_new/" + file)).absolutePath());
        components[2] = "CZ";
        rows.append({components.join('/') + "::s", "Alt", u"Nový"_s});
    }
    // The first export copies; the second, which reuses the copy, only imports.
    QVERIFY(!run_export(dir.path(), rows).error);
    CallRecorder recorder;
    ExportOutcome outcome;
    {
        const ScopedFileSystemShim shim(recorder);
        outcome = run_export(dir.path(), rows);
    }
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.counts->changed_files, files.size());
    const QList<RecordedCall>& calls = recorder.calls;

    QCOMPARE(count_of(calls, FileCall::Rename), files.size());
    QCOMPARE(count_of(calls, FileCall::SyncContents), file_system_flushes);
    QCOMPARE(count_of(calls, FileCall::SyncFile), file_flushes);
    QCOMPARE(durability_fault(calls), std::nullopt);
    // Every file is written before the first flush, and every rename comes after the last.
    qsizetype last_write = -1;
    qsizetype first_flush = calls.size();
    qsizetype last_flush = -1;
    qsizetype first_rename = calls.size();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const FileCall call = calls[i].record.call;
        if (call == FileCall::WriteFile)
            last_write = i;
        if (call == FileCall::SyncContents || call == FileCall::SyncFile) {
            first_flush = std::min(first_flush, i);
            last_flush = i;
        }
        if (call == FileCall::Rename)
            first_rename = std::min(first_rename, i);
    }
    QVERIFY(last_write < first_flush);
    QVERIFY(last_flush < first_rename);
    // Each German folder's entries are flushed once, after the renames.
    QSet<QString> flushed_folders;
    for (qsizetype i = first_rename; i < calls.size(); ++i)
        if (calls[i].record.call == FileCall::SyncFolder)
            flushed_folders.insert(QFileInfo(calls[i].record.folder).absoluteFilePath());
    QCOMPARE(flushed_folders, german_folders);
    QCOMPARE(count_of(calls, FileCall::SyncFolder), german_folders.size());
}

// Records every call and fails the first rename after skip of them, as a failing disk would.
class RecordingRenameFailer final : public FileSystemShim {
public:
    explicit RecordingRenameFailer(int skip) : m_skip(skip) {}
    void before(const FileCallRecord& call) override {
        recorder.before(call);
        if (call.call == FileCall::Rename && m_skip-- == 0)
            throw FileSystemError(system_error_text(EIO));
    }
    void written(const QString& folder, const NativeName& name) override { recorder.written(folder, name); }

    CallRecorder recorder;

private:
    int m_skip;
};

void TestDurability::shouldFlushTheFoldersOfTheRenamesMadeBeforeOneFails() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
    const Folder a = Folder::open(dir.filePath("a"));
    const Folder b = Folder::open(dir.filePath("b"));
    write_file(dir.filePath("a/x.xml"), "old x");
    write_file(dir.filePath("b/y.xml"), "old y");
    const Stamp permissions = a.entry_info(native_name("x.xml"), true).stamp;
    RecordingRenameFailer failer(1);
    {
        FileReplacements replacements;
        replacements.add(a, native_name("x.xml"), QByteArray("new x"), permissions);
        replacements.add(b, native_name("y.xml"), QByteArray("new y"), permissions);
        const ScopedFileSystemShim shim(failer);
        QVERIFY_THROWS_EXCEPTION(Error, replacements.commit());
    }
    QCOMPARE(read_file(dir.filePath("a/x.xml")), QByteArray("new x"));
    QCOMPARE(read_file(dir.filePath("b/y.xml")), QByteArray("old y"));
    // The folder of the rename that took place is flushed after it.
    const QList<RecordedCall>& calls = failer.recorder.calls;
    qsizetype first_rename = -1;
    for (qsizetype i = 0; i < calls.size() && first_rename < 0; ++i)
        if (calls[i].record.call == FileCall::Rename)
            first_rename = i;
    QVERIFY(first_rename >= 0);
    bool flushed = false;
    for (qsizetype i = first_rename + 1; i < calls.size(); ++i)
        flushed = flushed || (calls[i].record.call == FileCall::SyncFolder && calls[i].record.folder == a.path());
    QVERIFY(flushed);
}

void TestDurability::shouldKeepTheOverlayWholeWhateverCallFails_data() {
    QTest::addColumn<int>("error_number");
    QTest::newRow("disk full") << ENOSPC;
    QTest::newRow("input/output error") << EIO;
}

void TestDurability::shouldKeepTheOverlayWholeWhateverCallFails() {
    QFETCH(int, error_number);
    const QString reason = system_error_text(error_number);
    int calls = 0;
    {
        QTemporaryDir dir;
        write_file(dir.filePath("user_translations.dat"), encode_overlay(old_rows));
        calls = calls_made(recorded_save(dir.path()));
    }
    QVERIFY(calls > 5);
    for (int n = 1; n <= calls; ++n) {
        const QByteArray step = "call " + QByteArray::number(n);
        QTemporaryDir dir;
        const QString path = dir.filePath("user_translations.dat");
        write_file(path, encode_overlay(old_rows));
        OverlayFile file(path);
        QCOMPARE(file.read().size(), 1);

        CallFailer failer(n, error_number);
        std::optional<QString> error;
        {
            const ScopedFileSystemShim shim(failer);
            error = save(file, new_rows);
        }
        QVERIFY2(failer.count() >= n, step);
        const QByteArray content = read_file(path);
        if (error)
            QVERIFY2(error->contains(reason), qPrintable(step + ": " + error->toUtf8()));
        else
            QVERIFY2(content == encode_overlay(new_rows), step + ": success reported over the old file");
        QVERIFY2(content == encode_overlay(old_rows) || content == encode_overlay(new_rows), step);

        // The next start reads a whole file, and its save leaves nothing of the failed one.
        OverlayFile next(path);
        QVERIFY2(next.read().size() == (content == encode_overlay(old_rows) ? 1 : 2), step);
        QCOMPARE(save(next, new_rows), std::nullopt);
        QCOMPARE(read_file(path), encode_overlay(new_rows));
        QVERIFY2((QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden) ==
                  QStringList{"user_translations.dat"}),
                 step);
    }
}

void TestDurability::shouldKeepTheExportTrueWhateverCallFails_data() {
    QTest::addColumn<int>("error_number");
    QTest::newRow("disk full") << ENOSPC;
    QTest::newRow("input/output error") << EIO;
}

void TestDurability::shouldKeepTheExportTrueWhateverCallFails() {
    QFETCH(int, error_number);
    const QString reason = system_error_text(error_number);
    QTemporaryDir reference;
    make_game(reference.path());
    const int calls = calls_made(recorded_export(reference.path()));
    QVERIFY(calls > 20);
    const QMap<QString, QByteArray> game = tree_snapshot(reference.filePath("Modules"));
    const QMap<QString, QByteArray> exported = tree_snapshot(reference.filePath("Modules_new"));
    QVERIFY(exported.value("Base/Languages/DE/a.xml") != language_file());

    for (int n = 1; n <= calls; ++n) {
        const QByteArray step = "call " + QByteArray::number(n);
        QTemporaryDir dir;
        make_game(dir.path());
        CallFailer failer(n, error_number);
        ExportOutcome outcome;
        {
            const ScopedFileSystemShim shim(failer);
            outcome = run_export(dir.path());
        }
        QVERIFY2(failer.count() >= n, step);
        QVERIFY2(tree_snapshot(dir.filePath("Modules")) == game, step + ": the game's folder changed");
        const QMap<QString, QByteArray> copy = tree_snapshot(dir.filePath("Modules_new"));
        if (outcome.error) {
            QVERIFY2(outcome.error->contains(reason), qPrintable(step + ": " + outcome.error->toUtf8()));
        } else {
            // A summary that names no unreadable file stands for the whole export.
            QVERIFY2(outcome.counts, step);
            if (outcome.counts->unreadable == 0)
                QVERIFY2(copy == exported, step + ": success reported over an incomplete export");
        }
        // Whatever carries the copy's name is complete: each file as the game has it or as the
        // export writes it, and no temporary file among them.
        if (QFileInfo(dir.filePath("Modules_new")).isDir()) {
            QVERIFY2(copy.keys() == exported.keys(), step);
            for (auto it = copy.cbegin(); it != copy.cend(); ++it)
                QVERIFY2(it.value() == exported.value(it.key()) || it.value() == game.value(it.key()),
                         qPrintable(step + ": " + it.key().toUtf8()));
        }

        // The next export puts everything right.
        const ExportOutcome next = run_export(dir.path());
        QVERIFY2(!next.error, qPrintable(step + ": " + next.error.value_or(QString()).toUtf8()));
        QVERIFY2(next.counts && next.counts->unreadable == 0, step);
        QVERIFY2(tree_snapshot(dir.filePath("Modules_new")) == exported, step);
        QVERIFY2(!QFileInfo::exists(dir.filePath("Modules_new.lumivo-partial")), step);
    }
}

QTEST_GUILESS_MAIN(TestDurability)
#include "test_durability.moc"
