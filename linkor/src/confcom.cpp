// confcom: confcom.ini lookups and the TCP/IP driver's configuration (see confcom.h).
#include "confcom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "eftsec.h"
#include "gatewayx25.h"
#include "identidade_modulo.h"
#include "main.h"
#include "msgoperador.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "tabredes.h"

// Builds the driver's TCP/IP settings in ConfigTcpIp from two sources: the records of TabelaRedes
// and then the ini file, whose keys override them. ConfiguraTcpIp is the outer call; it goes
// through IniciaConfiguracaoTcpIp to CarregaTabelaRedesTcpIp, which resets everything, decodes the
// table and hands over to LeConfigRede. The network getters share g_ctx, which IniciaConfigRede
// must fill first, because it decides the file and the section names they try. Connection 0 is
// completed first and serves as the model for the others, whether plain copies or sub-networks.
// Loading steps return 0 or an error code, and a failure ends the process.
CONFIG_TCPIP ConfigTcpIp;

namespace {

// ---- Lookup chain ----------------------------------------------------------------------------

// A name that no section carries: a network without a row in the names table finds nothing.
constexpr const char *kSemNome = "NomeNaoUtilizado\t\a\n\a\rU\a";

// What the getters need to form section names. The defaults give a usable state before
// IniciaConfigRede runs: code 0 skips the IF section, an empty ifs skips the IFS section, and the
// placeholder name matches no section.
struct ContextoConfig {
  std::string arquivo = CONFCOM_ARQUIVO;
  int codigoIF = 0;
  std::string textoIF = "0";
  std::string ifs;
  std::string nomeRede = kSemNome;
};

// One context for the whole process: a getter answers for whichever network the last
// IniciaConfigRede call named. That call reassigns the strings, so it must not overlap a getter on
// another thread.
ContextoConfig g_ctx;

// One lookup, carried through each section attempt. With texto set the answer goes to buffer,
// otherwise to valor; the fields of the other kind stay unused.
struct Pedido {
  const char *modo;  // sub-key of the approximate getters, null for the plain ones
  const char *chave;
  bool texto;
  int padraoInt;
  const char *padraoTexto;
  char *buffer;
  uint32_t tamanho;
  int valor;
};

// Resolved again on every call, so a lookup follows the file that the last IniciaConfigRede set.
const char *Arquivo() { return PathRelativoRaiz(g_ctx.arquivo.c_str()); }

// Reads the key in the section, with the presence test's default (teste) or the caller's;
// whether the key counts as present.
bool Le(Pedido &p, const std::string &secao, bool teste) {
  // In a presence test the default doubles as the "missing" mark. A text key that exists but is
  // empty therefore counts as missing, and the search moves on to the next section.
  if (p.texto) {
    const char *padrao = teste ? "" : (p.padraoTexto != nullptr ? p.padraoTexto : "");
    if (p.modo != nullptr)
      QD_InifileGetAproxString(secao.c_str(), p.modo, p.chave, padrao, p.buffer, p.tamanho,
                               Arquivo());
    else
      QD_InifileGetString(secao.c_str(), p.chave, padrao, p.buffer, p.tamanho, Arquivo());
    return p.buffer[0] != '\0';
  }
  // For numbers the mark is -1, so a key explicitly set to -1 cannot be told from a missing one
  // and also sends the search onwards.
  const int padrao = teste ? -1 : p.padraoInt;
  p.valor = p.modo != nullptr
                ? QD_InifileGetAproxInt(secao.c_str(), p.modo, p.chave, padrao, Arquivo())
                : QD_InifileGetInt(secao.c_str(), p.chave, padrao, Arquivo());
  return p.valor != -1;
}

// Tries the sections from the most specific to the most general: IF code, IFS code, network name
// and, with comGeral, "geral". With IF code 5 and suffix ":SubRede_01" the first section is
// "5:SubRede_01". Each miss overwrites the answer with the test default, so the last attempt has
// to be made with teste false: that is what puts the caller's default in place when nothing was
// found.
void ProcuraConfigRede(Pedido &p, int comGeral, const char *prefixo, const char *sufixo) {
  const std::string pre = prefixo != nullptr ? prefixo : "";
  const std::string suf = sufixo != nullptr ? sufixo : "";
  if (g_ctx.codigoIF > 0 && Le(p, pre + g_ctx.textoIF + suf, true)) return;
  // Without an IFS code the name would be the prefix alone, which may name another section.
  if (!g_ctx.ifs.empty() && Le(p, pre + g_ctx.ifs + suf, true)) return;
  if (!comGeral) {
    Le(p, pre + g_ctx.nomeRede + suf, false);
    return;
  }
  // With comGeral the network section is no longer the last resort, so it is read as a test. The
  // "geral" section after it takes neither prefix nor suffix.
  if (Le(p, pre + g_ctx.nomeRede + suf, true)) return;
  Le(p, "geral", false);
}

int LeInt(const char *modo, const char *prefixo, const char *sufixo, const char *chave,
          int padrao, int comGeral) {
  Pedido p{modo, chave, false, padrao, nullptr, nullptr, 0, padrao};
  ProcuraConfigRede(p, comGeral, prefixo, sufixo);
  return p.valor;
}

void LeTexto(const char *modo, const char *prefixo, const char *sufixo, const char *chave,
             const char *padrao, char *buffer, uint32_t tamanho, int comGeral) {
  // Le looks at buffer[0] after the read, so a missing or zero-sized buffer has to be turned away
  // before the search starts.
  if (buffer == nullptr || tamanho == 0) return;
  Pedido p{modo, chave, true, 0, padrao, buffer, tamanho, 0};
  ProcuraConfigRede(p, comGeral, prefixo, sufixo);
}

// Callback that receives the ini handle and the context. The IFS code is cleared first, so a null
// handle or an absent key leaves it empty instead of keeping the previous network's. The key is
// the IF code padded to three digits: 5 is looked up as "005".
QD_STATUS LeIfs(BM_INISEG *handle, void *dados) {
  ContextoConfig *c = static_cast<ContextoConfig *>(dados);
  c->ifs.clear();
  if (handle == nullptr) return 0;
  char chave[16];
  snprintf(chave, sizeof chave, "%03d", c->codigoIF);
  char valor[128];
  BM_IniSegLeString("IFS", chave, "", valor, sizeof valor, handle);
  c->ifs = valor;
  return 0;
}

// ---- Global keys ----------------------------------------------------------------------------

int LeGlobal(const char *secao, const char *chave, int padrao) {
  // Reads exactly the section given, without the IF, IFS and network chain.
  return QD_InifileGetInt(secao, chave, padrao, Arquivo());
}

// Ignores case, so "habilitada" and "Habilitada" are the same setting.
bool TextoIgual(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// ---- Route entries ---------------------------------------------------------------------------

void Texto15(char *destino, const uint8_t *origem) {
  // Copies 15 bytes whatever they hold and terminates them, so the destination needs room for 16.
  memcpy(destino, origem, 15);
  destino[15] = '\0';
}

// Turns a network record into a route. The raw bytes after the first two are kept in bruto beside
// the decoded fields. The casts to uint16_t keep both ports within 0 to 65535, even if the table
// word comes back negative.
void DecodificaRotaRede(const uint8_t *registro, ROTA_REDE *r) {
  memcpy(r->bruto, registro + 2, sizeof r->bruto);
  r->rede = BM_ComunicPalavra(registro, 1);
  r->canal = BM_ComunicPalavra(registro, 2);
  r->ebcdic = BM_ComunicPalavra(registro, 5);
  Texto15(r->endGtw, registro + 12);
  r->sckGtw = static_cast<uint16_t>(BM_ComunicPalavra(registro, 14));
  Texto15(r->endGtwAlt, registro + 30);
  r->sckGtwAlt = static_cast<uint16_t>(BM_ComunicPalavra(registro, 23));
  r->tipoCampTam = registro[48];
  r->tamCampTam = registro[49];
}

// Zero would be a real value in some fields, so these get -1 for "not set": gateway network code
// 0, for example, is what CodigoRedeGatewayPadrao gives for network 2.
void IniciaConexao(CONFIG_CONEXAO *c) {
  memset(c, 0, sizeof *c);
  c->rota.rede = -1;
  c->ladoEmUso = '2';
  c->codigoRedeGateway = -1;
  c->tempoInatividade = -1;
}

// Both halves are required: an address without a port, or a port without an address, does not make
// an alternate gateway.
bool AlternativoExiste(const ROTA_REDE &r) { return r.endGtwAlt[0] != '\0' && r.sckGtwAlt != 0; }

// ---- Connection counts -------------------------------------------------------------------------

void LeContagemConexoes(const char *modo) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  // NumeroConexoesTransmissao selects the split form, where receiving connections are counted
  // apart. Without it NumeroConexoes gives one total, 1 by default, and there are no receiving
  // ones. Sending 2 and receiving 3 makes 5 connections.
  int transmissao = LeInt(modo, nullptr, nullptr, "NumeroConexoesTransmissao", -1, 0);
  int recepcao = 0;
  if (transmissao < 0)
    transmissao = LeInt(modo, nullptr, nullptr, "NumeroConexoes", 1, 0);
  else
    recepcao = LeInt(modo, nullptr, nullptr, "NumeroConexoesRecepcao", 0, 0);
  // Widened before adding, so that where long is wider than int two large configured counts cannot
  // overflow the sum and slip under the limit.
  const long total = static_cast<long>(transmissao) + recepcao;
  // Keeps the count within the conexao array. A bad value does not stop the start: the pair falls
  // back to one sending connection. Sending 0 with receiving above 0 is accepted, since only the
  // total must be positive.
  if (total > LINKOR_MAX_CONEXOES || total <= 0 || transmissao < 0 || recepcao < 0) {
    transmissao = 1;
    recepcao = 0;
  }
  c.transmissao = transmissao;
  c.recepcao = recepcao;
  c.conexoes = transmissao + recepcao;
}

// Connections 1 to count - 1 copy the one before them, the gateway ports one higher each.
void CopiaConexoesExtras(bool sobePorta) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  // Ascending order matters, as each entry builds on the one just written: with port 5000 in
  // connection 0 and sobePorta, connections 1 and 2 get 5001 and 5002. Only the route and the
  // gateway network code are copied here.
  for (int i = 1; i < c.conexoes; ++i) {
    CONFIG_CONEXAO &atual = c.conexao[i];
    const CONFIG_CONEXAO &anterior = c.conexao[i - 1];
    atual.rota = anterior.rota;
    atual.codigoRedeGateway = anterior.codigoRedeGateway;
    if (sobePorta) {
      atual.rota.sckGtw = anterior.rota.sckGtw + 1;
      // Without an alternate gateway the port stays as copied; raising it from 0 would leave a
      // port with no address.
      if (c.gatewayAlternativo) atual.rota.sckGtwAlt = anterior.rota.sckGtwAlt + 1;
    }
  }
}

