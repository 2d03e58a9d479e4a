/*
 * Builds a shipment's identity from the path of its file, or returns the text of the first check
 * that fails. The checks on the path come before the product lookups, which supply the
 * descriptions that the path does not hold. The file itself is not opened here.
 */
#include "shipment/shipment_from_file.h"

#include "common/texts.h"
#include "refdata/product_archive.h"
#include "workfolder/parse_shipment_path.h"

namespace torvane {

namespace {
ShipmentFromFileOutcome Refused(std::string refusal) {
    ShipmentFromFileOutcome out;
    out.refusal = std::move(refusal);
    return out;
}
}  // namespace

ShipmentFromFileOutcome ShipmentFromFile(std::string_view path, bool archived,
                                         const SettingsStore& settings) {
    const std::string_view fileName = LastPathLevel(path);
    const std::optional<ParsedShipmentPath> parsed = ParseShipmentPath(path, fileName);
    // An empty parse result must be ruled out first, as the timestamp is read through it.
    if (!parsed || !IsValidFolderComponent(YearMonth(parsed->timestamp)))
        return Refused(text::NotAShipmentName(fileName));
    if (!IsValidFolderComponent(parsed->destination))
        return Refused(std::string(text::kInvalidDestination));
    if (!IsValidFolderComponent(parsed->method))
        return Refused(std::string(text::kInvalidMethod));

    ShipmentIdentity id;
    id.destination = parsed->destination;
    id.method = parsed->method;
    id.timestamp = parsed->timestamp;
    id.code1 = parsed->code1;
    id.code2 = parsed->code2;
    id.total = parsed->total;
    const auto description1 = LookupProduct(settings, id.code1);
    if (!description1)
        return Refused(std::string(text::kInvalidCode1));
    id.description1 = *description1;
    // The second code is optional: when empty it is not looked up and description2 stays as it
    // was, whereas code1 must always be found.
    if (!id.code2.empty()) {
        const auto description2 = LookupProduct(settings, id.code2);
        if (!description2)
            return Refused(std::string(text::kInvalidCode2));
        id.description2 = *description2;
    }
    ShipmentFromFileOutcome out;
    // Set only after every check has passed, so a refusal never carries a half-filled identity.
    // The archived flag is the caller's, not derived from the file's extension.
    out.identity = std::move(id);
    out.archived = archived;
    return out;
}

}  // namespace torvane
