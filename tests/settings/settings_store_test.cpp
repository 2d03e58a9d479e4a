#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "memory_settings_store.h"

using namespace torvane;

TEST(Settings, EmptyStoreGivesTheDefaults) {
    MemorySettingsStore store;
    const Settings s = ReadSettings(store);
    EXPECT_EQ(s.workFolder, "");  // not set: the operator chooses it
    EXPECT_EQ(s.productArchive, "");
    EXPECT_EQ(s.destinationsFile, "");
    EXPECT_EQ(s.separator, ";");
    EXPECT_EQ(s.header, 1);
    EXPECT_EQ(s.codeColumn, 1);
    EXPECT_EQ(s.descriptionColumn, 2);
}

TEST(Settings, StoredEmptyTextIsAValue) {
    MemorySettingsStore store;
    store.WriteText(setting::kSeparator, "");
    EXPECT_EQ(ReadSettings(store).separator, "");
}

// An empty work folder is one not set: the settings and the stored value say so
// (the launcher then asks for one); only the paths built past that check, which
// never meet it, would take ".". A "." stored on purpose is a folder like any.
TEST(Settings, EmptyWorkFolderIsNotSet) {
    MemorySettingsStore store;
    EXPECT_EQ(StoredWorkFolder(store), "");
    store.WriteText(setting::kWorkFolder, "");
    EXPECT_EQ(StoredWorkFolder(store), "");
    EXPECT_EQ(ReadSettings(store).workFolder, "");
    EXPECT_EQ(ReadWorkFolder(store), ".");
    store.WriteText(setting::kWorkFolder, ".");
    EXPECT_EQ(StoredWorkFolder(store), ".");
    EXPECT_EQ(ReadSettings(store).workFolder, ".");
    store.WriteText(setting::kWorkFolder, "/srv/spedizioni");
    EXPECT_EQ(ReadWorkFolder(store), "/srv/spedizioni");
    EXPECT_EQ(ReadSettings(store).workFolder, "/srv/spedizioni");
}

TEST(Settings, WriteStoresAllSevenWithHeaderAsOneOrZero) {
    MemorySettingsStore store;
    Settings s;
    s.header = 5;
    WriteSettings(store, s);
    EXPECT_EQ(store.writes, 7);
    EXPECT_EQ(store.ints.at(std::string(setting::kHeader)), 0);
    EXPECT_EQ(store.texts.at(std::string(setting::kWorkFolder)), "");
}

// The names the values are stored under: what an earlier run stored is read back
// by them, so they never change. Every other test uses the constants.
TEST(Settings, NamesAreTheStoredOnes) {
    EXPECT_EQ(setting::kSection, "Impostazioni");
    EXPECT_EQ(setting::kProductArchive, "Nome archivio prodotti");
    EXPECT_EQ(setting::kDestinationsFile, "File destinazioni");
    EXPECT_EQ(setting::kWorkFolder, "Cartella lavoro");
    EXPECT_EQ(setting::kHeader, "Intestazione");
    EXPECT_EQ(setting::kSeparator, "Separatore");
    EXPECT_EQ(setting::kCodeColumn, "Colonna codice");
    EXPECT_EQ(setting::kDescriptionColumn, "Colonna descrizione");
}
