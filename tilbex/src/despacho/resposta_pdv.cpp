// resposta_pdv: the manager's own answers to a PDV.
#include "resposta_pdv.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "audit.h"
#include "conexoes.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "saida_pdv.h"
#include "servicos_rede.h"

namespace {

constexpr int kEventoResposta = 49;
constexpr int32_t kMaxMensagem = 0xFFFF;  // the length word's limit

std::once_flag g_audit_iniciado;

// An answer bound for a re-entry queue (rede_reentrada above 0) stays unprotected, whatever
// nao_protege says; for a PDV, any non-zero nao_protege turns protection off.
bool ProtegeResposta(const RegPdv *pdv) {
  return pdv->rede_reentrada <= 0 && pdv->nao_protege == 0;
}

// Copies [length word][message] into a new block with room for the protection and the NAC
// header, protects it for a PDV and sends it.
int ProtegeEEnvia(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv) {
  // The margin is reserved up front because both CodificaMsgPdv and EnviaRespostaPdv work inside
  // this one block and may lengthen the message.
  int32_t capacidade = tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO) +
                       RESPOSTA_FOLGA_ENVIO;
  uint8_t *envio = static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(capacidade)));
  if (envio == nullptr) {
    ConsoleConexoes("Resposta PDV sem memoria (%d bytes)\n", capacidade);
    return ENOMEM;
  }
  memcpy(envio + PDV_TAM_PREFIXO_ELEMENTO, mensagem, static_cast<size_t>(tamanho));
  if (ProtegeResposta(pdv)) {
    // Protection returns a new length, so the length word below can only be written after it.
    tamanho = CodificaMsgPdv(envio + PDV_TAM_PREFIXO_ELEMENTO, tamanho, pdv->flags_protecao);
  }
  QD_PutUInt16Le(envio, static_cast<uint16_t>(tamanho));
  int rc = EnviaRespostaPdv(pdv, envio, tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                            capacidade);
  LiberaMemoria(envio);
  return rc;
}

}  // namespace

