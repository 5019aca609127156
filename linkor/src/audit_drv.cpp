// audit_drv: the driver's audit trail (see audit_drv.h).
#include "audit_drv.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "grupo_sincronia.h"
#include "main.h"
#include "msgoperador.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_md5.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "raiz_produto.h"
#include "regaudit.h"

namespace {

constexpr uint32_t kCabecalho = 27;  // length, time, type, MD5
constexpr uint32_t kRodape = 8;      // the two counters
constexpr uint32_t kReleituraRegistros = 1000;

struct EstadoAudit {
  std::mutex trava;
  std::atomic<bool> travaCriada{false};
  int codigoIF = 0;
  bool ligado = false;
  bool aberto = false;
  bool novo = false;
  QD_FILE arquivo{};
  int mesDia = -1;  // month * 100 + day of the open file
  uint64_t ultimaVerificacao = 0;
  uint32_t registros = 0;
  std::atomic<uint32_t> chamadas{0};
  uint32_t chamadasComTrava = 0;
  char versao[32] = LINKOR_VERSAO;
};

EstadoAudit g_audit;

// Shared syncs (grupo_sincronia.h): records are appended under the audit lock and numbered in
// the group; a writer then waits outside it until a sync that began after its record was
// appended has ended, led by a waiting writer. The leader syncs a duplicate of the descriptor,
// which a change of file meanwhile can neither close nor hand to the next file.
std::atomic<AUDIT_DRV_SINCRONIZA_FN> g_sincroniza{nullptr};

// Per thread: whether its records wait for their sync, and the number of its last record.
thread_local bool t_adiado = false;
thread_local bool t_enviosRetidos = false;
thread_local uint64_t t_ultimo = 0;
thread_local uint64_t t_junto = 0;  // a record the next frame this thread sends waits for too

QD_STATUS Sincroniza(QD_FILE *arquivo) {
  AUDIT_DRV_SINCRONIZA_FN f = g_sincroniza.load();
  return f != nullptr ? f(arquivo) : QD_FileObjFlush(arquivo, 0);
}

void AvisaFalhaSincronia(QD_STATUS s) {
  if (s == 0) return;
  printf("Erro %s na Gravacao do Arquivo AUDIT\n", QD_ErrorName(s));
  fflush(stdout);
}

int SincronizaAnexados(void *);
void RelataFalhaSincronia(void *, int status, uint64_t);
GRUPO_SINCRONIA g_grupo(SincronizaAnexados, RelataFalhaSincronia, nullptr, nullptr);

const char *ArquivoIni() { return PathRelativoRaiz("/morvo/./config/audit.ini"); }

bool AuditHabilitado(int codigoIF) {
  const int padrao = QD_InifileGetInt("Geral", "EstadoPadraoAudit", 1, ArquivoIni());
  char chave[16];
  snprintf(chave, sizeof chave, "%u", static_cast<unsigned>(codigoIF));
  return QD_InifileGetInt("ControleAuditLinkor", chave, padrao, ArquivoIni()) != 0;
}

// The records still waiting for a sync are synced before their file is closed. The lock is held.
void FechaArquivo() {
  if (g_audit.aberto) {
    const uint64_t alvo = GrupoSincroniaPendente(&g_grupo);
    const QD_STATUS s = alvo != 0 ? Sincroniza(&g_audit.arquivo) : 0;
    QD_FileObjClose(&g_audit.arquivo);
    if (alvo != 0) GrupoSincroniaCobre(&g_grupo, alvo, s);
  }
  g_audit.aberto = false;
}

// The leader's sync of every record appended so far.
int SincronizaAnexados(void *) {
  return GrupoSincroniaArquivo([] { return std::lock_guard<std::mutex>(g_audit.trava); },
                               &g_audit.arquivo, &g_audit.aberto, Sincroniza);
}

// A failed sync is printed once.
void RelataFalhaSincronia(void *, int status, uint64_t) { AvisaFalhaSincronia(status); }

// Returns once record `numero` is covered by a sync that ended.
void AguardaSincronia(uint64_t numero) { GrupoSincroniaAguarda(&g_grupo, numero); }

// Reads the switches and opens the file of the present minute; the lock is held.
void AbreComTrava() {
  g_audit.ultimaVerificacao = QD_RelogioMilissegundos();
  FechaArquivo();
  g_audit.ligado = false;
  if (!AuditHabilitado(g_audit.codigoIF)) return;
  char diretorio[260];
  QD_InifileGetString("Geral", "DiretorioAudit", "audit", diretorio, sizeof diretorio,
                      ArquivoIni());
  if (diretorio[0] == '\0') snprintf(diretorio, sizeof diretorio, "audit");
  QD_DirCreate(diretorio, 1);  // a failure shows in the open below
  struct tm agora;
  QD_RelogioLocal(&agora);
  char caminho[400];
  snprintf(caminho, sizeof caminho, "%s/%02d%02d%02d%02d.linkor.%03u", diretorio,
           agora.tm_mon + 1, agora.tm_mday, agora.tm_hour, agora.tm_min,
           static_cast<unsigned>(g_audit.codigoIF));
  memset(&g_audit.arquivo, 0, sizeof g_audit.arquivo);
  QD_STATUS s = QD_FileObjOpen(&g_audit.arquivo, caminho,
                               QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS, nullptr);
  // A second run within the same minute opens the same name: it goes on after the first run's
  // records instead of overwriting them.
  if (s == 0) s = QD_FileObjSeek(&g_audit.arquivo, nullptr, 0, 2);
  if (s != 0) {
    if (QD_FileObjIsValid(&g_audit.arquivo)) QD_FileObjClose(&g_audit.arquivo);
    printf("Erro %s na Criacao do Arquivo AUDIT.\n", QD_ErrorName(s));
    fflush(stdout);
    return;
  }
  g_audit.aberto = true;
  g_audit.ligado = true;
  g_audit.novo = true;
  g_audit.mesDia = (agora.tm_mon + 1) * 100 + agora.tm_mday;
}

int MesDiaAtual() {
  struct tm agora;
  QD_RelogioLocal(&agora);
  return (agora.tm_mon + 1) * 100 + agora.tm_mday;
}

// Builds and appends one record and numbers it; its sync is the writer's to wait for. The lock
// is held and the file open.
void EscreveRegistro(uint8_t tipo, const void *dados, uint32_t tamanho, uint32_t tamCampo,
                     bool comContadores) {
  std::vector<uint8_t> r(kCabecalho + tamCampo + kRodape, 0);
  struct tm agora;
  QD_RelogioLocal(&agora);
  char hora[9];
  snprintf(hora, sizeof hora, "%02d:%02d:%02d", agora.tm_hour, agora.tm_min, agora.tm_sec);
  QD_PutUInt16Le(r.data(), static_cast<uint16_t>(tamCampo + kCabecalho + kRodape - 2));
  memcpy(r.data() + 2, hora, REGAUDIT_TAM_HORA);
  r[10] = tipo;
  if (tipo != 0 && dados != nullptr) {
    QD_MD5_CONTEXT md5;
    QD_Md5Init(&md5);
    QD_Md5Update(&md5, dados, tamanho);
    QD_Md5Final(r.data() + 11, &md5);
  }
  if (dados != nullptr) memcpy(r.data() + kCabecalho, dados, tamanho < tamCampo ? tamanho : tamCampo);
  if (comContadores) {
    QD_PutUInt32Le(r.data() + kCabecalho + tamCampo, g_audit.chamadas.load());
    QD_PutUInt32Le(r.data() + kCabecalho + tamCampo + 4, g_audit.chamadasComTrava);
  }
  EmbaralhaRegistroAudit(r.data() + 11, static_cast<uint32_t>(r.size() - 11), hora);
  uint32_t escrito = 0;
  QD_STATUS s = QD_FileObjWrite(&g_audit.arquivo, &escrito, r.data(),
                                static_cast<uint32_t>(r.size()));
  if (s == 0 && escrito != r.size()) s = QD_EIO;
  if (s != 0) {
    printf("Erro %s na Gravacao do Arquivo AUDIT\n", QD_ErrorName(s));
    fflush(stdout);
    return;
  }
  GrupoSincroniaAnexa(&g_grupo);
}

// Under the lock: the opening rules, the version record of a new file, the record. The number
// of the last record appended, 0 when none was.
uint64_t AnexaRegistro(uint8_t tipo, const void *dados, uint32_t tamanho, uint32_t tamCampo) {
  std::lock_guard<std::mutex> guarda(g_audit.trava);
  ++g_audit.chamadasComTrava;
  if (g_audit.ligado) {
    if (++g_audit.registros % kReleituraRegistros == 0 && !AuditHabilitado(g_audit.codigoIF)) {
      FechaArquivo();
      g_audit.ligado = false;
      g_audit.ultimaVerificacao = QD_RelogioMilissegundos();
      return 0;
    }
  } else {
    if (QD_RelogioMilissegundos() - g_audit.ultimaVerificacao < AUDIT_DRV_REABRE_MS) return 0;
    AbreComTrava();
    if (!g_audit.ligado) return 0;
  }
  if (MesDiaAtual() != g_audit.mesDia) {
    AbreComTrava();
    if (!g_audit.ligado) return 0;
  }
  if (g_audit.novo) {
    g_audit.novo = false;
    EscreveRegistro(0, g_audit.versao, static_cast<uint32_t>(strlen(g_audit.versao)), tamCampo,
                    false);
  }
  EscreveRegistro(tipo, dados, tamanho, tamCampo, true);
  return GrupoSincroniaAnexados(&g_grupo);
}

}  // namespace