// "HL", "LH", "ASC<n>", "BCD<n>" of a sub-network's FormatoCabecalho.
void AplicaFormatoCabecalho(const char *formato, ROTA_REDE *rota) {
  // A text that matches none of the forms leaves the route as the caller passed it, so a
  // sub-network keeps the inherited format. "BCD4" gives type 3 and width 4; a bare "BCD" is
  // shorter than four characters and is ignored.
  if (TextoIgual(formato, "HL")) {
    rota->tipoCampTam = 0;
    rota->tamCampTam = 2;
  } else if (TextoIgual(formato, "LH")) {
    rota->tipoCampTam = 1;
    rota->tamCampTam = 2;
  } else if (strlen(formato) >= 4 && strncasecmp(formato, "ASC", 3) == 0) {
    rota->tipoCampTam = 2;
    rota->tamCampTam = atoi(formato + 3);
  } else if (strlen(formato) >= 4 && strncasecmp(formato, "BCD", 3) == 0) {
    rota->tipoCampTam = 3;
    rota->tamCampTam = atoi(formato + 3);
  }
}

// "address:port" with an address of 1 to 15 characters and a port non-zero as 16 bits.
bool EnderecoPorta(const std::string &texto, char *endereco, int *porta) {
  // The outputs are written only once both halves have passed, so a caller's values survive a
  // refusal. The address limit of 15 leaves room for the terminator in a 16-byte buffer. Port
  // 65536 is refused because its low 16 bits are 0.
  const size_t dois = texto.find(':');
  if (dois == std::string::npos || dois == 0 || dois > 15) return false;
  const unsigned valor = static_cast<unsigned>(strtoul(texto.c_str() + dois + 1, nullptr, 10));
  if ((valor & 0xFFFFu) == 0) return false;
  memcpy(endereco, texto.data(), dois);
  endereco[dois] = '\0';
  *porta = static_cast<int>(valor & 0xFFFFu);
  return true;
}

