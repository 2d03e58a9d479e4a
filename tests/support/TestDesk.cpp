/*
 * Prepares the settings and files of one desk for dialog tests. The settings are the only place
 * that knows the work folder: UseWorkFolder writes it there, and the path methods derive their
 * results from it at each call, so they follow a desk that is moved to another desk's folder.
 */
#include "TestDesk.h"

#include <fstream>

#include "common/file_io.h"
#include "settings/settings_store.h"
#include "workfolder/work_folder.h"

namespace fs = std::filesystem;
namespace setting = torvane::setting;

TestDesk::TestDesk(const DeskReferences& references) {
    UseWorkFolder(work.Path());
    // The reference files are written through refs, not work, so they do not turn up among the
    // shipments.
    settings.SeedPath(setting::kProductArchive, refs.Write("prodotti.csv", references.products));
    settings.SeedPath(setting::kDestinationsFile,
                      refs.Write("destinazioni.csv", references.destinations));
}

// Seeds no settings, not even the work folder.
TestDesk::TestDesk(FirstRun) {}

void TestDesk::UseWorkFolder(const fs::path& folder) {
    settings.SeedPath(setting::kWorkFolder, folder);
}

fs::path TestDesk::Work() const {
    return torvane::WorkFolder::FromSettings(settings).Root();
}

fs::path TestDesk::Warehouse() const {
    return torvane::WorkFolder::FromSettings(settings).Warehouse();
}

fs::path TestDesk::WarehouseBackup() const {
    return torvane::WorkFolder::FromSettings(settings).WarehouseBackup();
}

fs::path TestDesk::File(const torvane::ShipmentIdentity& id, std::string_view ext) const {
    return torvane::WithExtension(ShipmentBase(torvane::WorkFolder::FromSettings(settings), id),
                                  ext);
}

// Const although it writes to disk: the desk's own members do not change.
fs::path TestDesk::Preload(const torvane::ShipmentIdentity& id, std::string_view bytes,
                           std::string_view ext) const {
    return Write(File(id, ext), bytes);
}

fs::path TestDesk::Write(const fs::path& file, std::string_view bytes) {
    // An output stream does not create missing folders; folders that already exist are left alone.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file;
}

torvane::ShipmentIdentity OneProduct(std::int32_t total) {
    torvane::ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.total = total;
    return id;
}

torvane::ShipmentIdentity TwoProducts(std::int32_t total) {
    // Built on OneProduct, so the two samples differ only in the second product.
    torvane::ShipmentIdentity id = OneProduct(total);
    id.code2 = "B200";
    id.description2 = "Pompa";
    return id;
}
