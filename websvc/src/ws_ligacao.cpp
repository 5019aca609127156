// Binding tables: descriptor checks, the walk over a record, the value walker and the release
// of what the readers allocated.
#include "ws_ligacao.h"

#include <string.h>
#include <strings.h>

#include "qd_mem.h"
#include "ws_erros.h"
#include "ws_ligacao_interno.h"
#include "ws_trace.h"

namespace {

// Interprets a flat array of descriptors, in which groups and wrappers are bracketed by opening
// and closing entries, against a record in memory. Two recursive walks do the work: Percorre reads
// the record and reports through callbacks, and Libera frees what its pointers hold. Both check a
// descriptor with WsValidaElemento before using its offsets, and both use WsFimDoNivel to get past
// nested entries. The entry points start at level 0 and require the walk to stop at WS_ELEM_FIM.
const char *SemPrefixo(const char *nome) {
  const char *dois = strchr(nome, ':');
  return dois != nullptr ? dois + 1 : nome;
}

// Width of what one slot holds.
int32_t LarguraSlot(const WS_ELEMENTO *e) {
  if (WsPorPonteiro(e)) return static_cast<int32_t>(sizeof(void *));
  switch (WsTipoBase(e)) {
    case WS_VALOR_INT32:
    case WS_VALOR_BOOL: return static_cast<int32_t>(sizeof(int32_t));
    case WS_VALOR_TEXTO:
    case WS_VALOR_BYTES: return e->capacidade;
    // A structure's size cannot be told from its type, so 1 only demands a positive tamanho.
    default: return 1;
  }
}

// Tells whether the value type can carry the element type. Wrappers do not get this far, as
// WsValidaElemento returns for them earlier.
bool TipoAceito(const WS_ELEMENTO *e) {
  const int t = WsTipoBase(e);
  switch (e->tipo) {
    case WS_ELEM_SIMPLES:
    case WS_ELEM_BINARIO: return t == WS_VALOR_TEXTO || t == WS_VALOR_BYTES;
    case WS_ELEM_INTEIRO: return t == WS_VALOR_INT32;
    case WS_ELEM_BOOLEANO: return t == WS_VALOR_BOOL || t == WS_VALOR_INT32;
    case WS_ELEM_GRUPO: return t == WS_VALOR_ESTRUTURA;
    default: return true;
  }
}

const char *NomeOuVazio(const WS_ELEMENTO *e) { return e->nome != nullptr ? e->nome : ""; }

int ErroTabela(const WS_ELEMENTO *e, const char *motivo) {
  WS_Trace(0, "WEBSVC", "Erro na tabela de ligacao - %s - Campo (%s)", motivo, NomeOuVazio(e));
  return WS_ERRO_TABELA;
}

// Address of item i of the element (the slot itself, before any pointer in it).
const uint8_t *Slot(const WS_ELEMENTO *e, const uint8_t *base, int32_t i) {
  switch (e->repeticao) {
    // Items lie inside the record, tamanho bytes apart: offset 8, tamanho 16 and i = 2 give base +
    // 40.
    case WS_REPETE_LOCAL: return base + e->deslocamento + static_cast<size_t>(i) * e->tamanho;
    case WS_REPETE_PONTEIRO: {
      // The block must not be null when items are asked for: Contagem refuses a count without a
      // block, and Libera takes it as no items.
      const uint8_t *bloco = static_cast<const uint8_t *>(WsLePonteiro(base + e->deslocamento));
      return bloco + static_cast<size_t>(i) * e->tamanho;
    }
    default: return base + e->deslocamento;
  }
}

// Number of items the record holds: 1 for single elements; 20 when the stored count is outside
// what the array allows.
int Contagem(const WS_ELEMENTO *e, const uint8_t *base, int32_t *n) {
  if (e->repeticao == WS_REPETE_NAO) {
    *n = 1;
    return 0;
  }
  *n = WsLeInt32(base + e->deslocContador);
  // A null block is accepted as long as the count is 0.
  const bool semBloco =
      e->repeticao == WS_REPETE_PONTEIRO && WsLePonteiro(base + e->deslocamento) == nullptr;
  if (*n < 0 || *n > WsMaximoRepeticoes(e) || (semBloco && *n > 0)) {
    WS_Trace(0, "WEBSVC", "Erro - Quantidade de elementos invalida (%d) - Campo (%s)", *n,
             NomeOuVazio(e));
    return WS_ERRO_REPETICAO;
  }
  return 0;
}

// The stored length of item i, -1 when the element keeps none.
int32_t TamanhoGuardado(const WS_ELEMENTO *e, const uint8_t *base, int32_t i) {
  if (e->deslocTamanhos < 0) return -1;
  // Lengths are kept apart from the values, as int32_t entries with the same index as the items.
  const uint8_t *p = base + e->deslocTamanhos;
  switch (e->repeticao) {
    case WS_REPETE_LOCAL: return WsLeInt32(p + static_cast<size_t>(i) * sizeof(int32_t));
    case WS_REPETE_PONTEIRO: {
      const uint8_t *bloco = static_cast<const uint8_t *>(WsLePonteiro(p));
      // Without a block of lengths the item counts as having none, so texts are measured and
      // binary values are refused by ValorPresente.
      return bloco != nullptr ? WsLeInt32(bloco + static_cast<size_t>(i) * sizeof(int32_t)) : -1;
    }
    default: return WsLeInt32(p);
  }
}

// The value of item i when it is set: its address and length.
int ValorPresente(const WS_ELEMENTO *e, const uint8_t *base, int32_t i, const void **valor,
                  int32_t *tamanho) {
  const uint8_t *slot = Slot(e, base, i);
  const uint8_t *v = WsPorPonteiro(e) ? static_cast<const uint8_t *>(WsLePonteiro(slot)) : slot;
  *valor = nullptr;
  // A null pointer means the value is not set. That is no error: the result is 0 with *valor null.
  if (v == nullptr) return 0;
  const int tipo = WsTipoBase(e);
  // Numbers have no empty form, so a stored 0 or false is reported like other values.
  if (tipo == WS_VALOR_INT32 || tipo == WS_VALOR_BOOL) {
    *valor = v;
    *tamanho = static_cast<int32_t>(sizeof(int32_t));
    return 0;
  }
  int32_t n = TamanhoGuardado(e, base, i);
  if (n < 0) {
    // Binary data may contain zero bytes, so its length cannot be found by searching for a
    // terminator.
    if (tipo == WS_VALOR_BYTES) {
      WS_Trace(0, "WEBSVC", "Erro - Campo binario sem tamanho - Campo (%s)", NomeOuVazio(e));
      return WS_ERRO_SEM_TAMANHO;
    }
    const int32_t limite = WsPorPonteiro(e) ? WsLimiteValor(e) : e->capacidade;
    // strnlen stops at the limit, so a text that fills its field without a NUL is read only to the
    // field's end.
    n = static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(v), static_cast<size_t>(limite)));
  } else if (n > WsLimiteValor(e)) {
    WS_Trace(0, "WEBSVC", "Erro - Tamanho do campo (%d) maior que o maximo (%d) - Campo (%s)", n,
             WsLimiteValor(e), NomeOuVazio(e));
    return WS_ERRO_TAMANHO;
  }
  // An empty text inside the record counts as not set, while a non-null pointer to an empty one is
  // reported with length 0. A zeroed 10-byte field thus gives no callback.
  if (n > 0 || WsPorPonteiro(e)) {
    *valor = v;
    *tamanho = n;
  }
  return 0;
}

