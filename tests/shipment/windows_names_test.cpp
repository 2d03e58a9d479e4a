// Names that Windows cannot hold as a folder or inside a file name are refused on
// every platform: the work folder is shared with Windows desks, and a shipment
// saved under such a name from Linux could not be opened (or would be another
// file, or a device) there.

#include <gtest/gtest.h>

#include <string>

#include "shipment/shipment_files.h"

using namespace torvane;

// Disabled until IsValidFolderComponent and IsValidNameComponent refuse them.
TEST(WindowsNames, DISABLED_WhatWindowsCannotHoldIsRefused) {
    // Characters Windows refuses anywhere in a name.
    for (const char c : std::string("<>:\"|?*")) {
        const std::string text = std::string("A") + c + "1";
        EXPECT_FALSE(IsValidFolderComponent(text)) << text;
        EXPECT_FALSE(IsValidNameComponent(text)) << text;
    }
    // A folder whose name ends in a space or a dot loses them on Windows, and the
    // device names stand for the device, with or without an extension.
    const char* const folders[] = {
        "ROMA ", "ROMA.", "Air..", "CON",  "con",  "PRN",     "AUX",      "NUL",    "nul.txt",
        "COM1",  "COM9",  "com5.x", "LPT1", "LPT9", "Lpt3.log", "CON.spd", "AUX.a.b",
    };
    for (const char* text : folders) EXPECT_FALSE(IsValidFolderComponent(text)) << '"' << text << '"';
    // Names that only look like those are fine.
    const char* const fine[] = {"CONSEGNA", "NULLA", "COM10", "LPT0x", "AUXILIO", "RO MA",
                                "Forl\xC3\xAC", "A.B", "COM", "LPT"};
    for (const char* text : fine) {
        EXPECT_TRUE(IsValidFolderComponent(text)) << '"' << text << '"';
        EXPECT_TRUE(IsValidNameComponent(text)) << '"' << text << '"';
    }
}
