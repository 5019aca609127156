// consulta_log: the transaction-log query (consulta_log.h).
#include "consulta_log.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "audit_campos.h"
#include "bandeira_cartao.h"
#include "campos_decimais.h"
#include "catalogo.h"
#include "classes_caracteres.h"
#include "empresas_abertas.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "resposta_pdv.h"
#include "respostas_simples.h"
#include "saida_pdv.h"
#include "servicos.h"

namespace {

// Answers a PDV's request for one page of completed transactions by walking the day's log files
// and turning matching records into fixed-size items. TrataConsultaLog checks the fields, prepares
// the answer buffer and reads the start position from the key. ListaRegistros then pulls records
// through ProximoRegistroLog, which opens, reads and leaves files as the walk needs. The position
// structure is the state the steps share, and MontaItem writes it into each item as that item's
// key. It must be filled before the walk and closed after it, since a page can end in the middle
// of a file.
constexpr int kResultadoRecusa = 255;
constexpr int kResultadoSemItens = 1;
// A key carries an index into kRedeTipo, not a network number, so reordering the table would
// change where a key already handed out resumes.
constexpr uint32_t kTiposLog = 13;
constexpr int32_t kRedeBsl = 21;
// The network of each log type; 0: the "dat" file.
constexpr int32_t kRedeTipo[kTiposLog] = {0, 1, 4, 5, 6, 21, 47, 51, 77, 78, 82, 125, 160};
constexpr size_t kTamItemPdv = ITEMPDV_TAM_CURTO + CONSULTA_LOG_TAM_ITEM;
constexpr size_t kMaxMensagemPdv = 0xFFFF;
// Items of one answer: its protected form must keep to the 16-bit length.
constexpr size_t kMaxItensResposta =
    (kMaxMensagemPdv - PDV_TAM_HEADER - PROT_MAX_ACRESCIMO) / kTamItemPdv;

// Where a record keeps what the item takes: 214-byte records and network 21's 592-byte ones.
struct LayoutRegistro {
  // Also the distance between records: record n starts at n times this size.
  uint32_t tamanho;
  uint32_t pos_bytes_28;   // 6 bytes for item bytes 28-33
  uint32_t pos_rede;       // network byte
  uint32_t pos_empresa;    // merchant code
};
constexpr LayoutRegistro kLayoutPadrao = {214, 133, 140, 185};
// The three offsets lie 4 bytes further on than in the 214-byte layout: 137 for 133, 144 for 140,
// 189 for 185.
constexpr LayoutRegistro kLayoutBsl = {592, 137, 144, 189};
// Common to both layouts: the text fills bytes 19 to 28, directly followed by the state and the
// status.
constexpr uint32_t kPosTexto = 19, kTamTexto = 10, kPosEstado = 29, kPosStatus = 30;
constexpr uint8_t kEstadoConcluido = 2;

// Indexes the table unchecked, so the type must already be below kTiposLog; ProximoRegistroLog
// tests this before each use.
const LayoutRegistro &Layout(uint32_t tipo) {
  return kRedeTipo[tipo] == kRedeBsl ? kLayoutBsl : kLayoutPadrao;
}

// The remainder keeps the number to three digits, so it fits the 4 bytes with its terminator;
// network 5 gives "005".
void Extensao(uint32_t tipo, char ext[4]) {
  const int32_t rede = kRedeTipo[tipo];
  if (rede == 0)
    memcpy(ext, "dat", 4);
  else if (rede == kRedeBsl)
    memcpy(ext, "bsl", 4);
  else  // every network of the table has three digits
    snprintf(ext, 4, "%03u", static_cast<unsigned>(rede % 1000));
}

// Only the last four date digits enter the name: "20240315" with merchant "00001234", d = 0 and t
// = 1 gives "/morvo/log/empresas/00001234/log_0315.001".
void Caminho(const ConsultaLogPosicao *pos, const char *data, const char *empresa,
             char *caminho, size_t tam) {
  char ext[4];
  Extensao(pos->tipo, ext);
  if (pos->diretorio == 0)
    snprintf(caminho, tam, CONSULTA_LOG_EMPRESA, empresa, data + 4, ext);
  else
    snprintf(caminho, tam, CONSULTA_LOG_COMUM, data + 4, ext);
}

// The next file: (d, t) moves on, r back to 0.
void ProximoArquivo(ConsultaLogPosicao *pos) {
  FechaConsultaLog(pos);
  pos->registro = 0;
  // After type 12 of the merchant's directory comes type 0 of the common one; after type 12 there,
  // the directory becomes 2, which ends the walk.
  if (++pos->tipo >= kTiposLog) {
    pos->tipo = 0;
    ++pos->diretorio;
  }
}

// A file with records beyond the last one a key can name: the audit trail says how many the
// query leaves out.
void RegistraOmitidos(const ConsultaLogPosicao *pos, const char *caminho) {
  int64_t tamanho = 0;
  if (QD_FileGetSize(const_cast<QD_FILE **>(&pos->arquivo), &tamanho) != 0) return;
  const int64_t registros = tamanho / Layout(pos->tipo).tamanho;
  // The header counts as record 0, hence the -1: a file of 4100 records ends at number 4099, so 4
  // records (4096 to 4099) are left out.
  const int64_t omitidos = registros - 1 - CONSULTA_LOG_ULTIMO_REGISTRO;
  if (omitidos <= 0) return;
  char texto[PLAT_PATH_MAX + 96];
  int n = snprintf(texto, sizeof texto, "Consulta log: %lld registros nao listados em %s",
                   static_cast<long long>(omitidos), caminho);
  if (n < 0) return;
  // snprintf returns the length the full text would have had, so a truncated text is cut back to
  // what the buffer really holds.
  if (static_cast<size_t>(n) >= sizeof texto) n = static_cast<int>(sizeof texto - 1);
  GravaAuditCampos(CONSULTA_LOG_EVENTO_OMITIDOS, texto, n, static_cast<const void *>(nullptr));
}

// "001" for 0x20-0x2F ('#' "011"), "002" for 0x30-0x3F ('6', '7', ':' "012"), else "000".
const char *ClasseStatus(uint8_t s) {
  if (s >= 0x20 && s <= 0x2F) return s == '#' ? "011" : "001";
  if (s >= 0x30 && s <= 0x3F) return (s == '6' || s == '7' || s == ':') ? "012" : "002";
  return "000";
}

// Fills all 57 bytes. The position must already count this record, because the key written at the
// end has to resume after it.
void MontaItem(const ConsultaLogPosicao *pos, const uint8_t *reg,
               uint8_t item[CONSULTA_LOG_TAM_ITEM]) {
  const LayoutRegistro &l = Layout(pos->tipo);
  memcpy(item, reg + l.pos_empresa, 8);
  memcpy(item + 8, reg, 8);
  if (l.tamanho == kLayoutBsl.tamanho) {
    // In network 21's records these two 2-byte halves are stored the other way round, so they are
    // swapped to give the item one order.
    memcpy(item + 16, reg + 47, 2);
    memcpy(item + 18, reg + 45, 2);
  } else {
    memcpy(item + 16, reg + 45, 4);
  }
  memcpy(item + 20, reg + 12, 6);
  char codigo[2] = {'0', '0'};
  FormataCodigoRede(reg[l.pos_rede], codigo);
  memcpy(item + 26, codigo, 2);
  memcpy(item + 28, reg + l.pos_bytes_28, 6);
  // The text: 9 characters when longer than 8, else right-aligned with '0'.
  const size_t n = strnlen(reinterpret_cast<const char *>(reg + kPosTexto), kTamTexto);
  if (n > 8) {
    // A text filling all 10 bytes loses its last character here.
    memcpy(item + 34, reg + kPosTexto, 9);
  } else {
    memset(item + 34, '0', 9);
    // "12345" becomes "000012345", and an empty text leaves nine zeros.
    memcpy(item + 34 + 9 - n, reg + kPosTexto, n);
  }
  char campos[3 + 3 + CONSULTA_LOG_TAM_CHAVE + 1];
  // Status '6' (54) at d = 0, t = 5, r = 26 gives "054", "012" and the key "0000501a".
  snprintf(campos, sizeof campos, "%03u%s0%1u%03u%03x", static_cast<unsigned>(reg[kPosStatus]),
           ClasseStatus(reg[kPosStatus]), pos->diretorio, pos->tipo, pos->registro);
  // Copied through a local buffer because snprintf's terminator would fall one byte past the end
  // of the item.
  memcpy(item + 43, campos, 3 + 3 + CONSULTA_LOG_TAM_CHAVE);
}

// An empty field counts as zeros, so a blank sub-function passes.
bool SoZeros(const CampoPdv &c) {
  for (size_t i = 0; i < c.tamanho; ++i)
    if (c.texto[i] != '0') return false;
  return true;
}

// Checks the form only; a month or day out of range passes and names a file by those digits.
bool OitoDigitos(const CampoPdv &c) {
  return c.tamanho == 8 && SoDigitos(c.texto, 8);
}

void RespondeD(int resultado, const uint8_t *msg, RegPdv *pdv, const char *chave) {
  const char *texto = TextoCatalogo(chave);
  RespondePdvItens(resultado, msg, pdv, 1, static_cast<int>('D'),
                   static_cast<const void *>(texto), static_cast<int>(strlen(texto)));
}

// The items of the answer, after the header copied into `buffer`; false when the answer
// could not grow.
bool ListaRegistros(ConsultaLogPosicao *pos, const char *data, const char *empresa,
                    size_t maximo, uint8_t **buffer, uint32_t *total, size_t *capacidade,
                    size_t *itens) {
  uint8_t item[CONSULTA_LOG_TAM_ITEM];
  // Stopping right at the maximum leaves the position on the last item listed, so its key
  // continues with the record after it.
  while (*itens < maximo) {
    const int r = ProximoRegistroLog(pos, item, data, empresa);
    if (r < 0) break;
    if (r == 0) continue;
    const uint32_t antes = *total;
    *capacidade = IncluiItemPdv(buffer, total, *capacidade, 'P', item, sizeof item);
    // An unchanged total is how a failed append shows. The buffer is passed by address, so
    // pointers taken into it earlier must not be used after this call.
    if (*total == antes) return false;
    ++*itens;
  }
  return true;
}

}  // namespace

