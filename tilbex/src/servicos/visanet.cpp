// The Visanet establishment services: see visanet.h.
#include "visanet.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>

#include "campos_decimais.h"
#include "catalogo.h"
#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "resposta_pdv.h"
#include "servicos.h"

namespace {

// Answers status queries about an establishment code and turns requests addressed by such a code
// into credit transactions, rewriting them in the caller's own buffer. For a 10-character code
// both paths derive an ini file name with NomeArquivoVisanet and take the merchant through
// ObtemEmpresaVisanet. A conversion leaves the merchant and CAPPDV_VISANET in the slot, and
// IncluiItemVisanet later works on the reply element. Other units reach the three services through
// the ServicosTilbex entries that InstalaVisanet fills.
constexpr char kPrefixoCmaq[] = "CMAQ:";
constexpr size_t kTamPrefixoCmaq = sizeof kPrefixoCmaq - 1;
constexpr char kEmpresaMascarada[] = "********";
constexpr char kEmpresaNova[] = "00000000";
constexpr size_t kCabeca = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
// The transaction codes a conversion accepts. ValorDecimal's -1 is not among them, so a missing or
// non-numeric field is refused by the same search.
constexpr long kCodigosCredito[] = {48, 50, 54, 55, 56, 58};

bool CampoIgual(const CampoPdv &c, const char *texto) {
  return c.tamanho == strlen(texto) && memcmp(c.texto, texto, c.tamanho) == 0;
}

// The decimal value of a field of digits only, or -1.
long ValorDecimal(const CampoPdv &c) {
  // The limit of five digits keeps the value within 99999, so the cast to long cannot lose
  // anything.
  if (c.tamanho == 0 || c.tamanho > 5) return -1;
  uint64_t v = 0;
  if (!LeDecimalFixo(c.texto, static_cast<uint32_t>(c.tamanho), &v)) return -1;
  return static_cast<long>(v);
}

// Returns 0 so that the conversion can answer and leave in one statement; the status query, which
// has to return 1, discards this value with a comma expression.
int Recusa(uint8_t *msg, int32_t capacidade, RegPdv *pdv, const char *chave) {
  RespondePdvTextoS1(msg, capacidade, pdv, VISANET_RESULTADO_RECUSA, TextoCatalogo(chave));
  return 0;
}

}  // namespace

