// registro_x25: the X.25 settings of a network (see registro_x25.h).
#include "registro_x25.h"

#include <string.h>
#include <strings.h>

#include "confcom.h"
#include "qd_byteorder.h"
#include "qd_string.h"

namespace {

// Takes the full width of the record's field, which may hold no NUL, and adds the terminator in
// the destination's last byte. A shorter address ends at its own zero padding.
void CopiaEndereco(char *destino, const uint8_t *origem) {
  memcpy(destino, origem, X25REG_TAM_ENDERECO - 1);
  destino[X25REG_TAM_ENDERECO - 1] = '\0';
}

// An address value is kept when it has 1 to 15 characters.
bool EnderecoValido(const char *texto) {
  const size_t n = strlen(texto);
  return n >= 1 && n < X25REG_TAM_ENDERECO;
}

}  // namespace

// The registro must be readable through the end of its data field. The 16-bit fields are
// sign-extended, so the bytes FF FF give -1.
extern "C" void LeRegistroX25(const uint8_t *registro, REGISTRO_X25 *x) {
  memset(x, 0, sizeof *x);
  x->rede = static_cast<int16_t>(QD_LoadUInt16Le(registro + X25REG_OFS_REDE));
  x->canal = static_cast<int16_t>(QD_LoadUInt16Le(registro + X25REG_OFS_CANAL));
  x->placa = static_cast<int16_t>(QD_LoadUInt16Le(registro + X25REG_OFS_PLACA));
  x->porta = static_cast<int16_t>(QD_LoadUInt16Le(registro + X25REG_OFS_PORTA));
  x->ebcdic = static_cast<int16_t>(QD_LoadUInt16Le(registro + X25REG_OFS_EBCDIC));
  CopiaEndereco(x->chamado, registro + X25REG_OFS_CHAMADO);
  CopiaEndereco(x->chamador, registro + X25REG_OFS_CHAMADOR);
  x->temChamador = registro[X25REG_OFS_TEM_CHAMADOR] != 0;
  x->tamDados = registro[X25REG_OFS_TAM_DADOS];
  // The length byte can say up to 255; it is cut before it sizes the copy into x->dados.
  if (x->tamDados > X25REG_MAX_DADOS) x->tamDados = X25REG_MAX_DADOS;
  memcpy(x->dados, registro + X25REG_OFS_DADOS, static_cast<size_t>(x->tamDados));
}

extern "C" void GravaRegistroX25(const REGISTRO_X25 *x, uint8_t *registro) {
  // The copies below stop at the end of each address and of the data, so without this clearing the
  // tail of a longer earlier value would stay in the record. Bytes before X25REG_OFS_REDE are left
  // alone.
  memset(registro + X25REG_OFS_REDE, 0, 62);
  // Only the low 16 bits of each number are kept: 40000 would be read back by LeRegistroX25 as
  // -25536.
  QD_PutInt16Le(registro + X25REG_OFS_REDE, static_cast<int16_t>(x->rede));
  QD_PutInt16Le(registro + X25REG_OFS_CANAL, static_cast<int16_t>(x->canal));
  QD_PutInt16Le(registro + X25REG_OFS_PLACA, static_cast<int16_t>(x->placa));
  QD_PutInt16Le(registro + X25REG_OFS_PORTA, static_cast<int16_t>(x->porta));
  QD_PutInt16Le(registro + X25REG_OFS_EBCDIC, static_cast<int16_t>(x->ebcdic));
  memcpy(registro + X25REG_OFS_CHAMADO, x->chamado, strnlen(x->chamado, X25REG_TAM_ENDERECO - 1));
  memcpy(registro + X25REG_OFS_CHAMADOR, x->chamador,
         strnlen(x->chamador, X25REG_TAM_ENDERECO - 1));
  registro[X25REG_OFS_TEM_CHAMADOR] = x->temChamador ? 1 : 0;
  const int n = x->tamDados < 0 ? 0 : x->tamDados > X25REG_MAX_DADOS ? X25REG_MAX_DADOS : x->tamDados;
  registro[X25REG_OFS_TAM_DADOS] = static_cast<uint8_t>(n);
  memcpy(registro + X25REG_OFS_DADOS, x->dados, static_cast<size_t>(n));
}

