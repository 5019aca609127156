// The XML writer: elements of a record by its binding table.
#include "qd_mem.h"
#include "ws_erros.h"
#include "ws_xml.h"
#include "ws_xml_interno.h"

namespace {

// Turns a record into XML text: WsPercorre walks the table and calls AbreGrupo, Valor and
// FechaGrupo, which share one EscritaXml and append to its WsTexto. A group's start tag is written
// before its content is known, so the offsets kept here let FechaGrupo take it back.
// WS_XmlSerializa puts the declaration and the root around the elements, then hands the text over
// or releases it.
struct EscritaXml {
  WsTexto *texto;
  // Per open group: where its start tag begins and where it ends, to cut an empty group.
  uint32_t inicio[kWsMaxNiveis + 1];
  uint32_t aposTag[kWsMaxNiveis + 1];
  int niveis;
};

int AbreGrupo(void *ctx, const WS_ELEMENTO *e, int32_t) {
  EscritaXml *w = static_cast<EscritaXml *>(ctx);
  w->inicio[w->niveis] = w->texto->tamanho;
  WsXmlTagInicio(w->texto, e->nome, nullptr);
  w->aposTag[w->niveis] = w->texto->tamanho;
  ++w->niveis;
  return 0;
}

int FechaGrupo(void *ctx, const WS_ELEMENTO *e, int32_t) {
  EscritaXml *w = static_cast<EscritaXml *>(ctx);
  --w->niveis;
  // Nothing was added since the start tag, so the tag goes too. This carries outwards: in "<A><B>"
  // B starts at 3, and cutting it brings the length back to 3, where A's tag ended, so A is cut as
  // well.
  if (w->texto->tamanho == w->aposTag[w->niveis])
    WsTextoCorta(w->texto, w->inicio[w->niveis]);
  else
    WsXmlTagFim(w->texto, e->nome);
  return 0;
}

int Valor(void *ctx, const WS_ELEMENTO *e, int32_t, const void *dados, int32_t tamanho) {
  WsTexto *texto = static_cast<EscritaXml *>(ctx)->texto;
  WsXmlTagInicio(texto, e->nome, nullptr);
  switch (e->tipo) {
    case WS_ELEM_INTEIRO: WsTextoFormata(texto, "%d", WsLeInt32(static_cast<const uint8_t *>(dados))); break;
    case WS_ELEM_BOOLEANO:
      WsTextoAcrescentaStr(texto, WsLeInt32(static_cast<const uint8_t *>(dados)) ? "true" : "false");
      break;
    case WS_ELEM_BINARIO:
      WsTextoBase64(texto, static_cast<const uint8_t *>(dados), static_cast<size_t>(tamanho));
      break;
    // Text is the only kind that needs escaping: digits, true/false and the base64 alphabet hold
    // no markup characters.
    default: WsXmlEscapa(texto, static_cast<const char *>(dados), static_cast<size_t>(tamanho));
  }
  WsXmlTagFim(texto, e->nome);
  return 0;
}

}  // namespace

// The attribute text goes out as it stands, so the caller must pass it already escaped and quoted.
void WsXmlTagInicio(WsTexto *texto, const char *nome, const char *atributos) {
  WsTextoAcrescenta(texto, "<", 1);
  WsTextoAcrescentaStr(texto, nome);
  if (atributos != nullptr && *atributos != '\0') {
    WsTextoAcrescenta(texto, " ", 1);
    WsTextoAcrescentaStr(texto, atributos);
  }
  WsTextoAcrescenta(texto, ">", 1);
}

void WsXmlTagFim(WsTexto *texto, const char *nome) {
  WsTextoAcrescenta(texto, "</", 2);
  WsTextoAcrescentaStr(texto, nome);
  WsTextoAcrescenta(texto, ">", 1);
}

// Copies unchanged runs whole and breaks them only at a replaced byte. For "a<b" the '<' at 1
// writes "a" and "&lt;" and moves the run start to 2; the append after the loop writes "b".
void WsXmlEscapa(WsTexto *texto, const char *valor, size_t tamanho) {
  size_t corrido = 0;  // start of the run copied as it stands
  for (size_t i = 0; i < tamanho; ++i) {
    const unsigned char c = static_cast<unsigned char>(valor[i]);
    const char *troca = nullptr;
    switch (c) {
      case '&': troca = "&amp;"; break;
      case '<': troca = "&lt;"; break;
      case '>': troca = "&gt;"; break;
      case '"': troca = "&quot;"; break;
      case '\'': troca = "&apos;"; break;
      case '\t': troca = "&#x09;"; break;
      case '\n': troca = "&#x0A;"; break;
      // A parser turns a literal carriage return into a line feed; as a character reference it
      // survives the reading.
      case '\r': troca = "&#x0D;"; break;
      default:
        // Works byte by byte, so a two-byte UTF-8 character becomes two dots.
        if (c >= 0x80 || c < 0x20) troca = ".";
    }
    if (troca == nullptr) continue;
    WsTextoAcrescenta(texto, valor + corrido, i - corrido);
    WsTextoAcrescentaStr(texto, troca);
    corrido = i + 1;
  }
  WsTextoAcrescenta(texto, valor + corrido, tamanho - corrido);
}

int WsXmlEscreveElementos(WsTexto *texto, const WS_ELEMENTO *tabela, const void *estrutura) {
  EscritaXml escrita{};
  escrita.texto = texto;
  WsEventos eventos{};
  eventos.ctx = &escrita;
  eventos.abreGrupo = AbreGrupo;
  eventos.fechaGrupo = FechaGrupo;
  eventos.valor = Valor;
  return WsPercorre(tabela, estrutura, &eventos);
}

extern "C" int WS_XmlSerializa(const WS_ELEMENTO *tabela, const char *raiz, const char *atributos,
                               const void *estrutura, char **texto, int32_t *tamanho) {
  *texto = nullptr;
  *tamanho = 0;
  WsTexto saida;
  WsTextoAcrescentaStr(&saida, kWsXmlDeclaracao);
  WsXmlTagInicio(&saida, raiz, atributos);
  int rc = WsXmlEscreveElementos(&saida, tabela, estrutura);
  // The outputs were set to null and 0 at the start, so a failed walk leaves the caller nothing to
  // free.
  if (rc != 0) {
    WsTextoLibera(&saida);
    return rc;
  }
  WsXmlTagFim(&saida, raiz);
  return WsTextoEntrega(&saida, texto, tamanho);
}
