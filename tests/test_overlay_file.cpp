/*
 * Runs an OverlayFile against real files, folders, links and special files, and checks what it
 * reads, what it reports and what it leaves on disk. A typical test puts something at the
 * overlay's path in its own temporary folder, calls read(), looks at problem() and backup_path(),
 * then writes or removes and compares the path and its neighbours with a snapshot taken before.
 * The order matters: problem() speaks of the last read until a later read or a successful write
 * clears it. Tables of rows feed the same steps with many kinds of damage, and failures of the
 * system are brought about with permissions, size limits, held files or a shim.
 */
#include "exclusive_file.h"
#include "file_fixtures.h"
#include "file_system_shim.h"
#include "generated_rows.h"
#include "unprivileged.h"

#include "data/overlay.h"
#include "data/overlay_file.h"
#include "fs/error.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace lumivo;
using namespace Qt::StringLiterals;
using file_fixtures::read_file;
using file_fixtures::write_file;

using Entries = QHash<QString, QString>;

namespace {

// The two constants belong together: the first is what gets written, the second what must come
// back. The middle column, the source text, is not part of the entries, and the spaces around the
// second translation are gone after a round trip, so "  Štít " is read as "Štít".
const TranslationRows edited_rows{{"CZ/a.xml::1", "Schwert", u"Meč"_s}, {"CZ/a.xml::2", "Schild", "  Štít "}};
const Entries edited_entries{{"CZ/a.xml::1", u"Meč"_s}, {"CZ/a.xml::2", u"Štít"_s}};

// The name is repeated as a literal in the folder listings and in the socket case below, so a
// change here has to be made there too.
QString overlay_path(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("user_translations.dat"));
}

// The texts problem() must give, compared in full. A change of wording in the code under test has
// to be repeated here.
const QString not_a_file_text = u"Není to běžný soubor"_s;
const QString cut_inside_group_text =
    u"Zakódovaný obsah je useknutý uprostřed skupiny znaků, nedá se z něj přečíst nic."_s;
const QString foreign_bytes_text = u"Soubor obsahuje znaky, které do zakódovaného obsahu nepatří."_s;
const QString no_data_text = u"Soubor neobsahuje žádná zakódovaná data."_s;
const QString too_large_text = u"Soubor je větší než 256 MiB"_s;

// What sits at a path, told apart without reading much of it: a link by its target, a folder
// by its entries, a fifo, socket or device by its type, a file by its size and, when small, its bytes.
QString identity(const QString& path) {
    // The order of the checks matters. QFileInfo::isDir() follows links, so a link to a folder
    // would pass for the folder itself if links were not sorted out first. A dangling link also
    // has to be caught before exists(), which looks at the target and would call it nothing.
    const QFileInfo info(path);
    if (info.isSymLink())
        return "link to " + info.symLinkTarget();
    if (info.isDir())
        return "folder holding " + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(',');
#ifdef Q_OS_UNIX
    // lstat() looks at the name itself and opens nothing. Without this branch a fifo would reach
    // read_file() below, and opening a fifo for reading waits until somebody writes to it. If
    // there is nothing at the path the call fails and the next check answers.
    struct stat status {};
    // The mode is printed in octal with its type bits, so a fifo with permissions 0644 gives
    // "special file of mode 10644". A change of type or of permissions both show up.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return QStringLiteral("special file of mode %1").arg(status.st_mode, 0, 8);
#endif
    if (!info.exists())
        return QStringLiteral("nothing");
    // A file holding one line feed gives "file of 1 bytes: 0a". From 1 MiB on the size alone has
    // to do, which keeps the 300 MiB case from being read into memory and turned into hex.
    QString text = QStringLiteral("file of %1 bytes").arg(info.size());
    if (info.size() < 1024 * 1024)
        text += ": " + QString::fromLatin1(read_file(path).toHex());
    return text;
}

// Turns the outcome of a write into a value: the description of the Error, or nullopt when the
// write went through. An exception of another type is not caught here and fails the test.
std::optional<QString> write_error(OverlayFile& file, const TranslationRows& rows) {
    try {
        file.write(rows);
    } catch (const Error& error) {
        return error.description();
    }
    return std::nullopt;
}

// The same for any call without arguments, such as a lambda around remove_unless_unreadable().
template <typename Call> std::optional<QString> error_of(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error.description();
    }
    return std::nullopt;
}

