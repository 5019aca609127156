// roteiro_iso: the answer script of the ISO 8583 test hosts (the one on the driver link and the
// one on TCP), with a table per network of what "aprova" and "nega" answer. Each line serves
// one request, in script order:
//
//   [para MTI] aprova [alteracoes]          the network's approval (below)
//   [para MTI] nega CODIGO [alteracoes]     the network's refusal with bit 39 = CODIGO
//   [para MTI] responde MTI [alteracoes]    that MTI, bits 11, 12 and 42 echoed, nothing else
//   [para MTI] silencio                     no answer (not even a host's standing one)
//
// Safra: answer MTI the request's with its third digit + 1; bits 11, 12 and 42 echoed; approval:
// 37 "000000"+NSU, 38 "A12345", 39 "000", 123 a one-line receipt; refusal: 37 and 39 only.
// The confirmations (1202, 1222, 1402) take no line and get no answer.
// Redecard: answer MTI the request's + 10; bits 3, 4, 7, 11, 12, 13, 32, 41 and 42 echoed;
// approval: 39 "00", 38 "A12345", 127 a number of 9 digits unique in the host's run and, for an
// 0210, an 0230 or an 0110 of processing code "003000", a bit-62 'F' receipt of more than 100
// characters; refusal: 39 only. The confirmations (0202, 0222, 0402, 9062, 9092) and the probe
// answer 0610 take no line and get no answer.
//
// Redecard's table load: the line "carga FILE" stands for one line per 0800 of the chain: an
// 0810 "LG" (bit 48: "LG", the version, 'S') and then one "IN" block per further line of the
// file (bit 48: "IN", 'F' on the last block else 'N', the 3-digit sequence, the version, the
// line). The file's first line is the 10-character table version; each other line holds one
// block's entries (table id of 2 digits, length of 3, data).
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

// What differs between the networks.
struct RedeIso {
  const char *nome;                   // the --rede-iso value
  const isoteste::Formato &(*formato)();
  // The approval or refusal (codigo) of the request, before the line's alterations.
  void (*responde)(const isoteste::Mensagem &pedido, bool aprova, const std::string &codigo,
                   isoteste::Mensagem *resposta);
  // 1 when the request takes no line and gets no answer.
  bool (*semResposta)(const std::string &mti);
  // 1 when the request takes no line and is answered at once (the answer in `resposta`).
  bool (*respostaFixa)(const isoteste::Mensagem &pedido, isoteste::Mensagem *resposta);
  // The bytes in front of the MTI of a message as the driver carries it.
  size_t (*tamanhoPrefixo)(const std::string &payload);
  // The prefix of a message the host sends before it has received one.
  std::string (*prefixoInicial)();
};
// The network of the name ("safra", "redecard"); null for another.
const RedeIso *ProcuraRedeIso(const std::string &nome);
const RedeIso &RedeSafra();

// What a request gets from Responde.
enum Desfecho {
  DESFECHO_RESPOSTA,   // the answer in `resposta`
  DESFECHO_SILENCIO,   // none: a script line served it with silence (or was a bad line), or
                       // the network leaves it unanswered
  DESFECHO_SEM_LINHA,  // none: no script line serves it
};
// The answer a request gets: the network's fixed answer, else the answer of the next script line
// that serves it. A host with a standing answer gives it on DESFECHO_SEM_LINHA only: a silent
// line stays silent.
Desfecho Responde(const RedeIso &rede, Roteiro *roteiro, const isoteste::Mensagem &pedido,
                  isoteste::Mensagem *resposta);

// The answer the script line gives to the request; false for silence or a bad line.
bool MontaResposta(const RedeIso &rede, const isoteste::Mensagem &pedido,
                   const std::vector<std::string> &palavras, isoteste::Mensagem *resposta);
// The same for Safra.
bool MontaResposta(const isoteste::Mensagem &pedido, const std::vector<std::string> &palavras,
                   isoteste::Mensagem *resposta);

// The script lines of a "carga FILE" line; false when the file cannot be read or its first
// line is not a 10-character version.
bool LinhasCarga(const std::string &arquivo, std::vector<std::string> *linhas);
// Redecard's probe: an 0600 with bit 125 ("000000" unless altered) and the alterations of the
// words after the first ("sonda 125=123456 11=000001").
isoteste::Mensagem Sonda(const std::vector<std::string> &palavras, bool *ok);

// Hands each line of the file (line ends cut) to `linha`; false when it cannot be read.
bool LeArquivo(const std::string &caminho, const std::function<void(const std::string &)> &linha);

// Applies one alteration ("N=text", "N:hex", "-N"); false on a word that is none of them.
bool Altera(const std::string &palavra, isoteste::Mensagem *m);

}  // namespace roteiro_iso