extern "C" void AbreAuditDrv(int codigoIF, const char *versao) {
  if (!g_audit.travaCriada.load()) {
    g_audit.codigoIF = codigoIF;
    if (versao != nullptr) snprintf(g_audit.versao, sizeof g_audit.versao, "%s", versao);
    g_audit.travaCriada.store(true);
  }
  std::lock_guard<std::mutex> guarda(g_audit.trava);
  AbreComTrava();
}

extern "C" void GravaRegistroAuditDrv(uint8_t tipo, const void *dados, uint32_t tamanho,
                                      uint32_t tamCampo) {
  if (tamCampo < AUDIT_DRV_TAM_MINIMO) tamCampo = AUDIT_DRV_TAM_MINIMO;
  if (tamCampo > REGAUDIT_MAX_PAYLOAD - kCabecalho - kRodape) return;  // the length is 16-bit
  g_audit.chamadas.fetch_add(1);
  if (!g_audit.travaCriada.load()) return;
  const uint64_t numero = AnexaRegistro(tipo, dados, tamanho, tamCampo);
  if (numero == 0) return;
  t_ultimo = numero;
  if (!t_adiado) AguardaSincronia(numero);
}

extern "C" void AdiaSincroniaAuditDrv(int32_t adia) {
  t_adiado = adia != 0;
  t_enviosRetidos = adia == AUDIT_DRV_ADIA_ENVIOS;
  if (!t_adiado && t_ultimo != 0) AguardaSincronia(t_ultimo);
}

