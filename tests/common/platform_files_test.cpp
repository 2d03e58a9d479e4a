// The file layer on the platform it runs on: the rename that never replaces, the
// rewrite that replaces as one step and keeps the old content when any step
// fails, and names beyond ASCII going through the platform's own calls (the
// wide-character ones on Windows). The same tests run on Linux and, built with
// mingw-w64, on Windows under wine.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "common/file_io.h"
#include "file_fault_guard.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// Fails one kind of call with an error; every other call goes through.
struct FailCall : FileFaultGuard {
    FailCall(FileCall call, int error) : FileFaultGuard(Failing(call, error)) {}
};

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(PathToUtf8(item.path().filename()));
    }
    return names;
}

// Names beyond ASCII: Windows-1252 letters, the euro sign (0x80 in Windows-1252,
// not in Latin-1), Greek and Japanese (outside Windows-1252) and a character
// outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
const char* const kNonAsciiNames[] = {
    "Forl\xC3\xAC \xE2\x82\xAC",                   // Forlì €
    "\xC3\x80gu\xC3\xB1\xC3\xB8 \xC5\x93\xC5\xA1",  // Àguñø œš
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",  // Ελλάδα
    "\xE6\x9D\xB1\xE4\xBA\xAC",                         // 東京
    "pacco \xF0\x9F\x93\xA6",                           // pacco 📦
};

}  // namespace

// The target exists: the rename fails with EEXIST, and both files keep their
// content. On Windows this is MoveFileExW without MOVEFILE_REPLACE_EXISTING, in
// one call: with hard links refused, the link-and-unlink fallback cannot be what
// makes the rename work.
TEST(PlatformRename, RefusesAnExistingTargetAndLeavesBothFiles) {
    TempFolder t;
    const fs::path from = t.Write("a.spd", "new");
    const fs::path to = t.Write("a.spx", "old");
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(from, to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(from), "new");
    EXPECT_EQ(ReadAll(to), "old");
    EXPECT_EQ(NamesIn(t.Path()), (std::set<std::string>{"a.spd", "a.spx"}));
#ifdef _WIN32
    {
        FailCall noLinks(FileCall::Link, EPERM);
        fs::remove(to);
        EXPECT_TRUE(RenameNoReplace(from, to));
    }
    EXPECT_EQ(NamesIn(t.Path()), std::set<std::string>{"a.spx"});
    EXPECT_EQ(ReadAll(to), "new");
#endif
}

// Windows names ignore case: a target spelt differently is the same file, and
// it is not replaced either.
TEST(PlatformRename, TargetSpeltInOtherCaseIsTheSameFileOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux names are case-sensitive: A.SPX and a.spx are two files";
#else
    TempFolder t;
    const fs::path from = t.Write("a.spd", "new");
    const fs::path to = t.Write("A.SPX", "old");
    EXPECT_FALSE(RenameNoReplace(from, t.Path() / "a.spx"));
    EXPECT_EQ(ReadAll(from), "new");
    EXPECT_EQ(ReadAll(to), "old");
#endif
}

// The rewrite replaces the existing file; any step that fails leaves the old
// content and no temporary file behind.
TEST(PlatformRewrite, ReplacesTheFileOrKeepsTheOldContent) {
    TempFolder t;
    const fs::path f = t.Write("s.spd", "old content\r\n");
    ASSERT_TRUE(WriteFileAtomic(f, "new content\r\n"));
    EXPECT_EQ(ReadAll(f), "new content\r\n");
    EXPECT_EQ(NamesIn(t.Path()), std::set<std::string>{"s.spd"});

    const struct {
        FileCall call;
        int error;
    } faults[] = {
        {FileCall::Open, EACCES},  {FileCall::Write, ENOSPC}, {FileCall::Sync, EIO},
        {FileCall::Close, EIO},    {FileCall::Rename, EACCES},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(FileCallName(fault.call));
        {
            FailCall fail(fault.call, fault.error);
            EXPECT_FALSE(WriteFileAtomic(f, std::string(5000, 'x')));
        }
        EXPECT_EQ(ReadAll(f), "new content\r\n");
        EXPECT_EQ(NamesIn(t.Path()), std::set<std::string>{"s.spd"});
    }
}

