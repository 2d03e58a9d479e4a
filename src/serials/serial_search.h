#pragma once
// Where a serial went: every line holding a serial, or a part of one, in the
// files the registry reads (the shipment files of the tree, open ".spd" and
// archived ".spx", and the warehouse), one row per line, newest shipment first.
//
// The index answers where it can: the serials it holds that contain the text
// name the files to read, besides the files whose lines hold more than serials,
// the shipment files this program wrote since the index was built, and the
// warehouse; when those files hold every copy the index knows of each such
// serial, they are all the walk would find (see AnswerFromIndex in
// serial_search.cpp). Otherwise, and when the index did not see the whole
// tree, the tree is walked with the registry's own walk, then the warehouse
// read: every line of every file is seen. Lines written since the build by
// hand or by another program the index does not know, and may be missed until
// the next build; another desk's scans the caller reads into the index first
// (Desk::CatchUp).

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
    bool stopped = false;         // the stop flag ended the search: the rows are those found so far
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
    // Walk the tree even where the index could answer (what other desks
    // accepted could not be read into it).
    bool walk = false;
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