// A regular file that is there but can't be used: unreadable, damaged or too large.
void add_unusable_kinds() {
    // Three tests share these rows. "kind" picks the branch in make_unusable() and "problem" is
    // the text expected after read(). The strings must match the comparisons there exactly,
    // because a kind that matches none of them falls through to the 300 MiB file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("file without read permission")
        << u"file without read permission"_s << system_error_text(EACCES);
    // The encoded text consists of whole groups of four characters. Two fewer leave the last group
    // half full, and the tests then expect no entries at all, not even from the intact groups
    // before it.
    QTest::newRow("cut short by two bytes") << u"cut short by two bytes"_s << cut_inside_group_text;
    // Two problems from one byte: the foreign character is passed over, so 4n characters become 4n
    // - 1 usable ones and the last group is short as well. The texts are joined by a line end, in
    // this order.
    QTest::newRow("one byte replaced by a character Base64 does not know")
        << u"one byte replaced"_s << cut_inside_group_text + u'\n' + foreign_bytes_text;
    QTest::newRow("only a line end") << u"only a line end"_s << no_data_text;
    // 300 MiB are 314,572,800 bytes, above the limit of 256 MiB or 268,435,456 bytes.
    QTest::newRow("sparse file of 300 MiB") << u"sparse file of 300 MiB"_s << too_large_text;
}

// Puts the file of an unusable kind at path.
void make_unusable(const QString& path, const QString& kind) {
    const QByteArray valid = encode_overlay(edited_rows);
    if (kind == "file without read permission") {
        write_file(path, valid);
        // A QVERIFY that fails in this helper returns from the helper alone. That is why the tests
        // go through MAKE_UNUSABLE, which asks currentTestFailed() afterwards and leaves the test
        // itself.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == "cut short by two bytes") {
        write_file(path, valid.chopped(2));
    } else if (kind == "one byte replaced") {
        QByteArray damaged = valid;
        // "*" is outside the Base64 alphabet. Replacing a byte keeps the file's size but takes one
        // character from the text.
        damaged[damaged.size() / 2] = '*';
        write_file(path, damaged);
    } else if (kind == "only a line end") {
        write_file(path, "\n");
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing the file by resize() writes no data, so on a file system with sparse files it
        // takes up hardly any space.
        QVERIFY(file.resize(qint64(300) * 1024 * 1024));
    }
}

} // namespace

// Builds the fixture, or skips the test where it can't be built: root reads files without
// read permission anyway (the case then reruns as an unprivileged user), and Windows has no
// read permission.
#define MAKE_UNUSABLE(path, kind)                                                                            \
    do {                                                                                                     \
        if (kind == "file without read permission")                                                          \
            LUMIVO_RUN_UNPRIVILEGED();                                                                       \
        make_unusable(path, kind);                                                                           \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
        if (kind == "file without read permission" && QFile(path).open(QIODevice::ReadOnly))                 \
            QSKIP("Windows: files have no read permission");                                                 \
    } while (false)

// Qt Test runs the private slots in the order of their declaration, and one with a twin ending in
// _data once per row of that twin. The names in QFETCH must be those given to addColumn(). There
// are no fields and no init() or cleanup(): what a test needs it builds itself, so the tests don't
// depend on each other.
class TestOverlayFile : public QObject {
    Q_OBJECT

private slots:
    void shouldCreateFileOnFirstWrite();
    void shouldReplaceTheFileAtomicallyKeepingItsPermissions();
    void shouldDeleteReadableFileAfterSaveWithoutChanges_data();
    void shouldDeleteReadableFileAfterSaveWithoutChanges();
    void shouldKeepUnusableFileAfterSaveWithoutChanges_data();
    void shouldKeepUnusableFileAfterSaveWithoutChanges();
    void shouldKeepUnusableFileAsBackupBeforeWriting_data();
    void shouldKeepUnusableFileAsBackupBeforeWriting();
    void shouldKeepUnusableFileAsBackupOnRemove_data();
    void shouldKeepUnusableFileAsBackupOnRemove();
    void shouldKeepAReadableFileAsBackupOnRemove();
    void shouldNeverOverwriteAnEarlierBackup();
    void shouldUseWhatADamagedFileGivesAndKeepIt_data();
    void shouldUseWhatADamagedFileGivesAndKeepIt();
    void shouldNotOverwriteUnusableFileWhenBackupFails();
    void shouldLeaveAnythingButARegularFileAsItIs_data();
    void shouldLeaveAnythingButARegularFileAsItIs();
    void shouldWriteThroughLinks_data();
    void shouldWriteThroughLinks();
    void shouldNameTheSystemReasonWhenWritingFails();
    void shouldReportFileTooLargeInsteadOfDyingPastTheSizeLimit_data();
    void shouldReportFileTooLargeInsteadOfDyingPastTheSizeLimit();
    void shouldKeepOldContentWhenWritingFails();
    void shouldKeepOldContentWhenFolderIsNotWritable();
    void shouldFailWhenTheFolderCannotBeFlushed_data();
    void shouldFailWhenTheFolderCannotBeFlushed();
    void shouldThrowWhenFileCannotBeCreated();
};

