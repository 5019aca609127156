// The binding of every builder written so far to its tag, done once at start, and the
// environment the builders read once.
#include <string.h>

#include "montamsg_campos_redecard.h"
#include "montamsg_offline_redecard.h"
#include "qd_env.h"
#include "bit48_frota_redecard.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

// Ties builder tags to the functions that write the fields, in one constant table handed over by a
// single call at start. That call first reads the environment settings the builders depend on,
// then registers the table, so the IATA value is already defined when the builders become
// reachable through their tags. The macro makes a row from one name, used both as the tag and as
// the function's suffix. It is undefined right after the table.
#define R(nome) {Construtor::nome, Monta##nome}
// R(Bit2) expands to {Construtor::Bit2, MontaBit2}, so a new row needs a tag and a function with
// the same suffix, or it does not compile. Bit48Debito is written out by hand because its
// function, MontaBit48DebitoFrota, breaks that pattern.
constexpr RegistroConstrutor kConstrutores[] = {
    R(Bit2), R(Bit2Digitado),
    R(Bit3), R(Bit3Requisicao), R(Bit3Desfazimento), R(Bit3Advice), R(Bit3Confirmacao),
    R(Bit4), R(Bit4Saque), R(Bit4Desfazimento), R(Bit4Zero), R(Bit4Consulta), R(Bit4Advice),
    R(Bit4Confirmacao),
    R(Bit7), R(Bit7Posicao), R(Bit7Desfazimento), R(Bit7Confirmacao),
    R(Bit11), R(Bit11Desfazimento), R(Bit11Confirmacao),
    R(Bit12), R(Bit12Desfazimento), R(Bit13), R(Bit13Desfazimento),
    R(Bit14), R(Bit14Digitado), R(Bit14Desfazimento),
    R(Bit15), R(Bit15Cdc), R(Bit15Confirmacao),
    R(Bit22), R(Bit22Digitado), R(Bit22Desfazimento), R(Bit22PrivateLabel), R(Bit22Avs),
    R(Bit22Confirmacao),
    R(Bit23),
    R(Bit32), R(Bit32PrivateLabel), R(Bit32Desfazimento), R(Bit32Confirmacao),
    R(Bit35Trilha2), R(Bit35Condicional), R(Bit35Digitado),
    R(Bit39), R(Bit39Desfazimento), R(Bit39Confirmacao),
    R(Bit41), R(Bit41Desfazimento), R(Bit41Confirmacao),
    R(Bit42), R(Bit42Alternativo), R(Bit42Desfazimento), R(Bit42Confirmacao),
    R(Bit45Trilha1),
    R(Bit47), R(Bit47Advice), R(Bit47Desfazimento), R(Bit47Desfazimento9300), R(Bit47Confirmacao), R(Bit47Carga),
    R(Bit48Credito), R(Bit48Conta), {Construtor::Bit48Debito, MontaBit48DebitoFrota}, R(Bit56), R(Bit56Desfazimento), R(Bit48Abertura), R(Bit48PreAutorizacao),
    R(Bit48ConfPreAutorizacao), R(Bit48PrivateLabel), R(Bit48Servico), R(Bit48Desfazimento),
    R(Bit48Advice), R(Bit48Avs), R(Bit48Inicializacao), R(Bit48Status),
    R(Bit49), R(Bit49Desfazimento),
    R(Bit52), R(Bit52Debito), R(Bit52Senha), R(Bit52Digitado),
    R(Bit54Saque), R(Bit54Desfazimento),
    R(Bit55Chip), R(Bit55Advice),
    R(Bit61), R(Bit61Desfazimento),
    R(Bit63), R(Bit63Ip),
    R(Bit67), R(Bit67Cdc),
    R(Bit70), R(Bit70Zero),
    R(Bit123),
    R(Bit124), R(Bit124Pinpad), R(Bit124Desfazimento),
    R(Bit127Zeros), R(Bit127Offline), R(Bit127Confirmacao),
    R(Bit14TrnOrigem), R(Bit14Cancelamento), R(Bit14Estorno), R(Bit14PreAutorizacao),
    R(Bit22TrnOrigem), R(Bit42TrnOrigem), R(Bit48Estorno), R(Bit54Estorno), R(Bit56Estorno), R(Bit56Confirmacao),
    R(Bit62PrivateLabel), R(Bit62Confirmacao), R(Bit62Desfazimento), R(Bit62Estorno),
    R(Bit7Sonda), R(Bit11Sonda), R(Bit12Sonda), R(Bit13Sonda), R(Bit42Sonda), R(Bit125Sonda),
    R(Bit127Sonda), R(CodRespostaSonda), R(TagAdicionaisSonda), R(Bit56Sonda), R(Bit35Advice), R(Bit38Advice),
    R(Bit90), R(Bit90Cancelamento), R(Bit90PreAutorizacao), R(Bit90PrivateLabel), R(Bit90Desfazimento),
    R(Offline3), R(Offline4), R(Offline7), R(Offline11), R(Offline12), R(Offline13), R(Offline14),
    R(Offline22), R(Offline23), R(Offline32), R(Offline35), R(Offline39), R(Offline41), R(Offline42),
    R(Offline47), R(Offline48), R(Offline49), R(Offline55), R(Offline60), R(Offline61), R(Offline67),
    R(Offline124), R(Bit39Advice), R(Bit60Advice),
    R(Bit48PagamentoDebito), R(Bit48PagamentoDinheiro), R(Bit48EstornoPagamento),
    R(Bit124Confirmacao),
};
#undef R

}  // namespace

// Must run before a message is built through the table. It returns nothing: a missing variable is
// not an error here, it only leaves the default behaviour.
void RegistraConstrutoresRedecard() {
  char iata[8] = {};
  // On failure the buffer is emptied again, so DefineIataRedecard gets an empty string whatever
  // the call left there.
  if (QD_EnvGet(iata, sizeof iata, "IATA") != 0) iata[0] = '\0';
  DefineIataRedecard(iata);
  /* Card expiry checks switched off for the whole process: said once, at start. */
  char semValidade[8] = {};
  // The match is exact and case-sensitive: "ativo" writes the audit line, while "ATIVO" or "1"
  // does not. This test only reports the setting, it switches nothing itself.
  if (QD_EnvGet(semValidade, sizeof semValidade, "NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL") == 0 &&
      strcmp(semValidade, "ativo") == 0)
    TraceGravaAuditFormatado("", "RegistraConstrutoresRedecard", "registro_construtores", __LINE__,
                             TIPO_AUDIT_ERRO, "NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL ativo");
  // The row count comes from the array's size, so adding or removing a row needs no other edit.
  // The table is static, so its address stays valid for the whole process.
  RegistraConstrutores(kConstrutores, sizeof kConstrutores / sizeof *kConstrutores);
}

}  // namespace redecard
