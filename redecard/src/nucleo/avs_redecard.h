// avs_redecard: the cardholder data of an AVS query as the request brought them, kept in the
// transaction data for bit 48.
#pragma once

#include "areas_redecard.h"

namespace redecard {

// Keeps the postal code (at most 9 characters), the first 8 digits of address, number and
// complement taken in that order, and the CPF (at most 11 characters). Null texts count as empty.
void GuardaDadosAvs(DadosTrnPdv *d, const char *cep, const char *endereco, const char *numero,
                    const char *complemento, const char *cpf);

}  // namespace redecard
