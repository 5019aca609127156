// The AGT poller, its answers and the AGT reply item: see agt.h.

#include "agt.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "audit_campos.h"
#include "catalogo.h"
#include "configuracao.h"
#include "ini_tilbex.h"
#include "link_modulo.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

// Polls a network for the AGT entries of each open merchant and hands each terminal its own entry
// in a reply. The poller thread only sends queries; answers arrive separately in TrataRespostaAgt,
// which swaps a new list into the open-merchant entry, and IncluiItemAgt later searches that list.
// The two sides meet only in that entry, so the routing semaphore guards every use of a stored
// list. A list is one block of NUL-terminated entries laid end to end, each beginning with a
// terminal code.
constexpr int kEventoResposta = 0;
constexpr int kEventoEntrada = 1;
constexpr int kEventoLista = 2;
constexpr int kEventoListaItem = 4;
constexpr int kEventoResto = 5;
constexpr int kEventoItem = 6;
constexpr size_t kTamSubCodigo = sizeof AGT_SUBCODIGO - 1;
constexpr size_t kTamConsulta = PDV_TAM_HEADER + 16;
// The link appends its version-3 fields (zeros, "ParmsTilbex:", "TimeStamp:") to the query.
constexpr size_t kTamBufferConsulta = kTamConsulta + LINK_TAM_ZEROS_V3 +
                                      sizeof ConfiguracaoTilbex.parms_tilbex + 40;

void Evento(int evento, const void *dados, size_t tamanho) {
  GravaAuditCampos(evento, dados, static_cast<int>(tamanho), static_cast<const void *>(nullptr));
}

void CopiaCodigo(char destino[PDV_TAM_EMPRESA + 1], const char *origem) {
  // Codes in message headers have a fixed width and need not end in a NUL, so the copy adds one
  // before they are used as strings.
  memcpy(destino, origem, PDV_TAM_EMPRESA);
  destino[PDV_TAM_EMPRESA] = '\0';
}

}  // namespace

