// EMV items of the replies to a PIN pad: see emv_itens.h.
#include "emv_itens.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "configuracao.h"
#include "emv_atualizado.h"
#include "emv_empresa.h"
#include "emv_uniao.h"
#include "emv_variante.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "qd_relogio.h"
#include "tab_pdvs.h"

// Keeps a merchant's variant records fresh and turns them into reply items. A reply finds its
// merchant entry under the routing semaphore, picks the variant from the PIN pad's capabilities
// and, when that record is due, checks the consolidated file, rebuilds it if needed and loads it.
// The items are then written from the record in memory, not from the file, so a failed load leaves
// the PIN pad with the tables loaded before. Scheduling a reload only moves the exam time back; a
// later reply does the work.
static_assert(sizeof(RegHashRedeEmv) == EMV_TAM_ENTRADA_HASH, "a hash entry is 69 bytes");

namespace {

constexpr char kZerosHash[] = "0000000000000000000000";      // 22 characters
constexpr char kZerosHashCtls[] = "0000000000000000000001";  // 22 characters
constexpr char kTabela[] = "Geral";
constexpr char kTabelaCtls[] = "GeralExtCtls";

// The hash a PIN pad is told when the real ones are not sent: the prefix and the version,
// twice (64 characters).
std::string HashDaVersao(const char *prefixo, const char *versao) {
  // 22 + 10 characters make 32, and doubling them gives the 64 of a hash, so the version must
  // already be known to be 10 long.
  std::string h = std::string(prefixo) + versao;
  return h + h;
}

void PreencheEntrada(RegHashRedeEmv *entrada, const char *rede, const std::string &hash,
                     char tipo_slot) {
  // The fields are fixed width without a terminator, so the caller must pass at least 4 characters
  // of network and 64 of hash.
  memcpy(entrada->rede, rede, EMV_TAM_REDE_HASH);
  memcpy(entrada->hash, hash.data(), EMV_TAM_HASH_TEXTO);
  entrada->tipo_slot = tipo_slot;
}

// Today as "DDMMYYYY", the date of the versions.
void Hoje(char hoje[9]) {
  struct tm t;
  QD_RelogioLocal(&t);
  char texto[32];
  snprintf(texto, sizeof texto, "%02d%02d%04d", t.tm_mday % 100, (t.tm_mon + 1) % 100,
           (t.tm_year + 1900) % 10000);
  memcpy(hoje, texto, 8);
  hoje[8] = '\0';
}

bool Vencido(const RegTabelaEmvPinPad &t, int64_t agora) {
  return t.tempo_exame == 0 || agora - t.tempo_exame >= EMV_INTERVALO_EXAME;
}

// Variant 0 or 1: up to date, or rebuilt; loaded when it changed or nothing is loaded.
void ExaminaVariante(TabEmpresaAberta *e, const DiretoriosEmv &dir, int v, int64_t agora,
                     const char *hoje) {
  RegTabelaEmvPinPad &t = e->tabelas_emv[v];
  char carimbos[EMV_TAM_CARIMBOS];
  // The check runs first because it yields the stamps handed to the build. The exam time is stored
  // whether or not the build then succeeds, so a failing one is tried again after 60 seconds and
  // not on every reply.
  if (ConsolidadoAtualizado(dir.empresa, carimbos, e, v)) {
    t.tempo_exame = static_cast<int32_t>(agora);
    if (t.versao[0] == '\0') CarregaHashesConsolidado(e, dir.terminal, v);
    return;
  }
  t.tempo_exame = static_cast<int32_t>(agora);
  t.recarga_pendente = 0;
  if (GravaArquivoConfiguracao(dir.empresa, carimbos, e, e->multi_bandeira, v, hoje))
    CarregaHashesConsolidado(e, dir.terminal, v);
}

// The union needs the stamp of the merchant's own MAID variant, so that one comes first.
void ExaminaUniao(TabEmpresaAberta *e, const DiretoriosEmv &dir, int64_t agora,
                  const char *hoje) {
  ExaminaVariante(e, dir, 1, agora, hoje);
  int r = AtualizaConsolidadoUniao(e, agora, hoje);
  // Result 1 loads the file, 0 loads it only when the record is still empty, and any other result
  // leaves the loaded union as it is.
  if (r == 1 || (r == 0 && e->tabelas_emv[2].versao[0] == '\0'))
    CarregaHashesConsolidado(e, dir.terminal, 2);
}

// Holds the semaphore for a scope, so each early return of the reply writer releases it.
struct Semaforo {
  Semaforo() { ObtemSemaforoRoteamento(); }
  ~Semaforo() { LiberaSemaforoRoteamento(); }
};

}  // namespace

