// audit: Tilbex's audit trail (see audit.h). The record is RegAudit as every writer of the
// system builds it (regaudit.h); this unit owns the file, its opening rules, the syncs the
// writers share and the typed entry GravaAudit.

#include "audit.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "configuracao.h"
#include "console.h"
#include "grupo_sincronia.h"
#include "ini_tilbex.h"
#include "mascara.h"
#include "mascara_resposta.h"
#include "memoria.h"
#include "qd_datetime.h"
#include "qd_file.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "regaudit.h"
#include "sistema.h"

std::atomic<int> AuditHabilitado{1};
std::atomic<int> AuditDesbloqueado{0};

namespace {

constexpr size_t kTamCaminho = 512;

// Writer state, under g_mutex (a monitored mutex created at the first use).
struct EstadoAudit {
  char diretorio[AUDIT_TLX_MAX_DIRETORIO + 1] = {};
  char caminho[kTamCaminho] = {};
  QD_FILE arquivo = {};
  bool aberto = false;
  // The file's end after this process's last record (where the next one goes), or -1 until it is
  // looked up: after the opening and after a failed write.
  int64_t fim = -1;
  bool tentou = false;         // an opening was tried in this process
  char data[5] = {};           // "MMDD" of the open file
  time_t ultimaAbertura = 0;
  std::string identificacao;   // written once as type 0 before the next record
  bool identificacaoPendente = false;
  int64_t segundoLocal = -1;   // the second whose local time horaLocal holds
  struct tm horaLocal = {};
};

EstadoAudit g_estado;
HMTX g_mutex = 0;
std::once_flag g_criaMutex;

// Group commit (grupo_sincronia.h): every record appended is numbered in the group under the
// audit mutex, and its writer returns once a sync that began after it was appended has ended.
// The sync thread leads the syncs; the leader syncs a duplicate of the descriptor, so that a
// change of file meanwhile can neither close the descriptor under it nor hand its number to
// the next file.

std::atomic<AUDIT_TLX_SINCRONIZA_FN> g_sincroniza{nullptr};

int Sincroniza(QD_FILE *arquivo) {
  AUDIT_TLX_SINCRONIZA_FN f = g_sincroniza.load();
  return f != nullptr ? f(arquivo) : SincronizaDadosArquivo(arquivo);
}

void GarantaMutex() {
  std::call_once(g_criaMutex, [] {
    if (DosCreateMutexSem(nullptr, &g_mutex, 0, 0) != 0) ErroFatal(TLX_ERRO_FATAL_SEMAFORO);
  });
}

// The audit mutex for one scope.
class SecaoAudit {
 public:
  SecaoAudit() {
    GarantaMutex();
    DosRequestMutexSem(g_mutex, TLX_SEM_INDEFINIDO);
  }
  ~SecaoAudit() { DosReleaseMutexSem(g_mutex); }
  SecaoAudit(const SecaoAudit &) = delete;
  SecaoAudit &operator=(const SecaoAudit &) = delete;
};

void Console(const char *texto) {
  fputs(texto, stdout);
  fflush(stdout);
}

// A failed sync is reported once for each record that it was the first to cover.
void RelataFalhaSincronia(void *, int, uint64_t novos) {
  for (uint64_t i = 0; i < novos; ++i) Console("Erro na Gravacao do Arquivo AUDIT\n");
}

// The leader's sync of everything appended so far, from the group.
int SincronizaGrupo(void *) {
  return GrupoSincroniaArquivo([] { return SecaoAudit(); }, &g_estado.arquivo, &g_estado.aberto,
                               Sincroniza);
}

// The sync thread is one of the system layer's threads.
int IniciaSincronizador(GRUPO_ROTINA_FN rotina, void *argumento) {
  return IniciaThread(rotina, 0, argumento);
}

GRUPO_SINCRONIA g_grupo(SincronizaGrupo, RelataFalhaSincronia, nullptr, IniciaSincronizador);

// Syncs the open file on the spot, if records wait, and lets go every writer it covered. Under
// the audit mutex.
void SincronizaPendentes() {
  const uint64_t alvo = GrupoSincroniaPendente(&g_grupo);
  if (alvo == 0) return;
  GrupoSincroniaCobre(&g_grupo, alvo, Sincroniza(&g_estado.arquivo));
}

// Closes the file, syncing first the records still waiting for a sync. Under the mutex.
void FechaArquivo() {
  if (g_estado.aberto) {
    SincronizaPendentes();
    QD_FileObjClose(&g_estado.arquivo);
  }
  g_estado.aberto = false;
  g_estado.caminho[0] = '\0';
}

// The local time of the clock's second `agora`. Converting looks at the time-zone file each time;
// every record needs its date and time, so the conversion is kept for the rest of its second.
// Under the mutex.
const struct tm &HoraLocal(int64_t agora) {
  if (agora != g_estado.segundoLocal) {
    if (QD_LocalTime(agora, &g_estado.horaLocal) == nullptr)
      memset(&g_estado.horaLocal, 0, sizeof g_estado.horaLocal);
    g_estado.segundoLocal = agora;
  }
  return g_estado.horaLocal;
}

// "MMDD" of a local time.
void DataMMDD(const struct tm &t, char data[5]) {
  snprintf(data, 5, "%02u%02u", static_cast<unsigned>(t.tm_mon + 1) % 100u,
           static_cast<unsigned>(t.tm_mday) % 100u);
}

// DiretorioAudit of audit.ini: at most 64 characters, the default when empty.
void LeDiretorioAudit(const char *padrao) {
  char valor[AUDIT_TLX_MAX_DIRETORIO + 1] = {};
  LeIniString("Geral", "DiretorioAudit", "", valor, sizeof valor, AUDIT_TLX_INI);
  if (valor[0] == '\0') snprintf(valor, sizeof valor, "%s", padrao);
  memcpy(g_estado.diretorio, valor, sizeof valor);
}

// An opening of g_estado.caminho failed: the console line, then the file as the system saw it
// and the cause, and the same to the operator, since until the next attempt every record is
// dropped.
void AvisaFalhaAbertura(QD_STATUS status) {
  char caminho[kTamCaminho];
  if (QD_PathResolve(caminho, sizeof caminho, g_estado.caminho) != 0)
    snprintf(caminho, sizeof caminho, "%s", g_estado.caminho);
  char causa[128];
  QD_ErrorSystemText(status, causa, sizeof causa);
  char texto[kTamCaminho + 192];
  snprintf(texto, sizeof texto, "Erro na Criacao do Arquivo AUDIT.\n%s: %s\n", caminho, causa);
  Console(texto);
  snprintf(texto, sizeof texto, "Erro na Criacao do Arquivo AUDIT. %s: %s", caminho, causa);
  EnviaMsgOperador(texto);
}

// Opens "<directory>/MMDDHHMM.000" for the current date and time. Under the mutex.
void AbreArquivoAudit(const char *padrao) {
  FechaArquivo();
  LeDiretorioAudit(padrao);
  g_estado.tentou = true;
  g_estado.ultimaAbertura = QD_RelogioSegundos();
  QD_DirCreateParents(g_estado.diretorio);

  const struct tm &agora = HoraLocal(g_estado.ultimaAbertura);
  char data[5], hora[5];
  DataMMDD(agora, data);
  snprintf(hora, sizeof hora, "%02u%02u", static_cast<unsigned>(agora.tm_hour) % 100u,
           static_cast<unsigned>(agora.tm_min) % 100u);
  memcpy(g_estado.data, data, sizeof data);
  snprintf(g_estado.caminho, sizeof g_estado.caminho, "%s/%s%.4s.%03u", g_estado.diretorio, data,
           hora, static_cast<unsigned>(AUDIT_TLX_NUMERO));

  QD_FILE_ATTR atributos;
  memset(&atributos, 0, sizeof atributos);
  atributos.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR *pa = &atributos;
  memset(&g_estado.arquivo, 0, sizeof g_estado.arquivo);
  g_estado.fim = -1;
  QD_STATUS status = QD_FileObjOpen(&g_estado.arquivo, g_estado.caminho,
                                    QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS, &pa);
  if (status != 0) {
    AvisaFalhaAbertura(status);
    g_estado.caminho[0] = '\0';
    return;
  }
  g_estado.aberto = true;
}

// Appends one record whole with one write at the end of the file and numbers it; its sync is
// the writer's to wait for. A write that stores only part of the record is cut off again, so
// that no short record shifts every later one for the reader. Under the mutex, with the file
// open.
void EscreveRegistro(int tipo, const void *dados, uint32_t tamanho) {
  const struct tm &agora = HoraLocal(QD_RelogioSegundos());
  char hora[16];
  snprintf(hora, sizeof hora, "%02u:%02u:%02u", static_cast<unsigned>(agora.tm_hour) % 100u,
           static_cast<unsigned>(agora.tm_min) % 100u, static_cast<unsigned>(agora.tm_sec) % 100u);
  uint8_t *registro = nullptr;
  uint32_t total = 0;
  if (MontaRegistroAudit(&registro, &total, hora, static_cast<uint8_t>(tipo), dados, tamanho,
                         nullptr, 0, nullptr, 0, nullptr) != 0) {
    Console("Falta memoria\n");
    return;
  }
  // Only this writer moves the file's position, so after the first record it stays at the end:
  // the end is looked up once, not before every record.
  int64_t fim = g_estado.fim;
  QD_STATUS s = fim >= 0 ? 0 : QD_FileObjSeek(&g_estado.arquivo, &fim, 0, 2);
  uint32_t escrito = 0;
  if (s == 0) s = QD_FileObjWrite(&g_estado.arquivo, &escrito, registro, total);
  if (s != 0 || escrito != total) {
    if (escrito > 0 && escrito < total) QD_FileObjTruncate(&g_estado.arquivo, fim);
    Console("Erro na Gravacao do Arquivo AUDIT\n");
    g_estado.fim = -1;
  } else {
    g_estado.fim = fim + total;
    GrupoSincroniaAnexa(&g_grupo);
  }
  QD_MemFree(registro);  // wiped: the payload may have held card data before scrambling
}

// Under the mutex: opening rules, date change, the identification text, the record. The number
// of the last record appended, 0 when none was.
uint64_t AnexaRegistro(int tipo, const void *dados, uint32_t tamanho) {
  SecaoAudit secao;
  const uint64_t antes = GrupoSincroniaAnexados(&g_grupo);
  if (!g_estado.aberto) {
    if (g_estado.tentou &&
        QD_RelogioSegundos() - g_estado.ultimaAbertura < AUDIT_TLX_REABERTURA_S &&
        QD_RelogioSegundos() >= g_estado.ultimaAbertura) {
      return 0;  // dropped until the next attempt is due
    }
    AbreArquivoAudit(g_estado.diretorio[0] != '\0' ? g_estado.diretorio
                                                   : AUDIT_TLX_DIRETORIO_PADRAO);
    if (!g_estado.aberto) return 0;
  }
  char data[5];
  DataMMDD(HoraLocal(QD_RelogioSegundos()), data);
  if (memcmp(data, g_estado.data, 4) != 0) {
    AbreArquivoAudit(g_estado.diretorio);
    if (!g_estado.aberto) return 0;
  }
  if (g_estado.identificacaoPendente) {
    g_estado.identificacaoPendente = false;
    EscreveRegistro(AUDIT_TLX_TIPO_IDENTIFICACAO, g_estado.identificacao.data(),
                    static_cast<uint32_t>(g_estado.identificacao.size()));
  }
  EscreveRegistro(tipo, dados, tamanho);
  const uint64_t depois = GrupoSincroniaAnexados(&g_grupo);
  return depois != antes ? depois : 0;
}

// The writer: the record is appended under the mutex and on disk before the call returns. A
// crash report is written holding the lock of the mutex monitor, which the sync thread needs to
// take the audit mutex: its writer syncs its records itself, and waits for nobody.
void GravaRegistro(int tipo, const void *dados, uint32_t tamanho) {
  uint64_t numero = AnexaRegistro(tipo, dados, tamanho);
  if (numero == 0) return;
  if (RelatandoQuedaSistema()) {
    SecaoAudit secao;
    if (g_estado.aberto) SincronizaPendentes();
    return;
  }
  GrupoSincroniaAguarda(&g_grupo, numero);
}

// The system layer's hooks.
void RelatoMsgOperador(const char *texto) { EnviaMsgOperador(texto); }
void RelatoRegistroAudit(int tipo, const void *dados, uint32_t tamanho) {
  GravaRegistro(tipo, dados, tamanho);
}

}  // namespace

