// The saved index between starts: whatever changed in the work folder since the
// index was saved, and whatever became of the saved file itself, a start that is
// given it builds exactly the index a full build gives, entry for entry, with the
// same file for every entry and the same report; and it does use the saved index
// whenever that is whole and of this work folder, taking every unchanged file
// from it unread.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serials/saved_index.h"
#include "serials/serial_index.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Puts a copy of from in to's place (the C++ library of the Windows build cannot
// copy over an existing file).
void ReplaceWith(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

constexpr std::size_t kRoom = 100'000;
constexpr IndexTable kTables[] = {IndexTable::FirstColumn, IndexTable::SecondColumn,
                                  IndexTable::Warehouse};

const char* TableName(IndexTable table) {
    switch (table) {
        case IndexTable::FirstColumn: return "first column";
        case IndexTable::SecondColumn: return "second column";
        case IndexTable::Warehouse: return "warehouse";
    }
    return "?";
}

// Entry for entry, the same file for every entry, in every table.
testing::AssertionResult SameIndex(const SerialIndex& got, const SerialIndex& full) {
    for (const IndexTable table : kTables) {
        const std::size_t n = std::min(got.Count(table), full.Count(table));
        for (std::size_t i = 0; i < n; ++i) {
            if (got.Entry(table, i) != full.Entry(table, i) ||
                got.FileOf(table, i).native() != full.FileOf(table, i).native()) {
                return testing::AssertionFailure()
                       << TableName(table) << " entry " << i << ": " << got.Entry(table, i)
                       << " from " << got.FileOf(table, i) << ", a full build has "
                       << full.Entry(table, i) << " from " << full.FileOf(table, i);
            }
        }
        if (got.Count(table) != full.Count(table)) {
            return testing::AssertionFailure()
                   << TableName(table) << ": " << got.Count(table)
                   << " entries, a full build has " << full.Count(table);
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult SameReport(const BuildReport& got, const BuildReport& full) {
    const struct {
        const char* what;
        std::size_t got, full;
    } fields[] = {
        {"files", got.files, full.files},
        {"warehouse", got.warehouse, full.warehouse},
        {"lines", got.lines, full.lines},
        {"indexed", got.indexed, full.indexed},
        {"dropped", got.dropped, full.dropped},
        {"workFolderMissing", got.workFolderMissing, full.workFolderMissing},
        {"unreadable", got.unreadable, full.unreadable},
    };
    for (const auto& f : fields) {
        if (f.got != f.full)
            return testing::AssertionFailure()
                   << "report." << f.what << " " << f.got << ", a full build has " << f.full;
    }
    if (got.firstUnreadable != full.firstUnreadable)
        return testing::AssertionFailure() << "report.firstUnreadable " << got.firstUnreadable
                                           << ", a full build has " << full.firstUnreadable;
    return testing::AssertionSuccess();
}

// A start: a new index built with the saved index (files written just now are
// trusted), compared with a full build of the folder as it is.
struct Start {
    BuildReport report;
    std::size_t lastProgressFiles = 0;
};

Start StartWith(SerialIndex& index, const fs::path& root, const fs::path& saved,
                std::chrono::milliseconds settle = 0ms) {
    Start start;
    BuildOptions options;
    options.savedIndex = saved;
    options.settleTime = settle;
    options.progress = [&](const BuildProgress& p) { start.lastProgressFiles = p.files; };
    start.report = BuildSerialIndex(index, WorkFolder(root), options);
    return start;
}

// Expects the index and report a start gave to be a full build's.
void ExpectSame(const SerialIndex& index, const Start& start, const SerialIndex& full,
                const BuildReport& fullReport) {
    EXPECT_TRUE(SameIndex(index, full));
    EXPECT_TRUE(SameReport(start.report, fullReport));
    EXPECT_EQ(start.lastProgressFiles, start.report.files) << "the progress's last call";
    EXPECT_LE(start.report.fromSaved, start.report.files);
}

// Builds the folder in full and expects the index and report a start gave.
void ExpectFullBuild(const SerialIndex& index, const Start& start, const fs::path& root,
                     SerialIndex::Capacities room = {kRoom, kRoom, kRoom}) {
    SerialIndex full(room);
    const BuildReport fullReport = BuildSerialIndex(full, WorkFolder(root));
    ExpectSame(index, start, full, fullReport);
}

// A full build (no saved index given) whose index is saved.
void BuildAndSave(const fs::path& root, const fs::path& saved,
                  SerialIndex::Capacities room = {kRoom, kRoom, kRoom},
                  std::chrono::milliseconds settle = 0ms) {
    SerialIndex index(room);
    BuildOptions options;
    options.settleTime = settle;
    const BuildReport report = BuildSerialIndex(index, WorkFolder(root), options);
    ASSERT_TRUE(SaveSerialIndex(index, report, saved));
}

// ---- the file system's change time

#ifndef _WIN32
constexpr bool kChangeTimeKnown = true;

std::optional<timespec> ChangeTime(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_ctim;
}

bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The file system's clock moves in steps of a few milliseconds: a file rewritten
// within the step its change time was taken in keeps that change time. Waits
// until a file written now gets a later one (a probe file is written until its
// change time is past `than`); false when that does not come within 2 s.
bool ClockPast(const timespec& than, const fs::path& probe) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    do {
        std::ofstream(probe, std::ios::binary | std::ios::trunc) << 'x';
        const auto now = ChangeTime(probe);
        if (now && Later(*now, than))
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
#else
// No change time among the C++ library's file times on Windows: the rewrites
// with the old size and the old modification time are left out there.
constexpr bool kChangeTimeKnown = false;
#endif

// ---- the work folder

using Rng = std::mt19937;

std::size_t Below(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

char SerialChar(Rng& rng) {
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return kChars[Below(rng, 36)];
}

bool IsSerialChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

class Folder {
public:
    Folder(fs::path root, unsigned seed) : root_(std::move(root)), rng_(seed) {}

    Rng& rng() { return rng_; }
    const fs::path& root() const { return root_; }

    // A serial, often one already written somewhere (the same serial in several
    // files, each entry with its own file).
    std::string Serial() {
        if (!pool_.empty() && Below(rng_, 3) == 0)
            return pool_[Below(rng_, pool_.size())];
        std::string s(10, ' ');
        for (char& c : s) c = SerialChar(rng_);
        pool_.push_back(s);
        return s;
    }

    std::string Line() {
        switch (Below(rng_, 16)) {
            case 0: return "\r\n";
            case 1: return "short\r\n";
            case 2: return "lowercase1\r\n";
            case 3: return Serial() + "\n";                             // LF alone
            case 4: return Serial() + "\tAB\r\n";                       // second column short
            case 5: return std::string(120, 'X') + "\t" + Serial() + "\r\n";  // two pieces
            case 6: return "\t" + Serial() + "\r\n";
            case 7: return Serial().substr(0, 9) + "\r\n";
            case 8: case 9: case 10: return Serial() + "\t" + Serial() + "\r\n";
            default: return Serial() + "\r\n";
        }
    }

    // Starts with a serial, so that a same-size rewrite surely changes an entry.
    std::string Content() {
        std::string out = Serial() + "\r\n";
        const std::size_t lines = Below(rng_, 7);
        for (std::size_t i = 0; i < lines; ++i) out += Line();
        if (Below(rng_, 5) == 0)
            out += Serial();  // a last line with no line end
        return out;
    }

    // The same length, every serial byte drawn again (the first surely changes).
    std::string Scrambled(std::string bytes) {
        bool first = true;
        for (char& c : bytes) {
            if (!IsSerialChar(c))
                continue;
            const char old = c;
            do c = SerialChar(rng_);
            while (first && c == old);
            first = false;
        }
        return bytes;
    }

    fs::path NewName() {
        return "S" + std::to_string(next_++) + (Below(rng_, 2) == 0 ? ".spd" : ".spx");
    }
    std::string NewFolderName() { return "N" + std::to_string(next_++); }

    fs::path Write(const fs::path& relative, const std::string& bytes) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }

    // Destinations, methods and months; a few files in each month, some of them
    // of the same size as another, the warehouse, and what no build reads.
    void Make() {
        fs::create_directories(root_);
        const char* const destinations[] = {"ROMA", "MILANO", "BARI"};
        const char* const methods[] = {"Air", "Road"};
        const char* const months[] = {"2403", "2404"};
        for (const char* d : destinations)
            for (const char* m : methods)
                for (const char* y : months) {
                    const fs::path month = fs::path(d) / m / y;
                    const std::size_t n = 1 + Below(rng_, 4);
                    for (std::size_t i = 0; i < n; ++i) AddFile(month);
                }
        Write("Magazzino.spd", Content() + Content());
        Write(fs::path("ROMA") / "Air" / "2403" / "notes.bak", Content());
        Write(fs::path("ROMA") / "Air" / "shallow.spd", Content());
        Write(fs::path(".old") / "Air" / "2403" / "hidden.spd", Content());
#ifndef _WIN32  // the C++ library cannot make a link on Windows
        // A shipment file that is a link to a file outside the folder (its size
        // and times are the target's), and one that leads nowhere (unreadable).
        fs::create_symlink(LinkTarget(), root_ / "BARI" / "Air" / "2403" / "linked.spd");
        std::ofstream(LinkTarget(), std::ios::binary | std::ios::trunc) << Content();
        fs::create_symlink(root_ / "nowhere", root_ / "ROMA" / "Road" / "2404" / "dangling.spd");
#endif
    }

    fs::path LinkTarget() const { return root_.parent_path() / (root_.filename().string() + "-target"); }

    // A new file in a month folder: a third of them the size of one already there.
    fs::path AddFile(const fs::path& month) {
        std::string bytes;
        if (Below(rng_, 3) == 0) {
            const auto files = ShipmentFiles();
            if (!files.empty())
                bytes = Scrambled(Read(files[Below(rng_, files.size())]));
        }
        return Write(month / NewName(), bytes.empty() ? Content() : bytes);
    }

    // The shipment files three levels down, in a fixed order.
    std::vector<fs::path> ShipmentFiles() const {
        std::vector<fs::path> out;
        for (const fs::path& month : Months())
            for (const auto& e : fs::directory_iterator(month)) {
                const std::string ext = e.path().extension().string();
                if (e.is_regular_file() && (ext == ".spd" || ext == ".spx"))
                    out.push_back(e.path());
            }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<fs::path> Months() const {
        std::vector<fs::path> out;
        for (const auto& d : fs::directory_iterator(root_)) {
            if (!d.is_directory() || d.path().filename().string()[0] == '.')
                continue;
            for (const auto& m : fs::directory_iterator(d.path())) {
                if (!m.is_directory())
                    continue;
                for (const auto& y : fs::directory_iterator(m.path()))
                    if (y.is_directory())
                        out.push_back(y.path());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string Read(const fs::path& file) { return ReadAll(file); }

private:
    fs::path root_;
    Rng rng_;
    std::vector<std::string> pool_;
    int next_ = 0;
};

// A copy of the folder where every file keeps its name, size and modification
// time but holds other serials: a saved index of it matches the work folder by
// every relative path, size and modification time.
void MakeLookalike(Folder& from, const fs::path& to) {
    fs::copy(from.root(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const fs::path& file : from.ShipmentFiles()) {
        const fs::path copy = to / fs::relative(file, from.root());
        if (fs::is_symlink(copy))
            continue;
        std::ofstream(copy, std::ios::binary | std::ios::trunc)
            << from.Scrambled(Folder::Read(file));
        fs::last_write_time(copy, fs::last_write_time(file));
    }
}

// ---- what happens to the saved index

enum class Damage { TruncateByOne, TruncateToHalf, GrownByOne, FlipRandom, Foreign, Missing };

// Returns what was done, for the trace.
std::string DamageSaved(Damage d, const fs::path& saved, const fs::path& foreign, Rng& rng) {
    const auto size = fs::file_size(saved);
    const std::string of = " of " + std::to_string(size);
    switch (d) {
        case Damage::TruncateByOne:
            fs::resize_file(saved, size - 1);
            return "one byte short";
        case Damage::TruncateToHalf:
            fs::resize_file(saved, size / 2);
            return "cut to half";
        case Damage::GrownByOne:
            std::ofstream(saved, std::ios::binary | std::ios::app) << 'x';
            return "one byte longer";
        case Damage::FlipRandom: {
            const auto at = static_cast<std::streamoff>(Below(rng, static_cast<std::size_t>(size)));
            std::fstream f(saved, std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(at);
            const char c = static_cast<char>(f.get() ^ static_cast<int>(1 + Below(rng, 255)));
            f.seekp(at);
            f.put(c);
            return "byte " + std::to_string(at) + of + " changed";
        }
        case Damage::Foreign:
            ReplaceWith(foreign, saved);
            return "saved for another work folder";
        case Damage::Missing:
            fs::remove(saved);
            return "missing";
    }
    return "?";
}

// ---- the random changes between starts

class SavedIndexProperty : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        fs::create_directories(data_);
        work_.Make();
        // The same files under a name as long as this folder's.
        Folder lookalike(temp_.Path() / "copy", GetParam() + 1000);
        MakeLookalike(work_, lookalike.root());
        lookalike.Write(fs::path("BARI") / "Sea" / "2405" / "extra.spd", lookalike.Content());
        BuildAndSave(lookalike.root(), foreign_);
    }

    // One random change; returns what it was for the trace and sets how many
    // shipment files it made new or changed (those a start must read), and
    // whether it left the saved index damaged.
    std::string Change(std::size_t& touched, bool& damaged);

    // Sets a file's bytes with the same size and its old modification time,
    // after the file system's clock has moved past its change time.
    void RewriteKeepingTimes(const fs::path& file, const std::string& bytes, bool recreate);

    TempFolder temp_;
    Folder work_{temp_.Path() / "work", GetParam()};
    fs::path data_ = temp_.Path() / "data";
    fs::path saved_ = data_ / "index";
    fs::path foreign_ = temp_.Path() / "foreign-index";
    fs::path probe_ = temp_.Path() / "probe";
};

void SavedIndexProperty::RewriteKeepingTimes(const fs::path& file, const std::string& bytes,
                                             bool recreate) {
#ifndef _WIN32
    const auto changed = ChangeTime(file);
    ASSERT_TRUE(changed);
    const auto modified = fs::last_write_time(file);
    if (recreate)
        fs::remove(file);  // the file's number may well come back
    ASSERT_TRUE(ClockPast(*changed, probe_)) << "the file system's clock did not move in 2 s";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(file, modified);
    const auto now = ChangeTime(file);
    ASSERT_TRUE(now && Later(*now, *changed));
#else
    (void)file, (void)bytes, (void)recreate;
    FAIL() << "no change time here";
#endif
}

std::string SavedIndexProperty::Change(std::size_t& touched, bool& damaged) {
    enum Kind { Append, SameSize, Recreate, Rename, Swap, Delete, Add, AddFolder, RenameFolder,
                DeleteFolder, Warehouse, Target, Nothing, DamageIt, kKinds };
    Rng& rng = work_.rng();
    touched = 0;
    damaged = false;
    auto files = work_.ShipmentFiles();
    const auto rel = [&](const fs::path& p) { return fs::relative(p, work_.root()).string(); };
    Kind kind = static_cast<Kind>(Below(rng, kKinds));
    if (!kChangeTimeKnown && (kind == SameSize || kind == Recreate || kind == Swap ||
                              kind == Target))
        kind = Append;
    if ((kind == Delete || kind == DeleteFolder) && files.size() < 12)
        kind = Add;

    switch (kind) {
        case Append: {
            const fs::path f = files[Below(rng, files.size())];
            std::ofstream(f, std::ios::binary | std::ios::app) << work_.Line();
            touched = 1;
            return "append to " + rel(f);
        }
        case SameSize:
        case Recreate: {
            const fs::path f = files[Below(rng, files.size())];
            RewriteKeepingTimes(f, work_.Scrambled(Folder::Read(f)), kind == Recreate);
            touched = 1;
            return std::string(kind == Recreate ? "delete and make again " : "rewrite ") + rel(f) +
                   " with the same size and modification time";
        }
        case Rename: {
            const fs::path f = files[Below(rng, files.size())];
            const auto months = work_.Months();
            const fs::path to = (Below(rng, 2) == 0 ? f.parent_path()
                                                    : months[Below(rng, months.size())]) /
                                work_.NewName();
            fs::rename(f, to);
            touched = 1;
            return "rename " + rel(f) + " to " + rel(to);
        }
        case Swap: {
            // Two files of one size trade names, and the one that takes the
            // other's name takes its modification time too.
            std::map<std::uintmax_t, std::vector<fs::path>> bySize;
            for (const fs::path& f : files) bySize[fs::file_size(f)].push_back(f);
            std::vector<std::pair<fs::path, fs::path>> pairs;
            for (const auto& [size, same] : bySize)
                for (std::size_t i = 1; i < same.size(); ++i) pairs.emplace_back(same[0], same[i]);
            if (pairs.empty()) {
                work_.AddFile(work_.Months()[0]);
                touched = 1;
                return "add a file (no two files of one size to swap)";
            }
            const auto [a, b] = pairs[Below(rng, pairs.size())];
#ifndef _WIN32
            const auto ca = ChangeTime(a), cb = ChangeTime(b);
            EXPECT_TRUE(ClockPast(Later(*ca, *cb) ? *ca : *cb, probe_));
#endif
            fs::last_write_time(b, fs::last_write_time(a));
            const fs::path aside = a.parent_path() / "swap.tmp";
            fs::rename(a, aside);
            fs::rename(b, a);
            fs::rename(aside, b);
            touched = 2;
            return "swap " + rel(a) + " and " + rel(b) + " (same size, same modification time)";
        }
        case Delete: {
            const fs::path f = files[Below(rng, files.size())];
            fs::remove(f);
            return "delete " + rel(f);
        }
        case Add: {
            const auto months = work_.Months();
            const fs::path f = work_.AddFile(months[Below(rng, months.size())]);
            touched = 1;
            return "add " + rel(f);
        }
        case AddFolder: {
            const auto months = work_.Months();
            const fs::path month = Below(rng, 2) == 0
                                       ? months[Below(rng, months.size())].parent_path() /
                                             work_.NewFolderName()
                                       : fs::path(work_.NewFolderName()) / "Air" / "2405";
            touched = 1 + Below(rng, 3);
            for (std::size_t i = 0; i < touched; ++i) work_.AddFile(work_.root() / month);
            return "add folder " + rel(work_.root() / month) + " with " +
                   std::to_string(touched) + " files";
        }
        case RenameFolder: {
            // Files keep their numbers and times; only their paths change.
            const auto months = work_.Months();
            const fs::path from = months[Below(rng, months.size())];
            const fs::path to = Below(rng, 2) == 0
                                    ? from.parent_path() / work_.NewFolderName()
                                    : work_.root() / work_.NewFolderName() / "Air" / "2406";
            fs::create_directories(to.parent_path());
            fs::rename(from, to);
            for (const auto& e : fs::directory_iterator(to)) touched += e.is_regular_file();
            return "rename folder " + rel(from) + " to " + rel(to);
        }
        case DeleteFolder: {
            const auto months = work_.Months();
            const fs::path month = months[Below(rng, months.size())];
            fs::remove_all(month);
            return "delete folder " + rel(month);
        }
        case Warehouse: {
            std::ofstream(work_.root() / "Magazzino.spd", std::ios::binary | std::ios::app)
                << work_.Line();
            return "append to the warehouse";
        }
        case Target: {
            // The linked file's target changes; the link itself does not.
            const fs::path target = work_.LinkTarget();
            if (Below(rng, 2) == 0) {
                std::ofstream(target, std::ios::binary | std::ios::app) << work_.Line();
                touched = 1;
                return "append to the target of the linked file";
            }
            RewriteKeepingTimes(target, work_.Scrambled(Folder::Read(target)), false);
            touched = 1;
            return "rewrite the target of the linked file with the same size and modification time";
        }
        case Nothing: return "nothing";
        case DamageIt:
        case kKinds: break;
    }
    static const Damage kDamages[] = {Damage::TruncateToHalf, Damage::TruncateByOne,
                                      Damage::GrownByOne,     Damage::FlipRandom,
                                      Damage::FlipRandom,     Damage::Foreign,
                                      Damage::Missing};
    const Damage d = kDamages[Below(rng, std::size(kDamages))];
    damaged = true;
    return "saved index " + DamageSaved(d, saved_, foreign_, rng);
}

}  // namespace

TEST_P(SavedIndexProperty, EveryStartEqualsAFullBuild) {
    ASSERT_TRUE(fs::is_regular_file(foreign_));
    {
        SCOPED_TRACE("the first start, with no saved index");
        SerialIndex index(kRoom);
        const Start start = StartWith(index, work_.root(), saved_);
        ASSERT_NO_FATAL_FAILURE(ExpectFullBuild(index, start, work_.root()));
        EXPECT_FALSE(start.report.savedIndexUsed);
        EXPECT_EQ(start.report.fromSaved, 0u);
        ASSERT_TRUE(SaveSerialIndex(index, start.report, saved_));
    }
    for (int step = 1; step <= 30; ++step) {
        std::size_t touched = 0;
        bool damaged = false;
        const std::string change = Change(touched, damaged);
        SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ", step " << step << ": "
                                        << change);
        ASSERT_FALSE(HasFatalFailure());

        SerialIndex index(kRoom);
        const Start start = StartWith(index, work_.root(), saved_);
        ExpectFullBuild(index, start, work_.root());
        if (damaged) {
            EXPECT_FALSE(start.report.savedIndexUsed);
            EXPECT_EQ(start.report.fromSaved, 0u);
        } else {
            // Every file the change left alone is taken from the saved index.
            EXPECT_TRUE(start.report.savedIndexUsed);
            EXPECT_GT(start.report.fromSaved, 0u);
            EXPECT_GE(start.report.fromSaved + touched, start.report.files)
                << touched << " files new or changed";
        }
        ASSERT_TRUE(SaveSerialIndex(index, start.report, saved_));
        ASSERT_FALSE(HasFailure());  // the first difference, not those it leads to
    }
    // Every save put its file in place whole: nothing of it is left beside it.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(data_)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{saved_.filename()});
}

INSTANTIATE_TEST_SUITE_P(Seeds, SavedIndexProperty, testing::Values(1u, 2u, 3u, 4u, 5u));

// Read through a window of any size, down to a few bytes (records, paths and
// entries then straddle its reads, and a path longer than the window widens it),
// a saved index gives what the default window gives, file for file; and any one
// byte changed is still found.
TEST(SavedIndexTest, AnyReadWindowGivesTheSameFiles) {
    TempFolder temp;
    Folder work(temp.Path() / "work", 11);
    work.Make();
    const fs::path saved = temp.Path() / "index";
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), saved));
    const NativeString root = WorkFolder(work.root()).Root().native();
    std::vector<NativeString> paths;
    for (const fs::path& file : work.ShipmentFiles())
        paths.push_back(file.lexically_relative(work.root()).make_preferred().native());
    ASSERT_GT(paths.size(), 10u);

    // Every file's record and entries, as one reader gives them.
    struct Got {
        std::uint64_t stamp, lines;
        std::string first, second;
    };
    auto readAll = [&](SavedIndexReader& reader) {
        std::vector<std::optional<Got>> got;
        for (const NativeString& path : paths) {
            const SavedFile* f = reader.Find(path);
            if (!f) {
                got.emplace_back();
                continue;
            }
            Got g{f->stamp, f->lines, std::string(f->firstCount * kSerialLength, '\0'),
                  std::string(f->secondCount * kSerialLength, '\0')};
            if (!reader.ReadEntries(*f, g.first.data(), g.second.data()))
                return std::optional<std::vector<std::optional<Got>>>();
            got.push_back(std::move(g));
        }
        return std::optional(std::move(got));
    };
    SavedIndexReader byDefault;
    ASSERT_TRUE(byDefault.Open(saved, root));
    const auto expected = readAll(byDefault);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(std::all_of(expected->begin(), expected->end(), [](const auto& g) { return g.has_value(); }));
    for (const std::size_t window : {8, 13, 64, 1000}) {
        SCOPED_TRACE("window " + std::to_string(window));
        SavedIndexReader reader(window);
        ASSERT_TRUE(reader.Open(saved, root));
        const auto got = readAll(reader);
        ASSERT_TRUE(got);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_TRUE((*got)[i]) << fs::path(paths[i]);
            EXPECT_EQ((*got)[i]->stamp, (*expected)[i]->stamp);
            EXPECT_EQ((*got)[i]->lines, (*expected)[i]->lines);
            EXPECT_EQ((*got)[i]->first, (*expected)[i]->first);
            EXPECT_EQ((*got)[i]->second, (*expected)[i]->second);
        }
    }

    // A byte changed anywhere: the reader refuses the file, or one of its files'
    // entries.
    Rng rng(5);
    for (int round = 0; round < 40; ++round) {
        const fs::path damaged = temp.Path() / ("damaged" + std::to_string(round));
        fs::copy_file(saved, damaged);
        const std::string what = DamageSaved(Damage::FlipRandom, damaged, {}, rng);
        SavedIndexReader reader(13);
        EXPECT_FALSE(reader.Open(damaged, root) && readAll(reader)) << what;
    }
}

// A saved index that is not whole, or not of this work folder, is passed over:
// cut anywhere, one byte longer, any one byte changed (every byte of its start
// and bytes spread over the rest), saved for another folder, missing, a folder.
TEST(SavedIndexTest, DamagedOrForeignIsPassedOver) {
    TempFolder temp;
    Folder work(temp.Path() / "work", 7);
    work.Make();
    // The same files under a name as long as this folder's.
    Folder other(temp.Path() / "copy", 8);
    MakeLookalike(work, other.root());
    const fs::path whole = temp.Path() / "whole";
    const fs::path saved = temp.Path() / "index";
    const fs::path foreign = temp.Path() / "foreign";
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), whole));
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(other.root(), foreign));
    SerialIndex full(kRoom);
    const BuildReport fullReport = BuildSerialIndex(full, WorkFolder(work.root()));

    const auto size = static_cast<std::size_t>(fs::file_size(whole));
    ASSERT_GT(size, 256u);
    const auto flip = [&](std::size_t at) {
        std::fstream f(saved, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(static_cast<std::streamoff>(at));
        const char c = static_cast<char>(f.get() ^ 0x01);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(c);
    };
    std::vector<std::pair<std::string, std::function<void()>>> damages;
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, size / 2, size - 1})
        damages.emplace_back("cut to " + std::to_string(length) + " of " + std::to_string(size),
                             [&, length] { fs::resize_file(saved, length); });
    damages.emplace_back("one byte longer", [&] {
        std::ofstream(saved, std::ios::binary | std::ios::app) << '\0';
    });
    std::vector<std::size_t> flips;
    for (std::size_t at = 0; at < 64; ++at) flips.push_back(at);
    for (std::size_t i = 0; i < 48; ++i) flips.push_back(64 + (size - 65) * i / 47);
    for (const std::size_t at : flips)
        damages.emplace_back("byte " + std::to_string(at) + " of " + std::to_string(size) +
                                 " changed",
                             [&, at] { flip(at); });
    damages.emplace_back("saved for another work folder",
                         [&] { ReplaceWith(foreign, saved); });
    damages.emplace_back("missing", [&] { fs::remove(saved); });
    damages.emplace_back("a folder in its place", [&] {
        fs::remove(saved);
        fs::create_directory(saved);
    });

    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        fs::remove_all(saved);
        fs::copy_file(whole, saved);
        damage();
        SerialIndex index(kRoom);
        const Start start = StartWith(index, work.root(), saved);
        ExpectSame(index, start, full, fullReport);
        EXPECT_FALSE(start.report.savedIndexUsed);
        EXPECT_EQ(start.report.fromSaved, 0u);
        if (HasFailure())
            break;  // the first case that fails tells it all
    }

    // The same whole file is used.
    fs::remove_all(saved);
    fs::copy_file(whole, saved);
    SerialIndex index(kRoom);
    const Start start = StartWith(index, work.root(), saved);
    ExpectSame(index, start, full, fullReport);
    EXPECT_TRUE(start.report.savedIndexUsed);
    EXPECT_EQ(start.report.fromSaved, start.report.files);
}

