#pragma once
// What the dialogs share for the whole run: the settings store, the desktop
// services, the serial index, the clock, this program's desk on the work
// folder (none: the program works alone, as in most tests) and the file the
// index is kept in between runs. The application object owns the real
// ones; tests build their own.

#include <ctime>
#include <filesystem>
#include <functional>

#include "desktop/DesktopServices.h"
#include "desks/desk.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"

struct AppContext {
    torvane::SettingsStore& settings;
    DesktopServices& desktop;
    torvane::SerialIndex& serials;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
    torvane::Desk* desk = nullptr;
    // Where the index is kept between runs (empty: it is not).
    std::filesystem::path savedIndex{};
};
