#include "refdata/product_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <string>

#include "bounded_read.h"
#include "common/file_io.h"
#include "refdata/field_rule.h"
#include "memory_settings_store.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

const std::string kArchive =
    "Codice;Descrizione\r\nA100;Bullone\r\nB200;;Dado\r\nC300\r\nA100;Doppione;\r\n";

struct LookupCase {
    const char* label;
    std::string file;
    std::string code;
    std::optional<std::string> expected;
    int header = 1;
    std::string separator = ";";
    int codeColumn = 1;
    int descriptionColumn = 2;
};

std::optional<std::string> Lookup(const TempFolder& dir, const LookupCase& c) {
    Settings s;
    s.productArchive = PathToUtf8(dir.Write("prodotti.csv", c.file));
    s.header = c.header;
    s.separator = c.separator;
    s.codeColumn = c.codeColumn;
    s.descriptionColumn = c.descriptionColumn;
    return LookupProduct(s, c.code);
}

}  // namespace

TEST(LookupProduct, FollowsTheArchiveSettings) {
    const std::string longHeader = std::string(199, 'h') + "Z9;" + std::string(48, 'r') + "\r\n";
    const std::string longLine = "P1;" + std::string(247, 'd') + "\r\n";
    const std::string splitLine = std::string(199, 'a') + "Q7;Coda\r\n";
    const std::optional<std::string> none;
    const LookupCase cases[] = {
        {"last field keeps its LF", kArchive, "A100", "Bullone\n"},
        {"empty field not counted", kArchive, "B200", "Dado\n"},
        // The code is compared without the LF that ends its line.
        {"code as the last field, no description", kArchive, "C300", ""},
        {"header skipped", kArchive, "Codice", none},
        {"case counts", kArchive, "a100", none},
        {"nothing trimmed", kArchive, " A100", none},
        {"empty code", kArchive, "", none},
        {"empty code, field of only a LF", "H\nUno;\n", "", none, 1, ";", 2, 1},
        {"header 0 reads the first line", kArchive, "Codice", "Descrizione\n", 0},
        {"header 2 reads the first line", kArchive, "Codice", "Descrizione\n", 2},
        {"columns swapped, code at the line end", kArchive, "Bullone", "A100", 1, ";", 2, 1},
        {"columns swapped, clean last field", kArchive, "Doppione", "A100", 1, ";", 2, 1},
        {"every separator character delimits", kArchive + "D400,Rondella\r\n", "D400", "Rondella\n",
         1, ";,"},
        {"both columns 1: code only", kArchive, "A100", "", 1, ";", 1, 1},
        {"code column 0 never matches", kArchive, "A100", none, 1, ";", 0, 2},
        {"description column 0 gives empty", kArchive, "A100", "", 1, ";", 1, 0},
        {"last line without line end", "H\nUno;X1\nDue;X2", "X2", "Due", 1, ";", 2, 1},
        {"code before a LF", "H\nUno;X1\nDue;X2", "X1", "Uno", 1, ";", 2, 1},
        {"only one LF is taken off", "H\nUno;X1\n", "X1\n", none, 1, ";", 2, 1},
        {"a CR before the LF is gone already", "H\r\nUno;X1\r\n", "X1", "Uno", 1, ";", 2, 1},
        {"a lone CR stays", "H\nUno;X1\r\r\n", "X1", none, 1, ";", 2, 1},
        {"long header: only 199 bytes skipped", longHeader, "Z9", std::string(48, 'r') + "\n"},
        {"long product line: description cut at 199", longLine, "P1", std::string(196, 'd'), 0},
        {"second piece of a long line is a line", splitLine, "Q7", "Coda\n", 0},
        {"Windows-1252 text", "H\nCaff\xE8;Tost\xE9\n", "Caff\xC3\xA8", "Tost\xC3\xA9\n"},
        {"Windows-1252 separator", "H\nS1\xA7Sezione\n", "S1", "Sezione\n", 1, "\xC2\xA7"},
        {"empty separator: the piece is the only field", "H\nK1\nK2", "K2", "", 1, ""},
        {"empty separator: the code without its LF", "H\nK1\nK2", "K1", "", 1, ""},
        {"empty separator, equal columns", "H\nK1\nK2", "K2", "", 1, "", 1, 1},
        {"empty separator, column 0", "H\nK1\nK2", "K2", none, 1, "", 0, 0},
        {"empty separator, description column 1", "H\nK1\nK2", "K2", none, 1, "", 2, 1},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        EXPECT_EQ(Lookup(dir, c), c.expected) << c.label;
    }
}

