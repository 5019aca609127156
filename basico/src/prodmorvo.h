/* prodmorvo: the framework's thin ini wrappers, through which the modules read and write their
 * configuration (qd_inifile.h semantics, no lock of their own), and the root-path shortcuts. */
#ifndef BASICO_PRODMORVO_H
#define BASICO_PRODMORVO_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the path exists, else 0. */
int ExisteArquivo(const char *caminho);
int32_t LeInteiroIni(const char *secao, const char *chave, int32_t padrao, const char *caminho);
int32_t LeInteiroIniAprox(const char *secao, const char *modo, const char *chave, int32_t padrao,
                          const char *caminho);
uint32_t LeStringIni(const char *secao, const char *chave, const char *padrao, char *buffer,
                     uint32_t tamanho, const char *caminho);
uint32_t LeStringIniAprox(const char *secao, const char *modo, const char *chave,
                          const char *padrao, char *buffer, uint32_t tamanho,
                          const char *caminho);
/* 0 when the section is null, else QD_InifileWriteString (non-zero on success). */
int32_t GravaStringIni(const char *secao, const char *chave, const char *valor,
                       const char *caminho);
/* Writes the value as "%d" through GravaStringIni. */
void GravaInteiroIni(const char *secao, const char *chave, int32_t valor, const char *caminho);
int32_t RemoveChaveIni(const char *secao, const char *chave, const char *caminho);
int32_t GravaParametroIni(const char *chave, const char *valor, const char *caminho);
uint32_t LeParametroIni(const char *chave, const char *padrao, char *buffer, uint32_t tamanho,
                        const char *caminho);
/* DefineDiretorioRaiz and PathRelativoRaiz (inicializa_modulo.h). */
QD_STATUS DefineRaizMorvo(const char *diretorio);
const char *CaminhoRelativoRaiz(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
