// Key items of a reply masked in its audit copy: Q014 (long and short), '#' and '3'; other
// items, types and lengths untouched; a malformed item ends the walk.
#include "mascara_resposta.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pdv_layout.h"
#include "qd_byteorder.h"

namespace {

// The length byte counts the type character plus the data but not itself: Curto('#', "SENHA")
// starts with 6 and takes 7 bytes.
std::string Curto(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}
// The explicit size 4 keeps the two NULs of the prefix in the string; the 16-bit little-endian
// count then overwrites them and covers the content alone, not the prefix.
std::string Longo(const std::string &conteudo) {
  std::string i("\x01X\0\0", 4);
  QD_PutUInt16Le(reinterpret_cast<uint8_t *>(&i[2]), static_cast<uint16_t>(conteudo.size()));
  return i + conteudo;
}
std::string Resposta(const std::string &itens) {
  std::string m(PDV_TAM_HEADER, '\0');
  QD_PutUInt16Le(reinterpret_cast<uint8_t *>(&m[PDV_POS_TAM_DADOS]),
                 static_cast<uint16_t>(itens.size()));
  return m + itens;
}
std::string Mascara(std::string m) {
  MascaraItensSigilososResposta(reinterpret_cast<uint8_t *>(&m[0]), static_cast<int32_t>(m.size()));
  return m;
}

// Each expected reply is rebuilt with the same lengths as the input, so a mask that changed a
// length byte, a type or the "014" would fail. The last row puts '3', '#' and "Q014" inside the
// data of a 'D' item: they must stay, since items are found by stepping over lengths and not by
// searching bytes.
TEST(MascaraResposta, ItensDeChave) {
  const std::string bloco(152, 'A');
  struct Caso {
    const char *nome;
    std::string itens, esperado;
  } casos[] = {
      {"long Q014", Longo("Q014" + bloco), Longo("Q014" + std::string(152, '*'))},
      {"short Q014", Curto('Q', "014" + bloco.substr(0, 20)),
       Curto('Q', "014" + std::string(20, '*'))},
      {"'#' and '3'", Curto('#', "SENHA") + Curto('3', "0123456789ABCDEF"),
       Curto('#', "*****") + Curto('3', std::string(16, '*'))},
      {"long '#'", Longo("#" + std::string(300, '9')), Longo("#" + std::string(300, '*'))},
      {"other items stay", Curto('D', "APROVADA") + Longo("Q013Chave 01") + Curto('Q', "027X"),
       Curto('D', "APROVADA") + Longo("Q013Chave 01") + Curto('Q', "027X")},
      {"the walk goes on past other items", Curto('D', "3#Q014") + Longo("Q014" + bloco),
       Curto('D', "3#Q014") + Longo("Q014" + std::string(152, '*'))},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(Mascara(Resposta(c.itens)), Resposta(c.esperado)) << c.nome;
}

TEST(MascaraResposta, ItemMalformadoEncerra) {
  // A long item that claims more than the data holds, and a copy cut inside an item.
  std::string m = Resposta(Curto('#', "SENHA") + std::string("\x01X\xFF\x00", 4) + "Q014AB");
  // The long item claims 0x00FF = 255 bytes of content and 6 follow, so it stays as it is, while
  // the '#' item before it is already masked.
  std::string esperado = m;
  esperado.replace(PDV_TAM_HEADER + 2, 5, "*****");
  EXPECT_EQ(Mascara(m), esperado);
  std::string cortada = Resposta(Curto('3', "0123456789"));
  // The item keeps its length byte of 11 but loses 3 of its 10 digits, so it no longer fits and
  // none of it is masked.
  cortada.resize(cortada.size() - 3);
  EXPECT_EQ(Mascara(cortada), cortada);
  // Twenty bytes are less than a header, so there is no data length to read and nothing may
  // change.
  EXPECT_EQ(Mascara(std::string(20, '#')), std::string(20, '#'));
}

}  // namespace
