// The Redecard request builders: one table of rules per bit family, the card-data encryption
// indicator, the company-key block, and whole messages byte for byte against their goldens,
// read back by the test tools' codec, with the sent-frame audit record free of card data.
#include <gtest/gtest.h>
#include <mbedtls/des.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "../../basico/tests/audit_modulo_teste.h"
#include "../../basico/tests/basico_test_util.h"
#include "comuns_redecard.h"
#include "controle_redecard.h"
#include "resultado_emv_redecard.h"
#include "avs_redecard.h"
#include "bandeira.h"
#include "cripto_indicador_redecard.h"
#include "empacota_redecard.h"
#include "identidade_modulo.h"
#include "intercom.h"
#include "layout_l0601.h"
#include "montamsg_campos_teste.h"
#include "plat_fault.h"
#include "qd_inifile.h"
#include "regaudit.h"
#include "rot_arqs.h"
#include "qd_byteorder.h"
#include "tabenvio_redecard.h"
#include "vigia_ini.h"

namespace {

using namespace redecard;
using namespace redecard_teste;

// ---- Rules, one table per bit family ------------------------------------------------------------

struct Regra {
  // Shown by SCOPED_TRACE when a check fails, so it states the rule in words and needs to be
  // distinct within its table.
  const char *nome;
  // Runs after the default sale and the request are in place and changes just what the rule is
  // about. The issuer and terminal rows come by reference, so writing to a position such as t[52]
  // changes the fixture's own row. Null keeps the default sale.
  std::function<void(ContextoRedecard *, EmpresaRedecard *, std::string &issuer, std::string &terminal)> prepara;
  uint8_t codigo;
  int status;          // of the build
  int bit;             // the field looked at (0: none)
  const char *valor;   // its value; null: the field is absent
};

// Runs a table of rules, each on a freshly prepared swiped credit sale, so the rows do not depend
// on what an earlier row wrote into the request, the company or the issuer and terminal rows.
class Regras : public MontagemTeste {
 protected:
  void Confere(const std::vector<Regra> &regras) {
    for (const Regra &r : regras) {
      SCOPED_TRACE(r.nome);
      // The framework has already called SetUp once for the test, so each row first undoes that
      // state and then prepares it again. Without this pair a value such as the typed card number
      // of one row would still be there in the next.
      TearDown();
      SetUp();
      VendaCreditoTarja();
      Requisicao(r.codigo, {"CPO:1"});
      // Comes last before the build: VendaCreditoTarja and Requisicao fill the request, and a
      // rule's changes would be overwritten if they were made earlier.
      if (r.prepara) r.prepara(ctx_, &empresa_, issuer_, terminal_);
      std::string msg;
      // A status other than the expected one leaves Confere at once, so the remaining rows of the
      // table are not run; the trace tells which row stopped it.
      ASSERT_EQ(Monta(r.codigo, &msg), r.status);
      // A refused build leaves no message worth decoding, and bit 0 marks a row that is about the
      // status alone.
      if (r.status != 0 || r.bit == 0) continue;
      const isoteste::Mensagem m = Le(msg);
      const auto campo = m.campos.find(r.bit);
      // A null value asks for the field to be missing, which differs from a field that is present
      // and empty.
      if (r.valor == nullptr) {
        EXPECT_EQ(campo, m.campos.end());
      } else {
        ASSERT_NE(campo, m.campos.end());
        EXPECT_EQ(campo->second, r.valor);
      }
    }
  }
};

// Bits 2, 3 and 4. The card number goes in bit 2 just for a typed sale, the enciphered number
// taking its place when the request has one. The T[52] rows form a ladder: refused without a data
// key, still refused with the key's index but no enciphered number, and sent when the company's
// typed-terminal kind is '1'.
TEST_F(Regras, CartaoProcessamentoEValor) {
  Confere({
      {"48 sends no bit 2, the track carries the card", nullptr, 48, 0, 2, nullptr},
      {"50 typed: bit 2 is the card number", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.cartao, kCartao);
       }, 50, 0, 2, kCartao},
      {"50 typed with NUMCRP: sends the enciphered number", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.cartao, kCartao);
         strcpy(c->dados.cartaoCifrado, "ABCDEF0123456789ABCD");
       }, 50, 0, 2, "ABCDEF0123456789ABCD"},
      {"T[52] '1' without data key: 22", [](auto *c, auto *, auto &, auto &t) {
         strcpy(c->dados.cartao, kCartao);
         t[52] = '1';
       }, 50, MONTA_ERRO_CRIPTOGRAFIA, 0, nullptr},
      {"T[52] '1', key, PDV, no NUMCRP: 22", [](auto *c, auto *e, auto &, auto &t) {
         strcpy(c->dados.cartao, kCartao);
         t[52] = '1';
         strcpy(e->chavesB.tdes.indice, "01");
       }, 50, MONTA_ERRO_CRIPTOGRAFIA, 0, nullptr},
      {"T[52] '1', key, INTERNET, no NUMCRP: sent", [](auto *c, auto *e, auto &, auto &t) {
         strcpy(c->dados.cartao, kCartao);
         t[52] = '1';
         strcpy(e->chavesB.tdes.indice, "01");
         e->config->tipoTermDigitado = '1';
       }, 50, 0, 2, kCartao},
      {"3: default of the row", nullptr, 48, 0, 3, "003000"},
      {"3: IATA TAM turns 003000 into 003009", [](auto *, auto *, auto &, auto &) {
         DefineIataRedecard("TAM");
       }, 48, 0, 3, "003009"},
      {"3: a sale in instalments goes as 003010", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.parcelas, "03");
         strcpy(c->dados.codigoProcessamento, "003010");
       }, 48, 0, 3, "003010"},
      {"4: the request's amount", nullptr, 48, 0, 4, "000000001000"},
      {"4 of a cash-back sale: the second amount", [](auto *c, auto *, auto &, auto &) {
         // The request's amount stays 1000; with processing code 090000 bit 4 must show the second
         // amount, 1500, instead.
         strcpy(c->dados.segundoValor, "000000001500");
         strcpy(c->dados.codigoProcessamento, "090000");
       }, 32, 0, 4, "000000001500"},
  });
}

// Bits 11, 12 and 13 leave the builder as zeros to be stamped at log insertion. Bit 14 depends on
// how the card was read: absent when swiped, checked for month and expiry when typed, compared
// with the chip's own date when a chip was read.
TEST_F(Regras, MarcadoresValidadeEModo) {
  Confere({
      {"11 is zeros until the log stamps it", nullptr, 48, 0, 11, "000000"},
      {"12 zeros", nullptr, 48, 0, 12, "000000"},
      {"13 zeros", nullptr, 48, 0, 13, "0000"},
      {"14 left out for a swiped card", nullptr, 48, 0, 14, nullptr},
      {"14 typed", [](auto *c, auto *, auto &, auto &) { strcpy(c->dados.cartao, kCartao); }, 50, 0, 14, "2812"},
      {"14 typed, month 13: 10", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.cartao, kCartao);
         strcpy(c->dados.validade, "2813");
       }, 50, MONTA_DADOS_INVALIDOS_PDV, 0, nullptr},
      {"14 typed, expired, issuer checks: 16", [](auto *c, auto *, auto &i, auto &) {
         // Dates are year then month. "2001" lies in January 2020, so the card is expired;
         // position 34 of the issuer row decides whether that refuses the sale. The next row sends
         // the same date with the position left at its default.
         strcpy(c->dados.cartao, kCartao);
         strcpy(c->dados.validade, "2001");
         i[34] = '1';
       }, 50, ERRO_CARTAO_VENCIDO, 0, nullptr},
      {"14 typed, expired, issuer does not check: sent", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.cartao, kCartao);
         strcpy(c->dados.validade, "2001");
       }, 50, 0, 14, "2001"},
      {"14 chip: the card's date must equal the chip's, else 35", [](auto *c, auto *, auto &, auto &) {
         // Tag 5F24, length 03, then the date as year, month and day. 271231 gives "2712", which
         // differs from the card's "2812" and is refused; 281231 in the next row gives "2812" and
         // passes.
         c->dados.flagChip = 1;
         strcpy(c->dados.dadosChip, "5F2403271231");
       }, 48, ERRO_DATA_INVALIDA, 0, nullptr},
      {"14 chip with equal dates", [](auto *c, auto *, auto &, auto &) {
         c->dados.flagChip = 1;
         strcpy(c->dados.dadosChip, "5F2403281231");
       }, 48, 0, 14, "2812"},
      {"14 chip data without '=': the request's date, checked", [](auto *c, auto *, auto &, auto &) {
         c->dados.flagChip = 1;
         strcpy(c->dados.cartao, kCartao);
         strcpy(c->dados.dadosChip, "5F2403281231");
       }, 48, 0, 14, "2812"},
      {"22 swiped", nullptr, 48, 0, 22, "021"},
      {"22 801 without service code 2 or 6 becomes 021", [](auto *c, auto *, auto &, auto &) {
         // Behind '=' come four digits of expiry, 2812, and three of service code, 101. It begins
         // with neither 2 nor 6, so entry mode 801 is sent as 021; the default track has 201 and
         // keeps 801.
         strcpy(c->dados.cartao, "4761739001010010=28121011143804400000");
         strcpy(c->dados.modoEntrada, "801");
       }, 48, 0, 22, "021"},
      {"22 801 with service code 201 stays", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.modoEntrada, "801");
       }, 48, 0, 22, "801"},
      {"22 CompraViaInternet", [](auto *, auto *e, auto &, auto &) { e->config->compraViaInternet = 1; },
       48, 0, 22, "810"},
  });
}

// The issuer row decides which tracks may travel: position 25 for track 1 and 26 for track 2. With
// both at '0' the build is refused, and with only track 1 kept bit 35 is left out. Bits 42, 52 and
// 63 follow from the company's merchant number and from the PIN block.
TEST_F(Regras, TrilhasEstabelecimentoESenha) {
  Confere({
      {"35 the track", nullptr, 48, 0, 35, kTrilha2},
      {"35 left out when the issuer keeps no track 2 and track 1 came", [](auto *c, auto *, auto &i, auto &) {
         strcpy(c->dados.trilha1, "B4761739001010010^TESTE/CARTAO^28122011143800000000");
         i[25] = '1';
         i[26] = '0';
       }, 48, 0, 35, nullptr},
      {"35 no track capture: 38", [](auto *, auto *, auto &i, auto &) { i[25] = i[26] = '0'; }, 48,
       ERRO_PARAM_TRILHAS, 0, nullptr},
      {"35 track-1 flag without track 1: 37", [](auto *c, auto *, auto &, auto &) { c->dados.flagTrilha1 = 1; },
       48, ERRO_LEITURA_TARJA, 0, nullptr},
      {"45 clear track 1 without its end sentinel", [](auto *c, auto *, auto &i, auto &) {
         // The closing '?' is dropped before sending, so the field ends at "2812201". Position 25
         // has to be '1', since the same track is left out of the message when the issuer row
         // keeps its default.
         strcpy(c->dados.trilha1, "B4761739001010010^TESTE/CARTAO^2812201?");
         i[25] = '1';
       }, 48, 0, 45, "B4761739001010010^TESTE/CARTAO^2812201"},
      {"45 left out when the issuer does not capture it", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.trilha1, "B4761739001010010^TESTE/CARTAO^2812201");
       }, 48, 0, 45, nullptr},
      {"41 the header's terminal", nullptr, 48, 0, 41, "TERM0001"},
      {"42 the company's merchant number", nullptr, 48, 0, 42, "012345678901234"},
      {"42 of 15 blanks: 12", [](auto *, auto *e, auto &, auto &) {
         // The merchant number occupies 15 characters from position 180 of the company's row.
         // Fifteen blanks count as no number, and so do fifteen zeros in the next row; both stop
         // the build.
         memset(e->confEmpresa + 180, ' ', 15);
       }, 48, MONTA_ESTAB_INDEFINIDO, 0, nullptr},
      {"42 of 15 zeros: 12", [](auto *, auto *e, auto &, auto &) {
         memset(e->confEmpresa + 180, '0', 15);
       }, 48, MONTA_ESTAB_INDEFINIDO, 0, nullptr},
      {"49", nullptr, 48, 0, 49, "076"},
      {"52 PIN block as 16 upper-case hex", [](auto *c, auto *, auto &, auto &) {
         // Given in lower case on purpose: the field must come out in upper case.
         strcpy(c->dados.pinBlocks[0], "0123456789abcdef");
       }, 48, 0, 52, "0123456789ABCDEF"},
      {"52 stripe card whose service code needs a PIN, no PIN block: 11", [](auto *c, auto *, auto &i, auto &) {
         // The service code behind "2812" is 206. Together with '1' at positions 29 and 36 of the
         // issuer row it makes the PIN compulsory, so the absence of a PIN block is an error here,
         // while the default sale simply goes without bit 52.
         strcpy(c->dados.cartao, "4761739001010010=28122061143804400000");
         i[29] = '1';
         i[36] = '1';
       }, 48, MONTA_SENHA_INVALIDA, 0, nullptr},
      {"52 left out without PIN block", nullptr, 48, 0, 52, nullptr},
      {"63 '0' with a PIN block", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
       }, 48, 0, 63, "0"},
      {"63 left out without", nullptr, 48, 0, 63, nullptr},
  });
}

