// pdvcliente: sends one PDV request to the manager and prints the reply's items.
//
//   pdvcliente --porta P [--host H] [--nac] [--protecao plana|encadeada|esquema1|esquema2]
//              [--versao 0x0300] [--tipo 1] [--trn 0x30] [--terminal T] [--empresa E]
//              [--pdv NNN] [--cartao I] [--espera MS] [campo ...]
//
// Each remaining argument is one data field (\xHH in a field stands for that byte); --cartao
// gives the index of the card field. Prints "resultado: N", "protecao: 0xF" and one line per
// item ("item D: APROVADA", bytes outside 32..126 as \xHH). Exit status 0 when a reply came,
// 1 when none came or the connection failed, 2 for a bad command line.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pdvcliente.h"

namespace {

void Uso() {
  fprintf(stderr,
          "uso: pdvcliente --porta P [--host H] [--nac] [--protecao plana|encadeada|esquema1|"
          "esquema2]\n"
          "                [--versao 0x0300] [--tipo 1] [--trn 0x30] [--terminal T] "
          "[--empresa E]\n"
          "                [--pdv NNN] [--cartao I] [--espera MS] [campo ...]\n");
}

// Base 0 lets strtol read decimal, 0x hexadecimal and leading-zero octal, so "0x30" gives 48 and
// "010" gives 8. On failure *saida keeps its old value. A number too large for long is clamped by
// strtol to the limit of long, which then fails the range check.
bool Numero(const char *texto, long minimo, long maximo, long *saida) {
  char *fim = nullptr;
  long v = strtol(texto, &fim, 0);
  // fim == texto catches text with no digits, including an empty argument; a leftover character,
  // as in "30x", is refused too.
  if (fim == texto || *fim != '\0' || v < minimo || v > maximo) return false;
  *saida = v;
  return true;
}

// Turns \xHH into one byte and copies everything else as it stands, so an incomplete escape such
// as "\x4" stays as three characters. The tests run left to right and stop at the terminator, so
// p[2] and p[3] are not read past the end.
std::string Desescapa(const char *texto) {
  std::string s;
  for (const char *p = texto; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && isxdigit(static_cast<unsigned char>(p[2])) &&
        isxdigit(static_cast<unsigned char>(p[3]))) {
      char hex[3] = {p[2], p[3], 0};
      s.push_back(static_cast<char>(strtol(hex, nullptr, 16)));
      // Three here plus the loop's own step pass the four characters of the escape.
      p += 3;
    } else {
      s.push_back(*p);
    }
  }
  return s;
}

