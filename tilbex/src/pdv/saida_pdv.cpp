// saida_pdv: the entries through which the replies go out (saida_pdv.h).
#include "saida_pdv.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "mensagem_pdv.h"
#include "pdv_layout.h"

namespace {

// Positions inside the slot's 18-byte area (H data 2-5, 6-11, 77-82, 83-84, in this order).
constexpr size_t kAreaH4 = 0;
constexpr size_t kAreaH6 = 10;
constexpr size_t kAreaH2 = 16;

// Installed at start-up by the origins' units, read by every delivery thread.
std::atomic<TLX_SAIDA_PDV_FN> g_saidas[TLX_NUM_SAIDAS];

bool BufferValido(const uint8_t *buffer, int32_t total, int32_t capacidade) {
  return buffer != nullptr && total >= static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO) &&
         capacidade >= total;
}

int Envia(int origem, RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  TLX_SAIDA_PDV_FN saida =
      origem >= 0 && origem < TLX_NUM_SAIDAS ? g_saidas[origem].load() : nullptr;
  if (saida == nullptr) {
    // A start-up fault (the origin's unit never started), not the PDV's: the reply is dropped.
    ConsoleConexoes("Resposta sem saida para a origem %d (PDV %d)\n", origem,
                    pdv != nullptr ? pdv->num_pdv : -1);
    return ENXIO;
  }
  return saida(pdv, buffer, total, capacidade);
}

}  // namespace

extern "C" {

int DefineSaidaPdv(int origem, TLX_SAIDA_PDV_FN saida) {
  if (origem <= ORIGEM_PDV_NENHUMA || origem >= TLX_NUM_SAIDAS) return EINVAL;
  g_saidas[origem].store(saida);
  return 0;
}

int OrigemRecepcaoPdv(const RecepcaoPdv *recepcao) {
  if (recepcao == nullptr) return ORIGEM_PDV_NENHUMA;
  if (recepcao->rede_reentrada > 0) return ORIGEM_PDV_REENTRADA;
  if (recepcao->socket > 0) return ORIGEM_PDV_TCP;
  return ORIGEM_PDV_ARQUIVO;
}

void ConverteRespostaSlotAntigo(uint8_t *mensagem, int32_t *tamanho, RegPdv *pdv) {
  if (mensagem == nullptr || tamanho == nullptr || pdv == nullptr || pdv->formato_antigo == 0)
    return;
  FormatoAntigoPdv f = {};
  f.versao_recebida = pdv->versao_recebida;
  memcpy(f.campos_h, pdv->area_h, sizeof f.campos_h);
  ConverteRespostaFormatoAntigo(mensagem, tamanho, &f);
  memcpy(pdv->area_h, f.campos_h, sizeof pdv->area_h);
  memcpy(pdv->resultado_antigo_4, f.campos_h + kAreaH4, sizeof pdv->resultado_antigo_4);
  memcpy(pdv->resultado_antigo_6, f.campos_h + kAreaH6, sizeof pdv->resultado_antigo_6);
  memcpy(pdv->resultado_antigo_2, f.campos_h + kAreaH2, sizeof pdv->resultado_antigo_2);
}

int EnviaRespostaPdv(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  if (pdv == nullptr || !BufferValido(buffer, total, capacidade)) return EINVAL;
  return Envia(pdv->origem, pdv, buffer, total, capacidade);
}

int EnviaRespostaAdm(uint8_t *buffer, int32_t total, int32_t capacidade) {
  if (!BufferValido(buffer, total, capacidade)) return EINVAL;
  return Envia(ORIGEM_ADMINISTRACAO, nullptr, buffer, total, capacidade);
}

}  // extern "C"