// Nothing changed: every file comes from the saved index. Files changed within
// the settle time of the build that saved them are read again, even those whose
// modification time was put an hour back (only their change time is recent).
TEST(SavedIndexTest, UnchangedFilesAreTakenUnreadUnlessTooFresh) {
    TempFolder temp;
    Folder work(temp.Path() / "work", 9);
    work.Make();
    for (const fs::path& f : work.ShipmentFiles())
        fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
    const fs::path saved = temp.Path() / "index";
    const fs::path savedFresh = temp.Path() / "index-fresh";
    const SerialIndex::Capacities room{kRoom, kRoom, kRoom};
    const auto settle = BuildOptions{}.settleTime;
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), saved));
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), savedFresh, room, settle));

    SerialIndex index(kRoom);
    Start start = StartWith(index, work.root(), saved);
    ExpectFullBuild(index, start, work.root());
    EXPECT_TRUE(start.report.savedIndexUsed);
    EXPECT_EQ(start.report.fromSaved, start.report.files);
    ASSERT_GT(start.report.files, 10u);

    // The files had changed a moment before they were read, far within the
    // default settle time (given both to the build that saved and to the start).
    SerialIndex again(kRoom);
    start = StartWith(again, work.root(), savedFresh, settle);
    ExpectFullBuild(again, start, work.root());
    EXPECT_EQ(start.report.fromSaved, 0u);
}

