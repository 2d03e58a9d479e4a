#pragma once
// Reading the shipment tree the way the serial registry needs it: the walk of
// the three folder levels below the work folder, whole-file reads into a reused
// buffer, and the search of a file's bytes for a text under the rules of a
// text-mode line read (CR before LF dropped, lines cut into 99-byte pieces).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The longest piece a line read returns; a longer line arrives in several.
inline constexpr std::size_t kPieceLength = 99;

// The levels between the work folder and its shipment files.
inline constexpr int kShipmentDepth = 3;

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<NativeChar>;

inline bool IsPathSeparator(NativeChar c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

// Whether a file name matches "*.sp?": ".sp" followed by exactly one character.
bool IsShipmentFileName(std::string_view name);
#ifdef _WIN32
bool IsShipmentFileName(std::wstring_view name);
#endif

// Bytes a read leaves free after the data, so that a reader may load 16 bytes
// from any position before the end.
inline constexpr std::size_t kReadSlack = 16;

// A growing byte buffer kept across reads, so a walk allocates once. After a read
// at least kReadSlack bytes follow the data.
class ReadBuffer {
public:
    ReadBuffer() = default;
    char* Data() { return data_.get(); }
    std::size_t Capacity() const { return capacity_; }
    // Makes room for at least min bytes, keeping the first keep bytes.
    void Reserve(std::size_t min, std::size_t keep);

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// Reads the whole file as stored. False (and an empty view) when it cannot be
// opened or read, or is not a regular file.
bool ReadWholeFile(const std::filesystem::path& file, ReadBuffer& buffer, std::string_view& bytes);

// Called with each shipment file's folder (its path formed from the work folder
// as given, ending with a separator), its name and its bytes; the file's path is
// folder + name. Returning true ends the walk.
using ShipmentVisitor =
    std::function<bool(NativeView folder, NativeView name, std::string_view bytes)>;

// Visits every readable shipment file: regular files named "*.sp?" exactly three
// folder levels below the work folder, through folders whose names do not begin
// with ".". Folders and files that cannot be opened are passed over. True when
// the visitor ended the walk.
bool WalkShipmentFiles(const std::filesystem::path& workFolder, ReadBuffer& buffer,
                       const ShipmentVisitor& visit);

// Whether the walk of this work folder would reach this file under this very
// path (the same spelling, three folders that do not begin with ".", a "*.sp?"
// name).
bool IsShipmentPathIn(const std::filesystem::path& file, const std::filesystem::path& workFolder);

// The first piece of the text that contains needle (exact, case-sensitive), as a
// text-mode read returns it: CR before LF dropped, its LF kept when it has one.
// bytes are the file's bytes as stored.
std::optional<std::string> FindPieceContaining(std::string_view bytes, std::string_view needle);

}  // namespace torvane
