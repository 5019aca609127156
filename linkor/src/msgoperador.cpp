// msgoperador: the driver's operator messages and console trace (see msgoperador.h).
#include "msgoperador.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "main.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "regmsgoperador.h"

// Only the characters are const. The pointer itself can be set to another label, and
// EscreveMsgTcpIp reads it anew at each call.
const char *RotuloMsgTcpIp = "TCP/IP";

namespace {

constexpr uint32_t kTamOrigem = 8;
// Counts the "(name) " prefix as well as the text: 8 of origin + 120 + the NUL give the 129 bytes
// of LINKOR_MSG_TAM_MAXIMO.
constexpr uint32_t kMaxTexto = 120;
constexpr uint32_t kMaxNomeCurto = 8;

}  // namespace

extern "C" uint32_t MontaMsgOperadorDrv(uint8_t *registro, const char *rotulo,
                                        const char *nomeCurto, const char *texto) {
  memset(registro, 0, kTamOrigem);
  // A label of 8 or more characters fills the field and leaves no NUL, so the origin must be read
  // by its width.
  if (rotulo != nullptr) memcpy(registro, rotulo, strnlen(rotulo, kTamOrigem));
  uint32_t pos = kTamOrigem;
  uint32_t prefixo = 0;
  if (nomeCurto != nullptr && nomeCurto[0] != '\0') {
    const uint32_t n = static_cast<uint32_t>(strnlen(nomeCurto, kMaxNomeCurto));
    registro[pos++] = '(';
    memcpy(registro + pos, nomeCurto, n);
    pos += n;
    registro[pos++] = ')';
    registro[pos++] = ' ';
    prefixo = n + 3;
  }
  if (texto != nullptr) {
    // The limit falls on the bytes read, not on those kept: with the short name "ABC" the prefix
    // takes 6, so 114 bytes of text are looked at, and a control byte dropped among them is not
    // made up for by a later one. The prefix is at most 11, so the subtraction cannot wrap.
    const uint32_t limite = static_cast<uint32_t>(strnlen(texto, kMaxTexto - prefixo));
    for (uint32_t i = 0; i < limite; ++i) {
      // Where char is signed, an accented byte would be negative and fail the test below without
      // this cast.
      const uint8_t c = static_cast<uint8_t>(texto[i]);
      if (c > 31) registro[pos++] = c;  // control bytes would break the console's line
    }
  }
  registro[pos++] = '\0';
  return pos;
}

extern "C" QD_STATUS EscreveErroInicio(const char *rotulo, const char *texto) {
  uint8_t registro[LINKOR_MSG_TAM_MAXIMO];
  const uint32_t tamanho = MontaMsgOperadorDrv(registro, rotulo, NomeCurtoLinkor, texto);
  const char *diretorio = PathRelativoRaiz("/morvo/./tmp");
  char prefixo[32];
  snprintf(prefixo, sizeof prefixo, "msgtcpip.%03u.", static_cast<unsigned>(RedeLinkor));
  QD_STATUS s = DepositaArquivoMsgOperadorEx(diretorio, prefixo, nullptr,
                                             LINKOR_MSG_MAX_ARQUIVOS, registro, tamanho, nullptr);
  // Only a missing directory earns a second try. If it could not be created, the second deposit's
  // status tells the caller.
  if (s == QD_ENOENT) {
    QD_DirCreate(diretorio, 1);
    s = DepositaArquivoMsgOperadorEx(diretorio, prefixo, nullptr, LINKOR_MSG_MAX_ARQUIVOS,
                                     registro, tamanho, nullptr);
  }
  return s;
}

extern "C" QD_STATUS EscreveMsgTcpIp(const char *texto) {
  return EscreveErroInicio(RotuloMsgTcpIp, texto);
}

extern "C" QD_STATUS EscreveMsgOperadorTrace(const char *texto) {
  return EscreveErroInicio(NomeDriverLinkor, texto);
}

extern "C" void ImprimeLinha(const char *texto) {
  printf("%s\n", texto != nullptr ? texto : "");
  fflush(stdout);
}

extern "C" void TraceHex(const char *texto, const uint8_t *dados, uint32_t tamanho) {
  ImprimeLinha(texto);
  for (uint32_t i = 0; dados != nullptr && i < tamanho; ++i) {
    printf("%02x ", dados[i]);
    // When the last byte also ends a group of 24, the single test still prints one line end.
    if (i % 24 == 23 || i + 1 == tamanho) printf("\n");
  }
  fflush(stdout);
}

extern "C" void TituloConsoleLinkor(int descritor) {
  if (!isatty(descritor)) return;
  char titulo[16 + LINKOR_TAM_NOME_REDE + 64];
  const int n = snprintf(titulo, sizeof titulo, "\033]0;%s - %s\007", NomeDriverLinkor,
                         NomeRedeLinkor);
  if (n <= 0) return;
  // Lines already printed stay ahead of the title.
  fflush(stdout);
  // snprintf returns the length it wanted, which may exceed the buffer; the cut title then has
  // sizeof titulo - 1 bytes, without the NUL.
  const size_t tamanho = static_cast<size_t>(n) < sizeof titulo ? static_cast<size_t>(n)
                                                                 : sizeof titulo - 1;
  const ssize_t escrito = write(descritor, titulo, tamanho);
  (void)escrito;  // a title that cannot be shown changes nothing
}
