// The replies of the modules on their way back to the PDVs: see entrega.h.
#include "entrega.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "audit.h"
#include "bins_dinamicos.h"
#include "carga_empresa.h"
#include "catalogo.h"
#include "configuracao.h"
#include "console.h"
#include "empresas_abertas.h"
#include "link_modulo.h"
#include "mascara.h"
#include "mascara_resposta.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "saida_pdv.h"
#include "sem_recibo.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "tab_pdvs.h"

// One idle kept delivery thread: it sleeps on its own word until the link thread hands it a
// record, so a hand-over wakes exactly the thread that takes it and no lock is shared between
// them. It lives on the thread's stack, and a kept thread never ends.
struct EntregaOciosa {
  std::atomic<RegEntrega *> registro{nullptr};
  std::atomic<uint32_t> palavra{0};  // changes when a record is handed over
  EntregaOciosa *proxima = nullptr;  // the team's idle list; under the slot-table semaphore
  EquipeEntregas *equipe = nullptr;  // the team it joined: its threads hold it, never freed
};

// The kept delivery threads of one link thread. Made by the first of them that goes idle and
// never freed: its threads wait on it for as long as the process runs, like the link thread.
struct EquipeEntregas {
  // The idle threads no record was handed to, the last to go idle first (the likeliest to be
  // still in a core's cache); under the slot-table semaphore.
  EntregaOciosa *ociosas = nullptr;
};

namespace {

constexpr uint32_t kMinimoElemento = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
constexpr uint8_t kCodigoTrn15 = 15;

std::atomic<TLX_INICIA_THREAD_FN> g_inicia_thread{IniciaThread};

const char *Txt(const char *chave) {
  const char *t = TextoCatalogo(chave);
  return t != nullptr ? t : "";
}

HeaderPdv *Header(uint8_t *elemento) {
  return reinterpret_cast<HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
}

// Appends a short item to the element; the caller checked the room.
void AnexaItemCurto(uint8_t *elemento, uint32_t *total, uint8_t tipo, const uint8_t *dados,
                    uint8_t tam) {
  uint8_t *p = elemento + *total;
  p[0] = static_cast<uint8_t>(tam + 1);
  p[1] = tipo;
  memcpy(p + 2, dados, tam);
  *total += 2u + tam;
  HeaderPdv *h = Header(elemento);
  PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) + 2u + tam));
  QD_PutUInt16Le(elemento, static_cast<uint16_t>(*total - PDV_TAM_PREFIXO_ELEMENTO));
}

// The element's data area as the items see it: the header's data length, bounded by the bytes
// present.
size_t DadosElemento(const uint8_t *elemento, uint32_t total) {
  if (total < kMinimoElemento) return 0;
  size_t presentes = total - kMinimoElemento;
  size_t declarados = PdvTamDados(reinterpret_cast<const HeaderPdv *>(elemento + 2));
  return declarados < presentes ? declarados : presentes;
}

// Makes room for `necessario` more bytes after *total: the reply moves into a larger block
// (total + necessario + 128 bytes) when the block is short. false when no memory.
bool GaranteEspaco(uint8_t **buffer, uint32_t total, uint32_t *capacidade, uint32_t necessario) {
  if (static_cast<uint64_t>(total) + necessario <= *capacidade) return true;
  uint32_t novo = total + necessario + 128u;
  uint8_t *maior = static_cast<uint8_t *>(AlocaMemoria(novo));
  if (maior == nullptr) return false;
  memcpy(maior, *buffer, total);
  LiberaMemoria(*buffer);
  *buffer = maior;
  *capacidade = novo;
  return true;
}

// A reply-item writer of the services, keeping the capacity in step.
void IncluiServico(TLX_INCLUI_ITEM_FN escreve, RegEntrega *e, uint32_t *total) {
  size_t cap = escreve(&e->buffer, total, e->capacidade, &e->pdv);
  if (cap > e->capacidade) e->capacidade = static_cast<uint32_t>(cap);
}

