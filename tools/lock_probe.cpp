// Joins a work folder as a desk and takes one shipment's range, to see whether
// two desks on different systems (a Linux desk and a Windows desk under wine)
// exclude each other on one folder:
//   lock_probe <work folder> <shipment file or base> hold   holds it until stdin ends
//   lock_probe <work folder> <shipment file or base> try    takes it at once or not
// Prints "locking" or "alone" after the join, then "held" or "busy <holder>".
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "desks/desk.h"
#include "serials/serial_index.h"
#include "workfolder/work_folder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lock_probe <work folder> <shipment> hold|try\n");
        return 2;
    }
    const std::string mode = argv[3];
    torvane::Desk desk(mode == "hold" ? "probe-hold" : "probe-try");
    const torvane::JoinReport joined = desk.Join(torvane::WorkFolder(argv[1]));
    std::printf("%s\n", joined.locking ? "locking" : "alone");
    // The join holds what a start-up's walk needs until the desk has caught up
    // (no walk here: nothing to read); the other desk's join waits for it.
    torvane::SerialIndex index(1);
    desk.CatchUp(index);
    torvane::RangeHold hold = desk.TakeShipment(argv[2], mode == "hold" ? torvane::Desk::kShipmentWait : 0);
    if (hold)
        std::printf("held\n");
    else
        std::printf("busy %s\n", hold.Holder().c_str());
    std::fflush(stdout);
    if (mode == "hold") {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    return hold ? 0 : 1;
}
