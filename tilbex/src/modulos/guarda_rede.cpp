// The messages kept while a network's module link is down: see guarda_rede.h.
#include "guarda_rede.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "audit_campos.h"
#include "configuracao.h"
#include "console.h"
#include "imprimivel.h"
#include "link_modulo.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "recibo_pdv.h"
#include "sistema.h"

namespace {

std::mutex g_travas[TLX_NUM_REDES];
// Records that writers hold (GuardaNaFalha) per network, under its lock: while any is held
// the file stays, so that the records keep their places.
int g_presas[TLX_NUM_REDES];

bool RedeValida(int32_t rede) { return rede >= 1 && rede < TLX_NUM_REDES; }

uint32_t Verificacao(const uint8_t *dados, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ dados[i]) * 16777619u;
  return h;
}

// One record of the file: where it starts, its state and its message.
struct Registro {
  int64_t posicao;
  uint8_t estado;
  const uint8_t *mensagem;
  uint32_t tamanho;
};

// The whole records from the start of the file's bytes; *fim receives where the next one goes.
std::vector<Registro> LeRegistros(const std::vector<uint8_t> &bytes, int64_t *fim) {
  std::vector<Registro> r;
  size_t pos = 0;
  while (bytes.size() - pos >= GUARDA_TAM_CABECALHO) {
    const uint8_t *p = bytes.data() + pos;
    const uint32_t n = QD_LoadUInt16Le(p + 2);
    if (p[0] != GUARDA_MARCA || (p[1] != GUARDA_GUARDADA && p[1] != GUARDA_ENTREGUE) ||
        n < PDV_TAM_HEADER || bytes.size() - pos - GUARDA_TAM_CABECALHO < n ||
        QD_LoadUInt32Le(p + 4) != Verificacao(p + GUARDA_TAM_CABECALHO, n))
      break;
    r.push_back({static_cast<int64_t>(pos), p[1], p + GUARDA_TAM_CABECALHO, n});
    pos += GUARDA_TAM_CABECALHO + n;
  }
  *fim = static_cast<int64_t>(pos);
  return r;
}

// The file's bytes, read through its open handle.
int LeArquivo(HFILE arquivo, std::vector<uint8_t> *bytes) {
  int64_t tamanho = 0;
  int rc = QD_FileObjGetSize(arquivo, &tamanho);
  if (rc != 0) return rc;
  if (tamanho < 0 || tamanho > 0x7FFFFFFF) return EFBIG;
  bytes->assign(static_cast<size_t>(tamanho), 0);
  size_t lidos = 0;
  while (lidos < bytes->size()) {
    uint32_t n = 0;
    rc = QD_FileObjReadAt(arquivo, &n, bytes->data() + lidos,
                          static_cast<uint32_t>(bytes->size() - lidos),
                          static_cast<int64_t>(lidos));
    if (rc != 0) return rc;
    if (n == 0) break;
    lidos += n;
  }
  bytes->resize(lidos);
  return 0;
}

// Writes the bytes at the offset, then commits them to disk.
int GravaNoDisco(HFILE arquivo, const void *dados, uint32_t tamanho, int64_t posicao) {
  uint32_t escritos = 0;
  int rc = QD_FileObjWriteAt(arquivo, &escritos, dados, tamanho, posicao);
  if (rc == 0 && escritos != tamanho) rc = EIO;
  if (rc == 0) rc = SincronizaDadosArquivo(arquivo);
  return rc;
}

// The record of `registros` that waits with the same message, or null.
const Registro *EsperaIgual(const std::vector<Registro> &registros, const uint8_t *mensagem,
                            int32_t tamanho) {
  for (const Registro &r : registros)
    if (r.estado == GUARDA_GUARDADA && r.tamanho == static_cast<uint32_t>(tamanho) &&
        memcmp(r.mensagem, mensagem, r.tamanho) == 0)
      return &r;
  return nullptr;
}

// Appends one record at the end of the whole records, unless one with the same message waits
// already (*ja set): that one answers for both, since one delivery gives the module the message.
// *posicao (when given) receives where the record starts. Caller holds the network's lock.
int Acrescenta(int32_t rede, const uint8_t *mensagem, int32_t tamanho, int64_t *posicao,
               bool *ja) {
  *ja = false;
  char caminho[64];
  NomeArquivoGuardadas(caminho, sizeof caminho, rede);
  HFILE arquivo = nullptr;
  int rc = QD_FileOpen(&arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS,
                       nullptr);
  if (rc != 0) return rc;
  std::vector<uint8_t> bytes;
  int64_t fim = 0;
  rc = LeArquivo(arquivo, &bytes);
  if (rc == 0) {
    const std::vector<Registro> registros = LeRegistros(bytes, &fim);
    if (const Registro *igual = EsperaIgual(registros, mensagem, tamanho)) {
      *ja = true;
      if (posicao != nullptr) *posicao = igual->posicao;
      QD_FileClose(&arquivo);
      return 0;
    }
    std::vector<uint8_t> registro(GUARDA_TAM_CABECALHO + static_cast<size_t>(tamanho));
    registro[0] = GUARDA_MARCA;
    registro[1] = GUARDA_GUARDADA;
    QD_PutUInt16Le(registro.data() + 2, static_cast<uint16_t>(tamanho));
    QD_PutUInt32Le(registro.data() + 4, Verificacao(mensagem, static_cast<size_t>(tamanho)));
    memcpy(registro.data() + GUARDA_TAM_CABECALHO, mensagem, static_cast<size_t>(tamanho));
    rc = GravaNoDisco(arquivo, registro.data(), static_cast<uint32_t>(registro.size()), fim);
    if (posicao != nullptr) *posicao = fim;
  }
  QD_FileClose(&arquivo);
  return rc;
}