extern "C" {

void LeControleAudit(void) {
  AuditHabilitado = LeIniInt("ControleAudit", "0", 1, AUDIT_TLX_INI);
  AuditDesbloqueado = ConfiguracaoTilbex.simulador ? 1 : 0;
}

void InstalaRelatoTilbex(void) { DefineRelatoSistema(RelatoMsgOperador, RelatoRegistroAudit); }

void DefineTextoIdentificacaoAudit(const char *texto) {
  SecaoAudit secao;
  g_estado.identificacao = texto != nullptr ? texto : "";
  g_estado.identificacaoPendente = !g_estado.identificacao.empty();
}

size_t MontaTagsAudit(char *saida, size_t tamanho, int32_t s1, int32_t s2, int32_t r, int32_t t,
                      uint32_t l, int32_t tp, int32_t n) {
  if (saida == nullptr || tamanho == 0) return 0;
  saida[0] = '\0';
  size_t usado = 0;
  auto junta = [&](int escrito) {
    if (escrito > 0) usado += static_cast<size_t>(escrito);
    if (usado >= tamanho) usado = tamanho - 1;
  };
  if (s1 > 0) {
    junta(snprintf(saida + usado, tamanho - usado, "[S= %d/%d; R=%d]", static_cast<int>(s1),
                   static_cast<int>(static_cast<uint16_t>(s2)), static_cast<int>(r)));
  }
  if (t > 0) junta(snprintf(saida + usado, tamanho - usado, "[T= %d]", static_cast<int>(t)));
  if (tp > 0) junta(snprintf(saida + usado, tamanho - usado, "[Tp= %d]", static_cast<int>(tp)));
  if (n > 0) junta(snprintf(saida + usado, tamanho - usado, "[N= %d]", static_cast<int>(n)));
  if (l != 0) junta(snprintf(saida + usado, tamanho - usado, "[L= %x]", static_cast<unsigned>(l)));
  return usado;
}

int GravaAudit(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2, int32_t r,
               int32_t t, uint32_t l, int32_t tp, int32_t n) {
  if (tamanho <= 0 || dados == nullptr || !AuditHabilitado) return 0;
  uint8_t *copia =
      static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(tamanho) + AUDIT_TLX_FOLGA_TAGS));
  if (copia == nullptr) {
    Console("Erro de alocacao de memoria (GravaAudit\n");
    return 0;
  }
  memcpy(copia, dados, static_cast<size_t>(tamanho));
  // The whole copy is masked before it is cut, so that a card number crossing the cut is not
  // left half in the clear.
  int32_t guardado = tamanho;
  if (tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV) {
    MascaraDadosCartao(copia, tamanho);
    if (!AuditDesbloqueado && guardado > AUDIT_TLX_CORTE_REQUISICAO)
      guardado = AUDIT_TLX_CORTE_REQUISICAO;
  } else if (tipo == AUDIT_TLX_TIPO_RESPOSTA_PDV) {
    // No track may reach the audit in the clear, in replies either, nor a key item.
    MascaraItensSigilososResposta(copia, tamanho);
    if (tamanho > 30) {
      MascaraTrilhasTexto(reinterpret_cast<char *>(copia) + 30, tamanho - 30, 0);
    } else {
      MascaraTrilhasTexto(reinterpret_cast<char *>(copia), tamanho, 0);
    }
    if (!AuditDesbloqueado && guardado > AUDIT_TLX_CORTE_RESPOSTA)
      guardado = AUDIT_TLX_CORTE_RESPOSTA;
  }
  if ((tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV || tipo == AUDIT_TLX_TIPO_RESPOSTA_PDV) &&
      TraceConsoleLigado() && ConfiguracaoTilbex.simulador) {
    MostraDumpMsgPdv(copia, guardado, tipo);
  }
  // The bytes past the cut are wiped before the tags take their place.
  memset(copia + guardado, 0, static_cast<size_t>(tamanho - guardado));
  size_t tags = MontaTagsAudit(reinterpret_cast<char *>(copia) + guardado, AUDIT_TLX_FOLGA_TAGS,
                               s1, s2, r, t, l, tp, n);
  GravaRegistro(tipo, copia, static_cast<uint32_t>(guardado) + static_cast<uint32_t>(tags));
  LiberaMemoria(copia);
  return 0;
}

