#include "refdata/product_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bounded_read.h"
#include "common/file_io.h"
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

    // 6 GiB, the products at its start: found after one read.
    s.productArchive = PathToUtf8(SparseFile(dir.Path() / "huge.csv", products, 6 * kGiB));
    {
        AddressCeiling ceiling(256 * kMiB);
        ReadCounter counter;
        EXPECT_EQ(LookupProduct(s, "B200"), "Dado\n");
        EXPECT_EQ(LookupProduct(s, "A100"), "Bullone\n");
        EXPECT_EQ(counter.Reads(), 2);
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