// An append that fails part-way (the write takes half, then the disk is full, or
// the sync fails) cuts the file back to its old size, or removes the file it had
// made.
TEST(PlatformAppend, FailurePartWayLeavesTheFileAsItWas) {
    TempFolder t;
    const fs::path old = t.Write("old.spd", "A000000001\r\n");
    const fs::path fresh = t.Path() / "new.spd";
    for (const FileCall call : {FileCall::Write, FileCall::Sync}) {
        SCOPED_TRACE(FileCallName(call));
        FailCall fail(call, call == FileCall::Write ? ENOSPC : EIO);
        EXPECT_FALSE(AppendFileBytes(old, std::string(3000, 'q')));
        EXPECT_FALSE(AppendFileBytes(fresh, std::string(3000, 'q')));
    }
    EXPECT_EQ(ReadAll(old), "A000000001\r\n");
    EXPECT_EQ(NamesIn(t.Path()), std::set<std::string>{"old.spd"});
}

// A file another program holds open without letting it be deleted (as most
// Windows programs open files) cannot be replaced: the rewrite fails and the old
// content stays; once the file is closed the rewrite goes through.
TEST(PlatformRewrite, FileHeldOpenByAnotherProgramKeepsItsContentOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "an open file never stops a rename on Linux";
#else
    TempFolder t;
    const fs::path f = t.Write("s.spd", "old\r\n");
    const HANDLE held = ::CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFileAtomic(f, "new\r\n"));
    ::CloseHandle(held);
    EXPECT_EQ(ReadAll(f), "old\r\n");
    EXPECT_EQ(NamesIn(t.Path()), std::set<std::string>{"s.spd"});
    EXPECT_TRUE(WriteFileAtomic(f, "new\r\n"));
    EXPECT_EQ(ReadAll(f), "new\r\n");
#endif
}

// Names beyond ASCII reach the disk as written and come back the same: folders,
// a rewrite with its backup, an append, the rename and the read.
TEST(PlatformNames, NonAsciiNamesRoundTrip) {
    TempFolder t;
    for (const char* name : kNonAsciiNames) {
        SCOPED_TRACE(name);
        const std::string utf8 = name;
        const fs::path folder = t.Path() / PathFromUtf8(utf8);
        ASSERT_TRUE(CreateFolder(folder));
        const fs::path base = folder / PathFromUtf8(utf8);
        fs::path spd = base, bak = base, spx = base;
        spd += ".spd";
        bak += ".bak";
        spx += ".spx";
        ASSERT_TRUE(WriteFileAtomic(spd, "A000000001\r\n", bak));
        ASSERT_TRUE(WriteFileAtomic(spd, "A000000002\r\n", bak));
        ASSERT_TRUE(AppendFileBytes(spd, "A000000003\r\n"));
        ASSERT_TRUE(RenameNoReplace(spd, spx));
        EXPECT_EQ(ReadAll(spx), "A000000002\r\nA000000003\r\n");
        EXPECT_EQ(ReadAll(bak), "A000000001\r\n");
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{utf8 + ".bak", utf8 + ".spx"}));
        EXPECT_EQ(PathToUtf8(spx), PathToUtf8(folder) + static_cast<char>(fs::path::preferred_separator) +
                                       utf8 + ".spx");
    }
    std::set<std::string> all(std::begin(kNonAsciiNames), std::end(kNonAsciiNames));
    EXPECT_EQ(NamesIn(t.Path()), all);
}

#ifdef _WIN32
// The names on disk are exactly the UTF-16 ones: read back with the wide-character
// listing, not through a code page that would turn what it lacks into "?".
TEST(PlatformNames, WideCharacterCallsHoldTheExactNamesOnWindows) {
    TempFolder t;
    const wchar_t* const expected[] = {
        L"Forl\u00EC \u20AC", L"\u00C0gu\u00F1\u00F8 \u0153\u0161",
        L"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1", L"\u6771\u4EAC", L"pacco \U0001F4E6",
    };
    static_assert(std::size(expected) == std::size(kNonAsciiNames));
    for (const char* name : kNonAsciiNames) {
        ASSERT_TRUE(WriteFileAtomic(t.Path() / PathFromUtf8(std::string(name) + ".spd"), "x"));
    }
    std::set<std::wstring> found;
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW((t.Path() / L"*.spd").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        found.insert(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::set<std::wstring> wanted;
    for (const wchar_t* name : expected) wanted.insert(std::wstring(name) + L".spd");
    EXPECT_EQ(found, wanted);
    for (const wchar_t* name : expected) {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(t.Path() / (std::wstring(name) + L".spd"), bytes));
        EXPECT_EQ(bytes, "x");
    }
}
#else
TEST(PlatformNames, WideCharacterCallsHoldTheExactNamesOnWindows) {
    GTEST_SKIP() << "Linux names are bytes: there are no wide-character calls";
}
#endif
