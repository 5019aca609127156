// bm_comunic: the network table comunic.cnf (see bm_comunic.h).
#include "bm_comunic.h"

#include <string.h>

#include <memory>

#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_readfile.h"

// Checks, loads and searches a marker-led image of fixed-size records. A load clears the table's
// counts, checks the size and then the marker, and sets the counts only on success; the file
// reader fills the image in place and goes through the same load. Lookups scan by record index up
// to the count, so a table must have been through a load, even a failed one, before it is
// searched. The records they hand out point into the image and hold good until the table is
// reloaded or freed.
extern "C" int BM_ComunicVerifica(const uint8_t *dados, size_t tamanho) {
  if (tamanho > BM_COMUNIC_TAM_MAXIMO) tamanho = BM_COMUNIC_TAM_MAXIMO;
  // The test for less than 2 comes before the subtraction, which would wrap on an unsigned size.
  // 262 bytes pass with two records, and 2 bytes pass with none.
  if (dados == nullptr || tamanho < 2 || (tamanho - 2) % BM_COMUNIC_TAM_REGISTRO != 0) return -2;
  if (QD_LoadUInt16Le(dados) != BM_COMUNIC_MARCA) return -3;
  return 0;
}

// The counts are cleared before the check, so after a failed load every lookup finds nothing,
// whatever bytes the image still holds.
extern "C" int BM_ComunicCarrega(BM_COMUNIC *tabela, const uint8_t *dados, size_t tamanho) {
  if (tabela == nullptr) return BM_COMUNIC_INVALIDO;
  tabela->tamanho = 0;
  tabela->registros = 0;
  if (BM_ComunicVerifica(dados, tamanho) != 0) return BM_COMUNIC_INVALIDO;
  // The check clips only its own copy of the size; without this second clip the copy could run
  // past the image.
  if (tamanho > BM_COMUNIC_TAM_MAXIMO) tamanho = BM_COMUNIC_TAM_MAXIMO;
  if (dados != tabela->imagem) memmove(tabela->imagem, dados, tamanho);
  tabela->tamanho = static_cast<uint32_t>(tamanho);
  tabela->registros = static_cast<uint32_t>((tamanho - 2) / BM_COMUNIC_TAM_REGISTRO);
  return BM_COMUNIC_OK;
}

extern "C" int BM_ComunicLeArquivo(BM_COMUNIC *tabela, const char *caminho, int *detalhe) {
  if (detalhe != nullptr) *detalhe = 0;
  if (tabela == nullptr || caminho == nullptr) return BM_COMUNIC_SEM_ARQUIVO;
  tabela->tamanho = 0;
  tabela->registros = 0;
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  if (QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr) !=
      0)
    return BM_COMUNIC_SEM_ARQUIVO;
  size_t lidos = 0;
  QD_STATUS s = QD_ReadFileFirst(arquivo.handle, tabela->imagem, sizeof tabela->imagem, &lidos);
  QD_FileObjClose(&arquivo);
  if (s != 0) return BM_COMUNIC_SEM_ARQUIVO;
  // Checked here as well as in the load, which folds both failures into one result and would lose
  // the -2 or -3.
  const int verificacao = BM_ComunicVerifica(tabela->imagem, lidos);
  if (verificacao != 0) {
    if (detalhe != nullptr) *detalhe = verificacao;
    return BM_COMUNIC_INVALIDO;
  }
  return BM_ComunicCarrega(tabela, tabela->imagem, lidos);
}

extern "C" const uint8_t *BM_ComunicRegistro(const BM_COMUNIC *tabela, uint32_t indice) {
  if (tabela == nullptr || indice >= tabela->registros) return nullptr;
  // Record 0 starts at byte 2, record 1 at 132, and record 817 at 106,212, ending with the image.
  return tabela->imagem + 2 + static_cast<size_t>(indice) * BM_COMUNIC_TAM_REGISTRO;
}

extern "C" int BM_ComunicTipo(const uint8_t *registro) {
  return static_cast<int16_t>(QD_LoadUInt16Le(registro));
}

