// quadro_pdv: the framing of PDV messages on a TCP connection.
#include "quadro_pdv.h"

#include <chrono>

#include "audit_campos.h"
#include "conexoes.h"
#include "memoria.h"
#include "qd_byteorder.h"
#include "reg_pdv.h"
#include "soquete.h"

namespace {

// The two branches meet at 896 (896 + 128 = 1024), so a message has at least 128 spare bytes
// behind it, more than the 24 that CodificaMsgPdv may add in place. The 32-bit result keeps the
// largest length, 65535, from wrapping: it gives 65663.
uint32_t TamanhoBuffer(uint16_t tamanho) { return tamanho >= 896 ? tamanho + 128u : 1024u; }

// A keep-alive's echo: the two zero bytes of its length.
constexpr int kTamEco = 2;
const uint8_t kEco[kTamEco] = {0, 0};

}  // namespace

extern "C" {

void OpcoesQuadroConexao(OpcoesQuadroPdv *opcoes, int tipo_porta, int espera_nac_s) {
  const bool nac = tipo_porta == PORTA_PDV_NAC || tipo_porta == PORTA_PDV_MEGANAC;
  *opcoes = {};
  opcoes->tamanho_big_endian = nac;
  opcoes->keep_alive_nac = nac;
  opcoes->espera_keep_alive_s = nac ? espera_nac_s : 0;
  opcoes->recusa_bit15 = 1;
  opcoes->tamanho_minimo = TLX_TAM_MINIMO_MSG_CONEXAO;
}

void OpcoesQuadroEvento(OpcoesQuadroPdv *opcoes, int limite_parcial_s) {
  *opcoes = {};
  opcoes->limite_parcial_s = limite_parcial_s;
}

// A null `mensagem` is what marks the length phase. After a final answer the quantity is 0, so
// LiberaQuadroPdv must run before the next frame is read.
uint8_t *DestinoQuadroPdv(QuadroPdv *quadro, int *quantidade) {
  if (quadro->mensagem == nullptr) {
    *quantidade = 2 - quadro->bytes_prefixo;
    return quadro->prefixo + quadro->bytes_prefixo;
  }
  *quantidade = quadro->tamanho - quadro->recebidos;
  return quadro->mensagem + quadro->recebidos;
}

// `recebidos` must not exceed the quantity DestinoQuadroPdv gave; that bound keeps both counters
// within their buffers and the 16-bit sum from wrapping.
int RecebeuQuadroPdv(QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, int recebidos,
                     time_t agora) {
  if (recebidos < 1) return QUADRO_PDV_FECHADA;
  if (quadro->mensagem == nullptr) {
    quadro->bytes_prefixo += recebidos;
    if (quadro->bytes_prefixo < 2) {
      // TCP may split the length: keep the byte, and time the rest like a partial message.
      quadro->hora_parcial = agora;
      return QUADRO_PDV_FALTA;
    }
    // Stops the clock of a lone first byte, so a keep-alive or a refused length leaves no deadline
    // running.
    quadro->hora_parcial = 0;
    if (opcoes->tamanho_big_endian) {
      QD_GetUInt16Be(&quadro->tamanho, quadro->prefixo);
    } else {
      QD_GetUInt16Le(&quadro->tamanho, quadro->prefixo);
    }
    quadro->recebidos = 0;
    if (quadro->tamanho == 0) return QUADRO_PDV_KEEP_ALIVE;
    if (opcoes->recusa_bit15 && (quadro->tamanho & 0x8000u) != 0) return QUADRO_PDV_INVALIDA;
    quadro->capacidade = TamanhoBuffer(quadro->tamanho);
    quadro->mensagem = static_cast<uint8_t *>(AlocaMemoria(quadro->capacidade));
    if (quadro->mensagem == nullptr) {
      quadro->capacidade = 0;
      return QUADRO_PDV_SEM_MEMORIA;
    }
    // The partial limit starts afresh here: the body gets the full time even when the length came
    // in two pieces.
    quadro->hora_parcial = agora;
    return QUADRO_PDV_FALTA;
  }
  quadro->recebidos = static_cast<uint16_t>(quadro->recebidos + recebidos);
  if (quadro->recebidos < quadro->tamanho) return QUADRO_PDV_FALTA;
  quadro->hora_parcial = 0;
  // Judged only once all the bytes are in, so the stream stays aligned on the next length. With a
  // minimum of 22, a message of 21 bytes is ignored and one of 22 is delivered.
  return quadro->tamanho < opcoes->tamanho_minimo ? QUADRO_PDV_IGNORADA : QUADRO_PDV_MENSAGEM;
}

int PrazoQuadroPdvEsgotado(const QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, time_t agora) {
  time_t prazo = PrazoQuadroPdv(quadro, opcoes);
  // 0 means no limit is running; without that test every idle frame would count as expired.
  return prazo != 0 && agora >= prazo;
}

time_t PrazoQuadroPdv(const QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes) {
  // "More than the limit": the whole second after it.
  if (opcoes->limite_parcial_s <= 0 || quadro->hora_parcial == 0) return 0;
  // Started at second 1000 with a limit of 15, the frame is still in time at 1015 and expires at
  // 1016.
  return quadro->hora_parcial + opcoes->limite_parcial_s + 1;
}

void LiberaQuadroPdv(QuadroPdv *quadro) {
  LiberaMemoria(quadro->mensagem);
  *quadro = {};
}

int LeQuadroPdv(QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, int socket, uint16_t sequencia,
                int tempo_s) {
  for (;;) {
    int quantidade;
    uint8_t *destino = DestinoQuadroPdv(quadro, &quantidade);
    int espera = tempo_s;
    const bool ocioso_nac = opcoes->keep_alive_nac && quadro->mensagem == nullptr;
    if (ocioso_nac) {
      // Byte by byte, so that a keep-alive sent while the second byte is late does not lose
      // the first one (the stream would be misread from there on).
      quantidade = 1;
      espera = opcoes->espera_keep_alive_s;
    }
    int r = RecebeSocketPdv(socket, destino, quantidade, espera);
    if (r == TLX_SOCKET_TEMPO) {
      if (ocioso_nac) {
        EnviaKeepAliveNac(socket, sequencia);
        // A first length byte already received stays in `prefixo`, and the next turn asks for the
        // second.
        continue;
      }
      return QUADRO_PDV_TEMPO;
    }
    // Time 0 keeps `hora_parcial` at 0, so no partial limit runs here; the receive waits bound the
    // read instead.
    int resposta = RecebeuQuadroPdv(quadro, opcoes, r, 0);
    if (resposta != QUADRO_PDV_FALTA) return resposta;
  }
}

int RecebeSocketPdv(int socket, void *buffer, int tamanho, int tempo_s) {
  return RecebeSocket(socket, buffer, tamanho, tempo_s);
}

int EnviaEcoKeepAlivePdv(int socket, uint16_t sequencia) {
  return EnviaRestoEcoKeepAlivePdv(socket, sequencia, kTamEco);
}

int EnviaEcoKeepAliveSemEsperaPdv(int socket, uint16_t sequencia) {
  int enviados = EnviaConexaoPdvSemEspera(socket, sequencia, kEco, kTamEco);
  // A negative result leaves nothing to resend; otherwise, with 1 byte sent, 1 remains for
  // EnviaRestoEcoKeepAlivePdv.
  return enviados < 0 ? 0 : kTamEco - enviados;
}

int EnviaRestoEcoKeepAlivePdv(int socket, uint16_t sequencia, int restantes) {
  if (restantes < 1 || restantes > kTamEco) return 0;
  // Starts at the first unsent byte: with 1 remaining, at kEco + 1.
  return EnviaConexaoPdv(socket, sequencia, kEco + (kTamEco - restantes), restantes);
}

int EnviaKeepAliveNac(int socket, uint16_t sequencia) {
  static const uint8_t kKeepAlive[TLX_TAM_KEEP_ALIVE_NAC] = {0, 5, 0, 0, 0, 0, 0};
  // A monotonic clock, so that setting the system time cannot distort the measured duration.
  auto inicio = std::chrono::steady_clock::now();
  int32_t resultado = EnviaConexaoPdv(socket, sequencia, kKeepAlive, sizeof kKeepAlive);
  int32_t segundos = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio)
          .count());
  // The duration was cut to whole seconds, so 2.9 s counts as 2 and is not recorded; 3 s is the
  // first that is.
  if (segundos > 2) {
    int32_t s = socket;
    GravaAuditCampos(84, &segundos, 4, &resultado, 4, &s, 4, static_cast<const void *>(nullptr));
  }
  // Recorded whatever the send result, so this event alone does not prove that the keep-alive went
  // out.
  GravaAuditCampos(48, kKeepAlive, static_cast<int>(sizeof kKeepAlive),
                   static_cast<const void *>(nullptr));
  return resultado;
}

}  // extern "C"
