// fuzz_nac: the concentrator framing of the NAC and MegaNAC ports.
//
// Input: byte 0 picks the port (odd: MegaNAC, even: NAC); the rest is the byte stream of one
// connection, taken by the framer with that port's rules in the receive calls' place: a
// big-endian 2-byte length and that many body bytes, again and again. A zero length is a
// keep-alive, a body shorter than the link's minimum is dropped, a length with the top bit set
// or a body cut short ends the connection. Each body, in a buffer of exactly its size, loses its
// concentrator header; what is left is answered with the header put back. Both results are
// checked against the framing rules, so a wrong length or a wrong byte fails as a crash does.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "fuzz_util.h"
#include "link_conexao.h"
#include "quadro_pdv.h"
#include "reg_pdv.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

void TrataCorpo(EstadoPortaPdv *estado, const uint8_t *corpo, int tamanho) {
  auto msg = fuzz_util::FuzzCopia(corpo, static_cast<size_t>(tamanho));
  const uint8_t cabecalho_antes[TLX_TAM_CABECALHO_NAC] = {
      estado->cabecalho[0], estado->cabecalho[1], estado->cabecalho[2], estado->cabecalho[3],
      estado->cabecalho[4]};

  int cabecalho = TLX_TAM_CABECALHO_NAC;
  if (estado->tipo == PORTA_PDV_MEGANAC &&
      !(tamanho >= 14 && memcmp(corpo + 7, "[Morvo-", 7) == 0)) {
    cabecalho = TLX_TAM_CABECALHO_MEGANAC;
  }
  int resto = RetiraCabecalhoNac(estado, msg.get(), tamanho);
  if (tamanho < cabecalho + 2) {
    // Refused: neither the body nor the kept header changes.
    Confere(resto == -1);
    Confere(memcmp(msg.get(), corpo, static_cast<size_t>(tamanho)) == 0);
    Confere(memcmp(estado->cabecalho, cabecalho_antes, sizeof cabecalho_antes) == 0);
    return;
  }
  Confere(resto == tamanho - cabecalho - 2);
  Confere(memcmp(msg.get(), corpo + cabecalho + 2, static_cast<size_t>(resto)) == 0);
  Confere(memcmp(estado->cabecalho, corpo, TLX_TAM_CABECALHO_NAC) == 0);

  // The answer: its length word and the PDV message, in a buffer with exactly the 7 bytes of
  // room the header needs.
  const int envio = resto + 2;
  std::unique_ptr<uint8_t[]> resposta(
      new uint8_t[static_cast<size_t>(envio) + TLX_TAM_KEEP_ALIVE_NAC]);
  resposta[0] = static_cast<uint8_t>(resto);
  resposta[1] = static_cast<uint8_t>(resto >> 8);
  if (resto > 0) memcpy(resposta.get() + 2, msg.get(), static_cast<size_t>(resto));
  Confere(IncluiCabecalhoNac(estado, resposta.get(), envio) == envio + TLX_TAM_KEEP_ALIVE_NAC);
  const int total = envio + TLX_TAM_CABECALHO_NAC;
  Confere(resposta[0] == static_cast<uint8_t>(total >> 8));
  Confere(resposta[1] == static_cast<uint8_t>(total));
  const uint8_t *h = corpo;  // addresses exchanged: bytes 1-2 and 3-4
  Confere(resposta[2] == h[0] && resposta[3] == h[3] && resposta[4] == h[4] &&
          resposta[5] == h[1] && resposta[6] == h[2]);
  Confere(resposta[7] == static_cast<uint8_t>(resto) &&
          resposta[8] == static_cast<uint8_t>(resto >> 8));
  Confere(resto == 0 || memcmp(resposta.get() + 9, corpo + cabecalho + 2,
                               static_cast<size_t>(resto)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho == 0) return 0;
  EstadoPortaPdv estado = {};
  estado.tipo = (dados[0] & 1) ? PORTA_PDV_MEGANAC : PORTA_PDV_NAC;
  OpcoesQuadroPdv opcoes;
  OpcoesQuadroConexao(&opcoes, estado.tipo, 30);
  fuzz_util::FuzzQuadrosPdv(dados + 1, tamanho - 1, opcoes, 0, [&](QuadroPdv *quadro) {
    TrataCorpo(&estado, quadro->mensagem, quadro->tamanho);
  });
  return 0;
}
