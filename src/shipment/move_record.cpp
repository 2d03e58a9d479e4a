/*
 * Keeps a text record of each move of entries and, at a later start, completes the moves whose
 * record is still there. Begin names both files so that other desks can find them and writes the
 * plan in one atomic step; End removes it, and the path in file_ is all the object remembers.
 * FinishMoves gathers the records, and FinishOne parses each, matches its entries against the
 * destination and rewrites the source without them. The record is removed after that rewrite, so
 * an interrupted finish can be taken up again.
 */
#include "shipment/move_record.h"

#include <cstdint>
#include <random>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/file_io.h"
#include "desks/desk.h"
#include "shipment/shipment_identity.h"
#include "warehouse/warehouse_file.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordPrefix = ".torvane.move.";
// Both lines must match exactly when a record is read back. Changing either makes records already
// on disk unparsable, and FinishOne deletes those without finishing their moves.
constexpr std::string_view kFirstLine = "torvane move 1";
constexpr std::string_view kLastLine = "end";
// A record holds no more than a list does.
constexpr std::size_t kMaxRecordBytes = std::size_t{128} << 20;

std::string RecordName() {
    // Desks pick names without asking each other, so each thread seeds its own generator from two
    // device draws.
    static thread_local std::mt19937_64 draw{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t value = draw();
    std::string name(kRecordPrefix);
    // Sixteen digits of 4 bits use up the 64-bit value, lowest first: 0x1f gives "f1" and fourteen
    // zeros.
    for (int i = 0; i < 16; ++i, value >>= 4) name += kDigits[value & 15];
    return name;
}

fs::path InRoot(const WorkFolder& folder, std::string_view name) {
    fs::path p = folder.Root();
    p += fs::path::preferred_separator;
    p += PathFromUtf8(name);
    return p;
}

// A path as a record names it: below the work folder when it is (so that every
// desk finds it, however it spells the folder), else as it is.
std::string Named(const WorkFolder& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(folder.Root(), ec), ec);
    const fs::path whole = fs::weakly_canonical(fs::absolute(file, ec), ec);
    // On an error these calls return an empty path, so emptiness is the test for failure, and the
    // absolute form is used then.
    if (!root.empty() && !whole.empty()) {
        // With the root /data/work, /data/work/a/b.spd becomes "w:a/b.spd", while
        // /data/other/c.spd is reached through ".." and becomes "a:/data/other/c.spd".
        const fs::path relative = whole.lexically_relative(root);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
            std::string named = "w:";
            for (const fs::path& name : relative) {
                if (named.size() > 2)
                    named += '/';
                named += PathToUtf8(name);
            }
            return named;
        }
    }
    return "a:" + PathToUtf8(fs::absolute(file, ec));
}

std::optional<fs::path> Resolved(const WorkFolder& folder, std::string_view named) {
    if (named.size() < 3 || named[1] != ':')
        return std::nullopt;
    if (named[0] == 'w')
        return folder.Below(named.substr(2));
    if (named[0] == 'a')
        return PathFromUtf8(named.substr(2));
    return std::nullopt;
}

bool IsRecordName(const std::string& name) {
    return name.size() == kRecordPrefix.size() + 16 && name.starts_with(kRecordPrefix) &&
           name.find_first_not_of("0123456789abcdef", kRecordPrefix.size()) == std::string::npos;
}

// Later means the record is still on disk. Done means it was removed, also when it was discarded
// as unusable.
enum class Finish { Done, Later };

