/*
 * Fills the global BIN tables used for routing from files under the configuration directories.
 * CarregaListasBins is the full load: it refills the fixed lists from their ini files, then the
 * blocked ranges, the route table and the card-brand tables. The loaders clear their target before
 * reading, so a missing file or a switched-off feature leaves an empty table instead of old data.
 * LimpaListasBinsRede empties a single network's lists between loads. The two binary images are
 * read separately by CarregaTabBinsCnf and CarregaTabCredCnf, and RegistroTabBinsCnf finds a
 * record inside such an image.
 */
#include "listas_bins.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "arquivos_sistema.h"
#include "bandeira.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "memoria.h"
#include "plat_path.h"
#include "qd_mem.h"
#include "qd_readfile.h"
#include "sistema.h"

extern "C" {
ListaBins ListaBinsVr, ListaBinsSorocred, ListaBinsClubcard, ListaBinsClubcardLimiteEmpresa,
    ListaBinsFormosa, ListaBinsHipercard, ListaBinsCcs, ListaBinsCentralcard, ListaBinsPolicard,
    ListaBinsSoftway, ListaBinsYamada, ListaBinsCsu, ListaBinsEdiguay, ListaBinsTelenet,
    ListaBinsBrasilcard, ListaBinsTotal, ListaBinsLosango, ListaBinsBanese, ListaBinsResomaq,
    ListaBinsBigcard, ListaBinsBanpara, ListaBinsPortalcard, ListaBinsValecard,
    ListaBinsDatatransfer, ListaBinsGetnetDebito, ListaBinsGetnetCredito, ListaBinsRedebase,
    ListaBinsRedebaseDebito, ListaBinsVoucherRedecard, ListaBinsProibidos, ListaBinsLeader2;

// Array of closed ranges of 8-digit values, ordered by `inicial` once CarregaBloqueioBins ends.
// The array moves when it grows and is freed at the start of each load, so a pointer into it does
// not outlive a reload.
FaixaBinBloqueado *BinsBloqueadosRedecard = nullptr;
int32_t nBinsBloqueadosRedecard = 0;
int32_t nMaxBinsBloqueadosRedecard = 0;

// Both images share one layout: a count byte, then fixed-size records starting at offset 1.
uint8_t TabBinsCnf[TABBINSCNF_TAM_MAXIMO];
uint8_t TabCredCnf[TABBINSCNF_TAM_MAXIMO];

// The pointers start null because CarregaListasBins passes the table to LiberaTabBinsDinamicos
// before it has ever been initialized.
TabBinsDinamicos TabBinsRotas = {
    {nullptr, nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {-1, -1, -1, -1, -1}, 0};
}

namespace {

// The console shows texts only while the console trace is on.
bool ConsoleLigado() { return ConfiguracaoTilbex.verbose != 0; }

constexpr int kTamLinhaBloqueio = 80;
// Each range prints as 16 digits, so a full line holds 1024 * 16 = 16,384 characters.
constexpr int kRangesPorLinha = 1024;
constexpr const char *kBandeirasIni = "/morvo/config/bandeiras.ini";

// Splits a ';'-separated value into the list: each entry cut to `corte` characters; empty
// entries and entries beginning with '-' are not kept; at most 20 are.
void PreencheLista(ListaBins *lista, const char *valor, size_t corte) {
  // Zeroing everything first also provides the padding after short patterns, which
  // TamanhoPadraoBin needs to find where they end.
  memset(lista, 0, sizeof *lista);
  const char *p = valor;
  // The limit counts kept entries, not those read. For "4341;;-50;5237" the list ends with
  // quantity 2: "4341" and "5237", side by side with no gap for the two skipped entries.
  while (lista->quantidade < LISTABINS_MAX) {
    const char *fim = strchr(p, ';');
    size_t n = fim != nullptr ? static_cast<size_t>(fim - p) : strlen(p);
    if (n > 0 && p[0] != '-') {
      // No NUL is written: an entry that fills the whole cut width has no terminator, so patterns
      // must be read with a bounded length.
      memcpy(lista->bins[lista->quantidade], p, std::min(n, corte));
      ++lista->quantidade;
    }
    // The test comes after the copy because the last entry has no ';' behind it. An empty value
    // passes once with length 0 and adds nothing.
    if (fim == nullptr) break;
    p = fim + 1;
  }
}

void LeListaIni(const char *arquivo, const char *secao, const char *chave, ListaBins *lista,
                size_t corte) {
  // Starting from an empty text means a null file or key still empties the list, rather than
  // leaving its earlier contents.
  char valor[LISTABINS_TAM_VALOR + 1] = "";
  if (arquivo != nullptr && chave != nullptr)
    LeIniString(secao, chave, "", valor, sizeof valor, arquivo);
  valor[LISTABINS_TAM_VALOR] = '\0';
  PreencheLista(lista, valor, corte);
}

// The lists a network's 'y' push (code 7) empties.
struct ListasRede {
  int32_t rede;
  // The second pointer is null for a network with one list; EsvaziaListaBins ignores null, so the
  // loop needs no test.
  ListaBins *lista[2];
};

// ListaBinsVoucherRedecard and ListaBinsProibidos have no row here, so they change only when their
// own loaders run.
const ListasRede kListasRede[] = {
    {22, {&ListaBinsRedebase, &ListaBinsRedebaseDebito}},
    {23, {&ListaBinsClubcard, &ListaBinsClubcardLimiteEmpresa}},
    {27, {&ListaBinsEdiguay, nullptr}},
    {29, {&ListaBinsSoftway, nullptr}},
    {32, {&ListaBinsYamada, nullptr}},
    {36, {&ListaBinsCcs, nullptr}},
    {38, {&ListaBinsCentralcard, nullptr}},
    {39, {&ListaBinsVr, nullptr}},
    {47, {&ListaBinsSorocred, nullptr}},
    {50, {&ListaBinsFormosa, nullptr}},
    {51, {&ListaBinsHipercard, nullptr}},
    {54, {&ListaBinsPolicard, nullptr}},
    {58, {&ListaBinsCsu, nullptr}},
    {59, {&ListaBinsTelenet, nullptr}},
    {61, {&ListaBinsBrasilcard, nullptr}},
    {63, {&ListaBinsTotal, nullptr}},
    {65, {&ListaBinsLosango, nullptr}},
    {68, {&ListaBinsBanese, nullptr}},
    {69, {&ListaBinsResomaq, nullptr}},
    {72, {&ListaBinsBigcard, nullptr}},
    {73, {&ListaBinsDatatransfer, nullptr}},
    {77, {&ListaBinsValecard, nullptr}},
    {78, {&ListaBinsPortalcard, nullptr}},
    {79, {&ListaBinsBanpara, nullptr}},
    {82, {&ListaBinsGetnetDebito, &ListaBinsGetnetCredito}},
    {91, {&ListaBinsLeader2, nullptr}},
};

// Reads a whole small file through the path resolver; false when it cannot be opened or read,
// or holds more than `maximo` bytes.
bool LeArquivo(const char *caminho, std::string *conteudo, uint32_t maximo) {
  int fd = -1;
  if (PLAT_PathOpen(caminho, O_RDONLY, 0, &fd) != 0) return false;
  conteudo->clear();
  void *dados = nullptr;
  size_t tamanho = 0;
  QD_STATUS rc = QD_ReadFileWhole(fd, maximo, &dados, &tamanho);
  // Closed before the result is tested, so that a failed read does not leave the descriptor open.
  FechaArquivoAberto(fd);
  if (rc != 0) return false;
  conteudo->assign(static_cast<const char *>(dados), tamanho);
  QD_MemFree(dados);
  return true;
}

// A text record of type 0 of the audit trail.
void AuditTexto(const char *texto) {
  RegistroAuditSistema(0, texto, static_cast<uint32_t>(strlen(texto)));
}

void MostraTabelaBandeira(int flags) {
  const RegBandeira *entradas = nullptr;
  int n = ObtemEntradasBandeira(flags, &entradas);
  if (n < 0 || !ConsoleLigado()) return;
  printf("Tipo=%u Quantidade=%u\n", static_cast<unsigned>(flags == BANDEIRA_CREDITO ? 0 : 1),
         static_cast<unsigned>(n));
  for (int i = 0; i < n; ++i)
    printf("%u-%u  Bandeira=%u P=%u\n", entradas[i].binInicial, entradas[i].binFinal,
           static_cast<unsigned>(entradas[i].bandeira), entradas[i].largura);
  printf("---\n");
  fflush(stdout);
}

void CarregaBandeiras() {
  // A reload replaces what an earlier load left.
  DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
  DescarregaTabelaBandeiras(BANDEIRA_DEBITO);
  // Both tables are already unloaded at this point, so a file with the feature off leaves them
  // empty.
  if (!BandeiraHabilitadaArquivo(kBandeirasIni)) return;
  for (int flags : {BANDEIRA_CREDITO, BANDEIRA_DEBITO}) {
    // Credit and debit load independently: when one yields nothing, the other is still tried.
    if (CarregaTabelaBandeirasArquivo(flags, kBandeirasIni) > 0) MostraTabelaBandeira(flags);
  }
}

}  // namespace

extern "C" {

void EsvaziaListaBins(ListaBins *lista) {
  if (lista != nullptr) memset(lista, 0, sizeof *lista);
}

size_t TamanhoPadraoBin(const ListaBins *lista, int indice) {
  if (lista == nullptr || indice < 0 || indice >= LISTABINS_MAX) return 0;
  // Bounded because a pattern of full width has no NUL after it.
  return strnlen(lista->bins[indice], LISTABINS_TAM_PADRAO);
}

void CarregaListaBins(const char *arquivo, ListaBins *lista, const char *chave) {
  if (lista == nullptr) return;
  LeListaIni(arquivo, "Geral", chave, lista, LISTABINS_TAM_PADRAO);
}

void CarregaBins(const char *arquivo, ListaBins *lista) { CarregaListaBins(arquivo, lista, "Bins"); }

void CarregaBinsVoucherRedecard(void) {
  // These entries are cut at the voucher width, not at the LISTABINS_TAM_PADRAO used for the
  // "Geral" lists.
  LeListaIni("../config/redecard.ini", "Voucher", "Bins", &ListaBinsVoucherRedecard,
             LISTABINS_TAM_VOUCHER);
}

void CarregaBinsProibidos(void) {
  LeListaIni("../config/binsproibidostas.ini", "Voucher", "Bins", &ListaBinsProibidos,
             LISTABINS_TAM_VOUCHER);
}

// Works on memory only: the ini files stay as they are, and the next CarregaListasBins fills the
// lists again. A network without a row changes nothing.
void LimpaListasBinsRede(int32_t rede) {
  for (const ListasRede &l : kListasRede) {
    if (l.rede != rede) continue;
    for (ListaBins *lista : l.lista) EsvaziaListaBins(lista);
  }
}

// Turns lines of the form '*' plus a digit prefix into ranges. "*4341" becomes 43410000 to
// 43419999; eight digits give a range of one value, and digits after the eighth are ignored. The
// old array is dropped before the switch is read, so turning the feature off also removes the
// ranges already loaded.
void CarregaBloqueioBins(void) {
  LiberaMemoria(BinsBloqueadosRedecard);
  BinsBloqueadosRedecard = nullptr;
  nBinsBloqueadosRedecard = 0;
  nMaxBinsBloqueadosRedecard = 0;
  if (LeIniInt("BloqueioBins", "HabilitaBloqueioBins", 0, TILBEX_INI) == 0) return;
  std::string texto;
  if (!LeArquivo(BLOQUEIO_BINS_ARQUIVO, &texto, 64u * 1024u * 1024u)) return;
  size_t pos = 0;
  while (pos < texto.size()) {
    size_t fim = texto.find('\n', pos);
    // The last line may lack a newline; taking the end of the text as its end keeps it.
    if (fim == std::string::npos) fim = texto.size();
    // A line counts up to its 80th character; the rest of a longer line is dropped.
    std::string linha = texto.substr(pos, std::min<size_t>(fim - pos, kTamLinhaBloqueio));
    pos = fim + 1;
    if (linha.empty() || linha[0] != '*') continue;
    char baixo[9], alto[9];
    size_t n = 0;
    while (n < 8 && 1 + n < linha.size() && linha[1 + n] >= '0' && linha[1 + n] <= '9') {
      baixo[n] = alto[n] = linha[1 + n];
      ++n;
    }
    // A '*' without digits would block every card of the network: such a line is ignored.
    if (n == 0) continue;
    // Filling with zeros and with nines gives the lowest and highest 8-digit values that share the
    // prefix.
    for (size_t i = n; i < 8; ++i) {
      baixo[i] = '0';
      alto[i] = '9';
    }
    baixo[8] = alto[8] = '\0';
    if (nBinsBloqueadosRedecard >= nMaxBinsBloqueadosRedecard) {
      int32_t nova = nMaxBinsBloqueadosRedecard + BLOQUEIO_BINS_PASSO;
      // The result goes to a separate pointer so that a failure does not lose the current array,
      // which is still sorted and used below.
      void *bloco = RealocaMemoria(BinsBloqueadosRedecard,
                                   static_cast<size_t>(nova) * sizeof(FaixaBinBloqueado));
      if (bloco == nullptr) break;  // what was read so far stays
      BinsBloqueadosRedecard = static_cast<FaixaBinBloqueado *>(bloco);
      nMaxBinsBloqueadosRedecard = nova;
    }
    FaixaBinBloqueado &f = BinsBloqueadosRedecard[nBinsBloqueadosRedecard++];
    f.inicial = static_cast<uint32_t>(strtoul(baixo, nullptr, 10));
    f.final = static_cast<uint32_t>(strtoul(alto, nullptr, 10));
  }
  // The array is null when no line qualified. Equal starts keep their file order, and overlapping
  // or repeated ranges are not merged.
  if (BinsBloqueadosRedecard != nullptr)
    std::stable_sort(BinsBloqueadosRedecard, BinsBloqueadosRedecard + nBinsBloqueadosRedecard,
                     [](const FaixaBinBloqueado &a, const FaixaBinBloqueado &b) {
                       return a.inicial < b.inicial;
                     });
}

// Reports the ranges held in memory to the audit trail, the operator and, when enabled, the
// console. It changes nothing, so it has to run after CarregaBloqueioBins to show the current
// load.
void PreparaBinsBloqueados(void) {
  const bool console = ConsoleLigado() != 0;
  char texto[96];
  snprintf(texto, sizeof texto, "nBinsBloqueadosRedecard= %d", nBinsBloqueadosRedecard);
  AuditTexto(texto);
  if (console) printf("%s\n", texto);
  if (nBinsBloqueadosRedecard <= 0) {
    if (console) fflush(stdout);
    return;
  }
  snprintf(texto, sizeof texto, "nMaxBinsBloqueadosRedecard= %d", nMaxBinsBloqueadosRedecard);
  AuditTexto(texto);
  if (console) printf("%s\n", texto);
  snprintf(texto, sizeof texto, "Tratando %d bins bloqueados", nBinsBloqueadosRedecard);
  MsgOperadorSistema(texto);
  std::string linha;
  linha.reserve(kRangesPorLinha * 16 + 1);
  char par[20];
  for (int32_t i = 0; i < nBinsBloqueadosRedecard; ++i) {
    // The remainder holds each number to eight digits, so a pair is exactly 16 characters and fits
    // `par` with its NUL.
    snprintf(par, sizeof par, "%08u%08u", BinsBloqueadosRedecard[i].inicial % 100000000u,
             BinsBloqueadosRedecard[i].final % 100000000u);
    linha += par;
    // Writes a record at every 1024th range and at the last one. 1500 ranges give records of 1024
    // and 476; exactly 1024 give one record, with no empty one after it.
    if ((i + 1) % kRangesPorLinha == 0 || i + 1 == nBinsBloqueadosRedecard) {
      AuditTexto(linha.c_str());
      if (console) printf("%s\n", linha.c_str());
      linha.clear();
    }
  }
  if (console) fflush(stdout);
}

// The size must be one count byte plus whole records, so a file of a single byte passes. The count
// byte itself is not compared with the size here.
int TamanhoTabBinsCnfValido(uint64_t tamanho) {
  return tamanho > 0 && tamanho <= TABBINSCNF_TAM_MAXIMO &&
                 (tamanho - 1) % TABBINSCNF_TAM_REGISTRO == 0
             ? 1
             : 0;
}

namespace {
// Reads up to the image's size into it (zero-filled first): the file's size, or -1 when it
// cannot be opened or read.
int64_t LeImagem(const char *arquivo, uint8_t imagem[TABBINSCNF_TAM_MAXIMO], bool valida) {
  memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
  int fd = -1;
  if (arquivo == nullptr || PLAT_PathOpen(arquivo, O_RDONLY, 0, &fd) != 0) return -1;
  struct stat st;
  if (EstadoArquivoAberto(fd, &st) != 0) {
    FechaArquivoAberto(fd);
    return -1;
  }
  uint64_t tamanho = static_cast<uint64_t>(st.st_size);
  // A refused size is returned as it is, with the image still zero. A nonnegative result therefore
  // does not prove that anything was read, and LeImagemTabBinsCnf checks the size again.
  if (valida && !TamanhoTabBinsCnfValido(tamanho)) {
    FechaArquivoAberto(fd);
    return static_cast<int64_t>(tamanho);
  }
  size_t lidos = 0;
  QD_STATUS rc = QD_ReadFileFirst(fd, imagem, TABBINSCNF_TAM_MAXIMO, &lidos);
  FechaArquivoAberto(fd);
  if (rc != 0) {
    // A failed read may have filled part of the image; zeroing it keeps half a table from being
    // used.
    memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
    return -1;
  }
  if (valida && lidos != tamanho) {  // the file changed under us
    memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
    return -1;
  }
  // This is the size of the file, which without `valida` can exceed the bytes kept in the image.
  return static_cast<int64_t>(tamanho);
}
}  // namespace

int LeImagemTabBinsCnf(const char *arquivo, uint8_t imagem[TABBINSCNF_TAM_MAXIMO]) {
  int64_t tamanho = LeImagem(arquivo, imagem, true);
  if (tamanho < 0 || !TamanhoTabBinsCnfValido(static_cast<uint64_t>(tamanho))) {
    memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
    return 0;
  }
  return 1;
}

void TabBinsCnfPadrao(uint8_t imagem[TABBINSCNF_TAM_MAXIMO]) {
  memset(imagem, 0, TABBINSCNF_TAM_MAXIMO);
  // The count must match the three records filled below, since RegistroTabBinsCnf refuses any
  // index at or above it.
  imagem[0] = 3;
  RegBinsCnf *r = reinterpret_cast<RegBinsCnf *>(imagem + 1);
  r[0].codigo = 255;
  r[0].quantidade = 1;
  memcpy(r[0].bins[0], "4341", 4);
  r[1].codigo = 255;
  r[1].quantidade = 2;
  memcpy(r[1].bins[0], "4237", 4);
  memcpy(r[1].bins[1], "5237", 4);
  r[2].codigo = 255;
  // The third record has no BINs but still counts, so index 2 returns a record and not null.
  r[2].quantidade = 0;
}

void CarregaTabBinsCnf(void) {
  if (!LeImagemTabBinsCnf(TBINS_CNF, TabBinsCnf)) TabBinsCnfPadrao(TabBinsCnf);
}

// The size is not checked and the result is ignored. When the file cannot be read the image stays
// zero, so its count is 0 and RegistroTabBinsCnf returns null for every index.
void CarregaTabCredCnf(void) { LeImagem(TCRED_CNF, TabCredCnf, false); }

const RegBinsCnf *RegistroTabBinsCnf(const uint8_t *imagem, int indice) {
  // The count byte of an unchecked image may claim more records than the image holds.
  if (imagem == nullptr || indice < 0 || indice >= imagem[0] || indice >= TABBINSCNF_MAX_REGISTROS)
    return nullptr;
  // Points into the caller's image without copying: index 2 lies at 1 + 2 *
  // TABBINSCNF_TAM_REGISTRO. Reloading that image changes what the pointer shows.
  return reinterpret_cast<const RegBinsCnf *>(imagem + 1 +
                                              static_cast<size_t>(indice) * TABBINSCNF_TAM_REGISTRO);
}

void CarregaListasBins(void) {
  struct Carga {
    const char *arquivo;
    ListaBins *lista;
    const char *chave;
  };
  static const Carga kCargas[] = {
      {"../config/vr.ini", &ListaBinsVr, "Bins"},
      {"../config/sorocred.ini", &ListaBinsSorocred, "Bins"},
      {"../config/clubcard.ini", &ListaBinsClubcard, "Bins"},
      {"../config/clubcard.ini", &ListaBinsClubcardLimiteEmpresa, "BinsLimiteEmpresa"},
      {"../config/formosa.ini", &ListaBinsFormosa, "Bins"},
      {"../config/hipercard.ini", &ListaBinsHipercard, "Bins"},
      {"../config/ccs.ini", &ListaBinsCcs, "Bins"},
      {"../config/centralcard.ini", &ListaBinsCentralcard, "Bins"},
      {"../config/policard.ini", &ListaBinsPolicard, "Bins"},
      {"../config/softway.ini", &ListaBinsSoftway, "Bins"},
      {"../config/yamada.ini", &ListaBinsYamada, "Bins"},
      {"../config/csu.ini", &ListaBinsCsu, "Bins"},
      {nullptr, &ListaBinsEdiguay, "Bins"},  // ediguay.ini, else zezidizi.ini
      {"../config/telenet.ini", &ListaBinsTelenet, "Bins"},
      {"../config/brasilcard.ini", &ListaBinsBrasilcard, "Bins"},
      {"../config/total.ini", &ListaBinsTotal, "Bins"},
      {"../config/losango.ini", &ListaBinsLosango, "Bins"},
      {"../config/banese.ini", &ListaBinsBanese, "Bins"},
      {"../config/resomaq.ini", &ListaBinsResomaq, "Bins"},
      {"../config/bigcard.ini", &ListaBinsBigcard, "Bins"},
      {"../config/banpara.ini", &ListaBinsBanpara, "Bins"},
      {"../config/portalcard.ini", &ListaBinsPortalcard, "Bins"},
      {"../config/valecard.ini", &ListaBinsValecard, "Bins"},
      {"../config/datatransfer.ini", &ListaBinsDatatransfer, "Bins"},
      {"../config/getnet.ini", &ListaBinsGetnetDebito, "BinsDebito"},
      {"../config/getnet.ini", &ListaBinsGetnetCredito, "BinsCredito"},
      {"../config/redebase.ini", &ListaBinsRedebase, "Bins"},
      {"../config/redebase.ini", &ListaBinsRedebaseDebito, "BinsDebito"},
  };
  for (const Carga &c : kCargas) {
    const char *arquivo = c.arquivo;
    // The choice is made at each load, so adding or removing ediguay.ini takes effect at the next
    // one.
    if (arquivo == nullptr)
      arquivo = EncontraArquivo("../config/ediguay.ini") ? "../config/ediguay.ini"
                                                         : "../config/zezidizi.ini";
    CarregaListaBins(arquivo, c.lista, c.chave);
  }
  CarregaBinsVoucherRedecard();
  CarregaBinsProibidos();
  CarregaBins("../config/leader2.ini", &ListaBinsLeader2);
  CarregaBloqueioBins();
  // The order matters: release what the previous load held, initialize the table, then fill it.
  // The result of CarregaTabRot is not used, so without a global tabrot.bin the table stays as
  // initialized and the load goes on to the brands.
  LiberaTabBinsDinamicos(&TabBinsRotas);
  InicializaTabBinsDinamicos(&TabBinsRotas);
  CarregaTabRot(&TabBinsRotas, nullptr);
  CarregaBandeiras();
}

}  // extern "C"
