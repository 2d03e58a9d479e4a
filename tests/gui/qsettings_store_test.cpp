#include <QTemporaryDir>
#include <QtTest>

#include "app/QSettingsStore.h"

class QSettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void missingValuesAreToldApartFromStoredEmptyText() {
        QTemporaryDir dir;
        QSettingsStore store(dir.filePath("t.ini"));
        QVERIFY(!store.ReadText("Separatore").has_value());
        QVERIFY(!store.ReadInt("Intestazione").has_value());
        store.WriteText("Separatore", "");
        store.WriteInt("Intestazione", 0);
        QSettingsStore again(dir.filePath("t.ini"));  // read afresh from the file
        QCOMPARE(again.ReadText("Separatore").value_or("missing"), std::string());
        QCOMPARE(again.ReadInt("Intestazione").value_or(-1), 0);
        QCOMPARE(torvane::ReadSettings(again).separator, std::string());
        QCOMPARE(torvane::ReadSettings(again).workFolder, std::string("."));
    }
    void textKeepsNonAsciiCharacters() {
        QTemporaryDir dir;
        QSettingsStore store(dir.filePath("t.ini"));
        store.WriteText("Cartella lavoro", "/srv/Forlì €");
        QCOMPARE(store.ReadText("Cartella lavoro").value(), std::string("/srv/Forlì €"));
    }
};

QTEST_GUILESS_MAIN(QSettingsStoreTest)
#include "qsettings_store_test.moc"
