// montamsg_construtores_redecard: the registry through which the Redecard request and
// confirmation rows reach their value builders.
//
// A row of montamsg_redecard names each field's builder by a tag (Construtor), one per builder
// of the host layout (the names below are the builders' names without "Monta"). The builders
// themselves live in their own units and are registered here once, at start, before the first
// build:
//
//   RegistraConstrutor(Construtor::Bit3, MontaBit3);
//   // or, for a whole table:
//   static const RegistroConstrutor kMeus[] = {{Construtor::Bit3, MontaBit3}, ...};
//   RegistraConstrutores(kMeus, std::size(kMeus));
//
// A builder has the engine's shape (iso_monta.h): it gets the build and the field's format
// index (bit - 1), finds its inputs in the ContextoMontaRedecard of the build (m->contexto,
// montamsg_redecard.h), its request string in m->argumento when its row flags the field, and
// writes its value with MontaCampoIso, or drops the field with IsoDescartaCampo; it returns 0
// or a status that ends the build. A field whose tag has no builder registered ends the build
// with 3 ("CAMPO INDEFINIDO").
//
// The registry is process-wide, like the writer: it is filled before the module's threads
// start and only read afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iso_monta.h"

namespace redecard {

// Every builder the rows name, once. Offline* are the builders of the offline resend (code
// 131), one per bit (Offline11 also serves bit 38).
#define REDECARD_CONSTRUTORES(X)                                                                \
  X(Bit2Digitado) X(Bit2)                                                                       \
  X(Bit3) X(Bit3Requisicao) X(Bit3Desfazimento) X(Bit3Advice) X(Bit3Confirmacao)                \
  X(Bit4) X(Bit4Saque) X(Bit4Desfazimento) X(Bit4Zero) X(Bit4Consulta) X(Bit4Advice)            \
  X(Bit4Confirmacao)                                                                            \
  X(Bit7) X(Bit7Posicao) X(Bit7Desfazimento) X(Bit7Sonda) X(Bit7Confirmacao)                    \
  X(Bit11) X(Bit11Desfazimento) X(Bit11Sonda) X(Bit11Confirmacao)                               \
  X(Bit12) X(Bit12Desfazimento) X(Bit12Sonda)                                                   \
  X(Bit13) X(Bit13Desfazimento) X(Bit13Sonda)                                                   \
  X(Bit14) X(Bit14TrnOrigem) X(Bit14Digitado) X(Bit14Desfazimento) X(Bit14Estorno)              \
  X(Bit14PreAutorizacao) X(Bit14Cancelamento)                                                   \
  X(Bit15) X(Bit15Cdc) X(Bit15Confirmacao)                                                      \
  X(Bit22) X(Bit22TrnOrigem) X(Bit22Digitado) X(Bit22Desfazimento) X(Bit22PrivateLabel)         \
  X(Bit22Avs) X(Bit22Confirmacao)                                                               \
  X(Bit23)                                                                                      \
  X(Bit32) X(Bit32Desfazimento) X(Bit32PrivateLabel) X(Bit32Confirmacao)                        \
  X(Bit35Trilha2) X(Bit35Condicional) X(Bit35Advice) X(Bit35Digitado)                           \
  X(Bit38Advice)                                                                                \
  X(Bit39) X(Bit39Desfazimento) X(CodRespostaSonda) X(Bit39Advice) X(Bit39Confirmacao)          \
  X(Bit41) X(Bit41Desfazimento) X(Bit41Confirmacao)                                             \
  X(Bit42) X(Bit42Alternativo) X(Bit42TrnOrigem) X(Bit42Desfazimento) X(Bit42Sonda)             \
  X(Bit42Confirmacao)                                                                           \
  X(Bit45Trilha1)                                                                               \
  X(Bit47) X(Bit47Desfazimento) X(Bit47Desfazimento9300) X(TagAdicionaisSonda) X(Bit47Advice)   \
  X(Bit47Carga) X(Bit47Confirmacao)                                                             \
  X(Bit48Debito) X(Bit48Credito) X(Bit48Estorno) X(Bit48PreAutorizacao) X(Bit48PrivateLabel)    \
  X(Bit48Conta) X(Bit48Abertura) X(Bit48Inicializacao) X(Bit48Status) X(Bit48Desfazimento)      \
  X(Bit48ConfPreAutorizacao) X(Bit48Avs) X(Bit48Advice) X(Bit48Servico)                         \
  X(Bit48PagamentoDebito) X(Bit48PagamentoDinheiro) X(Bit48EstornoPagamento)                     \
  X(Bit49) X(Bit49Desfazimento)                                                                 \
  X(Bit52) X(Bit52Debito) X(Bit52Senha) X(Bit52Digitado)                                        \
  X(Bit54Saque) X(Bit54Estorno) X(Bit54Desfazimento)                                            \
  X(Bit55Chip) X(Bit55Advice)                                                                   \
  X(Bit56) X(Bit56Estorno) X(Bit56Desfazimento) X(Bit56Sonda) X(Bit56Confirmacao)               \
  X(Bit60Advice)                                                                                \
  X(Bit61) X(Bit61Desfazimento)                                                                 \
  X(Bit62PrivateLabel) X(Bit62Desfazimento) X(Bit62Estorno) X(Bit62Confirmacao)                 \
  X(Bit63) X(Bit63Ip)                                                                           \
  X(Bit67) X(Bit67Cdc)                                                                          \
  X(Bit70) X(Bit70Zero)                                                                         \
  X(Bit90) X(Bit90Desfazimento) X(Bit90PreAutorizacao) X(Bit90Cancelamento)                     \
  X(Bit90PrivateLabel)                                                                          \
  X(Bit123)                                                                                     \
  X(Bit124) X(Bit124Pinpad) X(Bit124Desfazimento) X(Bit124Confirmacao)                          \
  X(Bit125Sonda)                                                                                \
  X(Bit127Sonda) X(Bit127Zeros) X(Bit127Offline) X(Bit127Confirmacao)                           \
  X(Offline3) X(Offline4) X(Offline7) X(Offline11) X(Offline12) X(Offline13) X(Offline14)       \
  X(Offline22) X(Offline23) X(Offline32) X(Offline35) X(Offline39) X(Offline41) X(Offline42)    \
  X(Offline47) X(Offline48) X(Offline49) X(Offline55) X(Offline60) X(Offline61) X(Offline67)    \
  X(Offline124)

enum class Construtor : uint8_t {
#define REDECARD_CONSTRUTOR_ENUM(nome) nome,
  REDECARD_CONSTRUTORES(REDECARD_CONSTRUTOR_ENUM)
#undef REDECARD_CONSTRUTOR_ENUM
  Quantidade
};

constexpr size_t QUANTIDADE_CONSTRUTORES = static_cast<size_t>(Construtor::Quantidade);

struct RegistroConstrutor {
  Construtor tag;
  IsoConstrutor funcao;
};

// Binds a tag to its builder (null unbinds it). A tag out of range is ignored.
void RegistraConstrutor(Construtor tag, IsoConstrutor funcao);
void RegistraConstrutores(const RegistroConstrutor *lista, size_t quantidade);
// Unbinds every tag (tests).
void LimpaConstrutores();
// The builder bound to the tag, or null.
IsoConstrutor ConstrutorRegistrado(Construtor tag);
// The builder's name ("MontaBit3"), for traces and tests; "" out of range.
const char *NomeConstrutor(Construtor tag);
// The tags without a builder, at most `maximo` of them into `saida` (may be null); their count.
size_t ConstrutoresFaltando(Construtor *saida, size_t maximo);

// ---- For the rows of montamsg_redecard ------------------------------------------------------

namespace detalhe {
extern IsoConstrutor tabelaConstrutores[QUANTIDADE_CONSTRUTORES];
// 3 "CAMPO INDEFINIDO" for a field whose builder is not registered.
int ConstrutorAusente(IsoMontagem *m, uint8_t indice);
}  // namespace detalhe

// The row's entry for a tag: calls the registered builder.
template <Construtor kTag>
int DespachaConstrutor(IsoMontagem *m, uint8_t indice) {
  const IsoConstrutor funcao = detalhe::tabelaConstrutores[static_cast<size_t>(kTag)];
  return funcao != nullptr ? funcao(m, indice) : detalhe::ConstrutorAusente(m, indice);
}

}  // namespace redecard
