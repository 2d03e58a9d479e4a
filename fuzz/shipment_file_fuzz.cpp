// Shipment and warehouse files: whatever bytes a file holds, the readers give
// entries of at most 99 bytes on disk and no LF, the warehouse reads like any
// shipment file, and entries written back read again as they were.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"
#include "fuzz_support.h"
#include "shipment/shipment_files.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;

namespace {

// What a rewrite and a read give back: the same entries, except that an entry
// of exactly 99 bytes on disk fills the read buffer, so its line end is read as
// an empty entry of its own.
Entries AfterRoundTrip(const Entries& entries) {
    Entries out;
    for (const auto& e : entries) {
        out.push_back(e);
        if (Utf8ToCp1252(e).size() == 99)
            out.emplace_back();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto work = fuzz::FreshFolder("work");

    const auto shipment = work / "240317093005_A100_ _50.spd";
    fuzz::WriteBytes(shipment, bytes);
    const Entries entries = LoadEntries(shipment);

    std::size_t stored = 0;  // bytes of the entries on disk, line ends left out
    for (const auto& e : entries) {
        const std::string onDisk = Utf8ToCp1252(e);
        FUZZ_CHECK(onDisk.size() <= 99, "an entry holds more than 99 bytes");
        FUZZ_CHECK(onDisk.find('\n') == std::string::npos, "an entry holds a LF");
        FUZZ_CHECK(Cp1252ToUtf8(onDisk) == e, "an entry does not convert back");
        stored += onDisk.size();
    }
    // Every byte but the line ends (and the CR before each) lands in an entry.
    std::string text = bytes;
    DropCrBeforeLf(text);
    std::size_t lineEnds = 0;
    for (char c : text) lineEnds += c == '\n';
    FUZZ_CHECK(stored + lineEnds == text.size(), "bytes lost or added by the read");
    FUZZ_CHECK(entries.size() >= lineEnds, "fewer entries than lines");

    const WorkFolder workFolder(work);
    fuzz::WriteBytes(workFolder.Warehouse(), bytes);
    const EntriesRead warehouse = ReadWarehouseEntries(workFolder);
    FUZZ_CHECK(warehouse.status == ReadStatus::Read && warehouse.entries == entries,
               "the warehouse reads otherwise");

    const auto rewritten = work / "rewritten.spd";
    FUZZ_CHECK(CreateShipmentFile(rewritten, entries), "the rewrite failed");
    FUZZ_CHECK(LoadEntries(rewritten) == AfterRoundTrip(entries), "a rewrite reads back otherwise");

    FUZZ_CHECK(LoadEntries(work / "missing.spd").empty(), "a missing file gives entries");
    return 0;
}
