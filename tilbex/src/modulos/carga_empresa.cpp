// Table-load requests to the modules and the wait for a merchant's first load.

#include "carga_empresa.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "configuracao.h"
#include "console.h"
#include "link_modulo.h"
#include "mensagem_pdv.h"
#include "qd_clock.h"
#include "qd_relogio.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

std::atomic<TLX_ESPERA_CARGA_FN> g_espera{nullptr};

// Sleeps `ms`, or less when a push is noted after the notices counted `visto`: true then.
bool Espera(uint64_t visto, uint32_t ms) {
  TLX_ESPERA_CARGA_FN espera = g_espera.load();
  if (espera == nullptr) return AguardaAvisoCargaEmpresas(visto, ms) != 0;
  espera(ms);
  return AvisosCargaEmpresas() != visto;
}

uint64_t BitRede(int32_t rede) { return uint64_t{1} << (rede % 64); }

void MarcaRede(uint64_t *redes, int32_t rede) { redes[rede / 64] |= BitRede(rede); }

// Whether the load was requested from some network and every one of them has pushed.
bool TodasResponderam(const RedesCargaEmpresa &r) {
  bool pedida = false;
  for (size_t i = 0; i < EMPRESA_PALAVRAS_REDES; ++i) {
    if ((r.pedidas[i] & ~r.responderam[i]) != 0) return false;
    pedida = pedida || r.pedidas[i] != 0;
  }
  return pedida;
}

// One period of the wait for an entry's load, with the routing-table semaphore held on entry and
// on return. The entry is looked at before each sleep: the last push may land before the wait
// begins (while the load requests went out), and is then not waited for. A sleep ends early on
// the notice of a push; while a network asked has not answered, the rest of the period is slept.
// The entry then (null when it is gone); *esperando stays true only while it still waits: the
// period ran out and the entry is still marked requested.
TabEmpresaAberta *EsperaPeriodo(const char *empresa, const char *terminal, bool *esperando) {
  struct timespec fim;
  QD_ClockDeadline(&fim, CARGA_ESPERA_MS);
  uint32_t resta = CARGA_ESPERA_MS;
  for (;;) {
    TabEmpresaAberta *entrada = ProcuraEmpresaAberta(empresa, terminal);
    if (entrada == nullptr || TodasResponderam(entrada->redes_carga)) {
      *esperando = false;
      return entrada;
    }
    if (resta == 0) {
      *esperando = entrada->estado_carga == CARGA_EMPRESA_SOLICITADA;
      return entrada;
    }
    const uint64_t visto = AvisosCargaEmpresas();
    LiberaSemaforoRoteamento();
    const bool acordada = Espera(visto, resta);
    ObtemSemaforoRoteamento();
    resta = acordada ? static_cast<uint32_t>(QD_ClockDeadlineLeftMs(&fim)) : 0;
  }
}

// Appends a field and its NUL at *pos: false when it does not fit.
bool AcrescentaCampo(uint8_t *buffer, size_t capacidade, size_t *pos, const char *texto,
                     size_t tamanho) {
  if (*pos + tamanho + 1 > capacidade) return false;
  memcpy(buffer + *pos, texto, tamanho);
  buffer[*pos + tamanho] = '\0';
  *pos += tamanho + 1;
  return true;
}

bool AcrescentaCampo(uint8_t *buffer, size_t capacidade, size_t *pos, const char *texto) {
  return AcrescentaCampo(buffer, capacidade, pos, texto, strlen(texto));
}

}  // namespace

