// hostiso: the ISO 8583 host of the tests, on the driver side of a module's driver link.
//
//   hostiso --rede N [--rede-iso safra|redecard] [--legado] --roteiro FILE [--comandos FILE]
//           [--registro FILE]
//
// Opens the driver side of link N (queues only; --legado: queue mode 7), prints "pronto" and
// answers each host message of the module by the next line of the script that applies to it
// (the lines are those of roteiro_iso.h). The script is read from --roteiro at start; lines
// written later to --comandos (taken whole, then deleted, as the fake module does) are added at
// its end, except a line "sonda [alteracoes]", which sends Redecard's probe (an 0600 with bit
// 125, roteiro_iso.h) at once as a type-127 frame of id "00000000" behind the NII header of the
// last request.
//
// --rede-iso chooses the network's layout and answers (roteiro_iso.h; default Safra). Answers go
// back as plain type-127 frames with the request's id, the payload being the request's prefix
// followed by the message: Safra's 6 bytes (TPDU and 0x41), Redecard's 3-byte NII header (none
// when the request starts with its MTI). A scrambled frame (type bit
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
#include "roteiro_iso.h"

namespace {

roteiro_iso::Roteiro g_roteiro;
const roteiro_iso::RedeIso *g_rede = &roteiro_iso::RedeSafra();

int16_t g_rede_link = -1;
std::mutex g_mutexPrefixo;
std::string g_ultimoPrefixo("\x00\x00\x05", 3);  // the NII header of the last request

void Envia(int16_t rede, const std::string &frame, fakehost::Registro *registro);
fakehost::Registro *g_registro = nullptr;

// A command line: "sonda [alteracoes]" sends Redecard's probe at once behind the last request's
// header; any other line joins the script.
void Acrescenta(const std::string &linha) {
  std::istringstream in(linha);
  std::vector<std::string> p;
  for (std::string w; in >> w;) p.push_back(w);
  if (p.empty() || p[0] != "sonda") {
    g_roteiro.Acrescenta(linha);
    return;
  }
  if (g_rede_link < 0) {
    printf("sonda antes do link\n");
    fflush(stdout);
    return;
  }
  bool ok = false;
  const isoteste::Mensagem m = roteiro_iso::Sonda(p, &ok);
  std::string texto, erro;
  if (!ok || !isoteste::Codifica(isoteste::FormatoRedecard(), m, &texto, &erro)) {
    printf("sonda invalida: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  std::string saida(1, static_cast<char>(INTERCOM_TIPO_MSG_HOST));
  saida += std::string(INTERCOM_TAM_ID, '0');
  {
    std::lock_guard<std::mutex> trava(g_mutexPrefixo);
    saida += g_ultimoPrefixo;
  }
  saida += texto;
  Envia(g_rede_link, saida, g_registro);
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
  const std::string payload(frame.begin() + INTERCOM_TAM_CABECALHO, frame.end());
  const size_t prefixo = g_rede->tamanhoPrefixo(payload);
  if (payload.size() <= prefixo) return;
  if (prefixo == 3) {
    std::lock_guard<std::mutex> trava(g_mutexPrefixo);
    g_ultimoPrefixo = payload.substr(0, prefixo);
  }
  isoteste::Mensagem pedido, resposta;
  std::string erro, texto;
  if (!isoteste::Decodifica(g_rede->formato(), payload.substr(prefixo), &pedido, &erro)) {
    printf("mensagem ilegivel: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  if (roteiro_iso::Responde(*g_rede, &g_roteiro, pedido, &resposta) !=
      roteiro_iso::DESFECHO_RESPOSTA)
    return;
  if (!isoteste::Codifica(g_rede->formato(), resposta, &texto, &erro)) {
    printf("resposta invalida: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  std::string saida(1, static_cast<char>(INTERCOM_TIPO_MSG_HOST));
  saida.append(reinterpret_cast<const char *>(frame.data()) + 1, INTERCOM_TAM_ID);
  saida += payload.substr(0, prefixo) + texto;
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
    } else if (a == "--rede-iso" && i + 1 < argc) {
      g_rede = roteiro_iso::ProcuraRedeIso(argv[++i]);
      if (g_rede == nullptr) {
        fprintf(stderr, "rede ISO desconhecida: %s\n", argv[i]);
        return 1;
      }
    } else if (a == "--legado") {
      legado = true;
    } else if (a == "--roteiro" && i + 1 < argc) {
      roteiro = argv[++i];
    } else if (a == "--comandos" && i + 1 < argc) {
      comandos = argv[++i];
    } else if (a == "--registro" && i + 1 < argc) {
      registro = argv[++i];
    } else {
      fprintf(stderr, "uso: hostiso --rede N [--rede-iso safra|redecard] [--legado] --roteiro FILE [--comandos FILE] [--registro FILE]\n");
      return 1;
    }
  }
  if (rede < 0 || rede > 999) {
    fprintf(stderr, "rede invalida\n");
    return 1;
  }
  if (!roteiro.empty() && !roteiro_iso::LeArquivo(roteiro, Acrescenta)) {
    fprintf(stderr, "roteiro %s nao lido\n", roteiro.c_str());
    return 1;
  }
  const int16_t r = static_cast<int16_t>(rede);
  if (IniciaComunicacao_interna_NAO_USAR(r, COMDRIVERS_SEM_ARQUIVO, legado ? 1 : 0) < 0) return 2;
  fakehost::Registro anotacoes(registro);
  g_rede_link = r;
  g_registro = &anotacoes;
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
