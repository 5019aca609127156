// The optional reply items: date and time, download, NFC-e authorization code, the second
// receipt copy from an unsorted [RedeSegundaVia], and the transmission-test answer.

#include "itens_opcionais.h"
#include "prepara_nfce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ambiente_bins.h"
#include "configuracao.h"
#include "despacha_teste.h"
#include "qd_relogio.h"
#include "elemento_teste.h"
#include "requisicao_teste.h"
#include "sistema.h"
#include "tab_pdvs.h"

using namespace ambiente_bins;
using Itens = std::vector<std::pair<char, std::string>>;

namespace {

// The length byte counts the type character as well as the data, but not itself: Item('Q',
// "043ABC") gives 7, 'Q' and six bytes. Data must stay within 254 bytes for that count to fit its
// one byte.
std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

// An element of the merchant and terminal whose data area is `itens`.
struct Resposta : elemento_teste::Elemento {
  // The size asked of the base covers the two-byte prefix, the header and the items, with nothing
  // added for growth. An item put in later has to bring its own room.
  Resposta(const std::string &empresa, const std::string &terminal, const std::string &itens)
      : Elemento(empresa, terminal, 2 + PDV_TAM_HEADER + itens.size()) {
    memcpy(buffer + total, itens.data(), itens.size());
    total += static_cast<uint32_t>(itens.size());
    // Two lengths describe the same bytes and must change together: the header field counts the
    // items alone, while the prefix in front counts header and items but not its own two bytes.
    QD_PutUInt16Le(buffer + 2 + PDV_POS_TAM_DADOS, static_cast<uint16_t>(itens.size()));
    QD_PutUInt16Le(buffer, static_cast<uint16_t>(total - 2));
  }
};

// 'H' data with the given bytes at 12 and 36.
std::string DadosH(const std::string &em12, const std::string &em36) {
  // Both replacements take out as many bytes as they put in, so the data stays 85 bytes long and
  // whatever is not given reads as '0'.
  std::string h(85, '0');
  h.replace(12, em12.size(), em12);
  h.replace(36, em36.size(), em36);
  return h;
}

class ItensOpcionais : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    // The tests share one root on disk, so a teleload file left by an earlier test would otherwise
    // answer the lookups of the next one.
    Apaga("Telecarga");
  }
  static void TearDownTestSuite() { RemoveRaiz(); }
};

TEST_F(ItensOpcionais, DataHoraLocalEUtcNaOrdemPedida) {
  // POSIX zone strings count hours west of Greenwich as positive, so BRT3 is UTC minus three
  // hours. The tzset call makes the C library take up the new value.
  setenv("TZ", "BRT3", 1);
  tzset();
  // 2026-03-04 01:02:03.456 UTC, a Wednesday; local time is the day before, 22:02, Tuesday.
  const int64_t t = 1772586123;
  char texto[DATA_HORA_TAM_TEXTO + 1];
  MontaTextoDataHora(t, 456000000, 0, texto);
  // After the tag come the local time and then UTC, 18 digits each: date, time, milliseconds and
  // weekday with Sunday as 0. So 20260303 220203 456 2 is Tuesday at 22:02:03.456. Order 1 only
  // turns the date round to day, month, year.
  EXPECT_STREQ(texto, "Q027" "202603032202034562" "202603040102034563");
  MontaTextoDataHora(t, 456000000, 1, texto);
  EXPECT_STREQ(texto, "Q027" "030320262202034562" "040320260102034563");

  // The setting works in reverse: 1 keeps the item out and 0 lets it in.
  ConfiguracaoTilbex.item_q027 = 1;
  Resposta sem("LOJA0001", "00000001", "");
  // The call gets the addresses of buffer and total and returns the capacity, since adding an item
  // may replace the buffer. All three must be stored back before the element is used again.
  sem.capacidade = IncluiItemDataHora(&sem.buffer, &sem.total, sem.capacidade, nullptr);
  EXPECT_TRUE(sem.Itens().empty());
  ConfiguracaoTilbex.item_q027 = 0;
  Resposta com("LOJA0001", "00000001", "");
  com.capacidade = IncluiItemDataHora(&com.buffer, &com.total, com.capacidade, nullptr);
  const std::string bruto = com.Bruto();
  // One length byte and 40 characters of text: the four of the tag and twice 18 digits. No time is
  // passed in, so the digits themselves are not compared here.
  ASSERT_EQ(bruto.size(), 41u);
  EXPECT_EQ(bruto[0], 40);
  EXPECT_EQ(bruto.substr(1, 4), "Q027");
}