bool MesmoCodigo(const char *slot, const char *header) {
  char codigo[PDV_TAM_EMPRESA];
  memset(codigo, 0, sizeof codigo);
  memcpy(codigo, slot, strnlen(slot, PDV_TAM_EMPRESA));
  return memcmp(codigo, header, PDV_TAM_EMPRESA) == 0;
}

// The old-layout fields the conversion kept in the delivery's copy go back to the slot, when it
// still holds the same PDV connection: its next confirmation without data carries them.
void DevolveCamposAntigos(const RegEntrega *e) {
  int32_t i = e->indice_pdv;
  ObtemSemaforoTabPdvs();
  if (i >= 0 && i < TLX_MAX_PDVS) {
    RegPdv &slot = TabPdvs[i];
    if (slot.socket == e->pdv.socket && slot.sequencia_conexao == e->pdv.sequencia_conexao &&
        strcmp(slot.terminal, e->pdv.terminal) == 0 && slot.formato_antigo) {
      memcpy(slot.area_h, e->pdv.area_h, sizeof slot.area_h);
      memcpy(slot.resultado_antigo_4, e->pdv.resultado_antigo_4, sizeof slot.resultado_antigo_4);
      memcpy(slot.resultado_antigo_6, e->pdv.resultado_antigo_6, sizeof slot.resultado_antigo_6);
      memcpy(slot.resultado_antigo_2, e->pdv.resultado_antigo_2, sizeof slot.resultado_antigo_2);
    }
  }
  LiberaSemaforoTabPdvs();
}

// A table pushed by a module (Codigo_trn 0xFE): applied, answered to nobody.
void TrataCarga(int32_t rede, uint8_t *elemento, uint32_t tamanho, int32_t espera_ms) {
  uint8_t *msg = elemento + PDV_TAM_PREFIXO_ELEMENTO;
  int32_t tam_msg = static_cast<int32_t>(tamanho - PDV_TAM_PREFIXO_ELEMENTO);
  ObtemSemaforoTabPdvs();
  GravaAuditTempo(AUDIT_TLX_TIPO_RESPOSTA_PDV, tam_msg, msg, 0, 0, rede, espera_ms, 0);
  LiberaSemaforoTabPdvs();
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  size_t tam_dados = DadosElemento(elemento, tamanho);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  ObtemSemaforoRoteamento();
  if (tam_dados >= 2 && dados[1] == 'r') {
    CarregaRedesRecarga(rede, msg, static_cast<size_t>(tam_msg));
  } else if (tam_dados >= 2 && dados[1] == 's') {
    char empresa[PDV_TAM_EMPRESA + 1];
    memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
    empresa[PDV_TAM_EMPRESA] = '\0';
    size_t n = dados[0] >= 1 ? dados[0] - 1u : 0u;
    if (n > tam_dados - 2) n = tam_dados - 2;
    ServicosTilbex.AtualizaRedesRecarga(rede, empresa, dados + 2, n);
  } else {
    // The BIN push answers the table-load request: the merchant's first request may be waiting
    // for it and the other networks' pushes.
    AnotaRespostaCarga(ProcessaCargaBins(rede, msg, static_cast<size_t>(tam_msg)), rede);
  }
  LiberaSemaforoRoteamento();
}

// The PDV slot of a reply. Caller holds the slot-table semaphore. -1 when none.
int32_t ProcuraSlot(const HeaderPdv *h, int *reentrada, int *codigo15) {
  *reentrada = 0;
  *codigo15 = 0;
  int32_t proprio = -1;
  int32_t reent = -1;
  bool ha_reentrada = ReentradaAtiva();
  for (int32_t i = 0; i < pdvAt && i < TLX_MAX_PDVS; ++i) {
    const RegPdv &s = TabPdvs[i];
    if (!MesmoCodigo(s.empresa, h->empresa) || !MesmoCodigo(s.terminal, h->terminal)) continue;
    if (!ha_reentrada) return i;
    if (s.rede_reentrada == 0)
      proprio = i;
    else
      reent = i;
  }
  if (reent >= 0) {
    if (h->Codigo_trn == kCodigoTrn15 && h->tipo_msg == 0) {
      *codigo15 = 1;
      return proprio;
    }
    *reentrada = 1;
    return reent;
  }
  return proprio;
}

