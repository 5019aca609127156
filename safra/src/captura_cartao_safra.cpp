// captura_cartao_safra: the card-capture answer (see captura_cartao_safra.h).
#include "captura_cartao_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "analisa_msg_pdv.h"
#include "areas_safra.h"
#include "bandeira_revisao.h"
#include "campos_pdv_safra.h"
#include "campospdv.h"
#include "chip_r21_safra.h"
#include "interpdv.h"
#include "modulo_safra.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "prodmorvo.h"
#include "trata_pdv.h"

namespace safra {

namespace {

using std::string_view;

// Answers a card-capture request in one pass. LeRequisicao turns the PDV fields into a Captura and
// puts the card data in the shared context, the card number selects a BIN group, and Flags and
// Bloco translate character positions of that group into reply items that Resposta appends to
// g_respostaSafra. Bloco has to run before the chip item is decided, because it sets the group
// position tested there. TrataCapturaCartao wipes the card data at the end, and since
// Captura.dados is a view into it, a Captura must not be used after that.
DadosTrnSafra &T() { return g_dadosTrnSafra; }

// What the request says about the card.
struct Captura {
  // Starts at -1 because 0 is a real kind (CAPTURA_CREDITO); an empty first field thus matches
  // neither credit nor debit.
  int tipo = -1;
  bool emv = false;
  int trn = 0;
  int modoChip = 0;
  bool fallback = false;
  bool fallbackDigitado = false;  // "FALLDIG:1"
  int modoEntrada = 0;
  string_view dados;  // the card data (first sub-field of the card field)
  bool credito = false;
};

using safra::Copia;
using safra::Leitor;

// The view has no NUL of its own, hence the string. Nine characters at most keep the value within
// an int, and text that is not a number gives 0.
int Numero(string_view v) { return atoi(std::string(v.substr(0, 9)).c_str()); }

// The character `n` places after the '=' of the card data, or NUL.
char AposIgual(string_view dados, size_t n) {
  // In track 2 data four expiry digits follow the '=', then the service code: for "=2512201" place
  // 5 is '2' and place 7 is '1'. Data that ends earlier gives NUL, which matches none of the
  // digits tested.
  size_t igual = dados.find('=');
  if (igual == string_view::npos || igual + n >= dados.size()) return '\0';
  return dados[igual + n];
}

void ApagaCartao() {
  QD_MemWipe(T().dadosCartao, sizeof T().dadosCartao);
  QD_MemWipe(T().cartao, sizeof T().cartao);
}

// The card's product code for the capture block.
int CodigoProduto(const Captura &c, const char *grupo) {
  // The sources are tried in order, each falling through when it yields nothing: the brand by BIN,
  // the service code of the group's product, and last a fixed code chosen by positions 57 and 58.
  if (g_bandeiraHabilitadaSafra) {
    const int bandeira = revisao::ObtemBandeiraPorBin(c.credito ? 1 : 2, T().cartao);
    if (bandeira >= 0) return bandeira;
  }
  if (g_empresaAtual != nullptr && g_empresaAtual->conf.bandeiraPadrao == 1) {
    char produto[9] = {}, servico[6] = {};
    memcpy(produto, grupo + 4, 8);
    // The product is padded in the group, so "AB" and six spaces are looked up as "AB". The ninth
    // byte stays NUL for a product that fills all eight.
    for (int i = 7; i >= 0 && (produto[i] == ' ' || produto[i] == '\0'); --i) produto[i] = '\0';
    if (ObtemCodigoServicoProduto(servico, produto) == 1) return atoi(servico);
  }
  const bool um = memcmp(grupo + 57, "01", 2) == 0;
  if (c.credito) return um ? 1 : 2;
  return um ? 20002 : 20001;
}

// The capture block; writes the group's chip state (60) and PIN state (88).
std::string Bloco(const Captura &c, char *grupo) {
  // Starts as all '0' and is then overwritten in place; each replacement must have exactly the
  // width it replaces, or the later positions shift.
  std::string b(CAPTURA_TAM_BLOCO, '0');
  char texto[16];
  snprintf(texto, sizeof texto, "%04d", REDE_SAFRA);
  b.replace(0, 4, texto);
  // The remainder keeps the code within five digits: 2 becomes "00002" and 20001 stays "20001".
  snprintf(texto, sizeof texto, "%05d", CodigoProduto(c, grupo) % 100000);
  b.replace(4, 5, texto);
  const size_t igual = c.dados.find('=');
  if ((c.modoEntrada == 0 || c.modoEntrada == 1) && igual != string_view::npos && c.modoChip != 3) {
    b[9] = grupo[50];
    // The last four characters before the '='. With fewer than four there the unsigned subtraction
    // would wrap, so the zeros stay.
    if (igual >= 4) b.replace(10, 4, std::string(c.dados.substr(igual - 4, 4)));
  }
  const bool digitado = c.modoEntrada == 2 || c.modoEntrada == 99;
  const bool trilha = c.modoEntrada == 0 || c.modoEntrada == 1;
  if (c.credito) {
    const char servico = AposIgual(c.dados, 7);
    const bool pinServico = servico == '0' || servico == '5' || servico == '6' || servico == '7';
    // Position 45 asks for the PIN by itself; position 46 does so only when the last service code
    // digit is one that calls for a PIN.
    b[14] = grupo[45] == '1' || (grupo[46] == '1' && pinServico) ? '1' : '0';
    b.replace(16, 2, "01");
    // Takes the larger of two two-character numbers; as both have the same width, comparing them
    // as text gives the numeric order.
    b.replace(18, 2, memcmp(grupo + 55, grupo + 53, 2) >= 0 ? std::string(grupo + 55, 2) : std::string(grupo + 53, 2));
  } else {
    b[14] = '1';
    b.replace(16, 2, "00");
  }
  // The entry mode corrects what the card kind set above, and the chip branch below overrides
  // both, so the order of these blocks decides the result.
  if (digitado) {
    b[40] = grupo[47];
    if (c.credito) b[14] = '0';
  } else if (trilha) {
    b[40] = grupo[48];
  }
  if (c.modoChip == 3) {
    b[40] = '0';
    grupo[60] = '1';
    if (c.credito) b[14] = grupo[45];
  } else {
    grupo[60] = '0';
  }
  // Stored only after the last change to b[14], so the group and the block sent to the PDV agree.
  grupo[88] = b[14];
  const char servico = AposIgual(c.dados, 5);
  // A service code starting with 2 or 6 marks a chip card, so '1' is also given when such a card
  // was swiped, unless the request reports a fallback.
  b[42] = c.modoChip == 3 || ((servico == '2' || servico == '6') && !c.fallback) ? '1' : '0';
  return b;
}

std::string Flags(const Captura &c, const char *grupo) {
  if (!c.credito) {
    std::string f(CAPTURA_TAM_FLAGS_DEBITO, '0');
    if (grupo[36] == '1') f[0] = '1';
    f[8] = '1';
    return f;
  }
  std::string f(CAPTURA_TAM_FLAGS_CREDITO, '0');
  f[0] = grupo[35];
  f[1] = grupo[42];
  f[2] = grupo[43];
  f[5] = '1';
  f[6] = f[8] = f[9] = grupo[33];
  return f;
}

struct Resposta {
  uint32_t pos = PDV_TAM_HEADER;
  void Item(char tipo, const std::string &dados) {
    // An item that would not fit with 8 bytes to spare is left out whole, and pos does not move.
    if (pos + dados.size() + 8 > SAFRA_TAM_RESPOSTA) return;
    pos += AdicionaCampoPdv(g_respostaSafra + pos, static_cast<uint8_t>(tipo), dados.data(),
                            static_cast<uint32_t>(dados.size()));
  }
};

// Reads the request into `c`; the refusal text, or null.
const char *LeRequisicao(Captura *c) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(g_requisicaoSafra);
  const char *inicio = reinterpret_cast<const char *>(g_requisicaoSafra) + PDV_TAM_HEADER;
  size_t tam = PdvTamDados(h);
  // The length comes from the PDV's header, so it is cut to what the request buffer can hold.
  if (tam > SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER - 1) tam = SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER - 1;
  Leitor campos{inicio, inicio + tam};
  const char *parms = BuscaCampoPdv("ParmsTilbex:", g_requisicaoSafra);
  // From this parameter value on the data begins with two more fields, skipped so that the card
  // kind is the next one read. Nine digits of fixed width compare correctly as text.
  if (PdvVersao(h) == PDV_VERSAO_3 && parms != nullptr && strncmp(parms, "002042003", 9) >= 0) {
    campos.Proximo();
    campos.Proximo();
  }
  // Searched before the fields are consumed, since Proximo moves campos.p forward.
  const char *emv = BuscaParametroPdv("EMV:", campos.p, g_requisicaoSafra);
  const char *trn = BuscaParametroPdv("TRN:", campos.p, g_requisicaoSafra);
  c->emv = emv != nullptr && atoi(emv) == 1;
  c->trn = trn != nullptr ? atoi(trn) : 0;

