// saida_tcp: a reply on its PDV's TCP connection (saida_tcp.h).
#include "saida_tcp.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "audit_campos.h"
#include "conexoes.h"
#include "configuracao.h"
#include "link_conexao.h"
#include "sistema.h"

namespace {

// Writes one ready reply to a PDV's socket, in pieces paced by the configuration, and times the
// sending. On NAC and MegaNAC ports the buffer is first rewritten in place, so the caller must not
// count on its contents afterwards. The send handle is opened before the first piece and closed on
// success and failure alike, before the audit record is written.
constexpr int kEventoDemoraEnvio = 84;
constexpr time_t kDemoraEnvioAudit = 3;  // seconds of sending worth an audit record

}  // namespace

extern "C" {

int SaidaRespostaTcp(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  if (pdv->socket <= 0) return ENOTCONN;
  int32_t pedaco = ConfiguracaoTilbex.tamanho_maximo_fragmento > 0
                       ? ConfiguracaoTilbex.tamanho_maximo_fragmento
                       : total;
  if (pdv->tipo_porta == PORTA_PDV_NAC || pdv->tipo_porta == PORTA_PDV_MEGANAC) {
    // Checked before the buffer is touched: with the 7-byte header, a total of 100 needs a block
    // of at least 107.
    if (capacidade < total + TLX_TAM_KEEP_ALIVE_NAC) {
      ConsoleConexoes("Resposta PDV sem espaco para o cabecalho NAC (%d/%d)\n", total,
                      capacidade);
      return ERANGE;
    }
    EstadoPortaPdv estado = {};
    estado.tipo = pdv->tipo_porta;
    memcpy(estado.cabecalho, pdv->header_nac, sizeof estado.cabecalho);
    // The header changes the length, so both the total and the piece size are taken again from the
    // result; the configured fragment size no longer applies.
    total = IncluiCabecalhoNac(&estado, buffer, total);
    pedaco = total;
  }

  EnvioConexao *envio = nullptr;
  // The sequence tells this slot's connection from a later one that was given the same socket
  // number.
  if (AbreEnvioConexao(pdv->socket, pdv->sequencia_conexao, &envio) != 0) return ENOTCONN;
  time_t inicio = time(nullptr);
  int32_t enviados = 0;
  int ultimo = 0;
  int rc = 0;
  while (enviados < total) {
    // The last piece is the remainder: 250 bytes in pieces of 100 go out as 100, 100 and 50.
    int32_t n = total - enviados < pedaco ? total - enviados : pedaco;
    ultimo = EnviaPedacoConexao(envio, buffer + enviados, n);
    if (ultimo != n) {
      // A piece that did not go out whole leaves the PDV with a broken stream: stop here.
      rc = ECONNRESET;
      break;
    }
    enviados += n;
    if (ConfiguracaoTilbex.simulador && ConfiguracaoTilbex.tamanho_maximo_fragmento > 0) {
      ConsoleConexoes("TamEnviados= %d, TamFaltaEnviar= %d\n", enviados, total - enviados);
    }
    // No pause follows the last piece.
    if (enviados < total && ConfiguracaoTilbex.intervalo_entre_fragmentos > 0) {
      DosSleep(static_cast<uint32_t>(ConfiguracaoTilbex.intervalo_entre_fragmentos));
    }
  }
  FechaEnvioConexao(envio);

  // Includes the pauses: seven pieces 500 ms apart spend 3 seconds on them alone, enough for a
  // record.
  int32_t segundos = static_cast<int32_t>(time(nullptr) - inicio);
  if (segundos >= kDemoraEnvioAudit) {
    int32_t socket = pdv->socket;
    uint32_t ip = pdv->ip;
    // The result of the last piece only, not the bytes sent in all.
    int32_t resultado = ultimo;
    GravaAuditCampos(kEventoDemoraEnvio, &segundos, 4, &resultado, 4, &socket, 4, pdv->empresa,
                     REGPDV_TAM_CODIGO, pdv->terminal, REGPDV_TAM_CODIGO, &ip, 4,
                     static_cast<const void *>(nullptr));
  }
  return rc;
}

}  // extern "C"