// The audit record of a reply that goes back to a re-entry module: the copy gets the same
// track masking as a reply to a PDV, so that no track reaches the audit in the clear.
void AuditaRespostaReentrada(const RegEntrega *e, const uint8_t *msg, int32_t tam_msg,
                             int32_t duracao) {
  if (tam_msg <= 0) return;
  uint8_t *copia = static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(tam_msg)));
  if (copia == nullptr) {
    if (TraceConsoleTilbex()) {
      fputs("Resposta de reentrada sem memoria para a auditoria\n", stdout);
      fflush(stdout);
    }
    return;
  }
  memcpy(copia, msg, static_cast<size_t>(tam_msg));
  char *texto = reinterpret_cast<char *>(copia);
  const int32_t inicio = tam_msg > static_cast<int32_t>(PDV_TAM_HEADER) ? PDV_TAM_HEADER : 0;
  MascaraTrilhasTexto(texto + inicio, tam_msg - inicio, 0);
  MascaraItensSigilososResposta(copia, tam_msg);
  const RegPdv &s = e->pdv;
  GravaAudit(AUDIT_TLX_TIPO_REENTRADA, tam_msg, copia, s.socket, s.sequencia_conexao, e->rede,
             e->espera_ms, static_cast<uint32_t>(s.MotivoRoteamento), duracao, e->numero);
  explicit_bzero(copia, static_cast<size_t>(tam_msg));
  LiberaMemoria(copia);
}

// Steps 1-11 of a delivery (below). A kept thread (its idle record in `ociosa`) gets back its
// link thread's team, null when there is no memory for one.
EquipeEntregas *Entrega(RegEntrega *e, EntregaOciosa *ociosa);

// Step 11: the link thread's count falls and the record is freed. A thread that stays joins
// its link thread's idle threads under the same hold of the semaphore, so that the link thread
// never sees room for a delivery without also seeing the thread that will take it: a link
// thread then never has more delivery threads than deliveries it had in progress.
EquipeEntregas *TerminaEntrega(RegEntrega *e, EntregaOciosa *ociosa) {
  ContadorEntregas *contador = e->contador;
  EquipeEntregas *equipe = nullptr;
  ObtemSemaforoTabPdvs();
  if (ociosa != nullptr) {
    if (contador->equipe == nullptr) contador->equipe = new (std::nothrow) EquipeEntregas();
    equipe = contador->equipe;
    if (equipe != nullptr) {
      ociosa->equipe = equipe;
      ociosa->proxima = equipe->ociosas;
      equipe->ociosas = ociosa;
    }
  }
  --contador->em_andamento;
  LiberaSemaforoTabPdvs();
  LiberaMemoria(e);
  return equipe;
}

// Hands a record to the idle thread the caller took off the team's list.
void PassaEntrega(EntregaOciosa *ociosa, RegEntrega *e) {
  ociosa->registro.store(e);
  ociosa->palavra.fetch_add(1);
  AcordaPalavra(PalavraAtomica(ociosa->palavra), 0);
}

// An idle thread's wait for its next record.
RegEntrega *AguardaEntrega(EntregaOciosa *ociosa) {
  for (;;) {
    const uint32_t antes = ociosa->palavra.load();
    RegEntrega *e = ociosa->registro.exchange(nullptr);
    if (e != nullptr) return e;
    EsperaPalavra(PalavraAtomica(ociosa->palavra), antes, 0);
  }
}

// A delivery thread: started with its first record, then kept for the next ones of its link
// thread. Without memory for the team it ends after its first delivery.
void ThreadEntrega(void *registro) {
  RegEntrega *e = static_cast<RegEntrega *>(registro);
  EntregaOciosa ociosa;
  for (;;) {
    if (Entrega(e, &ociosa) == nullptr) return;
    e = AguardaEntrega(&ociosa);
  }
}

}  // namespace

