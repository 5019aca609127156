// The "Adm:" field's date: a real day-month-year date is put year first in the slot and in the
// request; any other text stays as it came, and reading the rewritten request again changes
// neither the request nor the slot.
#include "dados_adm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "reg_pdv.h"

namespace {

// A request's data area: the network, then the "Adm:" field with `data`.
std::string Dados(const std::string &data) {
  return std::string("1") + '\0' + "Adm:" + data + ";101112;IDA;IDD;IDB;IDC" + '\0' + "0";
}
uint8_t *Bytes(std::string &dados) { return reinterpret_cast<uint8_t *>(dados.data()); }

TEST(DadosAdm, OnlyARealDayMonthYearDateIsRewrittenAndOnlyOnce) {
  struct Caso {
    const char *escrita, *lida;
  } const casos[] = {
      {"05032024", "20240305"},  // day, month, year
      {"05,03,24", "20240305"},  // day, month, two-digit year
      {"29022024", "20240229"},  // leap day
      {"29,02,24", "20240229"},
      {"20240305", "20240305"},  // already year first
      {"05,23,24", "05,23,24"},  // no month 23: read year first it would be a date again
      {"05232024", "05232024"},
      {"00,03,24", "00,03,24"},  // no day 0
      {"32012024", "32012024"},
      {"31,04,24", "31,04,24"},  // April has 30 days
      {"29022023", "29022023"},  // not a leap year
      {"+5,03,24", "+5,03,24"},  // not digits
      {"0503202x", "0503202x"},
      {"ab,cd,ef", "ab,cd,ef"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.escrita);
    std::string dados = Dados(c.escrita);
    RegPdv pdv;
    memset(&pdv, 0, sizeof pdv);
    EXPECT_EQ(SeparaDadosAdm(0x30, Bytes(dados), dados.size(), &pdv), 1);
    EXPECT_STREQ(pdv.adm.data, c.lida);
    EXPECT_STREQ(pdv.adm.hora, "101112");
    EXPECT_STREQ(pdv.adm.id_c, "IDC");
    EXPECT_EQ(dados, Dados(c.lida));  // the request carries what the slot holds

    const std::string reescritos = dados;
    RegPdv segundo;
    memset(&segundo, 0, sizeof segundo);
    EXPECT_EQ(SeparaDadosAdm(0x30, Bytes(dados), dados.size(), &segundo), 1);
    EXPECT_EQ(dados, reescritos);
    EXPECT_EQ(memcmp(&segundo.adm, &pdv.adm, sizeof pdv.adm), 0);

    size_t pos_data = 0;
    DadosAdmPdv lido{};
    LeDadosAdm(0x30, Bytes(dados), dados.size(), &lido, &pos_data);
    EXPECT_EQ(pos_data, SIZE_MAX);  // nothing left to rewrite
  }
}

}  // namespace
