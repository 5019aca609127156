// convini: EMV table files of a Safra company (see convini.h).
#include "convini.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "arquivo_emv.h"
#include "qd_inifile.h"
#include "tabelas_safra.h"
#include "tracebasico.h"

namespace safra {

namespace {

// Offset after which the modulus of a key record ends, blanks included.
constexpr size_t kFimModulo = 524;

// Writes two digits without a terminator: 7 gives "07", and a record number above 99 keeps its
// last two digits, so 100 gives "00".
void Numero2(char *campo, uint32_t n) { PreencheCampoNumerico(campo, 1, 2, '0', n); }

// The record as the tables carry it: acquirer "04", its number, and (AIDs) no floor limit.
void AjustaAid(char *r, uint32_t n) {
  memcpy(r + 1, "04", 2);
  Numero2(r + 3, n);
  memset(r + 153, '0', 8);
}

void AjustaChave(char *r, uint32_t n) {
  memcpy(r + 1, "04", 2);
  Numero2(r + 3, n);
  // The three length digits are copied apart because the modulus follows directly at offset 29 and
  // strtoul would read on into its digits.
  char tamanho[4] = {r[26], r[27], r[28], '\0'};
  size_t bytes = strtoul(tamanho, nullptr, 10);
  // The modulus takes two characters a byte: a length of "128" ends it at 284, so 285 to 524
  // become '0', while "248" would start at 525 and fills nothing.
  for (size_t i = 29 + 2 * bytes; i <= kFimModulo && i < SAFRA_TAM_CHAVE; ++i) r[i] = '0';
}

std::string HashGravado(const char *arquivo) {
  char hash[2 * EMV_TAM_HASH + 1] = {};
  QD_InifileGetString("Hash", "0296", "", hash, sizeof hash, arquivo);
  return hash;
}

}  // namespace

void PreencheCampoNumerico(char *campo, int, uint32_t largura, char enche,
                           uint32_t valor) {
  char texto[16];
  int n = snprintf(texto, sizeof texto, "%u", valor);
  // Dropping the leading digits also keeps largura - d from wrapping below zero as an unsigned
  // count.
  const char *digitos = static_cast<uint32_t>(n) > largura ? texto + (n - largura) : texto;
  uint32_t d = static_cast<uint32_t>(strlen(digitos));
  memset(campo, enche, largura - d);
  memcpy(campo + (largura - d), digitos, d);
}

void CopiaAlinhado(char *campo, int, uint32_t largura, char enche, const char *texto,
                   uint32_t tamTexto) {
  uint32_t n = tamTexto < largura ? tamTexto : largura;
  // A fill of 0xDF has bit 7 set and negates to 0x20, so the text goes left with blanks after it;
  // a plain '0' pads on the left.
  if (static_cast<unsigned char>(enche) & 0x80u) {
    memcpy(campo, texto, n);
    memset(campo + n, static_cast<char>(~enche), largura - n);
  } else {
    memset(campo, enche, largura - n);
    memcpy(campo + (largura - n), texto, n);
  }
}

int ExisteTabelaEmv(const RegEmpresa *empresa) {
  return VerificaArquivoEmv(empresa->codigo, REDE_SAFRA, 0);
}

int GeraParametrosEmv(RegEmpresa *empresa) {
  ArquivoTabelaEmv arquivo;
  if (IniciaArquivoEmv(&arquivo, empresa->codigo, REDE_SAFRA) != 0) return 0;
  char linha[3 + SAFRA_TAM_CHAVE + 1];
  for (uint16_t i = 0; i < empresa->aids.quantidade; ++i) {
    char *r = const_cast<char *>(RegistroTabelaSafra(&empresa->aids, i));
    AjustaAid(r, i + 1u);
    // The prefix counts itself: 3 digits plus 281 characters make 284. A record that ends early is
    // filled with blanks.
    snprintf(linha, sizeof linha, "284%-281.281s", r);
    AdicionaAidEmv(&arquivo, linha, EMV_TAM_AID);
  }
  for (uint16_t i = 0; i < empresa->chaves.quantidade; ++i) {
    char *r = const_cast<char *>(RegistroTabelaSafra(&empresa->chaves, i));
    AjustaChave(r, i + 1u);
    snprintf(linha, sizeof linha, "611%-608.608s", r);
    AdicionaCaKeyEmv(&arquivo, linha, EMV_TAM_CAKEY);
  }
  char hash[2 * EMV_TAM_HASH + 1];
  FormataHashTabelaEmv(hash, arquivo.hash);
  // Compared before FinalizaArquivoEmv is called; the success messages need both a differing hash
  // and a successful finish, so an unchanged table returns 1 without them.
  bool mudou = HashGravado(arquivo.arquivo) != hash;
  if (FinalizaArquivoEmv(&arquivo) != 0) return 0;
  if (mudou) {
    static const char kTexto[] = "Os arquivos de EMV foram gerados com sucesso";
    TraceGravaAuditTexto(0, kTexto, "", "GeraParametrosEmv", "convini", __LINE__);
    TraceEscreveMensagem("", "GeraParametrosEmv", "convini", __LINE__, kTexto);
  }
  return 1;
}

}  // namespace safra
