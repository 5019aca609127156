// consulta_cartao: the card query, answered from the company's settings and tables.
#include "consulta_cartao.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bandeira.h"
#include "campospdv.h"
#include "funcoes_cartao.h"
#include "leitores_pdv.h"
#include "pdv_layout.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "respostas_pdv.h"
#include "tabelas_stone.h"

namespace stone {

namespace {

// Positions 0 to 42; the last one is the chip mark TrataConsultaCartao may set at the end.
constexpr size_t kTamPerfil = 43;
constexpr size_t kTamResposta = 2048;

const char kTagsBandeira3[] =
    "0669F269F279F109F379F36959C829F1A9F339F0B9F025F2A9A9F345F345F209F1250";
const char kTagsOutras[] = "06282955F2A9C9F029F109F1A9F269F279F369F379A9F339F345F345F209F1250";

// The request's NUL-separated fields, counted from the first (the handlers skip two).
struct Campos {
  // Pointers into the request itself, null for a field it does not have, so they last no longer
  // than the request buffer. The copies in texto are empty in that case; index 0 is unused.
  const char *inicio[16] = {};
  std::string texto[16];
};

// Empty fields keep their number, because each NUL is stepped over singly: "a", NUL, NUL, "b"
// gives field 1 "a", field 2 empty and field 3 "b". The last field may lack its NUL, as strnlen
// stops at the end of the data. Fields after the fifteenth are ignored.
Campos LeCampos(const void *requisicao) {
  Campos c;
  const auto *h = static_cast<const HeaderPdv *>(requisicao);
  const char *p = static_cast<const char *>(requisicao) + PDV_TAM_HEADER;
  const char *fim = p + PdvTamDados(h);
  for (int i = 1; i < 16 && p < fim; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(fim - p));
    c.inicio[i] = p;
    c.texto[i].assign(p, n);
    p += n + 1;
  }
  return c;
}

// Replaces as many characters as valor has, so the profile keeps its length and later positions do
// not shift.
void Coloca(std::string *perfil, size_t pos, const std::string &valor) {
  perfil->replace(pos, valor.size(), valor);
}

// Positions 4-8 of the profile: the framework's brand code, then the service code of the
// card's Stone brand when the company asks for it.
void CodigoBandeira(std::string *perfil, int flags, char tipo, const RegEmpresaStone *e,
                    const char *cartao) {
  // The number is padded to the five positions: 123 is written as "00123". A code of zero or less
  // leaves what was there.
  if (BandeiraHabilitada()) {
    const int codigo = ObtemBandeiraPorBin(flags, cartao);
    if (codigo > 0) {
      char t[16];
      snprintf(t, sizeof t, "%05d", codigo);
      Coloca(perfil, 4, std::string(t, 5));
    }
  }
  // This step writes the same positions as the one above, so when both find a code the Stone
  // product's service code wins.
  if (e->bandeiraPadraoHabilitada == 0) return;
  const char *linha = BuscaBandeiraBin(e, tipo, cartao);
  if (linha == nullptr) return;
  char produto[4], servico[6];
  // The first three characters of the table line are the product; the trip through a number
  // normalises them, so " 7 " becomes "007" for the lookup.
  snprintf(produto, sizeof produto, "%03d", atoi(std::string(linha, 3).c_str()));
  if (ObtemCodigoServicoProduto(servico, produto)) Coloca(perfil, 4, std::string(servico, 5));
}

// An empty value adds no item at all; otherwise n moves on by the length AdicionaCampoPdv returns,
// ready for the next item.
void Item(uint8_t *m, uint32_t *n, uint8_t tipo, const std::string &dados) {
  if (dados.empty()) return;
  *n += AdicionaCampoPdv(m + *n, tipo, dados.data(), static_cast<uint32_t>(dados.size()));
}

// Everything is fixed text except the tag list, which depends on the brand key; the widths must
// stay as they are.
std::string ItemChip(char chave) {
  return "21" "000" "0013" "16" + std::string(32, '0') + "1" + std::string(8, '0') + "00" +
         std::string(8, '0') + "00" "000" + ListaTagsEmvBandeira(chave) + "000";
}

// Only exactly 1 counts as enabled; any other value, negative ones included, gives "0".
std::string Bit(int32_t valor) { return valor == 1 ? "1" : "0"; }

}  // namespace

// Only key '3' has a list of its own; every other key, 0 included, gets the common one.
const char *ListaTagsEmvBandeira(char chave) {
  return chave == '3' ? kTagsBandeira3 : kTagsOutras;
}

