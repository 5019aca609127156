// Card numbers masked in a free text field: a table of fields, then the guarantees over many
// generated texts (no window that passes Luhn stays whole, each card keeps at most what the
// audit keeps, nothing but digits changes).
#include "cartoes_texto.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mascara.h"
#include "seleciona_rede.h"

namespace {

std::string Mascarado(std::string texto) {
  MascaraCartoesTexto(texto.data(), static_cast<int32_t>(texto.size()));
  return texto;
}

bool Digito(char c) { return c >= '0' && c <= '9'; }

// Whether the window of n characters at `inicio` is all digits and passes Luhn.
bool CartaoEm(const std::string &t, size_t inicio, size_t n) {
  for (size_t k = inicio; k < inicio + n; ++k)
    if (!Digito(t[k])) return false;
  return VerificaLuhn(t.data() + inicio, n) == 1;
}

TEST(CartoesTexto, Table) {
  const struct {
    const char *campo;
    const char *esperado;
  } casos[] = {
      {"", ""},
      {"ADM", "ADM"},
      {"000000001000", "000000001000"},      // 12 digits: too short for a card
      {"20261213010509", "20261213010509"},  // 14 digits, no window passes
      {"4532015112830366", "453201********66"},
      {"4222222222222", "422222*******"},
      {"6398259791907483378", "639825***********78"},
      {"CARTAO 4532015112830366 FIM", "CARTAO 453201********66 FIM"},
      {"ADM4532015112830366", "ADM453201********66"},
      {"4532015112830366;6011000990139424", "453201********66;601100********24"},
      // Next to other digits: the windows that start in the neighbours and pass mask more.
      {"4532015112830366123", "453201********66123"},
      {"1245320151128303669", "1245320**********69"},
      {"4532015112830366=25121011234567890", "453201********66=2512101********90"},
      {"12345678901234567890123456789012345678901234",
       "12345678********************************1234"},
  };
  for (const auto &c : casos) EXPECT_EQ(Mascarado(c.campo), c.esperado) << c.campo;
}

TEST(CartoesTexto, OnlyTheGivenBytes) {
  std::string t = "4532015112830366";
  MascaraCartoesTexto(t.data(), 12);  // 12 of the card's digits are no card
  EXPECT_EQ(t, "4532015112830366");
}

TEST(CartoesTexto, GeneratedTexts) {
  std::mt19937 gerador(20261213);
  std::uniform_int_distribution<int> tamanho(0, 60);
  std::uniform_int_distribution<int> caractere(0, 11);
  for (int rodada = 0; rodada < 5000; ++rodada) {
    std::string texto(static_cast<size_t>(tamanho(gerador)), ' ');
    for (char &c : texto) {
      const int v = caractere(gerador);  // mostly digits, so that long runs come often
      c = v < 10 ? static_cast<char>('0' + v) : v == 10 ? 'A' : ';';
    }
    const std::string saida = Mascarado(texto);
    ASSERT_EQ(saida.size(), texto.size());
    for (size_t i = 0; i < texto.size(); ++i) {
      ASSERT_TRUE(saida[i] == texto[i] || (saida[i] == '*' && Digito(texto[i]))) << texto;
      for (size_t n = 13; n <= 19 && i + n <= texto.size(); ++n) {
        ASSERT_FALSE(CartaoEm(saida, i, n)) << texto << " -> " << saida;
        if (!CartaoEm(texto, i, n)) continue;
        // A card of the text is hidden at least as the audit hides it.
        std::string auditado = texto.substr(i, n);
        MascaraPan(auditado.data(), static_cast<int32_t>(n));
        for (size_t k = 0; k < n; ++k) {
          if (auditado[k] != '*') continue;
          ASSERT_EQ(saida[i + k], '*') << texto << " -> " << saida;
        }
      }
    }
  }
}

}  // namespace
