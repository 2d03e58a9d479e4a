// The open shipment's outcomes: what a submit, a refused command and a load come
// to, and what is on disk afterwards. The window's own tests show the same
// outcomes as the operator sees them.

#include "shipment/open_shipment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "common/file_io.h"
#include "common/texts.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"
#include "workfolder/parse_shipment_path.h"
#include "sparse_file.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// The file name is made from the timestamp, both codes and the total, here
// 240317093005_A100_B200_5 under ROMA/Air/2403. The descriptions are not part of it.
ShipmentIdentity TwoProducts() {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.code2 = "B200";
    id.description2 = "Pompa";
    id.total = 5;
    return id;
}

// A work folder named by the settings, and the shipment's files in it.
struct OneDesk {
    TempFolder work;
    MemorySettingsStore settings;
    SerialIndex index{100};

    // OpenShipment gets the settings and not the path, so this entry is what leads it to the
    // temporary folder.
    OneDesk() { settings.texts[std::string(setting::kWorkFolder)] = work.Utf8(); }
    // Forms the path from the same ShipmentBase that the tests save through, so a check looks at
    // the very file a case prepared.
    fs::path File(const ShipmentIdentity& id, std::string_view ext = kOpenExtension) {
        return WithExtension(ShipmentBase(WorkFolder(work.Path()), id), ext);
    }
    // A file that cannot be read gives nullopt, which never equals a string. A missing file
    // therefore fails a comparison with "" and is not mistaken for an empty one.
    std::optional<std::string> Read(const fs::path& file) {
        std::string bytes;
        if (!ReadFileBytes(file, bytes))
            return std::nullopt;
        return bytes;
    }
};

// Makes every call of one kind fail while alive (a negative error: the call is
// made, then its reply is lost).
class FailingCalls {
public:
    // The hook answers 0 for other kinds of call, which lets them go ahead, and the given error
    // for the chosen kind.
    explicit FailingCalls(FileCall failing, int error = ENOSPC) {
        SetFileCallHook(
            [failing, error](FileCall call, bool) { return call == failing ? error : 0; });
    }
    // Clears the hook and does not put an earlier one back, so two of these must not be alive at
    // once. Without this the fault would leak into later tests.
    ~FailingCalls() { SetFileCallHook(nullptr); }
};

}  // namespace

TEST(OpenShipmentSubmit, TheEntriesChangeOnlyOnceTheFileHoldsTheSerial) {
    const struct {
        const char* what;
        const char* text;
        int column;
        // Empty means that no fault is set and the submit meets a working disk.
        std::optional<FileCall> failing;
        SubmitResult result;
        std::string message;
        Entries content;  // after the submit; before it: {"AB12345678"}
        // Rows that stop at the content take this default. The lost reply case alone overrides it,
        // with a negative error.
        int error = ENOSPC;  // of the failing call
    } cases[] = {
        {"accepted",
         "CD12345678",
         0,
         std::nullopt,
         SubmitResult::Accepted,
         "",
         {"AB12345678", "CD12345678"}},
        {"second column",
         "CD12345678",
         1,
         std::nullopt,
         SubmitResult::Accepted,
         "",
         {"AB12345678\tCD12345678"}},
        {"refused",
         "cd1234567",
         0,
         std::nullopt,
         SubmitResult::Invalid,
         "Numero di serie non valido: cd1234567",
         {"AB12345678"}},
        {"in the list",
         "AB12345678",
         0,
         std::nullopt,
         SubmitResult::InList,
         std::string(text::kSerialInList),
         {"AB12345678"}},
        {"not saved: write",
         "CD12345678",
         0,
         FileCall::Write,
         SubmitResult::NotSaved,
         std::string(text::kSerialNotSaved),
         {"AB12345678"}},
        {"not saved: rename",
         "CD12345678",
         1,
         FileCall::Rename,
         SubmitResult::NotSaved,
         std::string(text::kSerialNotSaved),
         {"AB12345678"}},
        // A file server that renamed and lost its reply: the file holds the serial.
        {"saved: rename made, reply lost",
         "CD12345678",
         0,
         FileCall::Rename,
         SubmitResult::Accepted,
         "",
         {"AB12345678", "CD12345678"},
         -EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh desk for each case, so a serial registered or saved by one cannot turn the next
        // into a duplicate.
        OneDesk desk;
        const ShipmentIdentity id = TwoProducts();
        ASSERT_TRUE(
            SaveShipmentFile(ShipmentBase(WorkFolder(desk.work.Path()), id), {"AB12345678"}));
        OpenShipment shipment(desk.settings, id, false);
        ASSERT_TRUE(shipment.Load().Loaded());

        // Held in an optional so that the fault starts after the starting file is saved and
        // loaded, and ends before the results are read back.
        std::optional<FailingCalls> faults;
        if (c.failing)
            faults.emplace(*c.failing, c.error);
        const SubmitOutcome out = shipment.Submit(desk.index, c.text, c.column);
        faults.reset();

        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.Accepted(), c.result == SubmitResult::Accepted);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(shipment.Content(), c.content);
        // Memory and disk must agree after every outcome. In the second column case the file is
        // one row, AB12345678, a tab, CD12345678 and CRLF, while a failed save leaves the old row
        // in both.
        EXPECT_EQ(desk.Read(desk.File(id)), EntriesToFileBytes(c.content));
    }
}