// Sub-networks are accepted for the listed networks alone; for another one LeSubRedes writes a
// message and configures none.
bool SubRedePermitida(int rede) {
  static constexpr int kRedes[] = {54, 104, 131, 156, 220, 244};
  for (int r : kRedes)
    if (r == rede) return true;
  return false;
}

}  // namespace

// ==== Lookup chain ===================================================================================

extern "C" void IniciaConfigRede(int codigoIF, int, const char *arquivo, const char *nomeRede) {
  // Must run before the network getters. The IF code is stored before the protected configuration
  // is consulted, because LeIfs builds its key from it. An empty network name is replaced by the
  // placeholder; otherwise the section name could shrink to the prefix and suffix alone.
  g_ctx.arquivo = arquivo != nullptr ? arquivo : CONFCOM_ARQUIVO;
  g_ctx.codigoIF = codigoIF;
  g_ctx.textoIF = std::to_string(codigoIF);
  g_ctx.nomeRede = nomeRede != nullptr && nomeRede[0] != '\0' ? nomeRede : kSemNome;
  ConsultaConfiguracaoProtegida(LeIfs, &g_ctx);
}

extern "C" uint32_t LimiteRetidasConfig(uint32_t padrao) {
  const int limite = LeGlobal("Geral", "LimiteRetidas", static_cast<int>(padrao));
  // Zero and negative settings are treated as unset, so the result is at least 1 whenever padrao
  // is.
  return limite >= 1 ? static_cast<uint32_t>(limite) : padrao;
}

extern "C" int LeIntConfigRede(const char *chave, int padrao, int comGeral) {
  return LeInt(nullptr, nullptr, nullptr, chave, padrao, comGeral);
}

extern "C" void LeTextoConfigRede(const char *chave, const char *padrao, char *buffer,
                                  uint32_t tamanho, int comGeral) {
  LeTexto(nullptr, nullptr, nullptr, chave, padrao, buffer, tamanho, comGeral);
}

// The suffix is appended to the IF, IFS and network names, which is how LeSubRedes reaches a
// section such as "<network name>:SubRede_01".
extern "C" int LeIntConfigRedeSufixo(const char *sufixo, const char *chave, int padrao,
                                     int comGeral) {
  return LeInt(nullptr, nullptr, sufixo, chave, padrao, comGeral);
}

extern "C" void LeTextoConfigRedeSufixo(const char *sufixo, const char *chave, const char *padrao,
                                        char *buffer, uint32_t tamanho, int comGeral) {
  LeTexto(nullptr, nullptr, sufixo, chave, padrao, buffer, tamanho, comGeral);
}

// modo is handed on as the sub-key of the approximate getters; the order of the sections is the
// same as for a plain lookup.
extern "C" int LeIntConfigRedeAprox(const char *modo, const char *chave, int padrao,
                                    int comGeral) {
  return LeInt(modo, nullptr, nullptr, chave, padrao, comGeral);
}