extern "C" {

int32_t MontaConsultaAgt(uint8_t *buffer, size_t capacidade, const char *empresa) {
  // The literal is split because "\010" would be read as one octal escape. sizeof includes the
  // final NUL, so the two fields take 7 bytes.
  static const char kCampos[] = "243\0" "10";  // each field ends with its NUL
  if (buffer == nullptr || empresa == nullptr || capacidade < kTamConsulta) return 0;
  memset(buffer, 0, kTamConsulta);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(buffer);
  PdvDefineVersao(h, PDV_VERSAO_3);
  h->tipo_msg = 1;
  h->Codigo_trn = AGT_CODIGO_TRN;
  memcpy(h->terminal, AGT_TERMINAL, PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, "000", PDV_TAM_NUM_PDV);
  // A merchant code shorter than the field keeps the zeros of the memset behind it.
  memcpy(h->empresa, empresa, strnlen(empresa, PDV_TAM_EMPRESA));
  memcpy(buffer + PDV_TAM_HEADER, kCampos, sizeof kCampos);
  PdvDefineTamDados(h, sizeof kCampos);
  return static_cast<int32_t>(PDV_TAM_HEADER + sizeof kCampos);
}

// Every path sleeps once before returning, which keeps the endless loop in PesquisaAgt from
// spinning.
int PassoPesquisaAgt(EstadoPesquisaAgt *estado) {
  if (!RedeLinkAtivo(AGT_REDE)) {
    QD_RelogioDorme(AGT_ESPERA_MS);
    return AGT_PASSO_SEM_LINK;
  }
  const int intervalo = LeIniInt(AGT_SECAO, AGT_CHAVE_INTERVALO, 0, TILBEX_INI);
  // The operator is told only of changes: 0 to 60 announces the start, 60 to 30 the new interval,
  // 60 to 0 the stop. A change from 0 to a negative value is stored silently.
  if (intervalo != estado->intervalo) {
    char texto[64];
    if (intervalo > 0) {
      snprintf(texto, sizeof texto, "Pesquisa AGT ativada para %ds", intervalo);
      MsgOperadorSistema(texto);
    } else if (estado->intervalo > 0) {
      MsgOperadorSistema("Pesquisa AGT interrompida");
    }
    estado->intervalo = intervalo;
  }
  if (intervalo <= 0) {
    QD_RelogioDorme(AGT_ESPERA_MS);
    return AGT_PASSO_DESLIGADO;
  }
  // The interval separates single queries, not whole rounds. With 60 seconds and 10 merchants, a
  // round takes 10 waits plus the idle step that resets the cursor, about 11 minutes.
  QD_RelogioDorme(static_cast<uint32_t>(intervalo) * 1000u);

  char empresa[PDV_TAM_EMPRESA + 1] = "";
  ObtemSemaforoRoteamento();
  // Entries tied to a terminal are skipped; the list is kept in the entry with an empty terminal,
  // which the answer and the reply item also look up.
  while (estado->cursor < nEmpresasAbertas &&
         TabEmpresasAbertas[estado->cursor].terminal[0] != '\0')
    ++estado->cursor;
  if (estado->cursor >= nEmpresasAbertas) {
    estado->cursor = 0;
    LiberaSemaforoRoteamento();
    return AGT_PASSO_OCIOSO;
  }
  CopiaCodigo(empresa, TabEmpresasAbertas[estado->cursor].empresa);
  // Advancing before the send means a failed query does not hold up the others; that merchant's
  // turn comes again next round.
  ++estado->cursor;
  // Released before the slot-table semaphore is taken. The open answer takes them in the opposite
  // order, slots first and then routing inside IncluiItemAgt, so holding both here could deadlock.
  LiberaSemaforoRoteamento();

  uint8_t consulta[kTamBufferConsulta];
  const int32_t tamanho = MontaConsultaAgt(consulta, sizeof consulta, empresa);
  ObtemSemaforoTabPdvs();
  // The size of the whole buffer is passed along with the message length, because the link appends
  // its own fields after the query.
  const int escrita = envia_msg_morvo(AGT_REDE, consulta, tamanho,
                                      static_cast<int32_t>(sizeof consulta), nullptr, 1);
  LiberaSemaforoTabPdvs();
  return escrita ? AGT_PASSO_CONSULTA : AGT_PASSO_FALHA;
}

void PesquisaAgt(void *) {
  // Zeroed state starts at the first merchant with the interval taken as off, so a positive
  // setting is announced on the first step with an active link.
  EstadoPesquisaAgt estado{};
  for (;;) PassoPesquisaAgt(&estado);
}

void IniciaPesquisaAgt(void) {
  if (!IniciaThread(PesquisaAgt, AGT_PILHA_THREAD, nullptr)) {
    const char *texto = TextoCatalogo("MsgErroCriaThread");
    MsgOperadorSistema(texto != nullptr ? texto : "Erro criacao PesquisaAgt");
  }
}

// Returns 0 when the entry was appended and 1 when it was not; in that case the earlier entries
// stay as they were.
int GuardaItemAgt(ListaAgt *lista, const char *dados, size_t tamanho) {
  if (lista == nullptr || (dados == nullptr && tamanho > 0)) return 1;
  Evento(kEventoEntrada, dados, tamanho);
  const size_t usado = static_cast<size_t>(lista->usado);
  // The extra byte is for the NUL that separates this entry from the next.
  if (static_cast<size_t>(lista->capacidade) < usado + tamanho + 1) {
    const size_t nova = tamanho + static_cast<size_t>(lista->capacidade) + AGT_PASSO_LISTA;
    if (nova > INT32_MAX) return 1;
    // The result is held apart until it is known not to be null, so a failed growth does not lose
    // the list's pointer.
    char *texto = static_cast<char *>(RealocaMemoria(lista->texto, nova));
    if (texto == nullptr) return 1;
    lista->texto = texto;
    lista->capacidade = static_cast<int32_t>(nova);
  }
  memcpy(lista->texto + usado, dados, tamanho);
  lista->texto[usado + tamanho] = '\0';
  // The length counts each NUL: entries of 10 and then 12 characters bring it to 11 and then 24.
  lista->usado = static_cast<int32_t>(usado + tamanho + 1);
  Evento(kEventoLista, lista->texto, static_cast<size_t>(lista->usado));
  return 0;
}

void LiberaListaAgt(ListaAgt *lista) {
  if (lista == nullptr) return;
  LiberaMemoria(lista->texto);
  // Clearing the fields leaves an empty list that can be filled again; the ListaAgt itself belongs
  // to the caller.
  lista->texto = nullptr;
  lista->usado = 0;
  lista->capacidade = 0;
}

int TrataRespostaAgt(const uint8_t *elemento, uint32_t total) {
  if (elemento == nullptr || total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  const size_t presentes = total - PDV_TAM_PREFIXO_ELEMENTO - PDV_TAM_HEADER;
  // Takes the smaller of the length the header claims and the bytes received, so the item walk
  // stays inside the element.
  const size_t tam = PdvTamDados(h) < presentes ? PdvTamDados(h) : presentes;
  if (h->Codigo_trn != AGT_CODIGO_TRN || tam == 0) return 0;
  const uint8_t *dados = elemento + PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  Evento(kEventoResposta, dados, tam);

  bool agt = false;
  ListaAgt nova{};
  ItemPdvInfo info;
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &info); pos += info.tamanho) {
    // A long item's content starts with its type byte.
    const uint8_t *conteudo = dados + info.conteudo;
    size_t n = info.tam_conteudo;
    uint8_t tipo = info.tipo;
    if (tipo == ITEMPDV_TIPO_LONGO) {
      // An empty long item has no type byte to read.
      if (n == 0) continue;
      tipo = conteudo[0];
      ++conteudo;
      --n;
    }
    if (tipo != 'Q' || n < kTamSubCodigo || memcmp(conteudo, AGT_SUBCODIGO, kTamSubCodigo) != 0)
      continue;
    // Set even when the item is too short to hold a terminal code. Such an answer yields an empty
    // list, which still replaces the merchant's old one.
    agt = true;
    if (n >= kTamSubCodigo + AGT_TAM_TERMINAL)
      GuardaItemAgt(&nova, reinterpret_cast<const char *>(conteudo + kTamSubCodigo),
                    n - kTamSubCodigo);
  }
  if (!agt) return 0;

  char empresa[PDV_TAM_EMPRESA + 1];
  CopiaCodigo(empresa, h->empresa);
  ObtemSemaforoRoteamento();
  TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  if (e != nullptr) {
    // The new list replaces the old one whole, without merging. The structure copy hands its text
    // to the entry, so `nova` must not be freed on this branch.
    LiberaListaAgt(&e->agt);
    e->agt = nova;
  } else {
    // The merchant may have been closed since the query, and then nobody else would own the new
    // list.
    LiberaListaAgt(&nova);
  }
  LiberaSemaforoRoteamento();
  return 1;
}

