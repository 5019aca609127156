// The GWP session of a host connection: start, receive loop, send.

#include "sessaogwp.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cripqd.h"
#include "duplicados.h"
#include "qd_datetime.h"
#include "qd_relogio.h"
#include "tls.h"

namespace {

// Start state of the session clock, shared by all connections in the process; EnviaHost depends on
// it for the time it gives the duplicate check.
std::atomic<bool> g_relogioIniciado{false};
std::atomic<uint64_t> g_inicioMs{0};

// Trace and audit get the same text.
void TraceAuditoria(const CallbacksConexao *cb, const char *texto) {
  cb->trace(texto);
  cb->auditoria(texto);
}

// A view of caller memory as a buffer, for the trace and control callbacks.
GWP_Buffer Vista(const void *dados, uint32_t len) {
  // The view does not own the bytes, so it may be used only while the caller's memory lives. A
  // null pointer or a zero length gives an initialised, empty buffer.
  GWP_Buffer b;
  GWP_BufferInit(&b);
  if (dados && len)
    GWP_BufferAttach(&b, const_cast<void *>(dados), len, len, GWP_ATTACH_FIXED | GWP_ATTACH_NOWIPE);
  return b;
}

bool ValorIgual(const GWP_Buffer *meta, const char *tag, const char *valor) {
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  if (GWP_MetaGet(meta, tag, GWP_LEN_NUL, &v, &n) != 0) return false;
  // The lengths are compared first, so a value that merely starts with the expected text does not
  // match, and memcmp stays inside both strings.
  return n == std::strlen(valor) && std::memcmp(v, valor, n) == 0;
}

// The console text of a message, cut to 128 characters; false when there is none.
bool TextoConsole(const GWP_Buffer *meta, char texto[SESSAO_MAX_CONSOLE + 1]) {
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  if (GWP_MetaGet(meta, "msg.console", GWP_LEN_NUL, &v, &n) != 0) return false;
  if (n > SESSAO_MAX_CONSOLE) n = SESSAO_MAX_CONSOLE;
  std::memcpy(texto, v, n);
  // The cut above leaves n at most SESSAO_MAX_CONSOLE, so the terminator fits in the extra byte of
  // the array.
  texto[n] = '\0';
  return true;
}

}  // namespace

