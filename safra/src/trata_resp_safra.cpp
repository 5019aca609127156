// trata_resp_safra: the host answers of the module's transactions (see trata_resp_safra.h).
#include "trata_resp_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "areas_safra.h"
#include "audita_msg_host.h"
#include "campospdv.h"
#include "classes_caracteres.h"
#include "cupom_safra.h"
#include "empresas_safra.h"
#include "expira_safra.h"
#include "interpdv.h"
#include "intercom.h"
#include "leresp.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "sonda_safra.h"
#include "timeouts_safra.h"
#include "tlv.h"
#include "tracebasico.h"
#include "trata_pdv.h"

namespace safra {

namespace {

constexpr char kFonte[] = "leresp";
constexpr size_t kTamBlocoH = 85;
constexpr uint32_t kMaxItemChip = 994;

RespostaHostSafra &R(void *contexto) { return *static_cast<RespostaHostSafra *>(contexto); }

void Falha(const char *texto, const char *funcao, int linha) {
  TraceGravaAuditTexto(0, texto, "", funcao, kFonte, linha);
}

// A value of the answer copied into a fixed text field (NUL-terminated, cut to its room).
void CopiaCampo(char *destino, size_t capacidade, const char *dados, uint16_t tamanho) {
  size_t n = tamanho < capacidade - 1 ? tamanho : capacidade - 1;
  memcpy(destino, dados, n);
  destino[n] = '\0';
}

std::string Campo(const RespostaHostSafra &r, int bit) {
  const IsoCampoLido &c = r.leitura.campos[bit];
  return c.dados != nullptr ? std::string(c.dados, c.tamanho) : std::string();
}

bool EhCancelamento(uint8_t codigo) {
  return codigo == 26 || codigo == 27 || codigo == 35 || codigo == 54 || codigo == 55;
}

// The received message into the audit trail: the card numbers of bits 2, 35 and 45 between
// their first 6 and last 4 digits, the card tags of bit 55 whole.
constexpr uint8_t kBitsCartaoRecebida[] = {2, 35, 45};
constexpr uint32_t kTagsCartaoRecebida[] = {0x5A, 0x57, 0x56, 0x9F1F, 0x5F20};
constexpr MascarasMsgHost kMascarasRecebida = {
    kBitsCartaoRecebida, sizeof kBitsCartaoRecebida, nullptr, 0, 55,
    kTagsCartaoRecebida, sizeof kTagsCartaoRecebida / sizeof *kTagsCartaoRecebida, nullptr};

void AuditaRecebida(const char *mensagem, uint32_t tamanho, const IsoLeitura *leitura) {
  AuditaMsgHostRecebida(mensagem, tamanho, leitura, &kMascarasRecebida, "trata_msg_host", kFonte,
                        __LINE__);
}

// The reply header of an answer: the request's fields kept in the record and the company entry.
uint32_t IniciaResposta() {
  memset(g_respostaSafra, 0, SAFRA_TAM_RESPOSTA);
  return PDV_TAM_HEADER;
}

void FechaResposta(const RespostaHostSafra &r, uint32_t fim) {
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(g_respostaSafra);
  const RegLogSafra *reg = r.registro;
  const char *cod = CampoRegLogC(reg, RLS_RESPOSTA);
  bool tresDigitos = strnlen(cod, 3) == 3 && SoDigitos(cod, 3);
  int valor = tresDigitos ? atoi(std::string(cod, 3).c_str()) : 256;
  h->tipo_msg = static_cast<uint8_t>(valor <= 99 ? valor : 255);
  h->Codigo_trn = reg->bytes[RLS_CODIGO_TRN];
  memcpy(h->terminal, reg->bytes + RLS_TERMINAL, 8);
  memcpy(h->num_pdv, reg->bytes + RLS_PDV, 3);
  h->reservado = reg->bytes[RLS_SEQUENCIA];
  memcpy(h->empresa, reg->bytes + RLS_EMPRESA, 8);
  uint16_t versao = r.empresa->versao;
  memcpy(g_respostaSafra, &versao, 2);
  PdvDefineTamDados(h, static_cast<uint16_t>(fim - PDV_TAM_HEADER));
}

uint32_t Item(uint32_t pos, char tipo, const void *dados, size_t tamanho) {
  if (pos + tamanho + 8 > SAFRA_TAM_RESPOSTA) return 0;
  return AdicionaCampoPdv(g_respostaSafra + pos, static_cast<uint8_t>(tipo), dados,
                          static_cast<uint32_t>(tamanho));
}

void Rede2Car(char saida[2]) {
  if (!FormataNumero2Car(REDE_SAFRA, saida)) memcpy(saida, "00", 2);
}

uint32_t ItemH(const RespostaHostSafra &r, uint32_t pos) {
  const RegLogSafra *reg = r.registro;
  char h[kTamBlocoH];
  memset(h, '0', sizeof h);
  const std::string b39 = Campo(r, 39), b12 = Campo(r, 12), b38 = Campo(r, 38);
  memcpy(h, b39.data(), b39.size() < 2 ? b39.size() : 2);
  memcpy(h + 2, r.dataEnvio, strnlen(r.dataEnvio, 4));
  memcpy(h + 6, b12.data(), b12.size() < 6 ? b12.size() : 6);
  memcpy(h + 21, r.estabelecimento, strnlen(r.estabelecimento, 15));
  if (b38.size() <= 6) memcpy(h + 36 + 6 - b38.size(), b38.data(), b38.size());
  else memcpy(h + 36, b38.data(), 6);
  if (EhCancelamento(reg->bytes[RLS_CODIGO_TRN])) {
    memcpy(h + 51, reg->bytes + RLS_DATA_REFERENCIADA, 4);
    memcpy(h + 55, reg->bytes + RLS_HORA_REFERENCIADA, 6);
  }
  memset(h + 61, ' ', 16);
  const char *rotulo = reinterpret_cast<const char *>(r.complemento->bytes + CLS_ROTULO_CARTAO);
  memcpy(h + 61, rotulo, strnlen(rotulo, 16));
  memcpy(h + 77, reg->bytes + RLS_NSU, 6);
  Rede2Car(h + 83);
  return Item(pos, 'H', h, sizeof h);
}

uint32_t ItemZ(const RespostaHostSafra &r, uint32_t pos) {
  char z[12];
  memset(z, '0', sizeof z);
  memcpy(z, r.dataEnvio, strnlen(r.dataEnvio, 4));
  memcpy(z + 4, r.registro->bytes + RLS_NSU, 6);
  Rede2Car(z + 10);
  return Item(pos, 'Z', z, sizeof z);
}

uint32_t ItemQ(uint32_t pos, const char *codigo, const void *valor, size_t tamanho) {
  std::string q(codigo);
  q.append(static_cast<const char *>(valor), tamanho);
  return Item(pos, 'Q', q.data(), q.size());
}

// The chip answer, a long-form item 'R': "11", '0', '0', the response code's first two
// characters, then the issuer data (the value of tag FF21 of bit 55, else the whole of bit 55,
// else nothing) with its length, "000000".
uint32_t MontaCampoResultadoChip(const RespostaHostSafra &r, uint32_t pos) {
  std::string d = "1100";
  d.append(CampoRegLogC(r.registro, RLS_RESPOSTA), 2);
  const std::string b55 = Campo(r, 55);
  std::string valor;
  if (!b55.empty()) {
    ElementoTlv e{};
    if (LocalizaTagTlvHex(b55.c_str(), 0xFF21, &e) == 0) {
      // The element's positions and lengths count characters of the hex text.
      valor = b55.substr(e.inicioValor, e.tamanhoValor);
    } else {
      valor = b55;
    }
  }
  char tam[8];
  snprintf(tam, sizeof tam, "%03u", static_cast<unsigned>(valor.size()));
  d += tam + valor + "000000";
  if (d.size() >= kMaxItemChip) return 0;
  d.insert(0, 1, 'R');
  return Item(pos, ITEMPDV_TIPO_LONGO, d.data(), d.size());
}

void FalhaGravaRegistro(const char *funcao, const char *nsu, const char *dataEnvio) {
  char texto[384];
  snprintf(texto, sizeof texto, "Erro GravaLog (%s) Nsu=%.*s DataEnvio=%.*s", funcao, 7, nsu, 5,
           dataEnvio);
  TraceGravaAuditTexto(0, texto, "", funcao, kFonte, __LINE__);
}

// A PDV reply held until the commit of its record.
struct RespostaPendente {
  uint32_t indiceLote;
  const char *funcao;
  char nsu[8];
  char dataEnvio[6];
  std::vector<uint8_t> resposta;
};

// The batch of the answers handled one after another (module mutex).
T_LOTE_LOG *g_loteRespostas = nullptr;
bool g_loteRespostasAberto = false;
std::vector<RespostaPendente> g_respostasPendentes;

// Rewrites the record after the answer, into the batch when there is one; a failure is traced
// and the PDV still gets its reply. Whether the write was left to the batch (*indiceLote its
// place).
bool GravaRegistro(const RespostaHostSafra &r, const char *funcao, uint32_t *indiceLote) {
  const RegLogSafra *reg = r.registro;
  const char *nsu = CampoRegLogC(reg, RLS_NSU);
  T_LOTE_LOG *lote = g_loteRespostasAberto ? g_loteRespostas : nullptr;
  if (GravaLogLote(lote, indiceLote, CampoRegLogC(reg, RLS_EMPRESA), r.registro, r.complemento,
                   nsu, r.dataEnvio) == 0)
    return lote != nullptr;
  FalhaGravaRegistro(funcao, nsu, r.dataEnvio);
  return false;
}

// Holds the reply for the batch's commit; false without memory for it (nothing is held).
bool GuardaResposta(uint32_t indiceLote, const char *funcao, const RespostaHostSafra &r,
                    uint16_t tamanho) {
  try {
    g_respostasPendentes.emplace_back();
  } catch (const std::bad_alloc &) {
    return false;
  }
  RespostaPendente &p = g_respostasPendentes.back();
  p.indiceLote = indiceLote;
  p.funcao = funcao;
  snprintf(p.nsu, sizeof p.nsu, "%.7s", CampoRegLogC(r.registro, RLS_NSU));
  snprintf(p.dataEnvio, sizeof p.dataEnvio, "%.5s", r.dataEnvio);
  try {
    p.resposta.assign(g_respostaSafra, g_respostaSafra + tamanho);
  } catch (const std::bad_alloc &) {
    g_respostasPendentes.pop_back();
    return false;
  }
  return true;
}

// The bits an answer echoes from the request it names: the processing code and the amount, as
// the request's builders left them in the record.
struct EcoPedido {
  int bit;
  size_t offset;
  size_t tamanho;
};
constexpr EcoPedido kEcosPedido[] = {{3, RLS_PROCESSAMENTO, RLS_PROCESSAMENTO_TAM},
                                     {4, RLS_VALOR, RLS_VALOR_TAM}};

// The answers to the module's transactions and reversals. The table download's 1810 carries the
// load's own processing code and no amount of a sale, and is not compared.
bool EcoaPedido(const char *mti) {
  for (const char *m : {"1110", "1210", "1230", "1410", "1430"})
    if (strcmp(mti, m) == 0) return true;
  return false;
}

// A value of the answer for the trace: printable characters only, "-" when absent.
std::string TextoEco(const IsoCampoLido &c) {
  if (c.dados == nullptr) return "-";
  std::string t(c.dados, c.tamanho);
  for (char &ch : t)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
  return t;
}

// Whether the answer names the request of its record: each echoed bit equal to what the request
// sent. A bit the answer leaves out, or one the request did not carry, is not compared. A
// mismatch is traced with both values of each bit (neither is card data).
bool ConfereEcoPedido(const RespostaHostSafra &r) {
  if (!EcoaPedido(r.leitura.mti)) return true;
  bool confere = true;
  std::string texto;
  for (const EcoPedido &e : kEcosPedido) {
    const IsoCampoLido &c = r.leitura.campos[e.bit];
    const size_t n = TamanhoCampoRegLog(r.registro, e.offset, e.tamanho);
    const std::string pedido(reinterpret_cast<const char *>(r.registro->bytes + e.offset), n);
    if (c.dados != nullptr && n > 0 && std::string(c.dados, c.tamanho) != pedido) confere = false;
    texto += " bit" + std::to_string(e.bit) + " pedido=" + (n > 0 ? pedido : "-") +
             " resposta=" + TextoEco(c);
  }
  if (!confere) {
    char linha[256];
    snprintf(linha, sizeof linha, "Resposta %s nao confere com o pedido Nsu=%.6s:%s",
             r.leitura.mti, CampoRegLogC(r.registro, RLS_NSU), texto.c_str());
    Falha(linha, "trata_msg_host", __LINE__);
  }
  return confere;
}

enum class Tipo { k1100, k1200, k1400 };

void TrataResposta(RespostaHostSafra &r, Tipo tipo, const char *funcao) {
  if (r.empresa == nullptr || r.empresa->estado == 0) return;
  RegLogSafra *reg = r.registro;
  const bool aprovada = memcmp(reg->bytes + RLS_RESPOSTA, "000", 3) == 0;
  uint32_t pos = IniciaResposta();
  if (aprovada && r.tamCupomEstab > 0) {
    if (r.empresa->conf.ticketReduzido == 1) MontaTicketReduzido(&r);
    pos += AdicionaCupomPdv(&r, g_respostaSafra, pos, SAFRA_TAM_RESPOSTA);
  }
  if (r.tamDisplay > 0) pos += Item(pos, 'D', r.display, r.tamDisplay);
  reg->bytes[RLS_ESTADO] = (tipo == Tipo::k1200 && aprovada) ? 2 : 4;
  uint32_t indiceLote = 0;
  const bool noLote = GravaRegistro(r, funcao, &indiceLote);
  pos += ItemH(r, pos);
  pos += ItemQ(pos, "011", reg->bytes + RLS_DOCUMENTO,
               TamanhoCampoRegLog(reg, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM));
  if (tipo == Tipo::k1400)
    pos += ItemQ(pos, "022", reg->bytes + RLS_DOC_REFERENCIADO,
                 TamanhoCampoRegLog(reg, RLS_DOC_REFERENCIADO, RLS_DOC_REFERENCIADO_TAM));
  pos += ItemZ(r, pos);
  if (tipo == Tipo::k1200 &&
      (r.leitura.campos[55].dados != nullptr || memcmp(reg->bytes + RLS_MODO_ENTRADA, "051", 3) == 0))
    pos += MontaCampoResultadoChip(r, pos);
  FechaResposta(r, pos);
  if (!aprovada) {
    char codigo[3] = {};
    memcpy(codigo, reg->bytes + RLS_RESPOSTA, 2);
    pos += MontaItemQ(g_respostaSafra, '2', codigo);
  }
  // In a batch the reply waits for the commit that puts its record on disk.
  if (noLote) {
    if (GuardaResposta(indiceLote, funcao, r, static_cast<uint16_t>(pos))) {
      memset(g_respostaSafra, 0, pos);
      return;
    }
    // Without room to hold it, the batch is committed and answered now, this reply last.
    FechaLoteRespostasSafra();
    if (ResultadoLoteLog(g_loteRespostas, indiceLote) != 0)
      FalhaGravaRegistro(funcao, CampoRegLogC(reg, RLS_NSU), r.dataEnvio);
    AbreLoteRespostasSafra();
  }
  EnviaMensagemPdvLimpa(g_respostaSafra, static_cast<uint16_t>(pos));
}

}  // namespace

int AbreLoteRespostasSafra(void) {
  if (g_loteRespostas == nullptr) g_loteRespostas = CriaLoteLog();
  g_loteRespostasAberto = g_loteRespostas != nullptr;
  return g_loteRespostasAberto ? 1 : 0;
}

void FechaLoteRespostasSafra(void) {
  if (!g_loteRespostasAberto) return;
  g_loteRespostasAberto = false;
  ConfirmaLoteLog(g_loteRespostas);
  for (RespostaPendente &p : g_respostasPendentes) {
    if (ResultadoLoteLog(g_loteRespostas, p.indiceLote) != 0)
      FalhaGravaRegistro(p.funcao, p.nsu, p.dataEnvio);
    EnviaMensagemPdvLimpa(p.resposta.data(), static_cast<uint16_t>(p.resposta.size()));
  }
  g_respostasPendentes.clear();
}

void LeModoEntradaResp(void *contexto, const char *dados, uint16_t tamanho) {
  if (tamanho < 7) return;
  const char *modo = nullptr;
  switch (dados[6]) {
    case '2': modo = "021"; break;
    case '6': modo = "011"; break;
    case '5': modo = "051"; break;
    default: return;
  }
  memcpy(R(contexto).registro->bytes + RLS_MODO_ENTRADA, modo, 3);
}

void LeReferenciaResp(void *contexto, const char *dados, uint16_t tamanho) {
  RegLogSafra *reg = R(contexto).registro;
  memset(reg->bytes + RLS_DOCUMENTO, 0, RLS_DOCUMENTO_TAM + 1);
  memcpy(reg->bytes + RLS_DOCUMENTO, dados, tamanho < RLS_DOCUMENTO_TAM ? tamanho : RLS_DOCUMENTO_TAM);
}

void LeAutorizacaoResp(void *contexto, const char *dados, uint16_t tamanho) {
  RegLogSafra *reg = R(contexto).registro;
  memset(reg->bytes + RLS_AUTORIZACAO, 0, 6);
  memcpy(reg->bytes + RLS_AUTORIZACAO, dados, tamanho < 6 ? tamanho : 6);
}

void LeCodigoRespostaResp(void *contexto, const char *dados, uint16_t tamanho) {
  RegLogSafra *reg = R(contexto).registro;
  memset(reg->bytes + RLS_RESPOSTA, 0, 3);
  memcpy(reg->bytes + RLS_RESPOSTA, dados, tamanho < 3 ? tamanho : 3);
}

void LeEstabelecimentoResp(void *contexto, const char *dados, uint16_t tamanho) {
  CopiaCampo(R(contexto).estabelecimento, sizeof R(contexto).estabelecimento, dados, tamanho);
}

void LeCupomResp(void *contexto, const char *dados, uint16_t tamanho) {
  MontaCupomSafra(&R(contexto), dados, tamanho);
}

// A display text above 50 characters is cut to 50: the PDV shows no more.
void LeDisplayResp(void *contexto, const char *dados, uint16_t tamanho) {
  RespostaHostSafra &r = R(contexto);
  CopiaCampo(r.display, sizeof r.display, dados, tamanho);
  r.tamDisplay = static_cast<uint16_t>(strlen(r.display));
}

void trata_resp_1100(void *contexto) {
  RespostaHostSafra &r = R(contexto);
  if (r.registro->bytes[RLS_ESTADO] != 1) return;
  TrataResposta(r, Tipo::k1100, "trata_resp_1100");
}

void trata_resp_1200(void *contexto) { TrataResposta(R(contexto), Tipo::k1200, "trata_resp_1200"); }

void trata_resp_1400(void *contexto) {
  RespostaHostSafra &r = R(contexto);
  if (r.registro->bytes[RLS_ESTADO] != 1) return;
  TrataResposta(r, Tipo::k1400, "trata_resp_1400");
}

void trata_resp_1420(void *contexto) {
  RespostaHostSafra &r = R(contexto);
  r.registro->bytes[RLS_ESTADO] = 4;
  const char *nsu = CampoRegLogC(r.registro, RLS_NSU);
  if (GravaLog(CampoRegLogC(r.registro, RLS_EMPRESA), r.registro, r.complemento, nsu,
               r.dataEnvio) != 0)
    Falha("Erro GravaLog [8]", "trata_resp_1420", __LINE__);
}

int ConsisteCamposObrigatorios(const RespostaHostSafra *resposta) {
  const IsoCampoLido *c = resposta->leitura.campos;
  if (c[11].dados == nullptr) {
    Falha("Falta bit 11", "ConsisteCamposObrigatorios", __LINE__);
    return 0;
  }
  if (c[39].dados == nullptr) {
    Falha("Falta bit 39", "ConsisteCamposObrigatorios", __LINE__);
    return 0;
  }
  // The layout makes bit 39 three characters wide: its two significant ones are checked.
  if (c[39].tamanho >= 2) {
    for (int i = 0; i < 2; ++i) {
      const char ch = c[39].dados[i];
      const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (!alnum) {
        Falha("Bit 39 invalido", "ConsisteCamposObrigatorios", __LINE__);
        return 0;
      }
    }
  }
  if (c[42].dados == nullptr) {
    Falha("Falta bit 42", "ConsisteCamposObrigatorios", __LINE__);
    return 0;
  }
  if (strcmp(resposta->leitura.mti, "1210") == 0 && c[39].tamanho >= 2 &&
      memcmp(c[39].dados, "00", 2) == 0 && c[123].dados == nullptr)
    Falha("Falta cupom", "ConsisteCamposObrigatorios", __LINE__);
  return 1;
}

void trata_msg_host(char *mensagem, uint32_t tamanho) {
  // The work area holds two receipts: one per answer, on the heap, wiped when done.
  std::unique_ptr<RespostaHostSafra> area(new (std::nothrow) RespostaHostSafra());
  if (!area) {
    Falha("Falha analise ISO", "trata_msg_host", __LINE__);
    return;
  }
  RespostaHostSafra &r = *area;
  const IsoLinhaLeitura *linha = LeMsgHostSafra(mensagem, tamanho, &r.leitura);
  AuditaRecebida(mensagem, tamanho, linha != nullptr ? &r.leitura : nullptr);
  if (linha == nullptr || linha->tratador == nullptr) {
    memset(&r, 0, sizeof r);
    return;
  }
  // The host's status probe names its transaction itself: no time-out entry is involved.
  if (strcmp(linha->mti, "1604") == 0) {
    TrataMsgSonda(&r, linha);
    memset(&r, 0, sizeof r);
    return;
  }
  const std::string nsu = Campo(r, 11), estab = Campo(r, 42);
  int indice = -1;
  if (r.leitura.campos[11].dados == nullptr || r.leitura.campos[42].dados == nullptr ||
      nsu.size() > 6 || estab.size() > 15 ||
      !ProcuraTimeout(TIMEOUT_POR_NSU, nsu.c_str(), estab.c_str(), &indice)) {
    Falha("Falha busca na tabela timeout", "trata_msg_host", __LINE__);
    return;
  }
  if (!ConsisteCamposObrigatorios(&r)) return;
  const EntradaTimeout &t = g_tabTimeout[indice];
  memcpy(r.dataEnvio, t.data, sizeof r.dataEnvio);
  memcpy(r.portador, t.portador, sizeof r.portador);
  memcpy(r.criptograma, t.criptograma, sizeof r.criptograma);
  memcpy(r.rotuloCartao, t.rotuloCartao, sizeof r.rotuloCartao);
  memcpy(r.rotuloAplicacao, t.rotuloAplicacao, sizeof r.rotuloAplicacao);
  memcpy(r.nomePreferencial, t.nomePreferencial, sizeof r.nomePreferencial);
  memcpy(r.modoEntrada, t.modoEntrada, sizeof r.modoEntrada);
  r.pinVerificado = t.pinEnviado;
  r.respondeExpiracao = t.respondeExpiracao;
  memcpy(r.aid, t.aid, sizeof r.aid);
  memcpy(r.indiceTabelaEmissor, t.indiceTabelaEmissor, sizeof r.indiceTabelaEmissor);
  r.registro = &g_regLogSafra;
  r.complemento = &g_complementoSafra;
  memset(r.complemento, 0, sizeof *r.complemento);
  char empresaEntrada[9];
  memcpy(empresaEntrada, t.empresa, sizeof empresaEntrada);
  if (LeLogMorvo(empresaEntrada, r.registro, r.complemento, nsu.c_str(), r.dataEnvio) != 0 ||
      strncmp(CampoRegLogC(r.registro, RLS_ESTABELECIMENTO), estab.c_str(), 15) != 0) {
    Falha("Falha busca na log", "trata_msg_host", __LINE__);
    memset(&r, 0, sizeof r);
    return;
  }
  // An answer naming another amount or processing code is not this request's answer. A
  // transaction then ends as one whose answer never came: the PDV refused and the transaction
  // reversed now. A reversal stays pending and goes out again at its time-out.
  if (!ConfereEcoPedido(r)) {
    const bool desfazimento = r.registro->bytes[RLS_CODIGO_TRN] == 8;
    memset(&r, 0, sizeof r);
    if (!desfazimento) {
      EncerraSemResposta(indice);
      LimpaAreasRequisicao();
    }
    return;
  }
  int indiceEmpresa = -1;
  char empresaReg[9] = {};
  memcpy(empresaReg, r.registro->bytes + RLS_EMPRESA, 8);
  if (ProcuraEmpresa(empresaReg, &indiceEmpresa) != 0 && indiceEmpresa >= 0)
    r.empresa = &g_tabEmpresas[indiceEmpresa];
  g_empresaAtual = r.empresa;
  RemoveTimeout(indice);
  IsoDespachaLeitura(linha, &r.leitura, &r);
  memset(&r, 0, sizeof r);
}

}  // namespace safra
