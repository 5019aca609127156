/*
 * Matches a card to a range and issuer, splits the track field of a request into the transaction
 * data, and tests issuer parameters to see whether the capture and chip rules let the card
 * through. ObtemTrilhaRequisicao fills the card, track 1 and the "CMT:" mark that ConsisteTrilhas
 * and the chip checks read, so it has to run before them. The readers of "DPCHIP:" share one scan
 * that finds a sub-field by its two-character tag, and the product functions turn issuer and card
 * data into the descriptor kept in the log complement.
 */
#include "cartao_redecard.h"

#include <string.h>

#include "campos_decimais.h"
#include "campos_redecard.h"
#include "campospdv.h"
#include "comuns_redecard.h"
#include "consistencias_redecard.h"
#include "empacota_redecard.h"
#include "prodmorvo.h"
#include "qd_mem.h"
#include "qd_string.h"
#include "texto_redecard.h"

namespace redecard {

namespace {

bool Flag(const RegIssuer *issuer, size_t posicao) { return FlagIssuer(issuer, posicao) != 0; }

// Only the first n characters are compared, as text, so a short prefix matches too: "51" with n =
// 2 lies inside the bounds 5100 to 5199.
bool DentroDoRange(const RegRange *range, const char *cartao, size_t n) {
  return memcmp(cartao, range->texto + RANGE_INFERIOR, n) >= 0 &&
         memcmp(cartao, range->texto + RANGE_SUPERIOR, n) <= 0;
}

bool AceitaTipo(const RegIssuer *issuer, char tipo) {
  switch (tipo) {
    case '0':
    case '4':
      return Flag(issuer, ISSUER_CREDITO) || Flag(issuer, ISSUER_PRIVATE_LABEL);
    case '5':
      // An issuer with '0' here is accepted without looking at its debit flags; the others must
      // pass the tests of '1' and '3' below.
      if (PosicaoIssuer(issuer, ISSUER_CREDITO) == '0') return true;
      [[fallthrough]];
    case '1':
    case '3':
      return Flag(issuer, ISSUER_DEBITO) || Flag(issuer, ISSUER_PRODUTO_A) ||
             Flag(issuer, ISSUER_VOUCHER);
    case '6':
      return Flag(issuer, ISSUER_PRODUTO_B) || Flag(issuer, ISSUER_PRODUTO_A);
    default:
      return false;
  }
}

// Either output may be null and is then skipped; a buffer that is given must have the full
// TAM_TEXTO_RECUSA or TAM_CODIGO_RECUSA bytes.
void Recusa(char *texto, char *codigo, const char *mensagem) {
  if (texto != nullptr) QD_StrCopy(texto, TAM_TEXTO_RECUSA, mensagem);
  if (codigo != nullptr) QD_StrCopy(codigo, TAM_CODIGO_RECUSA, "FF");
}

// The service code of the transaction's card by the issuer's parameter.
void CodigoServico(const char *issuer, const DadosTrnPdv *dados, char *saida) {
  ObtemCodigoServico(dados->codigoServico, dados->cartao, issuer[ISSUER_PARAM_SERV_CODE], saida);
}

// The value of a "DPCHIP:" sub-field, or null.
const char *SubCampoDpchip(const void *mensagem, const char *tag, uint32_t *tamanho) {
  const char *valor = BuscaParametroPdv("DPCHIP:", nullptr, mensagem);
  if (valor == nullptr) return nullptr;
  const char *p = valor, *fim = valor + strlen(valor), *t, *dados;
  // The first entry with the tag wins if it is repeated. The length has a meaning only when the
  // returned pointer is not null, and callers copy by it because the value is not taken to be
  // terminated.
  while (LeEntradaDpchip(&p, fim, &t, &dados, tamanho))
    if (t[0] == tag[0] && t[1] == tag[1]) return dados;
  return nullptr;
}

}  // namespace

const RegRange *BuscaRange(const TabelasRedecard *tabelas, char tipo, const char *cartao) {
  if (tabelas == nullptr || cartao == nullptr) return nullptr;
  const size_t n = strnlen(cartao, RANGE_LIMITE_TAM);
  // With n = 0 both memcmp calls would give 0 and an empty card would match the first range.
  if (n == 0) return nullptr;
  const TabelaRedecard *privados = &tabelas->binsPrivados;
  if ((tipo == '0' || tipo == '4') && privados->registros != nullptr) {
    for (uint32_t i = 0; i < privados->quantidade; ++i) {
      const RegRange *range = RangeTabela(privados, i);
      if (!DentroDoRange(range, cartao, n)) continue;
      // A range that contains the card does not end the search by itself: if its issuer is unknown
      // or refuses the kind, later overlapping ranges are still tried, then the general table.
      const RegIssuer *issuer = BuscaIssuerTabelas(tabelas, range->texto + RANGE_ISSUER);
      if (issuer != nullptr &&
          (Flag(issuer, ISSUER_CREDITO) || Flag(issuer, ISSUER_PRIVATE_LABEL)))
        return range;
    }
  }
  if (tabelas->ranges.registros == nullptr) return nullptr;
  // Table order decides between overlapping ranges, since the first one with an accepting issuer
  // is returned.
  for (uint32_t i = 0; i < tabelas->ranges.quantidade; ++i) {
    const RegRange *range = RangeTabela(&tabelas->ranges, i);
    if (!DentroDoRange(range, cartao, n)) continue;
    const RegIssuer *issuer = BuscaIssuerTabelas(tabelas, range->texto + RANGE_ISSUER);
    if (issuer != nullptr && AceitaTipo(issuer, tipo)) return range;
  }
  return nullptr;
}

// Track 1, the holder's name and the "CMT:" mark are written only when the request brings them, so
// the caller must pass a structure where they start out cleared. The mark is set before the length
// test and stays set when the result is 0.
int ObtemTrilhaRequisicao(const char *campo, const void *mensagem, int substituiBin,
                          DadosTrnPdv *dados) {
  if (campo == nullptr || dados == nullptr) return 0;
  if (strncmp(campo, "CMT:", 4) == 0) {
    dados->digitadoPinpad = 1;
    campo += 4;
  }
  char trilha2[99 + 1];
  size_t n = strcspn(campo, "\x04");
  const char *resto = campo + n;
  // The cut only keeps the copy inside the 100-byte buffer; a field this long is still refused
  // below, where the limit is 40.
  if (n > 99) n = 99;
  memcpy(trilha2, campo, n);
  trilha2[n] = '\0';
  if (n == 0 || n > 40) {
    QD_MemWipe(trilha2, sizeof trilha2);
    return 0;
  }
  const char *inicio = trilha2;
  // The start and end sentinels are dropped so that the card begins with its number, as BuscaRange
  // needs: ";5000=2512?" has n = 11, then 10, then 9, and leaves "5000=2512".
  if (*inicio == ';') ++inicio, --n;
  if (n > 0 && inicio[n - 1] == '?') --n;
  memcpy(dados->cartao, inicio, n);
  dados->cartao[n] = '\0';
  QD_MemWipe(trilha2, sizeof trilha2);

  const char *tcrip = BuscaParametroPdv("TCRIP:", nullptr, mensagem);
  if (substituiBin && tcrip != nullptr && strncmp(tcrip, "666", 3) == 0) {
    const char *bin = BuscaParametroPdv("BIN:", nullptr, mensagem);
    if (bin != nullptr) {
      // Bounded by the card's own length, so the BIN replaces characters in place and never moves
      // the terminator: a 6-character BIN changes the first six and keeps the rest.
      const size_t tamBin = strnlen(bin, strlen(dados->cartao));
      memcpy(dados->cartao, bin, tamBin);
    }
  }

  if (*resto == 0x04) {
    const char *trilha1 = resto + 1;
    const size_t n1 = strlen(trilha1);
    // A track 1 outside 20 to 99 characters is ignored and the request still succeeds on track 2
    // alone. The n1 + 1 copies the terminator as well.
    if (n1 >= 20 && n1 <= 99) {
      memcpy(dados->trilha1, trilha1, n1 + 1);
      ObtemNomePortadorTrilha1(dados->trilha1, dados->nomePortador);
    }
  }
  return 1;
}

int ConsisteTrilhas(const char *issuer, const DadosTrnPdv *dados, char *texto, char *codigo) {
  // Null arguments give 0 without filling the text or the code, unlike the refusals below.
  if (issuer == nullptr || dados == nullptr) return 0;
  const char t1 = issuer[ISSUER_CAP_TRILHA1], t2 = issuer[ISSUER_CAP_TRILHA2];
  if (t1 == '0' && t2 == '0') {
    Recusa(texto, codigo, "Erro param.trilhas");
    return 0;
  }
  // The two tracks are compared only when the issuer has both captures on, the field came without
  // "CMT:" and both tracks are present; otherwise there is nothing to compare and the capture is
  // accepted.
  if (t1 == '1' && t2 == '1' && !dados->digitadoPinpad && dados->trilha1[0] != '\0' &&
      dados->cartao[0] != '\0' && !ConsisteTrilha_Pan_Venc_ServCode(dados->trilha1, dados->cartao)) {
    Recusa(texto, codigo, "Erro leitura tarja");
    return 0;
  }
  return 1;
}

int VerificaObrigaChipTarja(const char *issuer, const TabelaRedecard *binsEspeciais,
                            const DadosTrnPdv *dados, char fallback) {
  if (issuer == nullptr || dados == nullptr) return 0;
  char servico[4];
  CodigoServico(issuer, dados, servico);
  const char obriga = issuer[ISSUER_OBRIGA_SOL_CHIP];
  if (fallback == '0' && obriga == '0') return 0;
  // Special BINs and cards whose track 2 fails the month check are exempt whatever the service
  // code says, so both tests come before it.
  if (VerificaBinEspecial(dados->cartao, binsEspeciais)) return 0;
  if (!ValidaMesValidadeTrilha2(dados->cartao)) return 0;
  // When the issuer does not use the service code, its chip parameter decides alone, and only '1'
  // demands the chip.
  if (obriga == '0' || issuer[ISSUER_TRATA_SERV_CODE1] == '0') return obriga == '1' ? 1 : 0;
  // A first digit of 2 or 6 marks a card with a chip: "201" gives 1, "101" gives 0.
  return servico[0] == '2' || servico[0] == '6' ? 1 : 0;
}

int VerificaExigeChip(const char *issuer, const TabelaRedecard *binsEspeciais,
                      const DadosTrnPdv *dados, const RegLogRedecard *regLog, char *texto,
                      char *codigo, char tipo) {
  // Here 1 means "go on", so missing arguments let the transaction through, while
  // VerificaObrigaChipTarja answers 0 for "chip not required".
  if (issuer == nullptr || dados == nullptr || regLog == nullptr) return 1;
  if (dados->chipPresente || dados->dpchipPresente) return 1;
  if (memcmp(CampoRegLog(regLog, RLR_MODO_ENTRADA), "021", 3) != 0) return 1;
  char servico[4];
  CodigoServico(issuer, dados, servico);
  bool exige;
  if (tipo != '1') {
    exige = VerificaObrigaChip(issuer, servico) != 0;
  } else {
    const char obriga = issuer[ISSUER_OBRIGA_SOL_CHIP];
    const char trata = issuer[ISSUER_TRATA_SERV_CODE1];
    // For kind '1' these conditions give the same answer as VerificaObrigaChipTarja, written as
    // one expression; the other kinds rely on VerificaObrigaChip, which gets neither the card nor
    // the special BINs.
    exige = obriga != '0' && !VerificaBinEspecial(dados->cartao, binsEspeciais) &&
            ValidaMesValidadeTrilha2(dados->cartao) &&
            ((trata == '0' && obriga == '1') ||
             (trata != '0' && (servico[0] == '2' || servico[0] == '6')));
  }
  if (!exige) return 1;
  Recusa(texto, codigo, "Cartao exige chip");
  return 0;
}

int ChipLidoNoPinpad(const void *mensagem) {
  uint32_t n = 0;
  const char *dados = SubCampoDpchip(mensagem, "05", &n);
  return dados != nullptr && n == 2 && dados[0] == '0' && dados[1] == '1' ? 1 : 0;
}

// The two sizes are not next to each other: tamanho2 follows saida2, but tamanho1 comes last,
// after the message. Both are size_t, so the compiler will not notice a swap.
int LeCampoDpchip(char *saida1, char *saida2, size_t tamanho2, const void *mensagem,
                  size_t tamanho1) {
  int veio = 0;
  uint32_t n = 0;
  if (saida1 != nullptr && tamanho1 > 0) {
    saida1[0] = '\0';
    if (const char *chip = SubCampoDpchip(mensagem, "02", &n)) {
      char hex[1000];
      // The sub-field is copied to get a terminated text for ExtraiTagsCriptograma; anything
      // beyond 999 characters is cut.
      const size_t copia = n < sizeof hex - 1 ? n : sizeof hex - 1;
      memcpy(hex, chip, copia);
      hex[copia] = '\0';
      if (ExtraiTagsCriptograma(hex, saida1, tamanho1) > 0) veio = 1;
      QD_MemWipe(hex, sizeof hex);
    }
  }
  if (saida2 != nullptr && tamanho2 > 0) {
    saida2[0] = '\0';
    if (const char *segundo = SubCampoDpchip(mensagem, "06", &n)) {
      const size_t copia = n < tamanho2 - 1 ? n : tamanho2 - 1;
      memcpy(saida2, segundo, copia);
      saida2[copia] = '\0';
      // An empty sub-field "06" leaves saida2 empty and does not count as data.
      if (copia > 0) veio = 1;
    }
  }
  return veio;
}

void RegistraProdutoTrn(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                        const char *codigoIssuer, int produtoCartao) {
  if (regLog == nullptr || complemento == nullptr) return;
  CompactaTrilhaRegistro(complemento);
  const char *processamento = CampoRegLog(regLog, RLR_PROCESSAMENTO);
  const char tipo =
      memcmp(processamento, "182000", 6) == 0 || memcmp(processamento, "290020", 6) == 0 ? '1'
                                                                                         : '0';
  char codigo[4];
  MontaCodProdutoIssuer(tipo, codigoIssuer, produtoCartao, codigo);
  RegistroProdutoMorvo produto;
  // On failure the whole structure is zeroed, so nothing from a failed lookup reaches the record.
  if (ObtemDescritorProduto(&produto, codigo) != 0) memset(&produto, 0, sizeof produto);
  // Ties the structure to the space reserved in the complement, so a change of either size stops
  // the build before the copy can overrun.
  static_assert(sizeof produto == CLR_DESCRITOR_PRODUTO_TAM);
  memcpy(complemento->bytes + CLR_DESCRITOR_PRODUTO, &produto, sizeof produto);
}

int ObtemCodigoProdutoTrilha(const char *codigoIssuer, const char *trilha2, int tcrip666) {
  if (codigoIssuer == nullptr || strncmp(codigoIssuer, "24", 2) != 0 || tcrip666 ||
      trilha2 == nullptr)
    return 0;
  const char *igual = strchr(trilha2, '=');
  // Offsets 15 and 16 must exist: in "=2512101000000007" the date and other digits fill offsets 1
  // to 14 and "07" gives 7. Non-digits there give 0, the same as no product.
  if (igual == nullptr || strnlen(igual, 17) < 17) return 0;
  uint64_t produto = 0;
  return LeDecimalFixo(igual + 15, 2, &produto) ? static_cast<int>(produto) : 0;
}

}  // namespace redecard
