/*
 * Checks which row a case-insensitive search over a translation table returns, starting at a given
 * row and wrapping round the end. Each test builds its table with rows_of, passes it to a
 * SearchIndex through find, and compares the row number. The index is constructed without a table
 * and meets the rows in find, so later changes reach it through update_target or clear. Two tests
 * take their cases from a data function, and the others walk one index through a sequence of
 * edits.
 */
#include "data/search_index.h"

#include <QTest>

using namespace lumivo;

namespace {

// Keys come from the size before each append, so they run k0, k1 and so on without duplicates.
TranslationRows rows_of(const QList<QPair<QString, QString>>& texts) {
    TranslationRows rows;
    for (const auto& [source, target] : texts)
        rows.append({QStringLiteral("k%1").arg(rows.size()), source, target});
    return rows;
}

} // namespace

// Qt Test runs each private slot as a test, and one with the suffix _data first fills the table
// that its namesake reads with QFETCH.
class TestSearchIndex : public QObject {
    Q_OBJECT

private slots:
    void shouldFindFirstMatchGoingOnAndWrapping_data();
    void shouldFindFirstMatchGoingOnAndWrapping();
    void shouldFollowChangedTranslations();
    void shouldFoldAgainAfterClear();
    void shouldMatchALoneSurrogateOnlyWithItself_data();
    void shouldMatchALoneSurrogateOnlyWithItself();
};

void TestSearchIndex::shouldFindFirstMatchGoingOnAndWrapping_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("expected");
    // Typed to match the column, because Qt Test refuses a streamed value of another type such as
    // a plain int.
    const qsizetype none = -1;
    QTest::newRow("first row") << "schwert" << qsizetype(0) << qsizetype(0);
    QTest::newRow("going on") << "schwert" << qsizetype(1) << qsizetype(3);
    QTest::newRow("from the match itself") << "schwert" << qsizetype(3) << qsizetype(3);
    QTest::newRow("wraps to the top") << "schwert" << qsizetype(4) << qsizetype(0);
    // The table has five rows, so 9 becomes row 4, which does not match, and the search wraps to
    // row 0.
    QTest::newRow("from taken modulo the count") << "schwert" << qsizetype(9) << qsizetype(0);
    QTest::newRow("translation column") << "ČEPEL" << qsizetype(0) << qsizetype(3);
    // Row 0 holds "Schwert" and "Meč", which would contain this text if the two were joined
    // without a separator.
    QTest::newRow("never across source and translation") << "tmeč" << qsizetype(0) << none;
    QTest::newRow("never across two rows") << "meč schwert" << qsizetype(0) << none;
    QTest::newRow("accents are not folded") << "cepel" << qsizetype(0) << none;
    QTest::newRow("empty texts") << "x" << qsizetype(0) << qsizetype(2);
    QTest::newRow("astral characters")
        << QString::fromUtf8("\xF0\x9F\x97\xA1") << qsizetype(0) << qsizetype(1);
    // A capital sigma ending a word lower-cases to ς, the letter row 4 holds, so folding it to σ
    // on one side only would miss the row.
    QTest::newRow("final sigma folded on both sides")
        << QString::fromUtf8("ΟΔΟΣ") << qsizetype(0) << qsizetype(4);
}

void TestSearchIndex::shouldFindFirstMatchGoingOnAndWrapping() {
    QFETCH(QString, text);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, expected);
    const TranslationRows rows = rows_of({{"Schwert", "Meč"},
                                          {QString::fromUtf8("Dolch \xF0\x9F\x97\xA1"), "Dýka"},
                                          {"", "x"},
                                          {"Langschwert", QString::fromUtf8("Dlouhá čepel")},
                                          {QString::fromUtf8("οδος"), ""}});
    SearchIndex index;
    const auto found = index.find(rows, text, from);
    // Row numbers start at 0, which leaves -1 free to stand for no match.
    QCOMPARE(found.value_or(-1), expected);
}

void TestSearchIndex::shouldFollowChangedTranslations() {
    TranslationRows rows = rows_of({{"Schwert", "Meč"}, {"Schild", "Štít"}, {"Helm", "Přilba"}});
    SearchIndex index;
    QCOMPARE(index.find(rows, "štít", 0).value_or(-1), 1);
    // The table and the index are changed separately, so both calls are needed to keep them in
    // step.
    rows.set_target(1, QStringLiteral("Pavéza"));
    index.update_target(1, rows[1].Target);
    QVERIFY(!index.find(rows, "štít", 0));
    QCOMPARE(index.find(rows, "PAVÉZA", 2).value_or(-1), 1);
    rows.set_target(0, QStringLiteral("Pavéza"));
    index.update_target(0, rows[0].Target);
    // Rows 0 and 1 now hold the same translation, so the start decides: from 1 gives row 1, from 2
    // wraps to row 0.
    QCOMPARE(index.find(rows, "pavéza", 1).value_or(-1), 1);
    QCOMPARE(index.find(rows, "pavéza", 2).value_or(-1), 0);
    // The source of a row with a changed translation is still searched.
    QCOMPARE(index.find(rows, "schild", 2).value_or(-1), 1);
}