// The file's bytes, or false when it cannot be read (or is not there).
bool LeGuardadas(int32_t rede, HFILE *arquivo, std::vector<uint8_t> *bytes) {
  char caminho[64];
  NomeArquivoGuardadas(caminho, sizeof caminho, rede);
  if (!PLAT_PathExists(caminho)) return false;
  if (QD_FileOpen(arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING,
                  nullptr) != 0)
    return false;
  if (LeArquivo(*arquivo, bytes) == 0) return true;
  QD_FileClose(arquivo);
  return false;
}

// Deletes the file when no writer holds a record and none in it waits. Caller holds the lock.
void ApagaSeEntregues(int32_t rede) {
  if (g_presas[rede] > 0) return;
  HFILE arquivo = nullptr;
  std::vector<uint8_t> bytes;
  if (!LeGuardadas(rede, &arquivo, &bytes)) return;
  int64_t fim = 0;
  bool espera = false;
  for (const Registro &r : LeRegistros(bytes, &fim)) espera = espera || r.estado == GUARDA_GUARDADA;
  QD_FileClose(&arquivo);
  if (espera) return;
  char caminho[64];
  NomeArquivoGuardadas(caminho, sizeof caminho, rede);
  DosDelete(caminho);
}

// Marks the record at `posicao` delivered, with its audit record and operator message. The
// module has the message already: should the mark be lost, it gets it again later.
void MarcaEntregue(HFILE arquivo, int32_t rede, int64_t posicao, const uint8_t *mensagem) {
  const uint8_t estado = GUARDA_ENTREGUE;
  const int rc = GravaNoDisco(arquivo, &estado, 1, posicao + 1);
  AnotaConfirmacaoRede("entregue", rede, mensagem, "");
  if (rc != 0) {
    char texto[96];
    snprintf(texto, sizeof texto, "Erro marcando confirmacao entregue - Rede: %d (%d)", rede, rc);
    EnviaMsgOperador(texto);
  }
}

// Writes the kept messages to the module, in order. Caller holds the network's lock. True when
// none is left waiting (the file is then gone); false when a write to the module failed.
bool Entrega(int32_t rede) {
  char caminho[64];
  NomeArquivoGuardadas(caminho, sizeof caminho, rede);
  // Nearly always nothing was kept: no failed open to trace.
  if (!PLAT_PathExists(caminho)) return true;
  HFILE arquivo = nullptr;
  int rc = QD_FileOpen(&arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING,
                       nullptr);
  if (rc == ENOENT) return true;
  std::vector<uint8_t> bytes;
  if (rc == 0) rc = LeArquivo(arquivo, &bytes);
  if (rc != 0) {
    char texto[96];
    snprintf(texto, sizeof texto, "Confirmacoes guardadas ilegiveis - Rede: %d (%d)", rede, rc);
    EnviaMsgOperador(texto);
    if (arquivo != nullptr) QD_FileClose(&arquivo);
    return true;
  }
  int64_t fim = 0;
  bool entregues = true;
  std::vector<uint8_t> envio;
  for (const Registro &r : LeRegistros(bytes, &fim)) {
    if (r.estado != GUARDA_GUARDADA) continue;
    envio.assign(r.mensagem, r.mensagem + r.tamanho);
    if (!EscreveMensagemGuardada(rede, envio.data(), static_cast<int32_t>(envio.size()))) {
      entregues = false;
      break;
    }
    MarcaEntregue(arquivo, rede, r.posicao, r.mensagem);
  }
  QD_FileClose(&arquivo);
  // A record a writer holds keeps its place until the writer lets it go.
  if (entregues && g_presas[rede] == 0) DosDelete(caminho);
  return entregues;
}

