/*
 * Runs a keep-alive echo from a table with one row per network. IniciaEco comes first: it selects
 * the row in g_entrada and resets the timer, counters and switch that the later calls share.
 * AgendaEco then compares the timer with the clock and answers send, close or nothing; MontaEco
 * builds the message with the row's builder and marks it outstanding; TrataRespostaEco matches the
 * reply with the row's check and restarts the timer. Echoes without a reply add up in g_enviados
 * until AgendaEco asks for the connection to be closed.
 */
#include "eco.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "classes_caracteres.h"
#include "confcom.h"
#include "drivertcpip.h"
#include "qd_inifile.h"
#include "qd_relogio.h"
#include "valida_ip.h"

namespace {

using Construtor = uint32_t (*)(uint8_t *buffer);
using Verificador = int (*)(const uint8_t *msg, uint32_t tamanho);

// A null verifica makes TrataRespostaEco pass every message on. periodoRecargaMin counts only when
// recarrega is set.
struct EntradaEco {
  int rede;
  Construtor monta;
  Verificador verifica;
  bool recarrega;
  int periodoRecargaMin;
  int periodoEcoMin;
  bool soDireto;
  bool agendado;
  bool passaResposta;
  bool reiniciaComQualquer;
  bool ligadoInicio;
};

uint32_t MontaEcoCitibank(uint8_t *buffer);
uint32_t MontaEco0800(uint8_t *buffer);
uint32_t MontaEcoRedecard(uint8_t *buffer);

constexpr EntradaEco kTabelaEco[] = {
    {53, MontaEcoCitibank, nullptr, false, 0, 0, true, false, true, false, true},
    {223, MontaEco0800, RespostaEco0810, false, 0, 55, true, true, false, false, true},
    {3, MontaEcoRedecard, RespostaEcoRede3, true, 1, 55, false, true, false, true, false},
};

const EntradaEco *g_entrada = nullptr;
std::atomic<int64_t> g_timer{0};
std::atomic<int> g_enviados{0};
std::atomic<int> g_pendente{0};
std::atomic<int> g_ligado{0};
std::atomic<int> g_periodoMin{0};
std::atomic<int> g_sequencia{ECO_SEQ_MINIMA};
int64_t g_recarga = 0;
int g_contadorCitibank = 999999;

int64_t AgoraMs() { return static_cast<int64_t>(QD_RelogioMilissegundos()); }

// MMDDHHMMSS of the local time into ten bytes.
void EscreveHora(uint8_t *destino) {
  struct tm t;
  QD_RelogioLocal(&t);
  char texto[16];
  snprintf(texto, sizeof texto, "%02d%02d%02d%02d%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
           t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  memcpy(destino, texto, 10);
}

void EscreveNumero(uint8_t *destino, int valor) {
  char texto[16];
  // The remainder keeps the text at six digits: 1000005 is written as 000005.
  snprintf(texto, sizeof texto, "%06d", valor % 1000000);
  memcpy(destino, texto, 6);
}

uint32_t MontaEco0800(uint8_t *buffer) {
  static const char kModelo[] =
      "080082200001000000000400000000000000MMDDHHMMSS99999912999999999999001";
  static_assert(sizeof kModelo - 1 == 69, "0800 echo is 69 bytes");
  memcpy(buffer, kModelo, 69);
  // Offset 36 lies past the 4-character message type and two 16-character bitmaps.
  EscreveHora(buffer + 36);
  return 69;
}

uint32_t MontaEcoRedecard(uint8_t *buffer) {
  static const char kModelo[] =
      "0800A2200000000000020400000000000000990000MMDDHHMMSSnsutef0087f000001000";
  static_assert(sizeof kModelo - 1 == 72, "network 3 echo text is 72 bytes");
  buffer[0] = 0x00;
  buffer[1] = 0x00;
  buffer[2] = 0x50;
  memcpy(buffer + 3, kModelo, 72);
  // Offsets in the text move by the three bytes in front of it: the time is at 42 there and at 45
  // here, the sequence number at 52 and 55.
  EscreveHora(buffer + 45);
  EscreveNumero(buffer + 55, g_sequencia.load());
  char ip[64];
  LeTextoConfigRede("iplocaleco", "127.0.0.1", ip, sizeof ip, 0);
  uint8_t bytes[4];
  if (!ValidaIp(ip, bytes)) ValidaIp("127.0.0.1", bytes);
  char hex[9];
  snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  memcpy(buffer + 64, hex, 8);
  return 75;
}

uint32_t MontaEcoCitibank(uint8_t *buffer) {
  static const char kModelo[] =
      "0800A23800810080000004000000000000009900001205144727050001144727120500018Linkor01001";
  static_assert(sizeof kModelo - 1 == 84, "network 53 echo text is 84 bytes");
  static const uint8_t kTpdu[] = {0x60, 0x00, 0x00, 0x00, 0x00};
  memcpy(buffer, kTpdu, 5);
  memcpy(buffer + 5, kModelo, 84);
  EscreveHora(buffer + 47);
  // Counts down to 990000 and then wraps to 999999; the first echo after IniciaEco carries 999998.
  if (--g_contadorCitibank < 990000) g_contadorCitibank = 999999;
  EscreveNumero(buffer + 57, g_contadorCitibank);
  memcpy(buffer + 63, buffer + 51, 6);  // hour, minute, second
  memcpy(buffer + 69, buffer + 47, 4);  // month, day
  return 89;
}

int ValorHex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kDigitosEbcdic[] = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9";

// An entry of direct TCP/IP only (the 0800 of networks 53 and 223) has no echo in another mode:
// a gateway or router in between does not answer it and would lose the link to it.
bool ServeModo(int modoPrimario) {
  // g_entrada must not be null here; the callers test it first.
  return !g_entrada->soDireto || (modoPrimario & MODO_TCPIP_DIRETO);
}

// Such an entry's timer is set when a connection settles; before that there is no echo to
// send. Network 3's echo serves every mode and its unset timer is due at once.
bool TimerVencido(int64_t agora) {
  // A single read of the atomic, so both tests see the same value even if the timer is restarted
  // between them.
  const int64_t timer = g_timer;
  if (timer == 0 && g_entrada->soDireto) return false;
  return timer < agora;
}

}  // namespace

extern "C" int RespostaEco0810(const uint8_t *msg, uint32_t tamanho) {
  return msg != nullptr && tamanho >= 4 && memcmp(msg, "0810", 4) == 0;
}

extern "C" int RespostaEcoRede3(const uint8_t *msg, uint32_t tamanho) {
  // At least 13 bytes remain if the three-byte prefix is dropped below, enough for the type and
  // the first bitmap byte.
  if (msg == nullptr || tamanho <= 15) return 0;
  if (!SoConjunto(msg, 3, kDigitosEbcdic) && !SoDigitos(msg, 3)) {
    msg += 3;
    tamanho -= 3;
  }
  if (memcmp(msg, "0810", 4) != 0) return 0;
  const int alto = ValorHex(msg[4]), baixo = ValorHex(msg[5]);
  if (alto < 0 || baixo < 0) return 0;
  const int bitmap = alto * 16 + baixo;
  // Bit 0x80 announces a second bitmap, which moves the first field from 4 + 16 = 20 to 36. A
  // first byte of A2 has it set, so the code is looked for at 36.
  const uint32_t processamento = (bitmap & 0x80) ? 36 : 20;
  if (tamanho < processamento + 6) return 0;
  // The processing code is field 3 (bit 0x20). With field 2 (bit 0x40) present it would not start
  // at this offset, so such a message is refused.
  if ((bitmap & 0x40) || !(bitmap & 0x20)) return 0;
  return memcmp(msg + processamento, "990000", 6) == 0;
}

// Clearing the count gives the connection its full number of unanswered echoes again. The
// outstanding mark is left alone.
extern "C" void ReiniciaTempoEco(int segundos) {
  g_timer = AgoraMs() + static_cast<int64_t>(segundos) * 1000;
  g_enviados = 0;
}

extern "C" void RecarregaEcoRedecard(void) {
  bool qualifica = false;
  // The version is read only while the switch is off: L0502 qualifies, L0501 and the default L0000
  // do not. Once on, EcoOn alone decides.
  if (!g_ligado) {
    char versao[32];
    QD_InifileGetString("redecard", "Versao", "L0000", versao, sizeof versao,
                        "/morvo/config/morvocfg.ini");
    qualifica = versao[0] == 'L' && atoi(versao + 1) > 501;
  }
  if (g_ligado || qualifica) {
    char texto[32];
    LeTextoConfigRede("EcoOn", "0", texto, sizeof texto, 0);
    g_ligado = atoi(texto);
  } else {
    g_ligado = 0;
  }
  if (!g_ligado) return;
  char texto[32];
  LeTextoConfigRede("TempoMinutosEco", "55", texto, sizeof texto, 0);
  const int minutos = atoi(texto);
  // The timer moves only when the period changes, so a periodic reload with the same value does
  // not keep postponing the echo. At start the period is the table's 55: a configured 55 leaves
  // the timer at 0, while 30 sets it half an hour ahead.
  if (minutos != g_periodoMin) {
    g_periodoMin = minutos;
    g_timer = AgoraMs() + static_cast<int64_t>(minutos) * 60000;
  }
}

extern "C" void IniciaEco(int rede) {
  g_entrada = nullptr;
  for (const EntradaEco &e : kTabelaEco)
    if (e.rede == rede) g_entrada = &e;
  // Gives 980000 to 989999, the same range MontaEco wraps in.
  g_sequencia = ECO_SEQ_MINIMA + static_cast<int>(AmbTcpIp.aleatorio() % 10000u);
  g_timer = 0;
  g_enviados = 0;
  g_pendente = 0;
  g_contadorCitibank = 999999;
  if (g_entrada == nullptr) return;
  // Switch and period must hold the row's values before the reload, which tests the first and
  // compares the second with the configuration.
  g_ligado = g_entrada->ligadoInicio;
  g_periodoMin = g_entrada->periodoEcoMin;
  if (g_entrada->recarrega) {
    RecarregaEcoRedecard();
    g_recarga = AgoraMs() + static_cast<int64_t>(g_entrada->periodoRecargaMin) * 60000;
  }
}

extern "C" int EcoExiste(void) { return g_entrada != nullptr; }
extern "C" int EcoLigado(void) { return g_entrada != nullptr && g_ligado != 0; }
extern "C" int EcoAgendado(void) { return g_entrada != nullptr && g_entrada->agendado; }

// EcoLigado goes first because it rules out the null entry that ServeModo would dereference.
extern "C" int EcoDesejado(int modoPrimario) { return EcoLigado() && ServeModo(modoPrimario); }

extern "C" int AgendaEco(int modoPrimario) {
  if (g_entrada == nullptr) return ECO_NADA;
  int resultado = ECO_NADA;
  const int64_t agora = AgoraMs();
  if (g_ligado && ServeModo(modoPrimario) && TimerVencido(agora)) {
    // The next attempt is due 30 seconds on unless a reply moves the timer further. The old count
    // is compared, so 0 to 3 send and 4 closes; later due calls keep asking to close until
    // ReiniciaTempoEco clears the count.
    g_timer = agora + ECO_ESPERA_MS;
    resultado = g_enviados++ >= ECO_MAX_SEM_RESPOSTA ? ECO_FECHA : ECO_ENVIA;
  }
  // The reload follows the decision, so a changed switch or period takes effect from the next
  // call.
  if (g_entrada->recarrega && g_recarga < agora) {
    RecarregaEcoRedecard();
    g_recarga = agora + static_cast<int64_t>(g_entrada->periodoRecargaMin) * 60000;
  }
  return resultado;
}

extern "C" uint32_t MontaEco(uint8_t *buffer) {
  if (!EcoLigado()) return 0;
  // Stepped before the builder runs, because MontaEcoRedecard reads the number: after 980000 comes
  // 989999.
  if (--g_sequencia < ECO_SEQ_MINIMA) g_sequencia = ECO_SEQ_REINICIO;
  g_pendente = 1;
  return g_entrada->monta(buffer);
}

extern "C" int TrataRespostaEco(const uint8_t *msg, uint32_t tamanho) {
  if (g_entrada == nullptr || g_entrada->verifica == nullptr || !g_ligado) return 0;
  bool reiniciado = false;
  // For such an entry a host message of whatever kind postpones the next echo, even with no echo
  // outstanding.
  if (g_entrada->reiniciaComQualquer) {
    ReiniciaTempoEco(g_periodoMin * 60);
    reiniciado = true;
  }
  // A reply is consumed only while an echo is outstanding; an unexpected 0810 returns 0 and goes
  // on to the caller.
  if (!g_pendente || !g_entrada->verifica(msg, tamanho)) return 0;
  if (!reiniciado) ReiniciaTempoEco(g_periodoMin * 60);
  g_pendente = 0;
  return g_entrada->passaResposta ? 0 : 1;
}

extern "C" int SequenciaEco(void) { return g_sequencia; }
extern "C" void DefineSequenciaEco(int valor) { g_sequencia = valor; }
extern "C" int EcoPendente(void) { return g_pendente; }
extern "C" int64_t TimerEcoMs(void) { return g_timer; }