TEST_F(ItensOpcionais, TelecargaPrefereOArquivoDoTerminal) {
  // Each call builds a fresh empty reply, so the returned bytes are exactly the item added, or an
  // empty string when no file is found.
  auto Item029 = [](const std::string &terminal) {
    Resposta r("LOJA0001", terminal, "");
    r.capacidade = IncluiItemTelecarga(&r.buffer, &r.total, r.capacidade, nullptr);
    return r.Bruto();
  };
  EXPECT_EQ(Item029("00000001"), "");
  Grava("Telecarga/LOJA0001.hab", "x");
  char esperado[32];
  // The length byte 0x11 is 17: four characters of tag, four of "2360", the colon and eight hex
  // digits of the file's write time.
  snprintf(esperado, sizeof esperado, "\x11Q0292360:%08x",
           HoraGravacaoArquivo("/Morvo/Telecarga/LOJA0001.hab"));
  EXPECT_EQ(Item029("00000001"), esperado);
  // A terminal code that names no file of its own, or cannot be part of a name.
  Grava("Telecarga/LOJA0001-00000001.hab", "y");
  // This code has the usual eight characters but contains path separators. The lookup must fall
  // back to the merchant's file and not build a path from it.
  EXPECT_EQ(Item029("../../x0"), esperado);
  char arquivo[128];
  ASSERT_EQ(ArquivoTelecarga("LOJA0001", "00000001", arquivo, sizeof arquivo), 1);
  EXPECT_STREQ(arquivo, "/Morvo/Telecarga/LOJA0001-00000001.hab");
  // A merchant code has no such fallback: when it cannot be part of a name, the lookup finds
  // nothing.
  EXPECT_EQ(ArquivoTelecarga("../LOJA0", "00000001", arquivo, sizeof arquivo), 0);
}

// The teleload answer follows every change of the directory, also those made between replies.
namespace telecarga {

// The lookup reports names under /Morvo, while the files really lie under the scratch root. These
// helpers work on the real place, and an empty name means the root itself.
std::string Caminho(const std::string &relativo) { return Raiz() + "/" + relativo; }

void CriaDiretorio(const std::string &relativo) { fs::create_directories(Caminho(relativo)); }

struct timespec Mtime(const std::string &relativo) {
  struct stat st;
  EXPECT_EQ(stat(Caminho(relativo).c_str(), &st), 0);
  return st.st_mtim;
}

void PoeMtime(const std::string &relativo, struct timespec t) {
  // UTIME_OMIT leaves the access time alone, so only the modification time is set.
  const struct timespec tempos[2] = {{0, UTIME_OMIT}, t};
  EXPECT_EQ(utimensat(AT_FDCWD, Caminho(relativo).c_str(), tempos, 0), 0);
}

// Moves a directory's modification time well into the past, so that a listing taken now is
// one the lookup may keep.
void Envelhece(const std::string &relativo) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  // Ten seconds also keep the old stamp apart from the one a later change gives the directory, so
  // that change shows as a different modification time.
  t.tv_sec -= 10;
  PoeMtime(relativo, t);
}

// A clock stopped at the time the test gives.
struct timespec g_parado;
// The callback has no parameter for a context, so the time it reports comes from the global, which
// must be set before the clock is used.
QD_STATUS CalendarioParado(int64_t *segundos, int32_t *nanos) {
  *segundos = g_parado.tv_sec;
  *nanos = static_cast<int32_t>(g_parado.tv_nsec);
  return 0;
}

}  // namespace telecarga

