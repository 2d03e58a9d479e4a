// Names and paths across platforms. Names that Windows cannot hold as a folder or
// inside a file name are refused on every platform: the work folder is shared
// with Windows desks, and a shipment saved under such a name from Linux could not
// be opened (or would be another file, or a device) there. A shipment's path is
// read back with the platform's separators.

#include <gtest/gtest.h>

#include <string>

#include "workfolder/parse_shipment_path.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

using namespace torvane;

TEST(WindowsNames, WhatWindowsCannotHoldIsRefused) {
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

// On Windows a backslash and "/" both separate the levels of a path (a file
// dialog gives "/", the program forms backslashes); on Linux a backslash is a
// character of a name.
TEST(PlatformPaths, ShipmentPathReadWithTheNativeSeparators) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux only \"/\" separates the levels of a path";
#else
    const char* const name = "240317093005_A100_B200_50.spd";
    for (const char* path : {"C:\\Sped\\ROMA\\Air\\2403\\240317093005_A100_B200_50.spd",
                             "C:/Sped\\ROMA/Air\\2403/240317093005_A100_B200_50.spd",
                             "\\\\server\\sped\\ROMA\\Air\\2403\\240317093005_A100_B200_50.spd"}) {
        const ParsedShipmentPath p = ParseShipmentPath(path, name).value();
        EXPECT_EQ(p.destination, "ROMA") << path;
        EXPECT_EQ(p.method, "Air") << path;
        EXPECT_EQ(p.timestamp, "240317093005") << path;
        EXPECT_EQ(p.code1, "A100") << path;
        EXPECT_EQ(p.code2, "B200") << path;
        EXPECT_EQ(p.total, 50) << path;
    }
#endif
}
