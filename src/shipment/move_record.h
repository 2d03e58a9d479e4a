#pragma once
// The record of a move of entries from one file to another (a list command's
// export, "Importa da magazzino ..."), kept while the move is under way so that a
// cut at any step loses nothing and leaves nothing twice.
//
// A move makes its destination durable first and only then takes the entries out
// of its source: cut in between, the entries are in both files, never in neither.
// Before its first write it records, in a dot-named file of the work folder
// (".torvane.move.<16 hex digits>", so that no walk or "*.sp?" listing takes it,
// and every desk on the folder sees it), the source, the destination and the
// entries; it removes the record after its last write. A record found at the next
// start belongs to a move that did not finish: FinishMoves takes out of the
// source each of its entries that the destination holds, and removes the record.
// Until then the registry refuses such a serial (a file holds it) like any other.
//
// Finishing a record only ever removes from the source an entry that the
// destination holds as well, so it never loses an entry, whatever happened to
// either file since the record was written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "shipment/shipment_files.h"
#include "workfolder/work_folder.h"

namespace torvane {

class Desk;

// A move's record, written by Begin and removed by End (or left for FinishMoves
// when the move was cut, or could not be taken back).
class MoveRecord {
public:
    // Writes the record durably; false when it could not (the move must not start).
    // Nothing is written for a move of no entries.
    bool Begin(const WorkFolder& folder, const std::filesystem::path& source,
               const std::filesystem::path& destination, const Entries& entries);
    // The move is over (done, or taken back): the record goes. A record that
    // cannot be removed is harmless: finishing it finds nothing in both files.
    void End();
    // Kept for the next start: the entries may be in both files.
    void Keep() { file_.clear(); }

    MoveRecord() = default;
    MoveRecord(const MoveRecord&) = delete;
    MoveRecord& operator=(const MoveRecord&) = delete;
    ~MoveRecord() = default;

private:
    std::filesystem::path file_;
};

// The bytes of a record, and back (nothing for bytes that are no whole record).
struct MovePlan {
    std::string source;       // "w:" and a path below the work folder ("/" between
    std::string destination;  // names), or "a:" and an absolute path, as UTF-8
    Entries entries;
};
std::string MovePlanBytes(const MovePlan& plan);
std::optional<MovePlan> ParseMovePlan(std::string_view bytes);

struct FinishReport {
    std::size_t records = 0;   // records found
    std::size_t finished = 0;  // of those, finished and removed
    std::size_t removed = 0;   // entries taken out of a source that a destination held too
};

// At start-up, before the walk: finishes every move record in the work folder.
// With a desk on a shared folder, only while it holds the warehouse's range and
// the range of moves (from its Join to its CatchUp): no move is under way then,
// so every record there belongs to one that was cut. A shipment source is
// rewritten under its range; one open on another desk waits for a later start.
// A record whose files cannot be read or written stays for a later start.
FinishReport FinishMoves(const WorkFolder& folder, Desk* desk);

}  // namespace torvane
