// audita_msg_host: the masked audit record of a received host frame (see audita_msg_host.h).
#include "audita_msg_host.h"

#include <string.h>

#include <string>

#include "intercom.h"
#include "tlv.h"

namespace {

// The masked copy: spans are written over in the copy, so any number of them fits (the audit
// mask list of intercom holds 16).
struct Marcador {
  // Start of the received frame, kept to turn field pointers into offsets; the frame is only read,
  // and the asterisks go into copia.
  const char *mensagem;
  std::string copia;
};

// Null pointers and places before or past the frame are ignored, so an absent field needs no test
// in the callers.
void Marca(Marcador *m, const char *campo, size_t tamanho) {
  if (campo == nullptr || campo < m->mensagem) return;
  const size_t inicio = static_cast<size_t>(campo - m->mensagem);
  if (inicio >= m->copia.size()) return;
  // Compared with the room left instead of adding inicio and tamanho, a sum that could wrap for a
  // huge length.
  if (tamanho > m->copia.size() - inicio) tamanho = m->copia.size() - inicio;
  memset(&m->copia[inicio], '*', tamanho);
}

void MarcaCartao(Marcador *m, const IsoCampoLido &c) {
  if (c.dados == nullptr || c.tamanho <= 10) return;
  // A 16-digit number gets 6 asterisks from its seventh character on: 6 digits stay in front and 4
  // behind.
  Marca(m, c.dados + 6, static_cast<size_t>(c.tamanho - 10));
}

void MarcaTagsChip(Marcador *m, const IsoCampoLido &chip, const uint32_t *tags, size_t n) {
  if (chip.dados == nullptr || tags == nullptr) return;
  // The field has a length but the search takes only a pointer, so it gets a terminated copy. The
  // offsets found are then applied to chip.dados, because Marca needs a place inside the frame.
  const std::string texto(chip.dados, chip.tamanho);
  for (size_t i = 0; i < n; ++i) {
    ElementoTlv e{};
    if (LocalizaTagTlvHex(texto.c_str(), tags[i], &e) != 0) continue;
    // Positions and lengths count characters of the hex text.
    uint32_t fim = e.inicioValor + e.tamanhoValor;
    if (fim > texto.size()) fim = static_cast<uint32_t>(texto.size());
    if (fim > e.inicioValor) Marca(m, chip.dados + e.inicioValor, fim - e.inicioValor);
  }
}

}  // namespace

extern "C" void MarcaMascaraMsgHost(void *marcador, const char *campo, size_t tamanho) {
  if (marcador != nullptr) Marca(static_cast<Marcador *>(marcador), campo, tamanho);
}

extern "C" void AuditaMsgHostRecebida(const char *mensagem, uint32_t tamanho,
                                      const IsoLeitura *leitura, const MascarasMsgHost *mascaras,
                                      const char *funcao, const char *arquivo, int32_t linha) {
  if (mensagem == nullptr) return;
  LimpaMascarasAudit();
  // The trace length has 16 bits: of a 70000-byte frame the first 65535 bytes are copied, and
  // Marca drops spans beyond them.
  const uint16_t n = static_cast<uint16_t>(tamanho < 0xFFFF ? tamanho : 0xFFFF);
  Marcador m{mensagem, std::string(mensagem, n)};
  if (leitura == nullptr || mascaras == nullptr) {
    MascaraSequenciasDigitos(m.copia.data(), n);
  } else {
    for (size_t i = 0; i < mascaras->quantidadeBitsCartao; ++i) {
      const uint8_t bit = mascaras->bitsCartao[i];
      // Bit numbers index campos directly, so one above ISO_BITS is skipped.
      if (bit <= ISO_BITS) MarcaCartao(&m, leitura->campos[bit]);
    }
    for (size_t i = 0; i < mascaras->quantidadeBitsInteiros; ++i) {
      const uint8_t bit = mascaras->bitsInteiros[i];
      if (bit <= ISO_BITS) Marca(&m, leitura->campos[bit].dados, leitura->campos[bit].tamanho);
    }
    if (mascaras->bitChip != 0 && mascaras->bitChip <= ISO_BITS)
      MarcaTagsChip(&m, leitura->campos[mascaras->bitChip], mascaras->tagsCartao,
                    mascaras->quantidadeTagsCartao);
    if (mascaras->mascarasProprias != nullptr) mascaras->mascarasProprias(&m, mensagem, leitura);
  }
  TraceMsgHostRecebida(m.copia.data(), n, funcao, arquivo, linha);
  memset(m.copia.data(), 0, m.copia.size());
}
