/* tipo_transacao: the names of the transaction types that the framework revision prints and
 * logs, by transaction code and number of instalments. */
#ifndef BASICO_TIPO_TRANSACAO_H
#define BASICO_TIPO_TRANSACAO_H

#ifdef __cplusplus
extern "C" {
#endif

/* 32 "DEBITO A VISTA"; 35 "CANCELAMENTO DEBITO"; 48 and 50 "CREDITO A VISTA" below 2
 * instalments, else "CREDITO PARCELADO"; 54 and 55 "CANCELAMENTO CREDITO"; 56 and 57 "CREDITO
 * PARC JUROS"; any other "DESCONHECIDO". A constant text. */
const char *DescricaoTipoTransacao(int codigo, int parcelas);

#ifdef __cplusplus
}
#endif

#endif