// Chip data, cash-back and the fixed fields. In bit 61 the last character tells a contactless
// sale, '3', from the others, '8'.
TEST_F(Regras, ChipSaqueEFixos) {
  Confere({
      {"55 chip data sent, cryptogram kept", [](auto *c, auto *, auto &, auto &) {
         // Three elements in a row: expiry (5F24), cryptogram (9F26) and card number (5A). The
         // field must carry the text unchanged, cryptogram included.
         c->dados.flagChip = 1;
         strcpy(c->dados.dadosChip, "5F24032812319F260811223344556677885A084761739001010010");
       }, 48, 0, 55, "5F24032812319F260811223344556677885A084761739001010010"},
      {"55 left out without chip", nullptr, 48, 0, 55, nullptr},
      {"54 cash-back 10.00, T[176] 986", [](auto *c, auto *, auto &, auto &t) {
         // The expected 20 characters are "0040", the currency "986" taken from position 176 of
         // the terminal row, "D", and the amount 1000 filled to 12 digits.
         strcpy(c->dados.codigoProcessamento, "090000");
         strcpy(c->dados.valorAdicional, "1000");
         t.replace(176, 3, "986");
       }, 32, 0, 54, "0040986D000000001000"},
      {"61 sale", nullptr, 48, 0, 61, "00000000008"},
      {"61 contactless sale", [](auto *c, auto *, auto &, auto &) { c->dados.semContato = '1'; }, 48, 0, 61,
       "00000000003"},
      {"123", nullptr, 48, 0, 123, "L0601QD"},
      {"124 the PIN pad's serial", nullptr, 48, 0, 124, "PP123456            "},
  });
}

// Code 16 has no request row of its own in this module; bit 61's rule is shown on the builder.
TEST_F(MontagemTeste, Bit61DeUmaPreAutorizacaoSemContato) {
  // The builder is called directly, so the test supplies what a whole build would: the transaction
  // code, a started assembly and the context pointer. The second argument is the bit number less
  // one, here as in the other direct calls of this suite.
  ctx_->dados.codigoTrn = 16;
  ctx_->dados.semContato = '1';
  char buffer[64] = {};
  IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
  mc_.montagem.contexto = &mc_;
  ASSERT_EQ(MontaBit61(&mc_.montagem, 60), 0);
  // "011" is the length of the eleven characters that follow. Compared with a sale's
  // "00000000008", the '4' in the eighth place marks the pre-authorisation and the final '3' the
  // contactless read.
  EXPECT_EQ(std::string(buffer, mc_.montagem.tamanho), "01100000040003");
}

TEST_F(MontagemTeste, Bit63DoEnderecoDeTesteDeComunicacao) {
  // The four numbers of the address go out as eight lower-case hexadecimal digits behind the
  // length "008": 10, 1, 2 and 30 become 0a, 01, 02 and 1e. A part above 255 or a missing entry
  // falls back to 7f000001, the loopback address.
  const struct {
    const char *ip;
    const char *esperado;
  } casos[] = {{"10.1.2.30", "0080a01021e"}, {"300.1.2.3", "0087f000001"}, {nullptr, "0087f000001"}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.ip ? c.ip : "(none)");
    // The file is written for the null case too, as an empty one, so that the address of the
    // previous case is not read again.
    raiz_.Grava("config/redecard/testedecomunicacao.ini",
                c.ip != nullptr ? std::string("[Geral]\nIP=") + c.ip + "\n" : "");
    char buffer[64] = {};
    IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
    mc_.montagem.contexto = &mc_;
    ASSERT_EQ(MontaBit63Ip(&mc_.montagem, 62), 0);
    EXPECT_EQ(std::string(buffer, mc_.montagem.tamanho), c.esperado);
  }
}

// Bit 124's terminais.ini and the brand switch's file are read from the ini cache without a look
// at the files (no status, no directory listing); the main loop's look finds a changed file and
// the next read loads it.
TEST_F(MontagemTeste, Bit124AndTheBrandSwitchReadTheirFilesAgainOnlyAfterTheLook) {
  raiz_.Grava("config/empresas/00000001/terminais.ini", "[TERM0001]\nNumeroSeriePinPad=SERIE-A\n");
  raiz_.Grava("config/bandeiras.ini", "[Geral]\nHabilitaBandeira=1\n");
  // The brand file is put under watch before it changes; ConfereArquivosIni further down is the
  // look that notices the change.
  ASSERT_EQ(VigiaArquivoIni(ArquivoBandeiras()), 0);
  auto bit124 = [&] {
    char buffer[64] = {};
    IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
    mc_.montagem.contexto = &mc_;
    EXPECT_EQ(MontaBit124(&mc_.montagem, 123), 0);
    return std::string(buffer, mc_.montagem.tamanho);
  };
  // What bit 124 should be: the length "020" and the serial filled with blanks to 20 characters.
  const auto comSerie = [](const std::string &serie) { return "020" + serie + std::string(20 - serie.size(), ' '); };
  EXPECT_EQ(bit124(), comSerie("SERIE-A"));
  EXPECT_EQ(BandeiraHabilitada(), 1);

  // Changed in place, each to another size, with the cache left as it is.
  morvo_test::WriteFile(raiz_ / "config/empresas/00000001/terminais.ini",
                        "[TERM0001]\nNumeroSeriePinPad=SERIE-BB\n");
  // '0' and '1' have the same length, so the extra line end is what gives the file a new size. The
  // change can then be noticed even when both writes carry the same time.
  morvo_test::WriteFile(raiz_ / "config/bandeiras.ini", "[Geral]\nHabilitaBandeira=0\n\n");
  // Sets the call counters back to zero after the set-up's own file accesses, so the counts
  // checked below belong to the three sales alone.
  PLAT_FaultClear(PLAT_FAULT_STAT);
  PLAT_FaultClear(PLAT_FAULT_OPENDIR);
  for (int venda = 0; venda < 3; ++venda) {
    EXPECT_EQ(bit124(), comSerie("SERIE-A"));
    EXPECT_EQ(BandeiraHabilitada(), 1);
  }
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_STAT), 0u);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPENDIR), 0u);

  // The look itself reloads nothing visible to the test; the reads that follow are the ones that
  // must return the new serial and the new switch.
  ConfereArquivosIni();
  EXPECT_EQ(bit124(), comSerie("SERIE-BB"));
  EXPECT_EQ(BandeiraHabilitada(), 0);
}

// ---- Bit 48 and bit 47 ----------------------------------------------------------------------------

TEST_F(Regras, Bit48) {
  // The 25 characters are "R1", the security code in 3, the encryption indicator in 2, 14 blanks
  // and four closing marks. The rows change one part at a time: T[68] the second mark, a PIN block
  // the first, and issuer position 52 replaces "123" by "3" and two blanks because the code
  // travels in bit 47.
  Confere({
      {"R1: swiped, clear, code 123, T[68] not '1'", nullptr, 48, 0, 48, "R11230N              SN03"},
      {"R1: T[68] '1'", [](auto *, auto *, auto &, auto &t) { t[68] = '1'; }, 48, 0, 48,
       "R11230N              SS03"},
      {"R1: issuer 52 '1' sends '3', the code goes to 47", [](auto *, auto *, auto &i, auto &) { i[52] = '1'; },
       48, 0, 48, "R13  0N              SN03"},
      {"R1: PIN block on a stripe card marks 'N'", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
       }, 48, 0, 48, "R11230N              NN03"},
      {"R1: TCRIP 22", [](auto *c, auto *, auto &, auto &) {
         // The mode is cleared as well as the type being set. The indicator then comes from the
         // type "220" and gives S3, as "22" does in the indicator test further down.
         c->dados.modoCriptografia = '\0';
         strcpy(c->dados.tipoCriptografia, "220");
       }, 48, 0, 48, "R1123S3              SN03"},
  });
}

// The AVS block: the digits of address, number and complement, first 8, right-justified; the
// CPF in 11 '0's.
TEST_F(Regras, Bit48Avs) {
  // Returns the preparation of one AVS case. "Rua 7 de Abril", "230" and "sala 1405" leave 7, 230
  // and 1405, joined to "72301405". With "Rodovia 116 km 1234" and "5" the digits are 11612345,
  // already eight. The captured pointers are string literals, so they outlive the helper.
  auto avs = [](const char *endereco, const char *numero, const char *complemento, const char *cpf) {
    return [=](ContextoRedecard *c, EmpresaRedecard *, std::string &, std::string &) {
      strcpy(c->dados.cartao, kCartao);
      GuardaDadosAvs(&c->dados, "01310100", endereco, numero, complemento, cpf);
    };
  };
  Confere({
      {"digits of the three texts", avs("Rua 7 de Abril", "230", "sala 1405", "12345678909"), 22, 0, 48,
       "AVS01310100 72301405C123456789090N"},
      {"fewer digits, short CPF", avs("Av. Paulista", "15", "", "345678909"), 22, 0, 48,
       "AVS01310100       15C003456789090N"},
      {"first 8 digits only", avs("Rodovia 116 km 1234", "5", "", "12345678909"), 22, 0, 48,
       "AVS01310100 11612345C123456789090N"},
  });
}

// The voucher block: partial approval when the request asks, T[60] allows and no local block
// names the issuer; a block also takes the request's mark away.
TEST_F(Regras, Bit48Voucher) {
  const std::string vo = "VO0N123" + std::string(16, ' ');
  // Both conditions of partial approval are parameters: the request's mark and position 60 of the
  // terminal row. Processing code 183000 is what makes code 32 a voucher sale here.
  auto voucher = [](char marca, char t60) {
    return [=](ContextoRedecard *c, EmpresaRedecard *, std::string &, std::string &t) {
      strcpy(c->dados.codigoProcessamento, "183000");
      c->dados.saldoDisponivel = marca;
      t[60] = t60;
    };
  };
  // The row keeps only a pointer into the temporary string. That is valid because the temporary
  // lives until the end of the whole statement, after Confere has returned; a table stored in a
  // variable first would be left with a dangling pointer.
  Confere({{"asked and allowed", voucher('1', '1'), 32, 0, 48, (vo + "S").c_str()}});
  // Confere leaves the state of the last row it ran in the fixture, so the log record can still be
  // examined after the table.
  EXPECT_EQ(ctx_->areas.regLog.bytes[RLR_SALDO_DISPONIVEL], '1');
  Confere({
      {"not allowed by T[60]", voucher('1', '0'), 32, 0, 48, (vo + "N").c_str()},
      {"not asked", voucher('0', '1'), 32, 0, 48, (vo + "N").c_str()},
  });
  // Written between two calls of Confere: the rows above need the issuer without a block, the row
  // below needs it with one. The key 01 is the issuer of the default sale.
  raiz_.Grava("config/morvocfg.ini", "[BloqueioLocalAprovaParcialIssuerVoucher]\n01=1\n");
  Confere({{"blocked for the issuer", voucher('1', '1'), 32, 0, 48, (vo + "N").c_str()}});
  // The block reaches further than the message. The request said '1' and both the request and the
  // log record must now say '0', so later steps do not take the sale as open to partial approval.
  EXPECT_EQ(ctx_->dados.saldoDisponivel, '0');
  EXPECT_EQ(ctx_->areas.regLog.bytes[RLR_SALDO_DISPONIVEL], '0');
}

// A chip voucher sale whose chip text for 025 is `hex`.
auto VoucherChip(const char *hex) {
  // Gives the preparation as a lambda holding the pointer, so it has to be called with text that
  // lives on, as the literals below do. The chip's date equals the card's, otherwise bit 14 would
  // refuse the sale before bit 47 could be seen.
  return [hex](ContextoRedecard *c, EmpresaRedecard *, std::string &, std::string &) {
    c->dados.flagChip = 1;
    strcpy(c->dados.dadosChip, "5F2403281231");
    strcpy(c->dados.codigoProcessamento, "183000");
    strcpy(c->dados.tag9F0B, hex);
  };
}

// Bit 47 is a chain of sub-elements, each with a 3-digit number, a 3-digit length and its value.
// 003 comes first in these rows with 21 characters: "C", 9 characters, ":P" and 9 more. With its
// six leading digits it takes 27 characters, the offset other tests use to skip it.
TEST_F(Regras, Bit47) {
  Confere({
      {"003 alone for a swiped sale", nullptr, 48, 0, 47, "003021C         :P         "},
      {"003 values of the complement", [](auto *c, auto *, auto &, auto &) {
         GravaCampoComplemento(&c->areas.complemento, CLR_BIT47_003A, 9, "ABC");
         GravaCampoComplemento(&c->areas.complemento, CLR_BIT47_003B, 9, "123456789");
       }, 48, 0, 47, "003021CABC      :P123456789"},
      {"020 rearranged", [](auto *c, auto *, auto &, auto &) {
         // The first four letters move to the end: "ABCD" goes behind "EFGHIJKLMNOPQRST", the
         // length staying 20.
         GravaCampoComplemento(&c->areas.complemento, CLR_BIT47_020, 20, "ABCDEFGHIJKLMNOPQRST");
       }, 48, 0, 47, "003021C         :P         020020EFGHIJKLMNOPQRSTABCD"},
      {"020 in blanks for a typed card", [](auto *c, auto *, auto &, auto &) { strcpy(c->dados.cartao, kCartao); },
       50, 0, 47, "003021C         :P         020020                    "},
      {"016 with PIN block and KSN", [](auto *c, auto *, auto &, auto &) {
         // Here the request has both a PIN block and a key serial number; 016 carries the serial
         // number, while the block itself travels in bit 52.
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
         strcpy(c->dados.ksn[0], "FFFF9876543210E00001");
       }, 48, 0, 47, "003021C         :P         016020FFFF9876543210E00001"},
      {"015 placeholder with a 3DES data key", [](auto *, auto *e, auto &, auto &) {
         strcpy(e->chavesB.tdes.chave, "0123456789ABCDEFFEDCBA9876543210");
       }, 48, 0, 47, "003021C         :P         0150160000000000000000"},
      {"030 of a one-character code", [](auto *c, auto *, auto &i, auto &) {
         // The one-character code is filled with blanks to five, hence the length 005. Position 52
         // of the issuer row is what moves the code from bit 48 to this sub-element.
         i[52] = '1';
         strcpy(c->dados.codigoSeguranca, "7");
       }, 48, 0, 47, "003021C         :P         0300057    "},
      {"004 of a chip sale with PIN block", [](auto *c, auto *, auto &, auto &) {
         // 004 has seven characters: the verification indicator '3', then the three bytes of tag
         // 9F34, 420300. A PIN block and a '1' in caracteresSenha[0] together give the '3'.
         c->dados.flagChip = 1;
         strcpy(c->dados.dadosChip, "5F24032812319F3403420300");
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
         c->dados.caracteresSenha[0] = '1';
       }, 48, 0, 47, "003021C         :P         0040073420300"},
      {"023 and 024 of the request's texts, each pair concatenated", [](auto *c, auto *, auto &, auto &) {
         // Slots 0 and 1 form 023, slots 2 and 3 form 024: "AB" and "CDE" give length 005, "12"
         // and "3" give 003. One text of a pair is enough, as the next row shows, and a pair with
         // both empty sends nothing.
         strcpy(c->dados.textosTag023e024[0], "AB");
         strcpy(c->dados.textosTag023e024[1], "CDE");
         strcpy(c->dados.textosTag023e024[2], "12");
         strcpy(c->dados.textosTag023e024[3], "3");
       }, 48, 0, 47, "003021C         :P         023005ABCDE024003123"},
      {"023 of its second text alone; 024 left out with both its texts empty", [](auto *c, auto *, auto &, auto &) {
         strcpy(c->dados.textosTag023e024[1], "XY");
       }, 48, 0, 47, "003021C         :P         023002XY"},
      {"025 of a chip voucher sale: the chip text as bytes", VoucherChip("414243"), 32, 0, 47,
       "003021C         :P         0040074000000025003ABC"},
      {"025 left out for an odd chip text", VoucherChip("41424"), 32, 0, 47,
       "003021C         :P         0040074000000"},
      {"053 of a contactless read", [](auto *c, auto *, auto &, auto &) {
         // The value of tag 9F6E goes as the hexadecimal text the request holds, eight characters,
         // not as bytes like the voucher's 025.
         c->dados.semContato = '1';
         strcpy(c->dados.tag9F6E, "20700000");
       }, 48, 0, 47, "003021C         :P         05300820700000"},
  });
}

