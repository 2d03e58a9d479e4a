#include "shipment/work_folder.h"

#include "common/file_io.h"
#include "settings/settings_store.h"

namespace torvane {
namespace fs = std::filesystem;

WorkFolder WorkFolder::FromSettings(const SettingsStore& settings) {
    return WorkFolder(PathFromUtf8(ReadWorkFolder(settings)));
}

std::string WorkFolder::Utf8() const {
    return PathToUtf8(root_);
}

fs::path WorkFolder::ShipmentBase(const ShipmentIdentity& id) const {
    return BuildShipmentPath(Utf8(), id);
}

namespace {
// Joined as plain text, as the shipment paths are: the root's own spelling stays.
fs::path InRoot(const fs::path& root, const char* name) {
    fs::path p = root;
    p += fs::path::preferred_separator;
    p += name;
    return p;
}
}  // namespace

fs::path WorkFolder::Warehouse() const {
    return InRoot(root_, "Magazzino.spd");
}

fs::path WorkFolder::WarehouseBackup() const {
    return InRoot(root_, "Magazzino.bak");
}

}  // namespace torvane
