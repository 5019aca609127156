// fuzz_mensagem_pdv: the manager's PDV message readers.
//
// Input: a message as it arrives from a PDV (after its protection is removed). It goes the
// way of a request: the old-header conversion (in a buffer with the 8 bytes of room it needs),
// the header tests, the data-length correction and the field walk; then the same bytes are
// read as a reply: the item search and walk, and the conversion back to the old header.
// Readers of the exact bytes run on an exact-size copy, so a read past the message is caught.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_util.h"
#include "mensagem_pdv.h"

namespace {

void Toca(const void *p, size_t n) {
  volatile uint8_t soma = 0;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) soma = static_cast<uint8_t>(soma + b[i]);
  (void)soma;
}

void Requisicao(uint8_t *msg, int32_t tamanho) {
  if (tamanho >= static_cast<int32_t>(PDV_TAM_HEADER)) {
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
    VersaoPdvRecusada(h);
    TemCampoCartao(h);
    NumeroPdvTerminal(h->terminal);
  }
  const uint16_t tam = CorrigeTamanhoDados(msg, tamanho);
  const size_t presentes = TamanhoDadosPresentes(msg, tamanho);
  if (tamanho >= static_cast<int32_t>(PDV_TAM_HEADER) &&
      (tam > tamanho - static_cast<int32_t>(PDV_TAM_HEADER) || presentes != tam))
    __builtin_trap();  // the corrected length must lie within what arrived
  CampoPdv campo;
  for (int n = 1; n <= 4; ++n)
    if (ObtemCampoPdv(msg, tamanho, n, &campo)) Toca(campo.texto, campo.tamanho);
  if (presentes == 0) return;
  size_t pos = 0;
  for (int n = 0; n < 1024 && ProximoCampoPdv(msg + PDV_TAM_HEADER, presentes, &pos, &campo); ++n)
    Toca(campo.texto, campo.tamanho);
}

void Resposta(const uint8_t *dados, size_t tam) {
  ItemPdvInfo info;
  for (uint8_t tipo : {uint8_t('H'), uint8_t('X'), uint8_t('A'), uint8_t(0)})
    if (ProcuraItemPdv(dados, tam, tipo, &info)) Toca(dados + info.conteudo, info.tam_conteudo);
  size_t pos = 0;
  for (int n = 0; n < 4096 && ItemPdvLe(dados, tam, pos, &info); ++n) {
    if (info.posicao != pos || info.tamanho == 0 || info.tamanho > tam - pos) __builtin_trap();
    Toca(dados + info.conteudo, info.tam_conteudo);
    pos += info.tamanho;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0xFFFF) return 0;
  int32_t tam = static_cast<int32_t>(tamanho);

  // A request: converted in place with room to grow, then read as it was left.
  std::vector<uint8_t> espaco(tamanho + 8);
  if (tamanho) memcpy(espaco.data(), dados, tamanho);
  uint16_t versao = 0;
  ConverteRequisicaoFormatoAntigo(espaco.data(), &tam, &versao);
  if (tam < 0 || static_cast<size_t>(tam) > espaco.size()) __builtin_trap();
  auto req = fuzz_util::FuzzCopia(espaco.data(), static_cast<size_t>(tam));
  Requisicao(req.get(), tam);

  // A reply to a PDV: items after the header, then the conversion to the old header.
  auto resp = fuzz_util::FuzzCopia(dados, tamanho);
  if (tamanho > PDV_TAM_HEADER) Resposta(resp.get() + PDV_TAM_HEADER, tamanho - PDV_TAM_HEADER);
  Resposta(resp.get(), tamanho);
  FormatoAntigoPdv slot = {};
  slot.versao_recebida = versao;
  int32_t tamResp = static_cast<int32_t>(tamanho);
  ConverteRespostaFormatoAntigo(resp.get(), &tamResp, &slot);
  if (tamResp < 0 || static_cast<size_t>(tamResp) > tamanho) __builtin_trap();
  return 0;
}