extern "C" void LeTextoConfigRedeAprox(const char *modo, const char *chave, const char *padrao,
                                       char *buffer, uint32_t tamanho, int comGeral) {
  LeTexto(modo, nullptr, nullptr, chave, padrao, buffer, tamanho, comGeral);
}

extern "C" int LeIntConfigRedePrefixo(const char *prefixo, const char *chave, int padrao,
                                      int comGeral) {
  return LeInt(nullptr, prefixo, nullptr, chave, padrao, comGeral);
}

extern "C" void LeTextoConfigRedePrefixo(const char *prefixo, const char *chave,
                                         const char *padrao, char *buffer, uint32_t tamanho,
                                         int comGeral) {
  LeTexto(nullptr, prefixo, nullptr, chave, padrao, buffer, tamanho, comGeral);
}

// ==== TCP/IP configuration ===============================================================================

extern "C" int CodigoRedeGatewayPadrao(int rede, int tecBan) {
  // Default when the ini file gives no CodigoRedeGateway; -1 means the network has none. Only
  // network 0 depends on tecBan: 4 with it, 3 without.
  switch (rede) {
    case 0: return tecBan ? 4 : 3;
    case 2: return 0;
    case 3: return 2;
    case 4: return 1;
    case 5: return 5;
    case 7: return 7;
    case 9: return 10;
    case 17: return 11;
    case 18: return 18;
    case 20:
    case 33: return 13;
    case 26: return 12;
    case 34: return 19;
    case 39: return 16;
    default: return -1;
  }
}