extern "C" {

void DefineIniciaThreadEntrega(TLX_INICIA_THREAD_FN inicia) {
  g_inicia_thread.store(inicia != nullptr ? inicia : IniciaThread);
}

int IncluiItemVersao(uint8_t *elemento, uint32_t *total, uint32_t capacidade) {
  if (elemento == nullptr || total == nullptr || *total < kMinimoElemento ||
      static_cast<uint64_t>(*total) + ENTREGA_TAM_ITEM_VERSAO > capacidade)
    return 0;
  const char *versao = ConfiguracaoTilbex.versao_item;
  uint8_t dados[ENTREGA_TAM_ITEM_VERSAO - 2];
  memset(dados, '0', sizeof dados);
  memcpy(dados, versao, strnlen(versao, sizeof dados));
  AnexaItemCurto(elemento, total, 'v', dados, sizeof dados);
  return 1;
}

int IncluiItemZ(uint8_t *elemento, uint32_t *total, uint32_t capacidade) {
  if (elemento == nullptr || total == nullptr || *total < kMinimoElemento) return 0;
  const uint8_t *dados = elemento + kMinimoElemento;
  size_t tam = DadosElemento(elemento, *total);
  ItemPdvInfo item;
  bool achou_h = false;
  ItemPdvInfo h_item{};
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &item); pos += item.tamanho) {
    if (item.tipo == 'Z') return 0;
    if (item.tipo == 'H' && !achou_h) {
      achou_h = true;
      h_item = item;
    }
  }
  if (!achou_h) return 0;
  const uint8_t *hd = dados + h_item.conteudo;
  size_t hn = h_item.tam_conteudo;
  bool aprovada = hn >= 2 && hd[0] == '0' && hd[1] == '0';
  if (!aprovada && Header(elemento)->tipo_msg != 1) return 0;
  if (static_cast<uint64_t>(*total) + ENTREGA_TAM_ITEM_Z > capacidade) return 0;
  uint8_t z[ENTREGA_TAM_ITEM_Z - 2];
  memset(z, 0, sizeof z);
  struct Trecho {
    size_t de, ate;  // 'H' data bytes de..ate
  } constexpr kTrechos[] = {{2, 5}, {77, 82}, {83, 84}};
  size_t k = 0;
  for (const Trecho &t : kTrechos)
    for (size_t i = t.de; i <= t.ate; ++i, ++k)
      if (i < hn) z[k] = hd[i];
  AnexaItemCurto(elemento, total, 'Z', z, sizeof z);
  return 1;
}

