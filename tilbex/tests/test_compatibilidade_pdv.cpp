// The card-data check against the protection of a request, and the MORVO_NDIG switch.

#include "compatibilidade_pdv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "requisicao_teste.h"

using namespace requisicao_teste;

namespace {

// Checks which requests VerificaMensagemCompativel lets through, given where the card data sits
// and which protection flags came with them. The table cases fill a Requisicao, turn it into bytes
// with Monta and compare the answer, 1 to accept and 0 to refuse, along with the flags, which the
// check may rewrite through its pointer. Separate tests cover the rule that does rewrite them, the
// length limits and messages without a full header. The last test drives VerificaMorvoNdig through
// an environment variable, which is process-wide state and has to be cleared at the end.
const std::string kCartao = "4111111111111111";
const std::string kTrilha2 = "4111111111111111=25121011234567890";
// The literal is split after \x04 because the B and the digits behind it are hex digits too and
// would be read as part of the same escape.
const std::string kTrilha1 = "4111111111111111\x04" "B4111111111111111^NOME^2512101";
const std::string kLongoSemTrilha = "41111111111111112222";  // 20 characters, no track mark
const std::string kCifrado = "CripMorvo:0123456789ABCDEF0123456789";

// One row of the table: the header values, the fields in message order, the protection flags
// passed in and the expected answer. The name becomes part of the test name, so it must be unique
// and hold only letters, digits and underscores.
struct Caso {
  const char *nome;
  uint8_t tipo;
  uint8_t codigo;
  uint16_t versao;
  std::vector<std::string> campos;
  uint32_t flags;
  int esperado;
};

class Compatibilidade : public ::testing::TestWithParam<Caso> {};

// The same card field can pass or fail on the flags alone: kTrilha2 in code 0x30 is refused with
// flags 0, 1 and 0x81 but accepted with 0x82, while kCartao is refused with 0 and accepted with 1.
TEST_P(Compatibilidade, DecideComOsFlagsDeProtecao) {
  const Caso &c = GetParam();
  Requisicao r;
  r.tipo = c.tipo;
  r.codigo = c.codigo;
  r.versao = c.versao;
  r.campos = c.campos;
  const std::string msg = Monta(r);
  // A local copy, since the check takes a pointer and the row itself is const.
  uint32_t flags = c.flags;
  EXPECT_EQ(VerificaMensagemCompativel(Bytes(msg), Tam(msg), &flags), c.esperado);
  EXPECT_EQ(flags, c.flags) << "only the TPTERM:7 rule raises the flags";
}

// Code 0x30 keeps the card in its second field, 0x16 in the first, 0x22 in the third.
INSTANTIATE_TEST_SUITE_P(
    Casos, Compatibilidade,
    ::testing::Values(
        Caso{"trilha2_encadeada", 1, 0x30, 0x0205, {"1000", kTrilha2}, 1, 0},
        Caso{"cartao_encadeado", 1, 0x30, 0x0205, {"1000", kCartao}, 1, 1},
        Caso{"trilha2_aberta", 1, 0x30, 0x0205, {"1000", kTrilha2}, 0, 0},
        Caso{"cartao_aberto", 1, 0x30, 0x0205, {"1000", kCartao}, 0, 0},
        Caso{"cifrado_aberto", 1, 0x30, 0x0205, {"1000", kCifrado}, 0, 1},
        Caso{"cifrado_minusculas", 1, 0x30, 0x0205, {"1000", "cripmorvo:0123456789ABCDEF"}, 0, 1},
        Caso{"trilha1_encadeada", 1, 0x30, 0x0205, {"1000", kTrilha1}, 1, 0},
        Caso{"longo_sem_marca_aberto", 1, 0x30, 0x0205, {"1000", kLongoSemTrilha}, 0, 0},
        Caso{"longo_sem_marca_envelope1", 1, 0x30, 0x0205, {"1000", kLongoSemTrilha}, 0x81, 1},
        Caso{"cartao_envelope0", 1, 0x30, 0x0205, {"1000", kCartao}, 0x80, 0},
        Caso{"trilha_envelope1", 1, 0x30, 0x0205, {"1000", kTrilha2}, 0x81, 0},
        Caso{"trilha_envelope2", 1, 0x30, 0x0205, {"1000", kTrilha2}, 0x82, 1},
        Caso{"trilha_envelope_longo", 1, 0x30, 0x0205, {"1000", kTrilha2}, 0x8082, 1},
        Caso{"tipo2", 2, 0x30, 0x0205, {"1000", kTrilha2}, 0, 1},
        Caso{"codigo_0F", 1, 0x0F, 0x0205, {"1000", kTrilha2}, 0, 1},
        Caso{"classe_50", 1, 0x55, 0x0205, {"1000", kTrilha2}, 0, 1},
        Caso{"classe_E0", 1, 0xE3, 0x0205, {kTrilha2, kTrilha2, kTrilha2}, 0, 1},
        Caso{"codigo_245", 1, 245, 0x0205, {kTrilha2, kTrilha2}, 0, 1},
        Caso{"codigo_246", 1, 246, 0x0205, {kTrilha2, kTrilha2}, 0, 1},
        Caso{"codigo_253", 1, 253, 0x0205, {kTrilha2, kTrilha2}, 0, 1},
        Caso{"codigo_fora_da_tabela", 1, 0x31, 0x0205, {kTrilha2, kTrilha2}, 0, 1},
        Caso{"campo1_codigo_16", 1, 0x16, 0x0205, {kTrilha2}, 1, 0},
        Caso{"campo3_aberto_protegido", 1, 0x22, 0x0205, {kTrilha2, "x", kCartao}, 1, 1},
        Caso{"campo3_trilha", 1, 0x22, 0x0205, {kCartao, "x", kTrilha2}, 1, 0},
        Caso{"poucos_campos", 1, 0x22, 0x0205, {"x", kTrilha2}, 0, 1},
        Caso{"v3_pula_dois", 1, 0x30, 0x0300, {"5", kTrilha2, "0", kCartao}, 1, 1},
        Caso{"v3_trilha", 1, 0x30, 0x0300, {"5", "x", "0", kTrilha2}, 1, 0},
        Caso{"pinpad_dados", 1, 0xF0, 0x0300, {"125", "x", "42", "", "dados"}, 0x81, 0},
        Caso{"pinpad_cod_seg_aberto", 1, 0xF0, 0x0300, {"125", "x", "44", "", "", "037:1"}, 0, 0},
        Caso{"pinpad_codseg_protegido", 1, 0xF0, 0x0300, {"125", "x", "46", "", "", "37:1"}, 1, 1},
        Caso{"pinpad_subfuncao_47", 1, 0xF0, 0x0300, {"125", "x", "47", "dados", "", "37:1"}, 0, 1},
        Caso{"pinpad_outra_rede", 1, 0xF0, 0x0300, {"5", "x", "42", "dados"}, 0, 1},
        Caso{"F0_sem_v3", 1, 0xF0, 0x0205, {"125", "x", "42", "dados"}, 0, 1}),
    [](const ::testing::TestParamInfo<Caso> &i) { return std::string(i.param.nome); });

// The third field has to be exactly TPTERM:7. The request is then accepted although it carries a
// track, and the caller's flags are replaced by the raised value.
TEST(CompatibilidadeRegras, Tpterm7ComFlags1ElevaAProtecao) {
  Requisicao r;
  r.codigo = 21;
  r.campos = {"x", kTrilha2, "TPTERM:7"};
  const std::string msg = Monta(r);
  uint32_t flags = 1;
  EXPECT_EQ(VerificaMensagemCompativel(Bytes(msg), Tam(msg), &flags), 1);
  EXPECT_EQ(flags, COMPAT_FLAGS_ELEVADOS);

  // Only with flags exactly 1: the track in the card field is then refused.
  flags = 0x81;
  EXPECT_EQ(VerificaMensagemCompativel(Bytes(msg), Tam(msg), &flags), 0);
  EXPECT_EQ(flags, 0x81u);
  // A longer value that merely begins with TPTERM:7 does not count, so the track is refused as
  // usual.
  r.campos = {"x", kTrilha2, "TPTERM:70"};
  const std::string outro = Monta(r);
  flags = 1;
  EXPECT_EQ(VerificaMensagemCompativel(Bytes(outro), Tam(outro), &flags), 0);
}

// The field is bounded by both the length in the header and the number of bytes received; reading
// past either one would bring the rest of the track back into the decision.
TEST(CompatibilidadeRegras, OTamanhoDosDadosLimitaOCampo) {
  Requisicao r;
  r.campos = {"1000", kTrilha2};
  std::string msg = Monta(r);
  // The header announces 5 + 19 bytes: the card field ends before its '='.
  QD_PutUInt16Le(Bytes(msg) + PDV_POS_TAM_DADOS, 5 + 19);
  EXPECT_EQ(ClassificaCampoCartao(Bytes(msg), Tam(msg)), CAMPO_CARTAO_ABERTO);
  // And the received length limits a larger data length.
  std::string curta = Monta(r).substr(0, PDV_TAM_HEADER + 5 + 10);
  // Only 10 digits of the card field were received, while the header still announces the whole
  // field.
  EXPECT_EQ(ClassificaCampoCartao(Bytes(curta), Tam(curta)), CAMPO_CARTAO_ABERTO);
}

TEST(CompatibilidadeRegras, MensagemSemCabecalhoEhRecusada) {
  const std::string msg(PDV_TAM_HEADER - 1, '\x01');
  // With 0x82 even a track passes in the table above, so a refusal here can only come from the
  // missing header.
  uint32_t flags = 0x82;
  EXPECT_EQ(VerificaMensagemCompativel(Bytes(msg), Tam(msg), &flags), 0);
  // A null message is refused even with a length that claims 40 bytes.
  EXPECT_EQ(VerificaMensagemCompativel(nullptr, 40, &flags), 0);
}

struct CasoNdig {
  const char *valor;  // null: unset
  uint8_t tipo;
  uint8_t codigo;
  int esperado;
};

// Type 1 requests with code 50 or 57 are refused when the variable is "ok" in any letter case.
// Code 58, type 2, a longer word such as "okay", an empty value and an unset variable all let the
// request through.
TEST(MorvoNdig, RecusaCodigos50e57ComOK) {
  const CasoNdig casos[] = {
      {"ok", 1, 57, 0},   {"OK", 1, 50, 0},   {"oK", 1, 57, 0},   {"ok", 1, 58, 1},
      {"ok", 2, 57, 1},   {"okay", 1, 57, 1}, {"", 1, 57, 1},     {nullptr, 1, 57, 1},
      {nullptr, 1, 50, 1}};
  for (const CasoNdig &c : casos) {
    // Set to empty and unset are different states, so the null row removes the variable instead of
    // setting it to "".
    if (c.valor != nullptr)
      setenv(MORVO_NDIG_VARIAVEL, c.valor, 1);
    else
      unsetenv(MORVO_NDIG_VARIAVEL);
    Requisicao r;
    r.tipo = c.tipo;
    r.codigo = c.codigo;
    r.campos = {"1000"};
    const std::string msg = Monta(r);
    EXPECT_EQ(VerificaMorvoNdig(Bytes(msg), Tam(msg)), c.esperado)
        << (c.valor ? c.valor : "(unset)") << " type " << int(c.tipo) << " code " << int(c.codigo);
  }
  // The environment outlives this test, and a value left behind would reach later tests in the
  // same process.
  unsetenv(MORVO_NDIG_VARIAVEL);
}

}  // namespace