extern "C" {

int NomeArquivoVisanet(const char *codigo, char *saida, size_t tamanho) {
  if (codigo == nullptr || saida == nullptr || strnlen(codigo, VISANET_TAM_CODIGO + 1) !=
                                                   VISANET_TAM_CODIGO)
    return 0;
  char nome[VISANET_TAM_NOME + 1];
  for (size_t i = 0; i < VISANET_TAM_NOME; ++i) {
    // Each pair of characters gives one name character, the sum of their low four bits:
    // "1234567890" gives 3, 7, 11, 15, 9 and so "37bf9". The sum is at most 30, so the name holds
    // just 0-9 and a-u and cannot contain a path separator. Different codes can share a file,
    // which is why the full code is the section name.
    const int soma = (codigo[2 * i] & 0x0F) + (codigo[2 * i + 1] & 0x0F);
    nome[i] = static_cast<char>(soma < 10 ? '0' + soma : 'a' + soma - 10);
  }
  nome[VISANET_TAM_NOME] = '\0';
  snprintf(saida, tamanho, "%s%s.ini", VISANET_DIRETORIO, nome);
  return 1;
}

int ObtemEmpresaVisanet(const char *arquivo, const char *codigo, char empresa[9]) {
  if (arquivo == nullptr || codigo == nullptr || empresa == nullptr) return 0;
  // Emptied before the lookups, so a caller that gets 0 after this point finds an empty string.
  empresa[0] = '\0';
  if (!PLAT_PathExists(arquivo)) return 0;
  char valor[16];
  LeIniString(codigo, "EmpresaMorvo", "", valor, sizeof valor, arquivo);
  // The buffer is larger than a merchant code, so a value that is too long fails this test and is
  // not cut to a plausible 8 characters.
  if (strlen(valor) != 8) return 0;
  memcpy(empresa, valor, 9);
  return 1;
}

int TrataConsultaVisanet(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv) {
  CampoPdv subfuncao = {}, codigo_campo = {};
  if (!ObtemCampoPdv(msg, tamanho, 2, &subfuncao) || !CampoIgual(subfuncao, "0"))
    return Recusa(msg, capacidade, pdv, "MsgRedeInvalida"), 1;
  if (!ObtemCampoPdv(msg, tamanho, 3, &codigo_campo) ||
      codigo_campo.tamanho != VISANET_TAM_CODIGO)
    return Recusa(msg, capacidade, pdv, "MsgNroMaquinetaInvalido"), 1;
  char codigo[VISANET_TAM_CODIGO + 1];
  memcpy(codigo, codigo_campo.texto, VISANET_TAM_CODIGO);
  codigo[VISANET_TAM_CODIGO] = '\0';

  // The first two characters are a placeholder that `situacao` overwrites at the end; the
  // asterisks stay as the merchant unless a complete entry is found.
  char item1[VISANET_TAM_ITEM_1 + 1] = "00********";
  char item2[VISANET_TAM_DADOS + 2] = "";
  // "01" remains when the file is absent or has no SituacaoEstabelecimento for this code.
  const char *situacao = "01";
  char arquivo[128];
  NomeArquivoVisanet(codigo, arquivo, sizeof arquivo);
  if (PLAT_PathExists(arquivo)) {
    const int valor = LeIniInt(codigo, "SituacaoEstabelecimento", -1, arquivo);
    if (valor != -1) {
      situacao = valor != 0 ? "00" : "02";
      char empresa[9], dados[64], usuario[VISANET_TAM_USUARIO + 1];
      // `dados` has room for more than 29 characters, so an overlong value is seen as such, while
      // `usuario` is sized to take at most 8.
      LeIniString(codigo, "DadosVisanet", "", dados, sizeof dados, arquivo);
      if (ObtemEmpresaVisanet(arquivo, codigo, empresa) && strlen(dados) == VISANET_TAM_DADOS) {
        LeIniString(codigo, "DadosUsuario", "", usuario, sizeof usuario, arquivo);
        memcpy(item1 + 2, empresa, 8);
        // Two status characters, 8 of merchant and up to 8 of user data make at most 18, plus the
        // NUL, within item1's 20 bytes.
        memcpy(item1 + 10, usuario, strlen(usuario) + 1);
        memcpy(item2, dados, VISANET_TAM_DADOS + 1);
      } else {
        // An incomplete entry replaces both "00" and "02", and item 2 is then left out of the
        // reply.
        situacao = "03";
      }
    }
  }
  memcpy(item1, situacao, 2);
  if (item2[0] != '\0')
    RespondePdvItens(0, msg, pdv, 2, static_cast<int>('1'), static_cast<const void *>(item1),
                     static_cast<int>(strlen(item1)), static_cast<int>('2'),
                     static_cast<const void *>(item2), static_cast<int>(strlen(item2)));
  else
    RespondePdvItens(0, msg, pdv, 1, static_cast<int>('1'), static_cast<const void *>(item1),
                     static_cast<int>(strlen(item1)));
  return 1;
}

// Besides 1 and 0 this returns -1 for bad arguments or a message shorter than its header, and then
// sends no answer. The refusals all come before the fields are moved, so no request is left half
// converted.
int ConverteEstabelecimentoVisanet(uint8_t *msg, int32_t *tamanho, int32_t capacidade,
                                   RegPdv *pdv) {
  if (msg == nullptr || tamanho == nullptr || pdv == nullptr ||
      *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return -1;
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, *tamanho);
  CampoPdv campos[5] = {};
  size_t pos = 0;
  int lidos = 0;
  while (lidos < 5 && ProximoCampoPdv(dados, tam, &pos, &campos[lidos])) ++lidos;
  if (lidos < 2 || campos[1].tamanho != 1) return Recusa(msg, capacidade, pdv, "MsgRedeInvalida");
  if (lidos < 3 || (!CampoIgual(campos[2], "0") && !CampoIgual(campos[2], "1")))
    return Recusa(msg, capacidade, pdv, "MsgSubFuncaoInvalida");
  const char tipo = campos[1].texto[0];
  if (tipo != '4' && tipo != '5') return Recusa(msg, capacidade, pdv, "MsgRedeInvalida");
  const CampoPdv &codigo = campos[3];
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  char empresa[9];
  if (tipo == '4') {
    if (lidos < 4 || codigo.tamanho != VISANET_TAM_CODIGO)
      return Recusa(msg, capacidade, pdv, "MsgNroMaquinetaInvalido");
    // Type '4' takes its merchant from the ini file, so the header has to arrive with the masked
    // one; type '5' has no such condition.
    if (memcmp(h->empresa, kEmpresaMascarada, PDV_TAM_EMPRESA) != 0)
      return Recusa(msg, capacidade, pdv, "MsgEmpresaInvalida");
    char texto[VISANET_TAM_CODIGO + 1], arquivo[128];
    memcpy(texto, codigo.texto, VISANET_TAM_CODIGO);
    texto[VISANET_TAM_CODIGO] = '\0';
    NomeArquivoVisanet(texto, arquivo, sizeof arquivo);
    if (!ObtemEmpresaVisanet(arquivo, texto, empresa))
      return Recusa(msg, capacidade, pdv, "MsgNroMaquinetaInvalido");
  } else {
    if (lidos < 4 || codigo.tamanho != VISANET_TAM_CODIGO_NOVO)
      return Recusa(msg, capacidade, pdv, "MsgCodigoEstabelInvalido");
    memcpy(empresa, kEmpresaNova, sizeof empresa);
  }
  const long transacao = lidos < 5 ? -1 : ValorDecimal(campos[4]);
  if (std::find(std::begin(kCodigosCredito), std::end(kCodigosCredito), transacao) ==
      std::end(kCodigosCredito))
    return Recusa(msg, capacidade, pdv, "MsgFuncaoMorvoInvalida");

  // The transaction's own fields, then for the new code the "CMAQ:" field.
  const size_t resto = tam - pos;
  // For type '5' the addition is 1 + 5 + 15 + 1 = 22 bytes: a NUL, the prefix, the code and a
  // closing NUL.
  const size_t extra = tipo == '5' ? 1 + kTamPrefixoCmaq + VISANET_TAM_CODIGO_NOVO + 1 : 0;
  if (PDV_TAM_HEADER + resto + extra > static_cast<size_t>(capacidade))
    return Recusa(msg, capacidade, pdv, "MsgMensagemInvalida");
  // The fields point into `msg`, so the code must be saved before memmove overwrites it. The
  // length choice keeps a 10-character code from being read as 15.
  char cmaq[VISANET_TAM_CODIGO_NOVO];
  memcpy(cmaq, codigo.texto, codigo.tamanho > sizeof cmaq ? sizeof cmaq : codigo.tamanho);
  uint8_t *area = msg + PDV_TAM_HEADER;
  memmove(area, area + pos, resto);
  size_t novo = resto;
  if (extra != 0) {
    area[novo++] = '\0';
    memcpy(area + novo, kPrefixoCmaq, kTamPrefixoCmaq);
    novo += kTamPrefixoCmaq;
    memcpy(area + novo, cmaq, VISANET_TAM_CODIGO_NOVO);
    novo += VISANET_TAM_CODIGO_NOVO;
    area[novo++] = '\0';
  }
  // The card offset counts from the start of the moved data. For 48 it skips the first field and
  // its terminator, so a 3-character field gives 4; the scan stops at `resto`, which keeps the
  // added "CMAQ:" field out of it. For 56 it is fixed, and for the other codes 0.
  int32_t offset = 0;
  if (transacao == 48) {
    size_t p = 0;
    CampoPdv primeiro = {};
    offset = ProximoCampoPdv(area, resto, &p, &primeiro) ? static_cast<int32_t>(primeiro.tamanho) + 1
                                                          : 1;
  } else if (transacao == 56) {
    offset = 4;
  }
  h->Codigo_trn = static_cast<uint8_t>(transacao);
  memcpy(h->empresa, empresa, PDV_TAM_EMPRESA);
  QD_PutUInt16Le(h->offset_cartao, static_cast<uint16_t>(offset));
  PdvDefineTamDados(h, static_cast<uint16_t>(novo));
  *tamanho = static_cast<int32_t>(PDV_TAM_HEADER + novo);
  // Nine bytes, so the slot's copy keeps its NUL, unlike the header field written above.
  memcpy(pdv->empresa, empresa, sizeof empresa);
  pdv->capacidades |= CAPPDV_VISANET;
  return 1;
}

void IncluiItemVisanet(uint8_t *elemento, uint32_t *total) {
  if (elemento == nullptr || total == nullptr || *total < kCabeca) return;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  // The mask is applied before the 'H' item is looked for, so a reply without one is masked too.
  memcpy(h->empresa, kEmpresaMascarada, PDV_TAM_EMPRESA);
  const uint8_t *area = elemento + kCabeca;
  // Takes the smaller of the declared length and the bytes really in the element, so the item
  // search stays inside it.
  const size_t tam = std::min<size_t>(PdvTamDados(h), *total - kCabeca);
  ItemPdvInfo info;
  // The copies below use fixed positions up to d[84], so a shorter 'H' item gets no 'A' item.
  if (!ProcuraItemPdv(area, tam, 'H', &info) || info.tam_conteudo < RESPOSTA_TAM_DADOS_H) return;
  const uint8_t *d = area + info.conteudo;
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  char a[VISANET_TAM_ITEM_A + 1];
  // Two characters in either base: 7 gives "07" and 200 gives "c8". The NUL falls on a[2], which
  // the next line replaces.
  snprintf(a, 3, h->tipo_msg >= 100 ? "%02x" : "%02d", h->tipo_msg);
  a[2] = '0';
  memcpy(a + 3, d, 2);
  memcpy(a + 5, d + 36, 6);
  // tm_year counts from 1900, so 2031 is 131 and gives "31"; adding 100 keeps the digits valid for
  // a negative tm_year.
  const int ano = (hoje.tm_year % 100 + 100) % 100;
  a[11] = static_cast<char>('0' + ano / 10);
  a[12] = static_cast<char>('0' + ano % 10);
  memcpy(a + 13, d + 2, 4);
  memcpy(a + 17, d + 6, 6);
  memcpy(a + 23, d + 77, 6);
  memcpy(a + 29, "000", 3);
  memcpy(a + 32, d + 12, 9);
  memcpy(a + 41, d + 83, 2);
  // The item goes right behind the declared data, not at the old *total, so bytes beyond that data
  // are overwritten or dropped.
  const size_t fim = kCabeca + tam;
  const size_t n = EscreveItemPdv(elemento + fim, VISANET_TAM_ITEM_A + 2, 'A', a, VISANET_TAM_ITEM_A);
  if (n == 0) return;
  *total = static_cast<uint32_t>(fim + n);
  // The header's data length, the element's leading word and *total have to agree; the leading
  // word does not count itself.
  PdvDefineTamDados(h, static_cast<uint16_t>(tam + n));
  QD_PutUInt16Le(elemento, static_cast<uint16_t>(*total - PDV_TAM_PREFIXO_ELEMENTO));
}

void InstalaVisanet(void) {
  ServicosTilbex.TrataConsultaVisanet = TrataConsultaVisanet;
  ServicosTilbex.ConverteEstabelecimentoVisanet = ConverteEstabelecimentoVisanet;
  ServicosTilbex.IncluiItemVisanet = IncluiItemVisanet;
}

}  // extern "C"
