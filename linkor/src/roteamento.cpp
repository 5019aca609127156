/*
 * Carries messages between the modules' rings and the host connections, both ways. Outbound,
 * ExisteMsgModulo finds a waiting frame and leaves its route and link in globals, PreparaTxArquivo
 * reads it and builds the message in g_saida, and EnviaMsgHostTcpIp sends that buffer; the three
 * depend on this order because the state passes between them in file-level variables. Inbound,
 * RecebeMsgsConexao reads a connection until nothing more comes, RoteiaMsgHostBuffer cuts byte
 * streams into messages where the network uses a prefix or terminator, and EnviaMsgModulo wraps
 * the result for the ring of its route. Frames held on disk go out before those in the rings.
 */
#include "roteamento.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "audit_drv.h"
#include "cabecalhos.h"
#include "campos_decimais.h"
#include "drivertcpip.h"
#include "ebcdic.h"
#include "eco.h"
#include "eftsec.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "main.h"
#include "monitoracao.h"
#include "msgoperador.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "recibos.h"
#include "retidos.h"
#include "tabredes.h"

namespace {

constexpr uint32_t kTamMsg = TCPIP_TAM_PAYLOAD + 128;  // payload with every header and prefix
constexpr uint32_t kTamQuadro = COMDRIVERS_TAM_DADOS;  // the largest frame a ring holds
constexpr uint32_t kTamLeitura = TCPIP_TAM_PAYLOAD + ROTA_TAM_CABEC_GTW;
constexpr uint32_t kModosRoteador = MODO_ROTEADOR_RT | MODO_ROTEADOR_RBP | MODO_ROTEADOR_ALG;

int g_tratamentos = 0;
int g_ifAtual = -1;  // route index of the frame being prepared
int g_ifLink = -1;   // IF code of the link it was read from
// Position in the shared channel's list where the next scan starts. It may equal the list's
// length; the modulo in ExisteMsgAnel brings it back to 0.
int g_giroCanal = 0;
// Flips at each visit to a route that has an alternate IF code, so that neither of the two rings
// is favoured for good.
bool g_vezTratado = false;
// Per route: set once a scrambled frame was read from it, and from then on its answers go back
// scrambled. Only IniciaRoteamento clears it.
std::atomic<uint8_t> g_embaralhado[LINKOR_MAX_IF];

// Type of the last frame read, with 5 and 6 already reduced to 0 and 1; -1 after
// DefineMsgPreparada.
int g_tipoQuadro = 0;
// Sub-network number the frame asked for, -1 for none. It is not a connection index:
// ConexaoDaSubRede turns it into one.
int g_conexaoExplicita = -1;
int g_fixo = 0;
uint8_t g_saida[ROTA_TAM_CABEC_GTW + kTamMsg];  // gateway header, then the message
// The message is built behind the room for the gateway header, so sending with or without that
// header is a matter of where the send starts, with no copy.
uint8_t *const g_msg = g_saida + ROTA_TAM_CABEC_GTW;
uint32_t g_tamMsg = 0;
uint8_t g_quadro[kTamQuadro];

// Bytes of a connection's stream still waiting for the rest of their message; cheio stays at or
// below ROTA_TAM_AREA.
struct AreaRemontagem {
  uint8_t dados[ROTA_TAM_AREA];
  uint32_t cheio;
};
AreaRemontagem g_areas[LINKOR_MAX_CONEXOES];

void Mensagem(const char *texto) { AmbTcpIp.mensagem(texto); }

void MensagemAudit(const char *texto) {
  Mensagem(texto);
  GravaAuditDrv(texto);
}

bool ConexaoValida(int c) { return c >= 0 && c < LINKOR_MAX_CONEXOES; }

bool NaLista(int rede, std::initializer_list<int> redes) {
  for (int r : redes)
    if (r == rede) return true;
  return false;
}

bool RedeComPrefixoAscii(int rede) {
  return NaLista(rede, {69, 186, 97, 6, 101, 118, 107, 130, 180, 249, 184});
}

bool RedeComPrefixo16(int rede) { return rede == 117 || rede == 162; }

// Connection 0's flag decides for every connection.
bool RedeEbcdic() { return ConfigTcpIp.conexao[0].rota.ebcdic != 0; }

// The IF code of a route's alternate (treated) IF code, -1 when it has none.
int IFTratado(int codigoIF) {
  // The pairs are not followed as a chain: with both bits on, 4 gives 125, and 208 comes only from
  // asking for 125.
  if (codigoIF == 4 && (g_tratamentos & TRATA_CIELO41)) return 125;
  if (codigoIF == 125 && (g_tratamentos & TRATA_CTF)) return 208;
  if (codigoIF == 13 && (g_tratamentos & TRATA_ACCRED)) return 144;
  return -1;
}

// A positive answer also makes this IF code and its link the current ones, which LeQuadroModulo
// then reads from; a negative one leaves them alone.
bool TemQuadro(int codigoIF) {
  const int link = LinkDaRota(codigoIF);
  if (AmbTcpIp.canal->quantidade(static_cast<int16_t>(link)) <= 0) return false;
  g_ifAtual = codigoIF;
  g_ifLink = link;
  return true;
}

int PrimeiraRota(int rede) {
  for (int i = 0; i < LINKOR_MAX_IF; ++i)
    if (TabelaRotas[i].rede == rede) return i;
  return -1;
}

// An unrouted host message: its length and at most its first 8 bytes, so that no card number
// reaches the operator.
void MsgSemRota(const uint8_t *msg, uint32_t tamanho) {
  char mostra[ROTA_MOSTRA_BYTES + 1];
  uint32_t n = tamanho < ROTA_MOSTRA_BYTES ? tamanho : ROTA_MOSTRA_BYTES;
  for (uint32_t i = 0; i < n; ++i) mostra[i] = msg[i] >= 32 && msg[i] < 127 ? msg[i] : '.';
  mostra[n] = '\0';
  char texto[64];
  snprintf(texto, sizeof texto, "Mensagem sem rota [%u]: %s", tamanho, mostra);
  Mensagem(texto);
}

// Steps 11 and 12 of the preparation: the network's terminator, prefixes, EBCDIC and, without
// mode flags, the gateway header. 0 when the message cannot be framed.
int FinalizaSaida(uint32_t total, int modo, int conexaoGtw) {
  const int rede = RedeLinkor;
  if (rede == 72) g_msg[total++] = 13;
  if (modo != 0) {
    if ((modo & kModosRoteador) && RedeComPrefixoAscii(rede)) {
      // Four digits cannot announce more than 9999 bytes.
      if (total > 9999) {
        Mensagem("Mensagem maior que o prefixo de tamanho descartada");
        return 0;
      }
      memmove(g_msg + 4, g_msg, total);
      char prefixo[8];
      // The prefix counts the message without itself: 350 bytes get "0350" in front and 354 go
      // out.
      snprintf(prefixo, sizeof prefixo, "%04u", total);
      memcpy(g_msg, prefixo, 4);
      total += 4;
    }
    // The order matters: the decimal prefix is already in place and is handed to the conversion
    // with the message, while the binary prefix below is added afterwards so that its two bytes
    // stay as they are.
    if (RedeEbcdic()) ConverteMsgParaEbcdic(g_msg, total);
    if ((modo & kModosRoteador) && RedeComPrefixo16(rede)) {
      memmove(g_msg + 2, g_msg, total);
      // High byte first and not counting itself: 300 bytes are announced as 01 2C and 302 go out.
      QD_PutUInt16Be(g_msg, static_cast<uint16_t>(total));
      total += 2;
    }
  } else {
    if (RedeEbcdic()) ConverteMsgParaEbcdic(g_msg, total);
    const char *loja = ConfigTcpIp.codigoLoja[0] != '\0' ? ConfigTcpIp.codigoLoja : "0000";
    // Fills the room in front of g_msg: four bytes of codigoLoja, two zeros, then the gateway code
    // low byte first. total leaves this header out; EnviaMsgHostTcpIp adds its size when it sends
    // it.
    memcpy(g_saida, loja, 4);
    g_saida[4] = 0;
    g_saida[5] = 0;
    const int codigo = ConexaoValida(conexaoGtw) ? ConfigTcpIp.conexao[conexaoGtw].codigoRedeGateway : 0;
    QD_PutUInt16Le(g_saida + 6, static_cast<uint16_t>(codigo));
  }
  g_tamMsg = total;
  return 1;
}

// The transmission connection whose sub-network number is n, -1 when none.
int ConexaoDaSubRede(int n) {
  if (n < 0) return -1;
  for (int i = 0; i < ConfigTcpIp.transmissao && i < LINKOR_MAX_CONEXOES; ++i)
    if (ConfigTcpIp.conexao[i].subRede == n) return i;
  return -1;
}

int DecimalAscii(const uint8_t *p, uint32_t n) {
  uint64_t valor = 0;  // callers read at most 8 digits: fits
  return LeDecimalFixo(reinterpret_cast<const char *>(p), n, &valor) ? static_cast<int>(valor)
                                                                      : -1;
}

int IdDecimal(const uint8_t *id) { return DecimalAscii(id, INTERCOM_TAM_ID); }

// A negative rota means the lookup found no route: the message is named to the operator and goes
// no further.
void Entrega(uint8_t *msg, uint32_t tamanho, int rota, int conexao) {
  if (rota < 0) {
    MsgSemRota(msg, tamanho);
    return;
  }
  EnviaMsgModulo(msg, tamanho, rota, conexao);
}

void Esvazia(AreaRemontagem &area) { area.cheio = 0; }

// Appends to the area; false (area emptied) when it would overflow.
bool Acrescenta(AreaRemontagem &area, const uint8_t *dados, uint32_t tamanho) {
  // Compared against the room left, which cannot wrap because cheio never exceeds the area; a sum
  // of the two lengths could.
  if (tamanho > ROTA_TAM_AREA - area.cheio) {
    Mensagem("Area de remontagem cheia: conexao encerrada");
    Esvazia(area);
    return false;
  }
  memcpy(area.dados + area.cheio, dados, tamanho);
  area.cheio += tamanho;
  return true;
}

// Needs n at or below cheio, which the callers ensure by checking first that the message is whole.
void Remove(AreaRemontagem &area, uint32_t n) {
  memmove(area.dados, area.dados + n, area.cheio - n);
  area.cheio -= n;
}

// A length prefix that announces more than the area can ever hold: the stream cannot be
// resynchronised, so the area is emptied and the connection closed.
int PrefixoInvalido(AreaRemontagem &area) {
  Mensagem("Prefixo de tamanho invalido: conexao encerrada");
  Esvazia(area);
  return 1;
}

// Takes messages behind a 20-byte header whose bytes 1 to 4 give the length in EBCDIC digits,
// header not counted: F0 F1 F5 F0 reads as 150, so 170 bytes are awaited. Returns 1 when the
// stream can no longer be followed.
int RemontaCabecalho20(AreaRemontagem &area, int conexao) {
  while (area.cheio > 20) {
    uint8_t campo[4];
    // Converted in a copy because the header stays in the area while its message is incomplete;
    // converting it in place would convert it again on the next call.
    memcpy(campo, area.dados + 1, 4);
    ConverteDeEbcdic(campo, 4);
    const int tamanho = DecimalAscii(campo, 4);
    if (tamanho < 0 || 20u + static_cast<uint32_t>(tamanho) > ROTA_TAM_AREA)
      return PrefixoInvalido(area);
    const uint32_t total = 20u + static_cast<uint32_t>(tamanho);
    // The rest comes with a later read, and what is here stays in the area until then.
    if (area.cheio < total) break;
    ConverteDeEbcdic(area.dados + 20, static_cast<uint32_t>(tamanho));
    Entrega(area.dados + 20, static_cast<uint32_t>(tamanho), PrimeiraRota(17), conexao);
    Remove(area, total);
  }
  return 0;
}

int RemontaPrefixo(AreaRemontagem &area, int rede, int conexao) {
  const uint32_t prefixo = RedeComPrefixo16(rede) ? 2 : 4;
  while (area.cheio > prefixo) {
    // Either form counts the message alone: "0012" means 12 bytes after the 4 digits, 16 to
    // remove. Text that is not digits gives -1 and ends the stream below.
    int tamanho = prefixo == 2 ? static_cast<int>(QD_LoadUInt16Be(area.dados))
                               : DecimalAscii(area.dados, 4);
    if (tamanho < 0 || prefixo + static_cast<uint32_t>(tamanho) > ROTA_TAM_AREA)
      return PrefixoInvalido(area);
    const uint32_t total = prefixo + static_cast<uint32_t>(tamanho);
    if (area.cheio < total) break;
    uint8_t *msg = area.dados + prefixo;
    if (RedeEbcdic()) ConverteDeEbcdic(msg, static_cast<uint32_t>(tamanho));
    // A length of zero delivers nothing, but its prefix is still removed so that the next message
    // is found.
    if (tamanho > 0) Entrega(msg, static_cast<uint32_t>(tamanho), PrimeiraRota(rede), conexao);
    Remove(area, total);
  }
  return 0;
}

int RemontaCR(AreaRemontagem &area, int conexao) {
  while (area.cheio > 1) {
    const void *cr = memchr(area.dados, 13, area.cheio);
    if (cr == nullptr) {
      // A full area without a terminator could never complete a message, since nothing more can be
      // appended.
      if (area.cheio == ROTA_TAM_AREA) return PrefixoInvalido(area);
      break;
    }
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t *>(cr) - area.dados);
    // With "AB", CR, "CD" in the area, "AB" is delivered, three bytes are removed and "CD" waits
    // for its own CR. Consecutive terminators deliver nothing.
    if (n > 0) Entrega(area.dados, n, RotaExiste(75) ? 75 : -1, conexao);
    Remove(area, n + 1);
  }
  return 0;
}

