/*
 * Converts between the named values of a SettingsStore and a Settings struct, filling in defaults
 * on reading.
 */
#include "settings/settings_store.h"

namespace torvane {

Settings ReadSettings(const SettingsStore& store) {
    Settings s;
    // The stored form, not ReadWorkFolder's ".": otherwise confirming the dialog with no folder
    // chosen would store "." as if it had been picked.
    s.workFolder = StoredWorkFolder(store);
    s.productArchive = store.ReadText(setting::kProductArchive).value_or("");
    s.destinationsFile = store.ReadText(setting::kDestinationsFile).value_or("");
    s.separator = store.ReadText(setting::kSeparator).value_or(";");
    // The default covers a missing value alone; a stored 0 or 2 is passed on as it is.
    s.header = store.ReadInt(setting::kHeader).value_or(1);
    s.codeColumn = store.ReadInt(setting::kCodeColumn).value_or(1);
    s.descriptionColumn = store.ReadInt(setting::kDescriptionColumn).value_or(2);
    return s;
}

std::string ReadWorkFolder(const SettingsStore& store) {
    // An empty value (only a hand-edited store holds one) would put the tree at
    // the root of the file system.
    const std::optional<std::string> folder = store.ReadText(setting::kWorkFolder);
    return folder && !folder->empty() ? *folder : std::string(".");
}

std::string StoredWorkFolder(const SettingsStore& store) {
    return store.ReadText(setting::kWorkFolder).value_or("");
}

void WriteSettings(SettingsStore& store, const Settings& s) {
    store.WriteText(setting::kWorkFolder, s.workFolder);
    store.WriteText(setting::kProductArchive, s.productArchive);
    store.WriteText(setting::kDestinationsFile, s.destinationsFile);
    store.WriteText(setting::kSeparator, s.separator);
    // Brings the flag down to 0 or 1. A 2 becomes 0, which keeps its meaning, since only 1 stands
    // for a header line.
    store.WriteInt(setting::kHeader, s.header == 1 ? 1 : 0);
    store.WriteInt(setting::kCodeColumn, s.codeColumn);
    store.WriteInt(setting::kDescriptionColumn, s.descriptionColumn);
}

}  // namespace torvane
