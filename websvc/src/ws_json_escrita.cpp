// The JSON writer: members of a record by its binding table.
#include "ws_json.h"

#include "ws_ligacao_interno.h"

namespace {

// Builds JSON text while WsPercorre walks a record and calls back for each list, group and value
// it finds. The callbacks share one EscritaJson through ctx and append to its single WsTexto. Abre
// and Fecha must pair, because abertos is a stack that holds what is needed to undo a container
// that stayed empty. The outermost braces are written by WS_JsonSerializa itself, so a record with
// nothing set gives "{}".
struct Aberto {
  uint32_t inicio;     // where the member began, to cut an empty one
  bool primeiroAntes;  // the enclosing level had no member yet
};

struct EscritaJson {
  WsTexto *texto;
  // Each nested group can hold open an array and itself, and a list of plain values in the deepest
  // group adds one more: at most 2 * kWsMaxNiveis + 1 entries.
  Aberto abertos[2 * kWsMaxNiveis + 2];  // groups and the arrays between them
  int emUso;
  bool primeiro;  // no member yet at the current level
};

void Escapa(WsTexto *texto, const char *valor, size_t tamanho) {
  WsTextoAcrescenta(texto, "\"", 1);
  // Start of the run of plain bytes not yet copied. For a"b the run "a" is copied at the quote,
  // then the escaped quote, and the final append adds "b".
  size_t corrido = 0;
  for (size_t i = 0; i < tamanho; ++i) {
    const unsigned char c = static_cast<unsigned char>(valor[i]);
    if (c != '"' && c != '\\' && c >= 0x20 && c < 0x80) continue;
    WsTextoAcrescenta(texto, valor + corrido, i - corrido);
    if (c == '"' || c == '\\') {
      WsTextoAcrescenta(texto, "\\", 1);
      WsTextoAcrescenta(texto, valor + i, 1);
    } else if (c >= 0x80) {
      WsTextoAcrescenta(texto, ".", 1);
    } else {
      WsTextoFormata(texto, "\\u%04X", c);
    }
    corrido = i + 1;
  }
  WsTextoAcrescenta(texto, valor + corrido, tamanho - corrido);
  WsTextoAcrescenta(texto, "\"", 1);
}

// The separator and, outside arrays, the member's name.
void Membro(EscritaJson *w, const WS_ELEMENTO *e, bool comNome) {
  if (!w->primeiro) WsTextoAcrescenta(w->texto, ",", 1);
  w->primeiro = false;
  if (!comNome) return;
  Escapa(w->texto, e->nome, strlen(e->nome));
  WsTextoAcrescenta(w->texto, ":", 1);
}

void Abre(EscritaJson *w, const WS_ELEMENTO *e, bool comNome, const char *marca) {
  // The position is taken before Membro writes the comma and the name, so a cut removes these too.
  w->abertos[w->emUso++] = Aberto{w->texto->tamanho, w->primeiro};
  Membro(w, e, comNome);
  WsTextoAcrescentaStr(w->texto, marca);
  w->primeiro = true;
}

void Fecha(EscritaJson *w, const char *marca) {
  const Aberto &a = w->abertos[--w->emUso];
  // After "x":1 an empty group g has added ,"g":{ and the cut leaves "x":1 again, with primeiro
  // back to false. Empty groups inside an array go the same way, and an array left with nothing
  // goes with them.
  if (w->primeiro) {  // nothing inside: the member goes
    WsTextoCorta(w->texto, a.inicio);
    w->primeiro = a.primeiroAntes;
    return;
  }
  WsTextoAcrescentaStr(w->texto, marca);
  w->primeiro = false;
}

int AbreLista(void *ctx, const WS_ELEMENTO *e) {
  Abre(static_cast<EscritaJson *>(ctx), e, true, "[");
  return 0;
}

int FechaLista(void *ctx, const WS_ELEMENTO *) {
  Fecha(static_cast<EscritaJson *>(ctx), "]");
  return 0;
}

// The walk passes index -1 for a group outside an array, and only then is the name written.
int AbreGrupo(void *ctx, const WS_ELEMENTO *e, int32_t indice) {
  Abre(static_cast<EscritaJson *>(ctx), e, indice < 0, "{");
  return 0;
}

int FechaGrupo(void *ctx, const WS_ELEMENTO *, int32_t) {
  Fecha(static_cast<EscritaJson *>(ctx), "}");
  return 0;
}

int Valor(void *ctx, const WS_ELEMENTO *e, int32_t indice, const void *dados, int32_t tamanho) {
  EscritaJson *w = static_cast<EscritaJson *>(ctx);
  Membro(w, e, indice < 0);
  switch (e->tipo) {
    case WS_ELEM_INTEIRO:
      WsTextoFormata(w->texto, "%d", WsLeInt32(static_cast<const uint8_t *>(dados)));
      break;
    case WS_ELEM_BOOLEANO:
      WsTextoAcrescentaStr(w->texto,
                           WsLeInt32(static_cast<const uint8_t *>(dados)) ? "true" : "false");
      break;
    case WS_ELEM_BINARIO:
      WsTextoAcrescenta(w->texto, "\"", 1);
      WsTextoBase64(w->texto, static_cast<const uint8_t *>(dados), static_cast<size_t>(tamanho));
      WsTextoAcrescenta(w->texto, "\"", 1);
      break;
    default: Escapa(w->texto, static_cast<const char *>(dados), static_cast<size_t>(tamanho));
  }
  return 0;
}

}  // namespace

extern "C" int WS_JsonSerializa(const WS_ELEMENTO *tabela, const void *estrutura, char **texto,
                                int32_t *tamanho) {
  *texto = nullptr;
  *tamanho = 0;
  WsTexto saida;
  EscritaJson escrita{};
  escrita.texto = &saida;
  escrita.primeiro = true;
  // Filled by position: the order must follow the fields of WsEventos.
  WsEventos eventos{&escrita, AbreLista, FechaLista, AbreGrupo, FechaGrupo, Valor};
  WsTextoAcrescenta(&saida, "{", 1);
  const int rc = WsPercorre(tabela, estrutura, &eventos);
  if (rc != 0) {
    WsTextoLibera(&saida);
    return rc;
  }
  WsTextoAcrescenta(&saida, "}", 1);
  return WsTextoEntrega(&saida, texto, tamanho);
}