extern "C" {

void IniciaRelogioSessao(void) {
  // The start time is stored before the flag, so a thread that sees the flag set also finds a
  // valid start time. A second call restarts the count from zero.
  g_inicioMs.store(QD_RelogioMilissegundos());
  g_relogioIniciado.store(true);
}

QD_STATUS SegundosRelogioSessao(uint32_t *segundos) {
  // Without a started clock the output is left untouched. Afterwards it gets whole seconds,
  // rounded down: 1999 ms gives 1.
  if (!g_relogioIniciado.load()) return SESSAO_SEM_RELOGIO;
  *segundos = (uint32_t)((QD_RelogioMilissegundos() - g_inicioMs.load()) / 1000u);
  return 0;
}

// Runs the handshake over the transport already connected, with its own time limit. It serves both
// the first start and, with a non-zero `upgrade`, the renegotiation RecebeHost begins on an open
// connection.
QD_STATUS IniciaGwp(ConexaoHost *c, int32_t upgrade) {
  LeituraQuadro leitura;
  IniciaLeituraQuadro(&leitura, SESSAO_TEMPO_HANDSHAKE);
  return GWP_Start(&c->gwp, &leitura, upgrade ? GWP_START_OFFER : 0);
}

QD_STATUS IniciaConexaoHost(ConexaoHost *c, const char *endereco, uint16_t porta) {
  if (!c || !c->preparada || !endereco) return CONEXAO_ERRO;
  const CallbacksConexao *cb = &c->callbacks;
  char hora[16];
  char texto[96];
  std::snprintf(texto, sizeof texto, "Iniciando conexao %d: %s", c->config.numeroConexao,
                QD_StrTime(hora));
  cb->trace(texto);
  if (c->config.tls) {
    ParametrosTls p = {c->config.arquivoCert, endereco, porta, cb->statusConexao, cb->trace,
                       SESSAO_TEMPO_HANDSHAKE * 1000};
    LiberaSessaoTls(&c->tls);  // a session of an earlier attempt on this preparation
    // Each TLS failure is returned as CONEXAO_ERRO, while the plain TCP branch passes on the
    // status of ConectaTcp.
    if (ConectaTls(&c->tls, &p, &c->socket)) return CONEXAO_ERRO;
  } else {
    QD_STATUS st = ConectaTcp(c, endereco, porta);
    if (st) return st;
  }
  c->conectada = 1;
  if (IniciaGwp(c, 0)) {
    EncerraConexaoHost(c);
    // The identification is released and marked as sent, so a later EnviaHost does not attach the
    // freed buffer. MontaMetaIdentificacao must build it again before it can go out.
    GWP_MetaFree(&c->metaIdentificacao);
    c->metaEnviada = 1;
    return CONEXAO_ERRO;
  }
  int32_t cifra = 0;
  GWP_WillEncrypt(&c->gwp, &cifra);
  if (cifra)
    TraceAuditoria(cb, "Falando GWP");
  else
    TraceAuditoria(cb, c->modo == CONEXAO_MODO_GWP_LEGADO ? "MimFalaLegado" : "Nao GWP");
  return 0;
}

// Reads until a message for the caller arrives; control messages, upgrade requests and messages
// flagged Q are consumed here and the loop goes on. Returns 0 or GWP_ETRUNCATED with `*len` set;
// on other returns `*len` stays 0.
QD_STATUS RecebeHost(ConexaoHost *c, void *buf, uint32_t room, uint32_t *len) {
  *len = 0;
  if (!c || (room && !buf)) return QD_EINVAL;
  const CallbacksConexao *cb = &c->callbacks;
  uint8_t *msg = static_cast<uint8_t *>(buf);
  for (;;) {
    cb->trace("Esperando mensagem...");
    LeituraQuadro leitura;
    IniciaLeituraQuadro(&leitura, 0);
    GWP_Buffer meta;
    GWP_MetaInit(&meta);
    uint32_t total = 0;
    QD_STATUS st = GWP_Read(&c->gwp, &leitura, &total, buf, room, &meta, 0);
    // Truncation is let through, because the part that fitted is still processed and the status
    // goes back to the caller at the end.
    if (st && st != GWP_ETRUNCATED) {
      char texto[48];
      std::snprintf(texto, sizeof texto, "Erro RX [%d]...", st);
      cb->auditoria(texto);
      cb->trace(texto);
      GWP_MetaFree(&meta);
      return st;
    }
    // Only bytes really in the buffer may be touched: with total 250 and room 100, n is 100.
    // Decoding then replaces n with its own result, which all later checks use.
    uint32_t n = total < room ? total : room;
    int32_t envelope = 0;
    n = CripQdDecodifica(msg, n, &envelope);
    GWP_Buffer vista = Vista(msg, n);
    c->config.traceRecepcao(&vista, c);

    bool controle = ValorIgual(&meta, "tipo.msg", "controle");
    // The comparison needs the decoded text, so it comes after CripQdDecodifica. The request is
    // then treated as control and never reaches the caller.
    if (n == SESSAO_TAM_UPGRADE && std::memcmp(msg, SESSAO_PEDIDO_UPGRADE, n) == 0) {
      TraceAuditoria(cb, "Upando a conexao GWP");
      if (IniciaGwp(c, 1)) TraceAuditoria(cb, "Erro handshake upgrade");
      controle = true;
    }
    char console[SESSAO_MAX_CONSOLE + 1];
    if (TextoConsole(&meta, console)) {
      cb->trace(console);
      cb->mensagemOperador(console);
    }
    // Each pass has its own metadata, freed before any later `continue` or return. Nothing points
    // into it by now: the console text was copied and `controle` is a plain flag.
    GWP_MetaFree(&meta);
    if (leitura.flagQ) cb->auditoria("Mensagem desprezada pelo BitQ");
    if (leitura.flagControle) {
      // An empty control message, or one starting with '0', ends the receive with QD_EBADMSG.
      // Testing n first keeps msg[0] from being read when there are no bytes.
      if (n == 0 || msg[0] == '0') return QD_EBADMSG;
      cb->mensagemControle(c, &vista);
    }
    if (controle || leitura.flagQ || leitura.flagControle) continue;
    *len = n;
    return st;
  }
}

QD_STATUS EnviaRetidosHost(ConexaoHost *c) {
  if (!c) return QD_EINVAL;
  // Uses the same attempt limit and pause as EnviaHost. A failure is audited and reported as a
  // dropped connection, and its status is returned.
  const QD_STATUS st = EscreveRetidosConexaoHost(c, SESSAO_TENTATIVAS_ENVIO, SESSAO_PAUSA_ENVIO_MS);
  if (st) {
    char texto[64];
    std::snprintf(texto, sizeof texto, "Erro TX [%d]...", st);
    c->callbacks.auditoria(texto);
    c->callbacks.statusConexao(0, "", "Caiu conexao send", st);
  }
  return st;
}

QD_STATUS EnviaHost(ConexaoHost *c, const void *msg, uint32_t len, uint32_t *enviados) {
  if (enviados) *enviados = 0;
  if (!c || (len && !msg)) return QD_EINVAL;
  const CallbacksConexao *cb = &c->callbacks;
  uint32_t agora = 0;
  if (SegundosRelogioSessao(&agora)) return SESSAO_SEM_RELOGIO;
  char texto[64];
  // A duplicate leaves before anything is written: `*enviados` stays 0 and a pending
  // identification stays pending for the next message.
  if (VerificaDuplicado(c->duplicados, msg, len, agora, 1) == DUPLICADO) {
    std::snprintf(texto, sizeof texto, "dupl %d", (int)len);
    cb->auditoria(texto);
    return DUPLICADO;
  }
  int32_t cifra = 0;
  GWP_WillEncrypt(&c->gwp, &cifra);
  const GWP_Buffer *meta = nullptr;
  // The identification goes out once, with the first message sent while the session encrypts. On
  // an unencrypted session it stays pending, so a later upgrade can still carry it. The flag is
  // set before the write, so a failed send does not attach it again.
  if (!c->metaEnviada && cifra) {
    meta = &c->metaIdentificacao;
    c->metaEnviada = 1;
  }
  GWP_Buffer vista = Vista(msg, len);
  c->config.traceEnvio(&vista, c);
  uint32_t contados = 0;
  QD_STATUS st = GWP_Write(&c->gwp, nullptr, &contados, msg, len, meta, 0);
  // A write that would block keeps the rest of the frame pending: the retries push that rest
  // out; writing the message again would send it twice.
  for (int tentativa = 1; st == QD_EAGAIN && tentativa < SESSAO_TENTATIVAS_ENVIO; ++tentativa) {
    // The first write counts as attempt 1, so a limit of 3 would allow two pauses and two retries.
    QD_RelogioDorme(SESSAO_PAUSA_ENVIO_MS);
    st = GWP_Write(&c->gwp, nullptr, nullptr, nullptr, 0, nullptr, 0);
  }
  if (st) {
    std::snprintf(texto, sizeof texto, "Erro TX [%d]...", st);
    cb->auditoria(texto);
  }
  if (contados < len || st) {
    // A short count with status 0 becomes CONEXAO_ERRO, so a partial send is not taken for
    // success: 40 of 100 bytes returns an error and leaves `*enviados` at 0.
    const QD_STATUS falha = st ? st : CONEXAO_ERRO;
    cb->statusConexao(0, "", "Caiu conexao send", falha);
    std::snprintf(texto, sizeof texto, "Erro no send (%u/%d)-%d", contados, (int)len, st);
    cb->trace(texto);
    return falha;
  }
  if (enviados) *enviados = contados;
  return 0;
}

// Rebuilds the identification from scratch and makes it pending again for EnviaHost. Both pointers
// must be valid, as neither is checked.
int32_t MontaMetaIdentificacao(ConexaoHost *c, const RegistroIdentificacao *r) {
  c->metaEnviada = 0;
  GWP_MetaClear(&c->metaIdentificacao);
  struct Item {
    const char *chave;
    const char *valor;
    size_t tamanho;
  };
  const Item itens[] = {{"ie", r->ie, sizeof r->ie},
                        {"ih", r->ih, sizeof r->ih},
                        {"codif", r->codif, sizeof r->codif},
                        {"lic.id", r->licId, sizeof r->licId},
                        {"cnpj", r->cnpj, sizeof r->cnpj}};
  for (const Item &i : itens) {
    // strnlen stops at the size of the field, so a value that fills its whole array needs no
    // terminator.
    QD_STATUS st = GWP_MetaAdd(&c->metaIdentificacao, i.chave, GWP_LEN_NUL, i.valor,
                               (uint32_t)strnlen(i.valor, i.tamanho));
    // A key already present is accepted. Any other error returns 0 at once, with the items added
    // so far left in the metadata.
    if (st && st != QD_EEXIST) return 0;
  }
  return 1;
}

}  // extern "C"
