/*
 * Feeds CheckNewShipment identities that are wrong in one chosen way or in several at once, and
 * compares the reason text or the accepted flag. Id builds each identity, so a case spells out
 * little beyond the fields it bends. The first test pins the order of the refusals and the second
 * puts a shared list of refused names into each field in turn. Reasons are compared whole, so a
 * change of wording fails here.
 */
#include "shipment/new_shipment.h"

#include <gtest/gtest.h>

#include <string>

#include "refused_names.h"

using namespace torvane;

namespace {

// The defaults give a first code that passes and no second one, so cases about destination, method
// or total can leave both out.
ShipmentIdentity Id(std::string d, std::string m, int total, std::string c1 = "A100",
                    std::string c2 = "") {
    ShipmentIdentity i;
    i.destination = d;
    i.method = m;
    i.total = total;
    i.code1 = c1;
    i.code2 = c2;
    return i;
}

}  // namespace

TEST(CheckNewShipment, RefusalsComeInOrder) {
    // Destination, method and total are all bad here. Each of the next two lines mends one more
    // field, so the reason moves on to the next check.
    EXPECT_EQ(CheckNewShipment(Id("", "", 0)).reason, "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "", 0)).reason, "Metodo non valido");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 0)).reason, "Numero articoli non valido");
    // Zero is refused but -3 passes, so the check must not be tightened to positive totals.
    EXPECT_TRUE(CheckNewShipment(Id("ROMA", "Air", -3)).accepted);
    EXPECT_TRUE(CheckNewShipment(Id("ROMA", "Air", 5, "")).accepted);  // an empty code may stand
    EXPECT_EQ(CheckNewShipment(Id("..", "Air", 5)).reason, "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(Id("ROMA/x", "Air", 5)).reason, "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "../..", 5)).reason, "Metodo non valido");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 5, "A/1")).reason, "Codice prodotto 1 non valido");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 5, "A1", "..\\B")).reason,
              "Codice prodotto 2 non valido");
}

TEST(CheckNewShipment, RefusesNamesNoDeskCanHold) {
    // The other fields hold good values each time, so the reason can come from the bad name alone.
    for (const RefusedName& name : NamesNoDeskHolds()) {
        const std::string& bad = name.text;
        EXPECT_EQ(CheckNewShipment(Id(bad, "Air", 5)).reason, "Destinazione non valida") << bad;
        EXPECT_EQ(CheckNewShipment(Id("ROMA", bad, 5)).reason, "Metodo non valido") << bad;
        EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 5, bad)).reason,
                  "Codice prodotto 1 non valido")
            << bad;
        EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 5, "A100", bad)).reason,
                  "Codice prodotto 2 non valido")
            << bad;
    }
    // A folder beginning with "." is one the registry never looks into.
    for (const char* hidden : {".Roma", ".", "..", ". ", ".COM1"}) {
        EXPECT_EQ(CheckNewShipment(Id(hidden, "Air", 5)).reason, "Destinazione non valida")
            << hidden;
        EXPECT_EQ(CheckNewShipment(Id("ROMA", hidden, 5)).reason, "Metodo non valido") << hidden;
    }
    // Inside a file name a leading dot hides nothing.
    EXPECT_TRUE(CheckNewShipment(Id("ROMA", "Air", 5, ".A100", ".B200")).accepted);
    // The destination is checked before the method, the method before the codes.
    EXPECT_EQ(CheckNewShipment(Id("CON", "Air:", 5, "A?", "B*")).reason, "Destinazione non valida");
    // With the destination mended the method is reported, though both codes are still bad.
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air:", 5, "A?", "B*")).reason, "Metodo non valido");
    EXPECT_EQ(CheckNewShipment(Id("ROMA", "Air", 5, "A?", "B*")).reason,
              "Codice prodotto 1 non valido");
}
