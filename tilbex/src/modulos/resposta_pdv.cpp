// resposta_pdv: the manager's own answers and the sending of every answer to a PDV.
#include "resposta_pdv.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "audit.h"
#include "audit_campos.h"
#include "configuracao.h"
#include "conexoes.h"
#include "link_conexao.h"
#include "link_modulo.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "servicos_rede.h"
#include "sistema.h"

namespace {

constexpr int kEventoResposta = 49;
constexpr int kEventoDemoraEnvio = 84;
constexpr time_t kDemoraEnvioAudit = 3;   // seconds of sending worth an audit record
constexpr int32_t kMaxMensagem = 0xFFFF;  // the length word's limit

// Positions inside the slot's 18-byte area (H data 2-5, 6-11, 77-82, 83-84, in this order).
constexpr size_t kAreaH4 = 0;
// Offsets follow from the sizes before them: 4 bytes of H data 2-5 and 6 bytes of 6-11 put 77-82
// at 10; its 6 bytes put 83-84 at 16, which ends the area at 18.
constexpr size_t kAreaH6 = 10;
constexpr size_t kAreaH2 = 16;

std::once_flag g_audit_iniciado;
// Atomic because the writer is installed and read without a lock; null means no writer is
// installed.
std::atomic<TLX_GRAVA_ARQUIVO_RESPOSTA_FN> g_grava_arquivo{nullptr};

// The exchange mode plays no part here, so an answer that becomes a file is protected just like
// one sent over TCP. Only a re-entry network or the slot's own nao_protege leaves it in clear.
bool ProtegeResposta(const RegPdv *pdv) {
  return pdv->rede_reentrada <= 0 && pdv->nao_protege == 0;
}

// Copies [length word][message] into a new block with room for the protection and the NAC
// header, protects it for a PDV and sends it.
int ProtegeEEnvia(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv) {
  // A 200-byte message gets 2 + 200 + 34 = 236 bytes. The margin stays behind the message, because
  // both the protection and the NAC header grow it in place.
  int32_t capacidade = tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO) +
                       RESPOSTA_FOLGA_ENVIO;
  uint8_t *envio = static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(capacidade)));
  if (envio == nullptr) {
    ConsoleConexoes("Resposta PDV sem memoria (%d bytes)\n", capacidade);
    return ENOMEM;
  }
  memcpy(envio + PDV_TAM_PREFIXO_ELEMENTO, mensagem, static_cast<size_t>(tamanho));
  if (ProtegeResposta(pdv)) {
    tamanho = CodificaMsgPdv(envio + PDV_TAM_PREFIXO_ELEMENTO, tamanho, pdv->flags_protecao);
  }
  // Written only after the protection, which may have changed the size the word must announce.
  QD_PutUInt16Le(envio, static_cast<uint16_t>(tamanho));
  int rc = EnviaRespostaPdv(pdv, envio, tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                            capacidade);
  // The block is released whatever the result, so an installed file writer must not keep the
  // pointer it was given.
  LiberaMemoria(envio);
  return rc;
}

int EnviaTcp(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  int32_t pedaco = ConfiguracaoTilbex.tamanho_maximo_fragmento > 0
                       ? ConfiguracaoTilbex.tamanho_maximo_fragmento
                       : total;
  if (pdv->tipo_porta == PORTA_PDV_NAC || pdv->tipo_porta == PORTA_PDV_MEGANAC) {
    // Checked before the header goes in, since IncluiCabecalhoNac enlarges the message inside this
    // same block.
    if (capacidade < total + TLX_TAM_KEEP_ALIVE_NAC) {
      ConsoleConexoes("Resposta PDV sem espaco para o cabecalho NAC (%d/%d)\n", total,
                      capacidade);
      return ERANGE;
    }
    EstadoPortaPdv estado = {};
    estado.tipo = pdv->tipo_porta;
    memcpy(estado.cabecalho, pdv->header_nac, sizeof estado.cabecalho);
    total = IncluiCabecalhoNac(&estado, buffer, total);
    // Behind a concentrator header the answer goes out as one piece, whatever fragment size is
    // configured.
    pedaco = total;
  }

  EnvioConexao *envio = nullptr;
  // The sequence goes along with the socket so that a socket number now used by another connection
  // is not taken for the slot's own.
  if (AbreEnvioConexao(pdv->socket, pdv->sequencia_conexao, &envio) != 0) return ENOTCONN;
  time_t inicio = time(nullptr);
  int32_t enviados = 0;
  int ultimo = 0;
  int rc = 0;
  while (enviados < total) {
    // With 1200 bytes and pieces of 500 the loop sends 500, 500 and 200.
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
    // The pause falls between pieces only; the last one is not followed by a wait.
    if (enviados < total && ConfiguracaoTilbex.intervalo_entre_fragmentos > 0) {
      DosSleep(static_cast<uint32_t>(ConfiguracaoTilbex.intervalo_entre_fragmentos));
    }
  }
  // A failed piece leaves the loop by break, not by return, so an opened sending is closed on this
  // line in either case.
  FechaEnvioConexao(envio);

  // The configured pauses count too: four pieces 1000 ms apart spend 3 seconds waiting and reach
  // the audit limit on a healthy link.
  int32_t segundos = static_cast<int32_t>(time(nullptr) - inicio);
  if (segundos >= kDemoraEnvioAudit) {
    int32_t socket = pdv->socket;
    uint32_t ip = pdv->ip;
    // This is what the last piece returned, not the sum sent; after a failure it shows the short
    // or negative value that stopped the loop.
    int32_t resultado = ultimo;
    // Fields go as address and length pairs, hence the local copies; the typed null pointer ends
    // the list.
    GravaAuditCampos(kEventoDemoraEnvio, &segundos, 4, &resultado, 4, &socket, 4, pdv->empresa,
                     REGPDV_TAM_CODIGO, pdv->terminal, REGPDV_TAM_CODIGO, &ip, 4,
                     static_cast<const void *>(nullptr));
  }
  return rc;
}

}  // namespace

