// monitoracao: the daily monitoring file (see monitoracao.h).
#include "monitoracao.h"

#include <stdio.h>
#include <string.h>

#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_filelock.h"
#include "qd_inifile.h"
#include "qd_md5.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"

namespace {

// Keeps one file per day and network with the state, times and counters of each connection. The
// driver records events in its own live record, and AtualizaMonitoracao merges that into the file
// record in g_monit, opening the day's file when needed and writing when something changed or the
// interval has passed. Totals found in a valid file are loaded first, so a restart on the same day
// continues them. Byte 0 is locked around each read and write, but g_monit has no lock of its own,
// so calls that use it must not overlap.
constexpr uint32_t kOffMd5 = 16;
// The MD5 fills bytes 16 to 31, the data length is at 32 and a fixed 1 at 34, so the data starts
// at 36.
constexpr uint32_t kOffDados = 36;
constexpr uint32_t kOffEntradas = MONIT_TAM_CABECALHO + MONIT_TAM_DADOS_FIXOS;

// State kept between updates; IniciaMonitoracao puts it back to its start.
struct EstadoMonitoracao {
  QD_FILE arquivo{};
  bool aberto = false;
  // Set only after a successful open, so a failed one is tried again at the next update.
  char dia[40] = "";
  bool primeiro = true;
  // Until this is true ultimaEscrita means nothing, and the next update writes whatever the
  // interval.
  bool escreveu = false;
  bool pendente = false;  // a forced write that failed: the next update writes
  uint64_t ultimaEscrita = 0;
  // The day's totals, unlike the live record, whose counters hold only what has not been merged
  // yet.
  REGISTRO_MONITORACAO arquivoReg{};
};

EstadoMonitoracao g_monit;

// conexoes may exceed the entries array, so every loop over entries has to use this limit.
uint16_t Escritas(const REGISTRO_MONITORACAO *r) {
  return r->conexoes < MONIT_MAX_CONEXOES ? r->conexoes : MONIT_MAX_CONEXOES;
}

uint32_t TamanhoDados(uint16_t conexoes) {
  return MONIT_TAM_ENTRADA * conexoes + MONIT_TAM_DADOS_FIXOS;
}

void Md5(const uint8_t *dados, uint32_t tamanho, uint8_t *saida) {
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, dados, tamanho);
  QD_Md5Final(saida, &md5);
}

// Another process (the console) may hold byte 0 for a moment: try 10 times, 50 ms apart.
bool ComTrava(bool travar) {
  // No pause follows the last try, so a caller is held for about 450 ms at most.
  for (int i = 0; i < MONIT_TENTATIVAS_TRAVA; ++i) {
    if (i > 0) QD_RelogioDorme(MONIT_PAUSA_TRAVA_MS);
    const QD_STATUS s = travar ? QD_FileObjLockExclusive(&g_monit.arquivo, 0, 1)
                               : QD_FileObjUnlock(&g_monit.arquivo, 0, 1);
    if (s == 0) return true;
  }
  return false;
}