  string_view tipo = campos.Proximo();
  c->tipo = tipo.empty() ? -1 : Numero(tipo);
  string_view cartao = campos.Proximo();
  c->dados = cartao.substr(0, cartao.find('\x04'));
  Copia(T().dadosCartao, c->dados);
  string_view numero = c->dados;
  if (!numero.empty() && numero[0] == ';') numero.remove_prefix(1);
  numero = numero.substr(0, numero.find('?'));
  Copia(T().cartao, numero);
  // From here the card data is read from the context's copy.
  c->dados = string_view(T().dadosCartao);
  if (c->emv) {
    // The fields are known only by their order, so the ones not needed are still read and dropped.
    campos.Proximo();
    campos.Proximo();
    string_view aid = campos.Proximo();
    Copia(T().aid, aid);
    campos.Proximo();
    c->modoChip = Numero(campos.Proximo());
    const int indicador = Numero(campos.Proximo());
    const char *falldig = BuscaCampoPdv("FALLDIG:", g_requisicaoSafra);
    // The mere presence of FALLDIG means a fallback; its value only tells whether it is the typed
    // kind, which has its own permission in the group.
    c->fallback = indicador == 1 || indicador == 2 || falldig != nullptr;
    c->fallbackDigitado = falldig != nullptr && falldig[0] == '1';
  }
  const char *modo = BuscaCampoPdv("ENTRYMD:", g_requisicaoSafra);
  // Without an explicit mode, a '=' shows that track data was read (1); otherwise the number
  // counts as typed (2).
  if (modo != nullptr) c->modoEntrada = atoi(modo);
  else c->modoEntrada = c->dados.find('=') != string_view::npos ? 1 : 2;