TEST(LookupProduct, MissingArchiveFindsNothing) {
    TempFolder dir;
    MemorySettingsStore store;
    EXPECT_EQ(LookupProduct(store, "A100"), std::nullopt);  // not set
    store.SeedText(setting::kProductArchive, PathToUtf8(dir.Path() / "manca.csv"));
    EXPECT_EQ(LookupProduct(store, "A100"), std::nullopt);
    store.SeedText(setting::kProductArchive, dir.Utf8());  // a folder
    EXPECT_EQ(LookupProduct(store, "A100"), std::nullopt);
    store.SeedText(setting::kProductArchive, "");
    EXPECT_EQ(LookupProduct(store, "A100"), std::nullopt);
}

TEST(LookupProduct, ReadsSettingsAndFileAfreshEachTime) {
    TempFolder dir;
    MemorySettingsStore store;
    const auto file = dir.Write("p.csv", kArchive + "D400,Rondella\r\n");
    store.SeedText(setting::kProductArchive, PathToUtf8(file));
    EXPECT_EQ(LookupProduct(store, "D400"), std::nullopt);
    store.SeedText(setting::kSeparator, ",");
    EXPECT_EQ(LookupProduct(store, "D400"), "Rondella\n");
    dir.Write("p.csv", "Codice,Descrizione\nD400,Rondella zincata\n");
    EXPECT_EQ(LookupProduct(store, "D400"), "Rondella zincata\n");
}

// A reference file of any size or kind: the lookup reads up to its match and no
// further, holds no more than a piece of it, and never waits on a pipe or reads a
// device (Windows has neither: there the large files alone).
TEST(LookupProduct, AnyArchiveFileStaysBounded) {
    using namespace bounded;
    TempFolder dir;
    Settings s;
    const std::string products = "Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n";

    // As large as an archive may be, the products at its start: found after one read.
    s.productArchive = PathToUtf8(SparseFile(dir.Path() / "limit.csv", products, kMaxProductArchiveBytes));
    {
        AddressCeiling ceiling(256 * kMiB);
        ReadCounter counter;
        EXPECT_EQ(LookupProduct(s, "B200"), "Dado\n");
        EXPECT_EQ(LookupProduct(s, "A100"), "Bullone\n");
        EXPECT_EQ(counter.Reads(), 2);
    }

    // A byte more, or 6 GiB: not read at all, and told apart from a code not found.
    for (const std::uint64_t size : {kMaxProductArchiveBytes + 1, 6 * kGiB}) {
        s.productArchive = PathToUtf8(SparseFile(dir.Path() / "huge.csv", products, size));
        ReadCounter counter;
        const ProductLookup found = FindProduct(s, "B200");
        EXPECT_TRUE(found.archiveTooLarge) << size;
        EXPECT_EQ(found.description, std::nullopt) << size;
        EXPECT_EQ(LookupProduct(s, "A100"), std::nullopt) << size;
        EXPECT_EQ(counter.Reads(), 0) << size;
        EXPECT_FALSE(FindProduct(Settings{}, "B200").archiveTooLarge);
    }

    // A code that is not there costs one pass over the file, a read at a time.
    s.productArchive = PathToUtf8(SparseFile(dir.Path() / "big.csv", products, 64 * kMiB));
    {
        AddressCeiling ceiling(16 * kMiB);
        ReadCounter counter;
        EXPECT_EQ(LookupProduct(s, "Z999"), std::nullopt);
        EXPECT_EQ(counter.Reads(), int(64 * kMiB / kReadChunk) + 1);
    }

#ifndef _WIN32
    // Neither a device nor a pipe is read.
    for (const fs::path& file : {fs::path("/dev/zero"), Fifo(dir.Path() / "pipe.csv")}) {
        s.productArchive = PathToUtf8(file);
        ReadCounter counter;
        EXPECT_EQ(LookupProduct(s, "A100"), std::nullopt) << file;
        EXPECT_EQ(counter.Opens(), 1) << file;
        EXPECT_EQ(counter.Reads(), 0) << file;
    }
#endif
}

namespace {

// The rule read straight, every piece of the file cut into fields: what the
// lookup must answer, whatever lines it passes over.
std::optional<std::string> EveryPiece(const Settings& s, const std::string& code) {
    bool header = s.header == 1;
    std::optional<std::string> found;
    ReadFilePieces(PathFromUtf8(s.productArchive), 199, [&](std::string_view piece) {
        if (std::exchange(header, false))
            return true;
        FieldCutter cutter(piece);
        std::optional<std::string_view> description;
        bool matched = false;
        for (int number = 1; number <= std::max(s.codeColumn, s.descriptionColumn); ++number) {
            const std::string_view field = cutter.Next(s.separator);
            if (cutter.Exhausted())
                break;
            if (number == s.codeColumn) {
                std::string_view bare = field;
                if (!bare.empty() && bare.back() == '\n')
                    bare.remove_suffix(1);
                if (bare != code)
                    return true;
                matched = true;
            } else if (number == s.descriptionColumn) {
                description = field;
            }
        }
        if (!matched)
            return true;
        found = std::string(description.value_or(""));
        return false;
    });
    return found;
}

}  // namespace