void TestOverlayFile::shouldCreateFileOnFirstWrite() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    // A missing file is no error: it reads as no entries, and deleting it does nothing and throws
    // nothing.
    QCOMPARE(file.read(), Entries{});
    file.remove_unless_unreadable();
    QVERIFY(!QFileInfo::exists(file.path()));

    file.write(edited_rows);
    QCOMPARE(read_file(file.path()), encode_overlay(edited_rows));
    // A fresh object does the reading, so the entries must come from the disk and not from
    // something the writing object remembers.
    QCOMPARE(OverlayFile(file.path()).read(), edited_entries);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
}

void TestOverlayFile::shouldReplaceTheFileAtomicallyKeepingItsPermissions() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    // The old content is longer than the new one. If any of it survived behind the new text, the
    // comparison with encode_overlay(edited_rows) below would fail.
    TranslationRows longer = edited_rows;
    longer.append({"CZ/b.xml::9", "Pferd", u"Kůň s dlouhým překladem"_s});
    file.write(longer);
    const QByteArray old_content = read_file(file.path());
    // Reading and writing for the owner alone, narrower than what a new file gets under a usual
    // umask. A replacement that did not take over the permissions would be noticed.
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(file.path(), permissions));
    // A second name of the old file: an overwrite in place would change it too, a new file
    // renamed over the old name leaves it as it was.
    const QString second_name = dir.filePath("second name");
#ifdef Q_OS_UNIX
    QVERIFY(::link(QFile::encodeName(file.path()).constData(), QFile::encodeName(second_name).constData()) ==
            0);
#else
    QVERIFY(CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(second_name).utf16()),
                            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(file.path()).utf16()),
                            nullptr));
#endif

    // What a save cut short by a kill leaves goes; names not of that form stay.
    write_file(dir.filePath(".lumivo-0a1b2c3d.tmp"), "cut short");
    write_file(file.path() + ".lumivo-notours.tmp", "someone else's");

    file.write(edited_rows);
    QCOMPARE(read_file(file.path()), encode_overlay(edited_rows));
    QCOMPARE(read_file(second_name), old_content);
#ifdef Q_OS_WIN
    // One read-only attribute, which Qt shows as the group's and others' bits too.
    constexpr int mode_bits = 0x7000;
#else
    // The owner's, group's and others' bits; the running user's are the owner's here.
    constexpr int mode_bits = 0x7077;
#endif
    // Qt also reports the running user's bits, which the constant lacks, so both sides are masked.
    // On Unix 0x6000 for the owner, with 0x0600 for the user added by Qt, becomes 0x6000 again
    // under 0x7077, while a stray bit for the group or others would remain.
    QCOMPARE(int(QFile::permissions(file.path()) & mode_bits), int(permissions & mode_bits));
    QCOMPARE(file.read(), edited_entries);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        (QStringList{"second name", "user_translations.dat", "user_translations.dat.lumivo-notours.tmp"}));
}

void TestOverlayFile::shouldDeleteReadableFileAfterSaveWithoutChanges_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("decodable") << encode_overlay(edited_rows) << edited_entries;
    // A file of zero bytes counts as readable and may be deleted. One that holds nothing but white
    // space does not: it is reported as having no data and is kept.
    QTest::newRow("empty") << QByteArray() << Entries{};
}

void TestOverlayFile::shouldDeleteReadableFileAfterSaveWithoutChanges() {
    QFETCH(QByteArray, content);
    QFETCH(Entries, entries);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_file(file.path(), content);
    QCOMPARE(file.read(), entries);
    QCOMPARE(file.problem(), std::nullopt);
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
}

void TestOverlayFile::shouldKeepUnusableFileAfterSaveWithoutChanges_data() {
    add_unusable_kinds();
}

void TestOverlayFile::shouldKeepUnusableFileAfterSaveWithoutChanges() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    // The macro may skip the test or return from it, so it has to stand directly in the test's
    // body, and the snapshot can only be taken after it.
    MAKE_UNUSABLE(file.path(), kind);
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});
    QCOMPARE(file.problem(), problem);
    // A save without changes normally deletes the file. Here the read before it failed, so the
    // file must stay exactly as it was, without an exception.
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), before);

    // Once the file can be used again, the next read forgets that it could not.
    QVERIFY(QFile::remove(file.path()));
    write_file(file.path(), encode_overlay(edited_rows));
    QCOMPARE(file.read(), edited_entries);
    QCOMPARE(file.problem(), std::nullopt);
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
}

void TestOverlayFile::shouldKeepUnusableFileAsBackupBeforeWriting_data() {
    add_unusable_kinds();
}