TEST_F(ItensOpcionais, TelecargaSegueAsMudancasDoDiretorio) {
  using namespace telecarga;
  const std::string kLoja = "/Morvo/Telecarga/LOJA0001.hab";
  const std::string kTerminal = "/Morvo/Telecarga/LOJA0001-00000001.hab";
  // Each step changes the tree, then looks up LOJA0001 / 00000001: found or not, and the name.
  struct Passo {
    std::function<void()> muda;
    int achado;
    // The name is compared even when nothing is found; the merchant's name is expected then. It is
    // always in the configured spelling, whatever the case of the file on disk.
    std::string arquivo;
  };
  struct Caso {
    const char *nome;
    std::function<void()> prepara;  // before the first lookup, whose listing is then kept
    std::vector<Passo> passos;
  };
  // The steps of a case build on each other, so their order matters. In the case about spelling,
  // an empty Telecarga created beside TELECARGA hides the file found before, because the exact
  // directory name wins. Inside it, Loja0001.hab is still found without regard to case.
  const Caso casos[] = {
      {"file created after a lookup found none",
       [] { CriaDiretorio("Telecarga"); },
       {{[] {}, 0, kLoja},
        {[] { Grava("Telecarga/LOJA0001.hab", "x"); }, 1, kLoja},
        {[] { Grava("Telecarga/LOJA0001-00000001.hab", "y"); }, 1, kTerminal}}},
      {"file removed after a lookup found it",
       [] { Grava("Telecarga/LOJA0001-00000001.hab", "y"); },
       {{[] {}, 1, kTerminal},
        {[] { Apaga("Telecarga/LOJA0001-00000001.hab"); }, 0, kLoja},
        {[] { Grava("Telecarga/LOJA0001.hab", "x"); }, 1, kLoja},
        {[] { fs::rename(Caminho("Telecarga/LOJA0001.hab"), Caminho("Telecarga/outro")); }, 0,
         kLoja}}},
      {"directory created and removed after lookups",
       [] {},
       {{[] {}, 0, kLoja},
        {[] {}, 0, kLoja},
        {[] { Grava("Telecarga/LOJA0001.hab", "x"); }, 1, kLoja},
        {[] { Apaga("Telecarga"); }, 0, kLoja}}},
      {"names in another case, then the exact spelling",
       [] { Grava("TELECARGA/loja0001-00000001.HAB", "y"); },
       {{[] {}, 1, kTerminal},
        {[] { CriaDiretorio("Telecarga"); }, 0, kLoja},
        {[] { Grava("Telecarga/Loja0001.hab", "x"); }, 1, kLoja}}},
      {"a directory named like the file does not count",
       [] {
         // The directory has the exact name and so hides the lower-case file beside it: the
         // terminal has no file until the last step removes the directory, and then the other
         // spelling is found.
         CriaDiretorio("Telecarga/LOJA0001-00000001.hab");
         Grava("Telecarga/loja0001-00000001.hab", "y");
       },
       {{[] {}, 0, kLoja},
        {[] { Grava("Telecarga/LOJA0001.hab", "x"); }, 1, kLoja},
        {[] { Apaga("Telecarga/LOJA0001-00000001.hab"); }, 1, kTerminal}}},
      {"a link counts as what it points to, now",
       [] {
         // The link is resolved from inside Telecarga, so it leads to alvo in the root. Removing
         // alvo leaves the modification time of Telecarga unchanged, so a kept listing alone
         // cannot tell that the link now leads nowhere.
         Grava("alvo", "x");
         CriaDiretorio("Telecarga");
         fs::create_symlink("../alvo", Caminho("Telecarga/LOJA0001.hab"));
       },
       {{[] {}, 1, kLoja}, {[] { Apaga("alvo"); }, 0, kLoja}}},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.nome);
    Apaga("Telecarga");
    Apaga("TELECARGA");
    Apaga("alvo");
    caso.prepara();
    // Ageing has to follow prepara, because creating entries sets the modification time of their
    // directory to the present. The root is aged too, since Telecarga itself appears and
    // disappears there.
    Envelhece("");
    if (fs::exists(Caminho("Telecarga"))) Envelhece("Telecarga");
    if (fs::exists(Caminho("TELECARGA"))) Envelhece("TELECARGA");
    for (size_t i = 0; i < caso.passos.size(); ++i) {
      SCOPED_TRACE(i);
      caso.passos[i].muda();
      // Cleared at each step, so a name left by the previous lookup cannot pass for the answer of
      // this one.
      char arquivo[128] = "";
      EXPECT_EQ(ArquivoTelecarga("LOJA0001", "00000001", arquivo, sizeof arquivo),
                caso.passos[i].achado);
      EXPECT_EQ(arquivo, caso.passos[i].arquivo);
    }
  }
}

// A file created in the same time stamp as the listing the lookup took leaves the directory's
// modification time as it was: that listing cannot be kept.
TEST_F(ItensOpcionais, TelecargaNaoGuardaListagemDoMesmoInstante) {
  using namespace telecarga;
  CriaDiretorio("Telecarga");
  // The clock now stands at the very stamp of the directory, so the first lookup takes its listing
  // in the same instant as the last change.
  g_parado = Mtime("Telecarga");
  QD_RELOGIO relogio = {CalendarioParado, nullptr, nullptr};
  QD_RelogioInstala(&relogio);
  char arquivo[128];
  EXPECT_EQ(ArquivoTelecarga("LOJA0001", "00000001", arquivo, sizeof arquivo), 0);
  Grava("Telecarga/LOJA0001.hab", "x");
  // Creating the file may have moved the stamp, so it is put back. Comparing modification times
  // alone would now show no change and repeat the answer 0.
  PoeMtime("Telecarga", g_parado);
  EXPECT_EQ(ArquivoTelecarga("LOJA0001", "00000001", arquivo, sizeof arquivo), 1);
  QD_RelogioInstala(nullptr);
}

