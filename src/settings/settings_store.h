#pragma once
// The stored settings: one section of seven named values, read afresh at every
// use. A missing value gives its default; a stored empty text is a value.

#include <optional>
#include <string>
#include <string_view>

namespace torvane {

namespace setting {
inline constexpr std::string_view kSection = "Impostazioni";
inline constexpr std::string_view kProductArchive = "Nome archivio prodotti";
inline constexpr std::string_view kDestinationsFile = "File destinazioni";
inline constexpr std::string_view kWorkFolder = "Cartella lavoro";
inline constexpr std::string_view kHeader = "Intestazione";
inline constexpr std::string_view kSeparator = "Separatore";
inline constexpr std::string_view kCodeColumn = "Colonna codice";
inline constexpr std::string_view kDescriptionColumn = "Colonna descrizione";
// Not among the settings the dialog edits: the name this desk shows to the other
// desks sharing the work folder (the host name when missing or empty).
inline constexpr std::string_view kDeskNameSetting = "Nome postazione";
}  // namespace setting

// Named text and integer values of the section "Impostazioni".
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> ReadText(std::string_view name) const = 0;
    virtual std::optional<int> ReadInt(std::string_view name) const = 0;
    virtual void WriteText(std::string_view name, std::string_view value) = 0;
    virtual void WriteInt(std::string_view name, int value) = 0;
};

// The seven values as the program uses them, defaults applied.
struct Settings {
    std::string workFolder;  // empty: not set, shown empty for the operator to choose
    std::string productArchive;  // empty: no archive
    std::string destinationsFile;
    std::string separator = ";";
    int header = 1;  // the archive has a header line exactly when this is 1
    int codeColumn = 1;
    int descriptionColumn = 2;
};

Settings ReadSettings(const SettingsStore& store);
// The work folder for building paths: "." when the value is missing or empty,
// which only code reached past CheckWorkFolder (workfolder/work_folder.h) meets.
std::string ReadWorkFolder(const SettingsStore& store);
// The work folder as stored: "" when the value is missing or empty (not set).
std::string StoredWorkFolder(const SettingsStore& store);

// Writes all seven values, in the order the settings dialog stores them.
void WriteSettings(SettingsStore& store, const Settings& settings);

}  // namespace torvane
