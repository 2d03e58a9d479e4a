#include "common/file_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "common/line_format.h"
#include "file_fault_guard.h"
#include "small_disk.h"
#include "sparse_file.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> Pieces(std::string text, size_t max) {
    DropCrBeforeLf(text);
    std::vector<std::string> out;
    ForEachPiece(text, max, [&](std::string_view p) { out.emplace_back(p); });
    return out;
}
}  // namespace

TEST(RenameNoReplace, NeverReplacesAnExistingTarget) {
    TempFolder t;
    const fs::path a = t.Write("a.spd", "new");
    const fs::path b = t.Write("a.spx", "old");
    EXPECT_FALSE(RenameNoReplace(a, b));
    EXPECT_EQ(ReadAll(a), "new");
    EXPECT_EQ(ReadAll(b), "old");
    fs::remove(b);
    EXPECT_TRUE(RenameNoReplace(a, b));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadAll(b), "new");
    EXPECT_FALSE(RenameNoReplace(t.Path() / "missing", t.Path() / "x"));
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    TempFolder t;
    const fs::path f = t.Write("s.spd", "old content");
    ASSERT_TRUE(WriteFileAtomic(f, "new"));
    EXPECT_EQ(ReadAll(f), "new");
    int files = 0;
    for (auto& e : fs::directory_iterator(t.Path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(WriteFileAtomic, BackupIsMadeOnceFromTheOldContent) {
    TempFolder t;
    const fs::path f = t.Path() / "s.spd";
    const fs::path bak = t.Path() / "s.bak";
    ASSERT_TRUE(WriteFileAtomic(f, "one", bak));
    EXPECT_FALSE(fs::exists(bak));  // nothing to back up yet
    ASSERT_TRUE(WriteFileAtomic(f, "two", bak));
    EXPECT_EQ(ReadAll(bak), "one");
    ASSERT_TRUE(WriteFileAtomic(f, "three", bak));
    EXPECT_EQ(ReadAll(bak), "one");
    EXPECT_EQ(ReadAll(f), "three");
}

TEST(WriteFileAtomic, TargetThatIsAFolderFailsAndStaysAsItWas) {
    TempFolder t;
    fs::create_directories(t.Path() / "s.spd" / "inside");
    EXPECT_FALSE(WriteFileAtomic(t.Path() / "s.spd", "data"));
    EXPECT_TRUE(fs::is_directory(t.Path() / "s.spd" / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.Path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FullDiskKeepsTheOldFile) {
    TempFolder t;
    SmallDisk disk(t.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "a full disk needs a tmpfs mounted, as root on Linux (none on Windows)";
    const fs::path f = disk.Path() / "s.spd";
    ASSERT_TRUE(WriteFileAtomic(f, "keep me"));
    disk.Fill();
    EXPECT_FALSE(WriteFileAtomic(f, std::string(100000, 'z')));
    EXPECT_EQ(ReadAll(f), "keep me");
}

TEST(WriteFileAtomic, ReadOnlyFolderKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no permission bit makes a Windows folder read-only, and no tmpfs";
#endif
    TempFolder t;
    SmallDisk disk(t.Path() / "disk", 64 * 1024);
    fs::path folder = disk.Path();
    if (disk.Mounted()) {
        ASSERT_TRUE(WriteFileAtomic(folder / "s.spd", "keep me"));
        ASSERT_TRUE(disk.MakeReadOnly());
    } else {
        ASSERT_TRUE(WriteFileAtomic(folder / "s.spd", "keep me"));
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(WriteFileAtomic(folder / "s.spd", "new", folder / "s.bak"));
    EXPECT_EQ(ReadAll(folder / "s.spd"), "keep me");
    EXPECT_FALSE(fs::exists(folder / "s.bak"));
}

TEST(AppendFileBytes, AppendsAndCreates) {
    TempFolder t;
    const fs::path f = t.Path() / "w.spd";
    ASSERT_TRUE(AppendFileBytes(f, "a\r\n"));
    ASSERT_TRUE(AppendFileBytes(f, "b\r\n"));
    EXPECT_EQ(ReadAll(f), "a\r\nb\r\n");
}

TEST(AppendFileBytes, FailurePartWayCutsTheFileBack) {
    TempFolder t;
    SmallDisk disk(t.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "a full disk needs a tmpfs mounted, as root on Linux (none on Windows)";
    const fs::path f = disk.Path() / "w.spd";
    ASSERT_TRUE(AppendFileBytes(f, "first\r\n"));
    EXPECT_FALSE(AppendFileBytes(f, std::string(200 * 1024, 'q')));
    EXPECT_EQ(ReadAll(f), "first\r\n");
    const fs::path g = disk.Path() / "new.spd";
    EXPECT_FALSE(AppendFileBytes(g, std::string(200 * 1024, 'q')));
    EXPECT_FALSE(fs::exists(g));
}

namespace {
// Fails the calls of one kind with the errors given, in turn; 0 lets one through.
struct FailCalls {
    FailCalls(FileCall call, std::vector<int> errors)
        : guard([call, errors = std::move(errors), i = std::size_t{0}](FileCall c, bool) mutable {
              return c == call && i < errors.size() ? errors[i++] : 0;
          }) {}
    FileFaultGuard guard;
};
}  // namespace

TEST(WriteFileAtomic, TemporaryNameTakenAlreadyIsPassedOver) {
    TempFolder t;
    const fs::path f = t.Write("s.spd", "old");
    FailCalls taken(FileCall::Open, {EEXIST, EEXIST});
    EXPECT_TRUE(WriteFileAtomic(f, "new"));
    EXPECT_EQ(ReadAll(f), "new");
}

// Where the file system cannot rename without replacing, the link-and-unlink
// fallback never leaves the file under both names.
TEST(RenameNoReplace, FallbackThatCannotRemoveTheOldNameTakesTheNewOneBack) {
    TempFolder t;
    const fs::path a = t.Write("a.spd", "data");
    const fs::path b = t.Path() / "a.spx";
    {
        FileFaultGuard fallback([](FileCall c, bool undo) {
            if (c == FileCall::Rename)
                return EINVAL;
            return c == FileCall::Unlink && !undo ? EIO : 0;
        });
        EXPECT_FALSE(RenameNoReplace(a, b));
    }
    EXPECT_EQ(ReadAll(a), "data");
    EXPECT_FALSE(fs::exists(b));
    {
        FailCalls noFlag(FileCall::Rename, {EINVAL});
        EXPECT_TRUE(RenameNoReplace(a, b));
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadAll(b), "data");
}

TEST(AppendFileBytes, UndoPutsTheFileBackAsItWas) {
    TempFolder t;
    const fs::path old = t.Write("old.spd", "A\r\n");
    const fs::path fresh = t.Path() / "new.spd";
    AppendReceipt r1, r2;
    ASSERT_TRUE(AppendFileBytes(old, "B\r\n", &r1));
    ASSERT_TRUE(AppendFileBytes(fresh, "C\r\n", &r2));
    EXPECT_TRUE(UndoAppend(old, r1));
    EXPECT_TRUE(UndoAppend(fresh, r2));
    EXPECT_EQ(ReadAll(old), "A\r\n");
    EXPECT_FALSE(fs::exists(fresh));
}

namespace {
// Answers the calls not made to put things back: each kind named gets its
// answer every time (a negative one is a reply lost after the call was made).
FileCallHook Answering(std::map<FileCall, int> answers) {
    return [answers = std::move(answers)](FileCall c, bool undo) {
        const auto it = answers.find(c);
        return it == answers.end() || undo ? 0 : it->second;
    };
}

std::size_t FilesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}
}  // namespace

// A file server that makes a rename, a link or an unlink and loses its reply:
// what was made counts as made, and what was refused is refused.
TEST(RenameNoReplace, CallsMadeThoughReportedFailedCountAsMade) {
    const struct {
        const char* what;
        std::map<FileCall, int> answers;
        bool renamed;
    } cases[] = {
        {"rename made, reply lost", {{FileCall::Rename, -EIO}}, true},
        {"rename refused for real", {{FileCall::Rename, EIO}}, false},
        {"fallback: link made, reply lost", {{FileCall::Rename, EINVAL}, {FileCall::Link, -EIO}}, true},
        {"fallback: link refused for real", {{FileCall::Rename, EINVAL}, {FileCall::Link, EIO}}, false},
        {"fallback: unlink made, reply lost",
         {{FileCall::Rename, EINVAL}, {FileCall::Unlink, -EIO}},
         true},
        {"fallback: unlink refused for real",
         {{FileCall::Rename, EINVAL}, {FileCall::Unlink, EIO}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const fs::path a = t.Write("a.spd", "data");
        const fs::path b = t.Path() / "a.spx";
        bool ok = false;
        {
            FileFaultGuard faults(Answering(c.answers));
            ok = RenameNoReplace(a, b);
        }
        EXPECT_EQ(ok, c.renamed);
        // One name after it, whichever way it went.
        EXPECT_EQ(fs::exists(a), !c.renamed);
        EXPECT_EQ(fs::exists(b), c.renamed);
        EXPECT_EQ(ReadAll(c.renamed ? b : a), "data");
        EXPECT_EQ(FilesIn(t.Path()), 1u);
    }
}

// Where the target is there already, the fallback refuses and removes nothing,
// even when the link's reply says nothing useful.
TEST(RenameNoReplace, FallbackRefusesAnotherFileUnderTheNewName) {
    for (const int linkAnswer : {0, EIO}) {
        SCOPED_TRACE(linkAnswer);
        TempFolder t;
        const fs::path a = t.Write("a.spd", "new");
        const fs::path b = t.Write("a.spx", "old");
        {
            FileFaultGuard faults(Answering({{FileCall::Rename, EINVAL}, {FileCall::Link, linkAnswer}}));
            EXPECT_FALSE(RenameNoReplace(a, b));
        }
        EXPECT_EQ(ReadAll(a), "new");
        EXPECT_EQ(ReadAll(b), "old");
        EXPECT_FALSE(NamesOneFile(a, b));
    }
}

// A cut between the fallback's link and its unlink (here: neither the old name
// nor the new one can be removed) leaves one file under both names, which
// NamesOneFile tells and RemoveSecondName resolves; two different files stay.
TEST(RenameNoReplace, CutBetweenLinkAndUnlinkLeavesOneFileUnderBothNames) {
    TempFolder t;
    const fs::path a = t.Write("a.spd", "data");
    const fs::path b = t.Path() / "a.spx";
    {
        FileFaultGuard cut([](FileCall c, bool) {
            return c == FileCall::Rename ? EINVAL : c == FileCall::Unlink ? EIO : 0;
        });
        EXPECT_FALSE(RenameNoReplace(a, b));
    }
    ASSERT_TRUE(fs::exists(a));
    ASSERT_TRUE(fs::exists(b));
    EXPECT_TRUE(NamesOneFile(a, b));
    EXPECT_TRUE(RemoveSecondName(a, b));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadAll(b), "data");

    const fs::path c = t.Write("c.spd", "data");
    const fs::path d = t.Write("c.spx", "data");
    EXPECT_FALSE(NamesOneFile(c, d));
    EXPECT_FALSE(RemoveSecondName(c, d));
    EXPECT_EQ(ReadAll(c), "data");
    EXPECT_EQ(ReadAll(d), "data");
}

// A save whose rename reports failure looks at the target before it decides.
TEST(WriteFileAtomic, RenameReportedFailedIsCheckedOnTheTarget) {
    const struct {
        const char* what;
        int rename;
        const char* before;
        bool saved;
    } cases[] = {
        {"made, reply lost", -EIO, "old", true},
        {"made, reply lost, same content as before", -EIO, "new", true},
        {"refused", EIO, "old", false},
        {"refused, the target holding the new bytes already", EIO, "new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const fs::path f = t.Write("s.spd", c.before);
        bool ok = false;
        {
            FileFaultGuard faults(Answering({{FileCall::Rename, c.rename}}));
            ok = WriteFileAtomic(f, "new");
        }
        EXPECT_EQ(ok, c.saved);
        EXPECT_EQ(ReadAll(f), c.saved ? "new" : c.before);
        EXPECT_EQ(FilesIn(t.Path()), 1u);  // no temporary left
    }
}

// An undo takes back this append's bytes only: lines another desk appended
// after them stay, and bytes that are no longer the append's are left alone.
TEST(AppendFileBytes, UndoTakesBackOnlyItsOwnBytes) {
    const struct {
        const char* what;
        const char* before;  // nullptr: no file
        const char* after;   // what happens to the file after the append
        bool rewrite;        // after replaces the whole file instead of being appended
        bool undone;
        const char* result;  // nullptr: no file
    } cases[] = {
        {"nothing after", "O\r\n", "", false, true, "O\r\n"},
        {"another desk's line after", "O\r\n", "B\r\n", false, true, "O\r\nB\r\n"},
        {"unterminated old line, another line after", "O", "B\r\n", false, true, "O\r\nB\r\n"},
        {"unterminated old line, nothing after", "O", "", false, true, "O"},
        {"file made by the append, nothing after", nullptr, "", false, true, nullptr},
        {"file made by the append, another line after", nullptr, "B\r\n", false, true, "B\r\n"},
        {"rewritten since", "O\r\n", "X\r\nY\r\nZ\r\n", true, false, "X\r\nY\r\nZ\r\n"},
        {"cut back since", "O\r\n", "O\r\n", true, false, "O\r\n"},
        {"same size, other bytes", "O\r\n", "O\r\nB\r\n", true, false, "O\r\nB\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const fs::path f = c.before ? t.Write("w.spd", c.before) : t.Path() / "w.spd";
        AppendReceipt mine;
        ASSERT_TRUE(AppendFileBytes(f, "A\r\n", &mine));
        if (c.rewrite) {
            ASSERT_TRUE(WriteFileAtomic(f, c.after));
        } else if (*c.after) {
            ASSERT_TRUE(AppendFileBytes(f, c.after));  // another desk
        }
        EXPECT_EQ(UndoAppend(f, mine), c.undone);
        if (c.result) {
            EXPECT_EQ(ReadAll(f), c.result);
        } else {
            EXPECT_FALSE(fs::exists(f));
        }
    }
}

// A pipe named like a shipment takes nothing and does not make the append wait.
TEST(AppendFileBytes, PipeIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "no named pipe (FIFO) in a Windows folder";
#else
    TempFolder t;
    const fs::path pipe = t.Path() / "pipe.spd";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(AppendFileBytes(pipe, "A000000001\r\n"));
    EXPECT_TRUE(fs::is_fifo(pipe));
#endif
}

namespace {

// Counts the file calls of each kind while alive.
struct CountCalls {
    std::map<FileCall, int> calls;
    std::vector<FileCall> order;
    FileFaultGuard guard{[this](FileCall c, bool) {
        ++calls[c];
        order.push_back(c);
        return 0;
    }};
    int operator[](FileCall c) const {
        auto it = calls.find(c);
        return it == calls.end() ? 0 : it->second;
    }
};

std::vector<std::string> FilePieces(const fs::path& file, std::size_t max,
                                    PieceRead* result = nullptr, std::size_t stopAfter = 0) {
    std::vector<std::string> out;
    const PieceRead r = ReadFilePieces(file, max, [&](std::string_view p) {
        out.emplace_back(p);
        return stopAfter == 0 || out.size() < stopAfter;
    });
    if (result)
        *result = r;
    return out;
}

// Files that are not regular: a pipe that no one writes, a link to an endless
// device, a folder. Windows has no FIFO in a folder, no /dev/zero and no link the
// C++ library can make: there the list is the folder alone.
std::vector<fs::path> NotRegularFiles(const TempFolder& t) {
    const fs::path folder = t.Path() / "folder.spd";
#ifdef _WIN32
    fs::create_directory(folder);
    return {folder};
#else
    const fs::path pipe = t.Path() / "pipe.spd";
    const fs::path zero = t.Path() / "zero.spd";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    fs::create_directory(folder);
    return {pipe, zero, folder};
#endif
}

// A file of that size that takes no disk: all zero bytes, no line end.
fs::path SparseFile(const TempFolder& t, const std::string& name, std::uintmax_t size) {
    const fs::path f = t.Write(name, "");
    ResizeSparse(f, size);
    return f;
}

}  // namespace

// Read straight from the file, the pieces are those of the whole text in memory,
// wherever the fixed read buffer happens to cut the text (a CR LF split across two
// reads included).
TEST(ReadFilePieces, SameAsTheWholeTextCut) {
    TempFolder t;
    constexpr std::size_t kBuffer = 1 << 16;
    std::vector<std::string> texts = {
        "",
        "ab\r\ncd\nef",
        "a\rb\r\n\n\r",
        "\r\r\n\r",
        std::string(150, 'x') + "\r\n" + std::string(99, 'y') + "\r\n",
        std::string(kBuffer - 1, 'c') + "\r\n" + "tail",
        std::string(kBuffer - 1, 'c') + "\r" + "x",
        std::string(kBuffer, 'c') + "\r",
    };
    std::mt19937 rng(7);
    const char alphabet[] = {'A', '1', '\r', '\n', '\t', '\0'};
    for (int i = 0; i < 33; ++i) {
        std::string s(rng() % (i < 30 ? 400 : 3 * kBuffer), ' ');
        for (char& c : s) c = alphabet[rng() % sizeof alphabet];
        texts.push_back(s);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const fs::path f = t.Write("f" + std::to_string(i), texts[i]);
        for (std::size_t max : {std::size_t{1}, std::size_t{3}, std::size_t{99}}) {
            PieceRead r{};
            EXPECT_EQ(FilePieces(f, max, &r), Pieces(texts[i], max)) << i << " " << max;
            EXPECT_EQ(r, PieceRead::Done);
        }
    }
    // Stopping after the second piece.
    const fs::path f = t.Write("stop", "a\nb\nc\n");
    EXPECT_EQ(FilePieces(f, 99, nullptr, 2), (std::vector<std::string>{"a\n", "b\n"}));
}

// Whatever the file's size, a read in pieces holds one buffer: a sparse file of
// 4 GiB stopped after ten pieces reads one buffer of it; a pipe, a device and a
// folder are not read at all (nor waited for).
TEST(ReadFilePieces, ReadsOnlyWhatItNeedsAndOnlyRegularFiles) {
    TempFolder t;
    const fs::path huge = SparseFile(t, "huge.spd", std::uintmax_t{4} << 30);
    {
        CountCalls count;
        PieceRead r{};
        EXPECT_EQ(FilePieces(huge, 99, &r, 10).size(), 10u);
        EXPECT_EQ(r, PieceRead::Done);
        EXPECT_EQ(count[FileCall::Read], 1);
    }
    for (const fs::path& f : NotRegularFiles(t)) {
        CountCalls count;
        PieceRead r{};
        EXPECT_TRUE(FilePieces(f, 99, &r).empty()) << f;
        EXPECT_EQ(r, PieceRead::NotOpened) << f;
        EXPECT_EQ(count[FileCall::Read], 0) << f;
    }
    PieceRead r{};
    FilePieces(t.Path() / "missing", 99, &r);
    EXPECT_EQ(r, PieceRead::NotOpened);
    const fs::path some = t.Write("some", "a\nb\n");
    {
        FileFaultGuard failRead(FileFaultGuard::Failing(FileCall::Read, EIO));
        FilePieces(some, 99, &r);
    }
    EXPECT_EQ(r, PieceRead::Failed);
}

// A whole-file read has a ceiling: a file above it is refused before a byte is
// read or any memory is set aside for it, and so is anything but a regular file.
TEST(ReadFileBytes, RefusesFilesAboveTheBoundAndFilesThatAreNotRegular) {
    TempFolder t;
    std::string out = "stale";
    const fs::path huge = SparseFile(t, "huge.spd", std::uintmax_t{100} << 30);
    {
        CountCalls count;
        EXPECT_FALSE(ReadFileBytes(huge, out));
        EXPECT_EQ(errno, EFBIG);
        EXPECT_EQ(count[FileCall::Read], 0);
        EXPECT_TRUE(out.empty());
    }
    for (const fs::path& f : NotRegularFiles(t)) {
        CountCalls count;
        EXPECT_FALSE(ReadFileBytes(f, out)) << f;
        EXPECT_EQ(count[FileCall::Read], 0) << f;
    }
    const fs::path ten = t.Write("ten", "0123456789");
    EXPECT_TRUE(ReadFileBytes(ten, out, 10));
    EXPECT_EQ(out, "0123456789");
    EXPECT_FALSE(ReadFileBytes(ten, out, 9));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(out.empty());
}

TEST(RegularFileSize, TellsMissingFromNotRegular) {
    TempFolder t;
    EXPECT_EQ(RegularFileSize(t.Write("three", "abc")), std::optional<std::uint64_t>(3));
    EXPECT_EQ(RegularFileSize(SparseFile(t, "big", std::uintmax_t{5} << 30)),
              std::optional<std::uint64_t>(std::uint64_t{5} << 30));
    EXPECT_FALSE(RegularFileSize(t.Path() / "missing"));
    EXPECT_EQ(errno, ENOENT);
    for (const fs::path& f : NotRegularFiles(t)) {
        EXPECT_FALSE(RegularFileSize(f)) << f;
        EXPECT_EQ(errno, EINVAL) << f;
    }
}

// An append never glues its first line onto a last line that has no line end.
TEST(AppendFileBytes, UnterminatedLastLineGetsItsLineEndFirst) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"P00000", "P00000\r\nP000000000\r\n"},
        {"P00000\r", "P00000\r\nP000000000\r\n"},  // cut between CR and LF
        {"A000000001\r\n", "A000000001\r\nP000000000\r\n"},
        {"A000000001\n", "A000000001\nP000000000\r\n"},
        {"", "P000000000\r\n"},
    };
    for (const Case& c : cases) {
        TempFolder t;
        const fs::path f = t.Write("s.spd", c.before);
        AppendReceipt r;
        ASSERT_TRUE(AppendFileBytes(f, "P000000000\r\n", &r)) << c.before;
        EXPECT_EQ(ReadAll(f), c.after) << c.before;
        EXPECT_EQ(r.oldSize, std::string(c.before).size());
        // Taken back, the line end goes with the rest.
        EXPECT_TRUE(UndoAppend(f, r));
        EXPECT_EQ(ReadAll(f), c.before);
    }
    // Nothing to append adds nothing.
    TempFolder t;
    const fs::path f = t.Write("s.spd", "P00000");
    ASSERT_TRUE(AppendFileBytes(f, ""));
    EXPECT_EQ(ReadAll(f), "P00000");
}

// The line end and the appended bytes fail as one: the file is cut back to the
// unterminated line it had.
TEST(AppendFileBytes, FailureTakesTheAddedLineEndBackToo) {
    for (FileCall call : {FileCall::Read, FileCall::Write, FileCall::Sync, FileCall::Close}) {
        for (int error : {EIO, ENOSPC}) {
            TempFolder t;
            const fs::path f = t.Write("s.spd", "P00000");
            {
                FailCalls fail(call, {error});
                EXPECT_FALSE(AppendFileBytes(f, "P000000000\r\n")) << FileCallName(call);
            }
            EXPECT_EQ(ReadAll(f), "P00000") << FileCallName(call);
        }
    }
}

TEST(IsTemporaryFileName, OnlyTheSavesOwnPattern) {
    for (const char* name : {".s.spd.0123456789ab.tmp", ".Magazzino.bak.ffffffffffff.tmp",
                             ".x.000000000000.tmp", "..000000000000.tmp.000000000000.tmp"}) {
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
    }
    for (const char* name :
         {".000000000000.tmp",         // no name
          "s.spd.0123456789ab.tmp",    // no leading dot
          ".s.spd.0123456789AB.tmp",   // upper-case digits
          ".s.spd.0123456789a.tmp",    // eleven digits
          ".s.spd.0123456789abc.tmp",  // thirteen
          ".s.spd-0123456789ab.tmp",   // no dot before the digits
          ".s.spd.0123456789ab.TMP", ".s.spd.0123456789ab.tmp~", ".s.spd.0123456789ag.tmp",
          ".s.spd.tmp", ".bashrc", ".s.spd.swp", "s.spd"}) {
        EXPECT_FALSE(IsTemporaryFileName(name)) << name;
    }
}

// A save removes the leftovers of saves cut short in its folder once they are a
// minute old, and nothing else: not a younger one (another desk's save may be
// under way), not a file of another name, not a folder or a link of that name,
// not one in another folder.
TEST(WriteFileAtomic, RemovesOldLeftoverTemporaryFilesOnly) {
    TempFolder t;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto young = fs::file_time_type::clock::now() - std::chrono::seconds(20);
    auto make = [&](const std::string& name, fs::file_time_type when) {
        const fs::path p = t.Write(name, "left");
        fs::last_write_time(p, when);
        return p;
    };
    const fs::path leftover = make(".s.spd.0123456789ab.tmp", old);
    const fs::path otherLeftover = make(".t.spd.aaaaaaaaaaaa.tmp", old);
    const std::vector<fs::path> kept = {
        make(".s.spd.fedcba987654.tmp", young),
        // Upper-case digits, under a name no other file here has in any case:
        // Windows names ignore case.
        make(".s.spd.ABCDEF012345.tmp", old),
        make(".s.spd.tmp", old),
        make(".foreign", old),
        make("sub/.s.spd.0123456789ab.tmp", old),
    };
    fs::create_directory(t.Path() / ".d.spd.0123456789ab.tmp");
#ifndef _WIN32  // the C++ library cannot make a link on Windows: the rest holds there
    fs::create_symlink(kept[1], t.Path() / ".l.spd.0123456789ab.tmp");
#endif
    {
        CountCalls count;
        ASSERT_TRUE(WriteFileAtomic(t.Path() / "s.spd", "new"));
        EXPECT_EQ(count[FileCall::List], 1);
        EXPECT_EQ(count[FileCall::Unlink], 2);
    }
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(otherLeftover));
    for (const fs::path& p : kept) EXPECT_EQ(ReadAll(p), "left") << p;
    EXPECT_TRUE(fs::is_directory(t.Path() / ".d.spd.0123456789ab.tmp"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(t.Path() / ".l.spd.0123456789ab.tmp"));
#endif
    EXPECT_EQ(ReadAll(t.Path() / "s.spd"), "new");
}

// Cleaning is best effort: a listing that fails leaves the leftover for the next
// save, and the save stands.
TEST(WriteFileAtomic, LeftoversStayWhenTheFolderCannotBeListed) {
    TempFolder t;
    const fs::path leftover = t.Write(".s.spd.0123456789ab.tmp", "left");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    {
        FailCalls fail(FileCall::List, {EIO});
        EXPECT_TRUE(WriteFileAtomic(t.Path() / "s.spd", "one"));
    }
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_TRUE(WriteFileAtomic(t.Path() / "s.spd", "two"));
    EXPECT_FALSE(fs::exists(leftover));
}

#ifndef _WIN32
namespace {
// Sets the process's umask for a test and puts the old one back.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}
}  // namespace

// A rewrite keeps the permission bits of the file it replaces (and its backup
// copy, where links cannot be made, has them too); a new file has the usual
// ones.
TEST(WriteFileAtomic, KeepsThePermissionBits) {
    Umask mask(022);
    for (mode_t mode : {mode_t{0664}, mode_t{0666}, mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        TempFolder t;
        const fs::path f = t.Write("s.spd", "old");
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        ASSERT_TRUE(WriteFileAtomic(f, "new", t.Path() / "s.bak"));
        EXPECT_EQ(ModeOf(f), mode) << std::oct << mode;
        EXPECT_EQ(ReadAll(f), "new");
        // The backup without hard links is a copy: it has the mode too.
        const fs::path g = t.Write("g.spd", "old");
        ASSERT_EQ(::chmod(g.c_str(), mode), 0);
        {
            FailCalls noLinks(FileCall::Link, {EPERM});
            ASSERT_TRUE(WriteFileAtomic(g, "new", t.Path() / "g.bak"));
        }
        EXPECT_EQ(ReadAll(t.Path() / "g.bak"), "old");
        EXPECT_EQ(ModeOf(t.Path() / "g.bak"), mode) << std::oct << mode;
        EXPECT_EQ(ModeOf(g), mode) << std::oct << mode;
    }
    TempFolder t;
    ASSERT_TRUE(WriteFileAtomic(t.Path() / "new.spd", "x"));
    EXPECT_EQ(ModeOf(t.Path() / "new.spd"), mode_t{0644});
}

// The group goes with the mode where the writer may give it (here, as root, any
// group); the owner is always whoever writes.
TEST(WriteFileAtomic, KeepsTheGroupWhereItMay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file a group of one's choice needs root or membership";
    TempFolder t;
    const fs::path f = t.Write("s.spd", "old");
    ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0);
    ASSERT_TRUE(WriteFileAtomic(f, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, gid_t{4321});
    EXPECT_EQ(st.st_uid, ::geteuid());
}
#else
TEST(WriteFileAtomic, KeepsThePermissionBits) {
    GTEST_SKIP() << "Windows files have no POSIX permission bits: a new file takes the folder's ACL";
}

TEST(WriteFileAtomic, KeepsTheGroupWhereItMay) {
    GTEST_SKIP() << "Windows files have no POSIX owner and group (uid, gid)";
}
#endif

// Once the new name is in place, a folder sync that fails is tried again; when
// that fails too the save stands (the file holds the new content) but counts as
// not confirmed on disk.
TEST(WriteFileAtomic, FolderSyncIsRetriedAndAFailureIsCounted) {
    struct Case {
        std::vector<int> errors;
        int syncCalls;
        std::uint64_t unconfirmed;
    };
    const Case cases[] = {
        {{}, 1, 0},
        {{EIO}, 2, 0},
        {{EIO, EIO}, 2, 1},
        {{EACCES, ENOSPC}, 2, 1},
    };
    for (const Case& c : cases) {
        TempFolder t;
        const fs::path f = t.Write("s.spd", "old");
        const std::uint64_t before = UnconfirmedFolderSyncs();
        int syncs = 0;
        std::size_t i = 0;
        {
            FileFaultGuard failSyncs([&](FileCall call, bool) {
                if (call != FileCall::SyncFolder)
                    return 0;
                ++syncs;
                return i < c.errors.size() ? c.errors[i++] : 0;
            });
            EXPECT_TRUE(WriteFileAtomic(f, "new"));
        }
        EXPECT_EQ(ReadAll(f), "new");
        EXPECT_EQ(syncs, c.syncCalls);
        EXPECT_EQ(UnconfirmedFolderSyncs() - before, c.unconfirmed) << c.errors.size();
    }
}

// The other changes to a folder are synced and counted the same way: a file an
// append creates, a rename that never replaces, a removal.
TEST(UnconfirmedFolderSyncs, CountsEveryChangeToAFolder) {
    TempFolder t;
    const std::uint64_t before = UnconfirmedFolderSyncs();
    {
        FileFaultGuard failSyncs(FileFaultGuard::Failing(FileCall::SyncFolder, EIO));
        EXPECT_TRUE(AppendFileBytes(t.Path() / "a.spd", "A\r\n"));
        EXPECT_TRUE(AppendFileBytes(t.Path() / "a.spd", "B\r\n"));  // no new name: no sync
        EXPECT_TRUE(RenameNoReplace(t.Path() / "a.spd", t.Path() / "a.spx"));
        EXPECT_TRUE(RemoveFile(t.Path() / "a.spx"));
    }
    EXPECT_EQ(UnconfirmedFolderSyncs() - before, 3u);
}

// A folder made for a shipment is synced in its parent right after it is made;
// one that exists already costs no sync.
TEST(CreateFolder, NewFolderIsSyncedInItsParent) {
    TempFolder t;
    {
        CountCalls count;
        EXPECT_TRUE(CreateFolder(t.Path() / "ROMA"));
        EXPECT_EQ(count.order, (std::vector<FileCall>{FileCall::MakeFolder, FileCall::SyncFolder,
                                                      FileCall::Stat}));
    }
    {
        CountCalls count;
        EXPECT_TRUE(CreateFolder(t.Path() / "ROMA"));
        EXPECT_EQ(count[FileCall::SyncFolder], 0);
    }
    const std::uint64_t before = UnconfirmedFolderSyncs();
    {
        FileFaultGuard failSyncs(FileFaultGuard::Failing(FileCall::SyncFolder, EIO));
        EXPECT_TRUE(CreateFolder(t.Path() / "MILANO"));
    }
    EXPECT_EQ(UnconfirmedFolderSyncs() - before, 1u);
}

// A guard puts back the hook it found: an inner guard's faults end with its
// scope, the outer one's go on, and after both every call goes through again.
TEST(FileFaultGuard, PutsBackTheHookItFound) {
    TempFolder t;
    const fs::path f = t.Write("a.spd", "A\r\n");
    std::string out;
    {
        FileFaultGuard outer(FileFaultGuard::Failing(FileCall::Read, EIO));
        {
            FileFaultGuard inner(FileFaultGuard::Failing(FileCall::Open, EACCES));
            EXPECT_FALSE(ReadFileBytes(f, out));
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_FALSE(ReadFileBytes(f, out));
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_TRUE(ReadFileBytes(f, out));
    EXPECT_EQ(out, "A\r\n");
}

// An append that failed part-way and could not be cut back leaves a torn line;
// the next append to the file cuts it away first, so that it never becomes a
// line of the file. A file written whole since keeps what it was given.
TEST(AppendFileBytes, TornTailLeftByAFailedCutBackIsCutByTheNextAppend) {
    // A full disk takes half the line, then the cut-back fails.
    const auto tornAppend = [](const fs::path& f) {
        const FileFaultGuard guard([](FileCall c, bool) {
            return c == FileCall::Write || c == FileCall::Truncate ? EIO : 0;
        });
        AppendReceipt receipt;
        EXPECT_FALSE(AppendFileBytes(f, "TORN000001\r\n", &receipt));
        EXPECT_TRUE(receipt.leftBehind);
    };
    TempFolder t;
    const fs::path f = t.Write("s.spd", "P000000001\r\n");
    tornAppend(f);
    ASSERT_EQ(ReadAll(f), "P000000001\r\nTORN00");
    ASSERT_TRUE(AppendFileBytes(f, "N000000001\r\n"));
    EXPECT_EQ(ReadAll(f), "P000000001\r\nN000000001\r\n");

    // Only once: the next append leaves the file's lines alone.
    ASSERT_TRUE(AppendFileBytes(f, "N000000002\r\n"));
    EXPECT_EQ(ReadAll(f), "P000000001\r\nN000000001\r\nN000000002\r\n");

    // Cut shorter since (by hand): still a beginning of what was written, cut.
    tornAppend(f);
    t.Write("s.spd", ReadAll(f).substr(0, ReadAll(f).size() - 3));
    ASSERT_TRUE(AppendFileBytes(f, "N000000003\r\n"));
    const std::string three = "P000000001\r\nN000000001\r\nN000000002\r\nN000000003\r\n";
    EXPECT_EQ(ReadAll(f), three);

    // Written whole since: what the writer gave stays.
    tornAppend(f);
    const std::string whole = three + "TORN00";
    ASSERT_TRUE(WriteFileAtomic(f, whole));
    ASSERT_TRUE(AppendFileBytes(f, "N000000004\r\n"));
    EXPECT_EQ(ReadAll(f), whole + "\r\nN000000004\r\n");

    // Another desk's line after it: nothing cut.
    tornAppend(f);
    const std::string other = ReadAll(f) + "\r\nOTHER00001\r\n";
    t.Write("s.spd", other);
    ASSERT_TRUE(AppendFileBytes(f, "N000000005\r\n"));
    EXPECT_EQ(ReadAll(f), other + "N000000005\r\n");
}