int TrataRespostaModulo(int32_t rede, uint8_t *elemento, uint32_t tamanho, uint32_t capacidade,
                        int32_t espera_ms, ContadorEntregas *contador) {
  if (elemento == nullptr || tamanho < kMinimoElemento || contador == nullptr)
    return RESPOSTA_DESCARTADA;
  HeaderPdv *h = Header(elemento);

  // A module's receipt for a confirmation it took for good: no PDV waits for it, and it is no
  // answer to any request.
  uint8_t digesto[PDV_TAM_DIGESTO];
  if (LeReciboPdv(elemento + PDV_TAM_PREFIXO_ELEMENTO, tamanho - PDV_TAM_PREFIXO_ELEMENTO,
                  digesto)) {
    if (!RetiraComRecibo(rede, digesto) && TraceConsoleTilbex()) {
      printf("Recibo sem confirmacao guardada [%d]\n", rede);
      fflush(stdout);
    }
    return RESPOSTA_RECIBO;
  }

  // 3. An invalid version goes nowhere; 4. the data length within the element.
  if (PdvVersaoComSinal(h) >= PDV_VERSAO_LIMITE) {
    AvisaMensagemInvalida(elemento, static_cast<int32_t>(tamanho), static_cast<uint32_t>(rede));
    return RESPOSTA_DESCARTADA;
  }
  if (PdvTamDados(h) > tamanho - kMinimoElemento)
    PdvDefineTamDados(h, static_cast<uint16_t>(tamanho - kMinimoElemento));

  // 5. A table push; 6. an AGT answer; 7. an administration answer.
  if (h->Codigo_trn == ENTREGA_CODIGO_CARGA) {
    TrataCarga(rede, elemento, tamanho, espera_ms);
    return RESPOSTA_CARGA;
  }
  if (rede == ENTREGA_REDE_AGT && ServicosTilbex.TrataRespostaAgt(elemento, tamanho))
    return RESPOSTA_AGT;
  int32_t terminal = NumeroPdvTerminal(h->terminal);
  if (terminal == 999 || terminal == 998 || terminal == 901) {
    EnviaRespostaAdm(elemento, static_cast<int32_t>(tamanho), static_cast<int32_t>(capacidade));
    if (TraceConsoleTilbex()) {
      fputs("Enviando arquivo adm. RX\n", stdout);
      fflush(stdout);
    }
    return RESPOSTA_ADMINISTRACAO;
  }

  // 8. The slot; 9. the delivery record.
  ObtemSemaforoTabPdvs();
  int reentrada = 0;
  int codigo15 = 0;
  int32_t indice = ProcuraSlot(h, &reentrada, &codigo15);
  if (indice < 0) {
    LiberaSemaforoTabPdvs();
    return RESPOSTA_DESCARTADA;
  }
  // The request has its answer: a broken link no longer owes it one.
  if (TabPdvs[indice].rede_em_curso == rede) TabPdvs[indice].rede_em_curso = 0;
  RegEntrega *e = static_cast<RegEntrega *>(AlocaMemoria(sizeof(RegEntrega)));
  if (e == nullptr) {
    LiberaSemaforoTabPdvs();
    return RESPOSTA_DESCARTADA;
  }
  e->pdv = TabPdvs[indice];
  e->indice_pdv = indice;
  e->tamanho = tamanho;
  e->buffer = elemento;
  e->capacidade = capacidade;
  e->rede = rede;
  e->reentrada = reentrada;
  e->codigo15 = codigo15;
  e->espera_ms = espera_ms;
  e->contador = contador;
  e->numero = ++contador->em_andamento;
  const bool em_thread = e->numero <= ENTREGA_MAX_THREADS;
  EquipeEntregas *equipe = contador->equipe;
  EntregaOciosa *ociosa = nullptr;
  if (em_thread && equipe != nullptr && equipe->ociosas != nullptr) {
    ociosa = equipe->ociosas;
    equipe->ociosas = ociosa->proxima;
  }
  LiberaSemaforoTabPdvs();
  // From the hand-over on the record is the delivery's: the link thread no longer reads it.
  if (ociosa != nullptr) {
    PassaEntrega(ociosa, e);
    return RESPOSTA_ENTREGUE_THREAD;
  }
  if (em_thread && g_inicia_thread.load()(ThreadEntrega, ENTREGA_PILHA_THREAD, e) != 0)
    return RESPOSTA_ENTREGUE_THREAD;
  EntregaRespostaPdv(e);
  return RESPOSTA_ENTREGUE_LINK;
}

void EntregaRespostaPdv(void *registro) { Entrega(static_cast<RegEntrega *>(registro), nullptr); }

}  // extern "C"

