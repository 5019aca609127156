// classe_msg_pdv_redecard: the class of a PDV request by its message type (a transaction, an
// undo, a confirmation or its refusal, their pending forms), which the dispatch and the batch of
// sales both read.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace redecard {

// Message-type classes.
enum ClasseMsgPdv : uint8_t {
  CLASSE_TRANSACAO = 0,
  CLASSE_DESFAZIMENTO = 1,
  CLASSE_CONFIRMACAO = 2,
  CLASSE_NAO_CONFIRMACAO = 3,
  CLASSE_CONFIRMACAO_PENDENCIA = 4,
  CLASSE_NAO_CONFIRMACAO_PENDENCIA = 5,
  CLASSE_MSG_ERRADA = 6,
};
constexpr size_t QUANTIDADE_TIPOS_MSG = 135;

// The class of a message type (0 and above 135: CLASSE_MSG_ERRADA).
uint8_t ClasseTipoMsgPdv(uint8_t tipo);

}  // namespace redecard