extern "C" {

// Builds the answer front to back over the request's data area and changes the header last,
// keeping its other fields as the PDV sent them. ProtegeEEnvia then works on a copy, so the growth
// from protection never needs room in the request buffer.
int RespondePdvTexto(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                     const char *codigo, const char *texto) {
  if (requisicao == nullptr || pdv == nullptr || codigo == nullptr || texto == nullptr)
    return EINVAL;
  size_t tam_texto = strlen(texto);
  // The item's length byte counts the type character as well as the text: 254 + 1 = 255 is the
  // most one byte holds.
  if (tam_texto > RESPOSTA_MAX_TEXTO) return EINVAL;
  int32_t tam_dados = static_cast<int32_t>(tam_texto) + RESPOSTA_TAM_FIXO_TEXTO;
  int32_t tamanho = static_cast<int32_t>(PDV_TAM_HEADER) + tam_dados;
  // Checked before the first write, so a refused call leaves the request intact. A 10-character
  // text needs 30 + 10 + 89 = 129 bytes.
  if (capacidade < tamanho) {
    ConsoleConexoes("Resposta PDV nao cabe no buffer da requisicao (%d/%d)\n", tamanho,
                    capacidade);
    return ERANGE;
  }
  uint8_t *p = requisicao + PDV_TAM_HEADER;
  *p++ = static_cast<uint8_t>(tam_texto + 1);
  *p++ = 'D';
  memcpy(p, texto, tam_texto);
  p += tam_texto;
  *p++ = RESPOSTA_TAM_DADOS_H + 1;
  *p++ = 'H';
  memset(p, 0, RESPOSTA_TAM_DADOS_H);
  p[0] = static_cast<uint8_t>(codigo[0]);
  // The second character is read only when the first is not the terminator, so an empty code gives
  // 85 zero bytes without reading past its end.
  p[1] = codigo[0] != '\0' ? static_cast<uint8_t>(codigo[1]) : 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(requisicao);
  h->tipo_msg = static_cast<uint8_t>(resultado);
  PdvDefineTamDados(h, static_cast<uint16_t>(tam_dados));

  // Conversion may change the length and must come before the audit record and the protection: the
  // trail then holds the layout the PDV receives, still unprotected.
  ConverteRespostaSlotAntigo(requisicao, &tamanho, pdv);
  GravaAuditPdv(kEventoResposta, tamanho, requisicao, pdv->socket, pdv->sequencia_conexao, 0);
  return ProtegeEEnvia(requisicao, tamanho, pdv);
}

int RespondePdvTextoS1(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                       const char *texto) {
  return RespondePdvTexto(requisicao, capacidade, pdv, resultado, "S1", texto);
}

int RespondePdvItens(int resultado, const uint8_t *requisicao, RegPdv *pdv, int quantidade,
                     ...) {
  if (requisicao == nullptr || pdv == nullptr || quantidade < 0) return EINVAL;

  struct Item {
    uint8_t tipo;
    const void *dados;
    size_t tamanho;
  };
  // The items are read twice: once to size the reply, once to write it.
  size_t tam_dados = 0;
  va_list args;
  va_start(args, quantidade);
  bool valido = true;
  for (int i = 0; i < quantidade; ++i) {
    Item it;
    it.tipo = static_cast<uint8_t>(va_arg(args, int));
    it.dados = va_arg(args, const void *);
    int tam = va_arg(args, int);
    // A bad item only marks the call as invalid; the loop goes on, and the refusal comes after
    // va_end, before any memory is taken.
    if (tam < 0 || (tam > 0 && it.dados == nullptr)) {
      valido = false;
      continue;
    }
    size_t ocupa = ItemPdvTamanho(it.tipo, static_cast<size_t>(tam));
    if (ocupa == 0) valido = false;
    tam_dados += ocupa;
  }
  va_end(args);
  // PROT_MAX_ACRESCIMO is counted here so that the length after protection still fits the 16-bit
  // length word.
  if (!valido || PDV_TAM_HEADER + tam_dados + PROT_MAX_ACRESCIMO > static_cast<size_t>(kMaxMensagem))
    return EINVAL;

  // With RESPOSTA_FOLGA_ENVIO included, EnviaRespostaServicoEvento finds enough room and works in
  // this block instead of allocating a second one.
  size_t capacidade =
      PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER + tam_dados + RESPOSTA_FOLGA_ENVIO;
  uint8_t *buffer = static_cast<uint8_t *>(AlocaMemoria(capacidade));
  if (buffer == nullptr) {
    ConsoleConexoes("Resposta PDV sem memoria (%zu bytes)\n", capacidade);
    return ENOMEM;
  }
  uint8_t *msg = buffer + PDV_TAM_PREFIXO_ELEMENTO;
  memcpy(msg, requisicao, PDV_TAM_HEADER);
  size_t pos = PDV_TAM_HEADER;
  // The argument list has to be started again, since the sizing pass consumed it. This pass must
  // read the same types in the same order.
  va_start(args, quantidade);
  for (int i = 0; i < quantidade; ++i) {
    uint8_t tipo = static_cast<uint8_t>(va_arg(args, int));
    const void *dados = va_arg(args, const void *);
    size_t tam = static_cast<size_t>(va_arg(args, int));
    // Each item is given only the room left after the length word and the bytes already written,
    // and pos advances by what it took.
    pos += EscreveItemPdv(msg + pos, capacidade - PDV_TAM_PREFIXO_ELEMENTO - pos, tipo, dados, tam);
  }
  va_end(args);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  h->tipo_msg = static_cast<uint8_t>(resultado);
  PdvDefineTamDados(h, static_cast<uint16_t>(tam_dados));
  uint32_t total = static_cast<uint32_t>(PDV_TAM_PREFIXO_ELEMENTO + pos);
  QD_PutUInt16Le(buffer, static_cast<uint16_t>(total - PDV_TAM_PREFIXO_ELEMENTO));
  int rc = EnviaRespostaServico(pdv, buffer, total, capacidade);
  LiberaMemoria(buffer);
  return rc;
}

int EnviaRespostaServico(RegPdv *pdv, uint8_t *buffer, uint32_t total, size_t capacidade) {
  return EnviaRespostaServicoEvento(pdv, buffer, total, capacidade, kEventoResposta);
}

int EnviaRespostaServicoEvento(RegPdv *pdv, uint8_t *buffer, uint32_t total, size_t capacidade,
                               int evento) {
  const uint32_t minimo = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  // The minimum is tested first because the subtraction after it is unsigned and would wrap for a
  // shorter total.
  if (pdv == nullptr || buffer == nullptr || total < minimo || total > capacidade ||
      total - PDV_TAM_PREFIXO_ELEMENTO + PROT_MAX_ACRESCIMO > static_cast<uint32_t>(kMaxMensagem))
    return EINVAL;
  const HeaderPdv *cabecalho =
      reinterpret_cast<const HeaderPdv *>(buffer + PDV_TAM_PREFIXO_ELEMENTO);
  // The header must agree with the block: 12 bytes of items after a 30-byte header need a data
  // length of 12. A mismatch is refused before anything is changed or sent.
  if (PdvTamDados(cabecalho) != total - minimo) {
    ConsoleConexoes("Resposta PDV com tamanho de dados %u em %u bytes\n", PdvTamDados(cabecalho),
                    total - minimo);
    return EINVAL;
  }
  std::call_once(g_audit_iniciado, InicializaAudit);
  // Protection and a NAC header grow the message: without that room it moves to a block of
  // its own, and the caller's block is left as it was.
  uint8_t *envio = buffer;
  // From here on only envio is written, so the caller's block changes only when it is large enough
  // to be used directly.
  if (capacidade < static_cast<size_t>(total) + RESPOSTA_FOLGA_ENVIO) {
    capacidade = static_cast<size_t>(total) + RESPOSTA_FOLGA_ENVIO;
    envio = static_cast<uint8_t *>(AlocaMemoria(capacidade));
    if (envio == nullptr) {
      ConsoleConexoes("Resposta PDV sem memoria (%zu bytes)\n", capacidade);
      return ENOMEM;
    }
    memcpy(envio, buffer, total);
  }
  QD_PutUInt16Le(envio, static_cast<uint16_t>(total - PDV_TAM_PREFIXO_ELEMENTO));
  // Dropping disabled items can shorten the message and updates total, so the message length is
  // taken only afterwards.
  RetiraServicosDesabilitados(envio, &total);

  uint8_t *msg = envio + PDV_TAM_PREFIXO_ELEMENTO;
  int32_t tamanho = static_cast<int32_t>(total - PDV_TAM_PREFIXO_ELEMENTO);
  ConverteRespostaSlotAntigo(msg, &tamanho, pdv);
  GravaAuditPdv(evento, tamanho, msg, pdv->socket, pdv->sequencia_conexao, 0);
  if (ProtegeResposta(pdv)) tamanho = CodificaMsgPdv(msg, tamanho, pdv->flags_protecao);
  // Written again because item removal, conversion and protection may each have changed the length
  // since the word was first set.
  QD_PutUInt16Le(envio, static_cast<uint16_t>(tamanho));
  int rc = EnviaRespostaPdv(pdv, envio, tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                            static_cast<int32_t>(capacidade));
  // Only the block allocated here is freed; the caller still owns buffer, even when the answer was
  // sent from it.
  if (envio != buffer) LiberaMemoria(envio);
  return rc;
}

}  // extern "C"
