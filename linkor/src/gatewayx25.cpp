/*
 * Builds the two packets of the X.25 gateway mode in the caller's buffer. Both builders write the
 * payload from the third byte on and let Fecha put the length word in front. A return of 0 means
 * there is no packet to send.
 */
#include "gatewayx25.h"

#include <string.h>

#include "classes_caracteres.h"
#include "qd_byteorder.h"
#include "qd_string.h"

namespace {

constexpr uint8_t kTipoChamada = 1;
constexpr uint8_t kTipoInicio = 2;

// The word in front of a payload of n bytes already in place after it.
uint32_t Fecha(uint8_t *pacote, uint32_t n) {
  QD_PutUInt16Be(pacote, static_cast<uint16_t>(GWX25_MARCA | n));
  return 2 + n;
}

}  // namespace

extern "C" uint32_t MontaChamadaGatewayX25(int link, const char *endereco,
                                           const char *dadosUsuario, uint8_t *pacote,
                                           uint32_t espaco) {
  if (link < 1 || link > 2 || endereco == nullptr || pacote == nullptr) return 0;
  // Reading stops one character past the limit, enough to tell a text that is too long.
  const size_t digitos = strnlen(endereco, GWX25_MAX_DIGITOS + 1);
  if (digitos == 0 || digitos > GWX25_MAX_DIGITOS || !SoDigitos(endereco, static_cast<uint32_t>(digitos))) return 0;
  const char *dados = dadosUsuario != nullptr ? dadosUsuario : "";
  const size_t hex = strnlen(dados, 2 * GWX25_MAX_DADOS + 1);
  if (hex > 2 * GWX25_MAX_DADOS) return 0;
  const uint32_t tamDados = static_cast<uint32_t>((hex + 1) / 2);
  const uint32_t payload = 3 + GWX25_TAM_ENDERECO + 1 + tamDados;
  // Checked before the first write. Without user data the payload is 12 bytes and the packet 14.
  if (espaco < 2 + payload) return 0;
  uint8_t *p = pacote + 2;
  p[0] = kTipoChamada;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(link - 1);
  uint8_t *campo = p + 3;
  memset(campo, 0xFF, GWX25_TAM_ENDERECO);
  // Address 12345 takes three bytes, 12 34 5F, behind five bytes of FF.
  const size_t bytesEndereco = (digitos + 1) / 2;
  // An odd count closes its last byte with the nibble F.
  if (QD_HexDecodePad(campo + GWX25_TAM_ENDERECO - bytesEndereco, bytesEndereco, endereco, digitos,
                      QD_HEX_ALIGN_RIGHT, 0xF) != 0)
    return 0;
  // The count is in bytes, not digits: ABC is sent as 2, AB, C0. Text that is not hexadecimal is
  // found only after part of the packet has been written.
  p[3 + GWX25_TAM_ENDERECO] = static_cast<uint8_t>(tamDados);
  // A lone last digit is the high nibble of its byte.
  if (hex > 0 && QD_HexDecodePad(p + 3 + GWX25_TAM_ENDERECO + 1, tamDados, dados, hex,
                                 QD_HEX_ALIGN_RIGHT, 0) != 0)
    return 0;
  return Fecha(pacote, payload);
}

extern "C" uint32_t MontaInicioGatewayX25(uint8_t *pacote, uint32_t espaco) {
  if (pacote == nullptr || espaco < 3) return 0;
  pacote[2] = kTipoInicio;
  // Gives the bytes 40 01 02.
  return Fecha(pacote, 1);
}
