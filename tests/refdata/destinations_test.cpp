#include "refdata/destinations.h"

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "memory_settings_store.h"
#include "temp_folder.h"

using namespace torvane;
using Names = std::vector<std::string>;

TEST(LoadDestinations, FirstFieldOfEachLineInFileOrder) {
    const struct {
        const char* label;
        std::string file;
        Names expected;
    } cases[] = {
        {"file order", "Roma;RM\r\nMilano,MI\r\nTorino\r\n", {"Roma", "Milano", "Torino"}},
        {"empty line ends the list", "Roma\r\n\r\nMilano\r\n", {"Roma"}},
        {"line of delimiters ends the list", "Roma\r\n;;\r\nMilano\r\n", {"Roma"}},
        {"leading delimiter skipped", ";Napoli\r\n", {"Napoli"}},
        {"spaces belong to the name", " Bari\r\n", {" Bari"}},
        {"last line without line end", "Roma\r\nBari", {"Roma", "Bari"}},
        {"duplicates kept", "Roma\r\nRoma\r\n", {"Roma", "Roma"}},
        {"150-byte line gives two pieces",
         std::string(150, 'n') + "\r\nBari\r\n",
         {std::string(98, 'n'), std::string(52, 'n'), "Bari"}},
        {"Windows-1252 text", "Forl\xEC;FC\r\n", {"Forl\xC3\xAC"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        MemorySettingsStore store;
        store.texts["File destinazioni"] = PathToUtf8(dir.Write("dest.txt", c.file));
        const auto names = LoadDestinations(store);
        ASSERT_TRUE(names.has_value()) << c.label;
        EXPECT_EQ(*names, c.expected) << c.label;
    }
}

TEST(LoadDestinations, UnreadableFileIsAnError) {
    TempFolder dir;
    MemorySettingsStore store;
    EXPECT_EQ(LoadDestinations(store), std::nullopt);  // not set
    store.texts["File destinazioni"] = "";
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    store.texts["File destinazioni"] = PathToUtf8(dir.Path() / "manca.txt");
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    store.texts["File destinazioni"] = dir.Utf8();
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    EXPECT_EQ(kDestinationsOpenError, "Errore apertura file destinazioni");
}