// Tables too small for the folder, when the index is saved or at the start that
// uses it: the same entries and the same drops as a full build with that room.
TEST(SavedIndexTest, RoomTooSmallDropsAsAFullBuildDoes) {
    const SerialIndex::Capacities big{kRoom, kRoom, kRoom};
    const SerialIndex::Capacities small{5, 5, 5};
    const SerialIndex::Capacities smallSecond{kRoom, 3, kRoom};
    const struct {
        const char* what;
        SerialIndex::Capacities saved, start;
    } cases[] = {
        {"saved with room, started without", big, small},
        {"saved without room, started with", small, big},
        {"saved without room, started without", small, small},
        {"second column short when saved", smallSecond, big},
        {"second column short at the start", big, smallSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        Folder work(temp.Path() / "work", 11);
        work.Make();
        const fs::path saved = temp.Path() / "index";
        ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), saved, c.saved));

        SerialIndex index(c.start);
        const Start start = StartWith(index, work.root(), saved);
        ExpectFullBuild(index, start, work.root(), c.start);
        if (c.start.secondColumn < kRoom) {
            EXPECT_GT(start.report.dropped, 0u);
        }
    }
}

// The work folder spelled another way when saved than at the start: the saved
// index may be used or not, the index is a full build's of the folder as given.
TEST(SavedIndexTest, WorkFolderSpelledAnotherWay) {
    TempFolder temp;
    const fs::path root = temp.Path() / "work";
    const fs::path spellings[] = {root, root / "", root / "." / ""};
    for (const fs::path& when : spellings)
        for (const fs::path& now : spellings) {
            SCOPED_TRACE(testing::Message() << "saved as " << when << ", started as " << now);
            TempFolder data;
            fs::remove_all(root);
            Folder work(root, 13);
            work.Make();
            const fs::path saved = data.Path() / "index";
            ASSERT_NO_FATAL_FAILURE(BuildAndSave(when, saved));
            SerialIndex index(kRoom);
            const Start start = StartWith(index, now, saved);
            ExpectFullBuild(index, start, now);
        }
}