// Keeps the message (a whole header at least), with its audit record and operator message;
// *posicao (when given) receives its record's place. EINVAL for a network or a length the file
// cannot take, else the file's error; the operator is told of a message not kept, as `falha`
// ("perdida", or what its sender does with it).
int GuardaComAviso(int32_t rede, const uint8_t *mensagem, int32_t tamanho, int64_t *posicao,
                   const char *falha = "perdida") {
  if (!RedeValida(rede) || tamanho > 0xFFFF) {
    AnotaConfirmacaoRede(falha, rede, mensagem, " (invalida)");
    return EINVAL;
  }
  std::lock_guard<std::mutex> trava(g_travas[rede]);
  bool ja = false;
  int rc = Acrescenta(rede, mensagem, tamanho, posicao, &ja);
  if (rc != 0) {
    char fim[32];
    snprintf(fim, sizeof fim, " (%d)", rc);
    AnotaConfirmacaoRede(falha, rede, mensagem, fim);
    return rc;
  }
  if (!ja) AnotaConfirmacaoRede("guardada", rede, mensagem, "");
  if (posicao != nullptr) ++g_presas[rede];
  // The link came back while this was kept: its delivery is over, so this one goes now. A
  // record its writer holds goes through the writer's next try instead.
  else if (RedeLinkAtivo(rede)) Entrega(rede);
  return 0;
}

}  // namespace

extern "C" {

int TipoGuardadoComRedeFora(int tipo_msg) {
  return tipo_msg >= 0 && tipo_msg <= 0xFF && PdvTipoComRecibo(static_cast<uint8_t>(tipo_msg));
}

void AnotaConfirmacaoRede(const char *acao, int32_t rede, const uint8_t *mensagem,
                          const char *fim) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(mensagem);
  char empresa[PDV_TAM_EMPRESA + 1] = {};
  char terminal[PDV_TAM_TERMINAL + 1] = {};
  CopiaImprimivel(empresa, h->empresa, PDV_TAM_EMPRESA);
  CopiaImprimivel(terminal, h->terminal, PDV_TAM_TERMINAL);
  char texto[160];
  snprintf(texto, sizeof texto, "Confirmacao %s - Rede: %d, Tipo: %d, Pdv: %s/%s%s", acao, rede,
           h->tipo_msg, empresa, terminal, fim);
  GravaAuditCampos(LINK_EVENTO_FILA, texto, static_cast<int>(strlen(texto)),
                   static_cast<const void *>(nullptr));
  EnviaMsgOperador(texto);
}

void NomeArquivoGuardadas(char *saida, size_t tamanho, int32_t rede) {
  snprintf(saida, tamanho, "\\morvo\\tmp\\confirmacoes.%03d", rede);
}

int GuardaMensagemRede(int32_t rede, const uint8_t *mensagem, int32_t tamanho) {
  if (mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return EINVAL;
  return GuardaComAviso(rede, mensagem, tamanho, nullptr);
}

int GuardaMensagemRedeOuMantem(int32_t rede, const uint8_t *mensagem, int32_t tamanho) {
  if (mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return EINVAL;
  return GuardaComAviso(rede, mensagem, tamanho, nullptr, "mantida em memoria");
}

int GuardaNaFalha(int32_t rede, const uint8_t *mensagem, int32_t tamanho, int64_t *registro) {
  if (registro == nullptr || mensagem == nullptr ||
      tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return EINVAL;
  return GuardaComAviso(rede, mensagem, tamanho, registro);
}

int TentaGuardadaNaFalha(int32_t rede, int64_t registro, TLX_ESCREVE_GUARDADA_FN escreve,
                         void *contexto) {
  if (!RedeValida(rede) || escreve == nullptr) return EINVAL;
  std::lock_guard<std::mutex> trava(g_travas[rede]);
  HFILE arquivo = nullptr;
  std::vector<uint8_t> bytes;
  const Registro *meu = nullptr;
  std::vector<Registro> registros;
  if (LeGuardadas(rede, &arquivo, &bytes)) {
    int64_t fim = 0;
    registros = LeRegistros(bytes, &fim);
    for (const Registro &r : registros)
      if (r.posicao == registro) meu = &r;
  }
  // Delivered meanwhile by the delivery of the kept messages: it reached the module.
  if (meu != nullptr && meu->estado == GUARDA_ENTREGUE) {
    QD_FileClose(&arquivo);
    return 0;
  }
  // Not found (the file was removed by hand): written as it is, with nothing to mark.
  int rc = escreve(contexto);
  if (rc == 0 && meu != nullptr) MarcaEntregue(arquivo, rede, meu->posicao, meu->mensagem);
  if (arquivo != nullptr) QD_FileClose(&arquivo);
  return rc;
}

void SoltaGuardadaNaFalha(int32_t rede) {
  if (!RedeValida(rede)) return;
  std::lock_guard<std::mutex> trava(g_travas[rede]);
  if (g_presas[rede] > 0) --g_presas[rede];
  ApagaSeEntregues(rede);
}

int EntregaGuardadasELigaRede(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  std::lock_guard<std::mutex> trava(g_travas[rede]);
  if (!Entrega(rede)) return 0;
  LigaLinkRede(rede);
  return 1;
}

}  // extern "C"
