// roteiro_iso: the answer script of the Safra test hosts (the one on the driver link and the
// one on TCP). Each line serves one request, in script order:
//
//   [para MTI] aprova [alteracoes]          answer MTI (the request's, third digit + 1), bits 11,
//                                           12 and 42 echoed, 37 "000000"+NSU, 38 "A12345",
//                                           39 "000", 123 a one-line receipt
//   [para MTI] nega CODIGO [alteracoes]     the same without 38 and 123, bit 39 = CODIGO
//   [para MTI] responde MTI [alteracoes]    that MTI, bits 11, 12 and 42 echoed, nothing else
//   [para MTI] silencio                     no answer
//
// alteracoes: "N=text" sets bit N to the text (up to the next blank), "N:hex" to the bytes of
// the hex text, "-N" removes bit N. A line with "para MTI" serves only a request of that MTI;
// a line without serves any. A request no line serves gets no answer. Blank lines and lines
// starting with '#' are skipped.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "isoteste.h"

namespace roteiro_iso {

class Roteiro {
 public:
  // Adds a line at the end (blank and comment lines are skipped).
  void Acrescenta(const std::string &linha);
  // Takes the first line that serves a request of the MTI, without its "para MTI"; false when
  // none does.
  bool ProximaLinha(const std::string &mti, std::vector<std::string> *palavras);

 private:
  std::mutex mutex_;
  std::vector<std::string> linhas_;  // not yet used
};

// The answer the script line gives to the request; false for silence or a bad line.
bool MontaResposta(const isoteste::Mensagem &pedido, const std::vector<std::string> &palavras,
                   isoteste::Mensagem *resposta);

// Hands each line of the file (line ends cut) to `linha`; false when it cannot be read.
bool LeArquivo(const std::string &caminho, const std::function<void(const std::string &)> &linha);

// Applies one alteration ("N=text", "N:hex", "-N"); false on a word that is none of them.
bool Altera(const std::string &palavra, isoteste::Mensagem *m);

}  // namespace roteiro_iso