// A sale that also pays a bill: under the company's bill-payment merchant number when it keeps
// one; else under its own, telling the host by 031 and 032 with the document. The credit sale's
// own number is the one the last opening answer named, when one did.
TEST_F(MontagemTeste, VendaQuePagaConta) {
  // Each row combines the transaction code, the "TRN:" of the request, the bill-payment number of
  // the configuration and the number from the last opening. "TRN:107" marks a bill for code 48 and
  // "TRN:58" for code 32; with 48 the latter changes nothing. A bill-payment number such as 555
  // wins over the others, and 031 and 032 are then left out.
  const struct {
    uint8_t codigo;
    const char *trn;
    const char *estabCarne;
    const char *abertura;
    const char *bit42;
    const char *bit47;
  } casos[] = {
      {48, "TRN:107", "", "", "012345678901234", "003021C         :P         03100201032006DOC123"},
      {48, "TRN:107", "555", "", "000000000000555", "003021C         :P         "},
      {48, "TRN:58", "", "", "012345678901234", "003021C         :P         "},
      {32, "TRN:58", "", "", "012345678901234", "003021C         :P         03100201032006DOC123"},
      {48, "TRN:58", "", "000000000009876", "000000000009876", "003021C         :P         "},
      {48, "TRN:107", "", "000000000009876", "000000000009876", "003021C         :P         03100201032006DOC123"},
      {48, "TRN:107", "555", "000000000009876", "000000000000555", "003021C         :P         "},
      {32, "TRN:58", "", "000000000009876", "012345678901234", "003021C         :P         03100201032006DOC123"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(std::string(c.trn) + " " + c.estabCarne + " " + c.abertura + " " + std::to_string(c.codigo));
    VendaCreditoTarja();
    Requisicao(c.codigo, {"CPO:1", c.trn, "DOCPAG:DOC123"});
    // Both numbers are written in each round, empty ones included, so a number of the previous row
    // cannot remain in force.
    strcpy(config_.estabelecimentoCarne, c.estabCarne);
    strcpy(empresa_.estabelecimentoAbertura, c.abertura);
    std::string msg;
    ASSERT_EQ(Monta(c.codigo, &msg), 0);
    const isoteste::Mensagem m = Le(msg);
    EXPECT_EQ(m.campos.at(42), c.bit42);
    EXPECT_EQ(m.campos.at(47), c.bit47);
    // The log record must name the merchant number that was really sent, not the company's usual
    // one.
    EXPECT_STREQ(CampoRegLog(&ctx_->areas.regLog, RLR_ESTABELECIMENTO), c.bit42);
  }
}

// The source transaction of a refund: a swiped sale of code 48.
void Origem(ContextoRedecard *c, uint8_t estado, const char *modo = "021") {
  // Writes into the referenced record of the context, where the refund's builders look for the
  // source. The entry mode and the state are parameters because bits 22 and 90 and the refusal
  // depend on them.
  RegLogRedecard *o = &c->areas.regReferenciado;
  o->bytes[RLR_CODIGO_TRN] = 48;
  o->bytes[RLR_ESTADO] = estado;
  GravaCampoRegLog(o, RLR_NSU, RLR_NSU_TAM, "000123");
  GravaCampoRegLog(o, RLR_DATA, 4, "1213");
  GravaCampoRegLog(o, RLR_HORA, 6, "101010");
  GravaCampoRegLog(o, RLR_BIT32, 11, "476173");
  GravaCampoRegLog(o, RLR_MODO_ENTRADA, 3, modo);
  GravaCampoRegLog(o, RLR_ESTABELECIMENTO, 15, "987654321098765");
  GravaCampoRegLog(o, RLR_VALIDADE, 4, "2812");
}

// Bit 90 has 42 digits: "0200", NSU 000123, date 1213, time 101010, then two ids of 11 digits
// filled with zeros on the right. The second id stays zero while the card's first six digits equal
// the stored 476173; with a card beginning 550000 it becomes 55000000000. Mode "999" turns "0200"
// into "0209".
TEST_F(Regras, TransacaoDeOrigem) {
  Confere({
      {"90 of a swiped source", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_FINALIZADA); }, 54, 0, 90,
       "020000012312131010104761730000000000000000"},
      {"90 of a source typed through the PIN pad ('999')", [](auto *c, auto *, auto &, auto &) {
         Origem(c, ESTADO_FINALIZADA, "999");
       }, 54, 0, 90, "020900012312131010104761730000000000000000"},
      {"90 with a forwarding id when the acquirer ids differ", [](auto *c, auto *, auto &, auto &) {
         Origem(c, ESTADO_FINALIZADA);
         strcpy(c->dados.cartao, "5500001234567890=28122011143804400000");
       }, 54, 0, 90, "020000012312131010104761730000055000000000"},
      {"42 of the source", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_FINALIZADA); }, 54, 0, 42,
       "987654321098765"},
      {"a source reversed (state 6): 224", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_DESFEITA); }, 54,
       MONTA_TRN_ORIGEM_DESFEITA, 0, nullptr},
      {"a source never sent (state 5): 224", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_NAO_ENVIADA); },
       54, MONTA_TRN_ORIGEM_DESFEITA, 0, nullptr},
      {"14 of the source", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_FINALIZADA); }, 54, 0, 14, "2812"},
      {"22 of the source", [](auto *c, auto *, auto &, auto &) { Origem(c, ESTADO_FINALIZADA, "051"); }, 54, 0, 22,
       "051"},
  });
}

// The private-label plan of a confirmation is the transaction's own (its complement), not a value
// a later request may have left behind.
TEST_F(MontagemTeste, ConfirmacaoLevaOPlanoDaPropriaTransacao) {
  VendaCreditoTarja();
  RegLogRedecard *log = &ctx_->areas.regLog;
  // The confirmation is built from the log record and not from the request, so the record is
  // filled by hand with what an approved private-label transaction of code 160 keeps.
  log->bytes[RLR_CODIGO_TRN] = 160;
  log->bytes[RLR_ESTADO] = ESTADO_APROVADA;
  GravaCampoRegLog(log, RLR_PROCESSAMENTO, 6, "009000");
  GravaCampoRegLog(log, RLR_NSU, 6, "000777");
  GravaCampoRegLog(log, RLR_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(log, RLR_ESTABELECIMENTO, 15, "012345678901234");
  GravaCampoRegLog(log, RLR_RESPOSTA, 2, "00");
  GravaCampoRegLog(log, RLR_MODO_ENTRADA, 3, "021");
  GravaCampoRegLog(log, RLR_BIT32, 6, "476173");
  GravaCampoRegLog(log, RLR_VALOR, 12, "000000001000");
  GravaCampoRegLog(log, RLR_DATA, 4, "1214");
  GravaCampoRegLog(log, RLR_NSU_HOST, 9, "123456789");
  GravaCampoComplemento(&ctx_->areas.complemento, CLR_PLANO, 2, "01");
  GravaCampoComplemento(&ctx_->areas.complemento, CLR_VALOR, 12, "000000001000");
  // The complement says "01" and the request "07". With two different values the check of bit 62
  // shows which source was read.
  strcpy(ctx_->dados.codigoPlano, "07");  // what a later request holds
  char buffer[1024];
  ASSERT_EQ(monta_msg_confirmacao(&mc_, 160, buffer, sizeof buffer), 0);
  const isoteste::Mensagem m = Le(std::string(buffer, mc_.tamanho));
  EXPECT_EQ(m.mti, "0202");
  EXPECT_EQ(m.campos.at(62), "01");
  EXPECT_EQ(m.campos.at(11), "000777");
  EXPECT_EQ(m.campos.at(127), "123456789");
  EXPECT_EQ(m.campos.at(4), "000000001000");
  // Another processing code keeps no plan.
  GravaCampoRegLog(log, RLR_PROCESSAMENTO, 6, "003000");
  // The same record and complement, with only the processing code changed from 009000 to 003000,
  // give a confirmation without bit 62.
  ASSERT_EQ(monta_msg_confirmacao(&mc_, 160, buffer, sizeof buffer), 0);
  EXPECT_EQ(Le(std::string(buffer, mc_.tamanho)).campos.count(62), 0u);
}

TEST_F(Regras, Bit48IataEBit62) {
  // The fee 500 and the second amount 200 are filled to 12 digits each and go in between the
  // security code and the encryption indicator, which takes the block from 25 to 49 characters.
  auto iata = [](auto *c, auto *, auto &, auto &) {
    DefineIataRedecard("TAM");
    strcpy(c->dados.taxaEmbarque, "500");
    strcpy(c->dados.segundoValor, "200");
  };
  auto privado = [](const char *parcelas) {
    return [parcelas](auto *c, auto *, auto &, auto &) {
      strcpy(c->dados.cartao, kCartao);
      strcpy(c->dados.itemPrivateLabel, "ITEM0000001");
      strcpy(c->dados.codigoPlano, "07");
      strcpy(c->dados.numVencimentos, "03");
      strcpy(c->dados.parcelas, parcelas);
    };
  };
  Confere({
      {"IATA form of 49 characters", iata, 48, 0, 48, "R1123000000000500000000000200" "0N              SN03"},
      {"IATA second amount above the amount: 10", [iata](auto *c, auto *e, auto &i, auto &t) {
         // Starts from the valid IATA case and then raises the second amount to 1001, one unit
         // above the sale's 1000, the smallest value that must be refused.
         iata(c, e, i, t);
         strcpy(c->dados.segundoValor, "1001");
       }, 48, MONTA_DADOS_INVALIDOS_PDV, 0, nullptr},
      {"62 of 160: the plan text in 17 '0's", privado("05"), 160, 0, 62, "30000000ITEM0000001"},
  });
}

// The first two digits depend on the code: 30, 31, 35, 40 or 41. Code 162 adds instalments 05,
// plan 07, due dates 03 and the item; 161 sends "00" for the instalments; 169 sends just "40" and
// the instalments. An instalment count of zero is refused for 162 and 169, and 174 refuses 09.
TEST_F(MontagemTeste, Bit62PorCodigo) {
  const struct {
    uint8_t codigo;
    const char *parcelas;
    int status;
    const char *valor;
  } casos[] = {
      {161, "05", 0, "30000703ITEM0000001"}, {162, "05", 0, "30050703ITEM0000001"},
      {162, "00", MONTA_DADOS_INVALIDOS_PDV, ""},  {164, "", 0, "35ITEM0000001"},
      {166, "12", 0, "35120703ITEM0000001"}, {168, "", 0, "4001"},
      {169, "04", 0, "4004"},                {169, "0", MONTA_DADOS_INVALIDOS_PDV, ""},
      {170, "02", 0, "31020703ITEM0000001"}, {172, "", 0, "4101"},
      {173, "09", 0, "4109"},                {174, "09", MONTA_DADOS_INVALIDOS_PDV, ""},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(int(c.codigo));
    // A new request for each row, because this test calls the builder directly and does not go
    // through Confere, which would renew the fixture.
    ctx_->dados = DadosTrnPdv{};
    ctx_->dados.codigoTrn = c.codigo;
    strcpy(ctx_->dados.itemPrivateLabel, "ITEM0000001");
    strcpy(ctx_->dados.codigoPlano, "07");
    strcpy(ctx_->dados.numVencimentos, "03");
    strcpy(ctx_->dados.parcelas, c.parcelas);
    char buffer[64] = {};
    IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
    mc_.montagem.contexto = &mc_;
    ASSERT_EQ(MontaBit62PrivateLabel(&mc_.montagem, 61), c.status);
    if (c.status == 0) {
      const std::string campo(buffer, mc_.montagem.tamanho);
      // The first three characters are the field's length and are left out of the comparison.
      EXPECT_EQ(campo.substr(3), c.valor);
      // The plan is kept in the complement in each accepted case, also for codes such as 168 whose
      // field does not contain it.
      EXPECT_STREQ(CampoComplemento(&ctx_->areas.complemento, CLR_PLANO), "07");
    }
  }
}

TEST_F(MontagemTeste, TaxaDeEmbarqueAcimaDoLimiteDoTerminal) {
  VendaCreditoTarja();
  ctx_->dados.codigoTrn = 49;
  GravaCampoRegLog(&ctx_->areas.regLog, RLR_PROCESSAMENTO, 6, "003009");
  strcpy(ctx_->dados.taxaEmbarque, "101");
  // The limit is a percentage in two characters of the terminal row. With the sale's amount of
  // 1000 it allows a fee of 100, so 101 is refused and 100 is accepted: the limit itself is still
  // within bounds.
  terminal_.replace(557, 2, "10");  // 10% of 10.00
  config_.consisteLimiteTaxaEmbarque = 1;
  char buffer[128] = {};
  IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
  mc_.montagem.contexto = &mc_;
  EXPECT_EQ(MontaBit48Credito(&mc_.montagem, 47), MONTA_TAXA_EMBARQUE);
  strcpy(ctx_->dados.taxaEmbarque, "100");
  // The refused build has already used the assembly, so it is started again and given its context
  // before the second attempt.
  IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
  mc_.montagem.contexto = &mc_;
  EXPECT_EQ(MontaBit48Credito(&mc_.montagem, 47), 0);
  EXPECT_STREQ(CampoRegLog(&ctx_->areas.regLog, RLR_TAXA_EMBARQUE), "000000100");
}

// Every field of every row of both layouts has its builder (the offline resend's and the
// advice's too): only the bitmap's bit 1 goes without one.
TEST(LinhasConstrutores, TodoCampoTemConstrutor) {
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503}) {
    const TabelasMsgRedecard &t = *layout->tabelasMsg;
    // Collects the rows and bits without a builder in one text, so a single failure lists them all
    // instead of stopping at the first.
    std::string sem;
    auto confere = [&](const IsoLinha *linhas, size_t quantidade) {
      for (size_t i = 0; i < quantidade; ++i)
        for (const IsoPar &p : linhas[i].pares) {
          // A pair with bit 0 ends the list of a row; the pairs behind it are unused places and
          // have no builder to look for.
          if (p.bit == 0) break;
          if (p.bit != 1 && p.construtor == nullptr)
            sem += std::string(linhas[i].mti) + "/" + std::to_string(p.bit) + " ";
        }
    };
    confere(t.templates, t.quantidadeTemplates);
    confere(t.confirmacoes, t.quantidadeConfirmacoes);
    EXPECT_EQ(sem, "") << layout->etiqueta;
  }
}

