#include "shipment/shipment_from_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "common/texts.h"
#include "memory_settings_store.h"
#include "settings/settings_store.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// A product archive of two codes (header line, ";" between the fields).
struct OneDesk {
    TempFolder dir;
    MemorySettingsStore settings;
    OneDesk() {
        settings.texts[std::string(setting::kProductArchive)] = PathToUtf8(
            dir.Write("prodotti.csv", "Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n"));
    }
    // The path of a file below the desk's folder, as the launcher hands it over.
    std::string File(const fs::path& relative) const {
        return PathToUtf8((dir.Path() / relative).make_preferred());
    }
};

}  // namespace

// The identity read back from the folders and the name, the descriptions from the
// archive; the archived flag as asked.
TEST(ShipmentFromFile, ReadsTheIdentityAndLooksTheProductsUp) {
    const OneDesk desk;
    struct Case {
        const char* file;
        bool archived;
        std::string code2, description2;
        int total;
    };
    const Case cases[] = {
        {"work/ROMA/Air/2403/240317093005_A100_B200_50.spd", false, "B200", "Dado\n", 50},
        {"work/ROMA/Air/2403/240317093005_A100_ _50.spd", false, "", "", 50},
        {"work/ROMA/Air/2403/240317093005_A100_B200_050.spx", true, "B200", "Dado\n", 50},
        {"work/ROMA/Air/2403/240317093005_A100_B200_-3.spd", false, "B200", "Dado\n", -3},
    };
    for (const Case& c : cases) {
        const ShipmentFromFileOutcome got =
            ShipmentFromFile(desk.File(c.file), c.archived, desk.settings);
        ASSERT_TRUE(got.identity) << c.file << ": " << got.refusal;
        EXPECT_EQ(got.refusal, "") << c.file;
        EXPECT_EQ(got.archived, c.archived) << c.file;
        EXPECT_EQ(got.identity->destination, "ROMA") << c.file;
        EXPECT_EQ(got.identity->method, "Air") << c.file;
        EXPECT_EQ(got.identity->timestamp, "240317093005") << c.file;
        EXPECT_EQ(got.identity->code1, "A100") << c.file;
        EXPECT_EQ(got.identity->description1, "Bullone\n") << c.file;
        EXPECT_EQ(got.identity->code2, c.code2) << c.file;
        EXPECT_EQ(got.identity->description2, c.description2) << c.file;
        EXPECT_EQ(got.identity->total, c.total) << c.file;
    }
}

// Each refusal with its message, in the order the checks are made: the name, the
// year-month folder it gives, the folders, then the products.
TEST(ShipmentFromFile, RefusesWithTheFieldsMessage) {
    const OneDesk desk;
    struct Case {
        const char* file;
        std::string refusal;
    };
    const Case cases[] = {
        {"work/ROMA/Air/2403/240317093005_A100.spd",
         text::NotAShipmentName("240317093005_A100.spd")},
        {"work/ROMA/Air/2403/abc.spd", text::NotAShipmentName("abc.spd")},
        // The year-month folder would be hidden from the registry.
        {"work/ROMA/Air/2403/.2403_A100_B200_5.spd",
         text::NotAShipmentName(".2403_A100_B200_5.spd")},
        {"work/ROMA/Air/2403/.240317_X_Y.spd", text::NotAShipmentName(".240317_X_Y.spd")},
        {"work/.ROMA/Air/2403/240317093005_A100_B200_50.spd",
         std::string(text::kInvalidDestination)},
        {"work/ROMA/AUX/2403/240317093005_A100_B200_50.spd", std::string(text::kInvalidMethod)},
        {"work/.ROMA/AUX/2403/240317093005_Z9_Z9_50.spd", std::string(text::kInvalidDestination)},
        {"work/ROMA/Air/2403/240317093005_Z900_B200_50.spd", std::string(text::kInvalidCode1)},
        {"work/ROMA/Air/2403/240317093005_Z900_Z900_50.spd", std::string(text::kInvalidCode1)},
        {"work/ROMA/Air/2403/240317093005_A100_Z900_50.spd", std::string(text::kInvalidCode2)},
        // Three fields: code 2 keeps the extension, and no product is so named.
        {"work/ROMA/Air/2403/240317093005_A100_B200.spd", std::string(text::kInvalidCode2)},
        // A file in the root folder has no destination above it.
        {"240317093005_A100_B200_50.spd", std::string(text::kInvalidDestination)},
    };
    for (const Case& c : cases) {
        const std::string path = c.file[0] == '2' ? std::string(c.file) : desk.File(c.file);
        const ShipmentFromFileOutcome got = ShipmentFromFile(path, false, desk.settings);
        EXPECT_FALSE(got.identity) << c.file;
        EXPECT_EQ(got.refusal, c.refusal) << c.file;
    }
}

// Without an archive no code is found.
TEST(ShipmentFromFile, NoArchiveRefusesTheFirstCode) {
    OneDesk desk;
    desk.settings.texts.erase(std::string(setting::kProductArchive));
    const ShipmentFromFileOutcome got = ShipmentFromFile(
        desk.File("work/ROMA/Air/2403/240317093005_A100_B200_50.spd"), false, desk.settings);
    EXPECT_FALSE(got.identity);
    EXPECT_EQ(got.refusal, text::kInvalidCode1);
}
