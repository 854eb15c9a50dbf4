#include "export/name_table.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QTest>

#include <utility>
#include <vector>

using namespace lumivo;

namespace {

QByteArrayList numbered(const QByteArray& stem, int count) {
    QByteArrayList names;
    for (int i = 0; i < count; ++i)
        names.append(stem + QByteArray::number(i));
    return names;
}

} // namespace

class TestNameTable : public QObject {
    Q_OBJECT

private slots:
    void shouldNumberEachDistinctStringOnceAndKeepItsSpelling_data();
    void shouldNumberEachDistinctStringOnceAndKeepItsSpelling();
};

void TestNameTable::shouldNumberEachDistinctStringOnceAndKeepItsSpelling_data() {
    QTest::addColumn<QByteArrayList>("strings");
    QTest::newRow("a language file's few names") << QByteArrayList{"lang", "strings", "string", "id", "text"};
    // Many times the first room of the index and of a block of spellings.
    QTest::newRow("a hundred thousand names") << numbered("e", 100'000);
    QTest::newRow("prefixes of each other") << [] {
        QByteArrayList names;
        for (int length = 0; length <= 40; ++length)
            names.append(QByteArray(length, 'a'));
        return names;
    }();
    QTest::newRow("zero bytes") << QByteArrayList{
        QByteArray(), QByteArray(1, '\0'), QByteArray(2, '\0'), QByteArray("a\0", 2),
        "a",          QByteArray("\0a", 2)};
    // Strings longer than a block, the same but for their last byte, among short ones.
    QTest::newRow("longer than a block") << QByteArrayList{
        QByteArray(40'000, 'x') + "1", "s", QByteArray(40'000, 'x') + "2", "t", QByteArray(100'000, 'y')};
    QTest::newRow("namespace URIs and names as expat joins them")
        << QByteArrayList{"urn:a", "urn:a\xFFstring", "urn:b\xFFstring", "urn:a\xFF", "\xFFstring", "string"};
}

void TestNameTable::shouldNumberEachDistinctStringOnceAndKeepItsSpelling() {
    QFETCH(QByteArrayList, strings);
    NameTable table;
    std::vector<const void*> kept;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const NameTable::Interned interned = table.intern(strings[i]);
        QCOMPARE(interned.index, i);
        QVERIFY(interned.is_new);
        kept.push_back(static_cast<const void*>(table.at(i).data()));
    }
    // Asked again, from a copy elsewhere in memory, each string has its number; nothing moved
    // while the table grew, nor when the table itself moves.
    NameTable moved = std::move(table);
    for (qsizetype i = strings.size() - 1; i >= 0; --i) {
        const QByteArray copy(strings[i].constData(), strings[i].size());
        const NameTable::Interned interned = moved.intern(copy);
        QCOMPARE(interned.index, i);
        QVERIFY(!interned.is_new);
        QCOMPARE(moved.at(i), QByteArrayView(strings[i]));
        QCOMPARE(static_cast<const void*>(moved.at(i).data()), kept[size_t(i)]);
    }
    QCOMPARE(moved.size(), strings.size());
    const NameTable::Interned another = moved.intern("a string none of the rows holds");
    QCOMPARE(another.index, strings.size());
    QVERIFY(another.is_new);
}

QTEST_GUILESS_MAIN(TestNameTable)
#include "test_name_table.moc"
