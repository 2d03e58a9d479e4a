/*
 * Builds folders of invented shipment files for the benchmark, or reuses one an earlier run left.
 * Both tree functions go through Ensure, which returns the manifest's figures when version and
 * size match. Otherwise Generate writes a new tree under a temporary name, and Ensure adds the
 * manifest, swaps the folder in and reads the figures back. A seeded random stream shapes the
 * shipments, while one running counter supplies their serials, so the order of draws and counter
 * steps decides what lands where.
 */
#include "tree_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Raise this when Generate's output changes: Ensure rebuilds a tree whose manifest holds another
// version.
constexpr int kFormatVersion = 1;
constexpr const char* kManifestName = "torvane-bench.manifest";

const char* const kDestinations[20] = {"ROMA",    "MILANO",  "NAPOLI",  "TORINO", "PALERMO",
                                       "GENOVA",  "BOLOGNA", "FIRENZE", "BARI",   "CATANIA",
                                       "VENEZIA", "VERONA",  "MESSINA", "PADOVA", "TRIESTE",
                                       "BRESCIA", "PARMA",   "TARANTO", "PRATO",  "MODENA"};

constexpr int kProducts = 40;
constexpr std::uint64_t kSuffixSpace = 2821109907456ull;     // 36^8
constexpr std::uint64_t kMultiplier = 1234567891ull;         // prime to 36: a bijection
constexpr std::uint64_t kAbsentBase = 100'000'000'000ull;    // counters never generated
constexpr std::uint64_t kWarehouseBase = 50'000'000'000ull;  // warehouse-only serials

// splitmix64: small, fast, the same everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so n must not be 0. Each call uses up one draw and so shifts the later
    // ones.
    unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

std::string ProductCode(int p) {
    char code[8];
    std::snprintf(code, sizeof code, "%c%d", 'A' + p % 26, 100 + 7 * p);
    return code;
}

// Two letters for the product, eight base-36 characters from the counter.
void WriteSerial(char* out, std::uint64_t counter, int product) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    out[0] = static_cast<char>('A' + product % 26);
    out[1] = static_cast<char>('A' + (product * 7 + 3) % 26);
    // Counter 0 leaves 987654321 here, which the loop writes from the right as 00GC0UY9; with
    // product 3 the whole serial is DY00GC0UY9.
    std::uint64_t v = (counter % kSuffixSpace * kMultiplier + 987654321) % kSuffixSpace;
    for (int i = 9; i >= 2; --i) {
        out[i] = kDigits[v % 36];
        v /= 36;
    }
}

std::string Serial(std::uint64_t counter, int product) {
    std::string s(10, ' ');
    WriteSerial(s.data(), counter, product);
    return s;
}

