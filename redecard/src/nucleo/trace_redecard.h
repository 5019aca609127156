// trace_redecard: the Redecard module's audit texts and operator messages, with the calling
// function and the module's source label. Error texts go to the audit trail with kind 69.
#pragma once

#include <stdint.h>

namespace redecard {

constexpr const char FONTE_REDECARD[] = "morvo_shop";
constexpr uint8_t TIPO_AUDIT_ERRO = 69;

// A formatted error text into the audit trail (kind 69).
void AuditErroRedecard(const char *funcao, const char *formato, ...)
    __attribute__((format(printf, 2, 3)));
// A formatted text into the audit trail (kind 0).
void AuditRedecard(const char *funcao, const char *formato, ...)
    __attribute__((format(printf, 2, 3)));
// A formatted operator message.
void MensagemRedecard(const char *funcao, const char *formato, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace redecard
