/*
 * Appends the operators' records: a CSV line per statistics request, ini entries and a daily log
 * of the addresses in use, and a periodic audit event on the PDV slot table. The statistics line
 * and the daily log follow one path: under a mutex the settings are re-read at most once a minute,
 * the first request on a new day of the month deletes old files, and AcrescentaLinha adds the
 * line. InstalaEstatisticas hands three entries to ServicosTilbex and so has to run before
 * requests are served through that table. ReiniciaEstatisticas sets the shared times and days
 * back.
 */
#include "estatisticas.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "arquivos_sistema.h"
#include "audit.h"
#include "cartoes_texto.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "qd_relogio.h"
#include "quadro_servicos.h"
#include "resposta_pdv.h"
#include "servicos.h"
#include "tab_pdvs.h"

namespace {

constexpr int64_t kReleituraS = 60;
constexpr int64_t kIntervaloPdvsS = 300;
constexpr int kDiasPadrao = 15;
constexpr int kDiasMaximo = 60;
constexpr int64_t kValidadeIpsS = 604800;  // 7 days

struct EstadoEstatistica {
  std::mutex mutex;
  int64_t lido_em = -1;  // clock second of the last read of the settings; -1 never
  int desabilitada = 0;
  int dias = kDiasPadrao;
  int dia_limpeza = 0;  // day of the month of the last clean-up; 0 none yet
};
EstadoEstatistica g_estatistica;

struct EstadoIps {
  std::mutex mutex;
  int64_t lido_em = -1;
  int salva = 0;
  int dia_limpeza = 0;
};
EstadoIps g_ips;

std::mutex g_pdvs_mutex;
int64_t g_pdvs_gravado_em = -1;

struct tm HoraLocalDe(int64_t segundos) {
  struct tm t = {};
  time_t s = static_cast<time_t>(segundos);
  localtime_r(&s, &t);
  return t;
}

// The 8-character code of a header field as a C string, ending at its first NUL.
void CopiaCodigoHeader(char destino[PDV_TAM_EMPRESA + 1], const char *origem) {
  memcpy(destino, origem, PDV_TAM_EMPRESA);
  destino[PDV_TAM_EMPRESA] = '\0';
}

// Takes the group's and others' access away from an open file that a former version created
// readable by every user of the machine. A failure leaves the file as it was and the line is
// still written: what the line holds is already masked, and the operators keep their records.
void TiraAcessoDeOutros(int fd, const char *caminho) {
  struct stat estado;
  // Only the owner's bits survive: 0666 becomes 0600. A mode given to open counts just when the
  // file is created, which is why a file that already exists needs this step.
  if (EstadoArquivoAberto(fd, &estado) == 0 && (estado.st_mode & 077) != 0)
    PLAT_PathSetMode(caminho, estado.st_mode & 0700);
}

// Appends `texto` to the file, creating the directories given (in order) when the first open
// fails. A private file is created readable and writable by the installation's user only, and
// loses any wider access it had from before. 0 written, -1 not.
int AcrescentaLinha(const char *caminho, const char *const *diretorios, int n_diretorios,
                    const char *texto, size_t tamanho, bool privado) {
  const unsigned modo = privado ? 0600 : 0666;
  int fd = -1;
  if (PLAT_PathOpen(caminho, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, modo, &fd) != 0) {
    // The results are ignored because a directory may exist already; the second open decides.
    // Parents must come before their children in the list.
    for (int i = 0; i < n_diretorios; ++i) PLAT_PathMkdir(diretorios[i], 0777);
    if (PLAT_PathOpen(caminho, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, modo, &fd) != 0)
      return -1;
  }
  if (privado) TiraAcessoDeOutros(fd, caminho);
  const int r = EscreveTudoArquivo(fd, texto, tamanho, nullptr);
  FechaArquivoAberto(fd);
  return r == 0 ? 0 : -1;
}

// Deletes in `diretorio` the files "<prefixo>????????.csv" whose name, compared without regard
// to case, is at or below `limite`.
void ApagaArquivosAntigos(const char *diretorio, const char *prefixo, const char *limite) {
  // Relies on the zero-padded year, month and day that NomeDoDia writes, which make the order of
  // names the order of dates. With the limit at day 10 of a month, the file of day 10 goes and
  // that of day 11 stays.
  DIR *d = nullptr;
  if (PLAT_PathOpenDir(diretorio, &d) != 0 || d == nullptr) return;
  const size_t tam_prefixo = strlen(prefixo);
  const size_t tam_nome = tam_prefixo + 8 + 4;
  while (struct dirent *e = readdir(d)) {
    const char *nome = e->d_name;
    // The length test comes first, so the offset of the extension is inside the name. The eight
    // characters between are not checked for digits.
    if (strlen(nome) != tam_nome || strncasecmp(nome, prefixo, tam_prefixo) != 0 ||
        strcasecmp(nome + tam_prefixo + 8, ".csv") != 0)
      continue;
    if (strcasecmp(nome, limite) > 0) continue;
    char caminho[512];
    snprintf(caminho, sizeof caminho, "%s/%s", diretorio, nome);
    PLAT_PathUnlink(caminho);
  }
  closedir(d);
}

void NomeDoDia(char *saida, size_t tamanho, const char *prefixo, const struct tm &t) {
  snprintf(saida, tamanho, "%s%04d%02d%02d.csv", prefixo, t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday);
}

// A statistics column or code: '"' doubled, control bytes as '?'. Returns the bytes written
// (at most 2 * tamanho); `saida` must hold that many.
size_t EscapaCsv(char *saida, const char *texto, size_t tamanho) {
  size_t n = 0;
  for (size_t i = 0; i < tamanho; ++i) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and turn them into
    // '?'.
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c == '"') {
      saida[n++] = '"';
      saida[n++] = '"';
    } else {
      saida[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
  }
  return n;
}

// The caller holds the mutex of g_estatistica. A number of days outside 1 to 60 is not cut to the
// limit but replaced by 15: 61 gives 15.
void LeConfiguracaoEstatistica(int64_t agora) {
  EstadoEstatistica &e = g_estatistica;
  if (e.lido_em >= 0 && agora - e.lido_em < kReleituraS) return;
  e.lido_em = agora;
  e.desabilitada = LeIniInt("Geral", "NaoExportaEstatistica", 0, ESTATISTICA_INI);
  int dias = LeIniInt("Geral", "NumeroDiasManutencaoEstatistica", kDiasPadrao, ESTATISTICA_INI);
  e.dias = (dias <= 0 || dias > kDiasMaximo) ? kDiasPadrao : dias;
}

}  // namespace

