// fuzz_roteiahost: the TCP/IP driver's reassembly and routing of host messages over any bytes a
// host may send, one case per network kind.
//
// Input: two option bytes, then the received bytes. Option byte 0 picks the kind (value modulo
// 5): network 69 in router RT mode (4-digit prefix), 117 in router RBP mode (16-bit prefix), 72
// in router ALG mode (CR-ended), 17 in direct mode with its 20-byte header, 9 in direct mode with
// preamble routes and the ACCredito treatment. Option byte 1 gives the most bytes one read brings
// (1 + 64 * value). A refused stream (the connection would close) empties the area and goes on.
// Every frame delivered to a module must be a type-127 frame of a routed IF code whose payload
// fits the reassembly area.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "confcom.h"
#include "drivertcpip.h"
#include "main.h"
#include "roteamento.h"
#include "tabredes.h"

namespace {

int32_t AbreNada(int16_t) { return 0; }
int32_t NenhumQuadro(int16_t) { return 0; }
int32_t RecebeNada(int16_t, void *, uint32_t) { return 0; }

int32_t ConfereQuadro(int16_t codigoIF, const void *frame, uint32_t tamanho) {
  const uint8_t *q = static_cast<const uint8_t *>(frame);
  if (codigoIF < 0 || codigoIF >= LINKOR_MAX_IF || !RotaExiste(codigoIF)) abort();
  if (tamanho < 10 || tamanho > 9 + ROTA_TAM_AREA || (q[0] & 0x7F) != 127) abort();
  return static_cast<int32_t>(tamanho);
}

void MensagemNada(const char *) {}

void Rota(int codigoIF, int rede, const char *preambulo) {
  TabelaRotas[codigoIF].codigoIF = codigoIF;
  TabelaRotas[codigoIF].rede = rede;
  TabelaRotas[codigoIF].temPreambulo = preambulo != nullptr;
  strncpy(TabelaRotas[codigoIF].preambulo, preambulo != nullptr ? preambulo : "", 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static const struct {
    int rede;
    int modo;
  } kCasos[] = {{69, MODO_ROTEADOR_RT},
                {117, MODO_ROTEADOR_RBP},
                {72, MODO_ROTEADOR_ALG},
                {17, MODO_TCPIP_DIRETO},
                {9, MODO_TCPIP_DIRETO}};
  static const CanalTcpIp canal = {AbreNada, NenhumQuadro, RecebeNada, ConfereQuadro,
                                   ConfereQuadro};
  if (tamanho < 2 || tamanho > 200000) return 0;
  const auto &caso = kCasos[dados[0] % 5];
  const uint32_t porLeitura = 1u + 64u * dados[1];
  AmbienteTcpIp ambiente = {};
  ambiente.canal = &canal;
  ambiente.mensagem = MensagemNada;
  DefineAmbienteTcpIp(&ambiente);
  memset(&ConfigTcpIp, 0, sizeof ConfigTcpIp);
  ConfigTcpIp.conexoes = ConfigTcpIp.transmissao = 1;
  ConfigTcpIp.modoPrimario = ConfigTcpIp.modoSecundario = caso.modo;
  ConfigTcpIp.habilitaInclusaoHeaderTcpIp = caso.rede == 17;
  ConfigTcpIp.presente142 = caso.rede == 9;
  ConfigTcpIp.conexao[0].rota.ebcdic = caso.rede == 117;
  RedeLinkor = caso.rede;
  LimpaTabelaRotas();
  Rota(caso.rede == 72 ? 75 : 500 + caso.rede, caso.rede, caso.rede == 9 ? "AB" : nullptr);
  if (caso.rede == 9) {
    Rota(13, 9, nullptr);
    Rota(144, 142, nullptr);
  }
  IniciaRoteamento(caso.rede == 9 ? TRATA_ACCRED : 0);
  dados += 2;
  tamanho -= 2;
  while (tamanho > 0) {
    const uint32_t n = tamanho < porLeitura ? static_cast<uint32_t>(tamanho) : porLeitura;
    if (RoteiaMsgHostBuffer(caso.rede, dados, n, 0) != 0) LimpaAreaRemontagem(0);
    dados += n;
    tamanho -= n;
  }
  LimpaTabelaRotas();
  DefineAmbienteTcpIp(nullptr);
  return 0;
}