// The cases fix the order of the sources: six digits at 36 of 'H' unless they are zeros or not all
// digits, then the last Q043, then the first Q011, then the nine digits at 12 unless zero. With
// zeros at 36, Q043ABC, Q043DEF and Q011GHI give DEF.
TEST_F(ItensOpcionais, CodigoDeAutorizacaoNaOrdemDasFontes) {
  struct Caso {
    std::string itens, codigo;
  } casos[] = {
      {Item('H', DadosH("000000777", "123456")) + Item('Q', "043ABC"), "123456"},
      {Item('H', DadosH("000000777", "000000")) + Item('Q', "043ABC") + Item('Q', "043DEF") +
           Item('Q', "011GHI"),
       "DEF"},
      {Item('Q', "011GHI") + Item('Q', "011JKL") + Item('H', DadosH("000000777", "12345X")),
       "GHI"},
      {Item('H', DadosH("000000777", "000000")), "000000777"},
      {Item('H', DadosH("000000000", "000000")), ""},
      {Item('Q', "043" + std::string(25, '9')), std::string(20, '9')},
  };
  for (const Caso &c : casos) {
    // Left without a value on purpose of the comparison below: where no code is expected, the
    // empty string has to be written by the call, which returns 0. A longer source is cut, here
    // from 25 nines to 20.
    char codigo[NFCE_TAM_AUTORIZACAO + 1];
    EXPECT_EQ(CodigoAutorizacaoNfce(reinterpret_cast<const uint8_t *>(c.itens.data()),
                                    c.itens.size(), codigo),
              c.codigo.empty() ? 0 : 1);
    EXPECT_EQ(codigo, c.codigo);
  }
}

TEST_F(ItensOpcionais, ItemNfceLevaOTextoEOCodigo) {
  RegPdv pdv{};
  snprintf(pdv.texto_nfce, sizeof pdv.texto_nfce, "Q029951:03;");
  Resposta r("LOJA0001", "00000001", Item('H', DadosH("0", "123456")));
  r.capacidade = IncluiItemNfce(&r.buffer, &r.total, r.capacidade, &pdv);
  // The text kept in the slot already starts with the type character. The code found in 'H' joins
  // the same item as field 952, after the fields prepared earlier.
  EXPECT_EQ(r.Itens().back(), std::make_pair('Q', std::string("029951:03;952:123456;")));
  ConfiguracaoTilbex.desabilita_nfce = 1;
  Resposta desligado("LOJA0001", "00000001", "");
  desligado.capacidade =
      IncluiItemNfce(&desligado.buffer, &desligado.total, desligado.capacidade, &pdv);
  EXPECT_TRUE(desligado.Itens().empty());
}

TEST_F(ItensOpcionais, TextoNfceDosCamposPresentes) {
  struct Caso {
    // For the two numbers -1 means absent and 0 is a value: id 0 is written as 951:00 and a zero
    // acquirer as 953:0. An empty cnpj leaves out field 950, and with no field at all the tag goes
    // too.
    int32_t nfce_id;
    const char *cnpj;
    int32_t credenciadora;
    const char *texto;
  } casos[] = {
      {7, "01425787000104", 123, "Q029951:07;950:01425787000104;953:123;"},
      {-1, "01425787000104", -1, "Q029950:01425787000104;"},
      {0, "", 0, "Q029951:00;953:0;"},
      {-1, "", -1, ""},
  };
  for (const Caso &c : casos) {
    DadosNfce d{};
    d.nfce_id = c.nfce_id;
    snprintf(d.cnpj, sizeof d.cnpj, "%s", c.cnpj);
    d.codigo_credenciadora = c.credenciadora;
    // The old content shows that the text is replaced, also when the result is empty.
    char texto[REGPDV_TAM_TEXTO_NFCE] = "velho";
    MontaTextoNfce(&d, texto, sizeof texto);
    EXPECT_STREQ(texto, c.texto);
  }
  // Without an open database, or without a route, nothing is asked and the text stays.
  RegPdv pdv{};
  snprintf(pdv.texto_nfce, sizeof pdv.texto_nfce, "Q029951:07;");
  pdv.RotaNfce.rede = 5;
  PreparaDadosNfce(&pdv, 7);
  EXPECT_EQ(pdv.RotaNfce.rede, 5);
  EXPECT_STREQ(pdv.texto_nfce, "Q029951:07;");
}

