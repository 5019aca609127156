/* traduz_erro_montamsg: the PDV display text and result code of a host-message build failure,
 * shared by the modules that build ISO 8583 messages. */
#ifndef BASICO_TRADUZ_ERRO_MONTAMSG_H
#define BASICO_TRADUZ_ERRO_MONTAMSG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the 16-character text (and its NUL) and the 2-character code (and its NUL) of the
 * builder status; "ERRO" and "FF" for a status without a row. Either output may be null. */
void TraduzErroMontaMsg(int status, char *texto, char *codigo);

#ifdef __cplusplus
}
#endif

#endif