// Words 0 to 64 exist, word 0 being the type. Outside that range the result is 0, which a stored
// zero also gives.
extern "C" int BM_ComunicPalavra(const uint8_t *registro, int palavra) {
  if (palavra < 0 || palavra >= BM_COMUNIC_TAM_REGISTRO / 2) return 0;
  return static_cast<int16_t>(QD_LoadUInt16Le(registro + 2 * palavra));
}

// Values compare as signed 16-bit: a stored 0xFFFF matches -1, and a valor of 40000 matches
// nothing.
extern "C" const uint8_t *BM_ComunicProcura(const BM_COMUNIC *tabela, int tipo, int palavra,
                                            int valor) {
  if (tabela == nullptr) return nullptr;
  for (uint32_t i = 0; i < tabela->registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(tabela, i);
    if (BM_ComunicTipo(r) == tipo && BM_ComunicPalavra(r, palavra) == valor) return r;
  }
  return nullptr;
}

extern "C" int BM_ComunicRedeDoIF(const BM_COMUNIC *tabela, int codigoIF) {
  const uint8_t *r = BM_ComunicProcura(tabela, BM_COMUNIC_ROTA_IF, 1, codigoIF);
  return r != nullptr ? BM_ComunicPalavra(r, 2) : -1;
}

// Reads the same route records as BM_ComunicRedeDoIF in the other direction, but answers 0, not
// -1, when there is none.
extern "C" int BM_ComunicIFDaRede(const BM_COMUNIC *tabela, int rede) {
  const uint8_t *r = BM_ComunicProcura(tabela, BM_COMUNIC_ROTA_IF, 2, rede);
  return r != nullptr ? BM_ComunicPalavra(r, 1) : 0;
}

extern "C" int BM_ComunicCanalDaRede(const BM_COMUNIC *tabela, int rede) {
  const uint8_t *r = BM_ComunicProcura(tabela, BM_COMUNIC_REDE, 1, rede);
  return r != nullptr ? BM_ComunicPalavra(r, 2) : -1;
}

extern "C" int BM_ComunicTipoDoCanal(const BM_COMUNIC *tabela, int canal) {
  const uint8_t *r = BM_ComunicProcura(tabela, BM_COMUNIC_CANAL, 1, canal);
  return r != nullptr ? BM_ComunicPalavra(r, 3) : -1;
}

// Goes from the network record to its channel record to the type: with words 1 and 2 of the
// network being 3 and 7, and words 1 and 3 of the channel being 7 and 5, the class is 1.
extern "C" int BM_ComunicClasseRede3(const BM_COMUNIC *tabela) {
  const uint8_t *rede = BM_ComunicProcura(tabela, BM_COMUNIC_REDE, 1, 3);
  if (rede == nullptr) return 0;
  // A negative channel names no channel, even when a channel record carries the same word.
  const int numeroCanal = BM_ComunicPalavra(rede, 2);
  if (numeroCanal < 0) return 0;
  const uint8_t *canal = BM_ComunicProcura(tabela, BM_COMUNIC_CANAL, 1, numeroCanal);
  if (canal == nullptr) return 0;
  switch (BM_ComunicPalavra(canal, 3)) {
    case 0:
    case 5:
      return 1;
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      return 2;
    default:
      return 0;
  }
}

extern "C" int BM_ComunicClasseRede3Arquivo(const char *caminho) {
  // The table is over 100 KB, so it goes on the heap; running out of memory also gives -1.
  std::unique_ptr<BM_COMUNIC> tabela(new (std::nothrow) BM_COMUNIC);
  if (!tabela) return -1;
  int detalhe = 0;
  const int r = BM_ComunicLeArquivo(tabela.get(), caminho, &detalhe);
  if (r == BM_COMUNIC_SEM_ARQUIVO) return -1;
  if (r != BM_COMUNIC_OK) return detalhe;
  return BM_ComunicClasseRede3(tabela.get());
}
