// avs_redecard: the AVS query's cardholder data (see the header).
#include "avs_redecard.h"

#include <stdio.h>
#include <string.h>

namespace redecard {

void GuardaDadosAvs(DadosTrnPdv *d, const char *cep, const char *endereco, const char *numero,
                    const char *complemento, const char *cpf) {
  // The precision bounds what is read from the source, and the size bounds what is written,
  // terminator included.
  snprintf(d->cepAvs, sizeof d->cepAvs, "%.9s", cep != nullptr ? cep : "");
  snprintf(d->cpfAvs, sizeof d->cpfAvs, "%.11s", cpf != nullptr ? cpf : "");
  const size_t limite = sizeof d->enderecoAvs - 1;
  size_t n = 0;
  const char *const textos[] = {endereco, numero, complemento};
  // n runs on across the three texts, so "Rua 12", "345" and "ap 6" together give "123456".
  for (const char *texto : textos)
    for (const char *c = texto; c != nullptr && *c != '\0' && n < limite; ++c)
      if (*c >= '0' && *c <= '9') d->enderecoAvs[n++] = *c;
  d->enderecoAvs[n] = '\0';
}

}  // namespace redecard
