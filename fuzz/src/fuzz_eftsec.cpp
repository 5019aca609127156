// fuzz_eftsec: the check of received EftSec-protected host messages.
//
// Input: the received message. EftSec is loaded once from a key file of the target's own; the
// check must never report more bytes than arrived.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "eftsec.h"
#include "fuzz_util.h"

namespace {

bool CarregaUmaVez() {
  static const bool carregado = [] {
    const std::string arquivo = fuzz_util::FuzzRaizProduto() + "/conf_1.ini";
    const std::string texto =
        "[EFTSec]\r\nKinEftSec=3\r\nChaveEftSec=fGNFldbkz+HPw30KsoGPlw==\r\n"
        "ChkValueEftSec=F0F743\r\nFraseEftSec=ZnV6eg==\r\n";
    char erro[256];
    return fuzz_util::FuzzGravaArquivo(arquivo, reinterpret_cast<const uint8_t *>(texto.data()),
                                       texto.size()) &&
           CarregaEftSec(arquivo.c_str(), "FUZZ", erro, sizeof erro) == 0;
  }();
  return carregado;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (!CarregaUmaVez()) abort();
  if (tamanho > 20000) return 0;
  std::unique_ptr<uint8_t[]> recebida = fuzz_util::FuzzCopia(dados, tamanho);
  const int32_t len = VerificaMsgEftSec(recebida.get(), static_cast<int32_t>(tamanho));
  if (len > static_cast<int32_t>(tamanho)) abort();
  // The same bytes as an outgoing message: protected within the room given.
  std::vector<uint8_t> m(dados, dados + tamanho);
  m.resize(tamanho + EFTSEC_FOLGA);
  const int32_t protegido =
      ProtegeMsgEftSec(m.data(), static_cast<int32_t>(tamanho), static_cast<uint32_t>(m.size()));
  if (protegido > static_cast<int32_t>(m.size())) abort();
  return 0;
}
