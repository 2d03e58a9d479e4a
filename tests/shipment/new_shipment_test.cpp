#include "shipment/new_shipment.h"

#include <gtest/gtest.h>

using namespace torvane;

TEST(CheckNewShipment, RefusalsComeInOrder) {
    auto id = [](std::string d, std::string m, int total, std::string c1 = "A100",
                 std::string c2 = "") {
        ShipmentIdentity i;
        i.destination = d;
        i.method = m;
        i.total = total;
        i.code1 = c1;
        i.code2 = c2;
        return i;
    };
    EXPECT_EQ(CheckNewShipment(id("", "", 0)), "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "", 0)), "Metodo non valido");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "Air", 0)), "Numero articoli non valido");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "Air", -3)), "");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "Air", 5, "")), "");  // an empty code may stand
    EXPECT_EQ(CheckNewShipment(id("..", "Air", 5)), "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(id("ROMA/x", "Air", 5)), "Destinazione non valida");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "../..", 5)), "Metodo non valido");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "Air", 5, "A/1")), "Codice prodotto 1 non valido");
    EXPECT_EQ(CheckNewShipment(id("ROMA", "Air", 5, "A1", "..\\B")),
              "Codice prodotto 2 non valido");
}