TEST_F(ItensOpcionais, SegundaViaComChavesForaDeOrdem) {
  Grava("config/tilbex.ini",
        "[RedeSegundaVia]\nLOJA0009=5;7\nloja0001=12;5\nLOJA0005=\nLOJA0003=500;8\n");
  // The lookups below answer from what this call loads, so the file must be written first. Keys
  // match in either case, 500 is refused though listed, and the 8 after it still counts.
  CarregaRedeSegundaVia();
  EXPECT_EQ(RedeSegundaVia("LOJA0001", 5), 1);
  EXPECT_EQ(RedeSegundaVia("LOJA0009", 7), 1);
  EXPECT_EQ(RedeSegundaVia("LOJA0003", 8), 1);
  EXPECT_EQ(RedeSegundaVia("LOJA0003", 500), 0);
  EXPECT_EQ(RedeSegundaVia("LOJA0005", 5), 0);
  EXPECT_EQ(RedeSegundaVia("LOJA0001", 7), 0);

  std::string linhas;
  for (char c = '1'; c <= '5'; ++c) linhas += Item('I', std::string("linha ") + c);
  const std::string antes = Item('D', "APROVADA") + Item('H', DadosH("0", "0"));
  // The 'Z' item ends the run of receipt lines, so the 'I' item after it is not part of the
  // receipt and must not be copied.
  const std::string depois = Item('Z', "123") + Item('I', "outra");
  Resposta r("LOJA0001", "00000001", antes + linhas + depois);
  r.capacidade = DuplicaCupom(&r.buffer, &r.total, 12, r.capacidade);
  // The copy goes right behind the original lines, after a separator item of type '/' without
  // data. Each line takes 9 bytes, so the reply grows by 45 plus 2, 47 bytes. The separator is
  // built with an explicit size of 2.
  EXPECT_EQ(r.Bruto(), antes + linhas + std::string("\x01/", 2) + linhas + depois);
  EXPECT_EQ(QD_LoadUInt16Le(r.buffer + 2 + PDV_POS_TAM_DADOS), r.total - 2 - PDV_TAM_HEADER);
  EXPECT_EQ(QD_LoadUInt16Le(r.buffer), r.total - 2);

  // Network 7 is listed for LOJA0009 but not for this merchant, so the reply stays byte for byte
  // the same.
  Resposta outra_rede("LOJA0001", "00000001", antes + linhas);
  outra_rede.capacidade =
      DuplicaCupom(&outra_rede.buffer, &outra_rede.total, 7, outra_rede.capacidade);
  EXPECT_EQ(outra_rede.Bruto(), antes + linhas);
}

TEST_F(ItensOpcionais, TesteTxRxRespondeOsBytesDoGerador) {
  despacha_teste::ConexaoTcp conexao;
  ASSERT_TRUE(conexao.Pronta());
  RegPdv pdv{};
  conexao.Liga(&pdv);
  requisicao_teste::Requisicao r;
  r.versao = 0x0300;
  r.campos = {"0", "0", "TesteTxRx:10"};
  std::string msg = requisicao_teste::Monta(r);
  // Zero and the maximum are the edges; the maximum must still fit the 16-bit length field of the
  // header.
  for (int32_t n : {10, 0, TESTE_TXRX_MAXIMO}) {
    // The size of the answer comes from the slot, not from the message, whose text says 10 in each
    // pass.
    pdv.tamanho_teste = n;
    // The table semaphore is held by the caller around the reply and released before the test
    // reads the connection.
    ObtemSemaforoTabPdvs();
    EXPECT_EQ(RespondeTesteTxRx(reinterpret_cast<uint8_t *>(&msg[0]),
                                static_cast<int32_t>(msg.size()), static_cast<int32_t>(msg.size()),
                                &pdv),
              1);
    LiberaSemaforoTabPdvs();
    const std::string resposta = conexao.Resposta();
    ASSERT_EQ(resposta.size(), PDV_TAM_HEADER + static_cast<size_t>(n));
    // The header of the request comes back unchanged up to the length field, which carries the
    // number of generated bytes instead.
    EXPECT_EQ(resposta.substr(0, PDV_POS_TAM_DADOS), msg.substr(0, PDV_POS_TAM_DADOS));
    EXPECT_EQ(QD_LoadUInt16Le(reinterpret_cast<const uint8_t *>(resposta.data()) +
                              PDV_POS_TAM_DADOS),
              n);
    // The expected bytes are fixed, so the generator must start from the same state for each
    // answer. None of them is zero, which lets them be compared as a C string.
    if (n == 10) {
      EXPECT_EQ(resposta.substr(PDV_TAM_HEADER), "\x47\x03\xc8\x7e\x81\x78\x42\xc4\xce\x6b");
    }
  }
}

}  // namespace
