#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "memory_settings_store.h"

using namespace torvane;

TEST(Settings, EmptyStoreGivesTheDefaults) {
    MemorySettingsStore store;
    const Settings s = ReadSettings(store);
    EXPECT_EQ(s.workFolder, ".");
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

// An empty work folder would be the root of the file system: it is taken as ".",
// wherever the work folder is read.
TEST(Settings, EmptyWorkFolderIsTheCurrentFolder) {
    MemorySettingsStore store;
    store.WriteText(setting::kWorkFolder, "");
    EXPECT_EQ(ReadWorkFolder(store), ".");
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
    EXPECT_EQ(store.ints.at("Intestazione"), 0);
    EXPECT_EQ(store.texts.at("Cartella lavoro"), ".");
}