// The first character of 004 in table form. For code 48, '3' needs senha '1' together with a PIN
// block or segundaSenha '1'; '1' is the block without senha; '2' is senha alone; '4' is neither.
// Code 25 gives '2' and zeros instead of the chip's 420300.
TEST_F(MontagemTeste, IndicadorDeVerificacaoDoPortadorNo004) {
  const struct {
    uint8_t codigo;
    char segundaSenha, senha;
    bool pinBlock;
    const char *esperado;
  } casos[] = {
      {48, '1', '1', false, "0040073420300"}, {48, '1', '0', true, "0040071420300"},
      {48, '0', '1', false, "0040072420300"}, {48, '0', '0', false, "0040074420300"},
      {48, '0', '1', true, "0040073420300"},  {48, '0', '0', true, "0040071420300"},
      {25, '0', '1', true, "0040072000000"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(testing::Message() << int(c.codigo) << c.segundaSenha << c.senha << c.pinBlock);
    ctx_->dados = DadosTrnPdv{};
    ctx_->dados.codigoTrn = c.codigo;
    ctx_->dados.flagChip = 1;
    strcpy(ctx_->dados.dadosChip, "9F3403420300");
    ctx_->dados.caracteresSenha[0] = c.senha;
    ctx_->dados.caracteresSenha[1] = c.segundaSenha;
    if (c.pinBlock) strcpy(ctx_->dados.pinBlocks[0], "0123456789ABCDEF");
    char buffer[256] = {};
    IsoIniciaMontagem(&mc_.montagem, LayoutIsoRedecard(), buffer, sizeof buffer);
    mc_.montagem.contexto = &mc_;
    ASSERT_EQ(MontaBit47(&mc_.montagem, 46), 0);
    // Skips the three length digits of bit 47 and the 27 characters of sub-element 003, then takes
    // the 13 characters of 004.
    EXPECT_EQ(std::string(buffer + 3 + 27, 13), c.esperado);
  }
}

// Every row built from empty request data and from a full sale, with and without a company:
// each build ends in a status the builders document, never past its buffer.
TEST_F(MontagemTeste, TodasAsLinhasTerminamComUmStatusConhecido) {
  // The statuses a build may end with when its data are incomplete. Anything else counts as a
  // failure, so a builder that gains a new status needs an entry here.
  const std::vector<int> conhecidos = {0, ISO_TRN_INDEFINIDA, ISO_CAMPO_INDEFINIDO, ISO_DADOS_INCONSISTENTES,
                                       ISO_TAMANHO_ERRADO, MONTA_DADOS_INVALIDOS_PDV, MONTA_SENHA_INVALIDA,
                                       MONTA_ESTAB_INDEFINIDO, ERRO_CARTAO_VENCIDO, MONTA_ERRO_CRIPTOGRAFIA,
                                       ERRO_DATA_INVALIDA, ERRO_LEITURA_TARJA, ERRO_PARAM_TRILHAS,
                                       MONTA_TRN_ORIGEM_DESFEITA, MONTA_SEM_NII};
  RegDesfazimento desfazimento{};
  IsoLeitura sonda{};
  RegLogRedecard sondado{};
  int montadas = 0;
  // Four combinations: odd variants start from a full sale and even ones from an empty request;
  // variants 0 and 1 have a company, 2 and 3 a null one.
  for (int variante = 0; variante < 4; ++variante) {
    for (size_t i = 0; i < QUANTIDADE_TEMPLATES; ++i) {
      const IsoLinha *linha = TemplateMsgHost(i);
      SCOPED_TRACE(testing::Message() << "row " << i + 1 << " variant " << variante);
      ctx_->dados = DadosTrnPdv{};
      ctx_->areas.regLog = RegLogRedecard{};
      if (variante % 2 == 1) VendaCreditoTarja();
      ctx_->empresaAtual = variante < 2 ? &empresa_ : nullptr;
      Requisicao(linha->codigo, {"CPO:1", "X"});
      if (variante % 2 == 1) ctx_->dados.codigoTrn = linha->codigo;
      // Rows for reversals and probes read these records. Zeroed ones are supplied so that such
      // rows meet empty data and not a null pointer.
      mc_.desfazimento = &desfazimento;
      mc_.sonda = &sonda;
      mc_.registroSondado = &sondado;
      const uint8_t nii[3] = {0, 1, 2};
      std::string msg;
      // A row with a transaction code is chosen by that code; one with code 0 can be reached only
      // by its MTI.
      const int st = linha->codigo != 0 ? Monta(linha->codigo, &msg, nullptr, nii) : Monta(0, &msg, linha->mti, nii);
      EXPECT_NE(std::find(conhecidos.begin(), conhecidos.end(), st), conhecidos.end()) << st;
      if (st == 0) {
        ++montadas;
        Le(msg);
      }
    }
  }
  // Keeps the test from passing on refusals alone: over the four variants more than 40 builds must
  // succeed, and each of those is also decoded by Le.
  EXPECT_GT(montadas, 40);
}

// The code depends on the transaction, the processing code and the number of instalments. Code 48
// with 003000 gives 0350 for one instalment and 0352 for three; with 003800, two instalments give
// 0351. For debit, 183000 turns code 32 from 0301 into 0306.
TEST(ModalidadeAdvice, TabelaDeCodigos) {
  const struct {
    uint8_t codigo;
    const char *proc;
    int parcelas;
    const char *esperado;
  } casos[] = {
      {32, "002000", 1, "0301"}, {34, "002000", 1, "0303"}, {42, "002000", 1, "0308"},
      {32, "183000", 1, "0306"}, {48, "003000", 1, "0350"}, {48, "003000", 3, "0352"},
      {50, "003000", 2, "0352"}, {56, "003800", 2, "0351"}, {57, "003800", 1, "0350"},
      {16, "003000", 1, "0020"}, {25, "003000", 1, "0454"}, {25, "003000", 2, "0455"},
  };
  for (const auto &c : casos) {
    char saida[5];
    ObtemCodigoModalidade(c.codigo, c.proc, c.parcelas, saida);
    EXPECT_STREQ(saida, c.esperado) << int(c.codigo) << " " << c.proc << " " << c.parcelas;
  }
}

// ---- Encryption indicator --------------------------------------------------------------------------

TEST(IndicadorCripto, MatrizCompleta) {
  // The rows of the expected matrix follow tipos and its columns follow flags. Kind '2' with flag
  // '2', for instance, is row 1, column 2: S3. The order of the three arrays must be kept
  // together.
  const char tipos[] = {'1', '2', '4', '6', '0'};
  const char flags[] = {'0', '1', '2', '6', '9'};
  const char *esperado[5][5] = {
      {"0N", "S7", "S7", "S7", "S7"},
      {"0N", "S8", "S3", "S8", "S8"},
      {"0N", "S5", "S6", "S5", "S5"},
      {"0N", "0N", "0N", "SP", "0N"},
      {"0N", "S7", "S3", "0N", "0N"},
  };
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503})
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        char saida[3];
        RetornaStringCripto(layout, tipos[i], flags[j], saida);
        // Without the kind '6' its row is that of any other kind.
        const int linha = tipos[i] == '6' && !layout->temCartaoCifradoSeis ? 4 : i;
        EXPECT_STREQ(saida, esperado[linha][j]) << layout->etiqueta << " " << tipos[i] << flags[j];
      }
}

// The first character of the type is the kind and the second the card flag. "52" gives S6, the
// matrix entry of kind '4' with flag '2'. "615" shows the layouts parting: with kind '6' known it
// is '6' and '1', 0N; otherwise the third character 5 decides the kind and the result is S5.
TEST(IndicadorCripto, DoTcripDaRequisicao) {
  const struct {
    int presente;
    const char *tipo;
    char modo;
    const char *pin;
    const char *l0601;
    const char *l0503;
  } casos[] = {
      {1, "", '3', "", "0N", "0N"},        // no TCRIP:, no PIN block
      {1, "22", '\0', "", "S3", "S3"},     // both '2'
      {1, "11", '\0', "", "S7", "S7"},     // both '1'
      {1, "52", '\0', "", "S6", "S6"},
      {1, "9x5", '\0', "", "S6", "S6"},    // kind by the third character; an unknown flag gives '2'
      // The kind '6': where it does not exist the third character decides the kind and a card
      // flag '6' is an unknown flag ('2').
      {1, "66", '\0', "", "SP", "S3"},
      {1, "615", '\0', "", "0N", "S5"},
  };
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503})
    for (const auto &c : casos) {
      // Zeroed for each case, so the type, the mode and the PIN block are exactly those of the
      // row.
      DadosTrnPdv d{};
      d.tipoCriptografiaPresente = static_cast<char>(c.presente);
      strcpy(d.tipoCriptografia, c.tipo);
      d.modoCriptografia = c.modo;
      strcpy(d.pinBlocks[0], c.pin);
      char saida[3];
      ObtemStringCriptoTransacao(layout, &d, saida);
      EXPECT_STREQ(saida, layout == &LAYOUT_L0601 ? c.l0601 : c.l0503) << layout->etiqueta << " " << c.tipo;
    }
}

TEST(IndicadorCripto, DaEmpresa) {
  EmpresaRedecard e{};
  char saida[3];
  ObtemStringCriptoEmpresa(&e, saida);
  EXPECT_STREQ(saida, "0N");
  // Both 3DES keys marked give S3. The DES mark set afterwards changes the answer to S7 although
  // the 3DES marks are still there, so DES is looked at first.
  e.chavesA.tdes.tipo = 1;
  e.chavesB.tdes.tipo = 1;
  ObtemStringCriptoEmpresa(&e, saida);
  EXPECT_STREQ(saida, "S3");
  e.chavesA.des.tipo = 1;
  ObtemStringCriptoEmpresa(&e, saida);
  EXPECT_STREQ(saida, "S7");
}

// ---- Company-key block -----------------------------------------------------------------------------

TEST(Cifra3Des, BlocoConhecidoConfereComOutraImplementacao) {
  // The key is 32 hexadecimal digits. The block is made of the 12 digits of the amount and the
  // last four of the NSU: 000000001000 and 123456 give "0000000010003456", 16 digits or 8 bytes.
  // The expected value is computed here from that text, independently of the function under test.
  const char *chave = "0123456789ABCDEFFEDCBA9876543210";
  char saida[17];
  ASSERT_EQ(Cifra3DesChaveEmpresa(chave, "000000001000", "123456", saida), 1);
  // The same block enciphered here with the library's two-key EDE directly.
  unsigned char k[16], bloco[8], esperado[8];
  for (int i = 0; i < 16; ++i) k[i] = static_cast<unsigned char>(strtoul(std::string(chave + 2 * i, 2).c_str(), nullptr, 16));
  const char *texto = "0000000010003456";
  for (int i = 0; i < 8; ++i) bloco[i] = static_cast<unsigned char>(strtoul(std::string(texto + 2 * i, 2).c_str(), nullptr, 16));
  mbedtls_des3_context d;
  mbedtls_des3_init(&d);
  mbedtls_des3_set2key_enc(&d, k);
  mbedtls_des3_crypt_ecb(&d, bloco, esperado);
  mbedtls_des3_free(&d);
  char hex[17];
  for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", esperado[i]);
  EXPECT_STREQ(saida, hex);
  // An empty key or an amount with a non-hexadecimal character is refused with 0 instead of giving
  // some block.
  EXPECT_EQ(Cifra3DesChaveEmpresa("", "000000001000", "123456", saida), 0);
  EXPECT_EQ(Cifra3DesChaveEmpresa(chave, "00000000100G", "123456", saida), 0);
}

// ---- Whole messages --------------------------------------------------------------------------------

std::string Dados(const std::string &nome) {
  return std::string(MORVO_SOURCE_DIR) + "/redecard/tests/dados/montamsg/" + nome;
}