int Percorre(const WS_ELEMENTO *e, const uint8_t *base, const WsEventos *ev, int nivel,
             const WS_ELEMENTO **fim);

// One element (value, group or wrapper) of a sibling range with all its items.
int PercorreElemento(const WS_ELEMENTO *e, const uint8_t *base, const WsEventos *ev, int nivel,
                     const WS_ELEMENTO **proximo) {
  int rc = WsValidaElemento(e);
  if (rc != 0) return rc;
  // The end is found before anything is visited, so the next sibling is known even if the element
  // has no items.
  const WS_ELEMENTO *fimNivel = WsAbreNivel(e) ? WsFimDoNivel(e) : e;
  if (fimNivel == nullptr) return ErroTabela(e, "grupo sem fim");
  *proximo = fimNivel + 1;
  // The top level is 0, so at most kWsMaxNiveis groups and wrappers can be nested; this also
  // bounds the recursion.
  if (WsAbreNivel(e) && nivel >= kWsMaxNiveis) {
    WS_Trace(0, "WEBSVC", "Erro - Mais de %d niveis - Campo (%s)", kWsMaxNiveis, NomeOuVazio(e));
    return WS_ERRO_NIVEIS;
  }
  if (e->tipo == WS_ELEM_INVOLUCRO) {
    if (ev->abreGrupo != nullptr && (rc = ev->abreGrupo(ev->ctx, e, -1)) != 0) return rc;
    const WS_ELEMENTO *fim = nullptr;
    // A wrapper has no storage of its own, so its children are read from the same base.
    if ((rc = Percorre(e + 1, base, ev, nivel + 1, &fim)) != 0) return rc;
    return ev->fechaGrupo != nullptr ? ev->fechaGrupo(ev->ctx, e, -1) : 0;
  }
  int32_t n = 0;
  if ((rc = Contagem(e, base, &n)) != 0) return rc;
  const bool lista = e->repeticao != WS_REPETE_NAO;
  // An empty list produces no callbacks, not even the opening one.
  if (lista && n == 0) return 0;
  if (lista && ev->abreLista != nullptr && (rc = ev->abreLista(ev->ctx, e)) != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    // -1 tells the callbacks that the element is not part of a list; list items count from 0.
    const int32_t indice = lista ? i : -1;
    if (e->tipo == WS_ELEM_GRUPO) {
      const uint8_t *slot = Slot(e, base, i);
      const uint8_t *registro =
          WsPorPonteiro(e) ? static_cast<const uint8_t *>(WsLePonteiro(slot)) : slot;
      // A null pointer in a list of groups is skipped, yet the items after it keep their own
      // index.
      if (registro == nullptr) continue;
      if (ev->abreGrupo != nullptr && (rc = ev->abreGrupo(ev->ctx, e, indice)) != 0) return rc;
      const WS_ELEMENTO *fim = nullptr;
      if ((rc = Percorre(e + 1, registro, ev, nivel + 1, &fim)) != 0) return rc;
      if (ev->fechaGrupo != nullptr && (rc = ev->fechaGrupo(ev->ctx, e, indice)) != 0) return rc;
      continue;
    }
    const void *valor = nullptr;
    int32_t tamanho = 0;
    if ((rc = ValorPresente(e, base, i, &valor, &tamanho)) != 0) return rc;
    if (valor != nullptr && ev->valor != nullptr &&
        (rc = ev->valor(ev->ctx, e, indice, valor, tamanho)) != 0)
      return rc;
  }
  return lista && ev->fechaLista != nullptr ? ev->fechaLista(ev->ctx, e) : 0;
}