void TestSearchIndex::shouldFoldAgainAfterClear() {
    TranslationRows rows = rows_of({{"Schwert", "Meč"}});
    SearchIndex index;
    QCOMPARE(index.find(rows, "meč", 0).value_or(-1), 0);
    rows = rows_of({{"Schwert", "Čepel"}, {"Axt", "Meč"}});
    // The whole table was replaced without any update_target call, so the index has to be told to
    // drop what it folded before. The old text would answer row 0 below.
    index.clear();
    QCOMPARE(index.find(rows, "meč", 0).value_or(-1), 1);
    // An empty table gives no match, even right after a search over two rows.
    QVERIFY(!index.find({}, "meč", 0));
}

void TestSearchIndex::shouldMatchALoneSurrogateOnlyWithItself_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<qsizetype>("expected");
    const qsizetype none = -1;
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    for (const bool edited : {false, true}) {
        const QByteArray how = edited ? " in edited translations" : " in the table";
        QTest::newRow("lone high surrogate finds itself" + how)
            << high << qsizetype(0) << edited << qsizetype(1);
        QTest::newRow("lone low surrogate finds itself" + how)
            << low << qsizetype(0) << edited << qsizetype(2);
        QTest::newRow("lone surrogate with its neighbours, any case" + how)
            << "X" + high + "Y" << qsizetype(0) << edited << qsizetype(1);
        // Starting at row 1 visits the lone surrogates before the real question mark in row 0, so
        // a conversion that turned them into question marks would answer 1.
        QTest::newRow("question mark finds no lone surrogate" + how)
            << "?" << qsizetype(1) << edited << qsizetype(0);
        // Row 3 holds U+1F600, stored as 0xD83D and 0xDE00. Neither half may match inside the
        // pair.
        QTest::newRow("lone high surrogate is no half of a pair" + how)
            << QString(QChar(0xD83D)) << qsizetype(0) << edited << none;
        QTest::newRow("lone low surrogate is no half of a pair" + how)
            << QString(QChar(0xDE00)) << qsizetype(0) << edited << none;
        QTest::newRow("a low and a high surrogate are no pair" + how)
            << QString(QChar(0xDC01)) + QChar(0xD801) << qsizetype(0) << edited << qsizetype(4);
        QTest::newRow("a lone surrogate beside a sigma" + how)
            << QString(QChar(0xD801)) + QString::fromUtf8("ΟΣ") << qsizetype(0) << edited << qsizetype(4);
        QTest::newRow("the pair finds only itself" + how)
            << QString::fromUtf8("\xF0\x9F\x98\x80") << qsizetype(0) << edited << qsizetype(3);
    }
}

void TestSearchIndex::shouldMatchALoneSurrogateOnlyWithItself() {
    QFETCH(QString, text);
    QFETCH(qsizetype, from);
    QFETCH(bool, edited);
    QFETCH(qsizetype, expected);
    const QList<QPair<QString, QString>> texts = {
        {"", "a?b"},
        {"", "x" + QString(QChar(0xD800)) + "y"},
        {"", "p" + QString(QChar(0xDC00))},
        {"", QString::fromUtf8("Lächeln \xF0\x9F\x98\x80")},
        {"", QString(QChar(0xDC01)) + QChar(0xD801) + QString::fromUtf8("ος")},
    };
    TranslationRows rows = rows_of(texts);
    SearchIndex index;
    if (edited) {
        // Built over other translations, then told of the edits one by one.
        rows = rows_of(QList<QPair<QString, QString>>(texts.size(), {"", "-"}));
        // This search makes the index read the placeholder rows before the edits. Without it, the
        // final search would be the first to see the table, and the edited cases would repeat the
        // unedited ones.
        QVERIFY(!index.find(rows, "?", 0));
        for (qsizetype row = 0; row < texts.size(); ++row) {
            rows.set_target(row, texts[row].second);
            index.update_target(row, rows[row].Target);
        }
    }
    QCOMPARE(index.find(rows, text, from).value_or(-1), expected);
}

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after
// it.
QTEST_GUILESS_MAIN(TestSearchIndex)
#include "test_search_index.moc"
