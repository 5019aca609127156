// The manager's own acknowledgement of undo and confirmation requests whose modules do not
// answer them.

#include "confirmacao_imediata.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "audit.h"
#include "configuracao.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "saida_pdv.h"
#include "servicos_rede.h"

namespace {

constexpr int kEventoResposta = 49;
constexpr int32_t kRedeTecban = 1;
constexpr int32_t kRedeServico8 = 8;
constexpr int32_t kRedePinPad = 125;
// Networks whose modules answer these confirmations themselves.
constexpr std::array<int32_t, 5> kRedesConfirmam = {28, 55, 67, 106, 148};

// Tests the code alone; the caller must already have found message type 2.
bool DesfazimentoSemResposta(uint8_t codigo) {
  return codigo == 0x70 || codigo == 0x72 || codigo == 0x77 || codigo == 0x78;
}

}  // namespace

extern "C" int DeveConfirmarImediato(int32_t rede, uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  const uint8_t tipo = h->tipo_msg;
  // Undo requests leave here, before any rewriting, so they go to the module as they came: code
  // 0x72 gives 1 on network 5 and 0 on network 1.
  if (tipo == 2 && DesfazimentoSemResposta(h->Codigo_trn)) return rede != kRedeTecban ? 1 : 0;
  if (tipo != 130 && tipo != 131 && tipo != 134 && tipo != 135) return 0;

  // Done ahead of the network tests, so the module gets the zeroed merchant even when the result
  // is 0.
  if (memcmp(h->empresa, "********", PDV_TAM_EMPRESA) == 0)
    memcpy(h->empresa, "00000000", PDV_TAM_EMPRESA);

  if (RedeTemFlag(rede, FLAG_REDE_NAO_CONFIRMA)) return 0;
  if (rede == kRedeServico8 && ConfiguracaoTilbex.atende_rede_8) return 0;
  if (std::find(kRedesConfirmam.begin(), kRedesConfirmam.end(), rede) != kRedesConfirmam.end())
    return 0;

  // Only the message changes; tipo keeps the received value for the tests below. The PDV still
  // sees its own type, since its answer is built from the header saved before this call.
  if (tipo == 130) h->tipo_msg = 128;
  if (tipo == 131) h->tipo_msg = 129;
  if (rede == kRedePinPad && (tipo == 134 || tipo == 135)) return 0;
  return 1;
}

extern "C" int EnviaConfirmacaoImediata(const uint8_t header[PDV_TAM_HEADER], RegPdv *pdv) {
  if (header == nullptr || pdv == nullptr) return 0;
  // [length word][header], with room for the protection and a concentrator header.
  uint8_t buffer[PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER + RESPOSTA_FOLGA_ENVIO] = {};
  uint8_t *msg = buffer + PDV_TAM_PREFIXO_ELEMENTO;
  memcpy(msg, header, PDV_TAM_HEADER);
  // The saved header still announces the request's data, which is not sent back.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(msg), 0);
  int32_t tamanho = PDV_TAM_HEADER;

  // A PDV of the old layout reads only the 22-byte header.
  ConverteRespostaSlotAntigo(msg, &tamanho, pdv);
  // Recorded before the protection is applied, so the audit holds the readable header, already in
  // the PDV's layout.
  GravaAuditPdv(kEventoResposta, tamanho, msg, pdv->socket, pdv->sequencia_conexao, 0);
  if (pdv->rede_reentrada <= 0 && !pdv->nao_protege)
    tamanho = CodificaMsgPdv(msg, tamanho, pdv->flags_protecao);
  // Written last because the layout conversion and the protection can both change tamanho. The
  // word does not count itself, while the size given to EnviaRespostaPdv does.
  QD_PutUInt16Le(buffer, static_cast<uint16_t>(tamanho));
  const int rc = EnviaRespostaPdv(pdv, buffer,
                                  tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                                  static_cast<int32_t>(sizeof buffer));
  return rc == 0 ? 1 : 0;
}
