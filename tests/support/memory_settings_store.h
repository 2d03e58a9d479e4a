#pragma once
// A settings store held in memory, for tests. Values are put in place and read
// back by the names of torvane::setting.

#include <climits>
#include <filesystem>
#include <map>
#include <string>

#include "common/file_io.h"
#include "settings/settings_store.h"

class MemorySettingsStore final : public torvane::SettingsStore {
public:
    std::optional<std::string> ReadText(std::string_view name) const override {
        auto it = texts.find(std::string(name));
        if (it == texts.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<int> ReadInt(std::string_view name) const override {
        auto it = ints.find(std::string(name));
        if (it == ints.end())
            return std::nullopt;
        return it->second;
    }
    void WriteText(std::string_view name, std::string_view value) override {
        texts[std::string(name)] = std::string(value);
        ++writes;
    }
    void WriteInt(std::string_view name, int value) override {
        ints[std::string(name)] = value;
        ++writes;
    }

    // A value as an earlier run left it (not counted among the writes).
    void SeedText(std::string_view name, std::string_view value) {
        texts[std::string(name)] = std::string(value);
    }
    void SeedPath(std::string_view name, const std::filesystem::path& path) {
        SeedText(name, torvane::PathToUtf8(path));
    }
    void SeedInt(std::string_view name, int value) { ints[std::string(name)] = value; }
    // The value goes missing.
    void Forget(std::string_view name) {
        texts.erase(std::string(name));
        ints.erase(std::string(name));
    }
    // The stored value; "<missing>" and INT_MIN when there is none.
    std::string Text(std::string_view name) const { return ReadText(name).value_or("<missing>"); }
    int Int(std::string_view name) const { return ReadInt(name).value_or(INT_MIN); }

    std::map<std::string, std::string> texts;
    std::map<std::string, int> ints;
    int writes = 0;
};
