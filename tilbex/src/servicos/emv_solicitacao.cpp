// The PIN pad's table download: see emv_solicitacao.h.
#include "emv_solicitacao.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "emv_comum.h"
#include "emv_empresa.h"
#include "emv_itens.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "resposta_pdv.h"
#include "saida_pdv.h"

namespace {

// Answers a PIN pad's request for a slice of one network's AID, CA key or revocation records. The
// request's words and options choose the variant file, the section and the first record; records
// are gathered until one is missing, the count is reached or the message is full, and are then
// packed behind a copy of the request's header. Building and sending are separate: the builder
// returns either a block or a refusal text, and the entry point sends one or the other and frees
// the block.
constexpr int kResultadoRecusa = 255;
constexpr size_t kCabecaPedido = 8;  // the four 16-bit words
constexpr size_t kCabecaItem = 4 + 1 + 2 + EMV_TAM_VERSAO + 2;  // [1]['X'][len]['R']"05"version count
// A message may grow by the protection and still fit the length word.
constexpr size_t kMaxMensagem = 0xFFFF - PROT_MAX_ACRESCIMO;

constexpr char kDadosInvalidos[] = "Dados solicitacao EMV invalidos";
constexpr char kVersaoInvalida[] = "Versao Tab EMV!";
constexpr char kTabelaInvalida[] = "Ind. Tab EMV Inv";
constexpr char kSemMemoria[] = "Memoria Tab EMV!";
constexpr char kAdquirenteInvalido[] = "Adiq. EMV Inv";

struct Pedido {
  uint16_t rede, tabela, primeiro, quantidade;
  int maid = 0;
  bool ctls = false;
};

// "MAID:1" and "CTLS:1", fields of exactly six characters, any case.
void LeOpcoes(const uint8_t *dados, size_t tam, Pedido *p) {
  // The length test comes first so that a longer field such as "MAID:10" is not taken for the
  // option. Other values, "MAID:0" included, leave the defaults as they are.
  size_t pos = kCabecaPedido;
  CampoPdv campo;
  while (ProximoCampoPdv(dados, tam, &pos, &campo)) {
    if (campo.tamanho != 6) continue;
    if (strncasecmp(campo.texto, "MAID:1", 6) == 0) p->maid = 1;
    if (strncasecmp(campo.texto, "CTLS:1", 6) == 0) p->ctls = true;
  }
}

// A value of the view cut to the characters a record may have.
std::string Registro(const IniEmvLido *ini, const char *secao, const char *chave) {
  std::string r = ValorIniEmv(ini, secao, chave);
  if (r.size() > EMV_TAM_MAX_REGISTRO) r.resize(EMV_TAM_MAX_REGISTRO);
  return r;
}

// The AID record as the PIN pad takes it: with its contactless extension when asked for (and
// its length in positions 1-3), else, for an "03" AID, positions 166-196 cleared.
void AjustaAid(std::string *aid, const std::string &extensao) {
  const size_t antes = aid->size();
  *aid += extensao;
  // An extension that is empty adds nothing, so the record falls through to the "03" case like one
  // asked for without contactless data.
  if (aid->size() > antes) {
    // The length field has three digits, so it is rewritten only for totals from 3 to 999.
    if (aid->size() <= 999 && aid->size() >= 3) {
      char n[4];
      snprintf(n, sizeof n, "%03zu", aid->size());
      aid->replace(0, 3, n);
    }
    return;
  }
  if (aid->size() > 165 && aid->compare(60, 2, "03") == 0) {
    // A record that ends inside the range is cleared only as far as it goes: 180 characters give
    // 15 zeros, and the size never changes.
    const size_t n = std::min<size_t>(31, aid->size() - 165);
    aid->replace(165, n, n, '0');
  }
}

}  // namespace

