// escrevemensagem_frontend: operator messages from modules (see escrevemensagem_frontend.h).
#include "escrevemensagem_frontend.h"

#include <stdarg.h>

#include <atomic>

#include "qd_relogio.h"
#include "qd_string.h"
#include "tracebasico.h"

namespace {

// Formats operator messages into fixed buffers and hands them to TraceEscreveMensagem; the only
// state kept between calls is the time of the last pending-transaction notice.
constexpr const char kFonte[] = "basico\\escrevemensagem_frontend";
// Time of the last pending-transaction notice; 0 at start so the first call writes.
std::atomic<int64_t> g_ultimoAviso{0};

}  // namespace

extern "C" void PrintMensagem(const char *formato, ...) {
  char texto[257];
  // A null format still writes a message, with empty text.
  texto[0] = '\0';
  if (formato != nullptr) {
    va_list args;
    va_start(args, formato);
    QD_VSnprintf(texto, sizeof texto, formato, args);
    va_end(args);
  }
  TraceEscreveMensagem("", "PrintMensagem", kFonte, __LINE__, texto);
}

extern "C" void EscreveMsgTrnPendente(const char *transacao) {
  const int64_t agora = QD_RelogioSegundos();
  // With the last notice at second 1000, a call at 1600 is still silent and one at 1601 writes.
  if (agora - g_ultimoAviso.load() <= MSG_TRN_PENDENTE_INTERVALO) return;
  char texto[384];
  QD_Snprintf(texto, sizeof texto, "Existe transacao %s pendente.",
              transacao != nullptr ? transacao : "");
  TraceEscreveMensagem("", "EscreveMsgTrnPendente", kFonte, __LINE__, texto);
  g_ultimoAviso.store(agora);
}