// Loads the network from the table and then the ini file. Returns 0, 3 for a table that cannot be
// used, 5 when no IF route applies, or the code of LeConfigRede. TabelaRedes must be filled
// beforehand. The record walk is repeated because the channel can be chosen only once the route is
// known, and the ini sections only once the IF code is.
extern "C" int CarregaTabelaRedesTcpIp(int rede) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  // Wipes the previous load, so flags set only on a match, such as presente2 or tlsCanal, start at
  // 0. The defaults that are not zero follow.
  memset(&c, 0, sizeof c);
  for (CONFIG_CONEXAO &conexao : c.conexao) IniciaConexao(&conexao);
  LimpaTabelaRotas();
  c.rede = rede;
  c.numeroTimeoutsFechaConexao = 2;
  c.keepalive = 1;
  c.incluiTpduPadrao = 1;
  c.existeCabecalhoTcpIp = 1;
  memcpy(c.codigoLoja, "0000", 5);
  // Every channel record is kept (a table may hold more than 8); the first of the network's
  // channel decides the mode.
  int canais = 0;
  int tipoCanal = -1;
  for (uint32_t i = 0; i < TabelaRedes.registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&TabelaRedes, i);
    switch (BM_ComunicTipo(r)) {
      case BM_COMUNIC_CANAL:
        ++canais;
        break;
      case BM_COMUNIC_REDE: {
        const int n = BM_ComunicPalavra(r, 1);
        if (n == 2) c.presente2 = 1;
        if (n == 123) c.presente123 = 1;
        if (n == 205) c.presente205 = 1;
        if (n == 9) c.presente9 = 1;
        if (n == 142) c.presente142 = 1;
        // Leaves the switch, not the loop: records of other networks count only for the presence
        // flags above.
        if (n != rede) break;
        if (rede > LINKOR_MAX_REDE) return 3;
        // Only the first record of the network is decoded, but repeats are still counted, so that
        // a duplicated network is refused after the loop.
        if (++c.rotaRede == 1) DecodificaRotaRede(r, &c.conexao[0].rota);
        break;
      }
      case BM_COMUNIC_ROTA_IF:
        // When several IF routes name this network, the last one supplies the IF code used for the
        // section names.
        if (BM_ComunicPalavra(r, 2) == rede) c.codigoIF = BM_ComunicPalavra(r, 1);
        break;
      case BM_COMUNIC_LOJA:
        memcpy(c.codigoLoja, r + 2, 4);
        c.codigoLoja[4] = '\0';
        c.flagLoja = r[7];
        break;
      case BM_COMUNIC_TECBAN:
        c.tecBan = BM_ComunicPalavra(r, 1) != 0;
        break;
      default:
        break;
    }
  }
  // Has to follow the first pass, which finds the IF code, and precede the first network getter.
  IniciaConfigRede(c.codigoIF, rede, CONFCOM_ARQUIVO, SecaoRedeLinkor);
  if (canais == 0 || c.rotaRede != 1) return 3;
  // Stops at the first channel record that carries the route's channel number and a recognised
  // type. If there is none, modoPrimario keeps the zero from the reset.
  for (uint32_t i = 0; i < TabelaRedes.registros && tipoCanal < 0; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&TabelaRedes, i);
    if (BM_ComunicTipo(r) != BM_COMUNIC_CANAL ||
        BM_ComunicPalavra(r, 1) != c.conexao[0].rota.canal)
      continue;
    switch (BM_ComunicPalavra(r, 3)) {
      case 3: c.modoPrimario = MODO_ROTEADOR_RT; tipoCanal = 3; break;
      case 5: c.modoPrimario = MODO_TCPIP_DIRETO; tipoCanal = 5; break;
      case 6: c.modoPrimario = MODO_ROTEADOR_RBP; tipoCanal = 6; break;
      case 7: c.modoPrimario = MODO_ROTEADOR_ALG; tipoCanal = 7; break;
      // Type 0 is direct TCP/IP like type 5, but with TLS, which connection 0 takes over from
      // tlsCanal further down.
      case 0: c.modoPrimario = MODO_TCPIP_DIRETO; c.tlsCanal = 1; tipoCanal = 0; break;
      default: break;  // 1, 2 and 4 leave the search going
    }
  }
  // Starts equal to the primary; TipoComunicacaoSecundaria may change it later in LeConfigRede.
  c.modoSecundario = c.modoPrimario;
  RotuloMsgTcpIp = c.modoPrimario == MODO_ROTEADOR_RT    ? "TCPIP-RT"
                   : c.modoPrimario == MODO_ROTEADOR_RBP ? "TCPIP-RBP"
                   : c.modoPrimario == MODO_ROTEADOR_ALG ? "TCPIP-ALG"
                                                         : "TCP/IP";
  int rotas = 0;
  for (uint32_t i = 0; i < TabelaRedes.registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&TabelaRedes, i);
    if (BM_ComunicTipo(r) != BM_COMUNIC_ROTA_IF) continue;
    const int codigoIF = BM_ComunicPalavra(r, 1);
    const int redeIF = BM_ComunicPalavra(r, 2);
    // The route table holds IF codes 0 to 999 and networks 0 to 399: anything else is refused
    // as a whole rather than written outside it.
    if (codigoIF < 0 || codigoIF >= LINKOR_MAX_IF || redeIF < 0 || redeIF > LINKOR_MAX_REDE)
      return 3;
    // An entry of another network is also taken when RedeNoCanalCompartilhado accepts its IF code,
    // so the route table can hold more than this network's entries.
    if (redeIF == rede || RedeNoCanalCompartilhado(codigoIF)) {
      DefineRotaIF(r);
      ++rotas;
    }
  }
  c.gatewayAlternativo = AlternativoExiste(c.conexao[0].rota);
  if (rotas == 0) return 5;
  c.conexoes = 1;
  c.transmissao = 1;
  CONFIG_CONEXAO &zero = c.conexao[0];
  zero.codigoRedeGateway = CodigoRedeGatewayPadrao(rede, c.tecBan);
  zero.tls = c.tlsCanal;
  // Idle limits in seconds that apply only behind a router: 45 minutes for network 5, 4 minutes
  // for network 55. LeConfigRede may replace them.
  if (c.modoPrimario & (MODO_ROTEADOR_RT | MODO_ROTEADOR_RBP | MODO_ROTEADOR_ALG)) {
    if (rede == 5) zero.tempoInatividade = 2700;
    if (rede == 55) {
      zero.tempoInatividade = 240;
      zero.atvConDesc = 1;
    }
  }
  // The ini file is optional. Without it the load succeeds with a single connection and the values
  // set so far.
  if (!QD_PathExists(Arquivo())) return 0;
  c.habilitaTemporizacao = LeGlobal("Geral", "HabilitaTemporizacao", 0);
  c.numeroTimeoutsFechaConexao = LeGlobal("Geral", "NumeroTimeoutsFechaConexao", 2);
  c.naoCompartilhaVisanet = LeGlobal("GeralVisanet", "NaoCompartilhaCanais", 0);
  c.naoCompartilhaCtf = LeGlobal("GeralCielo", "NaoCompartilhaCanaisCTF", 0);
  c.naoCompartilhaAcsp = LeGlobal("GeralACSP", "NaoCompartilhaCanais", 0);
  c.reconectaAposQueda = LeGlobal("Geral", "ReconectaAposQueda", 0);
  char texto[257];
  QD_InifileGetString("Gateway", "Criptografia", "", texto, 128, Arquivo());
  // Three steps, the later one winning: either global key can turn encryption on, then the
  // network's own Criptografia overrides in both directions. With HabilitaCriptografia=1 and the
  // network set to "Desabilitada" the result is 0; any other text leaves the global choice.
  c.criptografiaGlobal =
      LeGlobal("Gateway", "HabilitaCriptografia", 0) != 0 || TextoIgual(texto, "Habilitada");
  const int gwp = LeIntConfigRede("GwpPrtl", -1, 0);
  // The network's value wins even when it is 0; only a missing or negative one falls back to the
  // global key.
  c.gwpPrtlGlobal = gwp >= 0 ? gwp : LeGlobal("Gateway", "GwpPrtl", 0);
  LeTextoConfigRede("Criptografia", "", texto, sizeof texto, 0);
  if (TextoIgual(texto, "Habilitada")) c.criptografiaGlobal = 1;
  if (TextoIgual(texto, "Desabilitada")) c.criptografiaGlobal = 0;
  // Runs before LeConfigRede, which normally counts and copies the connections again. The
  // "Primario" counts remain in force when that function returns early, as it does for a "Gateway"
  // network.
  if (rede == 3) LeConfigPrimario();
  return LeConfigRede(rede);
}