// The file's record back into the file record when it passes the check, else a clear one.
void CarregaArquivo(uint16_t conexoesVivas) {
  // Cleared first, so every early return below leaves totals that start at zero.
  memset(&g_monit.arquivoReg, 0, sizeof g_monit.arquivoReg);
  uint8_t bytes[MONIT_TAM_MAXIMO];
  uint32_t lidos = 0;
  if (!ComTrava(true)) return;
  const QD_STATUS s = QD_FileObjReadAt(&g_monit.arquivo, &lidos, bytes, sizeof bytes, 0);
  ComTrava(false);
  if (s != 0 || lidos < MONIT_TAM_CABECALHO + MONIT_TAM_DADOS_FIXOS) return;
  const uint16_t escritas = conexoesVivas < MONIT_MAX_CONEXOES ? conexoesVivas : MONIT_MAX_CONEXOES;
  uint8_t guardado[16];
  memcpy(guardado, bytes + kOffMd5, 16);
  // The digest was computed with its own field at zero, so the field must be zero again before
  // checking.
  memset(bytes + kOffMd5, 0, 16);
  uint8_t calculado[16];
  Md5(bytes, lidos, calculado);
  const uint32_t dados = QD_LoadUInt16Le(bytes + 32);
  // The length must also fit the live number of connections: a file written for 4 connections is
  // dropped when 6 are live, and the totals start again.
  if (memcmp(guardado, calculado, 16) != 0 || QD_LoadUInt16Le(bytes) != MONIT_TAM_CABECALHO ||
      QD_LoadUInt16Le(bytes + 2) != 1 || dados != TamanhoDados(escritas) ||
      QD_LoadUInt16Le(bytes + 34) != 1 || lidos != MONIT_TAM_CABECALHO + dados)
    return;
  REGISTRO_MONITORACAO &r = g_monit.arquivoReg;
  const uint8_t *p = bytes + kOffDados;
  memcpy(r.nome, p, 32);
  r.horaAtualizacao = QD_LoadUInt32Le(p + 33);
  r.conexoes = QD_LoadUInt16Le(p + 37);
  for (uint16_t i = 0; i < escritas; ++i) {
    const uint8_t *e = bytes + kOffEntradas + static_cast<size_t>(i) * MONIT_TAM_ENTRADA;
    ENTRADA_MONITORACAO &d = r.entradas[i];
    d.tipoLigacao = QD_LoadUInt32Le(e);
    memcpy(d.endereco, e + 4, 64);
    // The address ends at byte 67; byte 68 is unused and written as zero.
    d.estado = e[69];
    d.horaConexao = QD_LoadUInt32Le(e + 70);
    d.horaMudanca = QD_LoadUInt32Le(e + 74);
    d.mudancas = QD_LoadUInt32Le(e + 78);
    d.horaEnvio = QD_LoadUInt32Le(e + 82);
    d.envios = QD_LoadUInt32Le(e + 86);
    d.horaRecepcao = QD_LoadUInt32Le(e + 90);
    d.recepcoes = QD_LoadUInt32Le(e + 94);
  }
}

bool Escreve() {
  uint8_t bytes[MONIT_TAM_MAXIMO];
  // Encoded before locking, so the lock is held only for the write itself.
  const uint32_t tamanho = CodificaMonitoracao(&g_monit.arquivoReg, bytes);
  if (!ComTrava(true)) return false;
  uint32_t escrito = 0;
  const QD_STATUS s = QD_FileObjWriteAt(&g_monit.arquivo, &escrito, bytes, tamanho, 0);
  ComTrava(false);
  // A short write counts as a failure and leaves the time of the last write unchanged.
  if (s != 0 || escrito != tamanho) return false;
  g_monit.escreveu = true;
  g_monit.ultimaEscrita = QD_RelogioMilissegundos();
  return true;
}

void Fecha() {
  if (g_monit.aberto) QD_FileObjClose(&g_monit.arquivo);
  g_monit.aberto = false;
}

// Opens the day's file; false to skip this update.
bool VerificaDia(int rede, uint16_t conexoesVivas) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  char dia[40];
  snprintf(dia, sizeof dia, "%04d%02d%02d", agora.tm_year + 1900, agora.tm_mon + 1,
           agora.tm_mday);
  // The usual path: same day, file already open.
  if (g_monit.aberto && strcmp(dia, g_monit.dia) == 0) return true;
  if (g_monit.aberto) {
    // The old day gets its last totals before its file is closed; loading the new file then
    // replaces them.
    if (g_monit.arquivoReg.conexoes > 0) Escreve();
    Fecha();
  }
  char diretorio[64];
  snprintf(diretorio, sizeof diretorio, "/morvo/./monit/%s", dia);
  const char *relativo = PathRelativoRaiz(diretorio);
  // The result is not looked at; a missing directory shows up as a failed open below.
  QD_DirCreate(relativo, 1);
  char caminho[128];
  // Network 7 writes "comunicacao.007".
  snprintf(caminho, sizeof caminho, "%s/comunicacao.%03u", relativo, static_cast<unsigned>(rede));
  memset(&g_monit.arquivo, 0, sizeof g_monit.arquivo);
  // Opens an existing file or creates it without emptying it, which lets CarregaArquivo pick up
  // earlier totals.
  if (QD_FileObjOpen(&g_monit.arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS,
                     nullptr) != 0)
    return false;
  g_monit.aberto = true;
  CarregaArquivo(conexoesVivas);
  snprintf(g_monit.dia, sizeof g_monit.dia, "%s", dia);
  return true;
}

}  // namespace