// Steps of the routing every mode shares; comEco runs the echo answer check.
void Roteia(int rede, uint8_t *m, uint32_t l, int c, bool comEco) {
  if (m == nullptr || l == 0) return;
  // This test and the next look at the bytes as the host sent them, so they must stay ahead of the
  // EBCDIC conversion; the '9' test needs the converted text and must stay behind it.
  if (g_tratamentos & TRATA_CTF && l > 5 && m[5] == 0x9F) return Entrega(m, l, 208, c);
  if (g_tratamentos & TRATA_CIELO41 && m[0] != 0xD9) return Entrega(m, l, 125, c);
  if (RedeEbcdic()) ConverteMsgParaAscii(m, l);
  if (g_tratamentos & TRATA_ACCRED && m[0] != '9') return Entrega(m, l, 144, c);
  if (comEco && TrataRespostaEco(m, l)) return;
  // The first match in table order wins. A route without a preamble takes whatever reaches it, so
  // it hides the later routes of the same network.
  for (int i = 0; i < LINKOR_MAX_IF; ++i) {
    const ROTA_IF &r = TabelaRotas[i];
    if (r.rede != rede) continue;
    // The length is capped at 5, so a preamble that fills its field needs no terminating NUL.
    const uint32_t p = r.temPreambulo ? static_cast<uint32_t>(strnlen(r.preambulo, 5)) : 0;
    if (p > 0 && (l < p || memcmp(m, r.preambulo, p) != 0)) continue;
    if (p > 0 && l <= p) {
      Mensagem("Mensagem <= Preambulo");
      return;
    }
    // The module gets the message without the preamble; PreparaTxArquivo puts it back on the way
    // out.
    return Entrega(m + p, l - p, i, c);
  }
  MsgSemRota(m, l);
}

}  // namespace