void TestOverlayFile::shouldKeepUnusableFileAsBackupBeforeWriting() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    const QString backup_path = file.path() + ".bak";
    // With ".bak" taken, the next name is ".bak.2"; there is no ".bak.1".
    write_file(backup_path, "older backup");
    MAKE_UNUSABLE(file.path(), kind);
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});
    QCOMPARE(file.problem(), problem);
    // backup_path() names the place after read() already, before anything is moved. The write
    // below has to use that very name.
    QCOMPARE(file.backup_path(), backup_path + ".2");

    file.write(edited_rows);
    QCOMPARE(read_file(backup_path), QByteArray("older backup"));
    QCOMPARE(identity(backup_path + ".2"), before);
    QCOMPARE(OverlayFile(file.path()).read(), edited_entries);
    // The write alone clears the problem, on the same object and without another read(). The
    // deletion below depends on it: with the problem still set, the new file would be kept.
    QCOMPARE(file.problem(), std::nullopt);

    // The kept file is out of the way: the next save without changes deletes the new one.
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
    QCOMPARE(identity(backup_path + ".2"), before);
}

void TestOverlayFile::shouldKeepUnusableFileAsBackupOnRemove_data() {
    add_unusable_kinds();
}

void TestOverlayFile::shouldKeepUnusableFileAsBackupOnRemove() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    MAKE_UNUSABLE(file.path(), kind);
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});

    // Unlike remove_unless_unreadable(), which leaves an unusable file where it is, remove()
    // clears the path and keeps the file under the backup name.
    file.remove();
    QCOMPARE(identity(file.path()), "nothing");
    QCOMPARE(identity(file.path() + ".bak"), before);
    // With the unusable file kept, the next write keeps nothing more.
    file.write(edited_rows);
    QCOMPARE(identity(file.path() + ".bak.2"), "nothing");
    QCOMPARE(file.read(), edited_entries);
}

void TestOverlayFile::shouldKeepAReadableFileAsBackupOnRemove() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray written = read_file(file.path());
    QCOMPARE(file.read(), edited_entries);
    // A readable file is kept as well. This is the other difference from
    // remove_unless_unreadable(), which deletes such a file for good.
    file.remove();
    QCOMPARE(identity(file.path()), "nothing");
    QCOMPARE(read_file(file.path() + ".bak"), written);
    file.write(edited_rows);
    file.remove();
    // The second backup gets a name of its own although its content is the same as the first
    // one's.
    QCOMPARE(read_file(file.path() + ".bak"), written);
    QCOMPARE(read_file(file.path() + ".bak.2"), written);
    // Nothing there: nothing to keep.
    file.remove();
    QCOMPARE(identity(file.path() + ".bak.3"), "nothing");
}

// Damage of some kind, whichever the decoding finds; other rows name the kinds it must find at least.
constexpr int any_damage = -1;

void TestOverlayFile::shouldUseWhatADamagedFileGivesAndKeepIt_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("damage");
    const QByteArray written = encode_overlay(generated_rows(40));
    const QByteArray plain = *deobfuscate_bytes(written);
    // Wraps chosen lines in an intact outer encoding, so that the damage lies in the text inside:
    // bad UTF-8, a missing TAB or a missing line end. The rows that insert or cut characters in
    // "written" damage the outer layer instead.
    const auto armoured = [](const QByteArray& lines) { return obfuscate_bytes(lines); };

    // Unmasked with this build's key, the other build's content is plain ^ this key ^ that key.
    QByteArray other_key = plain;
    // Seventeen characters long, like the stretch of SECRET_KEY used below, as both are indexed
    // modulo 17.
    const QByteArray another_key = "another_build_key";
    for (qsizetype i = 0; i < plain.size(); ++i)
        other_key[i] = char(other_key[i] ^ SECRET_KEY[i % 17] ^ another_key[i % 17]);
    // Masking with this build's key once more cancels it, which leaves the content masked with the
    // other key alone. Which kinds of damage the resulting bytes show is left open.
    QTest::newRow("masked with another build's key") << obfuscate_bytes(other_key) << any_damage;
    // One "=" in the middle, at each place in a group: it ends the text or is passed over.
    const qsizetype middle = written.size() / 2 / 4 * 4;
    // After three characters the "=" completes a valid last group, such as "abc=", so what follows
    // is data after the end. At the other three places it can't end the text and counts as a
    // foreign byte.
    for (int place = 0; place < 4; ++place)
        QTest::addRow("one = in the middle, after %d characters of a group", place)
            << QByteArray(written).insert(middle + place, '=')
            << int(place == 3 ? OverlayDamage::DataAfterEnd : OverlayDamage::ForeignBytes);
    // Cuts of 4 and 8 take whole groups away. What is left still decodes, but the last line has
    // lost its end. The other cuts leave one to three characters of a group.
    for (int cut = 1; cut <= 8; ++cut)
        QTest::addRow("cut short by %d characters", cut)
            << written.chopped(cut)
            << int(cut % 4 ? OverlayDamage::CutInsideGroup : OverlayDamage::UnendedLastLine);
    QByteArray random(1 << 20, Qt::Uninitialized);
    // A fixed seed, so that each run tests the same bytes.
    QRandomGenerator generator(22);
    for (char& byte : random)
        byte = char(generator.bounded(256));
    QTest::newRow("1 MiB of random bytes") << random << any_damage;
    // Inserted and not put in place of another character, so the remaining ones still form whole
    // groups and the foreign byte is the damage to be found.
    QTest::newRow("a byte that is not Base64")
        << QByteArray(written).insert(middle, '*') << int(OverlayDamage::ForeignBytes);
    QTest::newRow("a second text appended") << written + written << int(OverlayDamage::DataAfterEnd);
    QTest::newRow("white space only") << QByteArray(" \r\n") << int(OverlayDamage::NoData);
    // 0xC3 opens a sequence of two bytes in UTF-8, and the line end after it can't be the second
    // one.
    QTest::newRow("UTF-8 that has to be dropped")
        << armoured("CZ/a.xml::1\tM\xC3\n") << int(OverlayDamage::InvalidUtf8);
    QTest::newRow("a line without a TAB")
        << armoured("CZ/a.xml::1\tMeč\nCZ/a.xml::2 Štít\n") << int(OverlayDamage::LineWithoutTab);
    QTest::newRow("no line end at the end")
        << armoured("CZ/a.xml::1\tMeč") << int(OverlayDamage::UnendedLastLine);
    // Intact: as written, and as a user's editor may leave it.
    QTest::newRow("as written") << written << 0;
    // Line ends and spaces within the text are no damage, unlike the "*" above.
    QTest::newRow("broken into lines") << QByteArray(written).insert(middle, "\r\n ") + "\n" << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    for (const int count : {1, 2, 3, 4, 5, 17, 100, 1000, 20000})
        QTest::addRow("written from %d rows", count) << encode_overlay(generated_rows(count)) << 0;
}

