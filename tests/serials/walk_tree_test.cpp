// The walk of the work folder over one generated tree: every platform (and both
// forms of the walk: the POSIX one and the portable one that Windows runs) must
// visit exactly the files the generator says it should, and so the same count
// and checksum, which are also written down here so that a run on one platform
// is checked against the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// A small generator of its own (not a library distribution) so that every
// platform draws the same numbers.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Below(std::uint32_t n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % n;
    }

private:
    std::uint64_t state_;
};

struct GeneratedFile {
    std::string relative;  // UTF-8, "/" between the parts
    std::string bytes;
    bool visited;          // whether the walk must read it
};

// Names of the three levels; those beginning with "." are never entered.
const char* const kDestinations[] = {
    "ROMA", "Forl\xC3\xAC", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "NAPOLI 2",
    "\xE6\x9D\xB1\xE4\xBA\xAC", ".nascosta",
};
const char* const kMethods[] = {"Air", "Boat", "Truck", ".old"};
const char* const kMonths[] = {"2401", "2402", "2403", "2410", "2411", ".trash"};

// File endings and whether the walk reads a file so named ("*.sp?": exactly one
// character after ".sp", case as written).
const std::pair<const char*, bool> kEndings[] = {
    {".spd", true},  {".spx", true},   {".spd", true},  {".spx", true},
    {".bak", false}, {".sp", false},   {".spdx", false}, {".SPD", false},
    {".sp\xE2\x82\xAC", true},      // ".sp€": one character after ".sp"
    {".sp\xF0\x9F\x93\xA6", true},  // ".sp📦": one too, two UTF-16 units
    {".sp\xC3\xA8x", false},
    {".txt", false},
};

std::string Serial(Draw& draw) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    for (int i = 0; i < 10; ++i) s += kAlphabet[draw.Below(36)];
    return s;
}

std::string Content(Draw& draw) {
    std::string bytes;
    const std::uint32_t lines = draw.Below(6);  // some files are empty
    for (std::uint32_t i = 0; i < lines; ++i) {
        bytes += Serial(draw);
        if (draw.Below(4) == 0)
            bytes += "\t" + Serial(draw);
        bytes += "\r\n";
    }
    return bytes;
}

// The tree: files at the third level under every combination of names, files and
// folders at the other levels that the walk must pass over.
std::vector<GeneratedFile> GenerateTree(std::uint64_t seed) {
    Draw draw(seed);
    std::vector<GeneratedFile> files;
    int serialNumber = 0;
    for (const char* destination : kDestinations) {
        const bool destinationRead = destination[0] != '.';
        files.push_back({std::string(destination) + "/stray" + std::to_string(serialNumber++) +
                             ".spd",
                         Content(draw), false});
        for (const char* method : kMethods) {
            if (draw.Below(5) == 0)
                continue;  // not every destination has every method
            const bool methodRead = destinationRead && method[0] != '.';
            for (const char* month : kMonths) {
                if (draw.Below(3) == 0)
                    continue;
                const bool monthRead = methodRead && month[0] != '.';
                const std::string folder =
                    std::string(destination) + "/" + method + "/" + month + "/";
                const std::uint32_t count = draw.Below(10);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const auto& [ending, read] = kEndings[draw.Below(std::size(kEndings))];
                    // Unique in the folder whatever the case, as Windows needs.
                    std::string name = "2403170930" + std::to_string(10 + i) + "_A" +
                                       std::to_string(serialNumber++) + "_B_" +
                                       std::to_string(1 + draw.Below(500));
                    if (draw.Below(8) == 0)
                        name = "." + name;  // a dot file is still a shipment file
                    files.push_back({folder + name + ending, Content(draw), monthRead && read});
                }
                // A folder named like a shipment file, holding one: neither is read.
                if (draw.Below(4) == 0) {
                    files.push_back({folder + "cartella" + std::to_string(serialNumber++) +
                                         ".spd/dentro.spd",
                                     Content(draw), false});
                }
            }
        }
    }
    files.push_back({"Magazzino.spd", Content(draw), false});
    files.push_back({"ROMA/Air/r.spd", Content(draw), false});
    return files;
}

