// roteiro_iso: the answer script of the ISO 8583 test hosts (see the header).
#include "roteiro_iso.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <initializer_list>
#include <sstream>

#include "fakehost_registro.h"

namespace roteiro_iso {

namespace {

// Blank lines and lines whose first visible character is '#' are not script lines; a '#' further
// along stays part of the line.
bool UtilLinha(const std::string &l) {
  size_t i = l.find_first_not_of(" \t\r");
  return i != std::string::npos && l[i] != '#';
}

std::vector<std::string> Palavras(const std::string &linha) {
  std::istringstream in(linha);
  std::vector<std::string> p;
  for (std::string w; in >> w;) p.push_back(w);
  return p;
}

}  // namespace

// A "carga FILE" line is expanded into several script lines before the lock is taken, so file
// reading never holds up ProximaLinha. A load that fails adds nothing. The batch goes in under one
// lock, which keeps its lines together when another thread also appends.
void Roteiro::Acrescenta(const std::string &linha) {
  if (!UtilLinha(linha)) return;
  std::vector<std::string> carga;
  const std::vector<std::string> p = Palavras(linha);
  if (!p.empty() && p[0] == "carga") {
    if (p.size() != 2 || !LinhasCarga(p[1], &carga)) {
      fprintf(stderr, "carga invalida: %s\n", linha.c_str());
      return;
    }
  } else {
    carga.push_back(linha);
  }
  std::lock_guard<std::mutex> trava(mutex_);
  for (const std::string &l : carga) linhas_.push_back(l);
}

namespace {

std::string Hex(const std::string &bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string h;
  // The unsigned type matters: a byte above 0x7F held in a signed char would give a negative index
  // into the digits.
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

}  // namespace

// The first line of the file is a version of exactly 10 characters, and each later line is one
// record. A file of version, A and B gives three script lines: the LG answer, then A marked N001
// and B marked F002. Nothing is appended when the file is rejected.
bool LinhasCarga(const std::string &arquivo, std::vector<std::string> *linhas) {
  std::vector<std::string> texto;
  if (!LeArquivo(arquivo, [&](const std::string &l) { texto.push_back(l); }) || texto.empty() ||
      texto[0].size() != 10)
    return false;
  const std::string &versao = texto[0];
  linhas->push_back("para 0800 aprova 48=LG" + versao + "S");
  for (size_t i = 1; i < texto.size(); ++i) {
    char sequencia[8];
    snprintf(sequencia, sizeof sequencia, "%03zu", i % 1000);
    const char marca = i + 1 == texto.size() ? 'F' : 'N';
    // Hex form, because script lines are split at white space and a record may contain spaces.
    linhas->push_back("para 0800 aprova 48:" + Hex(std::string("IN") + marca + sequencia + versao + texto[i]));
  }
  return true;
}

// Changes start at word 1, since word 0 is the command itself. The first bad change stops the loop
// and clears *ok; the message returned then is not to be sent.
isoteste::Mensagem Sonda(const std::vector<std::string> &p, bool *ok) {
  isoteste::Mensagem m{"0600", {{125, "000000"}}};
  *ok = true;
  for (size_t i = 1; *ok && i < p.size(); ++i) *ok = Altera(p[i], &m);
  return m;
}

// Takes the first line that is general or addressed to this MTI, and removes it, so each line
// serves one request. With "para 0800 aprova" then "nega 51", an 0200 takes the second and leaves
// the first waiting for an 0800. Search and removal share one lock so that the index stays valid.
bool Roteiro::ProximaLinha(const std::string &mti, std::vector<std::string> *palavras) {
  std::lock_guard<std::mutex> trava(mutex_);
  for (size_t i = 0; i < linhas_.size(); ++i) {
    std::vector<std::string> p = Palavras(linhas_[i]);
    if (p.size() >= 2 && p[0] == "para") {
      if (p[1] != mti) continue;
      // Drops "para" and the MTI, so that MontaResposta finds the action at word 0.
      p.erase(p.begin(), p.begin() + 2);
    }
    linhas_.erase(linhas_.begin() + static_cast<long>(i));
    *palavras = p;
    return true;
  }
  return false;
}

// False means only that the file could not be opened; an empty file succeeds without calling
// linha. Lines longer than the buffer reach the callback in pieces.
bool LeArquivo(const std::string &caminho, const std::function<void(const std::string &)> &linha) {
  FILE *f = fopen(caminho.c_str(), "r");
  if (f == nullptr) return false;
  char texto[4096];
  while (fgets(texto, sizeof texto, f) != nullptr) {
    std::string l = texto;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    linha(l);
  }
  fclose(f);
  return true;
}

// Applies one change word: "-62" removes bit 62, "39=05" sets text, "48:4C47" sets the bytes LG
// from hex. Bits outside 2 to 128, a missing number or trailing characters after a removal are
// refused and leave the message untouched. Removing an absent bit succeeds.
bool Altera(const std::string &w, isoteste::Mensagem *m) {
  char *fim = nullptr;
  if (w.empty()) return false;
  if (w[0] == '-') {
    long bit = strtol(w.c_str() + 1, &fim, 10);
    if (*fim != '\0' || bit < 2 || bit > 128) return false;
    m->campos.erase(static_cast<int>(bit));
    return true;
  }
  long bit = strtol(w.c_str(), &fim, 10);
  if (fim == w.c_str() || bit < 2 || bit > 128 || (*fim != '=' && *fim != ':')) return false;
  std::string valor = fim + 1;
  if (*fim == ':' && !fakehost::DeHex(fim + 1, &valor)) return false;
  m->campos[static_cast<int>(bit)] = valor;
  return true;
}

namespace {

// Bits missing from the request are skipped, not created empty.
void Ecoa(const isoteste::Mensagem &pedido, std::initializer_list<int> bits, isoteste::Mensagem *r) {
  for (int bit : bits) {
    auto c = pedido.campos.find(bit);
    if (c != pedido.campos.end()) r->campos[bit] = c->second;
  }
}

void RespondeSafra(const isoteste::Mensagem &pedido, bool aprova, const std::string &codigo,
                   isoteste::Mensagem *r) {
  Ecoa(pedido, {11, 12, 42}, r);
  const std::string nsu = pedido.campos.count(11) ? pedido.campos.at(11) : "000000";
  r->mti = pedido.mti;
  // Raises the third digit to turn a request into its response: 1200 becomes 1210. MontaResposta
  // has already checked that the MTI has four characters.
  r->mti[2] = static_cast<char>(r->mti[2] + 1);
  r->campos[37] = "000000" + nsu.substr(0, 6);
  if (aprova) {
    r->campos[38] = "A12345";
    r->campos[39] = "000";
    r->campos[123] = "COMPROVANTE DE TESTE";
  } else {
    // Pads the code to three characters, "51" becoming "51 ". The subtraction relies on
    // MontaResposta refusing codes longer than three.
    r->campos[39] = codigo + std::string(3 - codigo.size(), ' ');
  }
}

// Whether the MTI is one of the list: the requests a network's host leaves unanswered.
bool UmDos(const std::string &mti, std::initializer_list<const char *> lista) {
  for (const char *m : lista)
    if (mti == m) return true;
  return false;
}

// Safra's confirmations travel as messages that await no answer: the host sends none.
bool SafraSemResposta(const std::string &mti) { return UmDos(mti, {"1202", "1222", "1402"}); }

bool NenhumaFixa(const isoteste::Mensagem &, isoteste::Mensagem *) { return false; }
size_t PrefixoSafra(const std::string &) { return 6; }  // TPDU and the byte 0x41
// The explicit length is needed: without it the string would end at the first zero byte.
std::string PrefixoInicialSafra() { return std::string("\x60\x00\x00\x00\x00\x41", 6); }

// Numbers the approved Redecard answers across all calls, giving 000000001 to the first.
std::atomic<unsigned> g_sequenciaRedecard{0};

void RespondeRedecard(const isoteste::Mensagem &pedido, bool aprova, const std::string &codigo,
                      isoteste::Mensagem *r) {
  Ecoa(pedido, {3, 4, 7, 11, 12, 13, 32, 41, 42}, r);
  char mti[16];
  // Adding 10 makes 0200 into 0210; the %04d restores the leading zero that atoi drops.
  snprintf(mti, sizeof mti, "%04d", atoi(pedido.mti.c_str()) + 10);
  r->mti = mti;
  if (!aprova) {
    // The code here is two characters wide: "5" is padded to "5 " and "051" is cut to "05".
    r->campos[39] = codigo.size() < 2 ? codigo + std::string(2 - codigo.size(), ' ') : codigo.substr(0, 2);
    return;
  }
  r->campos[39] = "00";
  r->campos[38] = "A12345";
  char unico[16];
  snprintf(unico, sizeof unico, "%09u", ++g_sequenciaRedecard % 1000000000u);
  r->campos[127] = unico;
  // The module takes no approved 0210 or 0230 without its receipt, nor an 0110 of a credit; a
  // bill paid (9210) or the bill-payment service (9510) print the host's receipt too.
  const auto p = pedido.campos.find(3);
  if (r->mti == "0210" || r->mti == "0230" || r->mti == "9210" || r->mti == "9510" ||
      (r->mti == "0110" && p != pedido.campos.end() && p->second == "003000"))
    r->campos[62] = "F" + std::string("COMPROVANTE DE TESTE REDECARD") + std::string(80, '.');
}

bool RedecardSemResposta(const std::string &mti) {
  return UmDos(mti, {"0202", "0222", "0402", "9062", "9092", "9202", "9502", "0610"});
}

// The driver's echo keeps the link alive and is never the module's: it takes no script line.
bool EcoRedecard(const isoteste::Mensagem &pedido, isoteste::Mensagem *r) {
  const auto p = pedido.campos.find(3);
  // An 0800 with any other processing code, or with none, falls through to the script, which is
  // how the "carga" lines get used.
  if (pedido.mti != "0800" || p == pedido.campos.end() || p->second != "990000") return false;
  r->mti = "0810";
  r->campos.clear();
  Ecoa(pedido, {3, 7, 11, 70}, r);
  r->campos[39] = "00";
  return true;
}

// Redecard's 3-byte NII header, absent when the message starts with its MTI.
size_t PrefixoRedecard(const std::string &payload) {
  // Four leading digits are taken as the MTI, so "0800..." has no prefix. Anything else, including
  // a payload under four bytes, counts as having the 3-byte header, and the caller must check the
  // length before cutting it off.
  bool mti = payload.size() >= 4;
  for (size_t i = 0; mti && i < 4; ++i) mti = payload[i] >= '0' && payload[i] <= '9';
  return mti ? 0 : 3;
}
std::string PrefixoInicialRedecard() { return std::string("\x00\x00\x05", 3); }

// Safra must stay first, because RedeSafra returns entry 0. Each entry follows the member order of
// RedeIso.
const RedeIso kRedes[] = {
    {"safra", isoteste::FormatoSafra, RespondeSafra, SafraSemResposta, NenhumaFixa, PrefixoSafra,
     PrefixoInicialSafra},
    {"redecard", isoteste::FormatoRedecard, RespondeRedecard, RedecardSemResposta, EcoRedecard,
     PrefixoRedecard, PrefixoInicialRedecard},
};

}  // namespace

// The match is exact, including case. The pointer refers to the static table, so the caller does
// not free it; an unknown name gives nullptr.
const RedeIso *ProcuraRedeIso(const std::string &nome) {
  for (const RedeIso &r : kRedes)
    if (nome == r.nome) return &r;
  return nullptr;
}

const RedeIso &RedeSafra() { return kRedes[0]; }

// Builds the answer from the words left by ProximaLinha. False means that nothing is to be sent,
// whether the line asks for silence or is malformed, and *r may then be partly filled.
bool MontaResposta(const RedeIso &rede, const isoteste::Mensagem &pedido,
                   const std::vector<std::string> &p, isoteste::Mensagem *r) {
  if (p.empty() || p[0] == "silencio") return false;
  size_t alteracoes = 1;
  r->campos.clear();
  if (p[0] == "aprova" || p[0] == "nega") {
    if (pedido.mti.size() != 4) return false;
    const bool aprova = p[0] == "aprova";
    if (!aprova) {
      if (p.size() < 2 || p[1].size() > 3) return false;
      // Word 1 was the refusal code, so changes begin at word 2, as they do after the MTI of
      // "responde".
      alteracoes = 2;
    }
    rede.responde(pedido, aprova, aprova ? "" : p[1], r);
  } else if (p[0] == "responde") {
    if (p.size() < 2 || p[1].size() != 4) return false;
    Ecoa(pedido, {11, 12, 42}, r);
    r->mti = p[1];
    alteracoes = 2;
  } else {
    return false;
  }
  // Changes run last so that they override what the network filled in: "aprova 39=116" sends 116
  // in place of the approval code. One bad change cancels the whole answer.
  for (size_t i = alteracoes; i < p.size(); ++i)
    if (!Altera(p[i], r)) return false;
  return true;
}

// The order matters: fixed answers and messages that get no reply are settled first, so they use
// up no script line. A line that is taken stays consumed even when it yields silence.
Desfecho Responde(const RedeIso &rede, Roteiro *roteiro, const isoteste::Mensagem &pedido,
                  isoteste::Mensagem *resposta) {
  if (rede.respostaFixa(pedido, resposta)) return DESFECHO_RESPOSTA;
  if (rede.semResposta(pedido.mti)) return DESFECHO_SILENCIO;
  std::vector<std::string> linha;
  if (!roteiro->ProximaLinha(pedido.mti, &linha)) return DESFECHO_SEM_LINHA;
  return MontaResposta(rede, pedido, linha, resposta) ? DESFECHO_RESPOSTA : DESFECHO_SILENCIO;
}

// Shorthand for callers that want the default Safra layout.
bool MontaResposta(const isoteste::Mensagem &pedido, const std::vector<std::string> &p,
                   isoteste::Mensagem *r) {
  return MontaResposta(RedeSafra(), pedido, p, r);
}

}  // namespace roteiro_iso
