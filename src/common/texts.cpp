#include "common/texts.h"

namespace torvane::text {

// The shipment window and its commands
namespace {
std::string ListCommandCount(std::string_view before, std::size_t count, std::string_view after) {
    std::string text(before);
    text += std::to_string(count);
    text += after;
    return text;
}
}  // namespace

std::string ShipmentTooLarge(std::string_view path) {
    return "Spedizione troppo grande per essere aperta: " + std::string(path);
}
std::string ShipmentOutOfMemory(std::string_view path) {
    return "Memoria insufficiente per aprire la spedizione: " + std::string(path);
}
std::string SavedCount(std::size_t count) {
    return ListCommandCount("Salvati ", count, " elementi");
}
std::string AddedCount(std::size_t count) {
    return ListCommandCount("Aggiunti ", count, " elementi");
}
std::string MovedToWarehouseCount(std::size_t count) {
    return ListCommandCount("Spostati ", count, " elementi in magazzino");
}
std::string ImportedFromWarehouseCount(std::size_t count) {
    return ListCommandCount("Importati ", count, " elementi da magazzino");
}
std::string DeletedCount(std::size_t count) {
    return ListCommandCount("Cancellati ", count, " elementi");
}
std::string ShipmentNameTaken(std::string_view path) {
    return "Esiste gia' una spedizione con questo nome:\n" + std::string(path);
}
std::string IncompleteShipmentQuestion(std::size_t count, std::int32_t total) {
    return "Spedizione incompleta: " + std::to_string(count) + " di " + std::to_string(total) +
           " elementi\nConferma ?";
}
std::string IncompleteSecondColumnQuestion(std::string_view entry) {
    return "Seconda colonna incompleta " + std::string(entry) + "\nContinuare ?";
}
std::string JdeExportedMessage(std::size_t count, std::int32_t total) {
    return "Esportati a JDE " + std::to_string(count) + " di " + std::to_string(total) +
           " elementi";
}
std::string CopiedNotArchivedTargetExists(std::string_view archivedPath) {
    return "Spedizione copiata ma non archiviata:\nesiste gia' il file\n" +
           std::string(archivedPath);
}
std::string CopiedNotArchivedRenameFailed(std::string_view openPath) {
    return "Spedizione copiata ma non archiviata:\nimpossibile rinominare il file\n" +
           std::string(openPath);
}

}  // namespace torvane::text