int GravaAuditPdv(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                  int32_t r) {
  return GravaAudit(tipo, tamanho, dados, s1, s2, r, 0, 0, 0, 0);
}

int GravaAuditTempo(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                    int32_t r, int32_t t, uint32_t l) {
  return GravaAudit(tipo, tamanho, dados, s1, s2, r, t, l, 0, 0);
}

void InicializaAudit(void) {
  SecaoAudit secao;
  AbreArquivoAudit(AUDIT_TLX_DIRETORIO_PADRAO);
}

void FinalizaAudit(void) {
  SecaoAudit secao;
  FechaArquivo();
  g_estado.tentou = false;  // a close, not a failure: the next record opens at once
  g_estado.diretorio[0] = '\0';
}

void GravaRegistroAuditTilbex(int tipo, int32_t tamanho, const void *dados) {
  if (tamanho < 0 || dados == nullptr) tamanho = 0;
  GravaRegistro(tipo, dados, static_cast<uint32_t>(tamanho));
}

void GravaRegistroAuditBinario(int tipo, int32_t tamanho, const void *dados) {
  GravaRegistroAuditTilbex(tipo, tamanho, dados);
}

void GravaRegistroAuditTexto(int tipo, const char *texto) {
  if (texto == nullptr) texto = "";
  GravaRegistroAuditTilbex(tipo, static_cast<int32_t>(strlen(texto)), texto);
}