// A route is normally its own link. The exception is route 2 of network 3, whose frames travel on
// link 5, so ring accesses by route must go through here.
extern "C" int LinkDaRota(int codigoIF) {
  return codigoIF == 2 && RedeLinkor == 3 && TabelaRotas[2].rede == 3 ? 5 : codigoIF;
}

extern "C" int TratamentosRoteamento(void) { return g_tratamentos; }
extern "C" int IFAtualRoteamento(void) { return g_ifAtual; }
extern "C" int LinkAtualRoteamento(void) { return g_ifLink; }
extern "C" int RotaEmbaralhada(int rota) {
  return rota >= 0 && rota < LINKOR_MAX_IF && g_embaralhado[rota] ? 1 : 0;
}
extern "C" int IdDecimalQuadro(const uint8_t *id) { return IdDecimal(id); }

extern "C" void IniciaRoteamento(int tratamentos) {
  g_tratamentos = tratamentos;
  g_ifAtual = g_ifLink = -1;
  g_giroCanal = 0;
  IniciaRecibos();
  for (auto &f : g_embaralhado) f = 0;
  for (int c = 0; c < LINKOR_MAX_CONEXOES; ++c) LimpaAreaRemontagem(c);
  const CanalTcpIp *canal = AmbTcpIp.canal;
  // On a shared channel the list, ended by a negative entry, replaces the network's own routes, so
  // nothing below is opened.
  if (CanalCompartilhadoAtivo()) {
    const int *lista = ListaRedesCanal();
    for (int i = 0; lista != nullptr && lista[i] >= 0; ++i)
      canal->abre(static_cast<int16_t>(lista[i]));
    return;
  }
  // The alternate IF codes are opened from their bits alone, whatever network the table gives
  // them.
  for (int t : {125, 208, 144})
    if ((t == 125 && (tratamentos & TRATA_CIELO41)) || (t == 208 && (tratamentos & TRATA_CTF)) ||
        (t == 144 && (tratamentos & TRATA_ACCRED)))
      canal->abre(static_cast<int16_t>(t));
  for (int i = 0; i < LINKOR_MAX_IF; ++i)
    if (TabelaRotas[i].rede == RedeLinkor) canal->abre(static_cast<int16_t>(LinkDaRota(i)));
}

