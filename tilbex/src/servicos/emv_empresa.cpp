// The merchant's EMV settings: see emv_empresa.h.
#include "emv_empresa.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "emv_comum.h"
#include "emv_itens.h"
#include "emv_solicitacao.h"
#include "ini_tilbex.h"
#include "memoria.h"
#include "servicos.h"

namespace {

// Answers a merchant's EMV settings from ini files and releases the lists of its three variant
// records. Contactless settings are read from disk on each call, the merchant's file first and the
// global one after it. The MAID decision goes through a process-wide cache of the global value
// instead, and the merchant's file is read only when that value leaves the choice open.
// Installation puts the release and the other EMV entries into the service table.
constexpr int32_t kMaidNaoLido = -1;
constexpr int32_t kMaidEmpresaDecide = 2;

// The global value and its schedule are read and updated by any thread without a lock.
std::atomic<int32_t> g_maid_global{kMaidNaoLido};
std::atomic<int64_t> g_maid_verificado{0};
std::atomic<uint32_t> g_maid_hora_arquivo{0};

// The key of [Geral] from the merchant's tilbex.ini when it holds it, else from the global one.
int32_t LeGeralEmpresa(const char *empresa, const char *chave, int32_t padrao) {
  char diretorio[TLX_TAM_DIRETORIO];
  char valor[32] = "";
  if (DiretorioEmpresaEmv(diretorio, empresa) == 0) {
    std::string arquivo = std::string(diretorio) + "tilbex.ini";
    LeIniString("Geral", chave, "", valor, sizeof valor, arquivo.c_str());
  }
  // An empty or missing value falls through to the global file, while text without digits counts
  // as present and reads as 0, not as padrao.
  if (valor[0] != '\0') return static_cast<int32_t>(strtol(valor, nullptr, 10));
  return LeIniInt("Geral", chave, padrao, "/morvo/config/tilbex.ini");
}

}  // namespace

extern "C" {

int32_t HabilitaCtlsEmpresa(const char *empresa) { return LeGeralEmpresa(empresa, "HabilitaCtls", 1); }

int32_t RedeCtlsPadraoEmpresa(const char *empresa) {
  return LeGeralEmpresa(empresa, "RedeCtlsPadrao", -1);
}

int MaidBloqueado(const char *empresa, int64_t agora) {
  int32_t global = g_maid_global.load();
  if (global == kMaidNaoLido || agora - g_maid_verificado.load() >= EMV_MAID_INTERVALO) {
    // The time is stored before the file is touched, so once a value has been read, threads
    // arriving meanwhile use the cached one.
    g_maid_verificado.store(agora);
    uint32_t hora = HoraGravacaoArquivo(EMV_MAID_GLOBAL);
    if (global == kMaidNaoLido || hora != g_maid_hora_arquivo.load()) {
      g_maid_hora_arquivo.store(hora);
      global = hora == 0 ? kMaidEmpresaDecide
                         : LeIniInt("Geral", "BloqueiaMaid", kMaidEmpresaDecide, EMV_MAID_GLOBAL);
      // Anything but 0 or 1 becomes 2, so a stray -1 in the file cannot pass for the not-read mark
      // and force a read on every call.
      if (global != 0 && global != 1) global = kMaidEmpresaDecide;
      g_maid_global.store(global);
    }
  }
  if (global == 0) return 0;
  if (global == 1) return 1;
  char diretorio[TLX_TAM_DIRETORIO];
  if (DiretorioEmpresaEmv(diretorio, empresa) != 0) return 0;
  std::string arquivo = std::string(diretorio) + "TrataMaidEmpresa.ini";
  return LeIniInt("Geral", "BloqueiaMaid", 0, arquivo.c_str()) == 1 ? 1 : 0;
}

void ReiniciaMaidGlobal(void) {
  g_maid_global.store(kMaidNaoLido);
  g_maid_verificado.store(0);
  g_maid_hora_arquivo.store(0);
}

void LiberaTabelasEmv(RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]) {
  if (tabelas == nullptr) return;
  for (int i = 0; i < EMV_NUM_VARIANTES; ++i) {
    LiberaMemoria(tabelas[i].hashes);
    LiberaMemoria(tabelas[i].hashes_ctls);
    // Cleared pointers keep a second call from freeing the same lists again, and capacity 0 makes
    // the next load allocate.
    tabelas[i].hashes = nullptr;
    tabelas[i].hashes_ctls = nullptr;
    tabelas[i].capacidade = 0;
    tabelas[i].quantidade = 0;
  }
}

void InstalaTabelasEmv(void) {
  ServicosTilbex.LiberaTabelasEmv = LiberaTabelasEmv;
  ServicosTilbex.AgendaRecargaTabelasEmv = AgendaRecargaTabelasEmv;
  ServicosTilbex.IncluiItensEmv = IncluiItensEmv;
  ServicosTilbex.TrataSolicitacaoTabelasEmv = TrataSolicitacaoTabelasEmv;
}

}  // extern "C"