void TestOverlayFile::shouldUseWhatADamagedFileGivesAndKeepIt() {
    QFETCH(QByteArray, content);
    QFETCH(int, damage);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_file(file.path(), content);
    // The decoder is checked against the row first. Its result then serves as the expected value
    // for what OverlayFile makes of the same bytes.
    const DecodedOverlay decoded = decode_overlay(content);
    // For any_damage the mask is 0, and (damage & 0) == 0 holds for whatever was found, so the
    // first half of the condition decides. Otherwise the named bit must be set and further bits
    // may be.
    const int must_find = damage == any_damage ? 0 : damage;
    if (damage == 0)
        QCOMPARE(decoded.damage.toInt(), 0);
    else
        QVERIFY2(decoded.damage && (decoded.damage.toInt() & must_find) == must_find,
                 qPrintable(QString::number(decoded.damage.toInt(), 16)));
    // Its entries are used all the same.
    QCOMPARE(file.read(), decoded.entries);
    if (damage == 0) {
        // Intact content has no problem, so no backup is announced and there is nothing more to
        // check for these rows.
        QCOMPARE(file.problem(), std::nullopt);
        QCOMPARE(file.backup_path(), std::nullopt);
        return;
    }
    // Each kind of damage has its own text, and several are joined by line ends into one problem.
    // Entries may have been read all the same: a backup is due as soon as there is damage, not
    // just when nothing could be read.
    QCOMPARE(file.problem(), describe_damage(decoded.damage).join(u'\n'));
    QCOMPARE(file.backup_path(), file.path() + ".bak");

    // A save without changes leaves it; a save that writes keeps it first.
    file.remove_unless_unreadable();
    QCOMPARE(read_file(file.path()), content);
    file.write(edited_rows);
    QCOMPARE(read_file(file.path() + ".bak"), content);
    QCOMPARE(OverlayFile(file.path()).read(), edited_entries);
    QCOMPARE(file.problem(), std::nullopt);
}

void TestOverlayFile::shouldNeverOverwriteAnEarlierBackup() {
    // One damaged overlay per run, three runs: each is kept under the first free name.
    QTemporaryDir dir;
    const QString path = overlay_path(dir);
    // A dangling link takes the name ".bak.3"; on Windows QFile::link makes a shortcut file.
    QVERIFY(QFile::link(dir.filePath("elsewhere"), path + ".bak.3"));
    // A dangling link is the hard case for a search for free names, as QFileInfo::exists() says
    // there is nothing. The snapshot shows later that the link was neither replaced nor written
    // through.
    const QString taken = identity(path + ".bak.3");
    // With 5, 6 and 5 characters none of them fills whole groups of four, so each is damaged and
    // has to be kept.
    const QList<QByteArray> contents{"first", "second", "third"};
    for (const QByteArray& content : contents) {
        write_file(path, content);
        // A new object for each round, as in a new run of the program: it can know of earlier
        // backups only by looking at the disk.
        OverlayFile file(path);
        QCOMPARE(file.read(), Entries{});
        const std::optional<QString> error = write_error(file, edited_rows);
        QVERIFY2(!error, qPrintable(error.value_or("")));
        // Clears away the overlay just written, so the next round starts with nothing but its own
        // damaged file and the backups so far.
        QVERIFY(QFile::remove(path));
    }
    QCOMPARE(read_file(path + ".bak"), QByteArray("first"));
    QCOMPARE(read_file(path + ".bak.2"), QByteArray("second"));
    QCOMPARE(identity(path + ".bak.3"), taken);
    QCOMPARE(read_file(path + ".bak.4"), QByteArray("third"));
}