// Packs hex digits two to a byte and returns the byte count, or -1 when the text is null, empty,
// too long or not hex. "1A2" gives 1A 02 and returns 2.
extern "C" int EmpacotaHexX25(const char *texto, uint8_t *bytes) {
  // Looking one character past the maximum tells a text that is too long from one that just fits.
  const size_t n = texto != nullptr ? strnlen(texto, X25REG_MAX_HEX + 1) : 0;
  if (n == 0 || n > X25REG_MAX_HEX) return -1;
  // Decoded here first, so that a bad digit late in the text leaves the caller's bytes untouched.
  uint8_t saida[X25REG_MAX_DADOS];
  const size_t pares = n / 2;
  if (pares > 0 && QD_HexDecode(saida, sizeof saida, texto, pares * 2, 0) != 0) return -1;
  // A lone last digit is the low nibble of a byte of its own.
  if (n % 2 != 0 && QD_HexDecode(saida + pares, 1, texto + n - 1, 1, 0) != 0) return -1;
  const int total = static_cast<int>((n + 1) / 2);
  memcpy(bytes, saida, static_cast<size_t>(total));
  return total;
}

// Lays the settings found under prefixo over x and returns X25CFG_* bits naming what was replaced;
// a value absent or not valid leaves x's own. Returns 0, with x unchanged, when the section is not
// X-25 or names another board type. The port and the EBCDIC setting are read only when chaves asks
// for them.
extern "C" int SobrepoeRegistroX25(const char *prefixo, const char *tipoPlaca, int ajustePlaca,
                                   int chaves, REGISTRO_X25 *x) {
  char texto[64];
  LeTextoConfigRedePrefixo(prefixo, "TipoComunicacao", "", texto, sizeof texto, 0);
  if (strcasecmp(texto, "X-25") != 0) return 0;
  LeTextoConfigRedePrefixo(prefixo, "TipoPlaca", "", texto, sizeof texto, 0);
  if (strcasecmp(texto, tipoPlaca) != 0) return 0;
  // Set before the values are read, so a matching section that replaces nothing still differs from
  // one that does not apply.
  int feito = X25CFG_APLICA;
  const int placa = LeIntConfigRedePrefixo(prefixo, "NumeroPlaca", -1, 0);
  // The default -1 stands for an absent key, so a negative setting is ignored too. The test comes
  // before the adjustment: a setting of 0 with ajustePlaca -1 is accepted and stores -1.
  if (placa >= 0) {
    x->placa = placa + ajustePlaca;
    feito |= X25CFG_PLACA;
  }
  if (chaves & X25CFG_PORTA) {
    const int porta = LeIntConfigRedePrefixo(prefixo, "PortaPlaca", -1, 0);
    if (porta >= 0) {
      x->porta = porta;
      feito |= X25CFG_PORTA;
    }
  }
  LeTextoConfigRedePrefixo(prefixo, "EnderecoRemoto", "", texto, sizeof texto, 0);
  if (EnderecoValido(texto)) {
    QD_StrCopy(x->chamado, sizeof x->chamado, texto);
    feito |= X25CFG_CHAMADO;
  }
  LeTextoConfigRedePrefixo(prefixo, "EnderecoLocal", "", texto, sizeof texto, 0);
  if (EnderecoValido(texto)) {
    QD_StrCopy(x->chamador, sizeof x->chamador, texto);
    // Raised here but not lowered: without a valid EnderecoLocal, the flag and address already in
    // x stay.
    x->temChamador = 1;
    feito |= X25CFG_CHAMADOR;
  }
  LeTextoConfigRedePrefixo(prefixo, "UserData", "", texto, sizeof texto, 0);
  if (texto[0] != '\0') {
    uint8_t dados[X25REG_MAX_DADOS];
    const int n = EmpacotaHexX25(texto, dados);
    if (n > 0) {
      memcpy(x->dados, dados, static_cast<size_t>(n));
      // Bytes of x->dados beyond n keep their former content; tamDados alone says how many count.
      x->tamDados = n;
      feito |= X25CFG_DADOS;
    } else {
      // Bad hex does not stop the overlay: x keeps its former data and the caller learns of it
      // from this bit.
      feito |= X25CFG_DADOS_INVALIDOS;
    }
  }
  if (chaves & X25CFG_EBCDIC) {
    const int ebcdic = LeIntConfigRedePrefixo(prefixo, "ConverteAsciiEbcdic", -1, 0);
    if (ebcdic >= 0) {
      x->ebcdic = ebcdic;
      feito |= X25CFG_EBCDIC;
    }
  }
  return feito;
}