extern "C" uint64_t UltimoRegistroAuditDrv(void) { return t_ultimo; }

extern "C" void JuntaRegistroAuditDrv(uint64_t numero) {
  if (numero > t_junto) t_junto = numero;
}

extern "C" void AguardaRegistroAuditDrv(uint64_t numero) {
  // A thread that holds what it sends waits once, for all, before its bytes leave.
  if (t_enviosRetidos) {
    if (numero > t_ultimo) t_ultimo = numero;
    return;
  }
  if (numero != 0) AguardaSincronia(numero);
}

extern "C" void GravaAuditDrv(const char *texto) {
  if (texto == nullptr) texto = "";
  const uint32_t n = static_cast<uint32_t>(strlen(texto)) + 1;
  GravaRegistroAuditDrv(0, texto, n, n);
}

extern "C" void GravaAuditDrvDados(uint8_t tipo, const void *dados, uint32_t tamanho) {
  GravaRegistroAuditDrv(tipo, dados, tamanho, AUDIT_DRV_TAM_MINIMO);
}

extern "C" void AuditaMsgHost(const uint8_t *msg, uint32_t tamanho, int conexao, int enviado) {
  if (TraceConsoleLinkor) {
    char linha[64];
    if (conexao >= 0)
      snprintf(linha, sizeof linha, "%s(%d) Tam(%u)", enviado ? "TX" : "RX", conexao, tamanho);
    else
      snprintf(linha, sizeof linha, "%s(?) Tam(%u)", enviado ? "TX" : "RX", tamanho);
    TraceHex(linha, msg, tamanho);
  }
  const uint8_t tipo = conexao >= 0 ? (enviado ? '3' : '4') : (enviado ? '1' : '2');
  GravaAuditDrvDados(tipo, msg, tamanho);
  // A frame going out leaves right after this: its record is on disk first, also on a thread
  // whose records otherwise wait in a ring (a handshake answered while reading).
  if (!enviado) return;
  const uint64_t junto = t_junto;
  t_junto = 0;
  const uint64_t alvo = junto > t_ultimo ? junto : t_ultimo;
  if (t_enviosRetidos)
    t_ultimo = alvo;  // the one wait before the held bytes leave covers it
  else
    AguardaSincronia(alvo);
}

extern "C" QD_STATUS AuditCanalDrv(const TRACE_EXT_GRAVAAUDIT *extensao) {
  if (extensao == nullptr) return QD_EINVAL;
  const uint32_t tamanho = extensao->dados != nullptr ? extensao->tamanho : 0;
  std::vector<uint8_t> copia(tamanho + 1, 0);
  if (tamanho > 0) memcpy(copia.data(), extensao->dados, tamanho);
  if (extensao->tipo == 0) {
    GravaAuditDrv(reinterpret_cast<const char *>(copia.data()));
    return 0;
  }
  // The caller's masking regions are applied here as in every other audit trail.
  if (extensao->regioes != nullptr)
    MascaraRegioes(copia.data(), tamanho, extensao->regioes, extensao->quantidadeRegioes);
  GravaAuditDrvDados(extensao->tipo, copia.data(), tamanho);
  return 0;
}

extern "C" QD_STATUS AuditLinhaDrv(uint8_t, const char *linha) {
  GravaAuditDrv(linha);
  return 0;
}

extern "C" void EncerraAuditDrv(void) {
  std::lock_guard<std::mutex> guarda(g_audit.trava);
  FechaArquivo();
  g_audit.ligado = false;
  g_audit.registros = 0;
  g_audit.travaCriada.store(false);
}

extern "C" AUDIT_DRV_SINCRONIZA_FN DefineSincronizaAuditDrv(AUDIT_DRV_SINCRONIZA_FN sincroniza) {
  return g_sincroniza.exchange(sincroniza);
}
