// Storing received values into a record by its binding table: the next slot of an element
// (growing the readers' arrays), the capacity rules and the text conversions.
#include <charconv>
#include <errno.h>
#include <mbedtls/base64.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "qd_mem.h"
#include "ws_erros.h"
#include "ws_ligacao_interno.h"
#include "ws_trace.h"

namespace {

constexpr uint64_t kMaiorBloco = 0x7FFFFFFF;

// Makes room for item `indice` in the block whose pointer sits at `onde`, items of `largura`
// bytes; new room is zeroed. 0 or 14.
int CresceBloco(uint8_t *onde, int32_t indice, int32_t largura, int32_t maximo) {
  // The block's own size tells how many items fit, so the record needs no separate capacity field.
  // Only an index past that room causes a reallocation.
  uint8_t *bloco = static_cast<uint8_t *>(WsLePonteiro(onde));
  const size_t itens = QD_MemSize(bloco) / static_cast<size_t>(largura);
  if (static_cast<size_t>(indice) < itens) return 0;
  // Growth roughly doubles: item 0 makes room for 4, item 4 for 8. With a maximum of 5, item 4
  // gets room for 5 instead. The caller has checked that the index is below the maximum, so the
  // clamp still leaves room for it.
  uint64_t novos = indice < 2 ? 4 : static_cast<uint64_t>(indice) * 2;
  if (novos > static_cast<uint64_t>(maximo)) novos = static_cast<uint64_t>(maximo);
  // The product is taken in 64 bits and checked before it is narrowed to uint32_t for the
  // allocator.
  if (novos * static_cast<uint64_t>(largura) > kMaiorBloco) return WS_ERRO_MEMORIA;
  uint8_t *novo = static_cast<uint8_t *>(
      QD_REALLOC(bloco, static_cast<uint32_t>(novos * static_cast<uint64_t>(largura))));
  if (novo == nullptr) return WS_ERRO_MEMORIA;
  const size_t usado = static_cast<size_t>(indice) * static_cast<size_t>(largura);
  // Everything from the new item on is cleared, because pointer slots must start as null: Destino
  // frees what a slot holds and WsProximoRegistro reuses it.
  memset(novo + usado, 0, QD_MemSize(novo) - usado);
  WsGravaPonteiro(onde, novo);
  return 0;
}

// The slot of the element's next item; *indice its position (0 for single elements).
int ProximoSlot(const WS_ELEMENTO *e, uint8_t *base, uint8_t **slot, int32_t *indice) {
  int rc = WsValidaElemento(e);
  if (rc != 0) return rc;
  *indice = 0;
  if (e->repeticao == WS_REPETE_NAO) {
    *slot = base + e->deslocamento;
    return 0;
  }
  const int32_t contagem = WsLeInt32(base + e->deslocContador);
  const int32_t maximo = WsMaximoRepeticoes(e);
  // A negative count is refused like a full array, as it would give an address before the array.
  if (contagem < 0 || contagem >= maximo) {
    WS_Trace(0, "WEBSVC", "Erro - Quantidade maxima de elementos (%d) excedida - Campo (%s)",
             maximo, e->nome);
    return WS_ERRO_REPETICAO;
  }
  if (e->repeticao == WS_REPETE_PONTEIRO) {
    // Growing may move the block, so the slot address is worked out only after both blocks have
    // room.
    if ((rc = CresceBloco(base + e->deslocamento, contagem, e->tamanho, maximo)) != 0) return rc;
    if (e->deslocTamanhos >= 0 &&
        (rc = CresceBloco(base + e->deslocTamanhos, contagem,
                          static_cast<int32_t>(sizeof(int32_t)), maximo)) != 0)
      return rc;
    *slot = static_cast<uint8_t *>(WsLePonteiro(base + e->deslocamento)) +
            static_cast<size_t>(contagem) * static_cast<size_t>(e->tamanho);
  } else {
    *slot = base + e->deslocamento + static_cast<size_t>(contagem) * static_cast<size_t>(e->tamanho);
  }
  // Raised only once the slot exists: an error above leaves the count as it was, and the next try
  // asks for the same position.
  WsGravaInt32(base + e->deslocContador, contagem + 1);
  *indice = contagem;
  return 0;
}

// Records a value's length if the table has a place for it. Call it after ProximoSlot, which
// allocates the block of lengths that a pointer array is indexed into here.
void GravaTamanho(const WS_ELEMENTO *e, uint8_t *base, int32_t indice, int32_t tamanho) {
  if (e->deslocTamanhos < 0) return;
  uint8_t *p = base + e->deslocTamanhos;
  if (e->repeticao == WS_REPETE_PONTEIRO) p = static_cast<uint8_t *>(WsLePonteiro(p));
  if (e->repeticao != WS_REPETE_NAO) p += static_cast<size_t>(indice) * sizeof(int32_t);
  WsGravaInt32(p, tamanho);
}

// Where a value of `tamanho` bytes goes: the slot itself, or a fresh block in its pointer
// (an earlier value of a single element is released first).
int Destino(const WS_ELEMENTO *e, uint8_t *slot, size_t tamanho, uint8_t **destino) {
  if (!WsPorPonteiro(e)) {
    *destino = slot;
    return 0;
  }
  if (tamanho > kMaiorBloco) return WS_ERRO_MEMORIA;
  // The new block is obtained before the old one is released, so a failed allocation leaves the
  // earlier value in place.
  uint8_t *bloco = static_cast<uint8_t *>(QD_MALLOC(static_cast<uint32_t>(tamanho)));
  if (bloco == nullptr) return WS_ERRO_MEMORIA;
  // Group records come from here too, and the readers expect those to start zeroed.
  memset(bloco, 0, tamanho);
  QD_FREE(WsLePonteiro(slot));
  WsGravaPonteiro(slot, bloco);
  *destino = bloco;
  return 0;
}

int GuardaBytes(const WS_ELEMENTO *e, uint8_t *base, const uint8_t *dados, size_t tamanho) {
  const bool texto = WsTipoBase(e) == WS_VALOR_TEXTO;
  const int32_t limite = WsLimiteValor(e);
  // A text without a stored length gives up one byte to its NUL, since nothing else marks its end.
  // With a limit of 10 it takes 9 characters; with a length field it takes all 10. A limit of 1
  // keeps its single byte for the text.
  const int32_t nul = texto && e->deslocTamanhos < 0 && limite >= 2 ? 1 : 0;
  // Checked before a slot is taken, so a value that is too long adds no item to an array.
  if (tamanho > static_cast<size_t>(limite) - nul) {
    WS_Trace(0, "WEBSVC",
             "Erro XML CopiaResp - Tamanho recebido (%zu + %d) maior que o maximo permitido (%d) - "
             "Campo (%s)",
             tamanho, nul, limite, e->nome);
    return WS_ERRO_TAMANHO;
  }
  uint8_t *slot = nullptr;
  int32_t indice = 0;
  int rc = ProximoSlot(e, base, &slot, &indice);
  if (rc != 0) return rc;
  uint8_t *destino = nullptr;
  // The extra byte holds the NUL of an allocated text and keeps the request above zero for an
  // empty value. For an in-place slot the size is ignored.
  if ((rc = Destino(e, slot, tamanho + 1, &destino)) != 0) return rc;
  if (tamanho > 0) memcpy(destino, dados, tamanho);
  // Texts end with a NUL where there is room for it (always in an allocated block).
  if (texto && (WsPorPonteiro(e) || tamanho < static_cast<size_t>(e->capacidade)))
    destino[tamanho] = '\0';
  GravaTamanho(e, base, indice, static_cast<int32_t>(tamanho));
  return 0;
}

// Common end of all integer and boolean stores. The length recorded, where the table has one, is
// always 4.
int GuardaInt32(const WS_ELEMENTO *e, uint8_t *base, int32_t valor) {
  uint8_t *slot = nullptr;
  int32_t indice = 0;
  int rc = ProximoSlot(e, base, &slot, &indice);
  if (rc != 0) return rc;
  uint8_t *destino = nullptr;
  if ((rc = Destino(e, slot, sizeof(int32_t), &destino)) != 0) return rc;
  WsGravaInt32(destino, valor);
  GravaTamanho(e, base, indice, static_cast<int32_t>(sizeof(int32_t)));
  return 0;
}

// Traces at most 64 characters of the refused text, which need not end in a NUL. ERANGE becomes
// the size error, anything else the value error.
int ErroInteiro(const WS_ELEMENTO *e, const char *texto, size_t tamanho, int erro) {
  WS_Trace(0, "WEBSVC", "Erro XML CopiaResp - Valor de campo INT invalido (%.*s) - se_rc=<%d> - Campo (%s)",
           static_cast<int>(tamanho > 64 ? 64 : tamanho), texto, erro, e->nome);
  return erro == ERANGE ? WS_ERRO_TAMANHO : WS_ERRO_VALOR;
}

}  // namespace