void MontaLinhaDumpPdv(const uint8_t *bytes, int quantidade, char *linha) {
  static const char kHex[] = "0123456789abcdef";
  memset(linha, ' ', 79);
  linha[79] = '\0';
  if (bytes == nullptr) return;
  if (quantidade > 16) quantidade = 16;
  for (int i = 0; i < quantidade; ++i) {
    uint8_t c = bytes[i];
    linha[3 * i] = kHex[c >> 4];
    linha[3 * i + 1] = kHex[c & 0x0F];
    linha[60 + i] = (c < ' ' || c > '}') ? '.' : static_cast<char>(c);
  }
  linha[23] = '-';
}

void MostraDumpMsgPdv(const void *dados, int32_t tamanho, int tipo) {
  fputs(tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV ? "PDV -> Morvo\n" : "Morvo -> PDV\n", stdout);
  const uint8_t *p = static_cast<const uint8_t *>(dados);
  char linha[80];
  for (int32_t i = 0; p != nullptr && i < tamanho; i += 16) {
    int n = tamanho - i < 16 ? static_cast<int>(tamanho - i) : 16;
    MontaLinhaDumpPdv(p + i, n, linha);
    printf("%s\n", linha);
  }
  fflush(stdout);
}

int ProcuraCodigoLista(const char *codigo, const char *lista) {
  if (codigo == nullptr || lista == nullptr || strnlen(codigo, 6) < 6) return 0;
  for (const char *p = lista; strnlen(p, 6) == 6; p += 6) {
    if (memcmp(p, codigo, 6) == 0) return 1;
  }
  return 0;
}

AUDIT_TLX_SINCRONIZA_FN DefineSincronizaAuditTeste(AUDIT_TLX_SINCRONIZA_FN sincroniza) {
  return g_sincroniza.exchange(sincroniza);
}

int ObtemArquivoAuditAtual(char *saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return 22;
  SecaoAudit secao;
  if (!g_estado.aberto) {
    saida[0] = '\0';
    return 2;
  }
  snprintf(saida, tamanho, "%s", g_estado.caminho);
  return 0;
}

}  // extern "C"