// saida must have room for the largest record, MONIT_TAM_MAXIMO bytes.
extern "C" uint32_t CodificaMonitoracao(const REGISTRO_MONITORACAO *r, uint8_t *saida) {
  const uint16_t escritas = Escritas(r);
  const uint32_t dados = TamanhoDados(escritas);
  const uint32_t tamanho = MONIT_TAM_CABECALHO + dados;
  // Zeroes the unused bytes, the text padding and the MD5 field, all of which enter the digest.
  memset(saida, 0, tamanho);
  QD_PutUInt16Le(saida, MONIT_TAM_CABECALHO);
  QD_PutUInt16Le(saida + 2, 1);
  QD_PutUInt16Le(saida + 32, static_cast<uint16_t>(dados));
  QD_PutUInt16Le(saida + 34, 1);
  uint8_t *p = saida + kOffDados;
  memcpy(p, r->nome, strnlen(r->nome, 32));
  QD_PutUInt32Le(p + 33, r->horaAtualizacao);
  QD_PutUInt16Le(p + 37, escritas);
  QD_PutUInt16Le(p + 41, escritas);
  for (uint16_t i = 0; i < escritas; ++i) {
    uint8_t *e = saida + kOffEntradas + static_cast<size_t>(i) * MONIT_TAM_ENTRADA;
    const ENTRADA_MONITORACAO &d = r->entradas[i];
    QD_PutUInt32Le(e, d.tipoLigacao);
    memcpy(e + 4, d.endereco, strnlen(d.endereco, 64));
    e[69] = d.estado;
    QD_PutUInt32Le(e + 70, d.horaConexao);
    QD_PutUInt32Le(e + 74, d.horaMudanca);
    QD_PutUInt32Le(e + 78, d.mudancas);
    QD_PutUInt32Le(e + 82, d.horaEnvio);
    QD_PutUInt32Le(e + 86, d.envios);
    QD_PutUInt32Le(e + 90, d.horaRecepcao);
    QD_PutUInt32Le(e + 94, d.recepcoes);
  }
  // Has to be last: it covers the whole record while its own field is still zero.
  Md5(saida, tamanho, saida + kOffMd5);
  return tamanho;
}

// Only reports whether monitoring is switched on; the other functions do not test it, so the
// caller must. A missing key means off.
extern "C" int IniciaMonitoracao(void) {
  Fecha();
  memset(&g_monit.arquivoReg, 0, sizeof g_monit.arquivoReg);
  g_monit.dia[0] = '\0';
  g_monit.primeiro = true;
  g_monit.escreveu = false;
  g_monit.pendente = false;
  return QD_InifileGetInt("Comunicacao", "HabilitaMonitoracao", 0,
                          PathRelativoRaiz("/morvo/./config/monit.ini")) != 0;
}

extern "C" void IniciaMonitoracaoTcpIp(REGISTRO_MONITORACAO *vivo, const char *nome,
                                       int conexoes) {
  if (vivo == nullptr) return;
  memset(vivo, 0, sizeof *vivo);
  snprintf(vivo->nome, sizeof vivo->nome, "%s", nome != nullptr ? nome : "");
  // A negative count becomes 0. A count above the array size is kept, and Escritas limits it
  // later.
  vivo->conexoes = static_cast<uint16_t>(conexoes < 0 ? 0 : conexoes);
  for (ENTRADA_MONITORACAO &e : vivo->entradas) {
    e.tipoLigacao = MONIT_LIGACAO_TCPIP;
    e.estado = MONIT_DESCONECTADO;
  }
}

extern "C" void DefineEnderecoMonitoracao(REGISTRO_MONITORACAO *vivo, int conexao,
                                          const char *endereco, unsigned porta) {
  if (vivo == nullptr || conexao < 0 || conexao >= MONIT_MAX_CONEXOES) return;
  snprintf(vivo->entradas[conexao].endereco, sizeof vivo->entradas[conexao].endereco, "%s:%u",
           endereco != nullptr ? endereco : "", porta);
}

