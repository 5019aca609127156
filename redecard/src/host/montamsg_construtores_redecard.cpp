/*
 * Keeps the process-wide array from tag to builder that DespachaConstrutor reads while a message
 * is built. The tag's enum value is the index both in this array and in the list of names, and the
 * registering functions fill it slot by slot. An empty slot leads to ConstrutorAusente, which ends
 * that build.
 */
#include "montamsg_construtores_redecard.h"

namespace redecard {

namespace detalhe {

IsoConstrutor tabelaConstrutores[QUANTIDADE_CONSTRUTORES];

int ConstrutorAusente(IsoMontagem *m, uint8_t indice) {
  // indice counts from 0 and the failure reports the bit, so index 2 is reported as bit 3.
  return IsoFalha(m, ISO_CAMPO_INDEFINIDO, "CAMPO INDEFINIDO", static_cast<uint8_t>(indice + 1),
                  nullptr, 0);
}

}  // namespace detalhe

namespace {

constexpr const char *kNomes[] = {
#define REDECARD_CONSTRUTOR_NOME(nome) "Monta" #nome,
    REDECARD_CONSTRUTORES(REDECARD_CONSTRUTOR_NOME)
#undef REDECARD_CONSTRUTOR_NOME
};
static_assert(sizeof kNomes / sizeof *kNomes == QUANTIDADE_CONSTRUTORES);

}  // namespace

void RegistraConstrutor(Construtor tag, IsoConstrutor funcao) {
  const size_t i = static_cast<size_t>(tag);
  if (i < QUANTIDADE_CONSTRUTORES) detalhe::tabelaConstrutores[i] = funcao;
}

void RegistraConstrutores(const RegistroConstrutor *lista, size_t quantidade) {
  if (lista == nullptr) return;
  for (size_t i = 0; i < quantidade; ++i) RegistraConstrutor(lista[i].tag, lista[i].funcao);
}

void LimpaConstrutores() {
  for (IsoConstrutor &f : detalhe::tabelaConstrutores) f = nullptr;
}

IsoConstrutor ConstrutorRegistrado(Construtor tag) {
  const size_t i = static_cast<size_t>(tag);
  return i < QUANTIDADE_CONSTRUTORES ? detalhe::tabelaConstrutores[i] : nullptr;
}

const char *NomeConstrutor(Construtor tag) {
  const size_t i = static_cast<size_t>(tag);
  return i < QUANTIDADE_CONSTRUTORES ? kNomes[i] : "";
}

size_t ConstrutoresFaltando(Construtor *saida, size_t maximo) {
  size_t n = 0;
  for (size_t i = 0; i < QUANTIDADE_CONSTRUTORES; ++i) {
    if (detalhe::tabelaConstrutores[i] != nullptr) continue;
    // n goes on counting past maximo: with 5 unbound tags and maximo 2, two are stored and 5 is
    // returned, so the caller can tell that the list was cut.
    if (saida != nullptr && n < maximo) saida[n] = static_cast<Construtor>(i);
    ++n;
  }
  return n;
}

}  // namespace redecard
