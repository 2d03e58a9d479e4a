#pragma once
// The settings store on QSettings: organisation "Belvik", application "Torvane",
// group "Impostazioni" (the registry on Windows, an INI file on Linux). A fresh
// QSettings is made for every access, so every read sees the stored value.

#include <QString>

#include "settings/settings_store.h"

class QSettings;

class QSettingsStore final : public torvane::SettingsStore {
public:
    // The user's store of the application.
    QSettingsStore();
    // An INI file of its own (for tests and tools).
    explicit QSettingsStore(const QString& iniFile);

    std::optional<std::string> ReadText(std::string_view name) const override;
    std::optional<int> ReadInt(std::string_view name) const override;
    void WriteText(std::string_view name, std::string_view value) override;
    void WriteInt(std::string_view name, int value) override;

private:
    std::unique_ptr<QSettings> Open() const;
    QString iniFile_;
};