size_t IncluiItemAgt(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *) {
  if (buffer == nullptr || *buffer == nullptr || total == nullptr ||
      *total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER)
    return capacidade;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(*buffer + PDV_TAM_PREFIXO_ELEMENTO);
  char empresa[PDV_TAM_EMPRESA + 1];
  char terminal[PDV_TAM_TERMINAL];
  // Both codes are copied out because `h` points into the reply buffer, which the item writer may
  // replace.
  CopiaCodigo(empresa, h->empresa);
  memcpy(terminal, h->terminal, sizeof terminal);
  ObtemSemaforoRoteamento();
  const TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  if (e != nullptr && e->agt.texto != nullptr && e->agt.usado > 0) {
    const char *lista = e->agt.texto;
    const size_t usado = static_cast<size_t>(e->agt.usado);
    Evento(kEventoListaItem, lista, usado);
    // The value `usado` means not found, since no entry can start there.
    size_t achada = usado;
    size_t tam_entrada = 0;
    for (size_t p = 0; p < usado; p += tam_entrada + 1) {
      tam_entrada = strnlen(lista + p, usado - p);
      // An entry with nothing after the terminal code does not count as a match, and the search
      // goes on. The first longer entry wins, ignoring letter case.
      if (tam_entrada > AGT_TAM_TERMINAL &&
          strncasecmp(lista + p, terminal, AGT_TAM_TERMINAL) == 0) {
        achada = p;
        break;
      }
    }
    const size_t resto = achada < usado ? tam_entrada - AGT_TAM_TERMINAL : 0;
    char texto_resto[16];
    const int n = snprintf(texto_resto, sizeof texto_resto, "%zu", resto);
    Evento(kEventoResto, texto_resto, static_cast<size_t>(n));
    if (resto > 0) {
      const char *item = lista + achada + AGT_TAM_TERMINAL;
      Evento(kEventoItem, item, resto);
      // The first character after the terminal code is the item type and the rest its content:
      // "DABC" becomes a 'D' item holding "ABC". The semaphore is still held because `item` points
      // into the merchant's list, which a new answer would free.
      capacidade = IncluiItemPdv(buffer, total, capacidade, static_cast<uint8_t>(item[0]),
                                 item + 1, resto - 1);
    }
  }
  LiberaSemaforoRoteamento();
  return capacidade;
}

void InstalaAgt(void) {
  // Installing does not start the poller; that happens when IniciaPesquisaAgt is called through
  // its entry.
  ServicosTilbex.TrataRespostaAgt = TrataRespostaAgt;
  ServicosTilbex.IncluiItemAgt = IncluiItemAgt;
  ServicosTilbex.LiberaListaAgt = LiberaListaAgt;
  ServicosTilbex.IniciaPesquisaAgt = IniciaPesquisaAgt;
}

}  // extern "C"