// For a connection whose stream starts anew: bytes left from the old one would be taken for the
// beginning of its first message.
extern "C" void LimpaAreaRemontagem(int conexao) {
  if (ConexaoValida(conexao)) g_areas[conexao].cheio = 0;
}

// An index outside the table gets the primary mode, so callers may ask before a connection is
// chosen.
extern "C" int ModoConexao(int conexao) {
  if (!ConexaoValida(conexao)) return ConfigTcpIp.modoPrimario;
  return LadoEmUso(conexao) == '1' ? ConfigTcpIp.modoPrimario : ConfigTcpIp.modoSecundario;
}

namespace {

// A frame waits in a routed IF code's ring (that IF code becomes current).
int ExisteMsgAnel() {
  if (CanalCompartilhadoAtivo()) {
    const int n = QuantidadeRedesCanal();
    const int *lista = ListaRedesCanal();
    for (int k = 0; lista != nullptr && k < n; ++k) {
      // Starts after the last link that had a frame, so a busy one cannot starve the others: with
      // n 3 and g_giroCanal 2 the order is 2, 0, 1. An empty list never gets to the modulo.
      const int i = (g_giroCanal + k) % n;
      if (!TemQuadro(lista[i])) continue;
      g_giroCanal = i + 1;
      return 1;
    }
    return 0;
  }
  // Here the scan starts at 0 every time, so a lower IF code with frames waiting goes before the
  // higher ones.
  for (int i = 0; i < LINKOR_MAX_IF; ++i) {
    if (TabelaRotas[i].rede != RedeLinkor) continue;
    const int tratado = IFTratado(i);
    if (tratado < 0) {
      if (TemQuadro(i)) return 1;
      continue;
    }
    g_vezTratado = !g_vezTratado;
    const int primeiro = g_vezTratado ? tratado : i, segundo = g_vezTratado ? i : tratado;
    // The second ring is asked only when the first is empty, which keeps the current route and
    // link those of the ring that will be read.
    if (TemQuadro(primeiro) || TemQuadro(segundo)) return 1;
  }
  return 0;
}

}  // namespace

// Call it before LeQuadroModulo, which reads a ring frame from the link recorded here.
extern "C" int ExisteMsgModulo(void) {
  int rota = -1, link = -1;
  if (ExisteRetido(&rota, &link)) {
    g_ifAtual = rota;
    g_ifLink = link;
    return 1;
  }
  return ExisteMsgAnel();
}