extern "C" {

void ConverteRespostaSlotAntigo(uint8_t *mensagem, int32_t *tamanho, RegPdv *pdv) {
  if (mensagem == nullptr || tamanho == nullptr || pdv == nullptr || pdv->formato_antigo == 0)
    return;
  FormatoAntigoPdv f = {};
  f.versao_recebida = pdv->versao_recebida;
  memcpy(f.campos_h, pdv->area_h, sizeof f.campos_h);
  ConverteRespostaFormatoAntigo(mensagem, tamanho, &f);
  // The whole area goes back to the slot, then three slices are copied out of it. H data 6-11 has
  // no field of its own and stays in area_h alone.
  memcpy(pdv->area_h, f.campos_h, sizeof pdv->area_h);
  memcpy(pdv->resultado_antigo_4, f.campos_h + kAreaH4, sizeof pdv->resultado_antigo_4);
  memcpy(pdv->resultado_antigo_6, f.campos_h + kAreaH6, sizeof pdv->resultado_antigo_6);
  memcpy(pdv->resultado_antigo_2, f.campos_h + kAreaH2, sizeof pdv->resultado_antigo_2);
}

// `texto` and `codigo` must not point into the request's data area: the item heads are written
// there before either is copied.
int RespondePdvTexto(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                     const char *codigo, const char *texto) {
  if (requisicao == nullptr || pdv == nullptr || codigo == nullptr || texto == nullptr)
    return EINVAL;
  size_t tam_texto = strlen(texto);
  if (tam_texto > RESPOSTA_MAX_TEXTO) return EINVAL;
  // A 4-character text gives 4 + 89 = 93 data bytes and, with the 30-byte header, a message of
  // 123.
  int32_t tam_dados = static_cast<int32_t>(tam_texto) + RESPOSTA_TAM_FIXO_TEXTO;
  int32_t tamanho = static_cast<int32_t>(PDV_TAM_HEADER) + tam_dados;
  if (capacidade < tamanho) {
    ConsoleConexoes("Resposta PDV nao cabe no buffer da requisicao (%d/%d)\n", tamanho,
                    capacidade);
    return ERANGE;
  }
  // An item's length byte counts its type byte as well, so the longest text, 254, gives 255, the
  // most one byte can hold.
  uint8_t *p = requisicao + PDV_TAM_HEADER;
  *p++ = static_cast<uint8_t>(tam_texto + 1);
  *p++ = 'D';
  memcpy(p, texto, tam_texto);
  p += tam_texto;
  *p++ = RESPOSTA_TAM_DADOS_H + 1;
  *p++ = 'H';
  memset(p, 0, RESPOSTA_TAM_DADOS_H);
  p[0] = static_cast<uint8_t>(codigo[0]);
  // An empty code has no second character to read, so the terminator is tested first and both
  // bytes stay zero.
  p[1] = codigo[0] != '\0' ? static_cast<uint8_t>(codigo[1]) : 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(requisicao);
  h->tipo_msg = static_cast<uint8_t>(resultado);
  PdvDefineTamDados(h, static_cast<uint16_t>(tam_dados));

  // Conversion comes first so that the audit records the layout the PDV receives; protection comes
  // after the audit, which therefore holds the message in clear.
  ConverteRespostaSlotAntigo(requisicao, &tamanho, pdv);
  GravaAuditPdv(kEventoResposta, tamanho, requisicao, pdv->socket, pdv->sequencia_conexao, 0);
  return ProtegeEEnvia(requisicao, tamanho, pdv);
}

int RespondePdvTextoS1(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                       const char *texto) {
  return RespondePdvTexto(requisicao, capacidade, pdv, resultado, "S1", texto);
}

int RespondePdvItens(int resultado, const uint8_t *requisicao, RegPdv *pdv, int quantidade,
                     ...) {
  if (requisicao == nullptr || pdv == nullptr || quantidade < 0) return EINVAL;
  // Simultaneous first callers wait here until the one initialization has finished, so none goes
  // on to the audit record before it.
  std::call_once(g_audit_iniciado, InicializaAudit);

  struct Item {
    uint8_t tipo;
    const void *dados;
    size_t tamanho;
  };
  // The items are read twice: once to size the reply, once to write it.
  size_t tam_dados = 0;
  va_list args;
  va_start(args, quantidade);
  bool valido = true;
  for (int i = 0; i < quantidade; ++i) {
    Item it;
    it.tipo = static_cast<uint8_t>(va_arg(args, int));
    it.dados = va_arg(args, const void *);
    // Lengths are read as int, so a caller holding a size_t must cast it; another width would
    // misread the arguments that follow.
    int tam = va_arg(args, int);
    // Null data is accepted for an item of length 0.
    if (tam < 0 || (tam > 0 && it.dados == nullptr)) {
      valido = false;
      continue;
    }
    size_t ocupa = ItemPdvTamanho(it.tipo, static_cast<size_t>(tam));
    if (ocupa == 0) valido = false;
    tam_dados += ocupa;
  }
  va_end(args);
  // The protection's largest growth is counted in advance, so the final size still fits the 16-bit
  // length word.
  if (!valido || PDV_TAM_HEADER + tam_dados + PROT_MAX_ACRESCIMO > static_cast<size_t>(kMaxMensagem))
    return EINVAL;

  size_t capacidade =
      PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER + tam_dados + RESPOSTA_FOLGA_ENVIO;
  uint8_t *buffer = static_cast<uint8_t *>(AlocaMemoria(capacidade));
  if (buffer == nullptr) {
    ConsoleConexoes("Resposta PDV sem memoria (%zu bytes)\n", capacidade);
    return ENOMEM;
  }
  uint8_t *msg = buffer + PDV_TAM_PREFIXO_ELEMENTO;
  memcpy(msg, requisicao, PDV_TAM_HEADER);
  size_t pos = PDV_TAM_HEADER;
  // The list was closed by va_end, so this starts again at the first triple.
  va_start(args, quantidade);
  for (int i = 0; i < quantidade; ++i) {
    uint8_t tipo = static_cast<uint8_t>(va_arg(args, int));
    const void *dados = va_arg(args, const void *);
    size_t tam = static_cast<size_t>(va_arg(args, int));
    pos += EscreveItemPdv(msg + pos, capacidade - PDV_TAM_PREFIXO_ELEMENTO - pos, tipo, dados, tam);
  }
  va_end(args);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  h->tipo_msg = static_cast<uint8_t>(resultado);
  PdvDefineTamDados(h, static_cast<uint16_t>(tam_dados));
  uint32_t total = static_cast<uint32_t>(PDV_TAM_PREFIXO_ELEMENTO + pos);
  // The length word must be right before the disabled items are taken out, as that step works on
  // the prefixed buffer and may lower `total`.
  QD_PutUInt16Le(buffer, static_cast<uint16_t>(total - PDV_TAM_PREFIXO_ELEMENTO));
  RetiraServicosDesabilitados(buffer, &total);

  int32_t tamanho = static_cast<int32_t>(total - PDV_TAM_PREFIXO_ELEMENTO);
  ConverteRespostaSlotAntigo(msg, &tamanho, pdv);
  GravaAuditPdv(kEventoResposta, tamanho, msg, pdv->socket, pdv->sequencia_conexao, 0);
  // Protected in place, without the second copy ProtegeEEnvia makes: this block was already
  // allocated with the margin.
  if (ProtegeResposta(pdv)) tamanho = CodificaMsgPdv(msg, tamanho, pdv->flags_protecao);
  QD_PutUInt16Le(buffer, static_cast<uint16_t>(tamanho));
  int rc = EnviaRespostaPdv(pdv, buffer, tamanho + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                            static_cast<int32_t>(capacidade));
  LiberaMemoria(buffer);
  return rc;
}

void DefineGravaArquivoResposta(TLX_GRAVA_ARQUIVO_RESPOSTA_FN grava) {
  g_grava_arquivo.store(grava);
}

int EnviaRespostaPdv(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  if (pdv == nullptr || buffer == nullptr || total < static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO) ||
      capacidade < total)
    return EINVAL;
  // Re-entry is tested before the exchange mode, so such an answer goes to its queue even in a
  // file exchange. The queue gets the message without the length word.
  if (pdv->rede_reentrada > 0) {
    int32_t tamanho = total - static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO);
    return EnviaMsgMorvoReentrada(buffer + PDV_TAM_PREFIXO_ELEMENTO, tamanho, pdv) == 1 ? 0 : EIO;
  }
  if (ConfiguracaoTilbex.modo_troca == TROCA_ARQUIVOS ||
      ConfiguracaoTilbex.modo_troca == TROCA_OUTROS_ARQUIVOS) {
    // Loaded once, so the pointer tested is the pointer called even if another writer is installed
    // meanwhile.
    TLX_GRAVA_ARQUIVO_RESPOSTA_FN grava = g_grava_arquivo.load();
    return grava != nullptr && grava(pdv, buffer, total) == total ? 0 : EIO;
  }
  if (pdv->socket <= 0) return ENOTCONN;
  return EnviaTcp(pdv, buffer, total, capacidade);
}

}  // extern "C"
