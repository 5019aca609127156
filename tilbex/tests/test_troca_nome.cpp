// Acquirer names in receipt lines: rows by merchant class and network, case, first occurrence,
// long items and the items that are not receipt lines.
#include "troca_nome.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "servicos.h"

namespace {

using Itens = std::vector<std::pair<char, std::string>>;

// A delivery element: length word, header (merchant, code) and the items.
std::string Elemento(const char *empresa, uint8_t codigo, const Itens &itens) {
  std::string dados;
  for (const auto &i : itens) {
    // The one-byte length counts the type letter too, so 254 characters of text give 255, the
    // largest value it can hold.
    if (i.second.size() <= 254) {
      dados += static_cast<char>(i.second.size() + 1);
      dados += i.first;
    } else {
      // The explicit size 4 is needed because the literal contains NULs. The escape 0x01 'X' is
      // followed by a two-byte length, again with the type letter: 266 characters give 267, stored
      // as 0x0B 0x01.
      dados += std::string("\x01X\0\0", 4);
      QD_PutUInt16Le(&dados[dados.size() - 2], static_cast<uint16_t>(i.second.size() + 1));
      dados += i.first;
    }
    dados += i.second;
  }
  std::string e(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER, '\0');
  uint8_t *m = reinterpret_cast<uint8_t *>(&e[PDV_TAM_PREFIXO_ELEMENTO]);
  m[PDV_POS_CODIGO_TRN] = codigo;
  memcpy(m + PDV_POS_EMPRESA, empresa, 8);
  QD_PutUInt16Le(m + PDV_POS_TAM_DADOS, static_cast<uint16_t>(dados.size()));
  // The leading word counts the header and the items but not the prefix it stands in.
  QD_PutUInt16Le(reinterpret_cast<uint8_t *>(&e[0]),
                 static_cast<uint16_t>(PDV_TAM_HEADER + dados.size()));
  return e + dados;
}

TEST(TrocaNome, LinhasDoCupom) {
  const std::string longa = std::string(260, '.') + "getnet";
  // The first digit of the merchant number is the class that selects the rows: 1, 2 and 3 have
  // rows for the networks used here, 4 has none. Replacements keep the width, padded with blanks
  // where needed: the first line has 25 characters before and after.
  struct Caso {
    const char *nome;
    const char *empresa;
    uint8_t codigo;
    int rede;
    Itens itens, esperado;
  } casos[] = {
      {"rows in order, letters of any case", "12345678", 0x30, 5,
       {{'I', "redecard redecard (morvo)"}},
       {{'I', "   CIELOCIELOcard" + std::string(8, ' ')}}},
      {"first occurrence only", "12345678", 0x30, 82,
       {{'I', "getnet getnet"}},
       {{'I', " CIELO getnet"}}},
      {"only receipt lines", "12345678", 0x30, 5,
       {{'D', "REDECARD (Morvo)"}, {'I', "REDECARD"}},
       {{'D', "REDECARD (Morvo)"}, {'I', "   CIELO"}}},
      {"a long receipt line", "22345678", 0x30, 181,
       {{'I', longa}},
       {{'I', std::string(260, '.') + "REDE  "}}},
      {"class 3 on network 125", "32345678", 0x30, 125,
       {{'I', "VIA CIELO SANTANDER"}},
       {{'I', "VIAGETNET SANTANDER"}}},
      {"no row for the class", "42345678", 0x30, 5,
       {{'I', "REDECARD (Morvo)"}},
       {{'I', "REDECARD (Morvo)"}}},
      {"code 0xFF", "12345678", 0xFF, 5,
       {{'I', "REDECARD (Morvo)"}},
       {{'I', "REDECARD (Morvo)"}}},
  };
  for (const Caso &c : casos) {
    std::string e = Elemento(c.empresa, c.codigo, c.itens);
    TrocaNomeRede(reinterpret_cast<uint8_t *>(&e[0]), static_cast<uint32_t>(e.size()), c.rede);
    // The whole element is compared, so a change to a length, the header or another item would
    // fail as well.
    EXPECT_EQ(e, Elemento(c.empresa, c.codigo, c.esperado)) << c.nome;
  }
}

TEST(TrocaNome, InstalaNaTabelaDeServicos) {
  RestauraServicosTilbex();
  // The call below goes through the service table, which shows that the installed entry does the
  // replacing. The table is restored before and after because other tests share it.
  InstalaTrocaNomeRede();
  std::string e = Elemento("12345678", 0x30, {{'I', "GETNET (Morvo)"}});
  ServicosTilbex.TrocaNomeRede(reinterpret_cast<uint8_t *>(&e[0]),
                               static_cast<uint32_t>(e.size()), 82);
  EXPECT_EQ(e, Elemento("12345678", 0x30, {{'I', " CIELO" + std::string(8, ' ')}}));
  RestauraServicosTilbex();
}

}  // namespace