void TestOverlayFile::shouldNotOverwriteUnusableFileWhenBackupFails() {
#ifdef Q_OS_WIN
    // A file that another program holds open can neither be read nor renamed.
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_file(file.path(), "held content");
    std::optional<ExclusiveFile> holder(std::in_place, file.path());
    QVERIFY(holder->is_open());
    QCOMPARE(file.read(), Entries{});

    const std::optional<QString> error = write_error(file, edited_rows);
    // Let go before the checks, since read_file() could not open the file while it is held.
    holder.reset();
    QVERIFY(error.has_value());
    QVERIFY2(error->contains("user_translations.dat.bak: "), qPrintable(*error));
    QCOMPARE(read_file(file.path()), QByteArray("held content"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
#else
    // A name at the file system's limit leaves no room for ".bak", so keeping the
    // backup fails even for root.
    QTemporaryDir dir;
    // ".bak" would make it 259 characters, while common file systems allow 255 bytes for a name.
    // The seven characters of "damaged" are no whole number of groups, hence the problem expected
    // below.
    const QString name = QString(255, u'n');
    OverlayFile file(dir.filePath(name));
    write_file(file.path(), "damaged");
    QCOMPARE(file.read(), Entries{});
    QCOMPARE(file.problem(), cut_inside_group_text);

    const std::optional<QString> error = write_error(file, edited_rows);
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(name + ".bak: " + system_error_text(ENAMETOOLONG)), qPrintable(*error));
    // The order of steps in a write is what counts here: if the old file can't be put aside, the
    // new content must not take its place.
    QCOMPARE(read_file(file.path()), QByteArray("damaged"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{name});
#endif
}

void TestOverlayFile::shouldLeaveAnythingButARegularFileAsItIs_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("link to folder") << u"link to folder"_s;
#ifdef Q_OS_UNIX
    // Opening a fifo without a writer would hang the test, and /dev/zero never comes to an end, so
    // read() has to tell the type of the file before reading from it.
    QTest::newRow("fifo") << u"fifo"_s;
    QTest::newRow("socket") << u"socket"_s;
    QTest::newRow("link to /dev/zero, endless") << u"link to /dev/zero"_s;
    QTest::newRow("link to /dev/null, a device node") << u"link to /dev/null"_s;
    QTest::newRow("link to a fifo through a link") << u"link to link to fifo"_s;
#endif
}

void TestOverlayFile::shouldLeaveAnythingButARegularFileAsItIs() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    const QString elsewhere = dir.filePath("elsewhere");
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(file.path() + "/inner"));
    } else if (kind == "link to folder") {
        QVERIFY(QDir().mkpath(elsewhere));
        LUMIVO_MAKE_LINK(elsewhere, file.path());
    } else if (kind == "link to /dev/zero" || kind == "link to /dev/null") {
        // "link to " has 8 characters, so mid(8) leaves the device's path.
        LUMIVO_MAKE_LINK(kind.mid(8), file.path());
    }
#ifdef Q_OS_UNIX
    else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(file.path()).constData(), 0666), 0);
    } else if (kind == "link to link to fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(elsewhere).constData(), 0666), 0);
        // Two relative links in a row, from the overlay's path to "middle" and on to "elsewhere".
        // The type has to be that of the last target.
        LUMIVO_MAKE_LINK("elsewhere", dir.filePath("middle"));
        LUMIVO_MAKE_LINK("middle", file.path());
    } else if (kind == "socket") {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socket >= 0);
        // Closing the descriptor does not remove the socket's name from the folder, so the file is
        // still there for the checks after this block.
        const auto close_socket = qScopeGuard([&] { ::close(socket); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is relative: the temporary folder's path may not fit into sun_path.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The working folder belongs to the whole process. Left unchanged, it would point into a
        // folder that is deleted at the end of this test.
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        std::strcpy(address.sun_path, "user_translations.dat");
        // bind() is what creates the file, under the name that overlay_path() gives.
        QCOMPARE(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
#endif
    const QString before = identity(file.path());
    const QString before_elsewhere = identity(elsewhere);
    // Run as root, a rename onto the link's target could replace the device node itself, so
    // /dev/null is compared as well.
    const QString before_dev_null = identity("/dev/null");

    QCOMPARE(file.read(), Entries{});
    QCOMPARE(file.problem(), not_a_file_text);
    QCOMPARE(file.backup_path(), std::nullopt);
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), before);
    // The write has to refuse with the same text that read() reported. remove() below neither
    // throws nor moves anything aside.
    QCOMPARE(write_error(file, edited_rows), not_a_file_text);
    QCOMPARE(identity(file.path()), before);
    file.remove();
    QCOMPARE(identity(file.path()), before);
    QCOMPARE(identity(elsewhere), before_elsewhere);
    QCOMPARE(identity("/dev/null"), before_dev_null);
    // QDir::System is needed for fifos, sockets and dangling links to be listed at all. Without it
    // a backup of one of them would go unnoticed.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).filter(".bak"),
        QStringList{});
}

