// respostas_pdv: replies to the PDV through the module's reply queue.
#include "respostas_pdv.h"

#include <string.h>

#include <atomic>

#include "auxtexto.h"
#include "campospdv.h"
#include "interpdv.h"
#include "itens_resposta.h"
#include "pdv_layout.h"

namespace stone {

namespace {

// Builds short replies to the PDV in a zeroed stack buffer and sends them. Each reply starts with
// a header, made from the log record or copied from the request, then appends items one after
// another while n adds up their lengths. Envia writes the final item length into the header, so it
// must come after the last item. The two atomics hold settings that other threads may change while
// replies are being built.
constexpr size_t kMaxDisplay = 16;
constexpr size_t kTamResposta = 1024;
std::atomic<int> g_truncaDisplay{0};
std::atomic<ITEM_ABERTURA_FN> g_itemAbertura{nullptr};

// Two limits apply in turn: the optional 16 characters, then what a short item can hold, which is
// enforced even with the setting off.
uint32_t ItemDisplay(uint8_t *saida, const char *texto) {
  size_t n = strlen(texto);
  if (g_truncaDisplay.load() != 0 && n > kMaxDisplay) n = kMaxDisplay;
  if (n > ITEMPDV_MAX_DADOS_CURTO) n = ITEMPDV_MAX_DADOS_CURTO;
  return AdicionaCampoPdv(saida, 'D', texto, static_cast<uint32_t>(n));
}

uint32_t ItemCodigo(uint8_t *saida, const char *codigo) {
  char bloco[TAM_DADOS_ITEM_RESULTADO];
  memset(bloco, 0, sizeof bloco);
  // At most two characters are taken; the rest of the block stays zero, so a shorter code is
  // padded.
  memcpy(bloco, codigo, strnlen(codigo, 2));
  return AdicionaCampoPdv(saida, 'H', bloco, sizeof bloco);
}

void Envia(uint8_t *mensagem, uint32_t tamItens) {
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(mensagem), static_cast<uint16_t>(tamItens));
  EnviaMsgPdv(mensagem, static_cast<uint16_t>(PDV_TAM_HEADER + tamItens));
}

}  // namespace

void DefineTruncaDisplay(int ligado) { g_truncaDisplay.store(ligado); }

void DefineItemAberturaPdv(ITEM_ABERTURA_FN item) { g_itemAbertura.store(item); }

void EnviaMsgPdv(void *mensagem, uint16_t tamanho) {
  if (mensagem == nullptr) return;
  EnviaMensagemPdvLimpa(mensagem, tamanho);
}

uint32_t MontaCampoAberturaImagem(uint8_t *buffer, uint8_t *imagem) {
  if (buffer == nullptr || imagem == nullptr) return 0;
  // Zero here means 88-90 still hold a three-digit day count. A resulting day 05 and month 12 are
  // stored as "1205", which makes this byte non-zero, so a second call leaves the date alone.
  if (imagem[91] == 0) {
    char dias[4] = {static_cast<char>(imagem[88]), static_cast<char>(imagem[89]),
                    static_cast<char>(imagem[90]), '\0'};
    char ddmmaa[7];
    SomaDiasHoje(ConverteCampoInteiro(dias, 3), ddmmaa);
    memcpy(imagem + 88, ddmmaa + 2, 2);
    memcpy(imagem + 90, ddmmaa, 2);
  }
  uint8_t *d = buffer + ITEMPDV_TAM_CURTO;
  memcpy(d, imagem + 28, 72);
  memcpy(d + 72, imagem + 16, 2);
  memcpy(d + 74, imagem + 512, 7);
  // The length byte does not count itself: 82 covers the 'C' and 72 + 2 + 7 data bytes.
  buffer[0] = TAM_ITEM_ABERTURA - 1;
  buffer[1] = 'C';
  return TAM_ITEM_ABERTURA;
}

void EnviaRespostaPdv(uint8_t resultado, const char *texto, const char *codigo,
                      const RegistroLogStone *registro) {
  if (registro == nullptr) return;
  uint8_t m[kTamResposta] = {0};
  MontaCabecalhoResposta(m, 0, registro);
  m[PDV_POS_TIPO_MSG] = resultado;
  uint32_t n = 0;
  uint8_t *itens = m + PDV_TAM_HEADER;
  if (texto != nullptr) n += ItemDisplay(itens + n, texto);
  if (resultado != 0 && codigo != nullptr) n += ItemCodigo(itens + n, codigo);
  if (registro->Codigo_trn[0] == 1 && registro->Codigo_trn[1] == 0 && resultado == 0) {
    char empresa[9];
    // The 8-character field is copied out to give the callback a terminated text.
    memcpy(empresa, registro->empresa, 8);
    empresa[8] = '\0';
    const ITEM_ABERTURA_FN item = g_itemAbertura.load();
    if (item != nullptr) n += item(itens + n, empresa);
  }
  Envia(m, n);
}

void EnviaErroPdv(const void *requisicao, const char *texto) {
  if (requisicao == nullptr) return;
  uint8_t m[kTamResposta] = {0};
  memcpy(m, requisicao, PDV_TAM_HEADER);
  m[PDV_POS_TIPO_MSG] = RESULTADO_PDV_SERVICO_INDISPONIVEL;
  uint32_t n = ItemDisplay(m + PDV_TAM_HEADER, texto != nullptr ? texto : "");
  n += ItemCodigo(m + PDV_TAM_HEADER + n, "S0");
  Envia(m, n);
}

void EnviaServicoIndisponivel(const void *requisicao) {
  EnviaErroPdv(requisicao, TEXTO_SERVICO_INDISPONIVEL);
}

void EnviaAguardePdv(const RegistroLogStone *registro) {
  if (registro == nullptr) return;
  uint8_t m[kTamResposta] = {0};
  MontaCabecalhoResposta(m, 0, registro);
  m[PDV_POS_TIPO_MSG] = 0;
  m[PDV_POS_CODIGO_TRN] = 15;
  uint32_t n = AdicionaCampoPdv(m + PDV_TAM_HEADER, 'D', TEXTO_AGUARDE, sizeof TEXTO_AGUARDE - 1);
  Envia(m, n);
}

}  // namespace stone