// Returns the first matching line as a pointer into the company's table, not a copy, so it is
// valid only while that table is.
const char *BuscaAidTabela(const RegEmpresaStone *e, const char *aid, size_t tamanho) {
  if (e == nullptr || aid == nullptr || e->tabelas.linhasAid == nullptr) return nullptr;
  for (uint16_t i = 0; i < e->tabelas.quantidadeAid; ++i) {
    const char *linha = e->tabelas.linhasAid + static_cast<size_t>(i) * TAM_LINHA_AID;
    // A line starts with the AID's length in bytes, and each byte is two hexadecimal characters:
    // "07" means 14 are compared. Zero must be skipped, since a comparison of no characters would
    // match any card. The card's AID may be longer than the table's, which then matches as a
    // prefix, but not shorter.
    const size_t n = static_cast<size_t>(atoi(std::string(linha, 2).c_str())) * 2;
    if (n == 0 || n > 32 || n > tamanho) continue;
    if (strncasecmp(linha + 2, aid, n) == 0) {
      ImprimeDebug("Achei ---> AID:[%02d %.32s]", static_cast<int>(n / 2), linha + 2);
      return linha;
    }
  }
  return nullptr;
}

// Returns -1 for an AID outside the table, 1 when chaveRegra is 0 and the track's service code
// starts with 2 or 6 (a chip card), else 0. The chip output ignores chaveRegra: service code "201"
// with chaveRegra 1 returns 0 but still sets chip to 1.
int VerificaAidChip(const char *aid, size_t tamanho, const RegEmpresaStone *e,
                    int chaveRegra, const char *trilha2, int *chip) {
  if (chip != nullptr) *chip = 0;
  if (BuscaAidTabela(e, aid, tamanho) == nullptr) return -1;
  char servico[4];
  const bool servicoChip = trilha2 != nullptr && CodigoServico(trilha2, servico) &&
                           (servico[0] == '2' || servico[0] == '6');
  if (servicoChip && chip != nullptr) *chip = 1;
  return chaveRegra == 0 && servicoChip ? 1 : 0;
}

