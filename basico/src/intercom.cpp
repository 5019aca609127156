// intercom: host messages over the driver link (see intercom.h).
#include "intercom.h"

#include <stdio.h>
#include <string.h>

#include "classes_caracteres.h"
#include "libcomdrivers.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_relogio.h"
#include "tracebasico.h"
#include "vinculo_tracebasico.h"

// Sends and receives host messages as frames of a type byte, an id and a payload on one network's
// channel, leaving an audit record on the way. The two directions are tied by the scrambler
// switch: a received frame sets or clears it, and later sends obey it. Outgoing records are masked
// from a shared span list that has to be filled before the send, incoming ones by searching for
// long digit runs. The network must be set before either direction is used.
VINCULA_TRACEBASICO;

namespace {

constexpr char kFonte[] = "basico/intercom";
constexpr uint32_t kPausaRecepcaoMs = 500;
constexpr uint32_t kMinDigitosCartao = 13;

int16_t g_rede = -1;
// Written by the receive path and read by the send path through atomic calls, so the two may run
// on different threads.
volatile int32_t g_embaralhar = 0;
// Survives a send: envia_msg_host does not empty it, so without LimpaMascarasAudit the next
// message would be audited with the previous one's spans.
ListaRegioesMascara g_mascarasAudit;

}  // namespace

extern "C" void DefineRedeIntercom(int16_t rede) { g_rede = rede; }

