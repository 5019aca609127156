// modulofalso_registro: the record file in which the fake module notes every message that
// reached it, and the command file through which a test drives it. Header-only; read by the
// end-to-end tests and the benchmark.
//
// Record file: records appended one write each, [kind][u32 little-endian length][bytes]:
//   'R' a message read from the request queue "pdvwr.<n>" (exactly as it arrived)
//   'W' a message read from the re-entry reply queue "morvowr.<n>"
//   'C' the request queue was recreated after a drop
//
// Command file: a text file of lines, taken whole and deleted by the module (write it under
// another name and rename it into place):
//   derruba <ms>    close the request queue, wait <ms>, create it again
//   atraso <ms>     wait <ms> before each answer; -1: answer no request (table loads still)
//   carga retem     hold the table pushes answering load requests from now on (the requests
//                   are noted as ever)
//   carga solta     send the held pushes now, and answer the next load requests at once
//   recibos nao     give no receipt for the confirmations read from now on (a module that ends
//                   before it took them for good); "recibos sim" gives them again
//   reentra <hex>   write a 2-byte word and the message <hex> to "morvord.<n>"
//   responde <hex>  write the message <hex> to "pdvrd.<n>" as a reply element (number = its
//                   PDV number)
//
// Reply script (--roteiro FILE): a text file read anew for each request, so that a request
// gets the script in force when it arrived. Blocks of lines:
//   trn <hex> <result>   the answer to requests of that Codigo_trn (hex): result (decimal) in
//                        tipo_msg, then the block's items
//   carga                the items of the table push answering "SolicitaCarga;"
//   <T> <text>           an item of type T whose data is the text after the blank
//   <T>=<hex>            an item of type T whose data is the bytes <hex>
// Empty lines are skipped. A code the script does not name, and a load without a "carga"
// block, are answered as without a script.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qd_byteorder.h"

namespace modulofalso {

struct Registro {
  char tipo;
  std::string bytes;
};

inline std::vector<Registro> LeRegistros(const std::string &conteudo) {
  std::vector<Registro> r;
  size_t pos = 0;
  while (pos + 5 <= conteudo.size()) {
    const uint32_t n = QD_LoadUInt32Le(conteudo.data() + pos + 1);
    if (pos + 5 + n > conteudo.size()) break;
    r.push_back({conteudo[pos], conteudo.substr(pos + 5, n)});
    pos += 5 + n;
  }
  return r;
}

inline std::string Hex(const std::string &bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

}  // namespace modulofalso
