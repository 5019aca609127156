// The BIN list of a company and its unsolicited push to the PDV interface manager.
#include <stdio.h>
#include <string.h>

#include "funcoes_cartao.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "respostas_pdv.h"
#include "tabelas_stone.h"
#include "tracebasico.h"

namespace stone {

// A macro rather than a function, so that __func__ and __LINE__ name the place that traces.
// kCategoria is looked up at each use, so it may be declared further down.
#define TRACE_BINS(...)                                                                     \
  TraceGravaAuditFormatado(kCategoria, __func__, "bins_stone", __LINE__, REGAUDIT_TIPO_ORIGEM, \
                           __VA_ARGS__)

namespace {

const char kCategoria[] = "stone/bins";
const uint32_t kTamHeader = 30;
const uint32_t kTamItemBin = 22;  // tag, 10 characters, '-', 10 characters
const uint8_t kCodigoTabelaBins = 0xFE;
const char kItemVersoes[] = "1;2;3;";

// Writes a length byte counting type and data, then the type, then the data without a NUL. Three
// characters of data give length 4 and 5 bytes written. The length byte limits the data to 254
// characters, and the caller must provide the room.
uint32_t Item(uint8_t *saida, char tipo, const char *dados, uint32_t tamanho) {
  saida[0] = static_cast<uint8_t>(tamanho + 1);
  saida[1] = static_cast<uint8_t>(tipo);
  memcpy(saida + 2, dados, tamanho);
  return tamanho + 2;
}

}  // namespace

uint32_t MontaListaBins(const RegEmpresaStone *empresa, uint8_t *saida,
                        uint32_t tamanho) {
  if (empresa == nullptr || saida == nullptr) return 0;
  const TabelasEmpresaStone &t = empresa->tabelas;
  if (t.linhasBins == nullptr || t.quantidadeBins == 0) {
    TRACE_BINS("Tabela de bins indefinida na empresa %.8s", empresa->codigo);
    return 0;
  }
  uint32_t escritos = 0;
  for (uint16_t i = 0; i < t.quantidadeBins; ++i) {
    // An item takes 23 bytes (length, type, 21 characters), so holding back 35 keeps it inside the
    // buffer. Adding on the left avoids an unsigned subtraction that would wrap for a small
    // buffer.
    if (escritos + 35 >= tamanho) {
      TRACE_BINS("AVISO: Buffer de BINs lotado, nao foi possivel enviar todos os BINs!");
      break;
    }
    const char *linha = t.linhasBins + i * TAM_LINHA_BIN;
    char id[4];
    // Characters 20 to 22 of the line are the product code, copied out to get a NUL-terminated key
    // for the lookup.
    memcpy(id, linha + 20, 3);
    id[3] = '\0';
    const char *bandeira = BuscaBandeiraCodigo(empresa, id);
    if (bandeira == nullptr) {
      TRACE_BINS("Produto nao encontrado na empresa %.8s", empresa->codigo);
      continue;
    }
    if (!FiltraBandeiraMultiBandeira(empresa, bandeira)) continue;
    char tipo;
    if (bandeira[23] == '2') {
      tipo = 'c';
    } else if (bandeira[23] == '1' || bandeira[23] == '3') {
      tipo = 'd';
    } else {
      TRACE_BINS("Tipo de produto fora do range definido na empresa %.8s", empresa->codigo);
      continue;
    }
    char faixa[kTamItemBin];
    memcpy(faixa, linha, 10);
    faixa[10] = '-';
    memcpy(faixa + 11, linha + 10, 10);
    escritos += Item(saida + escritos, tipo, faixa, kTamItemBin - 1);
  }
  if (escritos == 0) TRACE_BINS("Empresa %s sem bandeira direcionada", empresa->codigo);
  return escritos;
}

// Stands in when no range qualifies: length 14, type 'c' and 13 characters, 15 bytes that the
// caller must have room for.
uint32_t MontaListaBinsVazia(uint8_t *saida) {
  return Item(saida, 'c', "000000-000000", 13);
}

void VerificaMultiBandeira(RegEmpresaStone *empresa) {
  if (empresa == nullptr) return;
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/multibandeira.ini",
           empresa->codigo);
  const bool tem = QD_InifileExists(PathRelativoRaiz(caminho)) ||
                   QD_InifileExists(PathRelativoRaiz("/morvo/./config/multibandeira.ini"));
  empresa->multiBandeira = tem ? 1 : 0;
  if (tem)
    TRACE_BINS("Empresa %s tratando multi bandeira", empresa->codigo);
  else
    TRACE_BINS("Empresa %s nao tem arquivo multibandeira", empresa->codigo);
}

void EnviaTabelaBinsPdv(RegEmpresaStone *empresa) {
  if (empresa == nullptr) return;
  // Must come before MontaListaBins, which hands this same record to the brand filter.
  VerificaMultiBandeira(empresa);
  static const uint32_t kTamVersoes = sizeof kItemVersoes - 1 + 2;
  auto *m = static_cast<uint8_t *>(QD_MemMallocZero(kTamHeader + kTamVersoes + TAM_LISTA_BINS));
  if (m == nullptr) return;
  uint8_t *itens = m + kTamHeader;
  uint32_t n = Item(itens, 'y', kItemVersoes, sizeof kItemVersoes - 1);
  const uint32_t bins = MontaListaBins(empresa, itens + n, TAM_LISTA_BINS);
  n += bins != 0 ? bins : MontaListaBinsVazia(itens + n);
  m[3] = kCodigoTabelaBins;
  memcpy(m + 20, empresa->codigo, 8);
  // This length counts the items without the 30 header bytes, while the send below counts both.
  // With an empty list n is 8 + 15 = 23, and 53 bytes are sent.
  QD_PutUInt16Le(m + 28, static_cast<uint16_t>(n));
  EnviaMsgPdv(m, static_cast<uint16_t>(kTamHeader + n));
  QD_MemFree(m);
}

}  // namespace stone