extern "C" void MascaraSequenciasDigitos(void *dados, uint32_t tamanho) {
  if (dados == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(dados);
  uint32_t i = 0;
  while (i < tamanho) {
    const uint32_t digitos = ContaPrefixoConjunto(p + i, tamanho - i, "0123456789");
    if (digitos == 0) {
      ++i;
      continue;
    }
    // A run of 16 digits gets 6 asterisks from offset 6, leaving 6 and 4 visible. The minimum of
    // 13 also keeps the unsigned subtraction from wrapping.
    if (digitos >= kMinDigitosCartao) memset(p + i + 6, '*', digitos - 10);
    // Steps over the whole run, so its tail is not counted again as a shorter run.
    i += digitos;
  }
}

extern "C" void LimpaMascarasAudit(void) { LimpaRegioesMascaraLista(&g_mascarasAudit); }

extern "C" void AdicionaMascaraAudit(const void *inicioMensagem, const void *campo,
                                     uint16_t tamanho) {
  AdicionaRegiaoMascaraLista(&g_mascarasAudit, inicioMensagem, campo, tamanho);
}

extern "C" void DeslocaMascarasAudit(const void *inicioAntigo, const void *inicioNovo) {
  DeslocaRegioesMascaraLista(&g_mascarasAudit, inicioAntigo, inicioNovo);
}

extern "C" void CopiaMascarasAudit(ListaRegioesMascara *copia) { *copia = g_mascarasAudit; }

extern "C" void RestauraMascarasAudit(const ListaRegioesMascara *copia) {
  g_mascarasAudit = *copia;
}

extern "C" void TraceMsgHostRecebida(const void *dados, uint16_t tamanho, const char *funcao,
                                     const char *arquivo, int32_t linha) {
  TraceGravaAudit(INTERCOM_AUDIT_RECEBIDA, dados, tamanho, g_mascarasAudit.regioes,
                  g_mascarasAudit.quantidade, "", funcao, arquivo, linha);
}

extern "C" void envia_msg_host(uint8_t tipo, const char *id, const void *dados,
                               uint16_t tamanho) {
  const uint32_t total = INTERCOM_TAM_CABECALHO + tamanho;
  uint8_t *frame = static_cast<uint8_t *>(QD_MemMalloc(total));
  if (frame == nullptr) return;
  frame[0] = tipo;
  if (id != nullptr) {
    // Copies a fixed width without looking for a NUL, so the caller's id must have all
    // INTERCOM_TAM_ID bytes readable.
    memcpy(frame + 1, id, INTERCOM_TAM_ID);
  } else {
    memset(frame + 1, ' ', INTERCOM_TAM_ID);
  }
  if (tamanho != 0 && dados != nullptr) memcpy(frame + INTERCOM_TAM_CABECALHO, dados, tamanho);
  // Has to precede the scrambling, which changes the payload in place. The record starts at the
  // payload because the span offsets count from the message, not from the frame.
  TraceGravaAudit(INTERCOM_AUDIT_ENVIO, frame + INTERCOM_TAM_CABECALHO, tamanho,
                  g_mascarasAudit.regioes, g_mascarasAudit.quantidade, "", "envia_msg_host",
                  kFonte, __LINE__);
  if (QD_AtomicLoad32(&g_embaralhar) != 0) {
    frame[0] |= INTERCOM_BIT_EMBARALHADO;
    EmbaralhaMsgHost(frame + INTERCOM_TAM_CABECALHO, tamanho);
  }
  int32_t r = EnviaMsgCanal(g_rede, frame, total);
  // Zero counts as a failure too, not just negative results.
  if (r < 1) {
    char texto[64];
    snprintf(texto, sizeof texto, "Erro %d envio Host", static_cast<int>(r));
    TraceEscreveMensagem("", "envia_msg_host", kFonte, __LINE__, texto);
  }
  QD_MemWipe(frame, total);
  QD_MemFree(frame);
}

extern "C" uint16_t RecebeMsgHostCfg(void *buffer, uint16_t tamanho, uint32_t opcoes) {
  // The whole frame goes into the caller's buffer only when it fits there; a payload alone may
  // be as long as the buffer.
  const uint32_t capacidade =
      (opcoes & INTERCOM_RECEBE_FRAME) ? tamanho : INTERCOM_TAM_CABECALHO + tamanho;
  uint8_t *frame = static_cast<uint8_t *>(QD_MemMalloc(capacidade));
  if (frame == nullptr) return 0;
  int32_t recebidos;
  const bool semEspera = (opcoes & INTERCOM_RECEBE_SEM_ESPERA) != 0;
  for (;;) {
    recebidos = RecebeMsgCanal(g_rede, frame, capacidade, semEspera ? 0 : -1);
    // The channel's readers drop anything shorter than a frame header.
    if (recebidos >= static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) break;
    // In this mode an empty channel and a receive error look the same to the caller: both give 0,
    // and the error is not traced.
    if (semEspera) {
      QD_MemWipe(frame, capacidade);
      QD_MemFree(frame);
      return 0;
    }
    if (recebidos < 0) TraceEscreveMensagem("", "RecebeMsgHostCfg", kFonte, __LINE__,
                                            "Erro Recepcao Host");
    // Keeps the loop from spinning when the channel call returns at once with an error.
    QD_RelogioDorme(kPausaRecepcaoMs);
  }
  const uint32_t total = static_cast<uint32_t>(recebidos);
  uint8_t *payload = frame + INTERCOM_TAM_CABECALHO;
  const uint32_t tamPayload = total - INTERCOM_TAM_CABECALHO;
  if (frame[0] & INTERCOM_BIT_EMBARALHADO) {
    QD_AtomicStore32(&g_embaralhar, 1);
    DesembaralhaMsgHost(payload, tamPayload);
  } else {
    // Reached with the scramble bit clear, so the comparison sees the bare type: 127 turns
    // scrambling on for later sends, another value turns it off.
    QD_AtomicStore32(&g_embaralhar, frame[0] == INTERCOM_TIPO_MSG_HOST ? 1 : 0);
  }
  if (opcoes & INTERCOM_RECEBE_AUDIT) {
    // The reader does not know where the card sits in a host answer, so every long digit run
    // is cut down the way a card number is.
    uint8_t *copia = static_cast<uint8_t *>(QD_MemMalloc(total));
    // Masking works on a copy so that the caller still gets the digits intact. Without memory the
    // audit record is skipped, but the message is delivered.
    if (copia != nullptr) {
      memcpy(copia, frame, total);
      MascaraSequenciasDigitos(copia, total);
      TraceGravaAudit(INTERCOM_AUDIT_RECEBIDA, copia, total, nullptr, 0, "",
                      "RecebeMsgHostCfg", kFonte, __LINE__);
      QD_MemWipe(copia, total);
      QD_MemFree(copia);
    }
  }
  uint16_t entregues;
  if (opcoes & INTERCOM_RECEBE_FRAME) {
    memcpy(buffer, frame, total);
    entregues = static_cast<uint16_t>(total);
  } else {
    // Fits because the frame was limited to tamanho plus the header: a 100-byte buffer admits a
    // 109-byte frame, whose payload is 100.
    memcpy(buffer, payload, tamPayload);
    entregues = static_cast<uint16_t>(tamPayload);
  }
  QD_MemWipe(frame, capacidade);
  QD_MemFree(frame);
  return entregues;
}

extern "C" uint16_t RecebeMsgHost(void *buffer, uint16_t tamanho) {
  return RecebeMsgHostCfg(buffer, tamanho, INTERCOM_RECEBE_AUDIT);
}

extern "C" uint16_t RecebeMsgHostSemTrace(void *buffer, uint16_t tamanho) {
  return RecebeMsgHostCfg(buffer, tamanho, 0);
}