std::uint64_t Fnv1a(std::uint64_t hash, const std::string& bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Count and checksum of a set of visits, in an order that is the same everywhere.
std::pair<std::size_t, std::uint64_t> Summary(std::vector<std::pair<std::string, std::string>> visits) {
    std::sort(visits.begin(), visits.end());
    std::uint64_t hash = 14695981039346656037ULL;
    for (const auto& [path, bytes] : visits) {
        hash = Fnv1a(hash, path);
        hash = Fnv1a(hash, std::string(1, '\0'));
        hash = Fnv1a(hash, bytes);
        hash = Fnv1a(hash, std::string(1, '\0'));
    }
    return {visits.size(), hash};
}

// The path below the work folder, in UTF-8 with "/" between the parts.
std::string Relative(const fs::path& file, const fs::path& work) {
    std::string rel = PathToUtf8(file.lexically_relative(work));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

constexpr std::uint64_t kSeed = 20240317;
// What the walk visits in the tree of kSeed, the same on every platform.
constexpr std::size_t kVisited = 112;
constexpr std::uint64_t kChecksum = 0x6c07e08b9a5dcdd6ULL;

}  // namespace

TEST(WalkTreeTest, EveryPlatformVisitsWhatTheGeneratorSays) {
    const std::vector<GeneratedFile> files = GenerateTree(kSeed);
    TempFolder work;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& f : files) {
        work.Write(PathFromUtf8(f.relative), f.bytes);
        if (f.visited)
            expected.emplace_back(f.relative, f.bytes);
    }

    std::vector<std::pair<std::string, std::string>> visits;
    ReadBuffer buffer;
    std::string bytes;  // the file being read, chunk by chunk
    const WalkReport walk = WalkShipmentFiles(work.Path(), buffer, [&](const ShipmentChunk& c) {
        EXPECT_TRUE(!c.folder.empty() && IsPathSeparator(c.folder.back()));
        if (c.chunk.first)
            bytes.clear();
        bytes += c.chunk.bytes;
        if (c.chunk.last) {
            const fs::path file(NativeString(c.folder) += c.name);
            EXPECT_TRUE(IsShipmentPathIn(file, work.Path())) << PathToUtf8(file);
            visits.emplace_back(Relative(file, work.Path()), bytes);
        }
        return false;
    });
    EXPECT_FALSE(walk.stopped);
    EXPECT_EQ(walk.unreadable, 0u);

    std::sort(expected.begin(), expected.end());
    std::sort(visits.begin(), visits.end());
    EXPECT_EQ(visits, expected);
    const auto [count, checksum] = Summary(visits);
    std::printf("walk: %zu files visited, checksum %016llx\n", count,
                static_cast<unsigned long long>(checksum));
    EXPECT_EQ(Summary(expected), std::make_pair(kVisited, kChecksum));
    EXPECT_EQ(count, kVisited);
    EXPECT_EQ(checksum, kChecksum);

    // The index build goes the same way and reads the same files.
    SerialIndex index(100'000);
    EXPECT_EQ(BuildSerialIndex(index, WorkFolder(work.Path())).files, kVisited);
}

// A walk that is ended by its visitor stops at once.
TEST(WalkTreeTest, TheVisitorEndsTheWalk) {
    const std::vector<GeneratedFile> files = GenerateTree(kSeed);
    TempFolder work;
    for (const auto& f : files) work.Write(PathFromUtf8(f.relative), f.bytes);
    std::size_t visits = 0;
    ReadBuffer buffer;
    EXPECT_TRUE(WalkShipmentFiles(work.Path(), buffer, [&](const ShipmentChunk& c) {
                    return c.chunk.last && ++visits == 3;
                }).stopped);
    EXPECT_EQ(visits, 3u);
}