extern "C" int32_t LeQuadroModulo(uint8_t *quadro, uint32_t tamanho) {
  // A kept frame still in hand when the next one is read did not reach the host: held.
  if (GuardadoEmMaos()) GuardadoNaoSaiu(0);
  int rota = -1, link = -1;
  // Asked again instead of relying on ExisteMsgModulo's answer, since the step above can have just
  // put a frame in the hold.
  if (ExisteRetido(&rota, &link)) {
    RetidoTirado tirado;
    const uint32_t n = TiraRetido(quadro, tamanho, &tirado);
    if (n == 0) return 0;
    // Taken from the frame really obtained: TiraRetido passes over unreadable files, so it may
    // differ in route from the one ExisteRetido announced.
    g_ifAtual = tirado.rota;
    g_ifLink = tirado.link;
    RecebeRetido(&tirado);
    return static_cast<int32_t>(n);
  }
  if (g_ifLink < 0 || g_ifAtual < 0) return 0;
  const int32_t n = AmbTcpIp.canal->recebe(static_cast<int16_t>(g_ifLink), quadro, tamanho);
  if (n <= 0) return 0;
  // A frame that awaits a receipt is returned for sending only when RecebeGuardado leaves it in
  // hand; otherwise its bytes are wiped and the caller sees nothing read.
  if (QuadroAguardaRecibo(quadro, static_cast<uint32_t>(n)) &&
      RecebeGuardado(g_ifAtual, g_ifLink, quadro, static_cast<uint32_t>(n)) != RECIBO_EM_MAOS) {
    QD_MemWipe(quadro, static_cast<uint32_t>(n));
    return 0;
  }
  return n;
}

// Returns 1 with g_msg and g_tamMsg ready, 0 when there is nothing to send. A frame dropped for
// its size, for lack of EFTSec room or by FinalizaSaida goes through GuardadoDescartado; left in
// hand, it would be put in the hold by the next LeQuadroModulo.
extern "C" int PreparaTxArquivo(void) {
  g_fixo = 0;
  g_tamMsg = 0;
  g_conexaoExplicita = -1;
  const int32_t n = LeQuadroModulo(g_quadro, kTamQuadro);
  if (n <= 0) return 0;
  const int32_t payload = n - static_cast<int32_t>(INTERCOM_TAM_CABECALHO);
  if (payload <= 0) {
    char linha[64];
    snprintf(linha, sizeof linha, "PreparaTxArquivo [return 2]= %d", payload);
    if (TraceConsoleLinkor) ImprimeLinha(linha);
    return 0;
  }
  char texto[96];
  if (static_cast<uint32_t>(payload) > TCPIP_TAM_PAYLOAD) {
    snprintf(texto, sizeof texto, "Mensagem do modulo %d com %d bytes descartada", g_ifLink,
             payload);
    Mensagem(texto);
    GuardadoDescartado();
    return 0;
  }
  uint8_t *dados = g_quadro + INTERCOM_TAM_CABECALHO;
  g_tipoQuadro = g_quadro[0] & 0x7F;
  if (g_quadro[0] & INTERCOM_BIT_EMBARALHADO) {
    g_embaralhado[g_ifAtual] = 1;
    // Done before the payload is copied or its bytes are examined, as the steps below need it in
    // clear.
    DesembaralhaMsgHost(dados, static_cast<uint32_t>(payload));
  }
  // Types 5 and 6 are 0 and 1 with the id naming a sub-network: type 6 with id "00000012" becomes
  // type 1 for sub-network 12. Without modoSubRede the id is not used.
  if (g_tipoQuadro == 5 || g_tipoQuadro == 6) {
    g_tipoQuadro -= 5;
    if (ConfigTcpIp.modoSubRede) g_conexaoExplicita = IdDecimal(g_quadro + 1);
  }
  const int explicita = ConexaoDaSubRede(g_conexaoExplicita);
  // A sub-network that no transmission connection serves falls back to the current connection.
  const int conexao = explicita >= 0 ? explicita : ConexaoAtualTcpIp();
  const int modo = ModoConexao(conexao);
  uint32_t total = 0;
  if (CanalCompartilhadoAtivo()) InsereCabecalhoCanal(g_ifLink, g_msg, &total);
  // The preamble of the route this frame came on, so that its answers find the same route.
  const ROTA_IF &rota = TabelaRotas[g_ifAtual];
  if (rota.temPreambulo) {
    const uint32_t p = static_cast<uint32_t>(strnlen(rota.preambulo, 5));
    memcpy(g_msg + total, rota.preambulo, p);
    total += p;
  }
  // EFTSec covers the payload from here on, not the channel header or preamble in front of it.
  const uint32_t inicio = total;
  memcpy(g_msg + total, dados, static_cast<uint32_t>(payload));
  total += static_cast<uint32_t>(payload);
  if (RedeLinkor == 123 && payload > 6 && dados[6] == 24) g_fixo = 1;
  if (ConfigTcpIp.ativaEftSec) {
    // The 8 bytes withheld from the room leave space for what FinalizaSaida still adds, at most a
    // 4-byte prefix.
    const int32_t protegido = ProtegeMsgEftSec(g_msg + inicio, payload, kTamMsg - 8 - inicio);
    if (protegido < 0) {
      Mensagem("Mensagem sem espaco para EFTSec descartada");
      GuardadoDescartado();
      return 0;
    }
    total = inicio + static_cast<uint32_t>(protegido);
  }
  if (FinalizaSaida(total, modo, conexao)) return 1;
  GuardadoDescartado();
  return 0;
}

