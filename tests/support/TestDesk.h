#pragma once
// One dispatch desk for a dialog test: a work folder of its own, the reference
// files (product archive, destinations) in a folder beside it, the settings in an
// in-memory store naming them, scripted desktop services, a serial index and a
// clock that stands still, with the AppContext over them all. A test changes any
// of them before it builds its dialog.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"

// The reference files a desk starts with.
struct DeskReferences {
    std::string products = "Codice;Descrizione\r\nA100;Valvola\r\nB200;Pompa\r\n";
    std::string destinations = "ROMA\r\nMILANO\r\n";
};

class TestDesk {
public:
    // The index's room: small, so that a test can fill it.
    static constexpr std::size_t kIndexCapacity = 1000;
    // "Now" for every test: 17 March 2024, 09:30:05 UTC.
    static constexpr std::time_t kClock = 1710667805;

    // The settings name the work folder and the two reference files.
    explicit TestDesk(const DeskReferences& references = {});
    // A first run: the settings hold nothing and there are no reference files.
    struct FirstRun {};
    explicit TestDesk(FirstRun);
    TestDesk(const TestDesk&) = delete;
    TestDesk& operator=(const TestDesk&) = delete;

    TempFolder work;  // the work folder the settings name at first
    TempFolder refs;  // beside it: reference files and files from elsewhere
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{kIndexCapacity};
    std::time_t clock = kClock;
    AppContext context{settings, desktop, index, [this] { return clock; }};

    // A new run of the program on the same desk: the index starts empty again, as
    // the launcher's build finds it. Settings and files stay.
    void Restart() { index.Clear(); }

    // Names another folder as the work folder.
    void UseWorkFolder(const std::filesystem::path& folder);

    // Paths under the work folder the settings name now.
    std::filesystem::path Work() const;
    std::filesystem::path Warehouse() const;
    std::filesystem::path WarehouseBackup() const;
    // A shipment's file with the given extension; its three folders are created.
    std::filesystem::path File(const torvane::ShipmentIdentity& id,
                               std::string_view ext = torvane::kOpenExtension) const;
    std::filesystem::path Spd(const torvane::ShipmentIdentity& id) const { return File(id); }
    std::filesystem::path Spx(const torvane::ShipmentIdentity& id) const {
        return File(id, torvane::kArchivedExtension);
    }
    // Writes a shipment's file as it stands on disk before its window opens.
    std::filesystem::path Preload(const torvane::ShipmentIdentity& id, std::string_view bytes,
                                  std::string_view ext = torvane::kOpenExtension) const;
    // Writes any file, creating its folders.
    static std::filesystem::path Write(const std::filesystem::path& file, std::string_view bytes);
};

// The sample shipments: made on 17 March 2024 at 09:30:05 for ROMA by air, of
// product A100 "Valvola" and, for two products, B200 "Pompa".
torvane::ShipmentIdentity OneProduct(std::int32_t total = 50);
torvane::ShipmentIdentity TwoProducts(std::int32_t total = 50);
