/*
 * Decides whether a request should go to another network and, when it should, rewrites it in place
 * for that network. The data area is split into NUL-ended fields, and a request of the expected
 * form has its card characters passed to the routing plug-in. The answer and the state of the
 * networks then decide between leaving the request alone and rebuilding its fields in a temporary
 * block, copied back once complete. Audit records are written from masked copies, the first before
 * any change to the request. Field positions are offsets into the original layout, so after a
 * rewrite the card's place is worked out again.
 */
#include "roteamento_externo.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audit_campos.h"
#include "campos_decimais.h"
#include "configuracao.h"
#include "mascara.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "servicos.h"

namespace {

constexpr int kCamposForma = 9;
constexpr size_t kTamNono = 48;
// Counted from 0. The card ends at 31 + 14 = 45, inside a ninth field whose length has been
// checked to be 48.
constexpr size_t kInicioCartao = 31;  // characters 32 to 45 of the ninth field
constexpr size_t kTamCartao = 14;
constexpr size_t kCartaoVisivel = 6;
constexpr char kPeriferico[] = "PERIFERICO:";
constexpr size_t kTamPeriferico = sizeof kPeriferico - 1;
// Ten characters, one fewer than "PERIFERICO:", so the ':' and the value after it stay and the
// field keeps its length.
constexpr char kTroca[] = "XxXxXxXxXx";
// Copied with its NUL, which ends the field: 14 bytes.
constexpr char kUltimo[] = "PERIFERICO:01";

struct Campo {
  size_t inicio;  // offset in the data area
  size_t tamanho;
};

// Event record of two fields: the network (4 bytes) and a masked copy of the request. `cartao`
// is the offset of the card characters in the message, or 0 when there are none.
void GravaEvento(int evento, int32_t rede, const uint8_t *msg, int32_t tamanho, size_t cartao) {
  // The record is best effort: with no bytes or no memory it is skipped and the routing goes on.
  if (tamanho <= 0) return;
  const size_t total = static_cast<size_t>(tamanho);
  uint8_t *copia = static_cast<uint8_t *>(malloc(total));
  if (copia == nullptr) return;
  memcpy(copia, msg, total);
  MascaraDadosCartao(copia, tamanho);
  // The general card rules run first; this then covers the last 8 of the 14 card characters
  // whether or not those rules recognised them. The test keeps the mask inside the copy.
  if (cartao > 0 && cartao + kTamCartao <= total)
    MascaraCampoInteiro(reinterpret_cast<char *>(copia + cartao + kCartaoVisivel),
                        static_cast<int32_t>(kTamCartao - kCartaoVisivel));
  uint8_t numero[4];
  QD_PutUInt32Le(numero, static_cast<uint32_t>(rede));
  GravaAuditCampos(evento, numero, static_cast<int>(sizeof numero), copia, tamanho,
                   static_cast<const void *>(nullptr));
  QD_MemWipe(copia, total);
  free(copia);
}

// The decimal value of a field, -1 when it is not a number of 1 to 9 digits.
int32_t ValorCampo(const uint8_t *dados, const Campo &c) {
  // Nine digits give at most 999999999, which fits int32_t.
  if (c.tamanho == 0 || c.tamanho > 9) return -1;
  uint64_t v = 0;
  if (!LeDecimalFixo(reinterpret_cast<const char *>(dados + c.inicio),
                     static_cast<uint32_t>(c.tamanho), &v))
    return -1;
  return static_cast<int32_t>(v);
}

// The first "PERIFERICO:" (any case) in the bytes; -1 when none.
long ProcuraPeriferico(const uint8_t *bytes, size_t tamanho) {
  // Adding to i, rather than subtracting from tamanho, keeps the limit right when there are fewer
  // than 11 bytes.
  for (size_t i = 0; i + kTamPeriferico <= tamanho; ++i)
    if (strncasecmp(reinterpret_cast<const char *>(bytes + i), kPeriferico, kTamPeriferico) == 0)
      return static_cast<long>(i);
  return -1;
}

// Rewrites the request for network 190; false (request untouched) when it would not fit.
bool Reescreve(uint8_t *msg, int32_t *tamanho, int32_t capacidade, const Campo campos[],
               size_t tam_dados) {
  uint8_t *dados = msg + PDV_TAM_HEADER;
  const Campo &nono = campos[kCamposForma - 1];
  size_t resto_inicio = nono.inicio + nono.tamanho + 1;
  // When the ninth field runs to the end of the data with no NUL, the offset above is one past the
  // end; without this the subtraction below would wrap.
  if (resto_inicio > tam_dados) resto_inicio = tam_dados;
  const size_t tam_resto = tam_dados - resto_inicio;
  // An unterminated last field needs a NUL added, or "PERIFERICO:01" would be joined to it.
  const bool resto_aberto = tam_resto > 0 && dados[tam_dados - 1] != '\0';
  // Must match the copying below byte for byte. With "AB" and "C" as fields 1 and 2 and nothing
  // after the ninth: 4 + 1 + 1 + 2 + 48 + 1 + 14 = 71.
  const size_t novo = campos[1].inicio + campos[1].tamanho + 1 + 1 + 2 + nono.tamanho + 1 +
                      tam_resto + (resto_aberto ? 1 : 0) + sizeof kUltimo;
  // The header holds the data size in 16 bits, and the result must also fit the caller's buffer.
  // All failures come before msg is written, so false means it is untouched.
  if (novo > 0xFFFF || static_cast<int64_t>(PDV_TAM_HEADER + novo) > capacidade) return false;
  // Built apart because the new layout overlaps the fields it is copied from.
  uint8_t *saida = static_cast<uint8_t *>(malloc(novo));
  if (saida == nullptr) return false;
  // Takes fields 1 and 2 together with the NUL between them.
  size_t n = campos[1].inicio + campos[1].tamanho;
  memcpy(saida, dados, n);
  saida[n++] = '\0';
  saida[n++] = '\0';
  saida[n++] = '3';
  saida[n++] = '\0';
  memcpy(saida + n, dados + nono.inicio, nono.tamanho);
  n += nono.tamanho;
  saida[n++] = '\0';
  const size_t resto = n;
  memcpy(saida + n, dados + resto_inicio, tam_resto);
  n += tam_resto;
  if (resto_aberto) saida[n++] = '\0';
  // The search covers the fields after the ninth, so neither the kept fields nor the one appended
  // next can be altered.
  const long achou = ProcuraPeriferico(saida + resto, tam_resto);
  if (achou >= 0) memcpy(saida + resto + achou, kTroca, sizeof kTroca - 1);
  memcpy(saida + n, kUltimo, sizeof kUltimo);
  n += sizeof kUltimo;
  memcpy(dados, saida, n);
  QD_MemWipe(saida, novo);
  free(saida);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  h->Codigo_trn = ROTEAMENTO_EXTERNO_CODIGO;
  QD_PutUInt16Le(h->tam_dados, static_cast<uint16_t>(n));
  *tamanho = static_cast<int32_t>(PDV_TAM_HEADER + n);
  return true;
}

}  // namespace

