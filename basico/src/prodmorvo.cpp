// prodmorvo: the framework's ini wrappers (see prodmorvo.h).
#include "prodmorvo.h"

#include <stdio.h>

#include "inicializa_modulo.h"
#include "qd_inifile.h"
#include "qd_path.h"

extern "C" int ExisteArquivo(const char *caminho) {
  return caminho != nullptr && QD_PathExists(caminho) ? 1 : 0;
}

extern "C" int32_t LeInteiroIni(const char *secao, const char *chave, int32_t padrao,
                                const char *caminho) {
  return QD_InifileGetInt(secao, chave, padrao, caminho);
}

extern "C" int32_t LeInteiroIniAprox(const char *secao, const char *modo, const char *chave,
                                     int32_t padrao, const char *caminho) {
  return QD_InifileGetAproxInt(secao, modo, chave, padrao, caminho);
}

extern "C" uint32_t LeStringIni(const char *secao, const char *chave, const char *padrao,
                                char *buffer, uint32_t tamanho, const char *caminho) {
  return QD_InifileGetString(secao, chave, padrao, buffer, tamanho, caminho);
}

extern "C" uint32_t LeStringIniAprox(const char *secao, const char *modo, const char *chave,
                                     const char *padrao, char *buffer, uint32_t tamanho,
                                     const char *caminho) {
  return QD_InifileGetAproxString(secao, modo, chave, padrao, buffer, tamanho, caminho);
}

extern "C" int32_t GravaStringIni(const char *secao, const char *chave, const char *valor,
                                  const char *caminho) {
  if (secao == nullptr) return 0;
  return QD_InifileWriteString(secao, chave, valor, caminho);
}

extern "C" void GravaInteiroIni(const char *secao, const char *chave, int32_t valor,
                                const char *caminho) {
  char texto[16];
  snprintf(texto, sizeof texto, "%d", valor);
  GravaStringIni(secao, chave, texto, caminho);
}

extern "C" int32_t RemoveChaveIni(const char *secao, const char *chave, const char *caminho) {
  return QD_InifileRemoveKey(secao, chave, caminho);
}

extern "C" int32_t GravaParametroIni(const char *chave, const char *valor, const char *caminho) {
  return QD_InifileWriteParamString(chave, valor, caminho);
}

extern "C" uint32_t LeParametroIni(const char *chave, const char *padrao, char *buffer,
                                   uint32_t tamanho, const char *caminho) {
  return QD_InifileReadParamString(chave, padrao, buffer, tamanho, caminho);
}

extern "C" QD_STATUS DefineRaizMorvo(const char *diretorio) {
  return DefineDiretorioRaiz(diretorio);
}

extern "C" const char *CaminhoRelativoRaiz(const char *caminho) {
  return PathRelativoRaiz(caminho);
}
