#include "serials/serial_entry.h"

#include "common/codepage.h"

namespace torvane {

namespace {
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

SubmitOutcome Refused(SubmitResult result, std::string message) {
    SubmitOutcome out;
    out.result = result;
    out.message = std::move(message);
    return out;
}
}  // namespace

bool IsWellFormedSerial(std::string_view bytes) {
    if (bytes.size() != kSerialLength)
        return false;
    for (char c : bytes) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

std::ptrdiff_t FindEntryWithPrefix(const Entries& entries, std::string_view prefix) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        if (e.size() < prefix.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < prefix.size() && same; ++k) {
            same = AsciiLower(e[k]) == AsciiLower(prefix[k]);
        }
        if (same)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t FindEntryWithoutSecondColumn(const Entries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].find('\t') == std::string::npos)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

SubmitOutcome SubmitSerial(Entries& entries, SerialIndex& index, std::string_view text,
                           const std::filesystem::path& workFolder, int scanColumn) {
    const std::string serial = Utf8ToCp1252(text);
    if (!IsWellFormedSerial(serial)) {
        return Refused(SubmitResult::Invalid, std::string(kInvalidSerialMessage));
    }
    if (FindEntryWithPrefix(entries, serial) >= 0) {
        return Refused(SubmitResult::InList, std::string(kSerialInListMessage));
    }
    CheckOutcome check =
        CheckSerial(index, serial, WorkFolder(workFolder),
                    scanColumn == 1 ? IndexTable::SecondColumn : IndexTable::FirstColumn);
    if (check.result == CheckResult::FoundInFile) {
        return Refused(SubmitResult::FoundInFile, FoundMessage(check.hit));
    }
    if (check.result == CheckResult::IndexFull) {
        return Refused(SubmitResult::IndexFull, std::string(kIndexFullMessage));
    }

    SubmitOutcome out;
    if (scanColumn == 1) {
        // Refused rather than dropped in silence. The index may keep the serial:
        // with no file holding it, it is accepted when entered again.
        const std::ptrdiff_t second = FindEntryWithoutSecondColumn(entries);
        if (second < 0) {
            return Refused(SubmitResult::NoRoom, std::string(kNoRoomInSecondColumnMessage));
        }
        std::string& entry = entries[static_cast<std::size_t>(second)];
        entry.append("\t").append(serial);
        out.placedAt = second;
    } else {
        entries.push_back(serial);
        out.placedAt = static_cast<std::ptrdiff_t>(entries.size() - 1);
        out.appended = true;
    }
    return out;
}

}  // namespace torvane