// The siblings from e up to the end of their level; *fim is that end descriptor.
int Percorre(const WS_ELEMENTO *e, const uint8_t *base, const WsEventos *ev, int nivel,
             const WS_ELEMENTO **fim) {
  while (!WsFechaNivel(e)) {
    const WS_ELEMENTO *proximo = nullptr;
    int rc = PercorreElemento(e, base, ev, nivel, &proximo);
    if (rc != 0) return rc;
    e = proximo;
  }
  *fim = e;
  return 0;
}

// Carries the caller's function and its argument through the single ctx pointer of WsEventos.
struct Visita {
  WS_FUNCAO_VALOR funcao;
  void *usuario;
};

int VisitaValor(void *ctx, const WS_ELEMENTO *e, int32_t indice, const void *dados,
                int32_t tamanho) {
  Visita *v = static_cast<Visita *>(ctx);
  // The public function does not see the internal -1: a single element has index 0, as the first
  // item of a list does.
  return v->funcao(v->usuario, e, indice < 0 ? 0 : indice, dados, tamanho);
}

// Frees the readers' allocations in the siblings from e; *fim is the end of their level.
int Libera(const WS_ELEMENTO *e, uint8_t *base, int nivel, const WS_ELEMENTO **fim) {
  for (; !WsFechaNivel(e); ++e) {
    int rc = WsValidaElemento(e);
    if (rc != 0) return rc;
    // Uses the same depth limit as Percorre.
    if (WsAbreNivel(e) && nivel >= kWsMaxNiveis) return ErroTabela(e, "niveis demais");
    const WS_ELEMENTO *fimElemento = WsAbreNivel(e) ? WsFimDoNivel(e) : e;
    if (fimElemento == nullptr) return ErroTabela(e, "grupo sem fim");
    const WS_ELEMENTO *fimFilhos = nullptr;
    if (e->tipo == WS_ELEM_INVOLUCRO) {
      if ((rc = Libera(e + 1, base, nivel + 1, &fimFilhos)) != 0) return rc;
      e = fimElemento;
      continue;
    }
    // Unlike Contagem, an unusable count is not refused but brought into range, so that the
    // release can go on: a negative one becomes 0, and one above the array inside the record is
    // cut to maximo.
    int32_t n = e->repeticao == WS_REPETE_NAO ? 1 : WsLeInt32(base + e->deslocContador);
    if (n < 0) n = 0;
    if (e->repeticao == WS_REPETE_PONTEIRO && WsLePonteiro(base + e->deslocamento) == nullptr) n = 0;
    if (e->repeticao == WS_REPETE_LOCAL && n > e->maximo) n = e->maximo;
    for (int32_t i = 0; i < n; ++i) {
      // Slot is shared with the read-only walk; the cast is valid since base is writable here.
      uint8_t *slot = const_cast<uint8_t *>(Slot(e, base, i));
      if (e->tipo == WS_ELEM_GRUPO) {
        uint8_t *registro = WsPorPonteiro(e) ? static_cast<uint8_t *>(WsLePonteiro(slot)) : slot;
        if (registro == nullptr) continue;
        // What the group's own fields point to goes first, because those pointers are lost once
        // the group's block is freed.
        if ((rc = Libera(e + 1, registro, nivel + 1, &fimFilhos)) != 0) return rc;
      }
      if (WsPorPonteiro(e)) {
        QD_FREE(WsLePonteiro(slot));
        // Clearing the slot after the free keeps a second release from freeing the same block.
        WsGravaPonteiro(slot, nullptr);
      }
    }
    // The block of items is freed after the loop, which still needed the pointers stored in it.
    // The block of lengths goes with it, and the count returns to 0 so the record reads as an
    // empty list.
    if (e->repeticao == WS_REPETE_PONTEIRO) {
      QD_FREE(WsLePonteiro(base + e->deslocamento));
      WsGravaPonteiro(base + e->deslocamento, nullptr);
      if (e->deslocTamanhos >= 0) {
        QD_FREE(WsLePonteiro(base + e->deslocTamanhos));
        WsGravaPonteiro(base + e->deslocTamanhos, nullptr);
      }
      WsGravaInt32(base + e->deslocContador, 0);
    }
    // Moves to the closing descriptor, so the loop's ++e lands on the next sibling.
    e = fimElemento;
  }
  *fim = e;
  return 0;
}

}  // namespace

