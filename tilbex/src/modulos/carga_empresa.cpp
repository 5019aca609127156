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

// Sleeps `ms`, or less when a load state moves on after the notices counted `visto`: true then.
bool Espera(uint64_t visto, uint32_t ms) {
  TLX_ESPERA_CARGA_FN espera = g_espera.load();
  if (espera == nullptr) return AguardaAvisoCargaEmpresas(visto, ms) != 0;
  espera(ms);
  return false;
}

// One period of the wait for an entry's load, with the routing-table semaphore held on entry and
// on return. The entry is looked at before each sleep: the push may land before the wait begins
// (while the load requests went out), and is then not waited for. A push ends the sleep as soon
// as it lands; a notice that leaves the entry waiting (another merchant's push) sends it back to
// sleep for what remains of the period. The entry then (null when it is gone); *esperando stays
// true only while it still waits.
TabEmpresaAberta *EsperaPeriodo(const char *empresa, const char *terminal, bool *esperando) {
  struct timespec fim;
  QD_ClockDeadline(&fim, CARGA_ESPERA_MS);
  uint32_t resta = CARGA_ESPERA_MS;
  bool acabou = false;
  for (;;) {
    TabEmpresaAberta *entrada = ProcuraEmpresaAberta(empresa, terminal);
    *esperando = entrada != nullptr && entrada->estado_carga == CARGA_EMPRESA_SOLICITADA;
    if (!*esperando || acabou) return entrada;
    const uint64_t visto = AvisosCargaEmpresas();
    LiberaSemaforoRoteamento();
    acabou = !Espera(visto, resta);
    ObtemSemaforoRoteamento();
    resta = static_cast<uint32_t>(QD_ClockDeadlineLeftMs(&fim));
    if (resta == 0) acabou = true;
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
    LiberaSemaforoRoteamento();
    if (terminal[0] == '\0') {
      for (int32_t rede = 0; rede < TLX_NUM_REDES; ++rede)
        if (RedeFoiIniciada(rede)) SolicitaCarga(rede, empresa, nullptr);
    } else if (RedeFoiIniciada(CARGA_REDE_ID_TERM)) {
      SolicitaCarga(CARGA_REDE_ID_TERM, empresa, terminal);
    }
    ObtemSemaforoRoteamento();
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

extern "C" TLX_ESPERA_CARGA_FN DefineEsperaCargaEmpresa(TLX_ESPERA_CARGA_FN espera) {
  return g_espera.exchange(espera);
}