namespace {

EquipeEntregas *Entrega(RegEntrega *e, EntregaOciosa *ociosa) {
  RegPdv &s = e->pdv;
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  const int32_t rede = e->rede;
  uint32_t total = e->tamanho;

  // 1. The element becomes a send buffer.
  QD_PutUInt16Le(e->buffer, static_cast<uint16_t>(total - PDV_TAM_PREFIXO_ELEMENTO));

  // 2. Version item, disabled items, second receipt copy.
  uint64_t inicio = QD_RelogioMilissegundos();
  if (GaranteEspaco(&e->buffer, total, &e->capacidade, ENTREGA_TAM_ITEM_VERSAO))
    IncluiItemVersao(e->buffer, &total, e->capacidade);
  RetiraServicosDesabilitados(e->buffer, &total);
  size_t cap = ServicosTilbex.DuplicaCupom(&e->buffer, &total, rede, e->capacidade);
  if (cap > e->capacidade) e->capacidade = static_cast<uint32_t>(cap);

  // 3. The 'Z' item.
  if (!ServicoDesabilitado('Z') && rede != 55 && !RedeTemFlag(rede, FLAG_REDE_SEM_ITEM_Z) &&
      rede < 256 && GaranteEspaco(&e->buffer, total, &e->capacidade, ENTREGA_TAM_ITEM_Z))
    IncluiItemZ(e->buffer, &total, e->capacidade);

  // 4. The optional items, for the PDV's own slot.
  if (!e->reentrada && !e->codigo15) {
    if ((s.capacidades & CAPPDV_VISANET) &&
        GaranteEspaco(&e->buffer, total, &e->capacidade, ENTREGA_TAM_ITEM_VISANET)) {
      ServicosTilbex.IncluiItemVisanet(e->buffer, &total);
      memset(s.empresa, '*', REGPDV_TAM_CODIGO);
      s.empresa[REGPDV_TAM_CODIGO] = '\0';
    }
    if (s.capacidades & CAPPDV_EMV) IncluiServico(ServicosTilbex.IncluiItensEmv, e, &total);
    if (s.capacidades & CAPPDV_CHAVE_CARTAO)
      IncluiServico(ServicosTilbex.IncluiItensChaveCartao, e, &total);
    if (s.capacidades & CAPPDV_PINPAD)
      IncluiServico(ServicosTilbex.IncluiItemCapturaPinPad, e, &total);
    if (s.capacidades & CAPPDV_REDES_RECARGA)
      IncluiServico(ServicosTilbex.IncluiItemRedesRecarga, e, &total);
    IncluiServico(ServicosTilbex.IncluiItemDataHora, e, &total);
    IncluiServico(ServicosTilbex.IncluiItemTelecarga, e, &total);
    IncluiServico(ServicosTilbex.IncluiItemAgt, e, &total);
    IncluiServico(ServicosTilbex.IncluiItemNfce, e, &total);
    if (c.projeto_multi_adquirencia) ServicosTilbex.TrocaNomeRede(e->buffer, total, rede);
    if (!c.nao_exporta_dados_adm)
      ServicosTilbex.GravaEspelhoCapturaResposta(rede, e->buffer, total, &s);
  }

  // 5. Old layout.
  if (s.formato_antigo) {
    int32_t tam_msg = static_cast<int32_t>(total - PDV_TAM_PREFIXO_ELEMENTO);
    ConverteRespostaSlotAntigo(e->buffer + PDV_TAM_PREFIXO_ELEMENTO, &tam_msg, &s);
    total = static_cast<uint32_t>(tam_msg) + PDV_TAM_PREFIXO_ELEMENTO;
    QD_PutUInt16Le(e->buffer, static_cast<uint16_t>(tam_msg));
    DevolveCamposAntigos(e);
  }

  // 6. The purchase count; 7. the alternative routing.
  ServicosTilbex.ContaCompraCartao(e->buffer, total, &s);
  if (c.roteamento_alternativo && rede == c.rede_primaria)
    AtualizaRotaAlternativa(e->buffer + PDV_TAM_PREFIXO_ELEMENTO);

  // 8. Audit.
  uint8_t *msg = e->buffer + PDV_TAM_PREFIXO_ELEMENTO;
  int32_t tam_msg = static_cast<int32_t>(total - PDV_TAM_PREFIXO_ELEMENTO);
  int32_t duracao = static_cast<int32_t>(QD_RelogioMilissegundos() - inicio);
  if (e->reentrada) {
    AuditaRespostaReentrada(e, msg, tam_msg, duracao);
  } else {
    GravaAudit(AUDIT_TLX_TIPO_RESPOSTA_PDV, tam_msg, msg, s.socket, s.sequencia_conexao, rede,
               e->espera_ms, static_cast<uint32_t>(s.MotivoRoteamento), duracao, e->numero);
  }

  // 9. Protection; 10. the sending.
  bool enviar = GaranteEspaco(&e->buffer, total, &e->capacidade, RESPOSTA_FOLGA_ENVIO);
  msg = e->buffer + PDV_TAM_PREFIXO_ELEMENTO;
  if (enviar) {
    if (s.rede_reentrada <= 0 && s.nao_protege == 0) {
      tam_msg = CodificaMsgPdv(msg, tam_msg, s.flags_protecao);
      QD_PutUInt16Le(e->buffer, static_cast<uint16_t>(tam_msg));
      total = static_cast<uint32_t>(tam_msg) + PDV_TAM_PREFIXO_ELEMENTO;
    }
    EnviaRespostaPdv(&s, e->buffer, static_cast<int32_t>(total),
                     static_cast<int32_t>(e->capacidade));
  }
  LiberaMemoria(e->buffer);
  e->buffer = nullptr;

  // 11. The end of the delivery.
  return TerminaEntrega(e, ociosa);
}

}  // namespace

