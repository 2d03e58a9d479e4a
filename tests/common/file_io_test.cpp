#include "common/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "small_disk.h"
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

TEST(Pieces, CutLikeAFixedLineBuffer) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Pieces("ab\r\ncd\nef", 99), (V{"ab\n", "cd\n", "ef"}));
    EXPECT_EQ(Pieces("a\rb\r\n\n", 99), (V{"a\rb\n", "\n"}));  // a lone CR stays
    EXPECT_EQ(Pieces(std::string(150, 'x') + "\n", 99),
              (V{std::string(99, 'x'), std::string(51, 'x') + "\n"}));
    // A line of exactly 99 bytes fills the buffer; its LF comes alone.
    EXPECT_EQ(Pieces(std::string(99, 'y') + "\r\n", 99), (V{std::string(99, 'y'), "\n"}));
    EXPECT_EQ(Pieces("", 99), V{});
}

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
    FailCalls(FileCall call, std::vector<int> errors) {
        SetFileCallHook(
            [call, errors = std::move(errors), i = std::size_t{0}](FileCall c, bool) mutable {
                return c == call && i < errors.size() ? errors[i++] : 0;
            });
    }
    ~FailCalls() { SetFileCallHook({}); }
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
    SetFileCallHook([](FileCall c, bool undo) {
        if (c == FileCall::Rename)
            return EINVAL;
        return c == FileCall::Unlink && !undo ? EIO : 0;
    });
    EXPECT_FALSE(RenameNoReplace(a, b));
    SetFileCallHook({});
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