int WsGuardaTexto(const WS_ELEMENTO *e, uint8_t *base, const char *texto, size_t tamanho) {
  if (e->tipo != WS_ELEM_BINARIO)
    return GuardaBytes(e, base, reinterpret_cast<const uint8_t *>(texto), tamanho);
  const unsigned char *origem = reinterpret_cast<const unsigned char *>(texto);
  size_t preciso = 0;
  // A first pass without an output buffer checks the characters and answers the room needed, so
  // "buffer too small" is the expected result here.
  int rc = mbedtls_base64_decode(nullptr, 0, &preciso, origem, tamanho);
  if (rc != 0 && rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) {
    WS_Trace(0, "WEBSVC", "Erro XML CopiaResp - Base64 invalido (%d) - Campo (%s)", rc, e->nome);
    return rc + WS_BASE_TLS;
  }
  if (preciso > kMaiorBloco) return WS_ERRO_MEMORIA;
  uint8_t *bytes = static_cast<uint8_t *>(QD_MALLOC(static_cast<uint32_t>(preciso)));
  if (bytes == nullptr) return WS_ERRO_MEMORIA;
  size_t decodificados = 0;
  rc = mbedtls_base64_decode(bytes, preciso, &decodificados, origem, tamanho);
  if (rc == 0) {
    // The capacity applies to the decoded bytes, not to the base64: 10 bytes fit a capacity of 10
    // though they arrive as 16 characters. GuardaBytes copies them, so the temporary block is
    // freed on both paths.
    rc = GuardaBytes(e, base, bytes, decodificados);
  } else {
    WS_Trace(0, "WEBSVC", "Erro XML CopiaResp - Base64 invalido (%d) - Campo (%s)", rc, e->nome);
    rc += WS_BASE_TLS;
  }
  QD_FREE(bytes);
  return rc;
}