extern "C" {

int GravaEstatistica(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return -1;
  EstadoEstatistica &e = g_estatistica;
  // Held until the return, so lines of concurrent requests are written one after the other.
  std::lock_guard<std::mutex> trava(e.mutex);
  const int64_t agora = QD_RelogioSegundos();
  LeConfiguracaoEstatistica(agora);
  const struct tm hoje = HoraLocalDe(agora);
  // Runs before the disabled test, so old files go even while the export is off. The day starts at
  // 0, so the first request after a start cleans up too. With 15 days kept, on day 20 the limit is
  // day 5, which leaves days 6 to 20.
  if (e.dia_limpeza != hoje.tm_mday) {
    e.dia_limpeza = hoje.tm_mday;
    char limite[64];
    NomeDoDia(limite, sizeof limite, "DadosEstatisticos.",
              HoraLocalDe(agora - static_cast<int64_t>(e.dias) * 86400));
    ApagaArquivosAntigos(ESTATISTICA_DIRETORIO, "DadosEstatisticos.", limite);
  }
  if (e.desabilitada) return 0;

  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam_dados = TamanhoDadosPresentes(msg, tamanho);
  // Every data byte may double, plus the fixed part and three bytes per column.
  const size_t capacidade = 64 + 4 * PDV_TAM_EMPRESA + 2 * tam_dados + 6 * (tam_dados + 1);
  // The buffer is sized for the worst case, since the writes below do not check the space left. An
  // empty field costs one data byte and yields the four of "---;", which the six per column cover.
  char *linha = static_cast<char *>(malloc(capacidade));
  if (linha == nullptr) return -1;
  size_t n = static_cast<size_t>(
      snprintf(linha, capacidade, "%04d%02d%02d%02d%02d%02d;\"", hoje.tm_year + 1900,
               hoje.tm_mon + 1, hoje.tm_mday, hoje.tm_hour, hoje.tm_min, hoje.tm_sec));
  char codigo[PDV_TAM_EMPRESA + 1];
  CopiaCodigoHeader(codigo, h->empresa);
  n += EscapaCsv(linha + n, codigo, strlen(codigo));
  memcpy(linha + n, "\";\"", 3);
  n += 3;
  CopiaCodigoHeader(codigo, h->terminal);
  n += EscapaCsv(linha + n, codigo, strlen(codigo));
  memcpy(linha + n, "\";", 2);
  n += 2;
  // The data is a run of NUL-terminated fields, and the first of them is left out of the line.
  // "A", "10" and an empty field give the columns "10"; and ---; after the two codes.
  size_t pos = 0;
  bool primeiro = true;
  while (pos < tam_dados) {
    const void *fim = memchr(dados + pos, '\0', tam_dados - pos);
    if (fim == nullptr) break;  // a field without its NUL at the end of the data is left out
    const size_t tam = static_cast<size_t>(static_cast<const uint8_t *>(fim) - (dados + pos));
    if (!primeiro) {
      if (tam == 0) {
        memcpy(linha + n, "---;", 4);
        n += 4;
      } else {
        linha[n++] = '"';
        // Start of the column's text, for masking it after the escaping and without the quotes.
        // `n` is not updated by the masking, which has to keep the length.
        const size_t coluna = n;
        n += EscapaCsv(linha + n, reinterpret_cast<const char *>(dados + pos), tam);
        // A PDV's mistake or a corrupted network field can bring a card number here.
        MascaraCartoesTexto(linha + coluna, static_cast<int32_t>(n - coluna));
        memcpy(linha + n, "\";", 2);
        n += 2;
      }
    }
    primeiro = false;
    pos += tam + 1;
  }
  linha[n++] = '\r';
  linha[n++] = '\n';
  char caminho[128];
  NomeDoDia(caminho, sizeof caminho, ESTATISTICA_DIRETORIO "/DadosEstatisticos.", hoje);
  const char *diretorios[] = {ESTATISTICA_DIRETORIO};
  const int r = AcrescentaLinha(caminho, diretorios, 1, linha, n, true);
  free(linha);
  return r == 0 ? 1 : -1;
}

int TrataGravacaoEstatisticas(uint8_t *msg, int32_t tamanho, int32_t, RegPdv *pdv) {
  const int r = GravaEstatistica(msg, tamanho);
  const char *texto = r > 0 ? ESTATISTICA_GRAVADA : r == 0 ? ESTATISTICA_DESABILITADA
                                                           : ESTATISTICA_ERRO;
  RespondePdvItens(0, msg, pdv, 1, static_cast<int>('D'), texto, static_cast<int>(strlen(texto)));
  return 1;
}

void GravaIpEmUso(const uint8_t *msg, uint32_t ip, const char *empresa_recebida,
                  const char *terminal_recebido) {
  if (msg == nullptr) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  char empresa[PDV_TAM_EMPRESA + 1];
  char terminal[PDV_TAM_TERMINAL + 1];
  CopiaCodigoHeader(empresa, h->empresa);
  CopiaCodigoHeader(terminal, h->terminal);
  // One replaced code is enough for the arrow form; the one not replaced is shown with its current
  // value on both sides, as in "LOJA1/T01 <-- LOJA9/T01".
  const bool trocado = (empresa_recebida != nullptr && empresa_recebida[0] != '\0') ||
                       (terminal_recebido != nullptr && terminal_recebido[0] != '\0');
  char valor[64];
  if (trocado) {
    const char *em = empresa_recebida != nullptr && empresa_recebida[0] != '\0' ? empresa_recebida
                                                                               : empresa;
    const char *tr = terminal_recebido != nullptr && terminal_recebido[0] != '\0'
                         ? terminal_recebido
                         : terminal;
    snprintf(valor, sizeof valor, "%s/%s <-- %.8s/%.8s", empresa, terminal, em, tr);
  } else {
    snprintf(valor, sizeof valor, "%s/%s", empresa, terminal);
  }
  CopiaImprimivel(valor, valor, strlen(valor));
  // Network byte order puts the first octet at the lowest address, so b[0] to b[3] print in the
  // right order on any machine.
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
  char chave[20];
  snprintf(chave, sizeof chave, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  GravaIniString("EmpresaTerminalConvertido", chave, valor, IPS_EM_USO_ARQ);
  // The last octet is written as 0, which gives one key for all the addresses that share the first
  // three.
  snprintf(chave, sizeof chave, "%d.%d.%d.0", b[0], b[1], b[2]);
  CopiaImprimivel(empresa, empresa, strlen(empresa));
  GravaIniString("TabSubRedeEmpresa", chave, empresa, SUBREDE_EM_USO_ARQ);
}

void GravaTodosIps(const uint8_t *msg, uint32_t ip) {
  if (msg == nullptr) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  const uint8_t codigo = h->Codigo_trn;
  if (codigo != 1 && codigo != 0xF1 && codigo != 0xF2) return;
  EstadoIps &e = g_ips;
  std::unique_lock<std::mutex> trava(e.mutex);
  const int64_t agora = QD_RelogioSegundos();
  if (e.lido_em < 0 || agora - e.lido_em >= kReleituraS) {
    e.lido_em = agora;
    e.salva = LeIniInt("Geral", "SalvaTodosIps", 0, TILBEX_INI);
  }
  // Any value but 0 logs code 1: 3 adds 0xF1, 4 adds 0xF2 and 6 adds both.
  if (e.salva == 0 || (codigo == 0xF1 && !(e.salva & 2)) || (codigo == 0xF2 && !(e.salva & 4)))
    return;
  char empresa[PDV_TAM_EMPRESA + 1];
  CopiaCodigoHeader(empresa, h->empresa);
  // The code becomes a directory name below, so it is tested before any path is built from it.
  if (!CodigoEmpresaValido(empresa)) return;
  const struct tm hoje = HoraLocalDe(agora);
  if (e.dia_limpeza != hoje.tm_mday) {
    // Marked before the mutex is released, so that a second request does not start the same
    // clean-up while this one scans the directories without holding up the others.
    e.dia_limpeza = hoje.tm_mday;
    trava.unlock();
    char limite[64];
    NomeDoDia(limite, sizeof limite, "TodosIps.", HoraLocalDe(agora - kValidadeIpsS));
    DIR *d = nullptr;
    if (PLAT_PathOpenDir(SALVA_IPS_DIRETORIO, &d) == 0 && d != nullptr) {
      while (struct dirent *ent = readdir(d)) {
        if (strlen(ent->d_name) != PDV_TAM_EMPRESA || ent->d_name[0] == '.') continue;
        char sub[128];
        snprintf(sub, sizeof sub, "%s/%.*s", SALVA_IPS_DIRETORIO, PDV_TAM_EMPRESA, ent->d_name);
        ApagaArquivosAntigos(sub, "TodosIps.", limite);
      }
      closedir(d);
    }
    trava.lock();
  }
  char terminal[PDV_TAM_TERMINAL + 1];
  CopiaCodigoHeader(terminal, h->terminal);
  CopiaImprimivel(terminal, terminal, strlen(terminal));
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
  char linha[96];
  const int n = snprintf(linha, sizeof linha, "%02d:%02d:%02d;%02X;%s;%d.%d.%d.%d\r\n",
                         hoje.tm_hour, hoje.tm_min, hoje.tm_sec, codigo, terminal, b[0], b[1],
                         b[2], b[3]);
  char diretorio[64];
  snprintf(diretorio, sizeof diretorio, "%s/%s", SALVA_IPS_DIRETORIO, empresa);
  char arquivo[128];
  snprintf(arquivo, sizeof arquivo, "%s/TodosIps.%04d%02d%02d.csv", diretorio,
           hoje.tm_year + 1900, hoje.tm_mon + 1, hoje.tm_mday);
  const char *diretorios[] = {SALVA_IPS_DIRETORIO, diretorio};
  AcrescentaLinha(arquivo, diretorios, 2, linha, static_cast<size_t>(n), false);
}

void GravaEstatisticaPdvs(void) {
  const int64_t agora = QD_RelogioSegundos();
  {
    // The mutex is released before the table's semaphore is taken, so the two are not held
    // together here. The time is noted first, and concurrent callers leave at the interval test.
    std::lock_guard<std::mutex> trava(g_pdvs_mutex);
    if (g_pdvs_gravado_em >= 0 && agora - g_pdvs_gravado_em < kIntervaloPdvsS) return;
    g_pdvs_gravado_em = agora;
  }
  ObtemSemaforoTabPdvs();
  // Bounds the scan by the table size. A slot counts as free with no socket and no rede_reentrada;
  // with pdvAt at 10 and four slots in use, nLivres is 6.
  const int32_t em_uso = pdvAt < TLX_MAX_PDVS ? pdvAt : TLX_MAX_PDVS;
  int32_t livres = 0;
  for (int32_t i = 0; i < em_uso; ++i)
    if (TabPdvs[i].socket < 1 && TabPdvs[i].rede_reentrada == 0) ++livres;
  char texto[64];
  const int n = snprintf(texto, sizeof texto, "pdvAt= %-8d nLivres= %d", em_uso, livres);
  GravaAuditPdv(84, n, texto, 0, 0, 0);
  LiberaSemaforoTabPdvs();
}

void InstalaEstatisticas(void) {
  ServicosTilbex.TrataGravacaoEstatisticas = TrataGravacaoEstatisticas;
  ServicosTilbex.GravaIpEmUso = GravaIpEmUso;
  ServicosTilbex.GravaTodosIps = GravaTodosIps;
}

// Takes the three mutexes one after the other, never two at once. The settings keep their values
// until the next request reads them again.
void ReiniciaEstatisticas(void) {
  {
    std::lock_guard<std::mutex> t(g_estatistica.mutex);
    g_estatistica.lido_em = -1;
    g_estatistica.dia_limpeza = 0;
  }
  {
    std::lock_guard<std::mutex> t(g_ips.mutex);
    g_ips.lido_em = -1;
    g_ips.dia_limpeza = 0;
  }
  std::lock_guard<std::mutex> t(g_pdvs_mutex);
  g_pdvs_gravado_em = -1;
}

}  // extern "C"