extern "C" void LeConfigPrimario(void) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  // The reset keys are read only with timing enabled, so habilitaTemporizacao must already have
  // been loaded.
  if (c.habilitaTemporizacao) {
    c.resetPlaca = LeIntConfigRede("ResetPlacaEicon", 0, 0);
    LeTextoConfigRede("ComandoReset", "", c.comandoReset, sizeof c.comandoReset, 0);
  }
  char tipo[128];
  LeTextoConfigRedeAprox("Primario", "TipoComunicacao", "", tipo, sizeof tipo, 0);
  if (!TextoIgual(tipo, "PathRouter")) return;
  LeContagemConexoes("Primario");
  CopiaConexoesExtras(true);
}

// Applies the network's ini keys over the table values and returns 0, or 8 when EFTSec or the
// manual X.25 call cannot be set up. Connection 0 is changed first, because the sub-networks and
// the extra connections start from it. Settings read with a default of -1 replace the table's
// value only when given.
extern "C" int LeConfigRede(int rede) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  CONFIG_CONEXAO &zero = c.conexao[0];
  char linha[LINKOR_TAM_NOME_REDE + 16];
  snprintf(linha, sizeof linha, "NomeRede=%s", NomeRedeLinkor);
  if (TraceConsoleLinkor) ImprimeLinha(linha);
  const int tempo = LeIntConfigRede("TempoParaDesconexaoPorInatividade", -1, 1);
  // Configured in minutes, kept in seconds: 5 becomes 300. Zero or less leaves the limit set
  // during the table load.
  if (tempo > 0) zero.tempoInatividade = tempo * 60;
  const int ativa = LeIntConfigRede("AtivaConexaoAposInatividade", -1, 1);
  if (ativa >= 0) zero.atvConDesc = ativa;
  c.keepalive = LeIntConfigRede("keepalive", 1, 1);
  const int ascii = LeIntConfigRede("ASCII", -1, 0);
  // The key is the inverse of the field: ASCII=0 means EBCDIC. Any value other than 0 or 1 keeps
  // the route record's choice.
  if (ascii == 0) zero.rota.ebcdic = 1;
  if (ascii == 1) zero.rota.ebcdic = 0;
  // Changes the routes already placed in TabelaRotas, so it depends on the route pass of
  // CarregaTabelaRedesTcpIp having run.
  if (LeIntConfigRede("SemPreambulo", -1, 0) == 1)
    for (ROTA_IF &r : TabelaRotas)
      if (r.rede == rede) r.temPreambulo = 0;
  LeTextoConfigRede("HostNamePrimario", "", zero.hostNamePrimario, sizeof zero.hostNamePrimario, 0);
  const int portaPrimario = LeIntConfigRede("PortaPrimario", 0, 0);
  if (portaPrimario > 0) zero.portaPrimario = portaPrimario;
  LeTextoConfigRede("HostNameSecundario", "", zero.hostNameSecundario,
                    sizeof zero.hostNameSecundario, 0);
  const int portaSecundario = LeIntConfigRede("PortaSecundario", 0, 0);
  if (portaSecundario > 0) zero.portaSecundario = portaSecundario;
  LeTextoConfigRede("ArquivoCert", "", zero.arquivoCert, sizeof zero.arquivoCert, 0);
  c.habilitaTcpIpDireto = LeIntConfigRede("HabilitaTcpIpDireto", 0, 0);
  c.incluiTpduPadrao = LeIntConfigRede("IncluiTpduPadrao", 1, 0);
  c.existeCabecalhoTcpIp = LeIntConfigRede("ExisteCabecalhoTcpIp", 1, 0);
  char texto[257];
  LeTextoConfigRede("FormatoCabecTcpip", "", texto, sizeof texto, 0);
  // Only "LH" changes the setting; "HL" is what formatoLH 0 already stands for, so it merely
  // prints a trace line.
  if (TextoIgual(texto, "LH")) {
    if (TraceConsoleLinkor) ImprimeLinha("FormatoTamLH=True");
    c.formatoLH = 1;
  } else if (TextoIgual(texto, "HL") && TraceConsoleLinkor) {
    ImprimeLinha("FormatoTamHL=True");
  }
  c.incluiTamanhoNoTamanhoTotal = LeIntConfigRede("IncluiTamanhoNoTamanhoTotal", 0, 0);
  const int codigoGateway = LeIntConfigRede("CodigoRedeGateway", -1, 0);
  if (codigoGateway >= 0) zero.codigoRedeGateway = codigoGateway;
  c.habilitaSubRede = LeIntConfigRede("HabilitaSubRede", 0, 0);
  // Placed after the idle, EBCDIC and gateway code overrides, since each sub-network inherits
  // those from connection 0.
  if (c.habilitaSubRede) LeSubRedes(rede);
  c.habilitaInclusaoHeaderTcpIp = LeIntConfigRede("HabilitaInclusaoHeaderTcpIp", 0, 0);
  LeTextoConfigRede("TipoComunicacaoSecundaria", "", texto, sizeof texto, 0);
  if (TextoIgual(texto, "RoteadorCyclades")) c.modoSecundario = MODO_ROTEADOR_RT;
  if (TextoIgual(texto, "RoteadorAligera")) c.modoSecundario = MODO_ROTEADOR_ALG;
  if (TextoIgual(texto, "TCPIPDireto")) c.modoSecundario = MODO_TCPIP_DIRETO;
  if (TextoIgual(texto, "RoteadorCiscoRBP")) c.modoSecundario = MODO_ROTEADOR_RBP;
  c.ativaEftSec = LeIntConfigRede("AtivaEFTSec", 0, 0);
  // The rules file is chosen by network number: network 131 loads config/conf_131.ini. A load
  // failure is reported and refuses the whole configuration, so the driver does not start without
  // the security it was told to use.
  if (c.ativaEftSec) {
    char arquivo[64];
    snprintf(arquivo, sizeof arquivo, "config/conf_%u.ini", static_cast<unsigned>(rede));
    char erro[256] = "";
    if (CarregaEftSec(arquivo, NomeRedeLinkor, erro, sizeof erro) != 0) {
      EscreveMsgTcpIp(erro);
      return 8;
    }
  }
  LeTextoConfigRede("TipoComunicacao", "", texto, sizeof texto, 0);
  // Sub-networks have already fixed their number of connections, and a "Gateway" network takes
  // none from here, so the manual X.25 and count keys are skipped for both.
  if (c.modoSubRede || TextoIgual(texto, "Gateway")) return 0;
  LeTextoConfigRede("Modo", "", texto, sizeof texto, 0);
  if ((c.modoPrimario & (MODO_ROTEADOR_RT | MODO_ROTEADOR_ALG)) && TextoIgual(texto, "Manual")) {
    const int porta = LeIntConfigRede("Porta", -1, 0);
    const int vc = LeIntConfigRede("VC", 0, 0);
    c.linkManual = LeIntConfigRede("Link", 1, 0);
    LeTextoConfigRede("EnderecoX25", "", c.enderecoX25, sizeof c.enderecoX25, 0);
    LeTextoConfigRede("UserData", "", c.userData, sizeof c.userData, 0);
    // The call packet is built here once: what cannot make one (Link not 1 or 2, an address that
    // is empty or not decimal, user data that is not hexadecimal) is refused at the start.
    uint8_t chamada[GWX25_TAM_MAXIMO];
    // A VC other than 0 is refused too. The packet built here is discarded; only whether the
    // result is zero matters.
    if (vc != 0 || MontaChamadaGatewayX25(c.linkManual, c.enderecoX25, c.userData, chamada,
                                          sizeof chamada) == 0)
      return 8;
    // Set on the route before the copies are made, so that the extra connections count upwards
    // from the manual port. Without a positive Porta the table's port stays.
    if (porta > 0) {
      c.portaManual = porta;
      zero.rota.sckGtw = porta;
    }
    c.manualX25 = 1;
  }
  LeContagemConexoes(nullptr);
  c.mantemMesmaPorta = LeIntConfigRede("MantemMesmaPorta", 0, 0);
  // The ports rise by one per connection unless MantemMesmaPorta asks for the same port on each.
  CopiaConexoesExtras(c.mantemMesmaPorta == 0);
  return 0;
}

