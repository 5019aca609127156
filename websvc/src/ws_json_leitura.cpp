// The JSON reader over jansson: the parsed document walked by the binding table.
#include <jansson.h>

#include "ws_erros.h"
#include "ws_json.h"
#include "ws_ligacao_interno.h"
#include "ws_trace.h"

namespace {

// Fills a record from JSON text, led by the binding table and not by the document. For each
// descriptor LeObjeto looks up the member by name and hands its value, or each item of its array,
// to LeItem, which stores it or descends into a group. Members the table does not name are passed
// over without an error. WS_JsonParse owns the parsed document and releases the record's
// allocations if the reading fails.
json_t *ProcuraMembro(json_t *objeto, const char *nome) {
  const char *chave = nullptr;
  json_t *valor = nullptr;
  json_object_foreach(objeto, chave, valor) {
    if (WsMesmoNome(nome, chave)) return valor;
  }
  return nullptr;
}

int TipoErrado(const WS_ELEMENTO *e) {
  WS_Trace(0, "WEBSVC", "Erro JSON - Tipo de valor invalido - Campo (%s)", e->nome);
  return WS_ERRO_DADOS;
}

int LeObjeto(const WS_ELEMENTO *e, json_t *objeto, uint8_t *base, int nivel);

int LeItem(const WS_ELEMENTO *e, json_t *item, uint8_t *base, int nivel) {
  switch (e->tipo) {
    case WS_ELEM_GRUPO: {
      if (!json_is_object(item)) return TipoErrado(e);
      uint8_t *registro = nullptr;
      const int rc = WsProximoRegistro(e, base, &registro);
      // e + 1 is the group's first child descriptor; its offsets count from the record just
      // obtained, not from base.
      return rc != 0 ? rc : LeObjeto(e + 1, item, registro, nivel + 1);
    }
    case WS_ELEM_INTEIRO:
      // A number with a fraction or exponent, even 1.0, is a real to jansson and is refused here.
      if (!json_is_integer(item)) return TipoErrado(e);
      return WsGuardaInteiro(e, base, json_integer_value(item));
    case WS_ELEM_BOOLEANO:
      if (!json_is_boolean(item)) return TipoErrado(e);
      return WsGuardaBooleano(e, base, json_is_true(item));
    default:
      if (!json_is_string(item)) return TipoErrado(e);
      return WsGuardaTexto(e, base, json_string_value(item), json_string_length(item));
  }
}

// The members the siblings from e describe.
int LeObjeto(const WS_ELEMENTO *e, json_t *objeto, uint8_t *base, int nivel) {
  if (nivel > kWsMaxNiveis) {
    WS_Trace(0, "WEBSVC", "Erro JSON - Mais de %d niveis aninhados", kWsMaxNiveis);
    return WS_ERRO_NIVEIS;
  }
  for (; !WsFechaNivel(e); ++e) {
    int rc = WsValidaElemento(e);
    if (rc != 0) return rc;
    // For a group or wrapper, fim is its closing descriptor. Setting e to it at the end of the
    // turn makes ++e step over the children, whether or not the member was present.
    const WS_ELEMENTO *fim = WsAbreNivel(e) ? WsFimDoNivel(e) : e;
    if (fim == nullptr) return WS_ERRO_TABELA;
    json_t *membro = ProcuraMembro(objeto, e->nome);
    if (membro != nullptr && !json_is_null(membro)) {
      if (e->tipo == WS_ELEM_INVOLUCRO) {
        // A wrapper exists only in the JSON: its children live in the same record, hence the
        // unchanged base.
        rc = json_is_object(membro) ? LeObjeto(e + 1, membro, base, nivel + 1) : TipoErrado(e);
      } else if (e->repeticao != WS_REPETE_NAO) {
        if (!json_is_array(membro)) return TipoErrado(e);
        size_t i = 0;
        json_t *item = nullptr;
        json_array_foreach(membro, i, item) {
          // Null items are not passed on: [1,null,2] makes two LeItem calls.
          if (json_is_null(item)) continue;
          if ((rc = LeItem(e, item, base, nivel)) != 0) break;
        }
      } else {
        rc = LeItem(e, membro, base, nivel);
      }
      if (rc != 0) return rc;
    }
    e = fim;
  }
  return 0;
}

}  // namespace

extern "C" int WS_JsonParse(const WS_ELEMENTO *tabela, const char *texto, int32_t tamanho,
                            void *estrutura) {
  if (texto == nullptr || tamanho <= 0) {
    WS_Trace(0, "WEBSVC", "Erro JSON_Parse - Dados recebidos invalidos - TamDados (%d)", tamanho);
    return WS_ERRO_DADOS;
  }
  json_error_t erro;
  // With flags 0 jansson accepts just an object or an array as the root, so a bare number fails
  // here with WS_BASE_XML, while an array gets WS_ERRO_DADOS below.
  json_t *documento = json_loadb(texto, static_cast<size_t>(tamanho), 0, &erro);
  if (documento == nullptr) {
    WS_Trace(0, "WEBSVC", "Erro JSON_Parse - (%s) (%s) - Linha: %d - Coluna: %d ", erro.text,
             erro.source, erro.line, erro.column);
    return WS_BASE_XML;
  }
  int rc = WS_ERRO_DADOS;
  if (json_is_object(documento))
    rc = LeObjeto(tabela, documento, static_cast<uint8_t *>(estrutura), 0);
  else
    WS_Trace(0, "WEBSVC", "Erro JSON_Parse - Documento nao e um objeto");
  json_decref(documento);
  // This follows the pointers in the record even if nothing was read yet, so they and the counts
  // must be null, zero or valid before the call.
  if (rc != 0) WS_LiberaEstrutura(tabela, estrutura);
  return rc;
}
