#pragma once
// A settings store held in memory, for tests.

#include <map>
#include <string>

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

    std::map<std::string, std::string> texts;
    std::map<std::string, int> ints;
    int writes = 0;
};