// Reads the one-line form of a sub-network into a route that already holds inherited values.
// Returns 0 with the route untouched when the first part is not a valid address and port, which
// includes empty text. Later parts that are not understood are skipped.
extern "C" int InterpretaSubRede(const char *texto, ROTA_REDE *rota) {
  if (texto == nullptr || rota == nullptr) return 0;
  std::string resto = texto;
  std::string partes[4];
  int n = 0;
  // Splits into at most four parts; text after a fourth semicolon is dropped. "A:5000;B:5001;LH;"
  // gives four parts, the last one empty: A is the gateway, B the alternate, and LH sets length
  // type 1.
  for (; n < 4; ++n) {
    const size_t fim = resto.find(';');
    partes[n] = resto.substr(0, fim);
    if (fim == std::string::npos) {
      ++n;
      break;
    }
    resto.erase(0, fim + 1);
  }
  char endereco[16];
  int porta = 0;
  if (!EnderecoPorta(partes[0], endereco, &porta)) return 0;
  memcpy(rota->endGtw, endereco, sizeof endereco);
  rota->sckGtw = porta;
  // Then, each optional: the alternate gateway, and the length format (written "HL;", "LH;").
  for (int i = 1; i < n; ++i) {
    // A part is closed when another follows, which is the case after a semicolon even if that next
    // part is empty. "A:5000;LH" without the final semicolon thus leaves the length type alone.
    // These comparisons are case-sensitive.
    const bool fechado = i + 1 < n;
    if (fechado && partes[i] == "HL") {
      rota->tipoCampTam = 0;
    } else if (fechado && partes[i] == "LH") {
      // Only the byte order changes; the width of the length field stays as inherited.
      rota->tipoCampTam = 1;
    } else if (i == 1 && EnderecoPorta(partes[i], endereco, &porta)) {
      memcpy(rota->endGtwAlt, endereco, sizeof endereco);
      rota->sckGtwAlt = porta;
    }
  }
  return 1;
}