// A save that happened though its rename reported failure keeps the serial:
// it is in the list, and the next save does not drop it from the file.
TEST(OpenShipmentSubmit, ASaveWhoseReplyWasLostKeepsTheSerial) {
    OneDesk desk;
    const ShipmentIdentity id = TwoProducts();
    ASSERT_TRUE(SaveShipmentFile(ShipmentBase(WorkFolder(desk.work.Path()), id), {"AB12345678"}));
    OpenShipment shipment(desk.settings, id, false);
    ASSERT_TRUE(shipment.Load().Loaded());
    {
        // The braces limit the lost reply to this one submit, so the later ones save normally.
        FailingCalls lostReply(FileCall::Rename, -EIO);
        EXPECT_TRUE(shipment.Submit(desk.index, "CD12345678", 0).Accepted());
    }
    // InList shows that the serial went into the entries. Had it stayed out, the next save would
    // write a list without it and drop it from the file.
    EXPECT_EQ(shipment.Submit(desk.index, "CD12345678", 0).result, SubmitResult::InList);
    EXPECT_TRUE(shipment.Submit(desk.index, "EF12345678", 0).Accepted());
    EXPECT_EQ(desk.Read(desk.File(id)),
              EntriesToFileBytes({"AB12345678", "CD12345678", "EF12345678"}));
}

TEST(OpenShipmentSubmit, AnArchivedShipmentTakesNoSerial) {
    OneDesk desk;
    const ShipmentIdentity id = TwoProducts();
    // Write takes a path relative to the temporary folder, hence the conversion from the full
    // path.
    desk.work.Write(desk.File(id, kArchivedExtension).lexically_relative(desk.work.Path()),
                    "AB12345678\r\n");
    // The last argument opens the shipment as archived, so Load reads the file with the archived
    // extension written above.
    OpenShipment shipment(desk.settings, id, true);
    ASSERT_TRUE(shipment.Load().Loaded());
    const SubmitOutcome out = shipment.Submit(desk.index, "CD12345678", 0);
    EXPECT_EQ(out.result, SubmitResult::ReadOnly);
    EXPECT_EQ(out.message, "Spedizione archiviata, sola lettura:\nnumero di serie non inserito");
    EXPECT_FALSE(desk.index.Contains("CD12345678"));  // not even registered
    EXPECT_EQ(shipment.Content(), Entries{"AB12345678"});
    // The refused submit must not start an open file beside the archive either.
    EXPECT_FALSE(fs::exists(desk.File(id)));
}