int WsGuardaInteiro(const WS_ELEMENTO *e, uint8_t *base, int64_t valor) {
  if (valor < INT32_MIN || valor > INT32_MAX) {
    char texto[24];
    const int n = snprintf(texto, sizeof texto, "%lld", static_cast<long long>(valor));
    return ErroInteiro(e, texto, static_cast<size_t>(n), ERANGE);
  }
  return GuardaInt32(e, base, static_cast<int32_t>(valor));
}

int WsGuardaBooleano(const WS_ELEMENTO *e, uint8_t *base, bool valor) {
  return GuardaInt32(e, base, valor ? 1 : 0);
}

int WsGuardaTextoInteiro(const WS_ELEMENTO *e, uint8_t *base, const char *texto, size_t tamanho) {
  size_t i = 0;
  const bool negativo = tamanho > 0 && texto[0] == '-';
  // The sign is taken off by hand because from_chars reads no sign into an unsigned number. A
  // second sign, as in "+-5", therefore fails as invalid, and so does a sign alone.
  if (tamanho > 0 && (texto[0] == '-' || texto[0] == '+')) i = 1;
  if (i == tamanho) return ErroInteiro(e, texto, tamanho, EINVAL);
  uint64_t digitos = 0;
  const auto lido = std::from_chars(texto + i, texto + tamanho, digitos);
  // Digits worth more than any 32-bit value are out of range even when other characters follow.
  if (lido.ec == std::errc::result_out_of_range ||
      (lido.ec == std::errc() && digitos > static_cast<uint64_t>(INT32_MAX) + 1))
    return ErroInteiro(e, texto, tamanho, ERANGE);
  if (lido.ec != std::errc() || lido.ptr != texto + tamanho)
    return ErroInteiro(e, texto, tamanho, EINVAL);
  int64_t valor = static_cast<int64_t>(digitos);
  valor = negativo ? -valor : valor;
  // The earlier check lets 2147483648 through because its negative is INT32_MIN. Without the minus
  // it is refused here.
  if (valor > INT32_MAX) return ErroInteiro(e, texto, tamanho, ERANGE);
  return GuardaInt32(e, base, static_cast<int32_t>(valor));
}

int WsGuardaTextoBooleano(const WS_ELEMENTO *e, uint8_t *base, const char *texto,
                          size_t tamanho) {
  // The length is compared first, so the text needs no NUL and longer words don't match. "TRUE" is
  // accepted, "1" is not.
  if (tamanho == 4 && strncasecmp(texto, "true", 4) == 0) return GuardaInt32(e, base, 1);
  if (tamanho == 5 && strncasecmp(texto, "false", 5) == 0) return GuardaInt32(e, base, 0);
  WS_Trace(0, "WEBSVC", "Erro XML CopiaResp - Valor de campo BOOL invalido (%.*s) - Campo (%s)",
           static_cast<int>(tamanho > 64 ? 64 : tamanho), texto, e->nome);
  return WS_ERRO_VALOR;
}

// In-place groups use the slot itself. Pointer slots get a zeroed record of `tamanho` bytes from
// Destino, unless the slot already points to one.
int WsProximoRegistro(const WS_ELEMENTO *e, uint8_t *base, uint8_t **registro) {
  uint8_t *slot = nullptr;
  int32_t indice = 0;
  int rc = ProximoSlot(e, base, &slot, &indice);
  if (rc != 0) return rc;
  if (!WsPorPonteiro(e)) {
    *registro = slot;
    return 0;
  }
  // A single group met twice fills the record it already has.
  uint8_t *existente = static_cast<uint8_t *>(WsLePonteiro(slot));
  // New slots of a pointer array were zeroed by CresceBloco, so each new item there gets its own
  // record.
  if (existente != nullptr) {
    *registro = existente;
    return 0;
  }
  return Destino(e, slot, static_cast<size_t>(e->tamanho), registro);
}