// Reads SubRede_01, SubRede_02 and so on, and stops at the first number that has neither form, so
// a gap hides the entries after it. Returns how many were configured; with 0 the sub-network mode
// stays off and LeConfigRede goes on to the ordinary counts.
extern "C" int LeSubRedes(int rede) {
  CONFIG_TCPIP &c = ConfigTcpIp;
  if (!SubRedePermitida(rede)) {
    EscreveMsgTcpIp("Configuracao de subredes nao permitida");
    return 0;
  }
  // A copy, not a reference: the first sub-network is written over connection 0, and the following
  // ones must still inherit the network's own values.
  const CONFIG_CONEXAO base = c.conexao[0];
  int quantidade = 0;
  for (int i = 1; i <= LINKOR_MAX_CONEXOES; ++i) {
    ROTA_REDE rota = base.rota;
    int codigo = base.codigoRedeGateway;
    int tempo = base.tempoInatividade;
    int ativa = base.atvConDesc;
    char sufixo[16];
    snprintf(sufixo, sizeof sufixo, ":SubRede_%02d", i);
    // Larger than an address needs, so one that is too long is seen as such by the length test
    // instead of being cut to fit.
    char endereco[65];
    LeTextoConfigRedeSufixo(sufixo, "Endereco", "", endereco, sizeof endereco, 0);
    const int porta = LeIntConfigRedeSufixo(sufixo, "Porta", -1, 0);
    const size_t tam = strlen(endereco);
    // The section form needs both a usable address and a positive port; otherwise the one-line key
    // of the same number is tried.
    if (tam >= 1 && tam <= 15 && porta > 0) {
      snprintf(rota.endGtw, sizeof rota.endGtw, "%.*s", static_cast<int>(tam), endereco);
      rota.sckGtw = porta;
      const int codigoSub = LeIntConfigRedeSufixo(sufixo, "CodigoRedeGateway", -1, 0);
      if (codigoSub >= 0) codigo = codigoSub;
      const int tempoSub = LeIntConfigRedeSufixo(sufixo, "TempoParaDesconexaoPorInatividade", -1, 0);
      // Minutes to seconds, as for the network's own limit.
      if (tempoSub > 0) tempo = tempoSub * 60;
      const int ativaSub = LeIntConfigRedeSufixo(sufixo, "AtivaConexaoAposInatividade", -1, 0);
      if (ativaSub >= 0) ativa = ativaSub;
      char formato[65];
      LeTextoConfigRedeSufixo(sufixo, "FormatoCabecalho", "", formato, sizeof formato, 0);
      AplicaFormatoCabecalho(formato, &rota);
      // Reuses the buffer of the main address, which is already copied into the route by now.
      LeTextoConfigRedeSufixo(sufixo, "EnderecoSecundario", "", endereco, sizeof endereco, 0);
      const int portaAlt = LeIntConfigRedeSufixo(sufixo, "PortaSecundaria", -1, 0);
      const size_t tamAlt = strlen(endereco);
      if (tamAlt >= 1 && tamAlt <= 15 && portaAlt > 0) {
        snprintf(rota.endGtwAlt, sizeof rota.endGtwAlt, "%.*s", static_cast<int>(tamAlt), endereco);
        rota.sckGtwAlt = portaAlt;
      }
    } else {
      char chave[16];
      snprintf(chave, sizeof chave, "SubRede_%02d", i);
      char valor[81];
      LeTextoConfigRede(chave, "", valor, sizeof valor, 0);
      // Neither form is usable, so the list ends here and connections already filled remain.
      if (!InterpretaSubRede(valor, &rota)) break;
    }
    // Sub-network i goes to slot i - 1 and keeps its number, counted from 1, in subRede. Fields
    // not assigned here keep what the slot had.
    CONFIG_CONEXAO &destino = c.conexao[i - 1];
    destino.rota = rota;
    destino.codigoRedeGateway = codigo;
    destino.tempoInatividade = tempo;
    destino.atvConDesc = ativa;
    destino.subRede = i;
    ++quantidade;
  }
  if (quantidade > 0) {
    c.transmissao = c.conexoes = quantidade;
    c.recepcao = 0;
    c.modoSubRede = 1;
    // Worked out again because connection 0 now carries the first sub-network's route, which may
    // have gained an alternate gateway.
    c.gatewayAlternativo = AlternativoExiste(c.conexao[0].rota);
  }
  return quantidade;
}

// Loads the configured network and then spreads the global encryption and GwpPrtl settings over
// every connection slot, in use or not. The spreading waits for the load, which resets the slots
// and settles both values.
extern "C" int IniciaConfiguracaoTcpIp(void) {
  const int r = CarregaTabelaRedesTcpIp(RedeLinkor);
  if (r != 0) return r;
  CONFIG_TCPIP &c = ConfigTcpIp;
  for (int i = 0; i < LINKOR_MAX_CONEXOES; ++i) {
    c.conexao[i].convGtw = c.criptografiaGlobal;
    c.conexao[i].gwpPrtl = c.gwpPrtlGlobal;
    if (i > 0) c.conexao[i].rota.tamCampTam = c.conexao[0].rota.tamCampTam;
  }
  return 0;
}

extern "C" void FinalizaComErroTcpIp(int codigo, int manter) {
  static int ultimo = -1;
  // The last code is remembered across calls, so a caller that keeps retrying with manter set
  // writes one message per run of equal errors. A different code in between makes the message
  // appear again.
  if (codigo != ultimo) {
    EscreveMsgTcpIp(TextoErroLinkor(codigo));
    ultimo = codigo;
  }
  // With manter 0 the call does not return: the process ends with the error as its exit code.
  if (!manter) exit(codigo);
}

// Returns 1 on success and does not return on failure, because it passes manter as 0.
extern "C" int ConfiguraTcpIp(void) {
  const int r = IniciaConfiguracaoTcpIp();
  if (r != 0) FinalizaComErroTcpIp(r, 0);
  return 1;
}