// Finds the entry that closes e, which must be a group or wrapper. For group, group, end, end the
// inner group raises the depth to 1, the first end lowers it to 0 and the second is the result.
// Null means that the table ends first or the closing entry is of the other kind.
const WS_ELEMENTO *WsFimDoNivel(const WS_ELEMENTO *e) {
  const int fecha = e->tipo == WS_ELEM_GRUPO ? WS_ELEM_FIM_GRUPO : WS_ELEM_FIM_INVOLUCRO;
  int profundidade = 0;
  for (const WS_ELEMENTO *p = e + 1; p->tipo != WS_ELEM_FIM; ++p) {
    if (WsAbreNivel(p)) {
      ++profundidade;
    } else if (p->tipo == WS_ELEM_FIM_GRUPO || p->tipo == WS_ELEM_FIM_INVOLUCRO) {
      // Only the entry at depth 0 is compared by kind; inner pairs are just counted here and
      // compared when the walk reaches them.
      if (profundidade == 0) return p->tipo == fecha ? p : nullptr;
      --profundidade;
    }
  }
  return nullptr;
}

// Must pass before the offsets of e are used. The checks on values come after the wrapper's
// return, since a wrapper stores nothing.
int WsValidaElemento(const WS_ELEMENTO *e) {
  if (e->tipo < WS_ELEM_SIMPLES || e->tipo > WS_ELEM_FIM_INVOLUCRO || e->nome == nullptr)
    return ErroTabela(e, "tipo ou nome invalido");
  if (e->tipo == WS_ELEM_INVOLUCRO)
    return e->repeticao == WS_REPETE_NAO ? 0 : ErroTabela(e, "involucro repetido");
  if (!TipoAceito(e)) {
    WS_Trace(0, "WEBSVC", "Erro - Tipo de valor (%d) nao permitido para o tipo (%d) - Campo (%s)",
             e->tipoValor, e->tipo, e->nome);
    return WS_ERRO_TIPO;
  }
  if (e->deslocamento < 0) return ErroTabela(e, "deslocamento negativo");
  const int tipo = WsTipoBase(e);
  // A negative capacidade encodes a limit and suits only pointed-to values; inside the record it
  // is the field's real width.
  if (!WsPorPonteiro(e) && (tipo == WS_VALOR_TEXTO || tipo == WS_VALOR_BYTES) &&
      e->capacidade < 0)
    return ErroTabela(e, "valor local sem capacidade");
  if (e->repeticao < WS_REPETE_NAO || e->repeticao > WS_REPETE_PONTEIRO)
    return ErroTabela(e, "repeticao invalida");
  if (e->maximo < 0 && e->repeticao != WS_REPETE_PONTEIRO)
    return ErroTabela(e, "maximo negativo sem repeticao por ponteiro");
  // Items closer together than their width would overlap: a text of capacidade 20 with tamanho 16
  // is refused.
  if (e->repeticao != WS_REPETE_NAO &&
      (e->deslocContador < 0 || e->tamanho <= 0 || e->tamanho < LarguraSlot(e)))
    return ErroTabela(e, "repeticao sem contador ou tamanho");
  if (e->tipo == WS_ELEM_GRUPO && WsPorPonteiro(e) && e->tamanho <= 0)
    return ErroTabela(e, "grupo sem tamanho");
  return 0;
}