extern "C" {

int64_t AgoraEmv(void) {
  int64_t s = static_cast<int64_t>(QD_RelogioMilissegundos() / 1000);
  return s > 0 ? s : 1;
}

int CarregaHashesConsolidado(TabEmpresaAberta *e, const char *diretorio, int variante) {
  if (e == nullptr || diretorio == nullptr || variante < 0 || variante >= EMV_NUM_VARIANTES)
    return 0;
  const std::string arquivo = std::string(diretorio) + NomeVarianteEmv(variante) + ".emv";
  IniEmvLido *ini = AbreIniEmv(arquivo.c_str());
  if (ini == nullptr) return 0;
  // The versions are copied because the returned pointers die with FechaIniEmv, and they are still
  // needed after it.
  const std::string versao = ValorIniEmv(ini, kTabela, "VersaoTabelas");
  std::string versao_ctls = ValorIniEmv(ini, kTabelaCtls, "VersaoTabelas");
  if (versao.size() != EMV_TAM_VERSAO) {
    FechaIniEmv(ini);
    return 0;
  }
  bool com_ctls = versao_ctls.size() == EMV_TAM_VERSAO && ContaChavesIniEmv(ini, "HashExtCtls") > 0;
  const bool completo = ConfiguracaoTilbex.hash_completo_tabelas != 0;

  const int chaves = ContaChavesIniEmv(ini, "Hash");
  std::vector<RegHashRedeEmv> tabela, ctls;
  int ctls_proprios = 0;  // networks with a contactless hash of their own
  for (int i = 0; i < chaves; ++i) {
    const char *rede = ChaveIniEmv(ini, "Hash", i);
    const char *hash = ValorIniEmv(ini, "Hash", rede);
    // Entries of another width are skipped, since PreencheEntrada copies 4 and 64 bytes without
    // looking at the lengths.
    if (strlen(rede) != EMV_TAM_REDE_HASH || strlen(hash) != EMV_TAM_HASH_TEXTO) continue;
    const char *tipo = ValorIniEmv(ini, "TipoSlot", rede);
    const char tipo_slot = tipo[0] != '\0' ? tipo[0] : '1';
    // With full hashes off, a slot '1' network gets a hash that changes with the version alone;
    // other slot types keep their real one.
    const bool da_versao = !completo && tipo_slot == '1';
    RegHashRedeEmv entrada;
    PreencheEntrada(&entrada, rede, da_versao ? HashDaVersao(kZerosHash, versao.c_str()) : hash,
                    tipo_slot);
    tabela.push_back(entrada);
    if (!com_ctls) continue;
    const char *hash_ctls = ValorIniEmv(ini, "HashExtCtls", rede);
    if (hash_ctls[0] != '\0') ++ctls_proprios;
    // A contactless hash that is not a whole one is sent in the version's form too.
    const bool proprio = !da_versao && strlen(hash_ctls) == EMV_TAM_HASH_TEXTO;
    PreencheEntrada(&entrada, rede,
                    proprio ? std::string(hash_ctls)
                            : HashDaVersao(kZerosHashCtls, versao_ctls.c_str()),
                    tipo_slot);
    // Both lists grow together, entry for entry, so one count and one capacity describe them both.
    ctls.push_back(entrada);
  }
  FechaIniEmv(ini);
  if (tabela.empty()) return 0;
  // Any non-empty contactless hash was counted, even one of the wrong length. With none at all the
  // contactless version and list are dropped, and a contactless PIN pad gets the contact ones.
  if (com_ctls && ctls_proprios == 0) {
    AuditaTabelaEmv("pHashIfsCtls deveria ser Zerado", arquivo.c_str(), nullptr);
    com_ctls = false;
    versao_ctls.clear();
    ctls.clear();
  }
  if (!com_ctls) versao_ctls.clear();

  RegTabelaEmvPinPad &t = e->tabelas_emv[variante];
  const size_t bytes = tabela.size() * EMV_TAM_ENTRADA_HASH;
  // The lists are reused while they hold the entries; new ones are had before the old go, so a
  // failure leaves the record as it was.
  void *hashes = t.hashes;
  void *hashes_ctls = t.hashes_ctls;
  int32_t capacidade = t.capacidade;
  if (static_cast<size_t>(capacidade) < bytes || hashes == nullptr) {
    // Capacity is in bytes and sized from all keys, skipped ones included: 57 keys give 57 x 69 =
    // 3933. A record without room gets its lists anew, so that both have this size.
    capacidade = chaves * EMV_TAM_ENTRADA_HASH;
    hashes = AlocaMemoria(static_cast<size_t>(capacidade));
    hashes_ctls = com_ctls ? AlocaMemoria(static_cast<size_t>(capacidade)) : nullptr;
  } else if (com_ctls && hashes_ctls == nullptr) {
    hashes_ctls = AlocaMemoria(static_cast<size_t>(capacidade));
  }
  // Only what was allocated just now is freed on failure; a pointer equal to the record's still
  // belongs to the record.
  if (hashes == nullptr || (com_ctls && hashes_ctls == nullptr)) {
    if (hashes != t.hashes) LiberaMemoria(hashes);
    if (hashes_ctls != t.hashes_ctls) LiberaMemoria(hashes_ctls);
    AuditaTabelaEmv("Memoria Tab EMV!", arquivo.c_str(), nullptr);
    return 0;
  }
  if (hashes != t.hashes) LiberaMemoria(t.hashes);
  if (t.hashes_ctls != nullptr && t.hashes_ctls != hashes_ctls) LiberaMemoria(t.hashes_ctls);
  // A contactless list left from an earlier load would otherwise be sent beside a contact-only
  // version.
  if (!com_ctls && hashes_ctls != nullptr) {
    LiberaMemoria(hashes_ctls);
    hashes_ctls = nullptr;
  }
  memset(hashes, 0, static_cast<size_t>(capacidade));
  memcpy(hashes, tabela.data(), bytes);
  if (hashes_ctls != nullptr) {
    memset(hashes_ctls, 0, static_cast<size_t>(capacidade));
    memcpy(hashes_ctls, ctls.data(), bytes);
  }
  t.hashes = hashes;
  t.hashes_ctls = hashes_ctls;
  t.capacidade = capacidade;
  t.quantidade = static_cast<int32_t>(tabela.size());
  snprintf(t.versao, sizeof t.versao, "%s", versao.c_str());
  snprintf(t.versao_ctls, sizeof t.versao_ctls, "%s", versao_ctls.c_str());
  snprintf(t.carimbo, sizeof t.carimbo, "%08x", CarimboArquivoEmv(arquivo.c_str()));
  return 1;
}

size_t IncluiItensTabelaEmv(uint8_t **buffer, uint32_t *total, size_t capacidade,
                            const RegTabelaEmvPinPad *t, int ctls) {
  if (buffer == nullptr || *buffer == nullptr || total == nullptr || t == nullptr ||
      t->versao[0] == '\0' || *total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER)
    return capacidade;
  // This points into the reply buffer, so the terminal is copied into item before the append,
  // which may move that buffer.
  const char *terminal =
      reinterpret_cast<const char *>(*buffer + PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_TERMINAL);
  const bool versao_ctls = ctls && t->versao_ctls[0] != '\0';
  // "01", the version, "076", the terminal's 8 bytes as the header holds them, "SSSS".
  std::string item = "01";
  // The whole item comes to 2 + 10 + 3 + 8 + 4 = 27 characters.
  item.append(versao_ctls ? t->versao_ctls : t->versao, EMV_TAM_VERSAO);
  item += "076";
  item.append(terminal, PDV_TAM_TERMINAL);
  item += "SSSS";
  capacidade = IncluiItemPdv(buffer, total, capacidade, 'R', item.data(), item.size());
  if (t->quantidade <= 0) return capacidade;
  // A contactless PIN pad falls back to the contact list when the record has no contactless one,
  // just as it does for the version.
  const void *lista = ctls && t->hashes_ctls != nullptr ? t->hashes_ctls : t->hashes;
  if (lista == nullptr) return capacidade;
  char cabeca[8];
  // The count takes three digits, so 57 entries give "12057" followed by 3933 bytes; the remainder
  // keeps the head at the 5 characters passed below.
  snprintf(cabeca, sizeof cabeca, "12%03u", static_cast<unsigned>(t->quantidade) % 1000u);
  return IncluiItemPdvPartes(buffer, total, capacidade, 'R', cabeca, 5, lista,
                             static_cast<size_t>(t->quantidade) * EMV_TAM_ENTRADA_HASH);
}

size_t IncluiItensEmvEm(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv,
                        int64_t agora) {
  if (buffer == nullptr || *buffer == nullptr || total == nullptr || pdv == nullptr ||
      *total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER)
    return capacidade;
  char empresa[PDV_TAM_EMPRESA + 1];
  memcpy(empresa, *buffer + PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_EMPRESA, PDV_TAM_EMPRESA);
  empresa[PDV_TAM_EMPRESA] = '\0';

  Semaforo semaforo;
  TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, pdv->id_term_copia);
  if (e == nullptr) return capacidade;
  bool maid = (pdv->capacidades & CAPPDV_MAID) != 0;
  int v = maid ? (pdv->dupla_moeda ? 2 : 1) : 0;
  if (Vencido(e->tabelas_emv[v], agora)) {
    // The block is consulted only when the MAID record is due. Dropping to variant 0 leaves that
    // record's exam time alone, and the plain record has a time of its own, hence the second due
    // test below.
    if (maid && MaidBloqueado(e->empresa, agora)) {
      maid = false;
      v = 0;
    }
    DiretoriosEmv dir;
    if (Vencido(e->tabelas_emv[v], agora) && MontaDiretoriosEmv(&dir, e) == 0) {
      char hoje[9];
      Hoje(hoje);
      if (v == 2)
        ExaminaUniao(e, dir, agora, hoje);
      else
        ExaminaVariante(e, dir, v, agora, hoje);
    }
  }
  return IncluiItensTabelaEmv(buffer, total, capacidade, &e->tabelas_emv[v],
                              (pdv->capacidades & CAPPDV_CTLS) != 0);
}

size_t IncluiItensEmv(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv) {
  return IncluiItensEmvEm(buffer, total, capacidade, pdv, AgoraEmv());
}

void AgendaRecargaTabelasEmvEm(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES],
                               int64_t agora) {
  if (tabelas == nullptr || (rede != 0 && !RedeNaListaEmv(rede))) return;
  // At agora = 1000 the exam time becomes 945, so the 60 seconds are up at 1005. Another call at
  // 1003 moves that to 1008.
  int64_t vence = agora - EMV_ANTECIPA_RECARGA;
  if (vence == 0) vence = -1;  // 0 would read as never examined
  for (int i = 0; i < EMV_NUM_VARIANTES; ++i) {
    // A record never examined is due already and keeps its 0.
    if (tabelas[i].tempo_exame == 0) continue;
    tabelas[i].tempo_exame = static_cast<int32_t>(vence);
    tabelas[i].recarga_pendente = 1;
  }
}

void AgendaRecargaTabelasEmv(int32_t rede, RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) {
  AgendaRecargaTabelasEmvEm(rede, tabelas, AgoraEmv());
}

}  // extern "C"
