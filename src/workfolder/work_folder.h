#pragma once
// The work folder as the settings hold it now: the root of the shipment tree, the
// warehouse and its backup, what the desks keep in it, and the extensions of the
// shipment files. Made from the settings at every use, so that a folder changed
// in the settings takes effect at the next command; every place that needs a
// path under the work folder asks this type for it (a shipment's own path:
// ShipmentBase in shipment/shipment_identity.h).

#include <filesystem>
#include <string>
#include <string_view>

namespace torvane {

class SettingsStore;

// The shipment files' extensions: an open shipment, an archived one, and the
// backup a rewrite leaves.
inline constexpr std::string_view kOpenExtension = ".spd";
inline constexpr std::string_view kArchivedExtension = ".spx";
inline constexpr std::string_view kBackupExtension = ".bak";

// Whether the settings name a work folder that is there now. A value missing or
// empty is never taken for the folder the program started in: it is "not set".
// "." is a folder like any other when stored on purpose.
struct WorkFolderCheck {
    enum class State { Ready, NotSet, NotFound };
    State state = State::NotSet;
    std::string stored;   // the value as stored ("" when not set)
    std::string problem;  // what to tell the operator; empty when ready

    bool Ready() const { return state == State::Ready; }
};
WorkFolderCheck CheckWorkFolder(const SettingsStore& settings);

class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path root) : root_(std::move(root)) {}

    // The folder the settings name now; "." when they hold none, which only code
    // reached past CheckWorkFolder asks.
    static WorkFolder FromSettings(const SettingsStore& settings);

    const std::filesystem::path& Root() const { return root_; }
    std::string Utf8() const;

    // "Magazzino.spd" and the backup its first rewrite leaves, "Magazzino.bak".
    std::filesystem::path Warehouse() const;
    std::filesystem::path WarehouseBackup() const;

    // What the desks sharing the folder keep in it (see desks/desk.h), dot-named
    // so that no walk or listing of "*.sp?" takes them: the lock file, the
    // journal of accepted serials, and the folder of the names of the desks that
    // hold a shipment.
    std::filesystem::path LockFile() const;
    std::filesystem::path Journal() const;
    std::filesystem::path DeskNames() const;

    // A path below the root given as UTF-8 with "/" between its names.
    std::filesystem::path Below(std::string_view relative) const;

private:
    std::filesystem::path root_;
};

}  // namespace torvane
