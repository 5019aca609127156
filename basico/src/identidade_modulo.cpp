// identidade_modulo: the module number, short name and label (see identidade_modulo.h).
#include "identidade_modulo.h"

#include <stdio.h>

#include <atomic>

#include "bm_arquivos_iniseg.h"
#include "qd_string.h"
#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

namespace {

std::atomic<int32_t> g_numeroModulo{0};

// Carries ObtemNome's arguments through the void pointer of ConsultaConfiguracaoProtegida. It
// lives on ObtemNome's stack, which is enough because the reader runs before that call returns.
struct LeituraNome {
  int32_t modulo;
  const char *padrao;
  char *buffer;
  uint32_t tamanho;
  bool label;
};

QD_STATUS LeNome(BM_INISEG *handle, void *dados) {
  LeituraNome *l = static_cast<LeituraNome *>(dados);
  const char *padrao = l->padrao != nullptr ? l->padrao : "";
  if (handle == nullptr) {
    QD_StrCopy(l->buffer, l->tamanho, padrao);
    return 0;
  }
  char chave[16];
  snprintf(chave, sizeof chave, "%03d", l->modulo);
  if (!l->label) {
    BM_IniSegLeString("nomecurtoimutavel", chave, padrao, l->buffer, l->tamanho, handle);
    return 0;
  }
  // LABEL is read with an empty default so that a missing key shows as an empty buffer and IFS is
  // tried. Module 7 looks up 007 in LABEL, then 007 in IFS, then takes padrao.
  BM_IniSegLeString("LABEL", chave, "", l->buffer, l->tamanho, handle);
  if (l->buffer[0] == '\0') BM_IniSegLeString("IFS", chave, padrao, l->buffer, l->tamanho, handle);
  return 0;
}

void ObtemNome(int32_t modulo, const char *padrao, char *buffer, size_t tamanho, bool label) {
  if (buffer == nullptr || tamanho == 0) return;
  // The configuration calls get a 32-bit size: a larger one is capped, since a plain cast would
  // turn 4 GiB into 0.
  LeituraNome l{modulo, padrao, buffer,
                static_cast<uint32_t>(tamanho > 0xFFFFFFFFu ? 0xFFFFFFFFu : tamanho), label};
  ConsultaConfiguracaoProtegida(LeNome, &l);
}

}  // namespace

extern "C" int32_t ObtemNumeroModulo(void) { return g_numeroModulo.load(); }
extern "C" void DefineNumeroModulo(int32_t numero) { g_numeroModulo.store(numero); }

extern "C" QD_STATUS ConsultaConfiguracaoProtegida(LEITOR_CONFIG_PROTEGIDA_FN leitor,
                                                    void *dados) {
  if (leitor == nullptr) return QD_EINVAL;
  BM_INISEG *handle = nullptr;
  // The reader runs even when the file does not open, so that its null-handle branch can supply
  // the default.
  if (BM_IniSegAbreComunicCnf(nullptr, &handle) != 1 || handle == nullptr)
    return leitor(nullptr, dados);
  QD_STATUS s = leitor(handle, dados);
  // The handle ends here, so a reader must not keep it after returning.
  BM_IniSegFecha(&handle);
  return s;
}

extern "C" void ObtemNomeCurtoModulo(int32_t modulo, const char *padrao, char *buffer,
                                     size_t tamanho) {
  ObtemNome(modulo, padrao, buffer, tamanho, false);
}

extern "C" void ObtemLabelModulo(int32_t modulo, const char *padrao, char *buffer,
                                 size_t tamanho) {
  ObtemNome(modulo, padrao, buffer, tamanho, true);
}
