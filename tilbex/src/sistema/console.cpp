// console: operator message files, the fatal-error exit, the console error line, the
// invalid-message warning and small field and time helpers (see console.h).

#include "console.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "qd_file.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "regmsgoperador.h"
#include "sistema.h"

namespace {

// Texts of the fatal errors. 1 to 6 keep the console code-page bytes of the accented letters
// (0x87 c-cedilla, 0x84 a-umlaut, 0x94 o-umlaut) exactly as the operators know them.
constexpr const char *kTextosErroFatal[TLX_ERRO_FATAL_MAX] = {
    "ERRO: Open do arquivo de log de transa\x87\x94" "es",
    "ERRO: Cria\x87\x84o do arquivo de log de transa\x87\x94" "es",
    "ERRO: Leitura do arquivo de log de transa\x87\x94" "es",
    "ERRO: Grava\x87\x84o do arquivo de log de transa\x87\x94" "es",
    "ERRO: Altera\x87\x84o do arquivo de log de transa\x87\x94" "es",
    "ERRO: Close do arquivo de log de transa\x87\x94" "es",
    "ERRO: Open do arquivo de erros",
    "ERRO: Gravacao do arquivo de erros",
    "ERRO: Criacao do Semaforo",
};

constexpr size_t kTamCaminho = 512;

// Opens the temporary file of this thread, truncating one a failed drop left behind.
QD_STATUS AbreTemporario(QD_FILE *arquivo, const char *caminho) {
  QD_FILE_ATTR atributos;
  memset(&atributos, 0, sizeof atributos);
  atributos.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR *pa = &atributos;
  QD_STATUS s = QD_FileObjOpen(arquivo, caminho,
                               QD_FILEMODE_READWRITE | QD_FILEMODE_CREATE_ALWAYS, &pa);
  if (s == QD_ENOENT) {
    // The temporary directory is missing (a fresh installation): make it and try once more,
    // rather than lose every message.
    QD_DirCreateParents(TLX_DIRETORIO_MSG_OPERADOR);
    s = QD_FileObjOpen(arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_CREATE_ALWAYS,
                       &pa);
  }
  return s;
}

// Messages being written, so that the process's exit lets them finish: an exit in the middle
// of one would leave its temporary file behind in the operator's directory.
std::mutex g_escritas_mutex;
std::condition_variable g_escritas_fim;
int g_escritas = 0;
bool g_encerrando = false;
thread_local bool t_escrevendo = false;

// Counts this thread's message in for its lifetime; false once the process is ending.
class EscritaEmCurso {
 public:
  EscritaEmCurso() {
    std::lock_guard<std::mutex> trava(g_escritas_mutex);
    if (g_encerrando) return;
    ++g_escritas;
    t_escrevendo = aceita_ = true;
  }
  ~EscritaEmCurso() {
    if (!aceita_) return;
    std::lock_guard<std::mutex> trava(g_escritas_mutex);
    t_escrevendo = false;
    if (--g_escritas == 0) g_escritas_fim.notify_all();
  }
  EscritaEmCurso(const EscritaEmCurso &) = delete;
  EscritaEmCurso &operator=(const EscritaEmCurso &) = delete;
  bool aceita() const { return aceita_; }

 private:
  bool aceita_ = false;
};

}  // namespace