// Takes out of the source each recorded entry the destination holds too.
Finish FinishOne(const WorkFolder& folder, Desk* desk, const fs::path& record,
                 FinishReport& report) {
    std::string bytes;
    // A record that cannot be read is kept, unlike one that reads but does not parse: the next
    // start may be able to read it.
    if (!ReadFileBytes(record, bytes, kMaxRecordBytes))
        return Finish::Later;
    const std::optional<MovePlan> plan = ParseMovePlan(bytes);
    // A record cut while it was written: its move had not begun.
    if (!plan)
        return RemoveFile(record) ? Finish::Done : Finish::Later;
    const std::optional<fs::path> source = Resolved(folder, plan->source);
    const std::optional<fs::path> destination = Resolved(folder, plan->destination);
    if (!source || !destination)
        return RemoveFile(record) ? Finish::Done : Finish::Later;

    // True when the warehouse is the source, the file to be rewritten here.
    const bool toWarehouse = plan->source == "w:" + PathToUtf8(folder.Warehouse().filename());
    // The warehouse's range is held by the caller; a shipment's is taken here, so
    // that no window on another desk holds the list being rewritten.
    RangeHold hold = desk && !toWarehouse ? desk->TakeShipment(*source) : RangeHold::Alone();
    if (!hold)
        return Finish::Later;
    EntriesRead from = ReadEntriesBounded(*source);
    EntriesRead to = ReadEntriesBounded(*destination);
    // A destination that failed to read would look empty: nothing would match, and the record
    // would go while entries may still be in both files.
    if (from.status != ReadStatus::Read || to.status != ReadStatus::Read)
        return Finish::Later;

    // Entries are matched by number of copies. If the record lists X twice and Y once and the
    // destination holds one X, leaving has a single X: a source of X, X, Y loses its first X and
    // keeps the rest in order.
    std::unordered_map<std::string, std::size_t> held;
    for (const std::string& entry : to.entries) ++held[entry];
    std::unordered_map<std::string, std::size_t> leaving;
    for (const std::string& entry : plan->entries) {
        auto at = held.find(entry);
        if (at != held.end() && at->second > 0) {
            --at->second;
            ++leaving[entry];
        }
    }
    Entries stays;
    std::size_t removed = 0;
    for (std::string& entry : from.entries) {
        auto at = leaving.find(entry);
        if (at != leaving.end() && at->second > 0) {
            --at->second;
            ++removed;
            continue;
        }
        stays.push_back(std::move(entry));
    }
    // When nothing matches, the source is not rewritten and only the record goes.
    if (removed > 0) {
        fs::path base = *source;
        base.replace_extension();
        const bool written = toWarehouse ? RewriteWarehouse(folder, stays)
                                         : SaveShipmentFile(base, stays);
        if (!written)
            return Finish::Later;
        report.removed += removed;
    }
    return RemoveFile(record) ? Finish::Done : Finish::Later;
}

}  // namespace

// Two entries make seven lines: the first line, source, destination, "2", both entries and the
// last line.
std::string MovePlanBytes(const MovePlan& plan) {
    std::string out(kFirstLine);
    out.append("\n").append(plan.source).append("\n").append(plan.destination).append("\n");
    out.append(std::to_string(plan.entries.size())).append("\n");
    for (const std::string& entry : plan.entries) out.append(entry).append("\n");
    out.append(kLastLine).append("\n");
    return out;
}

std::optional<MovePlan> ParseMovePlan(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos)
            return std::nullopt;  // cut short
        lines.push_back(bytes.substr(0, lf));
        bytes.remove_prefix(lf + 1);
    }
    if (lines.size() < 5 || lines.front() != kFirstLine || lines.back() != kLastLine)
        return std::nullopt;
    std::size_t count = 0;
    for (const char c : lines[3]) {
        // The limit is tested before each further digit, so a long run of digits is given up
        // early.
        if (c < '0' || c > '9' || count > kMaxFileRows)
            return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    // An empty count line would otherwise pass as zero, so it is refused by itself. The 5 is the
    // four lines before the entries and the one after.
    if (lines[3].empty() || lines.size() != count + 5)
        return std::nullopt;
    MovePlan plan;
    plan.source = lines[1];
    plan.destination = lines[2];
    for (std::size_t i = 0; i < count; ++i) plan.entries.emplace_back(lines[4 + i]);
    return plan;
}

bool MoveRecord::Begin(const WorkFolder& folder, const fs::path& source,
                       const fs::path& destination, const Entries& entries) {
    // Forgetting any earlier path first means that End after a failed Begin removes nothing.
    file_.clear();
    if (entries.empty())
        return true;
    MovePlan plan{Named(folder, source), Named(folder, destination), entries};
    // A name that cannot stand on a line of the record cannot be named there.
    if (plan.source.find('\n') != std::string::npos ||
        plan.destination.find('\n') != std::string::npos)
        return false;
    for (const std::string& entry : entries) {
        // A line feed inside an entry would add a line, and the count would no longer match on
        // reading.
        if (entry.find('\n') != std::string::npos)
            return false;
    }
    const fs::path file = InRoot(folder, RecordName());
    if (!WriteFileAtomic(file, MovePlanBytes(plan)))
        return false;
    file_ = file;
    return true;
}

void MoveRecord::End() {
    if (!file_.empty())
        RemoveFile(file_);
    file_.clear();
}

FinishReport FinishMoves(const WorkFolder& folder, Desk* desk) {
    FinishReport report;
    // Without both ranges a move may be under way on another desk: its record is
    // not to be touched.
    if (desk && !desk->HoldsMoves())
        return report;
    // The paths are collected first because finishing a record removes and rewrites files in the
    // folder being listed. A listing error ends the loop, and the records found so far are still
    // handled.
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(folder.Root(), ec), end; !ec && it != end; it.increment(ec)) {
        if (IsRecordName(PathToUtf8(it->path().filename())))
            records.push_back(it->path());
    }
    for (const fs::path& record : records) {
        ++report.records;
        report.finished += FinishOne(folder, desk, record, report) == Finish::Done;
    }
    return report;
}

}  // namespace torvane