// Loads a message that does not come from a module, replacing what was prepared before. It gets
// the network's framing but no preamble, channel header or EFTSec, and with no sub-network set it
// goes on the connection given to EnviaMsgHostTcpIp. Returns 0 when too long or when it cannot be
// framed.
extern "C" int DefineMsgPreparada(const uint8_t *msg, uint32_t tamanho, int conexao) {
  g_fixo = 0;
  g_conexaoExplicita = -1;
  g_tipoQuadro = -1;  // nothing a module awaits
  if (tamanho > TCPIP_TAM_PAYLOAD) return 0;
  memcpy(g_msg, msg, tamanho);
  return FinalizaSaida(tamanho, ModoConexao(conexao), conexao);
}

// Empties the rings without sending. lido sees each frame first, and a non-zero answer means it
// has dealt with it; of the others, those awaiting a receipt go to RetemGuardado and the rest are
// dropped.
extern "C" void DescartaMsgsModulo(int (*lido)(int rota, int link, const uint8_t *quadro,
                                                int32_t n)) {
  // Looks at the rings only, so frames already held on disk stay there. The limit ends the call
  // even while modules keep writing.
  for (int i = 0; i < 10000 && ExisteMsgAnel(); ++i) {
    const int32_t n =
        AmbTcpIp.canal->recebe(static_cast<int16_t>(g_ifLink), g_quadro, kTamQuadro);
    if (n <= 0) continue;
    // A scrambled frame switches the network's answers to scrambled, sent or not.
    if (g_quadro[0] & INTERCOM_BIT_EMBARALHADO) g_embaralhado[g_ifAtual] = 1;
    if (lido != nullptr && lido(g_ifAtual, g_ifLink, g_quadro, n)) {
      QD_MemWipe(g_quadro, static_cast<uint32_t>(n));
      continue;
    }
    if (QuadroAguardaRecibo(g_quadro, static_cast<uint32_t>(n)))
      RetemGuardado(g_ifAtual, g_ifLink, g_quadro, static_cast<uint32_t>(n));
    QD_MemWipe(g_quadro, static_cast<uint32_t>(n));
  }
  EnviaRecibos();
}

extern "C" int TipoUltimoQuadro(void) { return g_tipoQuadro; }
extern "C" int QuadroFixo(void) { return g_fixo; }

// Sends what was last prepared and returns the connection used, which is not the one asked for
// when the frame named a sub-network. The connection must be a valid index, as its settings are
// read directly.
extern "C" int EnviaMsgHostTcpIp(int estadoSucesso, int estadoFalha, int conexao) {
  const int explicita = ConexaoDaSubRede(g_conexaoExplicita);
  const int c = explicita >= 0 ? explicita : conexao;
  const int modo = ModoConexao(c);
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  const uint8_t *msg = g_msg;
  uint32_t tamanho = g_tamMsg;
  // These modes and TLS connections send the message bare, from g_msg.
  if ((modo & (MODO_TCPIP_DIRETO | MODO_ROTEADOR_RBP)) || cfg.conexao[c].tls) {
  } else if (!cfg.existeCabecalhoTcpIp || (modo & (MODO_ROTEADOR_RT | MODO_ROTEADOR_ALG))) {
    if (cfg.existeCabecalhoTcpIp && !cfg.formatoLH && (modo & MODO_ROTEADOR_RT) &&
        RedeLinkor == 3 && tamanho == 535)
      g_msg[tamanho++] = '@';
  } else if (cfg.conexao[c].rota.tipoCampTam != 4) {
    // Starting at g_saida puts the gateway header in front, so the length grows by that header's
    // size.
    msg = g_saida;
    tamanho += ROTA_TAM_CABEC_GTW;
  }
  const QD_STATUS r = AmbTcpIp.link->envia(c, msg, tamanho);
  if (r == QD_EMSGSIZE) {
    // The connection's framing cannot carry the message, now or on any later try: refused for
    // good (a kept frame gets its receipt, so that its module keeps it no longer); nothing went
    // out and the connection goes on.
    char texto[80];
    snprintf(texto, sizeof texto, "Mensagem com %u bytes recusada pela conexao %d: descartada",
             tamanho, c);
    MensagemAudit(texto);
    GuardadoDescartado();
    DefineEstadoConexao(c, estadoSucesso);
    return c;
  }
  // A kept frame is taken for good once the connection's sends left (FimEnvioConexao); one the
  // connection refused goes to the hold for the next connection (one for a sub-network's
  // connection waits for it, instead of being tried again at every pass while it is down).
  if (r == 0 || r == 17)
    GuardadoSaiu(c);
  else
    GuardadoNaoSaiu(explicita >= 0);
  // 17 is treated as accepted, like 0, except that MonitoraMsg is not told.
  if (r == 0 || r == 17) {
    DefineEstadoConexao(c, estadoSucesso);
    if (r == 0) MonitoraMsg(c, 1);
  } else {
    // State and closing change under one lock, so code that takes it never sees the one without
    // the other; the monitoring call waits until it is released.
    TravaTcpIp();
    DefineEstadoConexao(c, estadoFalha);
    EncerraConexao(c);
    LiberaTravaTcpIp();
    MonitoraEstado(c, MONIT_FALHA_ENVIO);
  }
  return c;
}