// Callback for PC_PercorreItens; its context argument is not used. The backslash is printed as
// \x5c, so that a literal backslash in the data can't be taken for the start of an escape.
void MostraItem(void *, uint8_t tipo, const uint8_t *dados, size_t tam) {
  std::string texto;
  for (size_t i = 0; i < tam; ++i) {
    if (dados[i] >= 32 && dados[i] < 127 && dados[i] != '\\') {
      texto.push_back(static_cast<char>(dados[i]));
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", dados[i]);
      texto += hex;
    }
  }
  if (tipo >= 32 && tipo < 127) {
    printf("item %c: %s\n", tipo, texto.c_str());
  } else {
    printf("item \\x%02x: %s\n", tipo, texto.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *host = "127.0.0.1";
  // Zero marks a port not given, since --porta accepts only 1 and up; cartao stays -1 when no
  // field is the card.
  long porta = 0, versao = 0x0300, tipo = 1, trn = 0x30, espera = 30000, cartao = -1;
  int nac = 0;
  uint32_t protecao = PC_PROTECAO_PLANA;
  const char *terminal = "00000001", *empresa = "12345678", *pdv = "001";
  std::vector<std::string> campos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool temValor = i + 1 < argc;
    const char *v = temValor ? argv[i + 1] : "";
    bool ok = true;
    if (a == "--nac") {
      nac = 1;
      continue;
    }
    // rfind from position 0 is a prefix test. A field that must itself begin with "--" can be
    // written with an escape: "\x2d-abc" reaches Desescapa and becomes "--abc".
    if (a.rfind("--", 0) != 0) {
      campos.push_back(Desescapa(argv[i]));
      continue;
    }
    if (!temValor) {
      Uso();
      return 2;
    }
    // The value is consumed here for every remaining option, before its name is known; v already
    // points at it.
    ++i;
    if (a == "--host") {
      host = v;
    } else if (a == "--porta") {
      ok = Numero(v, 1, 65535, &porta);
    } else if (a == "--versao") {
      ok = Numero(v, 0, 0xFFFF, &versao);
    } else if (a == "--tipo") {
      ok = Numero(v, 0, 255, &tipo);
    } else if (a == "--trn") {
      ok = Numero(v, 0, 255, &trn);
    } else if (a == "--espera") {
      ok = Numero(v, 1, 3600000, &espera);
    } else if (a == "--cartao") {
      ok = Numero(v, 0, 1000, &cartao);
    } else if (a == "--terminal") {
      terminal = v;
    } else if (a == "--empresa") {
      empresa = v;
    } else if (a == "--pdv") {
      pdv = v;
    } else if (a == "--protecao") {
      std::string p = v;
      if (p == "plana") {
        protecao = PC_PROTECAO_PLANA;
      } else if (p == "encadeada") {
        protecao = PC_PROTECAO_ENCADEADA;
      } else if (p == "esquema1") {
        protecao = PC_PROTECAO_ESQUEMA1;
      } else if (p == "esquema2") {
        protecao = PC_PROTECAO_ESQUEMA2;
      } else {
        ok = false;
      }
    } else {
      // An unknown option takes the same path as a bad value: message, usage and status 2.
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "pdvcliente: valor invalido em %s: %s\n", a.c_str(), v);
      Uso();
      return 2;
    }
  }
  if (porta == 0) {
    Uso();
    return 2;
  }
  // These pointers borrow the text of the strings in campos, so campos must not change or go away
  // before the request is built.
  std::vector<const char *> ponteiros;
  for (const std::string &c : campos) ponteiros.push_back(c.c_str());
  PC_Requisicao req{static_cast<uint16_t>(versao), static_cast<uint8_t>(tipo),
                    static_cast<uint8_t>(trn), terminal, pdv, empresa};
  // One buffer serves both directions: the request is built in it, and PC_Recebe later overwrites
  // it with the reply.
  std::vector<uint8_t> msg(PC_TAM_MAXIMO);
  size_t tam = 0;
  if (PC_MontaRequisicao(&req, ponteiros.data(), ponteiros.size(), static_cast<int>(cartao),
                         msg.data(), msg.size(), &tam) != 0) {
    fprintf(stderr, "pdvcliente: requisicao grande demais\n");
    return 2;
  }
  PdvCliente cliente;
  int rc = PC_Conecta(&cliente, host, static_cast<uint16_t>(porta), nac, protecao,
                      static_cast<int>(espera));
  if (rc != 0) {
    fprintf(stderr, "pdvcliente: conexao a %s:%ld falhou (%d)\n", host, porta, rc);
    return 1;
  }
  // PC_Recebe runs only after a successful send, and rc keeps the first failure. The close comes
  // before rc is tested, so both outcomes pass through it.
  rc = PC_Envia(&cliente, msg.data(), tam);
  size_t recebido = 0;
  if (rc == 0)
    rc = PC_Recebe(&cliente, msg.data(), msg.size(), &recebido, static_cast<int>(espera));
  PC_Fecha(&cliente);
  if (rc != 0) {
    fprintf(stderr, "pdvcliente: sem resposta (%d)\n", rc);
    return 1;
  }
  // A reply shorter than the header has no type field to read, but it still counts as a reply,
  // hence status 0.
  if (recebido < PDV_TAM_HEADER) {
    printf("resposta curta: %zu bytes\n", recebido);
    return 0;
  }
  printf("resultado: %u\n", msg[PDV_POS_TIPO_MSG]);
  printf("protecao: 0x%x\n", cliente.protecao_resposta);
  // A negative result is only reported in the output; the exit status stays 0 because a reply did
  // come.
  if (PC_PercorreItens(msg.data(), recebido, MostraItem, nullptr) < 0)
    printf("itens: area de dados quebrada\n");
  return 0;
}