void TrataConsultaCartao(const void *requisicao, RegEmpresaStone *e,
                         RegistroLogStone *r, DadosTransacaoStone *d) {
  if (requisicao == nullptr || e == nullptr || r == nullptr || d == nullptr) return;
  const Campos c = LeCampos(requisicao);
  const std::string &modo = c.texto[3];
  // The whole field is compared, so "01" or an empty field is refused, and modo[0] below is known
  // to be a digit.
  if (modo != "0" && modo != "1") {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Modo invalido", "S4", r);
    return;
  }
  d->modoOperacao = static_cast<uint16_t>(modo[0] - '0');
  const bool debito = d->modoOperacao == 1;

  char trilha[64];
  const char *cursor = c.inicio[4];
  const char *fimCartao = cursor != nullptr ? cursor + c.texto[4].size() : nullptr;
  PegaSubCampo(&cursor, fimCartao, trilha, sizeof trilha);
  // The '=' that separates the card number from the expiry date in track 2 tells a read track from
  // a bare card number.
  const bool temTrilha2 = strchr(trilha, '=') != nullptr;
  char cartao[24];
  if (temTrilha2) {
    ExtraiPanTrilha2(trilha, cartao);
  } else {
    snprintf(cartao, sizeof cartao, "%.19s", trilha);
  }

  int chipAid = 0, regraChip = 0;
  // The AID is checked only when field 9 is 3. A missing field 10 reads as 0, which is the value
  // that lets VerificaAidChip return 1.
  if (atoi(c.texto[9].c_str()) == 3) {
    regraChip = VerificaAidChip(c.texto[7].c_str(), c.texto[7].size(), e,
                                atoi(c.texto[10].c_str()), temTrilha2 ? trilha : nullptr,
                                &chipAid);
    if (regraChip < 0) {
      EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Aplic. chip invalida", "S4", r);
      memset(trilha, 0, sizeof trilha);
      memset(cartao, 0, sizeof cartao);
      return;
    }
  }
  const char *tipoTerminal =
      c.inicio[10] != nullptr ? BuscaParametroPdv("TPTERM:", c.inicio[10], requisicao) : nullptr;
  // Has to follow the chip check, because regraChip is part of the condition.
  if (tipoTerminal != nullptr && tipoTerminal[0] == '5' && (temTrilha2 || regraChip == 1)) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Modo operacao invalido", "S1", r);
    memset(trilha, 0, sizeof trilha);
    memset(cartao, 0, sizeof cartao);
    return;
  }

  std::string perfil(kTamPerfil, '0');
  Coloca(&perfil, 0, "0265");
  std::string flags;
  // Stays 0 when a debit card belongs to neither debit brand, which later refuses it as "Cartao
  // Invalido".
  char chave = 0;
  if (debito) {
    // Key '1' is tried first, so a card found under both keys is treated as '1'.
    if (BuscaBandeiraBin(e, '1', cartao) != nullptr)
      chave = '1';
    else if (BuscaBandeiraBin(e, '3', cartao) != nullptr)
      chave = '3';
    CodigoBandeira(&perfil, 2, chave != 0 ? chave : '1', e, cartao);
    perfil[14] = '1';
    Coloca(&perfil, 16, "00");
    Coloca(&perfil, 18, "00");
    flags.assign(10, '0');
    flags[0] = Bit(e->debitoVista)[0];
    flags[8] = Bit(e->debitoCancelamento)[0];
  } else {
    chave = '2';
    CodigoBandeira(&perfil, 1, chave, e, cartao);
    // A matched chip sets the mark outright and a typed number never does; only a track without
    // chip data is decided by its service code.
    if (chipAid)
      perfil[14] = '1';
    else if (!temTrilha2)
      perfil[14] = '0';
    else
      perfil[14] = ExigePinServico(trilha) ? '1' : '0';
    Coloca(&perfil, 16, "01");
    char parcelas[16];
    // Two digits, to fit positions 18 and 19: 6 instalments are written as "06".
    snprintf(parcelas, sizeof parcelas, "%02d", e->numeroParcelas);
    Coloca(&perfil, 18, std::string(parcelas, 2));
    flags.assign(11, '0');
    flags[0] = Bit(e->creditoVista)[0];
    flags[1] = Bit(e->parceladoJurosEstabelecimento)[0];
    flags[2] = Bit(e->parceladoJurosEmissor)[0];
    flags[5] = Bit(e->cancelamento)[0];
  }
  d->chaveBandeira = chave;
  char servico[4];
  // Also true for a chip card whose track was read without chip data, since a service code
  // starting with 2 or 6 is enough.
  const bool cartaoChip =
      chipAid || (temTrilha2 && CodigoServico(trilha, servico) &&
                  (servico[0] == '2' || servico[0] == '6'));
  if (cartaoChip) perfil[42] = '1';

  // The test of chave comes first so that no range is looked up without a brand.
  const bool conhecido = chave != 0 && BuscaFaixaBin(e, chave, cartao) != nullptr;
  // Track and card number are cleared once the last lookup is done, before either way out; the
  // reply below needs only the flags and the key derived from them.
  memset(trilha, 0, sizeof trilha);
  memset(cartao, 0, sizeof cartao);
  if (!conhecido) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Cartao Invalido", "S4", r);
    return;
  }

  uint8_t m[kTamResposta];
  memset(m, 0, sizeof m);
  memcpy(m, requisicao, PDV_TAM_HEADER);
  m[PDV_POS_TIPO_MSG] = 0;
  uint32_t n = PDV_TAM_HEADER;
  Item(m, &n, '1', perfil);
  Item(m, &n, '2', flags);
  if (temTrilha2) Item(m, &n, 'Q', "023103316103305");
  std::string coleta = "DPCHIP:2;SADQ:1;CONFPAN:1;FLAGCHIP:1;";
  if (temTrilha2 || chipAid) coleta += "AID:1;";
  Item(m, &n, '5', coleta);
  if (regraChip == 1) {
    // Written by hand instead of through Item: a 1, the long-item type, a 16-bit little-endian
    // length and the text. The length counts the leading "R" but not the item's own header.
    const std::string x = "R" + ItemChip(chave);
    m[n] = 1;
    m[n + 1] = ITEMPDV_TIPO_LONGO;
    QD_PutUInt16Le(m + n + 2, static_cast<uint16_t>(x.size()));
    memcpy(m + n + ITEMPDV_TAM_LONGO, x.data(), x.size());
    n += static_cast<uint32_t>(ITEMPDV_TAM_LONGO + x.size());
  }
  // The length field covers the items only, while EnviaMsgPdv is given the total with the header.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(m), static_cast<uint16_t>(n - PDV_TAM_HEADER));
  EnviaMsgPdv(m, static_cast<uint16_t>(n));
  memset(m, 0, sizeof m);
}

}  // namespace stone
