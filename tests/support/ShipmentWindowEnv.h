/*
 * Sets up the surroundings of a shipment window in memory and in a temporary folder. The work
 * folder's path is kept only in the settings, where File reads it back, so the paths a test
 * computes and the folder set in the settings stay the same one.
 */
#pragma once
// What a shipment-window test needs: a work folder, in-memory settings, scripted
// desktop services, a serial index, and the two sample shipments.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"

// The fields are fixed, so two calls with the same total describe the same shipment. The second
// code and its description are left at their defaults.
inline torvane::ShipmentIdentity OneProduct(std::int32_t total = 50) {
    torvane::ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.total = total;
    return id;
}

inline torvane::ShipmentIdentity TwoProducts(std::int32_t total = 50) {
    torvane::ShipmentIdentity id = OneProduct(total);
    id.code2 = "B200";
    id.description2 = "Pompa";
    return id;
}

// Members are built in the order they are declared: context is made from settings, desktop and
// index, so it must stay below them.
struct ShipmentWindowEnv {
    TempFolder work;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{1000};
    AppContext context{settings, desktop, index};

    ShipmentWindowEnv() { UseWorkFolder(work.Path()); }
    void UseWorkFolder(const std::filesystem::path& folder) {
        settings.texts["Cartella lavoro"] = torvane::PathToUtf8(folder);
    }
    // Looks the folder up at each call, so after UseWorkFolder the paths lie in the new folder.
    std::filesystem::path File(const torvane::ShipmentIdentity& id,
                               std::string_view ext = torvane::kOpenExtension) {
        return torvane::WithExtension(
            torvane::BuildShipmentPath(settings.texts["Cartella lavoro"], id), ext);
    }
    std::filesystem::path Spd(const torvane::ShipmentIdentity& id) { return File(id); }
    std::filesystem::path Spx(const torvane::ShipmentIdentity& id) {
        return File(id, torvane::kArchivedExtension);
    }
    // Writes the shipment's file as it would stand on disk before the window opens.
    std::filesystem::path Preload(const torvane::ShipmentIdentity& id, std::string_view bytes,
                                  std::string_view ext = torvane::kOpenExtension) {
        const std::filesystem::path f = File(id, ext);
        // Binary mode keeps line ends as given on every platform. The unnamed stream is closed at
        // the end of the statement, so the bytes are in the file before the path is returned.
        std::ofstream(f, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return f;
    }
};