extern "C" {

void IniciaLeituraModulo(LeituraModulo *leitura, int32_t rede, HQUEUE fila) {
  leitura->rede = rede;
  leitura->leitura = fila;
  leitura->contador = ContadorEntregas{0, nullptr};
  leitura->fim_anterior = QD_RelogioMilissegundos();
  DefineLeitorSemRecibo(rede, fila);
}

void VoltaLeituraModulo(LeituraModulo *l) {
  const int32_t rede = l->rede;
  // Nothing is written again while the link is down: the thread then waits for a reply or for
  // the link's return, which wakes it.
  const int64_t vence = RedeLinkAtivo(rede) ? ProximoVencimentoSemRecibo(rede) : -1;
  if (vence == 0) {
    ReenviaSemRecibo(rede);
    return;
  }

  // 1. The read, until the next due time at most.
  uint64_t antes = QD_RelogioMilissegundos();
  int32_t espera = static_cast<int32_t>(antes - l->fim_anterior);
  uint32_t tamanho = 0;
  void *bloco = nullptr;
  const int32_t limite = vence < 0 ? -1 : vence > INT32_MAX ? INT32_MAX : static_cast<int32_t>(vence);
  const int rc = DosReadQueueAte(l->leitura, limite, &tamanho, &bloco);
  if (rc == EINTR || rc == ETIMEDOUT) {
    // Woken, or due: the next turn looks again. The time waited is no part of the handling
    // between two reads that the next reply's audit record gives.
    l->fim_anterior += QD_RelogioMilissegundos() - antes;
    return;
  }
  if (rc != 0) FalhaFatalLink("ConectaMorvo", Txt("MsgErroLeituraQueue"));
  l->fim_anterior = QD_RelogioMilissegundos();

  // 2. The element's own buffer.
  uint32_t capacidade = tamanho + ENTREGA_FOLGA_ELEMENTO;
  uint8_t *buffer = static_cast<uint8_t *>(AlocaMemoria(capacidade));
  if (buffer == nullptr) {
    DosFreeMem(bloco);
    return;
  }
  memcpy(buffer, bloco, tamanho);
  if (DosFreeMem(bloco) != 0) FalhaFatalLink("ConectaMorvo", Txt("MsgErroLiberaMemoria"));

  int r = TrataRespostaModulo(rede, buffer, tamanho, capacidade, espera, &l->contador);
  if (r != RESPOSTA_ENTREGUE_THREAD && r != RESPOSTA_ENTREGUE_LINK) LiberaMemoria(buffer);
}

void LacoRespostasModulo(int32_t rede, HQUEUE leitura) {
  LeituraModulo l;
  IniciaLeituraModulo(&l, rede, leitura);
  for (;;) VoltaLeituraModulo(&l);
}

}  // extern "C"
