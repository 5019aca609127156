// classe_msg_pdv_redecard: the class of each message type (see the header).
#include "classe_msg_pdv_redecard.h"

#include <array>

namespace redecard {

namespace {

// The class of each message type 1..135.
constexpr std::array<uint8_t, QUANTIDADE_TIPOS_MSG> MontaClasses() {
  std::array<uint8_t, QUANTIDADE_TIPOS_MSG> c{};
  for (auto &x : c) x = CLASSE_MSG_ERRADA;
  c[1 - 1] = CLASSE_TRANSACAO;
  c[2 - 1] = CLASSE_DESFAZIMENTO;
  c[128 - 1] = c[130 - 1] = CLASSE_CONFIRMACAO;
  c[129 - 1] = c[131 - 1] = CLASSE_NAO_CONFIRMACAO;
  c[134 - 1] = CLASSE_CONFIRMACAO_PENDENCIA;
  c[135 - 1] = CLASSE_NAO_CONFIRMACAO_PENDENCIA;
  return c;
}
constexpr std::array<uint8_t, QUANTIDADE_TIPOS_MSG> kClasses = MontaClasses();

}  // namespace

uint8_t ClasseTipoMsgPdv(uint8_t tipo) {
  if (tipo == 0 || tipo > QUANTIDADE_TIPOS_MSG) return CLASSE_MSG_ERRADA;
  return kClasses[tipo - 1u];
}

}  // namespace redecard
