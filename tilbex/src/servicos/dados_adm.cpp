// dados_adm: administrative data of the PDVs and its mirror-log records (dados_adm.h).
#include "dados_adm.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "audit_campos.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "espelho_tilbex.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_datetime.h"
#include "servicos.h"
#include "verifica_cartao.h"

namespace {

constexpr size_t kTamPrefixo = 4;          // "Adm:"
constexpr size_t kMinimoCampo = 22;        // the whole field is longer than 21 characters
constexpr size_t kTamData = 8;
constexpr size_t kTamHora = 6;
constexpr size_t kTamIdA = 20, kTamIdB = 20, kTamIdC = 20, kTamIdD = 40;
constexpr size_t kTamIdDCurto = 32;        // room for D in the short capture record
constexpr size_t kTamValorTabela = 15;     // field 4 and the table entries of an export
constexpr int32_t kSemValor = -1;

// Decimal value of the leading digits of a field; -1 when there is none or it is not positive.
int32_t ValorCampoTexto(const char *texto, size_t tam) {
  uint64_t valor = 0;
  LeDecimalPrefixo(texto, static_cast<uint32_t>(std::min<size_t>(tam, 9)), &valor);
  return valor == 0 ? kSemValor : static_cast<int32_t>(valor);
}

// 8 characters that are a calendar date written as `formato` (QD_TimeParse); the caller has
// seen that its fields are digits (the parser alone would also take a sign).
bool DataValida(const char *data, const char *formato) {
  struct tm lida {};
  return QD_TimeParse(data, kTamData, formato, &lida, QD_TIMEPARSE_RANGES) ==
         static_cast<int>(kTamData);
}

// The year-first form of a date as the PDV wrote it: a valid "DDMMYYYY" (fifth character '2')
// or "DD,MM,YY"; any other text is kept. A rewritten date never reads as either form again
// (its fifth character is the month's first digit, 0 or 1), so a second reading keeps it.
void DataAnoPrimeiro(const char *data, char saida[kTamData]) {
  if (data[4] == '2' && SoDigitos(data, kTamData) && DataValida(data, "%d%m%Y")) {
    memcpy(saida, data + 4, 4);
    memcpy(saida + 4, data + 2, 2);
    memcpy(saida + 6, data, 2);
  } else if (data[2] == ',' && data[5] == ',' && SoDigitos(data, 2) && SoDigitos(data + 3, 2) &&
             SoDigitos(data + 6, 2) && DataValida(data, "%d,%m,%y")) {
    memcpy(saida, "20", 2);
    memcpy(saida + 2, data + 6, 2);
    memcpy(saida + 4, data + 3, 2);
    memcpy(saida + 6, data, 2);
  } else {
    memcpy(saida, data, kTamData);
  }
}

// The text from *pos up to the next ';' when it has at most `maximo` characters (the ';' is
// passed); with `ate_fim` the end of the field ends the last part as well.
bool ProximaParte(const char *campo, size_t tam, size_t *pos, size_t maximo, bool ate_fim,
                  char *destino) {
  const char *inicio = campo + *pos;
  const size_t resta = tam - *pos;
  const void *fim = memchr(inicio, ';', resta);
  size_t n = fim != nullptr ? static_cast<size_t>(static_cast<const char *>(fim) - inicio) : resta;
  if ((fim == nullptr && !ate_fim) || n > maximo) return false;
  memcpy(destino, inicio, n);
  destino[n] = '\0';
  *pos += n + (fim != nullptr ? 1 : 0);
  return true;
}

// The parts of an "Adm:" field (`campo`, `tam` characters) into *adm; *pos_data the date's
// offset in the field when it was rewritten.
void LeCampoAdm(const char *campo, size_t tam, DadosAdmPdv *adm, size_t *pos_data) {
  size_t pos = kTamPrefixo;
  if (tam - pos < kTamData + 1 || campo[pos + kTamData] != ';') return;
  char data[kTamData];
  DataAnoPrimeiro(campo + pos, data);
  if (memcmp(data, campo + pos, kTamData) != 0 && pos_data != nullptr) *pos_data = pos;
  memcpy(adm->data, data, kTamData);
  adm->data[kTamData] = '\0';
  pos += kTamData + 1;
  if (tam - pos < kTamHora + 1 || campo[pos + kTamHora] != ';') return;
  memcpy(adm->hora, campo + pos, kTamHora);
  adm->hora[kTamHora] = '\0';
  pos += kTamHora + 1;
  if (!ProximaParte(campo, tam, &pos, kTamIdA, false, adm->id_a)) return;
  if (!ProximaParte(campo, tam, &pos, kTamIdD, false, adm->id_d)) return;
  if (!ProximaParte(campo, tam, &pos, kTamIdB, false, adm->id_b)) return;
  ProximaParte(campo, tam, &pos, kTamIdC, true, adm->id_c);
}

// One capture: the network (or the request's first field), the 4- and 6-character identifiers
// and the NSU; optionally a second network with its own three.
struct Captura {
  int32_t codigo;
  char id4[4];
  char id6[6];
  char nsu[6 + 1];
  int32_t segunda_rede;  // 0: none
  char id4_2[4];
  char id6_2[6];
  char nsu_2[6 + 1];
};

void Depura(const char *passo, const void *dados, size_t tam) {
  if (!DepuracaoDadosAdm()) return;
  GravaAuditCampos(DADOS_ADM_EVENTO_DEPURACAO, passo, static_cast<int>(strlen(passo)), dados,
                   static_cast<int>(tam), static_cast<const void *>(nullptr));
}

// Writes one capture record: terminal, identifiers, the PDV's address, the slot's
// administrative area (D in 32 bytes, or in 41 when it is longer than 32 characters) and the
// peripheral type.
void GravaCaptura(const RegPdv *pdv, int32_t codigo, const char id4[4], const char *id6,
                  const char nsu[7]) {
  uint8_t reg[DADOS_ADM_TAM_CAPTURA_LONGA] = {};
  const bool longo = strlen(pdv->adm.id_d) > kTamIdDCurto;
  uint8_t *p = reg;
  memcpy(p, pdv->terminal, REGPDV_TAM_CODIGO);
  p += REGPDV_TAM_CODIGO;
  memcpy(p, id4, 4);
  p += 4;
  memcpy(p, id6 != nullptr ? id6 : "000000", 6);
  p += 6;
  memcpy(p, &pdv->ip, 4);  // as the connection layer keeps it
  p += 4;
  memcpy(p, pdv->adm.data, kTamData);
  p += kTamData;
  memcpy(p, pdv->adm.hora, kTamHora);
  p += kTamHora;
  memcpy(p, pdv->adm.id_a, kTamIdA + 1);
  p += kTamIdA + 1;
  memcpy(p, pdv->adm.id_b, kTamIdB + 1);
  p += kTamIdB + 1;
  memcpy(p, pdv->adm.id_c, kTamIdC + 1);
  p += kTamIdC + 1;
  const size_t tam_d = longo ? kTamIdD + 1 : kTamIdDCurto;
  memcpy(p, pdv->adm.id_d, tam_d);
  p += tam_d;
  QD_PutUInt32Le(p, static_cast<uint32_t>(pdv->tipo_periferico));
  p += 4;
  const uint32_t tam = static_cast<uint32_t>(p - reg);
  GravaEspelhoLogRede(1, longo ? DADOS_ADM_CODIGO_CAPTURA_LONGA : DADOS_ADM_CODIGO_CAPTURA,
                      codigo, "********", pdv->empresa, nsu, reg, tam);
}

void GravaCapturas(const RegPdv *pdv, const Captura *c, int n) {
  for (int i = 0; i < n; ++i) {
    GravaCaptura(pdv, c[i].codigo, c[i].id4, c[i].id6, c[i].nsu);
    if (c[i].segunda_rede > 0)
      GravaCaptura(pdv, c[i].segunda_rede, c[i].id4_2, c[i].id6_2, c[i].nsu_2);
  }
}

void CopiaNsu(char nsu[7], const uint8_t *origem) {
  memcpy(nsu, origem, 6);
  nsu[6] = '\0';
}

// The capture entry of one reply item, when it gives one; `fim` set when the walk stops after
// it.
bool CapturaItem(int32_t rede, uint8_t tipo, const uint8_t *d, size_t n, Captura *c, bool *fim) {
  *c = Captura{};
  if (tipo == 'h') {
    uint64_t sub = 0, codigo = 0;
    if (n < 37 || !LeDecimalFixo(reinterpret_cast<const char *>(d), 2, &sub)) return false;
    if (sub < 1 || sub > 4 ||
        !LeDecimalFixo(reinterpret_cast<const char *>(d + 34), 3, &codigo))
      return false;
    c->codigo = static_cast<int32_t>(codigo);
    memcpy(c->id4, d + 6, 4);
    memcpy(c->id6, d + 10, 6);
    CopiaNsu(c->nsu, d + 28);
    return true;
  }
  if (tipo == 'H') {
    *fim = true;
    if (n < 83) return false;
    c->codigo = rede;
    memcpy(c->id4, d + 2, 4);
    memcpy(c->id6, d + 6, 6);
    CopiaNsu(c->nsu, d + 77);
    return true;
  }
  // 'A' of the networks 46, 106 and 107 whose length byte is above 170 (n above 169).
  if (tipo == 'A' && (rede == 46 || rede == 106 || rede == 107) && n + 1 > 170) {
    *fim = true;
    c->codigo = rede;
    memcpy(c->id4, d + 87, 4);
    memcpy(c->id6, d + 91, 6);
    CopiaNsu(c->nsu, d + 162);
    int32_t segunda = 0;
    if (SoDigitos(reinterpret_cast<const char *>(d + 77), 6) &&
        ValorCampoTexto(reinterpret_cast<const char *>(d + 77), 6) > 0 &&
        ConverteCodigoRede(reinterpret_cast<const char *>(d + 83), &segunda) && segunda > 0) {
      c->segunda_rede = segunda;
      memcpy(c->id4_2, d + 2, 4);
      memcpy(c->id6_2, d + 6, 6);
      CopiaNsu(c->nsu_2, d + 77);
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int32_t LeDadosAdm(uint8_t codigo_trn, const uint8_t *dados, size_t tamanho, DadosAdmPdv *adm,
                   size_t *pos_data) {
  if (pos_data != nullptr) *pos_data = SIZE_MAX;
  if (dados == nullptr) return kSemValor;
  size_t pos = 0;
  CampoPdv primeiro, segundo, terceiro;
  if (!ProximoCampoPdv(dados, tamanho, &pos, &primeiro)) return kSemValor;
  const int32_t valor = ValorCampoTexto(primeiro.texto, primeiro.tamanho);
  const size_t inicio_segundo = pos;
  if (!ProximoCampoPdv(dados, tamanho, &pos, &segundo)) return valor;
  Depura("P1", segundo.texto, segundo.tamanho);
  if (segundo.tamanho < kTamPrefixo || strncasecmp(segundo.texto, "Adm:", kTamPrefixo) != 0)
    return valor;
  if (codigo_trn == 0xF0 && ProximoCampoPdv(dados, tamanho, &pos, &terceiro) &&
      ValorCampoTexto(terceiro.texto, terceiro.tamanho) == 26)
    return valor;
  if (segundo.tamanho < kMinimoCampo) return valor;
  DadosAdmPdv lido{};
  size_t pos_campo = SIZE_MAX;
  LeCampoAdm(segundo.texto, segundo.tamanho, adm != nullptr ? adm : &lido, &pos_campo);
  if (pos_campo != SIZE_MAX && pos_data != nullptr) *pos_data = inicio_segundo + pos_campo;
  return valor;
}

int32_t SeparaDadosAdm(uint8_t codigo_trn, uint8_t *dados, size_t tamanho, RegPdv *pdv) {
  DadosAdmPdv lido{};
  DadosAdmPdv *adm = pdv != nullptr ? &pdv->adm : &lido;
  size_t pos_data = SIZE_MAX;
  const int32_t valor = LeDadosAdm(codigo_trn, dados, tamanho, adm, &pos_data);
  if (pos_data != SIZE_MAX) memcpy(dados + pos_data, adm->data, kTamData);
  return valor;
}

int TemDadosAdm(const DadosAdmPdv *adm) {
  return adm != nullptr &&
         (adm->data[0] != '\0' || adm->id_b[0] != '\0' || adm->id_d[0] != '\0');
}

void TrataExportacaoAdm(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, tamanho);
  uint8_t reg[DADOS_ADM_TAM_EXPORTACAO] = {};
  memcpy(reg + 2, h->empresa, PDV_TAM_EMPRESA);
  memcpy(reg + 10, h->terminal, PDV_TAM_TERMINAL);
  DadosAdmPdv adm{};
  LeDadosAdm(h->Codigo_trn, dados, tam, &adm, nullptr);
  memcpy(reg + 18, adm.data, kTamData);
  memcpy(reg + 26, adm.hora, kTamHora);

  size_t pos = 0;
  CampoPdv campo;
  for (int i = 0; i < 3; ++i)  // fields 1 to 3
    if (!ProximoCampoPdv(dados, tam, &pos, &campo)) return;
  // Field 3 must be 0 (digits whose value is not positive).
  if (campo.tamanho == 0 || !SoDigitos(campo.texto, campo.tamanho) ||
      ValorCampoTexto(campo.texto, campo.tamanho) != kSemValor)
    return;
  if (!ProximoCampoPdv(dados, tam, &pos, &campo)) return;
  auto copia_alinhada = [](uint8_t *destino, const CampoPdv &c) {
    memset(destino, '0', kTamValorTabela);
    if (c.tamanho <= kTamValorTabela)
      memcpy(destino + kTamValorTabela - c.tamanho, c.texto, c.tamanho);
  };
  copia_alinhada(reg + 87, campo);
  uint16_t copiados = 0;
  if (ProximoCampoPdv(dados, tam, &pos, &campo)) {
    const int32_t n = ValorCampoTexto(campo.texto, campo.tamanho);
    while (copiados < n && copiados < DADOS_ADM_MAX_TABELA &&
           ProximoCampoPdv(dados, tam, &pos, &campo)) {
      copia_alinhada(reg + 104 + copiados * kTamValorTabela, campo);
      ++copiados;
    }
  }
  QD_PutUInt16Le(reg + 102, copiados);
  GravaEspelhoLog(1, DADOS_ADM_CODIGO_EXPORTACAO, nullptr, reg, sizeof reg);
}

int GravaEspelhoCapturaRequisicao(RegPdv *pdv, uint8_t *msg, int32_t tamanho) {
  if (pdv == nullptr || msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return -1;
  Depura("P3.2", pdv, sizeof *pdv);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, tamanho);
  const int32_t codigo = SeparaDadosAdm(h->Codigo_trn, dados, tam, pdv);
  if (codigo < 0 || !TemDadosAdm(&pdv->adm)) return -1;
  CampoPdv terceiro;
  if (!ObtemCampoPdv(msg, tamanho, 3, &terceiro) || terceiro.tamanho < 12) return -1;
  char nsu[7];
  CopiaNsu(nsu, reinterpret_cast<const uint8_t *>(terceiro.texto) + 4);
  GravaCaptura(pdv, codigo, terceiro.texto, nullptr, nsu);
  return 0;
}

void GravaEspelhoCapturaResposta(int32_t rede, const uint8_t *elemento, uint32_t total,
                                 RegPdv *pdv) {
  if (pdv == nullptr || elemento == nullptr) return;
  Depura("P3.1", pdv, sizeof *pdv);
  if (!ConfiguracaoTilbex.sempre_exporta_registro_adm && !TemDadosAdm(&pdv->adm)) return;
  const size_t cabeca = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  if (total < cabeca) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  size_t tam = PdvTamDados(h);
  if (tam > total - cabeca) tam = total - cabeca;
  const uint8_t *dados = elemento + cabeca;

  Captura capturas[DADOS_ADM_MAX_CAPTURAS];
  int n = 0;
  bool fim = false;
  ItemPdvInfo item;
  for (size_t pos = 0; n < DADOS_ADM_MAX_CAPTURAS && !fim && ItemPdvLe(dados, tam, pos, &item);
       pos += item.tamanho) {
    if (item.tipo == ITEMPDV_TIPO_LONGO) continue;  // the inner type of a long item is not read
    if (CapturaItem(rede, item.tipo, dados + item.conteudo, item.tam_conteudo, &capturas[n],
                    &fim))
      ++n;
  }
  GravaCapturas(pdv, capturas, n);
}

void InstalaDadosAdm(void) {
  ServicosTilbex.SeparaDadosAdm = SeparaDadosAdm;
  ServicosTilbex.TrataExportacaoAdm = TrataExportacaoAdm;
  ServicosTilbex.GravaEspelhoCapturaRequisicao = GravaEspelhoCapturaRequisicao;
  ServicosTilbex.GravaEspelhoCapturaResposta = GravaEspelhoCapturaResposta;
}

}  // extern "C"
