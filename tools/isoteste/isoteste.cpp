/*
 * Converts between a message's text and its map of fields, in both directions, guided by a Formato
 * table that gives the framing and width of each bit. Presence travels between the bitmap helpers
 * and the codec functions in a bool array indexed by bit number, with index 0 unused. Field values
 * carry no separators, so reading and writing must both go in ascending bit order. The first
 * problem found ends the work with false and a reason in *erro.
 */
#include "isoteste.h"

#include <cstdio>

namespace isoteste {

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the module writes upper case only
}

// Needs 16 characters from inicio on, which the callers check first. It fills bits[1] to bits[64],
// so passing bits + 64 makes the second bitmap land on 65 to 128.
bool BitmapDeTexto(const std::string &texto, size_t inicio, bool bits[65], std::string *erro) {
  for (size_t i = 0; i < 16; ++i) {
    const int v = Nibble(texto[inicio + i]);
    if (v < 0) {
      *erro = "bitmap nao hexadecimal";
      return false;
    }
    // The highest bit of a digit is the lowest field number: a first digit 'A' (1010) sets bits 1
    // and 3.
    for (int k = 0; k < 4; ++k) bits[1 + i * 4 + k] = (v >> (3 - k)) & 1;
  }
  return true;
}

std::string BitmapEmTexto(const bool *bits) {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    int v = 0;
    for (int k = 0; k < 4; ++k) v = v << 1 | (bits[1 + i * 4 + k] ? 1 : 0);
    s += "0123456789ABCDEF"[v];
  }
  return s;
}

}  // namespace

// On false, *mensagem may already hold the MTI and the fields read before the error.
bool Decodifica(const Formato &formato, const std::string &texto, Mensagem *mensagem,
                std::string *erro) {
  mensagem->campos.clear();
  if (texto.size() < 20) {
    *erro = "curta";
    return false;
  }
  mensagem->mti = texto.substr(0, 4);
  bool bits[129] = {};
  if (!BitmapDeTexto(texto, 4, bits, erro)) return false;
  size_t pos = 20;
  if (bits[1]) {
    if (texto.size() < 36) {
      *erro = "curta para o bitmap secundario";
      return false;
    }
    if (!BitmapDeTexto(texto, 20, bits + 64, erro)) return false;
    pos = 36;
  }
  // Starts at 2 because bit 1 only announces the second bitmap and has no value.
  for (int bit = 2; bit <= 128; ++bit) {
    if (!bits[bit]) continue;
    const Campo &c = formato.campos[bit];
    if (!c.definido) {
      *erro = "bit " + std::to_string(bit) + " indefinido";
      return false;
    }
    size_t n = static_cast<size_t>(c.largura);
    if (c.digitos > 0) {
      if (pos + c.digitos > texto.size()) {
        *erro = "prefixo do bit " + std::to_string(bit) + " alem do fim";
        return false;
      }
      n = 0;
      for (int i = 0; i < c.digitos; ++i) {
        const char d = texto[pos + i];
        if (d < '0' || d > '9') {
          *erro = "prefixo do bit " + std::to_string(bit) + " nao numerico";
          return false;
        }
        n = n * 10 + static_cast<size_t>(d - '0');
      }
      // With pairs, a prefix of "12" means 24 characters; the limit below is in characters, so
      // doubling comes first.
      if (c.pares) n *= 2;
      if (n > static_cast<size_t>(c.largura)) {
        *erro = "bit " + std::to_string(bit) + " acima do maximo";
        return false;
      }
      pos += c.digitos;
    }
    if (pos + n > texto.size()) {
      *erro = "bit " + std::to_string(bit) + " alem do fim";
      return false;
    }
    mensagem->campos[bit] = texto.substr(pos, n);
    pos += n;
  }
  if (pos != texto.size()) {
    *erro = "sobram " + std::to_string(texto.size() - pos) + " caracteres";
    return false;
  }
  return true;
}

bool Codifica(const Formato &formato, const Mensagem &mensagem, std::string *texto,
              std::string *erro) {
  bool bits[129] = {};
  bool secundario = false;
  for (const auto &[bit, valor] : mensagem.campos) {
    // The range test must precede the table lookup, which it keeps inside the array.
    if (bit < 2 || bit > 128 || !formato.campos[bit].definido) {
      *erro = "bit " + std::to_string(bit) + " indefinido";
      return false;
    }
    bits[bit] = true;
    secundario |= bit > 64;
  }
  bits[1] = secundario;
  std::string s = mensagem.mti + BitmapEmTexto(bits);
  if (secundario) s += BitmapEmTexto(bits + 64);
  // std::map iterates by ascending key, which gives the order the reader expects.
  for (const auto &[bit, valor] : mensagem.campos) {
    const Campo &c = formato.campos[bit];
    if (c.digitos == 0) {
      if (valor.size() != static_cast<size_t>(c.largura)) {
        *erro = "bit " + std::to_string(bit) + " fora da largura";
        return false;
      }
    } else {
      if (valor.size() > static_cast<size_t>(c.largura) || (c.pares && valor.size() % 2)) {
        *erro = "bit " + std::to_string(bit) + " fora do tamanho";
        return false;
      }
      char prefixo[8];
      std::snprintf(prefixo, sizeof prefixo, "%0*zu", c.digitos,
                    c.pares ? valor.size() / 2 : valor.size());
      s += prefixo;
    }
    s += valor;
  }
  *texto = s;
  return true;
}

}  // namespace isoteste
