// isoteste: a small ISO 8583 codec for tests and fake hosts: MTI, bitmaps as hexadecimal text,
// fields fixed or with a 2- or 3-digit length (counting characters or character pairs).
#ifndef TOOLS_ISOTESTE_H
#define TOOLS_ISOTESTE_H

#include <map>
#include <string>

namespace isoteste {

struct Campo {
  int digitos = 0;       // 0 fixed, 2 or 3
  int largura = 0;       // fixed: the characters on the wire; variable: the most characters
  bool pares = false;    // the length counts pairs of characters (bytes sent as hex text)
  bool definido = false;
};

struct Formato {
  Campo campos[129];  // by bit number
};

struct Mensagem {
  std::string mti;
  std::map<int, std::string> campos;  // bit -> characters after the length prefix
};

// Reads a message (no prefix in front of the MTI). False with the reason in *erro.
bool Decodifica(const Formato &formato, const std::string &texto, Mensagem *mensagem,
                std::string *erro);
// Writes a message; bit 1 and the secondary bitmap follow from the presence of a bit above 64.
// Values are written as given (a fixed field must have its width). False with the reason.
bool Codifica(const Formato &formato, const Mensagem &mensagem, std::string *texto,
              std::string *erro);

// The Safra host layout.
const Formato &FormatoSafra();
// The Redecard host layout (the message after its NII header: this codec reads no header).
const Formato &FormatoRedecard();

}  // namespace isoteste

#endif