// Both names lose what precedes their first colon and case is ignored, so "ns:Nome" matches
// "nome".
bool WsMesmoNome(const char *nomeTabela, const char *recebido) {
  return strcasecmp(SemPrefixo(nomeTabela), SemPrefixo(recebido)) == 0;
}

// A negative maximo holds the complement of the limit: -11 gives ~(-11) = 10. WS_SEM_LIMITE is
// tested first, as it means no limit below INT32_MAX.
int32_t WsMaximoRepeticoes(const WS_ELEMENTO *e) {
  if (e->repeticao == WS_REPETE_NAO) return 1;
  if (e->maximo >= 0) return e->maximo;
  return e->maximo == WS_SEM_LIMITE ? INT32_MAX : ~e->maximo;
}

// Uses the encoding of WsMaximoRepeticoes for lengths: -101 allows up to 100 bytes.
int32_t WsLimiteValor(const WS_ELEMENTO *e) {
  if (e->capacidade >= 0) return e->capacidade;
  return e->capacidade == WS_SEM_LIMITE ? INT32_MAX : ~e->capacidade;
}

int WsPercorre(const WS_ELEMENTO *tabela, const void *estrutura, const WsEventos *eventos) {
  const WS_ELEMENTO *fim = nullptr;
  int rc = Percorre(tabela, static_cast<const uint8_t *>(estrutura), eventos, 0, &fim);
  // fim is set only on success, so rc is tested first. Stopping at another closing entry means
  // that it has no opening one.
  if (rc == 0 && fim->tipo != WS_ELEM_FIM) return ErroTabela(fim, "fim de grupo sem inicio");
  return rc;
}

extern "C" int WS_PercorreValores(const WS_ELEMENTO *tabela, const void *estrutura,
                                  WS_FUNCAO_VALOR funcao, void *usuario) {
  Visita visita{funcao, usuario};
  // The other callbacks stay null, so the walk goes through lists and groups without reporting
  // them. A nonzero result from funcao stops it and is returned.
  WsEventos eventos{};
  eventos.ctx = &visita;
  eventos.valor = VisitaValor;
  return WsPercorre(tabela, estrutura, &eventos);
}

// If a bad descriptor stops the release midway, what was freed so far has its pointers cleared and
// the rest stays allocated.
extern "C" int WS_LiberaEstrutura(const WS_ELEMENTO *tabela, void *estrutura) {
  const WS_ELEMENTO *fim = nullptr;
  int rc = Libera(tabela, static_cast<uint8_t *>(estrutura), 0, &fim);
  if (rc == 0 && fim->tipo != WS_ELEM_FIM) return ErroTabela(fim, "fim de grupo sem inicio");
  return rc;
}