void TestOverlayFile::shouldWriteThroughLinks_data() {
    QTest::addColumn<bool>("target_exists");
    QTest::newRow("link to a regular file") << true;
    QTest::newRow("link to nothing") << false;
}

void TestOverlayFile::shouldWriteThroughLinks() {
    QFETCH(bool, target_exists);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("kept")));
    const QString target = dir.filePath("kept/overlay.dat");
    if (target_exists)
        write_file(target, encode_overlay({{"CZ/a.xml::1", "Schwert", u"stará"_s}}));
    OverlayFile file(overlay_path(dir));
    // A relative link, resolved from the link's own folder.
    LUMIVO_MAKE_LINK("kept/overlay.dat", file.path());
    const QString link = identity(file.path());

    const Entries old_entries = target_exists ? Entries{{"CZ/a.xml::1", u"stará"_s}} : Entries{};
    // A link whose target is missing reads like a missing file: no entries and no problem.
    QCOMPARE(file.read(), old_entries);
    QCOMPARE(file.problem(), std::nullopt);
    file.write(edited_rows);
    // Had the new file been renamed onto the overlay's own path, a regular file would now stand in
    // place of the link.
    QCOMPARE(identity(file.path()), link);
    QCOMPARE(read_file(target), encode_overlay(edited_rows));
    QCOMPARE(file.read(), edited_entries);
    QCOMPARE(QDir(dir.filePath("kept")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"overlay.dat"});

    // Deleting goes through the link too: the link stays, for the next save to write through.
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), link);
    QCOMPARE(identity(target), "nothing");
}

void TestOverlayFile::shouldNameTheSystemReasonWhenWritingFails() {
#ifdef Q_OS_UNIX
    // A file size limit below the new content's size: the write fails with "File too large".
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray old_content = read_file(file.path());
    TranslationRows longer = edited_rows;
    longer.append({"CZ/b.xml::1", "Lang", QString(64 * 1024, u'x')});

    rlimit old_limit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Just the soft limit is lowered. The hard one stays, so the process may raise its limit again
    // without privileges.
    limit.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. When it is ignored, the write that goes past the limit
    // fails with EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::optional<QString> error;
    {
        // Limit and handler are put back at the end of this block, before the checks, so that the
        // rest of the test run writes its files and output without the limit.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, old_handler);
        });
        error = write_error(file, longer);
    }

    QVERIFY(error.has_value());
    QVERIFY2(error->contains(system_error_text(EFBIG)), qPrintable(*error));
    // The text for error 0 would mean that the system's error number was lost before the message
    // was made.
    QVERIFY2(!error->contains(system_error_text(0)) && !error->contains("Unknown error"), qPrintable(*error));
    QCOMPARE(read_file(file.path()), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
#else
    QSKIP("The file size limit is a POSIX resource limit");
#endif
}

void TestOverlayFile::shouldReportFileTooLargeInsteadOfDyingPastTheSizeLimit_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    // One row as a JSON line of key, source text and translation. Its 64 KiB are far above the
    // limit set for the child.
    QTest::newRow("lumivo-dev overlay-save")
        << QStringLiteral(LUMIVO_DEV_PROGRAM) << QStringList{"overlay-save"}
        << QByteArray("[\"CZ/a.xml::1\", \"Schwert\", \"" + QByteArray(64 * 1024, 'x') + "\"]\n");
    QTest::newRow("save_overlay of the kill trials")
        << QStringLiteral(SAVE_OVERLAY_PROGRAM) << QStringList{} << QByteArray();
}