#ifndef _WIN32
// The work folder removed and made again at once under the same path, every file
// with its old name, size and modification time (and maybe its old file number)
// but other serials: only the change times tell. The saved index may be used or
// not; the index is a full build's.
TEST(SavedIndexTest, WorkFolderMadeAgainInPlace) {
    TempFolder temp;
    Folder work(temp.Path() / "work", 17);
    work.Make();
    const fs::path saved = temp.Path() / "index";
    ASSERT_NO_FATAL_FAILURE(BuildAndSave(work.root(), saved));

    struct Old {
        fs::path file;
        std::string bytes;
        fs::file_time_type modified;
    };
    std::vector<Old> files;
    timespec latest{};
    for (const fs::path& f : work.ShipmentFiles()) {
        if (fs::is_symlink(f))
            continue;
        files.push_back({f, work.Scrambled(Folder::Read(f)), fs::last_write_time(f)});
        const auto changed = ChangeTime(f);
        ASSERT_TRUE(changed);
        if (Later(*changed, latest))
            latest = *changed;
    }
    ASSERT_GT(files.size(), 10u);
    const fs::path warehouse = work.root() / "Magazzino.spd";
    const std::string warehouseBytes = Folder::Read(warehouse);
    fs::remove_all(work.root());
    ASSERT_TRUE(ClockPast(latest, temp.Path() / "probe"));
    for (const Old& old : files) {
        work.Write(fs::relative(old.file, work.root()), old.bytes);
        fs::last_write_time(old.file, old.modified);
    }
    work.Write("Magazzino.spd", warehouseBytes);

    SerialIndex index(kRoom);
    const Start start = StartWith(index, work.root(), saved);
    ExpectFullBuild(index, start, work.root());
}
#endif
