/* confempresa: two readers of per-merchant configuration that every module may use.
 *
 * - The binary merchant configuration record RegConfEmpresa of "/morvo/./config/<code>.cnf":
 *   exactly 688 bytes written outside the system; the framework only loads it and checks its
 *   first 16-bit little-endian word (at least 272). Its fields belong to the modules.
 * - The contingency URL list of a web service, from an ini file of the merchant
 *   ("/morvo/./config/<code>/<file>") or, without one, of the installation
 *   ("/morvo/./config/<file>"):
 *     [Contingencia_<service>]       Total, Num_Tentativas, Servico
 *     [Contingencia_<service>_NNNN]  Nome, Num_URLs, URLs      (NNNN = 0001 .. Total)
 *
 * Merchant codes become parts of paths: they are checked first (ValidaCodigoCaminho) and a
 * refused code gives 22 without touching any file. */
#ifndef BASICO_CONFEMPRESA_H
#define BASICO_CONFEMPRESA_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAM_REG_CONF_EMPRESA 688
#define VERSAO_MINIMA_CONF_EMPRESA 272

/* Longest Servico and URLs text read from the ini file. */
#define CONTINGENCIA_MAX_TEXTO 8999

/* One allocation (free it with QD_MemFree); the two texts follow the record. */
typedef struct ListaUrlsContingencia {
  int32_t tentativas; /* Num_Tentativas of the service section */
  int32_t numUrls;    /* the sum of every entry's Num_URLs, plus 1 for a first URL */
  char *servico;      /* Servico of the service section */
  char *urls;         /* "<first URL>|" when given, then every entry's URLs, joined */
} ListaUrlsContingencia;

/* Reads the merchant's 688-byte record (first 8 characters of the code) into the buffer.
 * 0; 22 for a refused code; the open's or read's status; 74 when fewer than 688 bytes were
 * read or the first word is below 272. */
QD_STATUS LeConfEmpresa(void *registro, const char *codigo);

/* Builds the contingency list of the service into *resultado (null on failure); a null code
 * reads the installation's file only. 0; 22 for a refused merchant code or a null argument; 2 when neither ini file exists; 61 when the list
 * has no entries (Total 0); 12 without memory. */
QD_STATUS MontaListaUrlsContingencia(const char *arquivoIni, const char *codigo,
                                     const char *servico, const char *primeiraUrl,
                                     ListaUrlsContingencia **resultado);

#ifdef __cplusplus
}
#endif

#endif