extern "C" {

int32_t ConsultaRoteamentoExterno(int32_t rede, uint8_t *msg, int32_t *tamanho,
                                  int32_t capacidade) {
  if (msg == nullptr || tamanho == nullptr || *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return rede;
  const size_t tam_dados = TamanhoDadosPresentes(msg, *tamanho);
  const uint8_t *dados = msg + PDV_TAM_HEADER;

  Campo campos[kCamposForma] = {};
  int n_campos = 0;
  // Empty fields count. A NUL at the very end does not open another field, and a last field
  // without one runs to the end of the data.
  for (size_t pos = 0; pos < tam_dados && n_campos < kCamposForma;) {
    const void *fim = memchr(dados + pos, '\0', tam_dados - pos);
    const size_t tam = fim != nullptr
                           ? static_cast<size_t>(static_cast<const uint8_t *>(fim) - (dados + pos))
                           : tam_dados - pos;
    campos[n_campos++] = Campo{pos, tam};
    pos += tam + 1;
  }
  // The count is tested first, so the values are read when all nine fields exist.
  const bool forma = n_campos == kCamposForma && ValorCampo(dados, campos[2]) == 25 &&
                     ValorCampo(dados, campos[6]) == 20 &&
                     campos[kCamposForma - 1].tamanho == kTamNono;
  // An offset of 0 tells GravaEvento there is no card; a real one lies beyond the header.
  const size_t cartao =
      forma ? PDV_TAM_HEADER + campos[kCamposForma - 1].inicio + kInicioCartao : 0;
  // Written before the form is checked, so requests that go on unchanged are recorded too.
  GravaEvento(ROTEAMENTO_EXTERNO_EVENTO_CONSULTA, rede, msg, *tamanho, cartao);
  if (!forma) return rede;

  char copia[kTamCartao + 1];
  memcpy(copia, msg + cartao, kTamCartao);
  copia[kTamCartao] = '\0';
  int32_t resposta = ServicosTilbex.ConsultaRoteamentoPlugin(1, rede, copia, nullptr, 0);
  // The plug-in's 55 is turned into 190 while that network has not been started, which leads to
  // the rewrite below.
  if (resposta == 55 && !RedeFoiIniciada(55)) resposta = ROTEAMENTO_EXTERNO_REDE;
  // Comes after the plug-in call, which therefore sees 170. It changes the destination but does
  // not trigger the rewrite, and it applies to requests that passed the form check.
  if (rede == 170 && !RedeFoiIniciada(170)) rede = ROTEAMENTO_EXTERNO_REDE;
  if (resposta == ROTEAMENTO_EXTERNO_REDE) {
    if (Reescreve(msg, tamanho, capacidade, campos, tam_dados)) {
      // The ninth field is now the fifth, behind "", "3" and fields 1 and 2.
      const size_t cartao_novo =
          PDV_TAM_HEADER + campos[1].inicio + campos[1].tamanho + 1 + 1 + 2 + kInicioCartao;
      GravaEvento(ROTEAMENTO_EXTERNO_EVENTO_DESVIO, ROTEAMENTO_EXTERNO_REDE, msg, *tamanho,
                  cartao_novo);
      rede = ROTEAMENTO_EXTERNO_REDE;
    } else {
      // No room for the longer request: it goes as it came, and the audit shows it.
      GravaEvento(ROTEAMENTO_EXTERNO_EVENTO_CONSULTA, rede, msg, *tamanho, cartao);
    }
  }
  // The card copy is cleared on the one path that filled it; the earlier returns come before it
  // exists.
  QD_MemWipe(copia, sizeof copia);
  return rede;
}

void InstalaRoteamentoExterno(void) {
  ServicosTilbex.ConsultaRoteamentoExterno = ConsultaRoteamentoExterno;
}

}  // extern "C"