extern "C" {

// Writes *pos only once the whole key is accepted. It sets the file to null without closing it, so
// *pos must not hold an open file.
int LeChaveConsultaLog(const char chave[CONSULTA_LOG_TAM_CHAVE], ConsultaLogPosicao *pos) {
  if (chave == nullptr || pos == nullptr || chave[0] != '0') return 0;
  if (chave[1] != '0' && chave[1] != '1') return 0;
  uint64_t tipo = 0;
  uint32_t registro = 0;
  if (!LeDecimalFixo(chave + 2, 3, &tipo)) return 0;
  for (int i = 5; i < 8; ++i) {
    const char c = chave[i];
    uint32_t v;
    if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    // Three digits give at most 0xFFF; "01a" is 26. The key "00000000" starts the walk at record 1
    // of the first file.
    registro = registro * 16 + v;
  }
  if (tipo >= kTiposLog) return 0;
  pos->diretorio = static_cast<uint32_t>(chave[1] - '0');
  pos->tipo = static_cast<uint32_t>(tipo);
  pos->registro = registro;
  pos->arquivo = nullptr;
  return 1;
}

// May be called with no file open. The walk opens a file only when the handle is null, so moving
// to the next file depends on the handle being cleared here.
void FechaConsultaLog(ConsultaLogPosicao *pos) {
  if (pos != nullptr && pos->arquivo != nullptr) QD_FileClose(&pos->arquivo);
}

// Loops over files but reads at most one full record per call. A file that is absent, used up or
// unreadable just passes the walk to the next one.
int ProximoRegistroLog(ConsultaLogPosicao *pos, uint8_t item[CONSULTA_LOG_TAM_ITEM],
                       const char *data, const char *empresa) {
  if (pos == nullptr || item == nullptr || data == nullptr || empresa == nullptr) return -1;
  uint8_t reg[kLayoutBsl.tamanho];
  for (;;) {
    if (pos->diretorio > 1 || pos->tipo >= kTiposLog) return -1;
    char caminho[PLAT_PATH_MAX];
    Caminho(pos, data, empresa, caminho, sizeof caminho);
    if (pos->arquivo == nullptr) {
      // Read-only, so the query can never alter a log the modules keep writing.
      if (!PLAT_PathExists(caminho) ||
          QD_FileOpen(&pos->arquivo, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING,
                      nullptr) != 0) {
        pos->arquivo = nullptr;
        ProximoArquivo(pos);
        continue;
      }
    }
    // Tested before reading, since a higher number would need a fourth hexadecimal digit and break
    // the key's fixed length.
    if (pos->registro >= CONSULTA_LOG_ULTIMO_REGISTRO) {
      RegistraOmitidos(pos, caminho);
      ProximoArquivo(pos);
      continue;
    }
    const LayoutRegistro &l = Layout(pos->tipo);
    uint32_t lidos = 0;
    // The +1 steps past the last record read and, at r = 0, past the header: the first read is at
    // offset 214, or 592 for network 21. An incomplete record at the end counts as the end of the
    // file.
    if (QD_FileReadAt(&pos->arquivo, &lidos, reg, l.tamanho,
                      static_cast<int64_t>(pos->registro + 1) * l.tamanho) != 0 ||
        lidos != l.tamanho) {
      ProximoArquivo(pos);
      continue;
    }
    // Advanced before the record is judged, so a rejected one is not read again.
    ++pos->registro;
    if (reg[kPosEstado] != kEstadoConcluido || memcmp(reg + l.pos_empresa, empresa, 8) != 0)
      return 0;
    MontaItem(pos, reg, item);
    return 1;
  }
}

int TrataConsultaLog(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) {
  (void)capacidade;
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 1;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  // A version 3 request has its sub-function in field 2, others in field 1; the date, key and
  // maximum follow in order.
  const int primeiro = PdvVersao(h) == PDV_VERSAO_3 ? 2 : 1;  // a leading network field
  CampoPdv subfuncao{}, data{}, chave{}, maximo_campo{};
  if (ObtemCampoPdv(msg, tamanho, primeiro, &subfuncao) && !SoZeros(subfuncao)) {
    RespondeSubFuncaoInvalida(msg, tamanho, pdv);
    return 1;
  }
  // The date names the file (its MMDD), so only 8 digits pass.
  if (!ObtemCampoPdv(msg, tamanho, primeiro + 1, &data) || !OitoDigitos(data)) {
    RespondeD(kResultadoRecusa, msg, pdv, "MsgDataInvalida");
    return 1;
  }
  if (!ObtemCampoPdv(msg, tamanho, primeiro + 2, &chave) ||
      chave.tamanho != CONSULTA_LOG_TAM_CHAVE) {
    RespondeD(kResultadoRecusa, msg, pdv, "MsgChaveInvalida");
    return 1;
  }
  // A missing or zero maximum means as many as allowed. "1000000" is read as 100000, which is
  // still above the limit and so is capped.
  uint64_t maximo = 0;
  if (ObtemCampoPdv(msg, tamanho, primeiro + 3, &maximo_campo)) {
    // Past leading zeros, six digits already exceed the largest count.
    size_t i = 0;
    while (i < maximo_campo.tamanho && maximo_campo.texto[i] == '0') ++i;
    LeDecimalPrefixo(maximo_campo.texto + i,
                     static_cast<uint32_t>(std::min<size_t>(maximo_campo.tamanho - i, 6)), &maximo);
  }
  if (maximo == 0 || maximo > CONSULTA_LOG_MAX_ITENS) maximo = CONSULTA_LOG_MAX_ITENS;
  // This is the limit that takes effect: with at least 57 bytes an item, 65535 bytes hold no more
  // than 1149 items.
  if (maximo > kMaxItensResposta) maximo = kMaxItensResposta;

  char data_texto[9], empresa[9];
  memcpy(data_texto, data.texto, 8);
  data_texto[8] = '\0';
  memcpy(empresa, h->empresa, 8);
  empresa[8] = '\0';

  // The answer: the request's header with result 0 and no data, then the items; sized for
  // them all, with the room its sending needs.
  size_t capacidade_resposta = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER +
                               maximo * kTamItemPdv + RESPOSTA_FOLGA_ENVIO;
  uint8_t *buffer = static_cast<uint8_t *>(AlocaMemoria(capacidade_resposta));
  if (buffer == nullptr) {
    RespondeD(kResultadoRecusa, msg, pdv, "MsgSemMemoria");
    return 1;
  }
  // The buffer holds the element prefix, the header and then the items; `total` counts the prefix
  // too.
  memcpy(buffer + PDV_TAM_PREFIXO_ELEMENTO, msg, PDV_TAM_HEADER);
  HeaderPdv *resposta = reinterpret_cast<HeaderPdv *>(buffer + PDV_TAM_PREFIXO_ELEMENTO);
  resposta->tipo_msg = 0;
  PdvDefineTamDados(resposta, 0);
  QD_PutUInt16Le(buffer, PDV_TAM_HEADER);
  uint32_t total = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;

  size_t itens = 0;
  bool cresceu = true;
  ConsultaLogPosicao pos{};
  // A merchant code that may not name a path finds no files.
  if (CodigoEmpresaValido(empresa) &&
      LeChaveConsultaLog(chave.texto, &pos))
    cresceu = ListaRegistros(&pos, data_texto, empresa, maximo, &buffer, &total,
                             &capacidade_resposta, &itens);
  FechaConsultaLog(&pos);

  // A failed append drops the items already gathered: the PDV gets a refusal, not a partial page.
  if (!cresceu)
    RespondeD(kResultadoRecusa, msg, pdv, "MsgSemMemoria");
  else if (itens == 0)
    RespondeD(kResultadoSemItens, msg, pdv, "MsgSemPendencia");
  else
    EnviaRespostaServico(pdv, buffer, total, capacidade_resposta);
  // The buffer stays owned here on all three paths, including after the answer was sent.
  LiberaMemoria(buffer);
  return 1;
}

void InstalaConsultaLog(void) { ServicosTilbex.TrataConsultaLog = TrataConsultaLog; }

}  // extern "C"