extern "C" {

// `*recusa` is set before each stage to the text that stage would fail with, so a plain `return 1`
// always carries the right refusal. A new check must go after the assignment that fits it.
int MontaRespostaTabelasEmv(const uint8_t *msg, int32_t tamanho, const RegPdv *pdv,
                            int64_t agora, uint8_t **resposta, uint32_t *total,
                            size_t *capacidade, const char **recusa) {
  *resposta = nullptr;
  *recusa = kDadosInvalidos;
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 1;
  const size_t tam_dados = TamanhoDadosPresentes(msg, tamanho);
  if (tam_dados < kCabecaPedido) return 1;
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  Pedido p;
  p.rede = QD_LoadUInt16Le(dados);
  p.tabela = QD_LoadUInt16Le(dados + 2);
  p.primeiro = QD_LoadUInt16Le(dados + 4);
  p.quantidade = QD_LoadUInt16Le(dados + 6);
  LeOpcoes(dados, tam_dados, &p);
  // A dual-currency slot asking for MAID gets the union variant, without contactless data, and the
  // block on MAID is not looked up for it. For the other slots a blocked MAID falls back to
  // variant 0.
  if (p.maid == 1 && pdv->dupla_moeda) {
    p.maid = 2;
    p.ctls = false;
  } else if (p.maid == 1 && MaidBloqueado(pdv->empresa, agora)) {
    p.maid = 0;
  }

  // The variant file and its version.
  *recusa = kVersaoInvalida;
  DiretoriosEmv dir;
  if (MontaDiretoriosEmvCodigos(&dir, pdv->empresa, pdv->id_term_copia, EMPRESA_REDE_TERMINAL) != 0)
    return 1;
  const std::string arquivo = std::string(dir.terminal) + NomeVarianteEmv(p.maid) + ".emv";
  // Closes the view on every return below, refusals included.
  struct Fecha {
    IniEmvLido *ini;
    ~Fecha() { FechaIniEmv(ini); }
  } ini{AbreIniEmv(arquivo.c_str())};
  std::string versao;
  // Without a contactless version of the right length the request goes on as an ordinary one, with
  // the common version. This must be settled before `com_extensao` is worked out, or extensions
  // would go out under the common version.
  if (p.ctls) {
    versao = ValorIniEmv(ini.ini, "GeralExtCtls", "VersaoTabelas");
    if (versao.size() != EMV_TAM_VERSAO) p.ctls = false;
  }
  if (!p.ctls) versao = ValorIniEmv(ini.ini, "Geral", "VersaoTabelas");
  // The exact length matters later: the version is copied into the answer as a fixed number of
  // bytes.
  if (versao.size() != EMV_TAM_VERSAO) return 1;

  // A request for network 4 is served from network 125's sections, such as "Aid_0125".
  const int rede = p.rede == 4 ? 125 : p.rede;
  const char *formato = p.tabela == 1 ? "Aid_%04d" : p.tabela == 2 ? "CaKey_%04d"
                        : p.tabela == 3 ? "CaRev_%04d" : nullptr;
  *recusa = kTabelaInvalida;
  if (formato == nullptr) return 1;
  char secao[24], secao_ext[24];
  snprintf(secao, sizeof secao, formato, rede);
  snprintf(secao_ext, sizeof secao_ext, "AidExtCtls_%04d", rede);
  const bool com_extensao = p.tabela == 1 && p.ctls;

  // The records, as many as were asked (at most 100) and fit one message.
  std::string registros;
  const uint32_t quantidade = p.quantidade < EMV_MAX_REGISTROS_PEDIDO ? p.quantidade
                                                                     : EMV_MAX_REGISTROS_PEDIDO;
  uint16_t lidos = 0;
  for (uint32_t i = 0; i < quantidade; ++i) {
    char chave[EMV_TAM_CHAVE];
    snprintf(chave, sizeof chave, "%02u", static_cast<unsigned>(p.primeiro + i));
    std::string registro = Registro(ini.ini, secao, chave);
    // The first missing number ends the answer, so the records of a section must be numbered
    // without gaps.
    if (registro.empty()) break;
    // The extension is read under the same number as its AID record, so both sections must keep
    // the same numbering.
    if (p.tabela == 1) AjustaAid(&registro, com_extensao ? Registro(ini.ini, secao_ext, chave) : "");
    // The last 1 is the record's closing NUL. A record that does not fit is left whole for the
    // next request.
    if (PDV_TAM_HEADER + kCabecaItem + registros.size() + registro.size() + 1 > kMaxMensagem)
      break;
    registros += registro;
    registros += '\0';
    ++lidos;
  }
  // Finding nothing is refused only for the first AID request of a network other than 5 and 125.
  // Elsewhere, as when the PIN pad asks past the last record, the answer has count 0 and a single
  // NUL.
  if (lidos == 0) {
    *recusa = kAdquirenteInvalido;
    if (p.primeiro == 1 && p.tabela == 1 && rede != 5 && rede != 125) return 1;
    registros.assign(1, '\0');
  }

  *recusa = kSemMemoria;
  const size_t tam_msg = PDV_TAM_HEADER + kCabecaItem + registros.size();
  const size_t tam_bloco = PDV_TAM_PREFIXO_ELEMENTO + tam_msg + RESPOSTA_FOLGA_ENVIO;
  uint8_t *bloco = static_cast<uint8_t *>(AlocaMemoria(tam_bloco));
  if (bloco == nullptr) return 1;
  uint8_t *m = bloco + PDV_TAM_PREFIXO_ELEMENTO;
  memcpy(m, msg, PDV_TAM_HEADER);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m);
  h->tipo_msg = 0;
  PdvDefineTamDados(h, static_cast<uint16_t>(tam_msg - PDV_TAM_HEADER));
  uint8_t *item = m + PDV_TAM_HEADER;
  item[0] = 1;
  item[1] = ITEMPDV_TIPO_LONGO;
  // The item's length leaves out its own first four bytes: with a 10-character version and a
  // single NUL as records, the data is 20 bytes and this word is 16.
  QD_PutUInt16Le(item + 2, static_cast<uint16_t>(tam_msg - PDV_TAM_HEADER - 4));
  item[4] = 'R';
  memcpy(item + 5, "05", 2);
  memcpy(item + 7, versao.data(), EMV_TAM_VERSAO);
  QD_PutUInt16Le(item + 7 + EMV_TAM_VERSAO, lidos);
  memcpy(item + kCabecaItem, registros.data(), registros.size());
  // The word in front of the message counts the message alone, while `*total` also counts the
  // word.
  QD_PutUInt16Le(bloco, static_cast<uint16_t>(tam_msg));
  *resposta = bloco;
  *total = static_cast<uint32_t>(PDV_TAM_PREFIXO_ELEMENTO + tam_msg);
  *capacidade = tam_bloco;
  *recusa = nullptr;
  return 0;
}

// A refusal also returns 1, since the slot has had its answer; 0 means that nothing was sent.
int TrataSolicitacaoTabelasEmv(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) {
  (void)capacidade;  // the answer is built in a block of its own
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 0;
  uint8_t *resposta = nullptr;
  uint32_t total = 0;
  size_t tam_bloco = 0;
  const char *recusa = nullptr;
  if (MontaRespostaTabelasEmv(msg, tamanho, pdv, AgoraEmv(), &resposta, &total, &tam_bloco,
                              &recusa) != 0) {
    AuditaTabelaEmv(recusa, pdv->empresa, pdv->terminal);
    RespondePdvItens(kResultadoRecusa, msg, pdv, 1, static_cast<int>('D'), recusa,
                     static_cast<int>(strlen(recusa)));
    return 1;
  }
  EnviaRespostaServicoEvento(pdv, resposta, total, tam_bloco, EMV_EVENTO);
  // Only the success path has a block to free, and it is freed after the send.
  LiberaMemoria(resposta);
  return 1;
}

}  // extern "C"
