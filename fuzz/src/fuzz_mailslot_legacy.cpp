// fuzz_mailslot_legacy: the legacy join of the plain mailslot functions.
//
// Input: the pieces that arrive, each a 16-bit big-endian length and its bytes (a length that
// overstates what follows takes the rest; pieces hold at most 16,384 bytes). They are sent to
// a fresh mailslot, then a closing piece of two NULs, which ends any message being joined; the
// reader joins messages until it returns one that begins with two NULs or fails.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "fuzz_util.h"
#include "plat_mailslot.h"
#include "plat_mailslot_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > (1u << 20)) return 0;
  fuzz_util::FuzzRaizProduto();
  char nome[64];
  snprintf(nome, sizeof nome, "\\\\.\\mailslot\\fuzzlegado%d", static_cast<int>(getpid()));
  PLAT_MAILSLOT *leitor = nullptr, *escritor = nullptr;
  if (PLAT_MailslotCreate(&leitor, nome) != 0) __builtin_trap();
  if (PLAT_MailslotOpen(&escritor, nome) != 0) __builtin_trap();

  size_t pos = 0;
  for (int pecas = 0; pecas < 64 && pos < tamanho; ++pecas) {
    size_t n = tamanho - pos;
    if (n >= 2) {
      size_t declarado = (size_t(dados[pos]) << 8) | dados[pos + 1];
      pos += 2;
      n = tamanho - pos;
      if (declarado < n) n = declarado;
    } else {
      pos = tamanho;
      n = 0;
    }
    if (n > PLAT_LEGACY_PIECE) n = PLAT_LEGACY_PIECE;
    if (PLAT_MailslotSend(escritor, dados + pos, n) != 0) __builtin_trap();
    pos += n;
  }
  static const uint8_t kFim[2] = {0, 0};
  if (PLAT_MailslotSend(escritor, kFim, sizeof kFim) != 0) __builtin_trap();

  for (;;) {
    void *msg = nullptr;
    size_t len = 0;
    int rc = PLAT_MailslotLegacyRead(leitor, nullptr, &msg, &len);
    if (rc != 0) break;
    const uint8_t *m = static_cast<const uint8_t *>(msg);
    bool fim = len >= 2 && m[0] == 0 && m[1] == 0;
    PLAT_MailslotLegacyFree(msg, len);
    if (fim) break;
  }
  PLAT_MailslotClose(escritor);
  PLAT_MailslotClose(leitor);
  return 0;
}