  if (c->modoChip == 3 && T().aid[0] == '\0') return "AID chip ausente";
  if (PdvVersao(h) != PDV_VERSAO_3) return "pHeaderRx->versao != 0x300";
  return nullptr;
}

const char *Responde() {
  Captura c;
  if (const char *erro = LeRequisicao(&c)) return erro;
  c.credito = c.tipo == CAPTURA_CREDITO || c.tipo == CAPTURA_CREDITO_2;
  const bool debito = c.tipo == CAPTURA_DEBITO || c.tipo == CAPTURA_DEBITO_2;
  // Ends without an error text, so TrataCapturaCartao returns 1 although nothing is sent.
  if (!c.credito && !debito) return nullptr;
  // The answer writes the group's chip and PIN states into the company's table itself.
  char *grupo = const_cast<char *>(ProcuraGrupoBin(T().cartao, c.credito ? "1000" : "2000"));
  if (grupo == nullptr) return "Bin nao encontrado";

  MontaRespostaVazia(SAFRA_RESULTADO_OK, nullptr);
  Resposta r;
  const std::string flags = Flags(c, grupo);
  r.Item('1', Bloco(c, grupo));
  r.Item('2', flags);
  // The items written so far are simply not sent when this refuses, but the group's positions 60
  // and 88 have already been changed by Bloco.
  if (c.fallback && grupo[c.fallbackDigitado ? 51 : 40] != '1') return "Fallback nao permitido";
  if (grupo[60] == '1' && c.emv) {
    char chip[SAFRA_TAM_CAMPO_CHIP_R21];
    // The content is built one byte in to leave room for the 'R' in front, hence the n + 1 below.
    const size_t n = MontaCampoChipR21(chip + 1, g_empresaAtual, T().aid);
    chip[0] = 'R';
    r.Item(ITEMPDV_TIPO_LONGO, std::string(chip, n + 1));
  }
  r.Item('Q', "023103320");
  std::string opcoes = "DPCHIP:1";
  if (grupo[33] == '1') opcoes += ";CAPTPPRE:1";
  opcoes += ";FLAGCHIP:1;FALL:1";
  opcoes += c.emv ? ";ECHO:08" : ";ECHO:07";
  if (c.trn == 2) opcoes += ";XVENC:1";
  r.Item('5', opcoes);
  if (debito) {
    if (grupo[52] == '1') r.Item('Q', "08601");
  } else {
    if (grupo[52] == '1') r.Item('Q', "04401");
    // The first three flags are replaced by "110", so the text keeps the eleven characters of the
    // credit flags.
    const std::string servicos = "110" + flags.substr(3);
    r.Item('Q', "031028SERV2_CRED:" + servicos + ";<#>029SERV2_CRED:" + servicos + ";");
  }
  // Set once every item is in; the header's length counts the data only, while the send takes the
  // whole message.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(g_respostaSafra), static_cast<uint16_t>(r.pos - PDV_TAM_HEADER));
  EnviaMensagemPdvLimpa(g_respostaSafra, static_cast<uint16_t>(r.pos));
  return nullptr;
}

}  // namespace

int TrataCapturaCartao(char *texto) {
  texto[0] = '\0';
  const char *erro = Responde();
  // The refusal is a string literal, so it can still be copied out after the wipe.
  ApagaCartao();
  if (erro == nullptr) return 1;
  snprintf(texto, 41, "%s", erro);
  return 0;
}

}  // namespace safra