// Random archives of short and long lines (past a piece and past a read), CR LF
// and lone CRs, the code as a field at a piece's start, inside other fields and
// across the seams of the reads: the lookup that passes over the lines without
// the code answers as the rule read piece by piece.
TEST(LookupProduct, PassingOverLinesChangesNoAnswer) {
    TempFolder dir;
    std::mt19937 random(20261218);
    auto filler = [&](std::size_t length) {
        static const std::string bytes = "xy; \r";
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out += bytes[random() % bytes.size()];
        return out;
    };
    const std::string forms[] = {"AB1;D", "AB1", "AB1\r", "xAB1", "B1;"};
    constexpr std::size_t kRead = 1 << 16;
    int found = 0;
    for (int round = 0; round < 80; ++round) {
        std::string file = round % 2 ? "Codice;Descrizione\r\n" : "";
        const bool large = round % 4 == 0;
        while (file.size() < (large ? 3 * kRead : 4000)) {
            const unsigned kind = random() % 10;
            std::string line = filler(kind < 6 ? random() % 12 : kind < 9 ? 150 + random() % 500 : 70000);
            // The code at a piece's start (a multiple of 199 from the line's start),
            // a byte either side of it, or anywhere.
            for (unsigned n = random() % 3; n > 0 && !line.empty(); --n) {
                const std::size_t piece = 199 * (random() % (line.size() / 199 + 1));
                std::size_t at = random() % 3 ? piece + random() % 3 - 1 : random() % line.size();
                at = std::min(at, line.size());
                line.insert(at, forms[random() % std::size(forms)]);
            }
            // A line whose code runs across the seam of two reads.
            if (large && file.size() < kRead && file.size() + line.size() + 2 > kRead) {
                const std::size_t seam = kRead - file.size();
                if (seam >= 2 && seam < line.size())
                    line.replace(seam - 2, 3, "AB1");
            }
            file += line;
            file += random() % 4 ? "\r\n" : "\n";
        }
        if (random() % 2)
            file += filler(random() % 300) + "AB1";  // a last line without its end
        Settings s;
        s.productArchive = PathToUtf8(dir.Write("prodotti.csv", file));
        s.header = static_cast<int>(random() % 2);
        s.separator = random() % 3 ? ";" : "; ";
        s.codeColumn = 1 + static_cast<int>(random() % 2);
        s.descriptionColumn = 1 + static_cast<int>(random() % 3);
        for (const std::string code : {"AB1", "B1", "AB", "1", "x"}) {
            const auto expected = EveryPiece(s, code);
            found += expected.has_value();
            ASSERT_EQ(LookupProduct(s, code), expected)
                << "round " << round << " code \"" << code << "\" header " << s.header << " columns "
                << s.codeColumn << "/" << s.descriptionColumn;
        }
    }
    EXPECT_GT(found, 100);  // the cases find something often enough to count
}

// A code whose bytes two reads bring in halves, and a code in a long line's third
// piece when the line began in the read before.
TEST(LookupProduct, FindsAcrossTheSeamsOfReads) {
    TempFolder dir;
    constexpr std::size_t kRead = 1 << 16;
    Settings s;
    s.header = 0;
    struct Case {
        const char* label;
        std::size_t codeAt;  // where the code starts, as the line's first field of a piece
        std::size_t lineAt;  // where its line starts
    } cases[] = {
        {"code across the seam", kRead - 1, kRead - 1 - 2 * 199},
        {"third piece of a line begun before the seam", kRead - 300 + 2 * 199, kRead - 300},
    };
    for (const Case& c : cases) {
        std::string file;
        while (file.size() + 40 < c.lineAt) file += "xy;xy;xy;xy;xy;xy;xy;xy;xy;xy;xy;xy\r\n";
        file += std::string(c.lineAt - 1 - file.size(), 'x') + "\n";
        file += std::string(c.codeAt - c.lineAt - 1, 'y') + ";";
        file += "AB1;Trovato\r\n";
        s.productArchive = PathToUtf8(dir.Write("prodotti.csv", file));
        EXPECT_EQ(EveryPiece(s, "AB1"), "Trovato\n") << c.label;
        EXPECT_EQ(LookupProduct(s, "AB1"), "Trovato\n") << c.label;
    }
}