// Returns the IF code, or -1 after naming the reason. The range is checked before the code goes on
// to be used as an index into the route table.
extern "C" int TrataCabecalhoQd(const uint8_t *msg, uint32_t tamanho) {
  char texto[64];
  if (!CabecalhoCanalValido(msg, tamanho)) {
    MensagemAudit("QDTPDU invalido");
    return -1;
  }
  const int codigoIF = IFCabecalhoCanal(msg);
  if (codigoIF < 0 || codigoIF >= LINKOR_MAX_IF) {
    snprintf(texto, sizeof texto, "QDTPDU com IF invalida [%d]", codigoIF);
    MensagemAudit(texto);
    return -1;
  }
  if (!RedeNoCanalCompartilhado(codigoIF)) {
    snprintf(texto, sizeof texto, "QDTPDU com IF desconhecida [%d]", codigoIF);
    MensagemAudit(texto);
    return -1;
  }
  return codigoIF;
}

// For input that already is one whole message. The buffer may be converted in place, so its
// content is not to be relied on afterwards.
extern "C" void RoteiaMsgHost(int rede, uint8_t *msg, uint32_t tamanho, int conexao) {
  if (msg == nullptr || tamanho == 0) return;
  if (CanalCompartilhadoAtivo()) {
    const int codigoIF = TrataCabecalhoQd(msg, tamanho);
    const uint32_t cabecalho = static_cast<uint32_t>(TamanhoCabecalhoCanal());
    if (codigoIF >= 0) Entrega(msg + cabecalho, tamanho - cabecalho, codigoIF, conexao);
    return;
  }
  Roteia(rede, msg, tamanho, conexao, true);
}

// Returns non-zero when the caller should stop reading the connection. Networks with a length or
// terminator go through the reassembly area, where one read may yield several messages or none;
// for the others one read is one message.
extern "C" int RoteiaMsgHostBuffer(int rede, const uint8_t *dados, uint32_t tamanho,
                                   int conexao) {
  if (!ConexaoValida(conexao) || dados == nullptr) return 1;
  AreaRemontagem &area = g_areas[conexao];
  const int modo = ModoConexao(conexao);
  const bool compartilhado = CanalCompartilhadoAtivo() != 0;
  if ((modo & MODO_TCPIP_DIRETO) && rede == REDE_CABECALHO_EBCDIC &&
      ConfigTcpIp.habilitaInclusaoHeaderTcpIp && !compartilhado) {
    if (!Acrescenta(area, dados, tamanho)) return 1;
    return RemontaCabecalho20(area, conexao);
  }
  if ((modo & kModosRoteador) && (RedeComPrefixoAscii(rede) || RedeComPrefixo16(rede))) {
    if (!Acrescenta(area, dados, tamanho)) return 1;
    return RemontaPrefixo(area, rede, conexao);
  }
  if ((modo & kModosRoteador) && rede == 72) {
    if (!Acrescenta(area, dados, tamanho)) return 1;
    return RemontaCR(area, conexao);
  }
  if (tamanho == 0) return 0;
  // Routed in place of a copy: the EBCDIC conversion writes the message.
  std::unique_ptr<uint8_t[]> copia(new (std::nothrow) uint8_t[tamanho]);
  if (!copia) return 0;
  memcpy(copia.get(), dados, tamanho);
  if (compartilhado) {
    const int codigoIF = TrataCabecalhoQd(copia.get(), tamanho);
    if (codigoIF < 0) return 1;
    const uint32_t cabecalho = static_cast<uint32_t>(TamanhoCabecalhoCanal());
    // The route is the first one of that IF code's network, which differs from the IF code itself
    // when the network has several.
    Entrega(copia.get() + cabecalho, tamanho - cabecalho,
            PrimeiraRota(TabelaRotas[codigoIF].rede), conexao);
    return 0;
  }
  Roteia(rede, copia.get(), tamanho, conexao, false);
  return 0;
}

