// hostsafra: the Safra host for the tests, on the driver side of a module's driver link.
//
//   hostsafra --rede N [--legado] --roteiro FILE [--comandos FILE] [--registro FILE]
//
// Opens the driver side of link N (queues only; --legado: queue mode 7), prints "pronto" and
// answers each host message of the module by the next line of the script that applies to it.
// The script is read from --roteiro at start; lines written later to --comandos (taken whole,
// then deleted, as the fake module does) are added at its end. Lines:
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
// a line without serves any. Each line serves one request, in script order; a request no line
// serves gets no answer. Blank lines and lines starting with '#' are skipped.
//
// Answers go back as plain type-127 frames with the request's id, the payload being the
// request's 6-byte prefix (TPDU and 0x41) followed by the message. A scrambled frame (type bit
// 7) is unscrambled before it is read. With --registro, every frame is noted in modulofalso's
// record format: 'R' a received frame (type without bit 7, id, plain payload), 'E' a sent one;
// a received frame that is no readable host message is noted and left unanswered.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fakehost_registro.h"
#include "intercom.h"
#include "isoteste.h"
#include "libcomdrivers.h"

namespace {

constexpr size_t kPrefixo = 6;  // TPDU and the byte 0x41

std::mutex g_mutex;
std::vector<std::string> g_roteiro;  // lines not yet used

bool UtilLinha(const std::string &l) {
  size_t i = l.find_first_not_of(" \t\r");
  return i != std::string::npos && l[i] != '#';
}

void Acrescenta(const std::string &linha) {
  if (!UtilLinha(linha)) return;
  std::lock_guard<std::mutex> trava(g_mutex);
  g_roteiro.push_back(linha);
}

std::vector<std::string> Palavras(const std::string &linha) {
  std::istringstream in(linha);
  std::vector<std::string> p;
  for (std::string w; in >> w;) p.push_back(w);
  return p;
}

// Takes the first line that serves a request of the MTI; false when none does.
bool ProximaLinha(const std::string &mti, std::vector<std::string> *palavras) {
  std::lock_guard<std::mutex> trava(g_mutex);
  for (size_t i = 0; i < g_roteiro.size(); ++i) {
    std::vector<std::string> p = Palavras(g_roteiro[i]);
    if (p.size() >= 2 && p[0] == "para") {
      if (p[1] != mti) continue;
      p.erase(p.begin(), p.begin() + 2);
    }
    g_roteiro.erase(g_roteiro.begin() + static_cast<long>(i));
    *palavras = p;
    return true;
  }
  return false;
}

// Applies "N=text", "N:hex" and "-N"; false on a word that is none of them.
bool Altera(const std::string &w, isoteste::Mensagem *m) {
  char *fim = nullptr;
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

// The answer the script line gives to the request; false for silence or a bad line.
bool MontaResposta(const isoteste::Mensagem &pedido, const std::vector<std::string> &p,
                   isoteste::Mensagem *r) {
  if (p.empty() || p[0] == "silencio") return false;
  size_t alteracoes = 1;
  r->campos.clear();
  for (int bit : {11, 12, 42}) {
    auto c = pedido.campos.find(bit);
    if (c != pedido.campos.end()) r->campos[bit] = c->second;
  }
  const std::string nsu = pedido.campos.count(11) ? pedido.campos.at(11) : "000000";
  if (p[0] == "aprova" || p[0] == "nega") {
    if (pedido.mti.size() != 4) return false;
    r->mti = pedido.mti;
    r->mti[2] = static_cast<char>(r->mti[2] + 1);
    r->campos[37] = "000000" + nsu.substr(0, 6);
    if (p[0] == "aprova") {
      r->campos[38] = "A12345";
      r->campos[39] = "000";
      r->campos[123] = "COMPROVANTE DE TESTE";
    } else {
      if (p.size() < 2 || p[1].size() > 3) return false;
      r->campos[39] = p[1] + std::string(3 - p[1].size(), ' ');
      alteracoes = 2;
    }
  } else if (p[0] == "responde") {
    if (p.size() < 2 || p[1].size() != 4) return false;
    r->mti = p[1];
    alteracoes = 2;
  } else {
    return false;
  }
  for (size_t i = alteracoes; i < p.size(); ++i)
    if (!Altera(p[i], r)) return false;
  return true;
}

void Envia(int16_t rede, const std::string &frame, fakehost::Registro *registro) {
  registro->Anota('E', frame.data(), frame.size());
  while (EnviaMsgCanal(rede, frame.data(), static_cast<uint32_t>(frame.size())) <= 0) {
  }
}

// Reads one frame of the module and answers it as the script says.
void Atende(int16_t rede, std::vector<uint8_t> &frame, fakehost::Registro *registro) {
  frame[0] &= static_cast<uint8_t>(~INTERCOM_BIT_EMBARALHADO);
  registro->Anota('R', frame.data(), frame.size());
  if (frame.size() <= INTERCOM_TAM_CABECALHO + kPrefixo) return;
  const std::string payload(frame.begin() + INTERCOM_TAM_CABECALHO, frame.end());
  isoteste::Mensagem pedido, resposta;
  std::string erro, texto;
  if (!isoteste::Decodifica(isoteste::FormatoSafra(), payload.substr(kPrefixo), &pedido, &erro)) {
    printf("mensagem ilegivel: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  std::vector<std::string> linha;
  if (!ProximaLinha(pedido.mti, &linha) || !MontaResposta(pedido, linha, &resposta)) return;
  if (!isoteste::Codifica(isoteste::FormatoSafra(), resposta, &texto, &erro)) {
    printf("resposta invalida: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  std::string saida(1, static_cast<char>(INTERCOM_TIPO_MSG_HOST));
  saida.append(reinterpret_cast<const char *>(frame.data()) + 1, INTERCOM_TAM_ID);
  saida += payload.substr(0, kPrefixo) + texto;
  Envia(rede, saida, registro);
}

}  // namespace

int main(int argc, char **argv) {
  int rede = -1;
  bool legado = false;
  std::string roteiro, comandos, registro;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rede" && i + 1 < argc) {
      rede = atoi(argv[++i]);
    } else if (a == "--legado") {
      legado = true;
    } else if (a == "--roteiro" && i + 1 < argc) {
      roteiro = argv[++i];
    } else if (a == "--comandos" && i + 1 < argc) {
      comandos = argv[++i];
    } else if (a == "--registro" && i + 1 < argc) {
      registro = argv[++i];
    } else {
      fprintf(stderr, "uso: hostsafra --rede N [--legado] --roteiro FILE [--comandos FILE] [--registro FILE]\n");
      return 1;
    }
  }
  if (rede < 0 || rede > 999) {
    fprintf(stderr, "rede invalida\n");
    return 1;
  }
  if (!roteiro.empty()) {
    FILE *f = fopen(roteiro.c_str(), "r");
    if (f == nullptr) {
      fprintf(stderr, "roteiro %s nao lido\n", roteiro.c_str());
      return 1;
    }
    char linha[4096];
    while (fgets(linha, sizeof linha, f) != nullptr) {
      std::string l = linha;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      Acrescenta(l);
    }
    fclose(f);
  }
  const int16_t r = static_cast<int16_t>(rede);
  if (IniciaComunicacao_interna_NAO_USAR(r, COMDRIVERS_SEM_ARQUIVO, legado ? 1 : 0) < 0) return 2;
  fakehost::Registro anotacoes(registro);
  if (!comandos.empty()) fakehost::LeComandosSempre(comandos, Acrescenta);
  printf("pronto\n");
  fflush(stdout);
  std::vector<uint8_t> buffer(COMDRIVERS_TAM_DADOS);
  for (;;) {
    int32_t n = RecebeMsgCanal(r, buffer.data(), static_cast<uint32_t>(buffer.size()), -1);
    if (n < static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) continue;
    std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + n);
    if (frame[0] & INTERCOM_BIT_EMBARALHADO)
      DesembaralhaMsgHost(frame.data() + INTERCOM_TAM_CABECALHO, static_cast<uint32_t>(n) - INTERCOM_TAM_CABECALHO);
    Atende(r, frame, &anotacoes);
  }
}
