#include "shipment/new_shipment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>

#include "common/texts.h"

#include "refused_names.h"

using namespace torvane;

namespace {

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

// A time every desk can turn into a timestamp.
constexpr std::time_t kNoon = 1715850000;  // 16 May 2024

// The refusal the values get, "" when they make an identity.
std::string Refusal(const ShipmentIdentity& values) {
    const NewShipmentOutcome made = NewShipmentFromValues(values, kNoon);
    EXPECT_EQ(made.identity.has_value(), made.refusal.empty()) << made.refusal;
    return made.refusal;
}

}  // namespace

TEST(NewShipmentFromValues, RefusalsComeInOrder) {
    EXPECT_EQ(Refusal(Id("", "", 0)), "Destinazione non valida");
    EXPECT_EQ(Refusal(Id("ROMA", "", 0)), "Metodo non valido");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 0)), "Numero articoli non valido");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", -3)), "");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, "")), "");  // an empty code may stand
    EXPECT_EQ(Refusal(Id("..", "Air", 5)), "Destinazione non valida");
    EXPECT_EQ(Refusal(Id("ROMA/x", "Air", 5)), "Destinazione non valida");
    EXPECT_EQ(Refusal(Id("ROMA", "../..", 5)), "Metodo non valido");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, "A/1")), "Codice prodotto 1 non valido");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, "A1", "..\\B")), "Codice prodotto 2 non valido");
}

TEST(NewShipmentFromValues, RefusesNamesNoDeskCanHold) {
    for (const RefusedName& name : NamesNoDeskHolds()) {
        const std::string& bad = name.text;
        EXPECT_EQ(Refusal(Id(bad, "Air", 5)), "Destinazione non valida") << bad;
        EXPECT_EQ(Refusal(Id("ROMA", bad, 5)), "Metodo non valido") << bad;
        EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, bad)), "Codice prodotto 1 non valido") << bad;
        EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, "A100", bad)), "Codice prodotto 2 non valido")
            << bad;
    }
    // A folder beginning with "." is one the registry never looks into.
    for (const char* hidden : {".Roma", ".", "..", ". ", ".COM1"}) {
        EXPECT_EQ(Refusal(Id(hidden, "Air", 5)), "Destinazione non valida") << hidden;
        EXPECT_EQ(Refusal(Id("ROMA", hidden, 5)), "Metodo non valido") << hidden;
    }
    // Inside a file name a leading dot hides nothing.
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, ".A100", ".B200")), "");
    // The destination is checked before the method, the method before the codes.
    EXPECT_EQ(Refusal(Id("CON", "Air:", 5, "A?", "B*")), "Destinazione non valida");
    EXPECT_EQ(Refusal(Id("ROMA", "Air:", 5, "A?", "B*")), "Metodo non valido");
    EXPECT_EQ(Refusal(Id("ROMA", "Air", 5, "A?", "B*")), "Codice prodotto 1 non valido");
}

// The accepted values come back whole with the timestamp of the time given; the
// field checks come before the date's, and a time no calendar holds is refused.
TEST(NewShipmentFromValues, MakesTheIdentityOrSaysWhyNot) {
    ShipmentIdentity values = Id("ROMA", "Air", 50, "A100", "B200");
    values.description1 = "Bullone";
    values.description2 = "Dado";
    const std::time_t never = std::numeric_limits<std::time_t>::max();
    struct Case {
        const char* label;
        ShipmentIdentity values;
        std::time_t when;
        std::string_view refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"accepted", values, kNoon, ""},
        {"one product", Id("ROMA", "Truck", -3, "A100"), kNoon, ""},
        {"bad field first", Id("ROMA", "Air", 0), never, text::kInvalidTotal},
        {"bad date", values, never, text::kInvalidDate},
    };
    for (const Case& c : cases) {
        const NewShipmentOutcome made = NewShipmentFromValues(c.values, c.when);
        EXPECT_EQ(made.refusal, c.refusal) << c.label;
        ASSERT_EQ(made.identity.has_value(), c.refusal.empty()) << c.label;
        if (!made.identity)
            continue;
        ShipmentIdentity want = c.values;
        want.timestamp = FormatTimestamp(c.when);
        EXPECT_EQ(made.identity->timestamp.size(), 12u) << c.label;
        EXPECT_EQ(made.identity->timestamp, want.timestamp) << c.label;
        EXPECT_EQ(made.identity->destination, want.destination) << c.label;
        EXPECT_EQ(made.identity->method, want.method) << c.label;
        EXPECT_EQ(made.identity->code1, want.code1) << c.label;
        EXPECT_EQ(made.identity->description1, want.description1) << c.label;
        EXPECT_EQ(made.identity->code2, want.code2) << c.label;
        EXPECT_EQ(made.identity->description2, want.description2) << c.label;
        EXPECT_EQ(made.identity->total, want.total) << c.label;
    }
}