extern "C" void AtualizaMonitoracaoEstado(REGISTRO_MONITORACAO *vivo, int conexao, int estado,
                                          int conta) {
  if (vivo == nullptr || conexao < 0 || conexao >= MONIT_MAX_CONEXOES) return;
  ENTRADA_MONITORACAO &e = vivo->entradas[conexao];
  const uint32_t agora = static_cast<uint32_t>(QD_RelogioSegundos());
  e.estado = static_cast<uint8_t>(estado);
  // With conta at 0 only the state changes, without a counted change or a new time.
  if (conta) {
    e.horaMudanca = agora;
    ++e.mudancas;
    if (estado == MONIT_CONECTADO) e.horaConexao = agora;
  }
}

extern "C" void AtualizaMonitoracaoMsg(REGISTRO_MONITORACAO *vivo, int conexao, int enviado) {
  if (vivo == nullptr || conexao < 0 || conexao >= MONIT_MAX_CONEXOES) return;
  ENTRADA_MONITORACAO &e = vivo->entradas[conexao];
  const uint32_t agora = static_cast<uint32_t>(QD_RelogioSegundos());
  if (enviado) {
    e.horaEnvio = agora;
    ++e.envios;
  } else {
    e.horaRecepcao = agora;
    ++e.recepcoes;
  }
}

extern "C" void AtualizaMonitoracao(int rede, REGISTRO_MONITORACAO *vivo) {
  // Without a live record the last merged count serves to check a newly opened file.
  const uint16_t conexoesVivas = vivo != nullptr ? vivo->conexoes : g_monit.arquivoReg.conexoes;
  if (!VerificaDia(rede, conexoesVivas)) return;
  REGISTRO_MONITORACAO &f = g_monit.arquivoReg;
  bool forcada = g_monit.pendente;
  if (vivo != nullptr) {
    // After a day change or a refused file f.conexoes is 0, so a live record with connections
    // forces a write at once.
    forcada = forcada || g_monit.primeiro || f.conexoes != vivo->conexoes;
    // The states must be compared before the copy below makes them equal.
    for (uint16_t i = 0; i < Escritas(vivo); ++i)
      if (f.entradas[i].estado != vivo->entradas[i].estado) forcada = true;
    g_monit.primeiro = false;
    f.horaAtualizacao = static_cast<uint32_t>(QD_RelogioSegundos());
    memcpy(f.nome, vivo->nome, sizeof f.nome);
    f.conexoes = vivo->conexoes;
    // State and times are replaced, but counters are added: 120 sends in the file and 5 live ones
    // give 125. The live counters then go to zero so that the next update does not add them twice.
    for (uint16_t i = 0; i < Escritas(vivo); ++i) {
      ENTRADA_MONITORACAO &d = f.entradas[i];
      ENTRADA_MONITORACAO &o = vivo->entradas[i];
      d.tipoLigacao = o.tipoLigacao;
      memcpy(d.endereco, o.endereco, sizeof d.endereco);
      d.estado = o.estado;
      d.horaConexao = o.horaConexao;
      d.horaMudanca = o.horaMudanca;
      d.horaEnvio = o.horaEnvio;
      d.horaRecepcao = o.horaRecepcao;
      d.mudancas += o.mudancas;
      d.envios += o.envios;
      d.recepcoes += o.recepcoes;
      o.mudancas = o.envios = o.recepcoes = 0;
    }
  }
  if (f.conexoes == 0 && vivo == nullptr) return;  // nothing copied yet
  // A failed forced write is remembered and tried at the next update. A failed periodic one needs
  // no mark, because its interval is still over.
  if (forcada || !g_monit.escreveu ||
      QD_RelogioMilissegundos() - g_monit.ultimaEscrita >= MONIT_INTERVALO_MS)
    g_monit.pendente = !Escreve() && forcada;
}

// Closes without a last write. A later update opens the file again and takes the totals from it.
extern "C" void EncerraMonitoracao(void) {
  Fecha();
  g_monit.dia[0] = '\0';
}
