// fuzz_requisicao_pdv: the manager's own request path, from the bytes of a PDV's connection to
// the answer or the module.
//
// fuzz: wrap envia_msg_morvo
// fuzz: wrap EnviaMsgMorvoForaDaTabela
//
// Input: the byte stream of one event-mode connection: frames of a 2-byte little-endian length
// and that many bytes (a zero length is a keep-alive), plain or protected. The stream goes
// through the framer in the receive calls' place, each complete message to the dispatcher in
// the framer's buffer, as the event link hands it over; a stream that ends inside a frame ends
// the connection. The module link is the shared recorder of modulo_fuzz.cpp; the replies' way
// out is a recorder too: every reply must lie within its block, carry its length in its length
// word and come off again with the protection it was given.
//
// Merchant 00000001 (and 00000000, code 255's) has a configuration and network 5's link is up;
// the table-load wait returns at once. Operator messages are dropped; audit records are masked
// and written as always, but not synced, and the file goes after each input. The slot table,
// the open merchants and the settings start afresh for each input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "audit.h"
#include "carga_empresa.h"
#include "configuracao.h"
#include "despacha.h"
#include "empresas_abertas.h"
#include "fuzz_util.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "quadro_pdv.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

// Never an open descriptor: the connection registry does not know it, so the dispatcher's
// "close the connection" changes nothing, while the request still counts as a TCP one.
constexpr int32_t kSocketPdv = 0x7FFFFFFF;
constexpr uint16_t kSequencia = 1;
constexpr time_t kAgora = 1700000000;  // the framer's clock; no frame runs out of time
constexpr int32_t kRedeLigada = 5;

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

void SemOperador(const char *) {}
void SemAudit(int, const void *, uint32_t) {}
void SemEspera(uint32_t) {}
int SemSincronia(struct QD_FILE *) { return 0; }

// The replies' way out for every slot origin.
int RespostaGravada(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  Confere(pdv != nullptr && buffer != nullptr && total >= 2 && total <= capacidade);
  volatile uint8_t soma = 0;
  for (int32_t i = 0; i < capacidade; ++i) soma = static_cast<uint8_t>(soma + buffer[i]);
  const int32_t tamanho = total - 2;
  Confere(QD_LoadUInt16Le(buffer) == tamanho);
  if (tamanho == 0) return 0;
  auto copia = fuzz_util::FuzzCopia(buffer + 2, static_cast<size_t>(tamanho));
  uint32_t flags = 0;
  Confere(DecodificaMsgPdv(copia.get(), tamanho, &flags) > 0);
  return 0;
}

void Prepara() {
  const std::string &raiz = fuzz_util::FuzzRaizProduto();
  const std::string conf(EMPRESA_TAM_CONF, 'c');
  for (const char *empresa : {"00000001", "00000000"}) {
    const std::string arquivo = raiz + "/config/" + empresa + ".cnf";
    Confere(fuzz_util::FuzzGravaArquivo(arquivo, reinterpret_cast<const uint8_t *>(conf.data()),
                                        conf.size()));
  }
  DefineRelatoSistema(SemOperador, SemAudit);
  DefineEsperaCargaEmpresa(SemEspera);
  DefineSincronizaAuditTeste(SemSincronia);
  Confere(CriaSemaforoTabPdvs() == 0);
  for (int origem : {ORIGEM_PDV_TCP, ORIGEM_PDV_ARQUIVO, ORIGEM_PDV_REENTRADA})
    Confere(DefineSaidaPdv(origem, RespostaGravada) == 0);
  Confere(InicializaTabEmpresasAbertasProtegido() == 1);
}

// What one input may have left behind: the settings, the links, the services, the slots and
// the open merchants.
void Reinicia() {
  InicializaConfiguracao();
  DefineHabilitaDumpRanges(0);
  ConfiguracaoTilbex.modo_troca = TROCA_TCP;
  LimpaTodasFlagsRede();
  RestauraServicosTilbex();
  LigaLinkRede(kRedeLigada);
  ObtemSemaforoTabPdvs();
  // Only the slots below the high-water mark were ever given out; clearing the whole table
  // made each input cost tens of milliseconds.
  memset(TabPdvs, 0, sizeof(RegPdv) * static_cast<size_t>(pdvAt));
  pdvAt = 0;
  LiberaSemaforoTabPdvs();
  EsvaziaTabEmpresasAbertasProtegido(1);
  fuzz_util::FuzzZeraEncaminhados();
}

// The audit file of the input is closed and removed, so the trail does not grow run by run.
void ApagaAudit() {
  char caminho[1024];
  if (ObtemArquivoAuditAtual(caminho, sizeof caminho) != 0) return;
  FinalizaAudit();
  unlink(caminho);
}

void Despacha(QuadroPdv *quadro, EstadoPortaPdv *porta) {
  RecepcaoPdv r = {};
  r.socket = kSocketPdv;
  r.mensagem = quadro->mensagem;
  r.tamanho = quadro->tamanho;
  r.capacidade = static_cast<int32_t>(quadro->capacidade);
  r.ip = 0x0100007F;  // 127.0.0.1, network order
  r.sequencia = kSequencia;
  r.estado_porta = porta;
  r.modo_evento = 1;
  DespachaMensagemPdv(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static const bool preparado = (Prepara(), true);
  (void)preparado;
  Reinicia();

  OpcoesQuadroPdv opcoes;
  OpcoesQuadroEvento(&opcoes, 15);
  EstadoPortaPdv porta = {};
  porta.tipo = PORTA_PDV_PLANA;
  fuzz_util::FuzzQuadrosPdv(dados, tamanho, opcoes, kAgora,
                            [&](QuadroPdv *quadro) { Despacha(quadro, &porta); });
  ApagaAudit();
  return 0;
}