void TestOverlayFile::shouldReportFileTooLargeInsteadOfDyingPastTheSizeLimit() {
#ifdef Q_OS_UNIX
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray old_content = read_file(file.path());
    arguments << file.path();
    // An empty input marks the program that makes its own rows; it is told by an argument to make
    // them large.
    if (input.isEmpty())
        arguments << "large";

    QProcess child;
    // The shell sets the limit and then gives way to the program through exec, so the exit status
    // seen here is the program's own. After the -c script, "program" becomes $0 and the arguments
    // $@. One block is 512 or 1024 bytes depending on the shell, below the new content either way.
    child.start("sh", QStringList{"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", program} + arguments);
    QVERIFY(child.waitForStarted());
    child.write(input);
    // Closing the channel gives the child the end of its input; a program that reads to the end
    // would otherwise wait for more.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(300000));
    const QByteArray errors = child.readAllStandardError();
    // A child killed by SIGXFSZ would show up as CrashExit. An orderly exit with code 1 and the
    // system's reason on stderr is what is asked for.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, errors.constData());
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(errors.contains(system_error_text(EFBIG).toUtf8()), errors.constData());
    QCOMPARE(read_file(file.path()), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
#else
    QSKIP("The file size limit and its signal are POSIX's");
#endif
}

void TestOverlayFile::shouldKeepOldContentWhenWritingFails() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_file(file.path(), encode_overlay(edited_rows));
    const QByteArray old_content = read_file(file.path());
    QCOMPARE(file.read(), edited_entries);

#ifdef Q_OS_WIN
    // What no user may replace on Windows is a file another program holds open.
    std::optional<ExclusiveFile> holder(std::in_place, file.path());
    QVERIFY(holder->is_open());
    const std::optional<QString> error = write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}});
    holder.reset();
#else
    // Root may replace any file here: the disk fills up while the new content is written.
    file_system_shim::CallFailer full_disk(file_system_shim::CallFailer::first_of(FileCall::WriteFile),
                                           ENOSPC);
    std::optional<QString> error;
    {
        // The shim lives for this one write, so the reads and listings below reach the real file
        // system again.
        const ScopedFileSystemShim shim(full_disk);
        error = write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}});
    }
#endif
    QVERIFY(error.has_value());
    QCOMPARE(read_file(file.path()), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

void TestOverlayFile::shouldKeepOldContentWhenFolderIsNotWritable() {
    LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray old_content = read_file(file.path());
    QFile folder(dir.path());
    const QFileDevice::Permissions permissions = folder.permissions();
    // The folder can still be entered and listed, but no file can be created, renamed or deleted
    // in it.
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Without this QTemporaryDir could not delete its content. The guard is declared after the
    // folder objects and so runs before they are destroyed.
    const auto restore = qScopeGuard([&] { folder.setPermissions(permissions); });
    // Tries out whether the permission has any effect here. If the probe can be created, the
    // failure expected below would not come.
    if (QFile(dir.filePath("probe")).open(QIODevice::WriteOnly)) {
#ifdef Q_OS_WIN
        QSKIP("Windows: a folder's read-only attribute does not stop writing into it");
#else
        QSKIP("Running as root: a folder without write permission is still writable");
#endif
    }

    const std::optional<QString> error = write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}});
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(system_error_text(EACCES)), qPrintable(*error));
    QCOMPARE(read_file(file.path()), old_content);
}

void TestOverlayFile::shouldFailWhenTheFolderCannotBeFlushed_data() {
    QTest::addColumn<bool>("write");
    QTest::newRow("write") << true;
    QTest::newRow("delete") << false;
}

void TestOverlayFile::shouldFailWhenTheFolderCannotBeFlushed() {
#ifdef Q_OS_UNIX
    // A folder that may be written but not read can't be opened to flush its entries: a save
    // there can't promise that its rename or deletion is on disk, so it reports failure.
    QFETCH(bool, write);
    LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    QFile folder(dir.path());
    const QFileDevice::Permissions permissions = folder.permissions();
    // The reverse of the test above: names in the folder can be changed, but the folder itself
    // can't be opened for reading.
    QVERIFY(folder.setPermissions(QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const auto restore = qScopeGuard([&] { folder.setPermissions(permissions); });
    // The overlay is in there, but a folder that can't be read lists as empty. Finding an entry
    // therefore means that the permission does not bind this user.
    if (QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() > 0)
        QSKIP("Running as root: a folder without read permission is still readable");

    // Both ways of changing the folder are tried: a write, and the deletion by a save without
    // changes. The second works as the file was written by this object and has no problem.
    const std::optional<QString> error = write ? write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}})
                                               : error_of([&] { file.remove_unless_unreadable(); });
    QCOMPARE(error, system_error_text(EACCES));
#else
    QSKIP("Windows has no folder without read permission; its write-through rename is tested by use");
#endif
}

void TestOverlayFile::shouldThrowWhenFileCannotBeCreated() {
    QTemporaryDir dir;
    // A regular file stands where the path needs a folder, so nothing can be created below it, not
    // even by root.
    const QString parent = dir.filePath("program");
    write_file(parent, "a file, not a folder");
    OverlayFile file(parent + "/user_translations.dat");
    // Reading through such a path gives no entries and does not throw; the failure is left to the
    // write.
    QCOMPARE(file.read(), Entries{});

    const std::optional<QString> error = write_error(file, edited_rows);
    QVERIFY(error.has_value());
    QVERIFY(!error->isEmpty());
    QCOMPARE(read_file(parent), QByteArray("a file, not a folder"));
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in moc's
// output, which a Q_OBJECT class declared in a .cpp file requires.
QTEST_GUILESS_MAIN(TestOverlayFile)
#include "test_overlay_file.moc"
