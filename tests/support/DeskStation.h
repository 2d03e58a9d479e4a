#pragma once
// One program among several on a shared work folder, for dialog tests: a TestDesk
// whose context has its own torvane::Desk, joined to the folder and with the index
// built as the launcher builds it (join, walk, catch up). Two stations in one
// process conflict as two machines do: each desk has its own lock descriptor.

#include <filesystem>
#include <string>
#include <utility>

#include "TestDesk.h"
#include "desks/desk.h"
#include "serials/serial_index.h"
#include "workfolder/work_folder.h"

class DeskStation {
public:
    // The first desk on its TestDesk's own work folder.
    explicit DeskStation(std::string name) : desk(std::move(name)) { Start(); }
    // Another desk on the first one's work folder.
    DeskStation(std::string name, const DeskStation& first) : desk(std::move(name)) {
        test.UseWorkFolder(first.test.Work());
        Start();
    }
    // Another desk on a work folder named by path (another process's).
    DeskStation(std::string name, const std::filesystem::path& work) : desk(std::move(name)) {
        test.UseWorkFolder(work);
        Start();
    }
    DeskStation(const DeskStation&) = delete;
    DeskStation& operator=(const DeskStation&) = delete;

    TestDesk test;
    torvane::Desk desk;
    torvane::JoinReport joined;

private:
    void Start() {
        test.context.desk = &desk;
        const torvane::WorkFolder folder = torvane::WorkFolder::FromSettings(test.settings);
        joined = desk.Join(folder);
        torvane::BuildSerialIndex(test.index, folder);
        desk.CatchUp(test.index);
    }
};
