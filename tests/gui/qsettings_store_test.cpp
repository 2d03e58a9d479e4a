/*
 * Checks that texts and numbers written to an ini file through the settings store read back
 * unchanged, each test in its own temporary folder.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "app/QSettingsStore.h"
#include "settings/settings_store.h"

namespace setting = torvane::setting;

class QSettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void missingValuesAreToldApartFromStoredEmptyText() {
        QTemporaryDir dir;
        QSettingsStore store(dir.filePath("t.ini"));
        QVERIFY(!store.ReadText(setting::kSeparator).has_value());
        QVERIFY(!store.ReadInt(setting::kHeader).has_value());
        store.WriteText(setting::kSeparator, "");
        store.WriteInt(setting::kHeader, 0);
        QSettingsStore again(dir.filePath("t.ini"));  // read afresh from the file
        // The fallbacks differ from what was stored, so a lost value shows up: a dropped 0 would
        // read as -1.
        QCOMPARE(again.ReadText(setting::kSeparator).value_or("missing"), std::string());
        QCOMPARE(again.ReadInt(setting::kHeader).value_or(-1), 0);
        QCOMPARE(torvane::ReadSettings(again).separator, std::string());
        // The work folder was never written, so here ReadSettings itself has to turn a missing
        // value into empty text.
        QCOMPARE(torvane::ReadSettings(again).workFolder, std::string());
    }
    void textKeepsNonAsciiCharacters() {
        QTemporaryDir dir;
        QSettingsStore store(dir.filePath("t.ini"));
        store.WriteText(setting::kWorkFolder, "/srv/Forlì €");
        // Compares the encoded bytes, so a character replaced or re-encoded on the way fails.
        QCOMPARE(store.ReadText(setting::kWorkFolder).value(), std::string("/srv/Forlì €"));
    }
};

QTEST_GUILESS_MAIN(QSettingsStoreTest)
#include "qsettings_store_test.moc"