// Replaces any earlier content. The loop is needed because write may take fewer bytes than asked;
// empty bytes skip it and leave an empty file.
void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// A missing file gives an empty map, which Ensure takes as no tree. Each line is cut at its first
// equals sign, so a value may contain more of them; a line without one is skipped.
std::map<std::string, std::string> ReadManifest(const fs::path& folder) {
    std::map<std::string, std::string> values;
    std::ifstream in(folder / kManifestName);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != line.npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

BenchTree FromManifest(const fs::path& folder, const std::map<std::string, std::string>& m) {
    BenchTree tree;
    tree.folder = folder;
    tree.serials = std::stoull(m.at("serials"));
    const auto lines = m.find("lines");  // not written by earlier runs
    tree.lines = lines == m.end() ? 0 : std::stoull(lines->second);
    tree.shipments = std::stoull(m.at("shipments"));
    tree.bytes = std::stoull(m.at("bytes"));
    tree.present = m.at("present");
    tree.presentFile = folder / m.at("present_file");
    return tree;
}

// serials, or (when lineLimit is not 0) lines of shipment files, in shipments of
// 1 to maxPieces pieces.
BenchTree Generate(const fs::path& folder, std::size_t serials, std::size_t lineLimit,
                   std::size_t maxPieces) {
    const auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    Random rng{0x70524156454E45ull ^ serials ^ (std::uint64_t{lineLimit} << 32)};

    BenchTree tree;
    tree.folder = folder;
    std::set<std::string> madeFolders;
    std::set<std::string> names;
    std::uint64_t counter = 0;
    std::size_t lineCount = 0;
    // The serial in the middle becomes tree.present. In line mode it is still reached, as every
    // line uses at least one counter value: 1000 lines pick counter 500.
    const std::uint64_t presentCounter = (lineLimit ? lineLimit : serials) / 2;
    bool absentPlanted = false;
    std::string lines;

    while (lineLimit ? lineCount < lineLimit : counter < serials) {
        const std::size_t left = lineLimit ? lineLimit - lineCount : serials - counter;
        const char* destination = kDestinations[rng.Below(20)];
        const unsigned m = rng.Below(10);
        const char* method = m < 5 ? "Truck" : m < 8 ? "Air" : "Boat";
        const unsigned month = rng.Below(36);
        char ym[8];
        std::snprintf(ym, sizeof ym, "%02u%02u", 22 + month / 12, 1 + month % 12);
        const int product1 = static_cast<int>(rng.Below(kProducts));
        const bool two = rng.Below(4) == 0;
        // The offset runs from 1 to 39, so the second product never equals the first: product 39
        // with a draw of 0 wraps to 0.
        const int product2 =
            (product1 + 1 + static_cast<int>(rng.Below(kProducts - 1))) % kProducts;
        std::size_t pieces = 1 + rng.Below(static_cast<unsigned>(maxPieces));
        bool twoColumns = two;
        // Trims the last shipment to what is left. When counting serials, two columns cost two per
        // piece: with 5 left, 3 pieces would need 6, so it becomes 5 pieces in one column and the
        // total comes out exact. When counting lines, a piece costs one either way and both
        // columns stay.
        if (lineLimit ? pieces > left : pieces * (two ? 2 : 1) > left) {
            pieces = left;
            twoColumns = twoColumns && lineLimit;
        }
        lineCount += pieces;

        const std::string dir = folder.string() + "/" + destination + "/" + method + "/" + ym;
        if (madeFolders.insert(dir).second)
            fs::create_directories(dir);
        std::string base;
        // Redraws the time until the name is new, since writing to a used name would truncate an
        // earlier shipment and lose its serials. The names are compared without extension, so
        // backups stay apart too.
        do {
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%s%02u%02u%02u%02u", ym, 1 + rng.Below(28),
                          6 + rng.Below(13), rng.Below(60), rng.Below(60));
            base = dir + "/" + stamp + "_" + ProductCode(product1) + "_" +
                   (two ? ProductCode(product2) : std::string(" ")) + "_" + std::to_string(pieces);
        } while (!names.insert(base).second);

        lines.clear();
        // The widest line is 23 bytes: two serials of 10, a TAB and CR LF.
        lines.reserve(pieces * 23);
        int presentProduct = -1;
        char serial[10];
        for (std::size_t i = 0; i < pieces; ++i) {
            // Tested before the increment, while counter is still the value about to be written.
            // The product is kept because the serial's two letters depend on it.
            if (counter == presentCounter)
                presentProduct = product1;
            WriteSerial(serial, counter++, product1);
            lines.append(serial, 10);
            if (twoColumns) {
                if (counter == presentCounter)
                    presentProduct = product2;
                WriteSerial(serial, counter++, product2);
                lines += '\t';
                lines.append(serial, 10);
            }
            lines += "\r\n";
        }
        const bool archived = rng.Below(100) < 85;
        const std::string file = base + (archived ? ".spx" : ".spd");
        WriteFileOrThrow(file, lines);
        ++tree.shipments;
        tree.bytes += lines.size();
        if (presentProduct >= 0) {
            tree.present = Serial(presentCounter, presentProduct);
            // Kept relative because Ensure renames the folder afterwards; FromManifest joins it to
            // the final one.
            tree.presentFile = fs::path(file).lexically_relative(folder);
        }
        // An earlier save left a backup holding the first lines; one of them also
        // holds a serial that no shipment file has.
        if (rng.Below(10) == 0) {
            // Cuts after the first line end at or past the middle, so the backup has whole lines:
            // with three 12-byte lines the search starts at 18, finds 23 and keeps two.
            const auto half = lines.find('\n', lines.size() / 2);
            std::string bak = lines.substr(0, half == lines.npos ? lines.size() : half + 1);
            if (!absentPlanted) {
                bak += AbsentSerial(0) + "\r\n";
                absentPlanted = true;
            }
            WriteFileOrThrow(base + ".bak", bak);
        }
    }

    tree.serials = counter;
    tree.lines = lineCount;
    std::string warehouse;
    // These start at their own counter base and are left out of tree.serials and tree.bytes.
    for (std::uint64_t i = 0; i < kWarehouseSerials; ++i)
        warehouse += Serial(kWarehouseBase + i, 3) + "\r\n";
    WriteFileOrThrow(folder.string() + "/Magazzino.spd", warehouse);
    WriteFileOrThrow(folder.string() + "/Magazzino.bak", warehouse.substr(0, 120));

    tree.generated = true;
    tree.generateSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return tree;
}

}  // namespace