extern "C" void EnviaMsgModulo(const uint8_t *msg, uint32_t tamanho, int rota, int conexao) {
  if (msg == nullptr || tamanho < 1 || rota < 0 || rota >= LINKOR_MAX_IF) return;
  // One buffer per thread, allocated at its first message and reused. It holds a frame header plus
  // ROTA_TAM_AREA bytes, hence the length check above the copy.
  thread_local std::unique_ptr<uint8_t[]> quadro;
  constexpr uint32_t kTamQuadroHost = INTERCOM_TAM_CABECALHO + ROTA_TAM_AREA;
  if (tamanho > ROTA_TAM_AREA) return;
  if (!quadro) quadro.reset(new (std::nothrow) uint8_t[kTamQuadroHost]);
  if (!quadro) return;
  uint8_t *dados = quadro.get() + INTERCOM_TAM_CABECALHO;
  memcpy(dados, msg, tamanho);
  int32_t n = static_cast<int32_t>(tamanho);
  if (ConfigTcpIp.ativaEftSec) {
    // Checked on the clear message, before scrambling; the length it returns is the one sent on.
    n = VerificaMsgEftSec(dados, n);
    if (n <= 0) {
      Mensagem("Erro checksum EFTSec");
      return;
    }
  }
  if (ConexaoValida(conexao)) ZeraTemporizacao(conexao);
  const int subRede = ConexaoValida(conexao) ? ConfigTcpIp.conexao[conexao].subRede : 0;
  char id[INTERCOM_TAM_ID + 1];
  // The id tells the module the sub-network, 12 giving "00000012", and PreparaTxArquivo reads the
  // same form back from types 5 and 6. The modulo keeps it to eight digits.
  snprintf(id, sizeof id, "%08u", static_cast<unsigned>(subRede) % 100000000u);
  quadro[0] = INTERCOM_TIPO_MSG_HOST;
  memcpy(quadro.get() + 1, id, INTERCOM_TAM_ID);
  if (g_embaralhado[rota]) {
    quadro[0] |= INTERCOM_BIT_EMBARALHADO;
    EmbaralhaMsgHost(dados, static_cast<uint32_t>(n));
  }
  AmbTcpIp.canal->envia(static_cast<int16_t>(LinkDaRota(rota)), quadro.get(),
                        INTERCOM_TAM_CABECALHO + static_cast<uint32_t>(n));
  if (ConexaoValida(conexao)) MonitoraMsg(conexao, 0);
}

extern "C" void RecebeMsgsConexao(int conexao) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kTamLeitura]);
  if (!buffer) {
    Mensagem("Falta memoria para MsgRxLoja");
    return;
  }
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  const int rede = RedeLinkor;
  const int modo = ModoConexao(conexao);
  // Three layouts follow: plano is a bare stream to be cut up, direto is whole messages, and the
  // rest carry a gateway header unless soMensagem or field type 4 says otherwise.
  const bool plano = (modo & MODO_ROTEADOR_RBP) || !cfg.existeCabecalhoTcpIp;
  const bool direto = !plano && ((modo & MODO_TCPIP_DIRETO) || cfg.conexao[conexao].tls);
  const bool soMensagem = modo & (MODO_ROTEADOR_RT | MODO_ROTEADOR_ALG);
  const uint32_t espaco = plano || direto || soMensagem ? TCPIP_TAM_PAYLOAD : kTamLeitura;
  uint8_t *m = buffer.get();
  for (;;) {
    uint32_t n = 0;
    const QD_STATUS r = AmbTcpIp.link->recebe(conexao, m, espaco, &n);
    // Only the oversized message is lost; reading goes on with the next one.
    if (r == 1402) {
      char texto[80];
      snprintf(texto, sizeof texto, "Mensagem do host maior que %u bytes descartada", espaco);
      Mensagem(texto);
      continue;
    }
    if (r != 0 || n > espaco) break;
    if (!plano && !direto && rede == 117 && EstadoConexao(conexao) == ESTADO_ASSENTANDO) break;
    if (plano || soMensagem || (!direto && cfg.conexao[conexao].rota.tipoCampTam == 4)) {
      if (RoteiaMsgHostBuffer(rede, m, n, conexao) != 0) break;
      continue;
    }
    if (direto) {
      RoteiaMsgHost(rede, m, n, conexao);
      continue;
    }
    if (n <= ROTA_TAM_CABEC_GTW) continue;
    const int codigo = cfg.conexao[conexao].codigoRedeGateway;
    // A header with 1 and 0 in bytes 4 and 5 and this connection's code is the gateway's own
    // status, not data for a module: the status is byte 8 and its text starts at byte 9.
    if (m[4] == 1 && m[5] == 0 && QD_LoadUInt16Le(m + 6) == static_cast<uint16_t>(codigo)) {
      const uint8_t status = m[8];
      char texto[48];
      // At most 36 characters of text are taken (45 less 9), which with the "(p)" or "(s)" mark
      // fit in texto.
      const uint32_t fim = n < 45 ? n : 45;
      const uint32_t t = fim > 9 ? static_cast<uint32_t>(strnlen(reinterpret_cast<char *>(m + 9), fim - 9)) : 0;
      if (status <= 1) {
        snprintf(texto, sizeof texto, "%.*s%s", static_cast<int>(t), m + 9,
                 LadoEmUso(conexao) == '1' ? "(p)" : "(s)");
        Mensagem(texto);
      }
      // Status 1 gives up this connection when an alternative gateway is configured, so reading it
      // stops here.
      if (status == 1 && cfg.gatewayAlternativo) {
        QuebraPorStatusGateway(conexao);
        break;
      }
      continue;
    }
    if (RoteiaMsgHostBuffer(rede, m + ROTA_TAM_CABEC_GTW, n - ROTA_TAM_CABEC_GTW, conexao) != 0)
      break;
  }
}
