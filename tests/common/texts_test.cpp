// The counts in the program's messages: the singular for 1 only, the plural for
// 0 and more, in every message that says how many.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/texts.h"

namespace text = torvane::text;

namespace {

// Checks Italian count messages by building each one with the counts 0, 1 and 2 and comparing the
// whole text with a literal. A table row pairs a callable that takes the count with the three
// texts expected from it, and one loop runs every row through the same comparisons. Rows are
// filled by position, so swapping two of the text fields would still compile and only show up as a
// failing test.
struct CountCase {
    const char* name;
    // Holds either a text function itself, when the count is its one argument, or a lambda that
    // fixes the other arguments. A function named directly must not be overloaded, or the compiler
    // could not tell which one to store.
    std::function<std::string(std::size_t)> make;
    const char* zero;
    const char* one;
    const char* two;
};

}  // namespace

// A message with two numbers has a row for each, because each number may govern different words.
// In JdeExportedMessage the verb follows the first and the noun the second: 1 of 5 gives
// "Esportato a JDE 1 di 5 elementi", 1 of 1 ends in "elemento".
TEST(TextsTest, EveryCountAgreesWithItsNumber) {
    // A new message that says how many needs its own row here, since nothing finds the text
    // functions by itself. The number held fixed is mostly 2, which keeps its own words plural
    // while the other one varies.
    const CountCase cases[] = {
        {"index progress (files)", [](std::size_t n) { return text::IndexProgress(n, 2); },
         "Lettura delle spedizioni in corso...\n0 file letti, 2 numeri di serie",
         "Lettura delle spedizioni in corso...\n1 file letto, 2 numeri di serie",
         "Lettura delle spedizioni in corso...\n2 file letti, 2 numeri di serie"},
        {"index progress (serials)", [](std::size_t n) { return text::IndexProgress(2, n); },
         "Lettura delle spedizioni in corso...\n2 file letti, 0 numeri di serie",
         "Lettura delle spedizioni in corso...\n2 file letti, 1 numero di serie",
         "Lettura delle spedizioni in corso...\n2 file letti, 2 numeri di serie"},
        {"unreadable at start", [](std::size_t n) { return text::UnreadableReport(n, "/w/x"); },
         "0 file o cartelle non letti, i loro numeri di serie non sono controllati: /w/x",
         "1 file o cartella non letto, i suoi numeri di serie non sono controllati: /w/x",
         "2 file o cartelle non letti, i loro numeri di serie non sono controllati: /w/x"},
        {"serials not recorded", text::SerialsNotRecorded,
         "0 numeri di serie non sono stati registrati.",
         "1 numero di serie non e' stato registrato.",
         "2 numeri di serie non sono stati registrati."},
        {"search rows", [](std::size_t n) { return text::SearchCount(n, 2); },
         "0 righe in 2 spedizioni", "1 riga in 2 spedizioni", "2 righe in 2 spedizioni"},
        {"search files", [](std::size_t n) { return text::SearchCount(2, n); },
         "2 righe in 0 spedizioni", "2 righe in 1 spedizione", "2 righe in 2 spedizioni"},
        {"search unreadable", text::SearchUnreadable, "0 file o cartelle non letti",
         "1 file o cartella non letto", "2 file o cartelle non letti"},
        {"search progress", text::SearchProgressText, "Ricerca in corso: 0 file letti",
         "Ricerca in corso: 1 file letto", "Ricerca in corso: 2 file letti"},
        {"held scans", text::HeldScansNote, "0 letture in attesa", "1 lettura in attesa",
         "2 letture in attesa"},
        {"saved", text::SavedCount, "Salvati 0 elementi", "Salvato 1 elemento",
         "Salvati 2 elementi"},
        {"added", text::AddedCount, "Aggiunti 0 elementi", "Aggiunto 1 elemento",
         "Aggiunti 2 elementi"},
        {"to the warehouse", text::MovedToWarehouseCount, "Spostati 0 elementi in magazzino",
         "Spostato 1 elemento in magazzino", "Spostati 2 elementi in magazzino"},
        {"from the warehouse", text::ImportedFromWarehouseCount,
         "Importati 0 elementi da magazzino", "Importato 1 elemento da magazzino",
         "Importati 2 elementi da magazzino"},
        {"deleted", text::DeletedCount, "Cancellati 0 elementi", "Cancellato 1 elemento",
         "Cancellati 2 elementi"},
        {"warehouse rows gone", text::WarehouseRowsGone,
         "0 elementi non piu' presenti in magazzino: presi da un'altra postazione",
         "1 elemento non piu' presente in magazzino: preso da un'altra postazione",
         "2 elementi non piu' presenti in magazzino: presi da un'altra postazione"},
        {"incomplete (count)", [](std::size_t n) { return text::IncompleteShipmentQuestion(n, 5); },
         "Spedizione incompleta: 0 di 5 elementi\nConferma ?",
         "Spedizione incompleta: 1 di 5 elementi\nConferma ?",
         "Spedizione incompleta: 2 di 5 elementi\nConferma ?"},
        {"incomplete (total)",
         [](std::size_t n) { return text::IncompleteShipmentQuestion(0, std::int32_t(n)); },
         "Spedizione incompleta: 0 di 0 elementi\nConferma ?",
         "Spedizione incompleta: 0 di 1 elemento\nConferma ?",
         "Spedizione incompleta: 0 di 2 elementi\nConferma ?"},
        {"exported (count)", [](std::size_t n) { return text::JdeExportedMessage(n, 5); },
         "Esportati a JDE 0 di 5 elementi", "Esportato a JDE 1 di 5 elementi",
         "Esportati a JDE 2 di 5 elementi"},
        {"exported (total)",
         [](std::size_t n) { return text::JdeExportedMessage(n, std::int32_t(n)); },
         "Esportati a JDE 0 di 0 elementi", "Esportato a JDE 1 di 1 elemento",
         "Esportati a JDE 2 di 2 elementi"},
    };
    for (const CountCase& c : cases) {
        // Adds the row's label to a failure, as the comparisons below are the same lines for every
        // row. It lasts for one pass of the loop.
        SCOPED_TRACE(c.name);
        // Zero catches a test written as "more than 1 is plural", which would give it the
        // singular. The comparison is by content, since make returns a std::string, and a mismatch
        // doesn't stop the remaining counts or rows.
        EXPECT_EQ(c.make(0), c.zero);
        EXPECT_EQ(c.make(1), c.one);
        // Two catches a singular chosen for every count but zero.
        EXPECT_EQ(c.make(2), c.two);
    }
}
