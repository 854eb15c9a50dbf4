/*
 * Checks two helpers that tie language files to translation rows. is_target_folder tells whether
 * the last folder of a path is named "de" in any letter case. make_csv_key_from_de cuts the root
 * off a file's path, puts CZ in place of the first such folder and appends "::" and the string's
 * id. Each row of a _data method runs the test method of the same name once.
 */
#include "export/string_keys.h"

#include <QTest>

using namespace lumivo;

class TestStringKeys : public QObject {
    Q_OBJECT

private slots:
    void shouldRecogniseGermanLanguageFoldersInAnyLetterCase_data();
    void shouldRecogniseGermanLanguageFoldersInAnyLetterCase();
    void shouldBuildKeysFromThePathBelowTheRoot_data();
    void shouldBuildKeysFromThePathBelowTheRoot();
};

void TestStringKeys::shouldRecogniseGermanLanguageFoldersInAnyLetterCase_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("german");
    QTest::newRow("DE") << "Modules/Mod/Languages/DE" << true;
    QTest::newRow("De") << "Modules/Mod/Languages/De" << true;
    QTest::newRow("dE") << "dE" << true;
    QTest::newRow("de with trailing slash") << "/Modules/de/" << true;
    QTest::newRow("deu") << "Modules/Mod/Languages/deu" << false;
    QTest::newRow("DE_old") << "Modules/Mod/Languages/DE_old" << false;
    // The last folder decides; one named "de" further up does not count.
    QTest::newRow("only a parent named de") << "Modules/de/Languages" << false;
    QTest::newRow("empty") << "" << false;
}

void TestStringKeys::shouldRecogniseGermanLanguageFoldersInAnyLetterCase() {
    QFETCH(QString, folder);
    QFETCH(bool, german);
    QCOMPARE(is_target_folder(folder), german);
}

void TestStringKeys::shouldBuildKeysFromThePathBelowTheRoot_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("language folder written as CZ") << "/game/Modules"
                                                   << "/game/Modules/SomeModule/Languages/DE/texts.xml"
                                                   << "greeting"
                                                   << "SomeModule/Languages/CZ/texts.xml::greeting";
    // Below the root the path is de/Languages/DE/texts.xml, so the first folder becomes CZ and the
    // DE next to the file stays.
    QTest::newRow("only the first de replaced") << "/m"
                                                << "/m/de/Languages/DE/texts.xml"
                                                << "a"
                                                << "CZ/Languages/DE/texts.xml::a";
    QTest::newRow("path without de unchanged") << "/m"
                                               << "/m/Mod/fr/texts.xml"
                                               << "a"
                                               << "Mod/fr/texts.xml::a";
    QTest::newRow("letter case of other names kept") << "/m"
                                                     << "/m/Mod/LANG/dE/Texts.XML"
                                                     << "Id"
                                                     << "Mod/LANG/CZ/Texts.XML::Id";
    // The separator is written even with nothing after it, so the key still splits into path and
    // id.
    QTest::newRow("empty id") << "/m"
                              << "/m/Mod/de/t.xml"
                              << ""
                              << "Mod/CZ/t.xml::";
    // The blank and the tab belong to the id; trimming them could make two different ids share one
    // key.
    QTest::newRow("id not trimmed") << "/m"
                                    << "/m/Mod/de/t.xml"
                                    << " a\t"
                                    << "Mod/CZ/t.xml:: a\t";
    // The root has to be cut off before the folder is replaced. Otherwise the "de" of /x/de would
    // be the first one and Mod/De would stay as it is.
    QTest::newRow("root named de is not part of the key") << "/x/de"
                                                          << "/x/de/Mod/De/t.xml"
                                                          << "a"
                                                          << "Mod/CZ/t.xml::a";
    // The slash at the root's end must neither cost the key its first letter nor put a slash in
    // front of it.
    QTest::newRow("root with trailing slash") << "/m/"
                                              << "/m/Mod/DE/t.xml"
                                              << "a"
                                              << "Mod/CZ/t.xml::a";
#ifdef Q_OS_WIN
    // A back slash separates folders on Windows, while elsewhere it is an ordinary character of a
    // file name, so this case is built for Windows alone.
    QTest::newRow("back slashes") << "C:\\m"
                                  << "C:\\m\\Mod\\DE\\t.xml"
                                  << "a"
                                  << "Mod/CZ/t.xml::a";
#endif
}

void TestStringKeys::shouldBuildKeysFromThePathBelowTheRoot() {
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, id);
    QFETCH(QString, key);
    QCOMPARE(make_csv_key_from_de(root, path, id), key);
}

// Neither helper needs a window, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestStringKeys)
#include "test_string_keys.moc"