extern "C" {

int TraceConsoleTilbex(void) { return ConfiguracaoTilbex.verbose != 0; }

// ---- Operator messages ---------------------------------------------------------------------

int EnviaMsgOperador(const char *texto) {
  EscritaEmCurso escrita;
  if (!escrita.aceita()) return -1;
  RegMsgOperador registro;
  MontaRegMsgOperador(&registro, TLX_ORIGEM_MSG_OPERADOR, texto);

  // The temporary name is the thread's id: threads never share one, and a file left by a
  // failed drop is overwritten by the same thread's next message.
  char temporario[kTamCaminho];
  snprintf(temporario, sizeof temporario, "%s\\%u", TLX_DIRETORIO_MSG_OPERADOR,
           static_cast<unsigned>(ObtemIdThread()));
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  if (AbreTemporario(&arquivo, temporario) != 0) return -1;
  uint32_t escrito = 0;
  QD_STATUS s = QD_FileObjWrite(&arquivo, &escrito, &registro, sizeof registro);
  QD_STATUS fechou = QD_FileObjClose(&arquivo);
  if (s != 0 || fechou != 0 || escrito != sizeof registro) {
    // Never rename a short record into place: the console would read a cut message.
    PLAT_PathUnlink(temporario);
    return -1;
  }

  // The rename refuses an existing name, so each message gets a number of its own.
  char final_[kTamCaminho];
  for (int n = 0; n < MSGOPERADOR_MAX_ARQUIVOS; ++n) {
    snprintf(final_, sizeof final_, "%s\\arq_%04d.msg", TLX_DIRETORIO_MSG_OPERADOR, n);
    if (PLAT_PathRename(temporario, final_, PLAT_RENAME_NOREPLACE) == 0) return 0;
  }
  // Every name is taken: the message is lost.
  return PLAT_PathUnlink(temporario);
}

void EncerraMsgOperador(int32_t limite_ms) {
  std::unique_lock<std::mutex> trava(g_escritas_mutex);
  g_encerrando = true;
  // A message this very thread is writing cannot finish while it waits here.
  const int proprias = t_escrevendo ? 1 : 0;
  g_escritas_fim.wait_for(trava, std::chrono::milliseconds(limite_ms),
                          [proprias] { return g_escritas <= proprias; });
}

// An invalid message may still hold a card number, and one garbled byte can split it into short
// runs at offsets nobody can trust: in the copy shown to the operator every digit after the
// first 22 bytes (no data field starts before them) becomes '*'. In those 22 bytes, a run of 11
// or more digits keeps at most its first 6 and last 4, and a shorter run of 7 or more cut at the
// end of the copy keeps only its first 6 (its last digits are not shown anyway).
static void MascaraDigitosCartao(char *texto, int tamanho) {
  int i = 0;
  while (i < tamanho) {
    if (texto[i] < '0' || texto[i] > '9') {
      ++i;
      continue;
    }
    int fim = i;
    while (fim < tamanho && texto[fim] >= '0' && texto[fim] <= '9') ++fim;
    const int run = fim - i;
    int ate = -1;
    if (run >= 11) ate = fim - 4;
    else if (run >= 7 && fim == tamanho) ate = fim;
    for (int k = i + 6; k < ate; ++k) texto[k] = '*';
    i = fim;
  }
}

int MontaAvisoMensagemInvalida(char *saida, const void *bytes, int32_t tamanho,
                               uint32_t codigo) {
  constexpr int kMaximo = 79;
  if (saida == nullptr) return 0;
  int n;
  if (codigo < 10000) {
    n = snprintf(saida, kMaximo + 1, "ATENCAO: Rede: %d, MsgInv: ", static_cast<int>(codigo));
  } else {
    n = snprintf(saida, kMaximo + 1, "ATENCAO: %u.%u.%u.%u, MsgInv: ", codigo & 0xFFu,
                 (codigo >> 8) & 0xFFu, (codigo >> 16) & 0xFFu, (codigo >> 24) & 0xFFu);
  }
  if (n < 0) n = 0;
  if (n > kMaximo) n = kMaximo;
  const int inicio = n;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  for (int32_t i = 0; p != nullptr && i < tamanho && n < kMaximo; ++i) {
    uint8_t c = p[i];
    if (i >= static_cast<int32_t>(PDV_TAM_HEADER_ANTIGO) && c >= '0' && c <= '9') c = '*';
    saida[n++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '?';
  }
  saida[n] = '\0';
  MascaraDigitosCartao(saida + inicio, n - inicio);
  return n;
}

void AvisaMensagemInvalida(const void *bytes, int32_t tamanho, uint32_t codigo) {
  char texto[80];
  MontaAvisoMensagemInvalida(texto, bytes, tamanho, codigo);
  EnviaMsgOperador(texto);
}

// ---- Fatal errors and the console line -----------------------------------------------------

const char *TextoErroFatal(int codigo) {
  if (codigo < TLX_ERRO_FATAL_MIN || codigo > TLX_ERRO_FATAL_MAX) return nullptr;
  return kTextosErroFatal[codigo - 1];
}

void ErroFatal(int codigo) {
  const char *texto = TextoErroFatal(codigo);
  if (texto != nullptr) MostraErroConsole(texto);
  DosExit(codigo);
}

void MostraErroConsole(const char *texto) {
  if (texto == nullptr) texto = "";
  if (TraceConsoleLigado()) {
    PosicionaCursorConsole(22, 1);
    fputs("\033[2K", stdout);
    printf(">> ERRO: %s. Digite Enter.", texto);
    fflush(stdout);
    PosicionaCursorConsole(22, 1);
    fputs("\033[2K", stdout);
    fflush(stdout);
  }
  EnviaMsgOperador(texto);
}

void PosicionaCursorConsole(unsigned linha, unsigned coluna) {
  printf("\033[%u;%uH", linha, coluna);
  fflush(stdout);
}

void AguardaEnter(void) {
  for (;;) {
    int c = LeCaractereConsole();
    if (c == '\r' || c == '\n' || c == EOF) break;
  }
  fputc('\a', stdout);
  fflush(stdout);
}

// ---- Field helpers ---------------------------------------------------------------------------

void PreencheZerosEsquerda(uint16_t valor, char *campo, int largura) {
  if (campo == nullptr || largura <= 0) return;
  unsigned v = valor;
  for (int i = largura - 1; i >= 0; --i) {
    campo[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

int ContaZerosIniciais(const char *campo, int largura) {
  if (campo == nullptr) return 0;
  int n = 0;
  while (n < largura && campo[n] == '0') ++n;
  return n;
}

int ContaBrancosFinais(const char *campo, int largura) {
  if (campo == nullptr) return 0;
  int n = 0;
  while (n < largura && campo[largura - 1 - n] == ' ') ++n;
  return n;
}

void RetiraZerosEsquerda(const char *campo, char *saida, int largura) {
  if (saida == nullptr) return;
  saida[0] = '\0';
  if (campo == nullptr || largura <= 0) return;
  int fim = static_cast<int>(strnlen(campo, static_cast<size_t>(largura)));
  int i = 0;
  while (i < fim && campo[i] == '0') ++i;
  memcpy(saida, campo + i, static_cast<size_t>(fim - i));
  saida[fim - i] = '\0';
}

// ---- Time helpers ---------------------------------------------------------------------------

void ObtemDataMMDD(char *saida) {
  if (saida == nullptr) return;
  struct tm t;
  QD_RelogioLocal(&t);
  snprintf(saida, 5, "%02u%02u", static_cast<unsigned>(t.tm_mon + 1) % 100u,
           static_cast<unsigned>(t.tm_mday) % 100u);
}

void ObtemHoraHHMMSS(char *saida) {
  if (saida == nullptr) return;
  struct tm t;
  QD_RelogioLocal(&t);
  snprintf(saida, 7, "%02u%02u%02u", static_cast<unsigned>(t.tm_hour) % 100u,
           static_cast<unsigned>(t.tm_min) % 100u, static_cast<unsigned>(t.tm_sec) % 100u);
}

void FormataSegundos(int32_t segundos, char *saida) {
  if (saida == nullptr) return;
  if (segundos < 0) segundos = 0;
  snprintf(saida, 16, "%02d:%02d:%02d", static_cast<int>(segundos / 3600),
           static_cast<int>(segundos / 60 % 60), static_cast<int>(segundos % 60));
}

int ConverteHoraSegundos(int32_t *segundos, const char *texto) {
  if (segundos == nullptr) return EINVAL;
  *segundos = 0;
  if (texto == nullptr || strnlen(texto, 9) != 8 || texto[2] != ':' || texto[5] != ':')
    return EINVAL;
  uint64_t partes[3];
  for (int i = 0; i < 3; ++i)
    if (!LeDecimalFixo(texto + 3 * i, 2, &partes[i])) return EINVAL;
  *segundos = static_cast<int32_t>(partes[0] * 3600 + partes[1] * 60 + partes[2]);
  return 0;
}

int FormataValorCentavos(const char *digitos, char *saida, int tamanho) {
  if (digitos == nullptr || saida == nullptr || tamanho <= 0) return EINVAL;
  saida[0] = '\0';
  if (!SoDigitosTexto(digitos)) return EINVAL;
  size_t total = strlen(digitos);
  size_t inicio = 0;
  while (inicio < total && digitos[inicio] == '0') ++inicio;
  const char *d = digitos + inicio;
  size_t n = total - inicio;
  // Fewer than three digits: the integer part is "0" and the cents are zero-padded.
  char curto[4] = "000";
  if (n < 3) {
    memcpy(curto + 3 - n, d, n);
    d = curto;
    n = 3;
  }
  const size_t inteiros = n - 2;
  const size_t necessario = inteiros + (inteiros - 1) / 3 + 1 + 2 + 1;
  if (necessario > static_cast<size_t>(tamanho)) return ERANGE;
  size_t o = 0;
  for (size_t i = 0; i < inteiros; ++i) {
    // A '.' before every group of three that still follows.
    if (i > 0 && (inteiros - i) % 3 == 0) saida[o++] = '.';
    saida[o++] = d[i];
  }
  saida[o++] = ',';
  saida[o++] = d[inteiros];
  saida[o++] = d[inteiros + 1];
  saida[o] = '\0';
  return 0;
}

}  // extern "C"