// Each refusal comes with its reason and leaves the shipment and its file alone.
TEST(OpenShipmentCommands, RefusalsCarryTheirReason) {
    OneDesk desk;
    const ShipmentIdentity id = TwoProducts();
    // Both rows have a serial in the second column, which a shipment with one product has no place
    // for.
    const Entries two = {"AB12345678\tX000000001", "CD12345678\tX000000002"};
    ASSERT_TRUE(SaveShipmentFile(ShipmentBase(WorkFolder(desk.work.Path()), id), two));
    OpenShipment shipment(desk.settings, id, false);
    ASSERT_TRUE(shipment.Load().Loaded());

    ShipmentIdentity oneProduct = id;
    oneProduct.code2.clear();
    oneProduct.description2.clear();
    ShipmentIdentity sameName = id;          // the open shipment's own name, at its own time
    const std::time_t when = 1'700'000'000;  // a day far from the open shipment's
    // This time falls in November 2023 in any time zone, so the file lies under 2311 and not
    // beside the open shipment in 2403.
    sameName.timestamp = FormatTimestamp(when);
    desk.work.Write(desk.File(sameName).lexically_relative(desk.work.Path()), "");
    // The file exists, so it is the name that gets it refused and not its absence.
    const fs::path notAShipment = desk.work.Write("abc.spd", "");

    // The four exports run in order while this table is being filled, before the loop looks at any
    // result. The checks after the loop therefore cover all of them together.
    const struct {
        const char* what;
        TransferOutcome out;
        std::string reason;
    } cases[] = {
        {"new: one product for two", shipment.ExportToNew({0}, oneProduct, when),
         std::string(text::kOneProductNewShipment)},
        {"new: name taken", shipment.ExportToNew({0}, id, when),
         text::ShipmentNameTaken(PathToUtf8(desk.File(sameName)))},
        {"existing: its own file", shipment.ExportToExisting({0}, desk.File(id)),
         std::string(text::kOwnFileRefusal)},
        {"existing: no shipment's name", shipment.ExportToExisting({0}, notAShipment),
         text::NotAShipmentName("abc.spd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.out.refused);
        EXPECT_FALSE(c.out.written);
        EXPECT_EQ(c.out.message, c.reason);
        // A refused export hands back the full list, so a caller that adopts the remaining rows
        // loses nothing.
        EXPECT_EQ(c.out.remaining, two);
    }
    EXPECT_EQ(shipment.Content(), two);
    EXPECT_EQ(desk.Read(desk.File(id)), EntriesToFileBytes(two));
    // Still empty but present: a missing file would give nullopt and fail here.
    EXPECT_EQ(desk.Read(desk.File(sameName)), "");
    EXPECT_EQ(desk.Read(notAShipment), "");
}

TEST(OpenShipmentLoad, StatusesAndTheirMessages) {
    OneDesk desk;
    const ShipmentIdentity id = TwoProducts();
    const fs::path spd = desk.File(id);
    const std::string path = PathToUtf8(spd);
    const struct {
        const char* what;
        // Puts the file in the state to be loaded. An ASSERT inside one of these ends that
        // function alone, and the test goes on to the load.
        void (*make)(const fs::path& spd);
        ReadStatus status;
        std::string refusal;
        Entries content;
    } cases[] = {
        {"missing: an empty shipment", [](const fs::path&) {}, ReadStatus::Read, "", {}},
        {"read",
         [](const fs::path& f) { ASSERT_TRUE(AppendEntries(f, {"AB12345678"})); },
         ReadStatus::Read,
         "",
         {"AB12345678"}},
        {"a folder in its place",
         [](const fs::path& f) { fs::create_directory(f); },
         ReadStatus::Unreadable,
         std::string(text::kOpenFileError),
         {}},
        {"too large to be a shipment",
         [](const fs::path& f) {
             // The temporary stream creates an empty file and closes it at once, so that it can
             // then be resized.
             std::ofstream{f};
             // The size limit is 100 bytes for each allowed row, so 101 a row is over it. The file
             // is sparse and takes almost no disk space.
             ResizeSparse(f, 101ull * kMaxFileRows);
         },
         ReadStatus::TooLarge,
         text::ShipmentTooLarge(path),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The last case may have left a file or a folder here, and remove_all clears both. On the
        // first pass there is nothing to remove, which is no error.
        fs::remove_all(spd, ec);
        c.make(spd);
        OpenShipment shipment(desk.settings, id, false);
        const LoadOutcome load = shipment.Load();
        EXPECT_EQ(load.status, c.status);
        EXPECT_EQ(load.Loaded(), c.status == ReadStatus::Read);
        EXPECT_EQ(load.refusal, c.refusal);
        // A refused load leaves the list empty, so the status is what tells it from a missing
        // file, which is also empty but counts as loaded.
        EXPECT_EQ(shipment.Content(), c.content);
    }
}

// The work folder is read from the settings at every use: a folder changed
// while the shipment is open takes the next save.
TEST(OpenShipmentSave, FollowsTheWorkFolderInTheSettings) {
    OneDesk desk;
    TempFolder other;
    const ShipmentIdentity id = TwoProducts();
    OpenShipment shipment(desk.settings, id, false);
    ASSERT_TRUE(shipment.Load().Loaded());
    // Changed after the load, so a path remembered from then would send the save to the old
    // folder.
    desk.settings.texts[std::string(setting::kWorkFolder)] = other.Utf8();
    ASSERT_TRUE(shipment.Submit(desk.index, "AB12345678", 0).Accepted());
    EXPECT_FALSE(fs::exists(desk.File(id)));
    // Built by hand because File of the desk would point into the first folder.
    EXPECT_EQ(desk.Read(WithExtension(ShipmentBase(WorkFolder(other.Path()), id), kOpenExtension)),
              "AB12345678\r\n");
}
