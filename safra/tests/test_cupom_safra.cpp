// The receipts made from the host's text of bit 123.
#include "cupom_safra.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registros_safra.h"
#include "safra_fixture.h"
#include "safra_modulo_teste.h"
#include "tabelas_safra.h"
#include "trata_resp_safra.h"

using namespace safra;

namespace {

using safra_teste::Copia;

// Feeds host text with backslash marks to MontaCupomSafra and checks the two receipts left in
// RespostaHostSafra, where '@' separates lines. Cupom links a zeroed response to its own log
// record, complement and company, so a test sets fields on r or reg, calls Monta, then reads Estab
// and Cliente. MontaTicketReduzido and AdicionaCupomPdv work on what Monta left and so come after
// it. The response points at sibling members, so it is valid only while its Cupom lives.
struct Cupom {
  std::unique_ptr<RespostaHostSafra> r{new RespostaHostSafra()};
  RegLogSafra reg{};
  ComplementoLogSafra comp{};
  RegEmpresa empresa = safra_teste::Empresa();
  Cupom(const char *modo, const char *resposta = "000") {
    r->registro = &reg;
    r->complemento = &comp;
    r->empresa = &empresa;
    memcpy(reg.bytes + RLS_MODO_ENTRADA, modo, 3);
    memcpy(reg.bytes + RLS_RESPOSTA, resposta, 3);
    reg.bytes[RLS_CODIGO_TRN] = 56;
    Copia(r->rotuloCartao, "VISA");
    empresa.aids = safra_modulo_teste::Tabela(SAFRA_TAM_AID, {safra_modulo_teste::RegistroAid("A0000000031010")});
  }
  ~Cupom() { LiberaTabelasEmpresa(&empresa); }
  void Monta(const std::string &texto) {
    MontaCupomSafra(r.get(), texto.data(), static_cast<uint16_t>(texto.size()));
  }
  // The length field bounds the copy, so a denied sale with length 0 reads as an empty string.
  std::string Estab() const { return std::string(r->cupomEstab, r->tamCupomEstab); }
  std::string Cliente() const { return std::string(r->cupomCliente, r->tamCupomCliente); }
};

// Spacing is part of the check: the "021" signature block is narrower than the one expected for
// "011".
const char kAssinatura[] = "        ______________________       @            ASSINATURA@";

// Each case names a block that must appear and a text that must not. A verified PIN replaces the
// signature for "021" but not for "011", and for "051" the cryptogram, label and AID are printed.
// The absent text there is a single backslash, which proves that no mark of the host's text is
// left unreplaced.
TEST(CupomSafra, EntryModesGiveTheirBlocks) {
  struct Caso {
    const char *modo;
    int pin;
    const char *criptograma;
    const char *esperado;
    const char *ausente;
  } casos[] = {
      {"021", 0, "", kAssinatura, "SENHA"},
      {"021", 1, "", "@   TRANSACAO AUTORIZADA COM SENHA@", "ASSINATURA"},
      {"011", 1, "", "        ______________________        @             ASSINATURA               @", "SENHA"},
      {"051", 0, "0123456789ABCDEF", "@ARQC:0123456789ABCDEF @CREDITO@AID:A0000000031010", "\\"},
  };
  for (const Caso &c : casos) {
    Cupom cupom(c.modo);
    cupom.r->pinVerificado = c.pin;
    Copia(cupom.r->criptograma, c.criptograma);
    Copia(cupom.r->rotuloAplicacao, "CREDITO");
    Copia(cupom.r->aid, "A0000000031010");
    Copia(cupom.r->modoEntrada, "059?11");
    cupom.Monta("LINHA1\\nLINHA2\\e\\A\\s");
    const std::string estab = cupom.Estab();
    EXPECT_NE(estab.find("LINHA1@LINHA2"), std::string::npos) << c.modo;
    EXPECT_NE(estab.find(c.esperado), std::string::npos) << c.modo << ": " << estab;
    EXPECT_EQ(estab.find(c.ausente), std::string::npos) << c.modo << ": " << estab;
    // rfind with position 0 matches only at the start, so this header must open the receipt.
    EXPECT_EQ(estab.rfind(" SAFRAPAY VISA - VIA ESTABELECIMENTO@", 0), 0u) << estab;
    EXPECT_EQ(cupom.Cliente(), estab);  // without "\D" the copies are equal
    EXPECT_STREQ(cupom.r->criptograma, "");  // chip values cleared after use
  }
}

TEST(CupomSafra, CustomerPartAfterTheSplitMarkAndNoneWhenDenied) {
  Cupom cupom("011");
  cupom.Monta("LOJA\\DCLIENTE");
  EXPECT_EQ(cupom.Estab().find("CLIENTE"), std::string::npos);
  EXPECT_NE(cupom.Cliente().find("VIA CLIENTE"), std::string::npos);
  EXPECT_NE(cupom.Cliente().find("CLIENTE"), std::string::npos);
  // The response code "051" instead of "000" makes the sale denied, and both receipts then stay at
  // length 0 although the host sent text.
  Cupom negado("011", "051");
  negado.Monta("LOJA");
  EXPECT_EQ(negado.r->tamCupomEstab, 0u);
  EXPECT_EQ(negado.r->tamCupomCliente, 0u);
}

TEST(CupomSafra, ReducedTicketReplacesTheCustomerCopy) {
  Cupom cupom("011");
  GravaCampoRegLog(&cupom.reg, RLS_DOCUMENTO, 12, "RRN000000001");
  GravaCampoRegLog(&cupom.reg, RLS_DATA, 4, "1213");
  GravaCampoRegLog(&cupom.reg, RLS_HORA, 6, "101530");
  GravaCampoRegLog(&cupom.reg, RLS_CARTAO, 20, "411111******1111");
  GravaCampoRegLog(&cupom.reg, RLS_VALOR, 12, "150000");
  GravaCampoRegLog(&cupom.reg, RLS_PARCELAS, 2, "3");
  GravaCampoRegLog(&cupom.reg, RLS_ESTABELECIMENTO, 15, "000000000000123");
  cupom.Monta("LOJA");
  // Runs after Monta because it overwrites only the customer copy; the merchant copy from the
  // host's text must survive for the item checked below.
  MontaTicketReduzido(cupom.r.get());
  EXPECT_EQ(cupom.r->ticketReduzido, 1);
  const std::string c = cupom.Cliente();
  // The log's date 1213 is month then day and prints as 13/12; the time 101530 loses its seconds
  // and prints as 10:15.
  EXPECT_EQ(c.rfind("SAFRA     DOC:RRN000000001@CREDITO PARC JUROS     D:13/12 H:10:15@", 0), 0u) << c;
  EXPECT_NE(c.find("CARTAO: 411111******1111@"), std::string::npos) << c;
  EXPECT_NE(c.find("ESTAB: 000000000000123         (Morvo)"), std::string::npos) << c;
  uint8_t buffer[3000] = {};
  const uint32_t n = AdicionaCupomPdv(cupom.r.get(), buffer, 0, sizeof buffer);
  ASSERT_GT(n, 0u);
  const std::string item(reinterpret_cast<char *>(buffer), n);
  EXPECT_NE(item.find("Q018"), std::string::npos);
  // The merchant copy keeps the footer; the reduced customer copy has none of its own.
  const std::string rodape = std::string(31, ' ') + "(Morvo)";
  EXPECT_NE(item.find(rodape), std::string::npos);
  // Equal first and last positions mean the footer occurs exactly once. The ticket's own "(Morvo)"
  // follows only nine spaces after the merchant code, so it does not match the 31-space footer.
  EXPECT_EQ(item.find(rodape), item.rfind(rodape));
}

// The result length decides: replacing X by 123 in "aXb" gives 3 - 1 + 3 = 5 characters, which
// capacity 5 accepts and capacity 4 refuses, leaving text and length as they were.
TEST(CupomSafra, ReplacementsStayWithinTheCapacity) {
  struct Caso {
    std::string texto;
    size_t capacidade;
    const char *chave, *valor;
    std::string esperado;
  } casos[] = {
      {"a\\nb\\nc", 20, "\\n", "@", "a@b@c"},
      {"abc", 20, "x", "y", "abc"},
      {"aXb", 4, "X", "123", "aXb"},  // would outgrow the capacity: unchanged
      {"aXb", 5, "X", "123", "a123b"},
  };
  for (const Caso &c : casos) {
    std::string b = c.texto;
    // One byte beyond the capacity leaves room for a terminator, which the capacity does not
    // count.
    b.resize(c.capacidade + 1, '\0');
    const size_t n = SubstituiTexto(b.data(), c.texto.size(), c.capacidade, c.chave, c.valor);
    EXPECT_EQ(b.substr(0, n), c.esperado) << c.texto;
  }
}

}  // namespace