// A golden: first line the NII in hexadecimal, then the message text, "@GMT@" standing for the
// 10 characters of the UTC stamp.
std::string Golden(const std::string &nome) {
  // Binary mode keeps the text byte for byte, since the messages are compared without any
  // conversion. Line ends at the end of the file are dropped; they belong to the file and not to
  // the message.
  std::ifstream f(Dados(nome), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string texto = s.str();
  while (!texto.empty() && texto.back() == '\n') texto.pop_back();
  const size_t fim = texto.find('\n');
  // A missing or one-line file gives an empty text, which makes the comparison in the calling test
  // fail.
  if (fim == std::string::npos) return "";
  std::string nii;
  for (size_t i = 0; i + 1 < fim; i += 2)
    nii.push_back(static_cast<char>(strtoul(texto.substr(i, 2).c_str(), nullptr, 16)));
  std::string msg = texto.substr(fim + 1);
  char gmt[11];
  ObtemDataHoraGmt(gmt);
  // The mark has 5 characters and the stamp 10, so the text grows with each replacement; the
  // search is repeated until no mark is left.
  for (size_t p; (p = msg.find("@GMT@")) != std::string::npos;) msg.replace(p, 5, gmt, 10);
  return nii + msg;
}

using audit_teste::LeAudit;
using audit_teste::RegistroAudit;

// Base of the whole-message tests. It adds a way to see what the audit keeps of a message, which
// lets a test compare the frame meant for the host with its masked copy.
class Mensagens : public MontagemTeste {
 protected:
  // The sent-frame audit record (kind 51) of the message just built.
  std::string RegistroEnviado(const std::string &msg) {
    raiz_.Grava("config/audit.ini", "[Geral]\nDiretorioAudit=" + (raiz_ / "audit") + "\n");
    DefineNumeroModulo(5);
    FechaAudit();
    // The result of the sending is ignored, as only the audit record written on the way is of
    // interest.
    envia_msg_host(0, "00000001", msg.data(), static_cast<uint16_t>(msg.size()));
    // The audit is closed before reading so that the record is in the file; the call before the
    // sending closes whatever was open under an earlier configuration.
    FechaAudit();
    std::string achado;
    // Kind 51 is the character '3'. The loop keeps the last match, so with several messages sent
    // in one test the latest one is returned.
    for (const RegistroAudit &r : LeAudit(raiz_ / "audit"))
      if (r.tipo == '3') achado = r.payload;
    return achado;
  }
};

TEST_F(Mensagens, AberturaDoTerminal0800) {
  Requisicao(12, {});
  std::string msg;
  ASSERT_EQ(Monta(12, &msg, "0800"), 0);
  EXPECT_EQ(msg, Golden("abertura_0800.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "0800");
  EXPECT_EQ(m.campos.at(11), "000000");
  EXPECT_EQ(m.campos.at(42), "012345678901234");
  EXPECT_EQ(m.campos.at(48), "LG0000000042 ");
  EXPECT_EQ(m.campos.at(70), "001");
  EXPECT_EQ(m.campos.at(123), "L0601QD");
  // The length 3 has to be given, because the header begins with a zero byte that would end a
  // plain C string.
  EXPECT_EQ(msg.substr(0, 3), std::string("\x00\x04\x56", 3));
}

TEST_F(Mensagens, VendaCredito48Tarja) {
  VendaCreditoTarja();
  std::string msg;
  ASSERT_EQ(Monta(48, &msg), 0);
  EXPECT_EQ(msg, Golden("venda_credito_48_tarja.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "0200");
  EXPECT_EQ(m.campos.at(35), kTrilha2);
  EXPECT_EQ(m.campos.at(48), "R11230N              SN03");
  // The log holds what was sent, the card masked; the build keeps the clear number.
  EXPECT_STREQ(CampoRegLog(&ctx_->areas.regLog, RLR_CARTAO), "476173******0010");
  EXPECT_STREQ(mc_.cartao, kCartao);
  EXPECT_STREQ(CampoRegLog(&ctx_->areas.regLog, RLR_ESTABELECIMENTO), "012345678901234");
  EXPECT_STREQ(CampoComplemento(&ctx_->areas.complemento, CLR_VALOR), "000000001000");
  // The stamps are zeros at the recorded positions, for the log insertion.
  ASSERT_NE(mc_.montagem.marcadores[MARCA_BIT11], nullptr);
  EXPECT_EQ(std::string(mc_.montagem.marcadores[MARCA_BIT11], 6), "000000");
  ASSERT_NE(mc_.montagem.marcadores[MARCA_BIT12], nullptr);
  EXPECT_EQ(std::string(mc_.montagem.marcadores[MARCA_BIT12], 6), "000000");
}

TEST_F(Mensagens, VendaCredito50Digitada) {
  VendaCreditoTarja();
  Requisicao(50, {"CPO:1"});
  strcpy(ctx_->dados.cartao, kCartao);
  std::string msg;
  ASSERT_EQ(Monta(50, &msg), 0);
  EXPECT_EQ(msg, Golden("venda_credito_50_digitada.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.campos.at(2), kCartao);
  EXPECT_EQ(m.campos.at(14), "2812");
  EXPECT_EQ(m.campos.count(35), 0u);
  // Behind the 27 characters of 003 a typed card still sends 020, filled with 20 blanks.
  EXPECT_EQ(m.campos.at(47).substr(27), "020020                    ");
}

TEST_F(Mensagens, VendaDebito32ComSaque) {
  VendaCreditoTarja();
  Requisicao(32, {"CPO:1"});
  // A cash-back sale of 1000 plus 1000 in cash. Bit 4 and the complement carry the total, 2000,
  // while the log record keeps the sale's 1000 and the cash goes in bit 54 and the additional
  // amount of the complement.
  strcpy(ctx_->dados.codigoProcessamento, "090000");
  strcpy(ctx_->dados.valorAdicional, "1000");
  strcpy(ctx_->dados.segundoValor, "000000002000");
  strcpy(ctx_->dados.pinBlocks[0], "0123456789ABCDEF");
  strcpy(ctx_->dados.ksn[0], "FFFF9876543210E00001");
  terminal_.replace(176, 3, "986");
  terminal_[59] = '1';
  std::string msg;
  ASSERT_EQ(Monta(32, &msg), 0);
  EXPECT_EQ(msg, Golden("venda_debito_32_saque.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.campos.at(3), "090000");
  EXPECT_EQ(m.campos.at(4), "000000002000");
  EXPECT_EQ(m.campos.at(54), "0040986D000000001000");
  // "CP", crypto, the code in 5, 14 blanks, PIN flag, prompt count, answers flag, then 061.
  EXPECT_EQ(m.campos.at(48), "CP0N123  " + std::string(14, ' ') + "N00N" + "06100501000");
  EXPECT_STREQ(CampoRegLog(&ctx_->areas.regLog, RLR_VALOR), "000000001000");
  EXPECT_STREQ(CampoComplemento(&ctx_->areas.complemento, CLR_VALOR), "000000002000");
  EXPECT_STREQ(CampoComplemento(&ctx_->areas.complemento, CLR_VALOR_ADICIONAL), "000000001000");
  const std::string registro = RegistroEnviado(msg);
  // "900101" are the six middle digits of the test card 4761739001010010, the part that masking
  // must remove. The other texts are the PIN block, the key serial number and the start of the
  // block with the security code.
  for (const char *segredo : {"900101", "0123456789ABCDEF", "FFFF9876543210E00001", "CP0N123"})
    EXPECT_EQ(registro.find(segredo), std::string::npos) << segredo;
}

TEST_F(Mensagens, RegistroDeAuditoriaDeUmaVendaComChip) {
  VendaCreditoTarja();
  ctx_->dados.flagChip = 1;
  strcpy(ctx_->dados.modoEntrada, "051");
  // Expiry, cryptogram, card number (5A), track 2 equivalent (57), holder name (5F20).
  strcpy(ctx_->dados.dadosChip,
         "5F24032812315A0847617390010100109F2608112233445566778857134761739001010010"
         "D28122011143804400000F5F200A54455354452F43415254");
  std::string msg;
  ASSERT_EQ(Monta(48, &msg), 0);
  // Makes sure the card number really is in the message; without this the search in the audit
  // record could succeed for lack of anything to hide.
  ASSERT_NE(msg.find("5A084761739001010010"), std::string::npos);
  const std::string registro = RegistroEnviado(msg);
  // Masking replaces characters and does not remove them, so the record has the length of the
  // frame and its positions still match.
  ASSERT_EQ(registro.size(), msg.size());
  // One search covers tag 5A as well as tag 57, since both values contain the same card number.
  // The next line looks for the holder's name in hexadecimal.
  EXPECT_EQ(registro.find("900101"), std::string::npos);
  EXPECT_EQ(registro.find("54455354452F43415254"), std::string::npos);
  // Only the values are hidden: the cryptogram right behind the card number is not card data.
  EXPECT_NE(registro.find("9F26081122334455667788"), std::string::npos);
  EXPECT_EQ(std::string(CampoComplemento(&ctx_->areas.complemento, CLR_CRIPTOGRAMA), CLR_CRIPTOGRAMA_TAM), "1122334455667788");
}

TEST_F(Mensagens, RegistroDeAuditoriaSemDadosDeCartao) {
  VendaCreditoTarja();
  strcpy(ctx_->dados.trilha1, "B4761739001010010^TESTE/CARTAO^2812201");
  // Lets track 1 into bit 45, so that the holder's name is in the message and its absence from the
  // record means something.
  issuer_[25] = '1';
  strcpy(ctx_->dados.pinBlocks[0], "0123456789ABCDEF");
  strcpy(ctx_->dados.ksn[0], "FFFF9876543210E00001");
  const char *textos[] = {"PRIMEIRO", "SEGUNDO", "TERCEIRO", "QUARTO"};
  for (int i = 0; i < 4; ++i) strcpy(ctx_->dados.textosTag023e024[i], textos[i]);
  std::string msg;
  ASSERT_EQ(Monta(48, &msg), 0);
  const std::string registro = RegistroEnviado(msg);
  ASSERT_EQ(registro.size(), msg.size());
  for (const char *segredo :
       {"900101", "0123456789ABCDEF", "FFFF9876543210E00001", "R1123", "TESTE/CARTAO", "PRIMEIRO", "QUARTO"})
    EXPECT_EQ(registro.find(segredo), std::string::npos) << segredo;
  // The masking must touch only the audit's copy. These two searches are made in the message
  // itself, which still needs the PIN block and the texts of 023 (8 and 7 characters, length 015)
  // and 024 (8 and 6, length 014).
  EXPECT_NE(msg.find("0123456789ABCDEF"), std::string::npos);  // the host gets it all
  EXPECT_NE(msg.find("023015PRIMEIROSEGUNDO024014TERCEIROQUARTO"), std::string::npos);
  // Seven characters: the three bytes of the header and the four of the MTI.
  EXPECT_EQ(registro.substr(0, 7), msg.substr(0, 7));          // header and MTI stay readable
}

TEST_F(Mensagens, RegistroDeAuditoriaDeUmaVendaDigitada) {
  VendaCreditoTarja();
  Requisicao(50, {"CPO:1"});
  strcpy(ctx_->dados.cartao, kCartao);
  strcpy(ctx_->dados.codigoSeguranca, "9876");
  issuer_[52] = '1';  // the security code travels in 47's sub-element 030
  std::string msg;
  ASSERT_EQ(Monta(50, &msg), 0);
  EXPECT_NE(msg.find("0300049876"), std::string::npos);
  const std::string registro = RegistroEnviado(msg);
  ASSERT_EQ(registro.size(), msg.size());
  EXPECT_EQ(registro.find("900101"), std::string::npos);
  // The code was chosen so that it does not occur in the card number; otherwise finding "9876"
  // would not prove that the security code had leaked.
  EXPECT_EQ(registro.find("9876"), std::string::npos);
  // The first 6 and the last 4 digits of the card stay readable.
  EXPECT_NE(registro.find("476173"), std::string::npos);
  EXPECT_NE(registro.find("0010"), std::string::npos);
}

// The service-order status: the request's fields 3 to 8, the merchant's registration, the local
// date and time, in 163 characters; the whole 9600 as the golden.
TEST_F(Mensagens, Status9600) {
  Requisicao(107, {"40", "", "PP0000000000000000A1", "12345678", "V1.02", "MODELO-X", "ABC", "FABRICANTE"});
  strcpy(ctx_->dados.serialPinpad, "PP123456");
  strcpy(config_.nome, "LOJA TESTE");
  strcpy(config_.endereco, "RUA A 1");
  strcpy(config_.telefone, "1133334444");
  std::string msg;
  ASSERT_EQ(Monta(107, &msg), 0);
  EXPECT_EQ(msg, Golden("status_9600.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "9600");
  // Sub-element 002 has 20 characters and 080 has 131: serial 8, version 5, name, address and
  // telephone 20 each, date and time 10, model 20, "ABC" in 8 and manufacturer 20. With two
  // headings of six digits the field reaches 163. The date is written day, month, year.
  EXPECT_EQ(m.campos.at(48), "002020PP0000000000000000A1080131" "12345678" "V1.02"
                             "LOJA TESTE          RUA A 1             1133334444          "
                             "141226" "1000" "MODELO-X            " "ABC     " "FABRICANTE          ");
  EXPECT_EQ(m.campos.at(124), "PP123456            ");
}

// The PIN-pad initialisation: the third field from its 21st character in a 246-character block
// with the module version at 120 and the PIN-pad's own text at 216.
TEST_F(Mensagens, Inicializacao0800DoPinpad) {
  // The first 20 characters are dropped, which leaves 130; 116 blanks bring the block to 246.
  const std::string dados = std::string(20, 'S') + std::string(100, 'a') + std::string(30, 'b');
  std::string bloco = dados.substr(20) + std::string(246 - 130, ' ');
  // The version overwrites positions 120 to 127, where the request's own text has 'b', so the
  // module's version wins over what the request sent.
  bloco.replace(120, 8, "6.1.3.24");
  for (const bool comDpin : {false, true}) {
    SCOPED_TRACE(comDpin);
    std::vector<std::string> textos = {"39", "", dados};
    if (comDpin) textos.push_back("DPIN:PP123456;XX;T3;T4;ABREDECARD0102030405;1.08;D7");
    Requisicao(106, textos);
    strcpy(ctx_->dados.serialPinpad, "PP123456");
    std::string esperado = bloco;
    // Taken from the fifth part of "DPIN:", without its first two characters and cut at twelve:
    // "ABREDECARD0102030405" gives "REDECARD0102". Without "DPIN:" the place stays blank.
    if (comDpin) esperado.replace(216, 12, "REDECARD0102");
    std::string msg;
    ASSERT_EQ(Monta(106, &msg), 0);
    const isoteste::Mensagem m = Le(msg);
    EXPECT_EQ(m.mti, "0800");
    EXPECT_EQ(m.campos.at(3), "910000");
    EXPECT_EQ(m.campos.at(48), "002020PP123456            084246" + esperado);
  }
}

// The key injection: 019 and 018 from the request's 264 characters, neither in the sent-frame
// audit; another length is refused.
TEST_F(Mensagens, Carga0800DeChaves) {
  // 4 + 4 + 128 + 128 characters make 264. "K019" goes in sub-element 019, the four 'x' are left
  // out, and the last 256 go in 018.
  const std::string injetor = "K019" + std::string(4, 'x') + std::string(128, 'A') + std::string(128, 'B');
  Requisicao(103, {"51", "", injetor});
  std::string msg;
  ASSERT_EQ(Monta(103, &msg), 0);
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "0800");
  EXPECT_EQ(m.campos.at(47), "019004K019018256" + injetor.substr(8));
  const std::string registro = RegistroEnviado(msg);
  ASSERT_EQ(registro.size(), msg.size());
  EXPECT_EQ(registro.find("K019"), std::string::npos);
  EXPECT_EQ(registro.find("AAAAAAAA"), std::string::npos);
  EXPECT_EQ(registro.find("BBBBBBBB"), std::string::npos);
  // One character short, 263 in all, is enough for a refusal.
  Requisicao(103, {"51", "", injetor.substr(1)});
  EXPECT_EQ(Monta(103, &msg), MONTA_DADOS_INVALIDOS_PDV);
}

}  // namespace

namespace {

// Adds the records that reversals, confirmations and probe answers are built from. The build
// context gets pointers to members of the fixture, so the records live as long as the test that
// uses them.
class MensagensDesfazimento : public Mensagens {
 protected:
  // The reversal record of a code-48 sale whose answer never came (state 1).
  void Reversao(uint8_t codigo, uint8_t estado) {
    desfazimento_ = RegDesfazimento{};
    // Fills the record with the common sale first; the fields about the reversed transaction are
    // written afterwards, so that they are not overwritten.
    LogVenda(&desfazimento_.regLog, &desfazimento_.complemento, codigo);
    desfazimento_.regLog.bytes[RLR_CODIGO_DESFEITO] = codigo;
    desfazimento_.regLog.bytes[RLR_ESTADO] = estado;
    GravaCampoRegLog(&desfazimento_.regLog, RLR_MTI_DESFEITO, 4, "0200");
    GravaCampoRegLog(&desfazimento_.regLog, RLR_NSU_DESFEITO, 6, "000777");
    GravaCampoRegLog(&desfazimento_.regLog, RLR_VALIDADE, 4, "2812");
    mc_.desfazimento = &desfazimento_;
  }
  // The host's 0600 about the finished sale of NSU 000777, as the probe's builders see it.
  void Sonda() {
    leitura_ = IsoLeitura{};
    // Each field is a pointer and a length into a literal, as a received message would be split,
    // so nothing has to be stored elsewhere.
    leitura_.campos[11] = {"000777", 6};
    leitura_.campos[12] = {"100000", 6};
    leitura_.campos[13] = {"1214", 4};
    leitura_.campos[42] = {"012345678901234", 15};
    sondado_ = RegLogRedecard{};
    LogVenda(&sondado_, &ctx_->areas.complemento);
    sondado_.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
    mc_.sonda = &leitura_;
    mc_.registroSondado = &sondado_;
  }
  // The EMV result of another sale of the company (second GENERATE AC data kEmvOutra, script
  // results kIsrOutra) in today's control file: its record number (0 when it was not written)
  // and its 18-character context in *contexto.
  static constexpr char kEmvOutra[] = "9F26081122334455667788", kIsrOutra[] = "9F18040000000100";
  uint32_t ResultadoEmvDeOutraVenda(std::string *contexto) {
    RegLogRedecard outro{};
    ComplementoLogRedecard comp{};
    LogVenda(&outro, &comp);
    GravaCampoRegLog(&outro, RLR_EMPRESA, RLR_EMPRESA_TAM, "00000001");
    GravaCampoComplemento(&comp, CLR_DATA_INSERCAO, 4, "1214");
    char lido[TAM_CONTEXTO_EMV];
    const std::string emv = kEmvOutra, isr = kIsrOutra;
    if (InsereRegResultEmv(&outro, &comp, static_cast<int32_t>(emv.size()), emv.c_str(),
                           static_cast<int32_t>(isr.size()), isr.c_str(), lido) != 1)
      return 0;
    // The context has a fixed length and is not terminated, so it is copied by size.
    contexto->assign(lido, TAM_CONTEXTO_EMV);
    return RegistroEmvComplemento(&comp);
  }
  // A waiting EMV send entry of today's control file.
  static EntradaTabEnvioEmv EntradaEnvio(const char *nsu, uint32_t registro) {
    EntradaTabEnvioEmv e{};
    memcpy(e.data, "1214", 4);
    memcpy(e.chave, nsu, 6);
    // The record number is kept as four bytes in little-endian order inside the entry, whatever
    // the machine's own order.
    QD_PutUInt32Le(e.registro, registro);
    e.estado = ENVIO_EMV_AGUARDANDO;
    return e;
  }
  RegDesfazimento desfazimento_{};
  IsoLeitura leitura_{};
  RegLogRedecard sondado_{};
  // The header bytes for messages built by MTI in these tests, where the test passes the header
  // itself.
  const uint8_t nii_[3] = {0x00, 0x01, 0x23};
};

TEST_F(MensagensDesfazimento, Desfazimento0420DeUma0200) {
  Reversao(48, ESTADO_PENDENTE);
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  EXPECT_EQ(msg, Golden("desfazimento_0420.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.campos.at(39), "87");
  // "0200", the reversed NSU 000777, date 1214, time 100000, the acquirer id 476173 in 11 digits
  // and a second id of zeros: the original sale as the host knows it.
  EXPECT_EQ(m.campos.at(90), "020000077712141000004761730000000000000000");
  EXPECT_EQ(m.campos.count(48), 0u);
  // A transaction never sent is reversed with "86".
  Reversao(48, ESTADO_NAO_ENVIADA);
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  EXPECT_EQ(Le(msg).campos.at(39), "86");
}

TEST_F(MensagensDesfazimento, Desfazimento0420DeUmaPreAutorizacaoLevaSoPAEOIndicadorDaEmpresa) {
  Reversao(16, ESTADO_PENDENTE);
  empresa_.chavesA.tdes.tipo = 1;
  empresa_.chavesB.tdes.tipo = 1;
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  // "PA" followed by the indicator S3. With no card request behind a reversal the indicator comes
  // from the company's keys, both 3DES marks being set just above.
  EXPECT_EQ(Le(msg).campos.at(48), "PAS3");
}

// The complement keeps the cash-back amount: the reversal sends the sale's 20 characters again.
TEST_F(MensagensDesfazimento, Desfazimento0420DeUmaCompraComSaqueRefazOBit54) {
  terminal_.replace(176, 3, "986");
  // The characters ' ' and '#' are codes 32 and 35. Those two rebuild bit 54 from the complement;
  // code 48 goes without it although its complement holds the same amount.
  for (const uint8_t codigo : {uint8_t(' '), uint8_t('#'), uint8_t(48)}) {
    Reversao(codigo, ESTADO_PENDENTE);
    GravaCampoComplemento(&desfazimento_.complemento, CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM - 1,
                          "000000001000");
    std::string msg;
    ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0) << int(codigo);
    const isoteste::Mensagem m = Le(msg);
    const auto b54 = m.campos.find(54);
    EXPECT_EQ(b54 == m.campos.end() ? "" : b54->second, codigo == 48 ? "" : "0040986D000000001000") << int(codigo);
  }
}

TEST_F(MensagensDesfazimento, Desfazimento9300SemBlocoCifradoNaoTemBit47) {
  Reversao(48, ESTADO_PENDENTE);
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "9300", nii_), 0);
  EXPECT_EQ(msg, Golden("desfazimento_9300.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.campos.at(3), "293000");
  EXPECT_EQ(m.campos.at(39), "05");
  EXPECT_EQ(m.campos.count(47), 0u);
  // With the company's data key the block of the reversed NSU and amount goes in 015.
  strcpy(empresa_.chavesB.tdes.chave, "0123456789ABCDEFFEDCBA9876543210");
  ASSERT_EQ(Monta(0, &msg, "9300", nii_), 0);
  char bloco[17];
  ASSERT_EQ(Cifra3DesChaveEmpresa(empresa_.chavesB.tdes.chave, "000000001000", "000777", bloco), 1);
  EXPECT_EQ(Le(msg).campos.at(47), std::string("015016") + bloco);
}

TEST_F(MensagensDesfazimento, Confirmacao0202) {
  LogVenda(&ctx_->areas.regLog, &ctx_->areas.complemento);
  std::string msg;
  ASSERT_EQ(Confirma(48, &msg), 0);
  EXPECT_EQ(msg, Golden("confirmacao_0202.txt"));
  EXPECT_EQ(Le(msg).campos.at(127), "123456789");
}

TEST_F(MensagensDesfazimento, Confirmacao9062) {
  LogVenda(&ctx_->areas.regLog, &ctx_->areas.complemento, 99);
  std::string msg;
  // Code 99 is confirmed with 9062 where the code-48 sale is confirmed with 0202; both read the
  // log record filled by LogVenda.
  ASSERT_EQ(Confirma(99, &msg), 0);
  EXPECT_EQ(msg, Golden("confirmacao_9062.txt"));
  EXPECT_EQ(Le(msg).mti, "9062");
}

TEST_F(MensagensDesfazimento, RespostaDaSonda0610) {
  // The host's 0600 asks about the sale of NSU 000777.
  Sonda();
  leitura_.campos[127] = {"123456789", 9};
  // A reference, not a copy: the build context points at the same record, so each change of state
  // below is seen by the next build.
  RegLogRedecard &sondado = sondado_;
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "0610"), 0);
  EXPECT_EQ(msg, Golden("sonda_0610.txt"));
  const isoteste::Mensagem m = Le(msg, 0);
  EXPECT_EQ(m.campos.at(39), "00");
  EXPECT_EQ(m.campos.count(125), 0u);
  // A transaction still pending answers "09" and is told to the audit trace.
  Canais canais;
  sondado.bytes[RLR_ESTADO] = ESTADO_PENDENTE;
  ASSERT_EQ(Monta(0, &msg, "0610"), 0);
  EXPECT_EQ(Le(msg, 0).campos.at(39), "09");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Existe transacao REDECARD pendente."), 1);
  const struct {
    uint8_t estado;
    uint8_t flag9300;
    const char *resposta;
  } casos[] = {{ESTADO_APROVADA, 0, "77"}, {ESTADO_DESFEITA, 1, "05"}, {ESTADO_DESFEITA, 0, "86"},
               {ESTADO_NAO_ENVIADA, 0, "86"}, {ESTADO_PENDENTE_NAO_CONFIRMADA, 0, "86"},
               {ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR, 0, "86"},
               {ESTADO_ESTORNO_CONTA_CONFIRMADO, 0, "78"}};
  for (const auto &c : casos) {
    sondado.bytes[RLR_ESTADO] = c.estado;
    sondado.bytes[RLR_DESFAZ_9300] = c.flag9300;
    ASSERT_EQ(Monta(0, &msg, "0610"), 0);
    EXPECT_EQ(Le(msg, 0).campos.at(39), c.resposta) << int(c.estado);
  }
  // A stored response of "80" is passed on as it is, although the state left by the loop would by
  // itself answer "78".
  GravaCampoRegLog(&sondado, RLR_RESPOSTA, 2, "80");
  ASSERT_EQ(Monta(0, &msg, "0610"), 0);
  EXPECT_EQ(Le(msg, 0).campos.at(39), "80");
}

// A probed transaction without a control record of its own carries the company's first pending
// EMV result: an entry whose record cannot be read leaves the table, the one sent is marked.
TEST_F(MensagensDesfazimento, SondaSemRegistroDeControleLevaOResultadoEmvPendente) {
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  const std::string emv = kEmvOutra, isr = kIsrOutra;
  std::string ctx;
  const uint32_t registro = ResultadoEmvDeOutraVenda(&ctx);
  ASSERT_NE(registro, 0u);
  // The first entry points to record 999, which was never written, and stands before the good one.
  // The build has to drop it and go on, after which the good entry is at position 0 and the count
  // is 1.
  EntradaTabEnvioEmv tabela[2] = {EntradaEnvio("000555", 999),  // no such record
                                   EntradaEnvio("000777", registro)};
  empresa_.tabEnvioEmv = tabela;
  empresa_.numEnvioEmv = 2;

  Sonda();
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "0610"), 0);
  const std::string b47 = Le(msg, 0).campos.at(47);
  // 010 holds 40 characters, 18 of context and the 22 of the GENERATE AC data. 011 follows with
  // 34, again 18 of context and then the 16 of the script results.
  EXPECT_EQ(b47.substr(0, 6), "010040");
  EXPECT_EQ(b47.substr(6 + 18, emv.size()), emv);
  EXPECT_EQ(b47.substr(6 + 40, 6), "011034");
  EXPECT_EQ(b47.substr(b47.size() - isr.size()), isr);
  ASSERT_EQ(empresa_.numEnvioEmv, 1u);
  EXPECT_EQ(std::string(tabela[0].chave, 6), "000777");
  EXPECT_EQ(tabela[0].estado, ENVIO_EMV_ENVIADO);
  // The table is a local array of this test. The company must not keep a pointer to it once the
  // test body has ended, because TearDown still runs afterwards.
  empresa_.tabEnvioEmv = nullptr;
  empresa_.numEnvioEmv = 0;
  FechaTodosArqControle();
}

// An earlier chip result found waiting goes in bit 47 of the next financial request, after 003,
// and in the 0420 of a reversed transaction that keeps no control record of its own. The
// builders leave marking the entry to whoever sends.
TEST_F(MensagensDesfazimento, ResultadoEmvPendenteVaiNaRequisicaoENo0420) {
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  const std::string emv = kEmvOutra, isr = kIsrOutra;
  std::string ctx;
  const uint32_t registro = ResultadoEmvDeOutraVenda(&ctx);
  ASSERT_NE(registro, 0u);
  EntradaTabEnvioEmv entrada = EntradaEnvio("000555", registro);
  // Both sub-elements repeat the context of the sale the result belongs to, which lets the host
  // assign it although it travels with another transaction.
  const std::string esperado = "010040" + ctx + emv + "011034" + ctx + isr;

  VendaCreditoTarja();
  std::string msg;
  // First without a pending entry: the stored result alone must not appear in the message, only
  // one handed over through envioEmvPendente.
  ASSERT_EQ(Monta(48, &msg), 0);
  EXPECT_EQ(Le(msg).campos.at(47).find("010040"), std::string::npos);
  mc_.envioEmvPendente = &entrada;
  ASSERT_EQ(Monta(48, &msg), 0);
  std::string b47 = Le(msg).campos.at(47);
  EXPECT_EQ(b47.substr(0, 3), "003");
  EXPECT_EQ(b47.substr(27, esperado.size()), esperado);

  Reversao(48, ESTADO_PENDENTE);
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  b47 = Le(msg).campos.at(47);
  EXPECT_EQ(b47.substr(27, esperado.size()), esperado);
  // Still waiting after two builds, in contrast to the probe answer, which marks the entry itself.
  EXPECT_EQ(entrada.estado, ENVIO_EMV_AGUARDANDO);

  // A reversed transaction with a control record of its own sends that one instead.
  const std::string proprio = "9F2608AABBCCDDEEFF0011";
  // Company and insertion date have to be in the records before InsereRegResultEmv, which takes
  // the place of the control record from them. The pending entry is still set, so the result shows
  // that the transaction's own record comes first.
  GravaCampoRegLog(&desfazimento_.regLog, RLR_EMPRESA, RLR_EMPRESA_TAM, "00000001");
  GravaCampoComplemento(&desfazimento_.complemento, CLR_DATA_INSERCAO, 4, "1214");
  char lido[TAM_CONTEXTO_EMV];
  ASSERT_EQ(InsereRegResultEmv(&desfazimento_.regLog, &desfazimento_.complemento,
                               static_cast<int32_t>(proprio.size()), proprio.c_str(), 0, "", lido),
            1);
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  b47 = Le(msg).campos.at(47);
  EXPECT_EQ(b47.substr(27, 6), "010040");
  EXPECT_EQ(b47.substr(27 + 6 + 18, proprio.size()), proprio);
  EXPECT_EQ(b47.find(kEmvOutra), std::string::npos);
  FechaTodosArqControle();
}

TEST_F(MensagensDesfazimento, Tag010AcimaDe600NaoVai) {
  // A control record whose second GENERATE AC data have 601 characters.
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  Reversao(48, ESTADO_PENDENTE);
  GravaCampoRegLog(&desfazimento_.regLog, RLR_EMPRESA, RLR_EMPRESA_TAM, "00000001");
  Canais canais;
  char contexto[TAM_CONTEXTO_EMV];
  // 601 is the first length above the limit of 600. The script results have their normal 16
  // characters, which shows that 011 is still sent when 010 is dropped.
  std::string emv(601, 'A'), isr = "9F1804000000010";
  isr.push_back('0');
  GravaCampoComplemento(&desfazimento_.complemento, CLR_DATA_INSERCAO, 4, "1214");
  ASSERT_EQ(InsereRegResultEmv(&desfazimento_.regLog, &desfazimento_.complemento,
                               static_cast<int32_t>(emv.size()), emv.c_str(), static_cast<int32_t>(isr.size()),
                               isr.c_str(), contexto),
            1);
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "0420", nii_), 0);
  // 003, then 011 with the 18 characters of context and the 16 of the script results.
  const std::string b47 = Le(msg).campos.at(47);
  EXPECT_EQ(b47.size(), 27u + 6 + 18 + 16);
  EXPECT_EQ(b47.substr(27, 6), "011034");
  EXPECT_EQ(b47.substr(27 + 6 + 18), isr);
  // Leaving out the sub-element must not pass in silence: the trace gives the length that was
  // found.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Tam emv 2ndGac=601 > 600, nao enviou tag10"), 1);
  FechaTodosArqControle();
}

// ---- What the builders do differently on L0503 ----------------------------------------------

// One build on both layouts: the same transaction, the field looked at (a part of it from `de`,
// `n` characters; n 0: the whole field), and per layout the build's status and the field's
// value (null: the field is absent).
struct Diferenca {
  const char *nome;
  // Gets the build context and the reversal record as well as the request, since a case may
  // concern a request, a reversal or a confirmation.
  std::function<void(ContextoRedecard *, ContextoMontaRedecard *, RegDesfazimento *)> prepara;
  uint8_t codigo;     // built by code, or
  const char *mti;    // by MTI (the reversal's header given), or
  bool confirmacao;   // the confirmation of the log record's code
  int bit;
  size_t de, n;
  // Both layouts' results stand side by side in one row, so a difference can be read directly. A
  // status other than 0 goes with a null value, because no message is looked at then.
  int status0601;
  const char *valor0601;
  int status0503;
  const char *valor0503;
};

// Runs the same tables once per layout. The parameter is the layout itself, and Confere picks the
// expected column by comparing its address.
class DiferencasLayout : public MensagensDesfazimento,
                         public ::testing::WithParamInterface<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    MensagensDesfazimento::SetUp();
    // Set after the base class has prepared the context. Confere calls SetUp for each row, so the
    // layout is put back every time the fixture is renewed.
    ctx_->layout = GetParam();
  }
  void Confere(const std::vector<Diferenca> &casos) {
    const bool l0503 = GetParam() == &LAYOUT_L0503;
    for (const Diferenca &c : casos) {
      SCOPED_TRACE(c.nome);
      TearDown();
      SetUp();
      VendaCreditoTarja();
      Requisicao(c.codigo, {"CPO:1"});
      Reversao(48, ESTADO_PENDENTE);
      // Gives confirmations a log record of the row's code. The reversal record is always prepared
      // too, so one loop serves the three ways of building and a row changes only what it needs.
      LogVenda(&ctx_->areas.regLog, &ctx_->areas.complemento, c.codigo);
      if (c.prepara) c.prepara(ctx_, &mc_, &desfazimento_);
      std::string msg;
      // A confirmation reads the log record; the others go through Monta, by code when no MTI is
      // given. The header is passed only together with an MTI.
      const int st = c.confirmacao ? Confirma(c.codigo, &msg) : Monta(c.codigo, &msg, c.mti, c.mti ? nii_ : nullptr);
      ASSERT_EQ(st, l0503 ? c.status0503 : c.status0601);
      if (st != 0) continue;
      const isoteste::Mensagem m = Le(msg);
      const char *esperado = l0503 ? c.valor0503 : c.valor0601;
      const auto campo = m.campos.find(c.bit);
      if (esperado == nullptr) {
        EXPECT_EQ(campo, m.campos.end());
        continue;
      }
      ASSERT_NE(campo, m.campos.end());
      EXPECT_EQ(c.n == 0 ? campo->second : campo->second.substr(c.de, c.n), esperado);
    }
  }
};

// The layout's label becomes part of the test's name, so a failure says on which layout it
// happened.
INSTANTIATE_TEST_SUITE_P(Layouts, DiferencasLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const auto &info) { return std::string(info.param->etiqueta); });

// Both layouts hide the texts of 023 and 024 and the key serial number of 016 in the audit.
TEST_P(DiferencasLayout, TextosDe023e024EKsnMascaradosNaAuditoria) {
  VendaCreditoTarja();
  strcpy(ctx_->dados.pinBlocks[0], "0123456789ABCDEF");
  strcpy(ctx_->dados.ksn[0], "FFFF9876543210E00001");
  strcpy(ctx_->dados.textosTag023e024[0], "PRIMEIRO");
  strcpy(ctx_->dados.textosTag023e024[3], "QUARTO");
  std::string msg;
  ASSERT_EQ(Monta(48, &msg), 0);
  // With one text in each pair, slot 0 alone gives 023 and slot 3 alone gives 024.
  EXPECT_NE(msg.find("023008PRIMEIRO024006QUARTO"), std::string::npos);
  const std::string registro = RegistroEnviado(msg);
  ASSERT_EQ(registro.size(), msg.size());
  for (const char *segredo : {"PRIMEIRO", "QUARTO", "FFFF9876543210E00001"})
    EXPECT_EQ(registro.find(segredo), std::string::npos) << segredo;
}

TEST_P(DiferencasLayout, ConstrutoresDaRequisicao) {
  // A debit sale whose "TRN:" says it pays a bill; the company's bill-payment merchant number.
  const auto debitoPagaConta = [this](const char *segundo) {
    return [this, segundo](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
      // Replaces the plain request made by Confere, because the "TRN:58" that marks the bill has
      // to be among its texts.
      Requisicao(32, {"CPO:1", "TRN:58"});
      strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
      strcpy(config_.estabelecimentoCarne, segundo);
    };
  };
  const auto servico = [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
    // The build is still asked for code 48; only the code in the request changes. L0601 then sends
    // the request's processing code, L0503 the 003000 of the row.
    c->dados.codigoTrn = 0x41;
    strcpy(c->dados.codigoProcessamento, "123456");
  };
  Confere({
      {"bit 3 de um servico diferido", servico, 48, nullptr, false, 3, 0, 0, 0, "123456", 0, "003000"},
      {"bit 3 de uma venda parcelada", [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         strcpy(c->dados.codigoProcessamento, "003010");
       }, 48, nullptr, false, 3, 0, 0, 0, "003010", 0, "003000"},
      {"bit 61 sem contato", [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         c->dados.semContato = '1';
       }, 48, nullptr, false, 61, 0, 0, 0, "00000000003", 0, "00000000008"},
      {"bit 14 de chip em fall-back com validade diferente", [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         c->dados.flagChip = 1;
         c->dados.marcaFallback = 1;
         strcpy(c->dados.modoEntrada, "051");
         // The chip says 3012 and the card 2812. L0601 passes over the difference in a fall-back
         // and sends the card's date; L0503 compares them even so and refuses.
         strcpy(c->dados.dadosChip, "5F2403301231");
       }, 48, nullptr, false, 14, 0, 0, 0, "2812", ERRO_DATA_INVALIDA, nullptr},
      {"bit 14 de chip cifrado com validade diferente", [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         c->dados.flagChip = 1;
         c->dados.indicadorCriptografia = '6';
         strcpy(c->dados.modoEntrada, "051");
         strcpy(c->dados.dadosChip, "5F2403301231");
       }, 48, nullptr, false, 14, 0, 0, 0, "2812", ERRO_DATA_INVALIDA, nullptr},
      {"bloco do 9600", [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         // The offset 26 skips sub-element 002 with its heading (6 + 20). What is compared is the
         // heading of 080, whose length is 131 on L0601 and 157 on L0503.
         c->dados.codigoTrn = 107;
       }, 107, nullptr, false, 48, 26, 6, 0, "080131", 0, "080157"},
      {"versao no bloco do pinpad", nullptr, 106, nullptr, false, 48, 152, 8, 0, "6.1.3.24", 0, "6.1.3.24"},
      {"debito que paga conta sem segundo estabelecimento", debitoPagaConta(""), 32, nullptr, false, 42, 0, 0,
       0, "012345678901234", MONTA_ESTAB_INDEFINIDO, nullptr},
      {"debito que paga conta com segundo estabelecimento", debitoPagaConta("999"), 32, nullptr, false, 42, 0, 0,
       0, "000000000000999", 0, "000000000000999"},
      // L0503 wants the merchant-table entry valid even when the bill-payment number is sent.
      {"debito que paga conta sem estabelecimento da tabela", [&](ContextoRedecard *c, ContextoMontaRedecard *m,
                                                                  RegDesfazimento *d) {
         // Builds on the case with a bill-payment number and then blanks the company's own. L0601
         // sends 999 all the same; L0503 checks the company's number first and stops.
         debitoPagaConta("999")(c, m, d);
         memset(c->empresaAtual->confEmpresa + 180, ' ', 15);
       }, 32, nullptr, false, 42, 0, 0, 0, "000000000000999", MONTA_ESTAB_INDEFINIDO, nullptr},
      // A refund of a debit sale that paid a bill carries the mark it took over, without "TRN:".
      {"estorno de debito que pagou conta", [this](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         // The mark stands in the request without any "TRN:". L0601 does not act on it and keeps
         // the company's merchant number; L0503 sends the bill-payment number 777.
         c->dados.pagamentoContaDebito = '1';
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
         strcpy(config_.estabelecimentoCarne, "777");
       }, 32, nullptr, false, 42, 0, 0, 0, "012345678901234", 0, "000000000000777"},
      {"estorno de debito que pagou conta sem segundo estabelecimento",
       [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
         c->dados.pagamentoContaDebito = '1';
         strcpy(c->dados.pinBlocks[0], "0123456789ABCDEF");
       }, 32, nullptr, false, 42, 0, 0, 0, "012345678901234", MONTA_ESTAB_INDEFINIDO, nullptr},
  });
  // The L0503 debit sale that paid a bill keeps the debit payment means in its record, which its
  // refund takes over; L0601 leaves the byte alone.
  TearDown();
  SetUp();
  VendaCreditoTarja();
  Requisicao(32, {"CPO:1", "TRN:58"});
  strcpy(ctx_->dados.pinBlocks[0], "0123456789ABCDEF");
  strcpy(config_.estabelecimentoCarne, "999");
  // Cleared first, so that a '3' found after the build was written by the build, and a 0 shows
  // that nothing touched the byte.
  ctx_->areas.regLog.bytes[RLR_MEIO_PAGAMENTO] = 0;
  std::string msg;
  ASSERT_EQ(Monta(32, &msg, nullptr, nullptr), 0);
  EXPECT_EQ(ctx_->areas.regLog.bytes[RLR_MEIO_PAGAMENTO], GetParam() == &LAYOUT_L0503 ? '3' : 0);
}

TEST_P(DiferencasLayout, ConstrutoresDoDesfazimentoEDaConfirmacao) {
  const auto contaEmDinheiro = [](ContextoRedecard *, ContextoMontaRedecard *, RegDesfazimento *d) {
    // 'G' is code 71, a bill payment, and '1' means paid in cash. L0601 then leaves out bits 22,
    // 32 and 61 and sends the bill block in 48; L0503 builds the reversal as for a card sale.
    d->regLog.bytes[RLR_CODIGO_DESFEITO] = 'G';
    d->regLog.bytes[RLR_MEIO_PAGAMENTO] = '1';
  };
  const auto confirmaContaEmDinheiro = [](ContextoRedecard *c, ContextoMontaRedecard *, RegDesfazimento *) {
    c->areas.regLog.bytes[RLR_MEIO_PAGAMENTO] = '1';
    // The complement says 500 while the log record says 1000. Two different amounts show where bit
    // 4 comes from: L0601 takes the record's, L0503 the complement's.
    GravaCampoComplemento(&c->areas.complemento, CLR_VALOR, 12, "000000000500");
  };
  // Sets the MTI and the code independently, to pairs that contradict each other. MTI 0100 with
  // code 48 and 0200 with code 16 show that L0601 marks a pre-authorisation in bit 61 by the code
  // and L0503 by the MTI.
  const auto desfeitoMti = [](const char *mti, uint8_t codigo) {
    return [mti, codigo](ContextoRedecard *, ContextoMontaRedecard *, RegDesfazimento *d) {
      d->regLog.bytes[RLR_CODIGO_DESFEITO] = codigo;
      GravaCampoRegLog(&d->regLog, RLR_MTI_DESFEITO, 4, mti);
    };
  };
  Confere({
      {"bit 11 de um servico diferido desfeito", [](ContextoRedecard *, ContextoMontaRedecard *, RegDesfazimento *d) {
         d->regLog.bytes[RLR_CODIGO_DESFEITO] = 0x41;
         GravaCampoRegLog(&d->regLog, RLR_NSU_DESFEITO, 6, "000999");
       }, 0, "0420", false, 11, 0, 0, 0, "000999", 0, "000777"},
      {"bit 12 do desfazimento", [](ContextoRedecard *, ContextoMontaRedecard *, RegDesfazimento *d) {
         GravaCampoRegLog(&d->regLog, RLR_HORA, 6, "093000");
       }, 0, "0420", false, 12, 0, 0, 0, "093000", 0, "100000"},
      {"bit 22 de conta em dinheiro desfeita", contaEmDinheiro, 0, "0420", false, 22, 0, 0, 0, nullptr, 0, "021"},
      {"bit 32 de conta em dinheiro desfeita", contaEmDinheiro, 0, "0420", false, 32, 0, 0, 0, nullptr, 0, "476173"},
      {"bit 48 de conta em dinheiro desfeita", contaEmDinheiro, 0, "0420", false, 48, 0, 2, 0, "PC", 0, nullptr},
      {"bit 61 de conta em dinheiro desfeita", contaEmDinheiro, 0, "0420", false, 61, 0, 0, 0, nullptr, 0, "00000000008"},
      {"bit 61 de um 0100 desfeito", desfeitoMti("0100", 48), 0, "0420", false, 61, 0, 0, 0, "00000000008", 0, "00000040008"},
      {"bit 61 de um 0200 de codigo 16 desfeito", desfeitoMti("0200", 16), 0, "0420", false, 61, 0, 0, 0, "00000040008", 0, "00000000008"},
      {"bit 4 da confirmacao de conta", confirmaContaEmDinheiro, 71, nullptr, true, 4, 0, 0, 0, "000000001000", 0, "000000000500"},
      {"bit 22 da confirmacao de conta", confirmaContaEmDinheiro, 71, nullptr, true, 22, 0, 0, 0, nullptr, 0, "021"},
      {"bit 32 da confirmacao de conta", confirmaContaEmDinheiro, 71, nullptr, true, 32, 0, 0, 0, nullptr, 0, "476173"},
      {"bit 7 da confirmacao de servico diferido", nullptr, 0x41, nullptr, true, 7, 0, 4, 0, "1214", 0, "1214"},
  });
}

// ---- L0503 bill payments -----------------------------------------------------------------------

constexpr char kCodigoBarras[] = "23793381286000000012345678901234567890123456";  // 44 digits
// The short form of a typed line. Sent as it is it would not have the 47 characters expected of a
// typed line, so the builder fills it in the middle: 33 + 7 zeros + 7.
constexpr char kLinha40[] = "2379338128600000001234567890123456789012";      // typed, 40
// kLinha40 brought to 47: its first 33 characters, then '0's, its last 7 ending the line.
constexpr char kLinha40Expandida[] = "237933812860000000123456789012345" "0000000" "6789012";

// Bill payments exist here as reads of a bar code or as typed lines, paid in cash or by debit. The
// tests check both the block sent in bit 48 and the packed copy that a later cancellation needs.
class PagamentosL0503 : public Mensagens {
 protected:
  void SetUp() override {
    Mensagens::SetUp();
    ctx_->layout = &LAYOUT_L0503;
  }
  // A bill of 10.00 paid in cash, its bar code read (mode '0') or its line typed ('1').
  void Conta(const char *codigo, char modo) {
    // The card data of a sale are filled in even for a cash payment, so the absence of bits 32,
    // 35, 52 and 55 is due to the builder and not to missing data.
    VendaCreditoTarja();
    DadosTrnPdv &d = ctx_->dados;
    strcpy(d.codigoBarras, codigo);
    d.modoCodigoBarras = modo;
    d.meioPagamento = '1';
  }
};

TEST_F(PagamentosL0503, ContaEmDinheiroLidaVaiNo9200) {
  Requisicao(64, {"PP123456"});
  Conta(kCodigoBarras, '0');
  std::string msg;
  // Built by MTI: the same request code 64 gives a 9200 in cash and, in the debit test, a 0200
  // when asked for by code.
  ASSERT_EQ(Monta(0, &msg, "9200"), 0);
  EXPECT_EQ(msg, Golden("pagamento_dinheiro_9200.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "9200");
  EXPECT_EQ(m.campos.at(3), "900800");
  // "PC", the entry mode '0' for a code that was read, the length 044 and the 44 digits.
  EXPECT_EQ(m.campos.at(48), std::string("PC044") + kCodigoBarras);
  for (int bit : {32, 35, 52, 55}) EXPECT_EQ(m.campos.count(bit), 0u) << bit;
  EXPECT_EQ(m.campos.at(123), "L0601QD");
  // The bar code stays packed in the complement with its entry mode.
  ComplementoLogRedecard &comp = ctx_->areas.complemento;
  EXPECT_EQ(comp.bytes[CLR_MODO_CODIGO_BARRAS], '0');
  // The mark 0xFF tells that the track area holds packed digits; LeTrilhaCompactada turns them
  // back into text.
  EXPECT_EQ(comp.bytes[CLR_MARCA_TRILHA], 0xFF);
  char lido[CLR_TRILHA_TEXTO_TAM] = {};
  LeTrilhaCompactada(lido, &comp);
  EXPECT_STREQ(lido, kCodigoBarras);
}

TEST_F(PagamentosL0503, LinhaDigitadaCurtaVaiExpandidaA47) {
  Requisicao(64, {"PP123456"});
  Conta(kLinha40, '1');
  std::string msg;
  ASSERT_EQ(Monta(0, &msg, "9200"), 0);
  // Mode '1' and length 047: the expanded line goes to the host, while the log keeps the 40
  // characters that were typed.
  EXPECT_EQ(Le(msg).campos.at(48), std::string("PC147") + kLinha40Expandida);
  // The packed copy is the line as typed.
  char lido[CLR_TRILHA_TEXTO_TAM] = {};
  LeTrilhaCompactada(lido, &ctx_->areas.complemento);
  EXPECT_STREQ(lido, kLinha40);
}

TEST_F(PagamentosL0503, ContaNoDebitoLevaOBlocoDoCartaoAntesDaConta) {
  Requisicao(64, {"PP123456"});
  Conta(kCodigoBarras, '0');
  DadosTrnPdv &d = ctx_->dados;
  // Changes the payment means set by Conta from '1', cash, to '3', debit, before the build.
  d.meioPagamento = '3';
  strcpy(d.codigoSeguranca, "9876");
  issuer_[37] = 'X';
  std::string msg;
  ASSERT_EQ(Monta(64, &msg), 0);
  EXPECT_EQ(msg, Golden("pagamento_debito_0200.txt"));
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "0200");
  EXPECT_EQ(m.campos.at(3), "002800");
  const std::string b48 = m.campos.at(48);
  // The card block has 31 characters: "CP", indicator 2, security code in 19 and 8 more that start
  // with the issuer's 'X'. The bill block has 49, the heading "PC044" and 44 digits.
  ASSERT_EQ(b48.size(), 31u + 49u);
  EXPECT_EQ(b48.substr(0, 2), "CP");
  EXPECT_EQ(b48.substr(4, 19), "9876               ");
  EXPECT_EQ(b48.substr(23, 8), "X00N5000");
  EXPECT_EQ(b48.substr(31), std::string("PC044") + kCodigoBarras);
  // The security code never reaches the audit record.
  const std::string enviado = RegistroEnviado(msg);
  ASSERT_FALSE(enviado.empty());
  EXPECT_EQ(enviado.find("9876"), std::string::npos);
  // Answers to issuer prompts have no place in this block: refused, not sent.
  d.numRespostas = 1;
  EXPECT_EQ(Monta(64, &msg), MONTA_DADOS_INVALIDOS_PDV);
}

TEST_F(PagamentosL0503, CancelamentoLevaOCodigoDaContaPaga) {
  Requisicao(65, {"PP123456"});
  VendaCreditoTarja();
  // The paid transaction: a typed line of 40, kept packed with its mode.
  ComplementoLogRedecard &pago = ctx_->areas.complementoReferenciado;
  std::string msg;
  // Without a bar code in the complement of the paid transaction there is nothing to cancel by,
  // and the build must be refused.
  EXPECT_EQ(Monta(65, &msg), MONTA_DADOS_INVALIDOS_PDV);
  GravaTrilhaCompactada(&pago, kLinha40);
  pago.bytes[CLR_MODO_CODIGO_BARRAS] = '1';
  ASSERT_EQ(Monta(65, &msg), 0);
  const isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "0400");
  EXPECT_EQ(m.campos.at(3), "280020");
  const std::string b48 = m.campos.at(48);
  EXPECT_EQ(b48.substr(0, 2), "AD");
  EXPECT_EQ(b48.substr(4, 14), std::string(14, ' '));
  // The block is made again from the packed copy: the 40 digits are unpacked and expanded to 47,
  // as they were for the payment.
  EXPECT_EQ(b48.substr(18), std::string("PC147") + kLinha40Expandida);
  const ComplementoLogRedecard &comp = ctx_->areas.complemento;
  EXPECT_EQ(comp.bytes[CLR_MODO_CODIGO_BARRAS], '1');
  // The 25 bytes from the mark on are copied as they are, so the cancellation's own record keeps
  // the same packed code.
  EXPECT_EQ(memcmp(comp.bytes + CLR_MARCA_TRILHA, pago.bytes + CLR_MARCA_TRILHA, 25), 0);
}

TEST_F(PagamentosL0503, Servico9500EConfirmacoes) {
  Requisicao(100, {"PP123456", "NADA:MAIS"});
  std::string msg;
  ASSERT_EQ(Monta(100, &msg), 0);
  isoteste::Mensagem m = Le(msg);
  EXPECT_EQ(m.mti, "9500");
  std::set<int> bits;
  for (const auto &c : m.campos) bits.insert(c.first);
  // The exact set of fields: a bit too many fails as well as one missing, which separate lookups
  // would not show.
  EXPECT_EQ(bits, (std::set<int>{7, 11, 41, 42, 61, 123}));
  // The cursor is still at the start, so none of the request's texts was consumed by a builder.
  EXPECT_EQ(mc_.montagem.cursorTextos, 0u);
  // Confirmations: "9502" and "9202" carry the bit-124 text the request kept.
  for (const auto &[codigo, meio, mti] :
       std::vector<std::tuple<uint8_t, char, std::string>>{{100, '\0', "9502"}, {64, '1', "9202"}, {64, '3', "0202"}}) {
    LogVenda(&ctx_->areas.regLog, &ctx_->areas.complemento, codigo);
    // For code 64 the payment means decides the confirmation: '1', cash, gives 9202 and '3',
    // debit, gives 0202. Code 100 gives 9502. It is set after LogVenda, which fills the record
    // anew for each round.
    ctx_->areas.regLog.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(meio);
    ASSERT_EQ(Confirma(codigo, &msg), 0) << mti;
    if (mti == "9502") {
      EXPECT_EQ(msg, Golden("confirmacao_9502.txt"));
    }
    m = Le(msg);
    EXPECT_EQ(m.mti, mti);
    EXPECT_EQ(m.campos.count(56), 0u);
    if (mti != "0202") {
      EXPECT_EQ(m.campos.at(124), "PP123456            ") << mti;
    }
  }
}

}  // namespace