std::string AbsentSerial(std::size_t k) {
    return Serial(kAbsentBase + k, static_cast<int>(k % kProducts));
}

namespace {

BenchTree Ensure(const fs::path& root, const std::string& name, std::size_t serials,
                 std::size_t lineLimit, std::size_t maxPieces) {
    const fs::path folder = root / name;
    const auto manifest = ReadManifest(folder);
    const auto version = manifest.find("version");
    // The manifest does not record maxPieces, so trees that differ only in it need different
    // names.
    const auto count = manifest.find(lineLimit ? "lines" : "serials");
    if (version != manifest.end() && version->second == std::to_string(kFormatVersion) &&
        count != manifest.end() &&
        count->second == std::to_string(lineLimit ? lineLimit : serials)) {
        return FromManifest(folder, manifest);
    }
    // Written under another name and renamed when complete, so an interrupted
    // run never leaves a tree that looks finished.
    const fs::path partial = root / (name + ".partial");
    BenchTree tree = Generate(partial, serials, lineLimit, maxPieces);
    {
        std::ofstream out(partial / kManifestName);
        out << "version=" << kFormatVersion << "\nserials=" << tree.serials
            << "\nlines=" << tree.lines << "\nshipments=" << tree.shipments
            << "\nbytes=" << tree.bytes << "\npresent=" << tree.present
            << "\npresent_file=" << tree.presentFile.string() << "\n";
        if (!out)
            throw std::runtime_error("cannot write the manifest in " + partial.string());
    }
    std::error_code ec;
    // A rename cannot replace a folder that still has files in it, so the old one goes first.
    fs::remove_all(folder, ec);
    fs::rename(partial, folder);
    // Read back from the final place, because tree still points into the partial folder. The next
    // two fields are not in the manifest and are carried over.
    BenchTree ready = FromManifest(folder, ReadManifest(folder));
    ready.generated = true;
    ready.generateSeconds = tree.generateSeconds;
    return ready;
}

}  // namespace

BenchTree EnsureTree(const fs::path& root, const std::string& name, std::size_t serials,
                     std::size_t maxPieces) {
    return Ensure(root, name, serials, 0, maxPieces);
}

BenchTree EnsureTreeOfLines(const fs::path& root, const std::string& name, std::size_t lines) {
    // The line count must not be 0, which would make Ensure count serials instead.
    return Ensure(root, name, 0, lines, kShipmentPieces);
}
