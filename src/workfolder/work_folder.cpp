/*
 * Checks the configured work folder and builds the paths of the files kept in it. The check
 * reports a problem as text without throwing for a missing folder, and the path builders only
 * compose names without touching the disk.
 */
#include "workfolder/work_folder.h"

#include <system_error>

#include "common/file_io.h"
#include "common/texts.h"
#include "settings/settings_store.h"

namespace torvane {
namespace fs = std::filesystem;

WorkFolderCheck CheckWorkFolder(const SettingsStore& settings) {
    WorkFolderCheck check;
    check.stored = StoredWorkFolder(settings);
    if (check.stored.empty()) {
        check.problem = text::kWorkFolderNotSet;
        return check;
    }
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a folder that cannot be
    // queried counts as not found, as does a path that is not a directory.
    if (!fs::is_directory(PathFromUtf8(check.stored), ec)) {
        check.state = WorkFolderCheck::State::NotFound;
        check.problem = text::WorkFolderNotFound(check.stored);
        return check;
    }
    check.state = WorkFolderCheck::State::Ready;
    return check;
}

WorkFolder WorkFolder::FromSettings(const SettingsStore& settings) {
    return WorkFolder(PathFromUtf8(ReadWorkFolder(settings)));
}

std::string WorkFolder::Utf8() const {
    return PathToUtf8(root_);
}

namespace {
// Joined as plain text, as the shipment paths are: the root's own spelling stays.
fs::path InRoot(const fs::path& root, const char* name) {
    // Uses += because the / operator adds a separator only where needed and would replace the root
    // if name were absolute.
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

fs::path WorkFolder::LockFile() const {
    return InRoot(root_, ".torvane.lock");
}

fs::path WorkFolder::Journal() const {
    return InRoot(root_, ".torvane.journal");
}

fs::path WorkFolder::DeskNames() const {
    return InRoot(root_, ".torvane.desks");
}

// Appends each "/"-separated level with the platform's separator: "a/b" becomes root, separator,
// a, separator, b. The loop condition is <=, so an empty relative path still runs once and yields
// the root with a trailing separator. Setting end to the size makes start pass it and ends the
// loop after the last level.
fs::path WorkFolder::Below(std::string_view relative) const {
    fs::path p = root_;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        p += fs::path::preferred_separator;
        p += PathFromUtf8(relative.substr(start, end - start));
        start = end + 1;
    }
    return p;
}

}  // namespace torvane
