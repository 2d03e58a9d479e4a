#pragma once
// Where a serial went: every line holding a serial, or a part of one, in the
// files the registry reads (the shipment files of the tree, open ".spd" and
// archived ".spx", and the warehouse), one row per line, newest shipment first.
//
// A part of a serial (4 to 9 characters), and a serial the index does not hold,
// are looked for by walking the whole tree with the registry's own walk, then
// the warehouse: every line of every file read is seen.
//
// A whole serial the index holds is answered from the files its entries were
// read from (with the ".spx" of an ".spd" archived since) and the warehouse,
// without the walk, but only when those files account for every entry the index
// holds for it: each entry stands for one copy of the serial in a first column,
// or after a line's first TAB, and copies are only ever made by an accepted scan
// (which adds an entry) or moved with their line by a command (the list commands,
// the warehouse export and import) without the index learning where. So when
// the files read hold at least as many copies as the index has entries, no copy
// can be anywhere else. When they hold fewer (the serial moved since the index
// was built, an entry scanned this run, whose file the index does not know, a
// line deleted), the tree is walked as for a part. What the shortcut does not
// see: a serial standing elsewhere in a line than its columns, outside the files
// read, which the registry never indexes either; and copies made outside the
// program (a file copied by hand, another desk's scans not yet in this index).

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

class SerialIndex;
class WorkFolder;

// The fewest characters a search takes: fewer would match most lines.
inline constexpr std::size_t kMinSearchLength = 4;

enum class SearchState { Open, Archived, Warehouse };

struct SearchRow {
    std::string timestamp;  // the name's first field, "%y%m%d%H%M%S"; empty for the warehouse
    std::string date;       // "gg/mm/aaaa hh:mm", or the timestamp as it is when not twelve digits
    std::string destination;
    std::string method;
    std::string codes;  // product code 1, and ", " code 2 when there is one
    SearchState state = SearchState::Open;
    std::string line;  // the piece as stored, UTF-8, without its LF
    std::filesystem::path file;
    // Whether the shipment window can open it: an ".spd" or ".spx" file whose
    // name is a shipment's.
    bool openable = false;
};

enum class SearchKind {
    TooShort,  // fewer than kMinSearchLength characters: nothing was read
    TooLong,   // more than a serial's ten characters: nothing was read
    Found,     // rows found (all of them unless stopped)
    None,      // no line holds the text
};

struct SearchOutcome {
    SearchKind kind = SearchKind::None;
    std::string text;             // the text looked for, as given
    std::vector<SearchRow> rows;  // newest first, the warehouse last
    std::size_t files = 0;        // distinct files among the rows
    bool walked = false;          // the tree was walked (not answered from the index)
    bool stopped = false;         // the stop flag ended the walk: the rows are those found so far
    std::size_t unreadable = 0;   // files and folders of the walk that could not be read
    bool workFolderMissing = false;
    // What the window shows above the rows: the count, none found, too short,
    // stopped, what could not be read.
    std::string message;
};

struct SearchProgress {
    std::size_t files = 0;  // shipment files read so far
    std::size_t rows = 0;   // rows found so far
};

struct SearchControl {
    // Called after each shipment file the walk reads (from the thread that runs
    // the search).
    std::function<void(const SearchProgress&)> progress;
    // Set (from any thread) to end the walk at the next chunk.
    const std::atomic<bool>* stop = nullptr;
};

// The text the window looks for: ASCII letters upper-cased, like the serial edit.
std::string SearchTextOf(std::string_view typed);

// Looks for the text (UTF-8, as typed; upper-cased here) in the work folder's
// files. The index is only read.
SearchOutcome SearchSerial(const WorkFolder& work, const SerialIndex& index, std::string_view text,
                           const SearchControl& control = {});

// "gg/mm/aaaa hh:mm" from a "%y%m%d%H%M%S" timestamp; the text as it is when it
// is not twelve digits.
std::string SearchDate(std::string_view timestamp);

}  // namespace torvane