extern "C" int32_t MontaSolicitacaoCarga(uint8_t *buffer, size_t capacidade, const char *empresa,
                                         const char *terminal) {
  if (buffer == nullptr || empresa == nullptr || capacidade < PDV_TAM_HEADER) return 0;
  const bool com_terminal = terminal != nullptr && terminal[0] != '\0';
  memset(buffer, 0, capacidade);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(buffer);
  PdvDefineVersao(h, PDV_VERSAO_TILBEX);
  h->tipo_msg = 1;
  h->Codigo_trn = CARGA_CODIGO_TRN;
  memcpy(h->terminal, com_terminal ? CARGA_TERMINAL_ID : CARGA_TERMINAL, PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, "000", PDV_TAM_NUM_PDV);
  memcpy(h->empresa, empresa, strnlen(empresa, PDV_TAM_EMPRESA));

  size_t pos = PDV_TAM_HEADER;
  if (!AcrescentaCampo(buffer, capacidade, &pos, CARGA_CAMPO_INICIAL)) return 0;
  if (com_terminal) {
    char id[sizeof "IdTerm:" + PDV_TAM_TERMINAL];
    snprintf(id, sizeof id, "IdTerm:%.8s", terminal);
    if (!AcrescentaCampo(buffer, capacidade, &pos, id) ||
        !AcrescentaCampo(buffer, capacidade, &pos, "PERIFERICO:05"))
      return 0;
  }
  const size_t tam_parms = strnlen(ConfiguracaoTilbex.parms_tilbex,
                                   sizeof ConfiguracaoTilbex.parms_tilbex);
  char carimbo[32];
  snprintf(carimbo, sizeof carimbo, "TimeStamp:%lu",
           static_cast<unsigned long>(QD_RelogioSegundos()));
  if (!AcrescentaCampo(buffer, capacidade, &pos, ConfiguracaoTilbex.parms_tilbex, tam_parms) ||
      !AcrescentaCampo(buffer, capacidade, &pos, carimbo))
    return 0;
  PdvDefineTamDados(h, static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  return static_cast<int32_t>(pos);
}

extern "C" int SolicitaCarga(int32_t rede, const char *empresa, const char *terminal) {
  uint8_t buffer[CARGA_TAM_BUFFER];
  const int32_t tamanho = MontaSolicitacaoCarga(buffer, sizeof buffer, empresa, terminal);
  if (tamanho == 0) return 0;
  // The modules' answers are table pushes, not PDV replies: no slot.
  ObtemSemaforoTabPdvs();
  const int r = envia_msg_morvo(rede, buffer, tamanho, static_cast<int32_t>(sizeof buffer),
                                nullptr, 1);
  LiberaSemaforoTabPdvs();
  return r;
}

extern "C" TabEmpresaAberta *AguardaCargaEmpresa(TabEmpresaAberta *entrada) {
  if (entrada == nullptr) return nullptr;
  if (entrada->estado_carga == CARGA_EMPRESA_CARREGADA) return entrada;
  // The entry may move or go while the semaphore is released: keep its keys.
  char empresa[EMPRESA_TAM_CODIGO + 1];
  char terminal[EMPRESA_TAM_CODIGO + 1];
  memcpy(empresa, entrada->empresa, sizeof empresa);
  memcpy(terminal, entrada->terminal, sizeof terminal);
  empresa[EMPRESA_TAM_CODIGO] = terminal[EMPRESA_TAM_CODIGO] = '\0';

  if (entrada->estado_carga == CARGA_EMPRESA_PENDENTE) {
    entrada->estado_carga = CARGA_EMPRESA_SOLICITADA;
    // A new load: the pushes that answered an earlier one do not answer it.
    memset(&entrada->redes_carga, 0, sizeof entrada->redes_carga);
    LiberaSemaforoRoteamento();
    // A network whose request could not be written sends nothing: it is not waited for.
    uint64_t pedidas[EMPRESA_PALAVRAS_REDES] = {};
    if (terminal[0] == '\0') {
      for (int32_t rede = 0; rede < TLX_NUM_REDES; ++rede) {
        if (RedeFoiIniciada(rede) && SolicitaCarga(rede, empresa, nullptr))
          MarcaRede(pedidas, rede);
      }
    } else if (RedeFoiIniciada(CARGA_REDE_ID_TERM) &&
               SolicitaCarga(CARGA_REDE_ID_TERM, empresa, terminal)) {
      MarcaRede(pedidas, CARGA_REDE_ID_TERM);
    }
    ObtemSemaforoRoteamento();
    // Pushes that came while the requests went out are in the entry already; the requests that
    // found the load requested wait with this one, and look again when that completes it.
    entrada = ProcuraEmpresaAberta(empresa, terminal);
    if (entrada != nullptr) {
      memcpy(entrada->redes_carga.pedidas, pedidas, sizeof pedidas);
      if (TodasResponderam(entrada->redes_carga)) AvisaCargaEmpresas();
    }
  }

  bool esperando = true;
  for (int i = 0; i < CARGA_ESPERAS && esperando; ++i) {
    entrada = EsperaPeriodo(empresa, terminal, &esperando);
    if (entrada == nullptr) return nullptr;
  }
  // Loaded or not, the merchant is served from now on.
  entrada->estado_carga = CARGA_EMPRESA_CARREGADA;
  return entrada;
}

extern "C" void AnotaRespostaCarga(TabEmpresaAberta *entrada, int32_t rede) {
  if (entrada == nullptr || rede < 0 || rede >= TLX_NUM_REDES) return;
  uint64_t &palavra = entrada->redes_carga.responderam[rede / 64];
  const uint64_t bit = BitRede(rede);
  if ((palavra & bit) != 0) return;  // a repeat tells the waits nothing new
  palavra |= bit;
  // The waits look at their entries again: the last answer ends them.
  AvisaCargaEmpresas();
}

extern "C" TLX_ESPERA_CARGA_FN DefineEsperaCargaEmpresa(TLX_ESPERA_CARGA_FN espera) {
  return g_espera.exchange(espera);
}
