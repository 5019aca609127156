// The length headers of host messages: detect and wrap per header type, the shared extract and
// build steps, and the choice of the type.
//
// Every detect call starts from the first buffered byte: the engine calls again with more bytes
// after each answer 11, so a chain's part list is rebuilt on every call.

#include "cabecalhos.h"

#include <cstdio>
#include <cstring>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "cripqd.h"
#include "ebcdic.h"
#include "qd_byteorder.h"

namespace {

constexpr char kMsgMaior[] = "Msg maior que esperada";
constexpr char kMuitosFrames[] = "Muitos frames";
constexpr char kTrailerEbcdic[] = "QuillonarDextro";
// One "E", four digits and the 15 letters of the trailer make 20 bytes; the digits therefore sit
// at offsets 1 to 4, where LeValor looks for them.
constexpr uint32_t kCabecalhoEbcdic = 20;
constexpr uint8_t kTpdu[5] = {0x60, 0x00, 0x03, 0x00, 0x01};
constexpr uint32_t kCabecalhoTpdu = 2 + sizeof kTpdu;
constexpr uint32_t kCabecalhoRbp = 6;
constexpr uint8_t kMarcaRbp[2] = {0xD7, 0x4A};
constexpr uint32_t kCabecalhoAlg = 2;
constexpr uint16_t kBitQ = 0x8000, kBitControle = 0x4000, kBitMais = 0x2000;
// Bit 12 belongs neither to the flags nor to the length, so the largest length a type 6 or 7
// header can carry is 4095.
constexpr uint16_t kMascaraAlg = 0x0FFF;
// With its 2-byte header a full piece takes 1500 bytes, the same figure as QUADRO_LIMITE_RT.
constexpr uint32_t kPedacoRt = 1498;
constexpr uint32_t kMaxBinario = 0xFFFF;
// Must stay at least as large as QUADRO_MAX_DECIMAL, the widest header that TamanhoCabecalho lets
// through, because MontaCabecalho writes into a stack array of this size.
constexpr uint32_t kAreaCabecalho = 52;

struct Chaves {
  const CallbacksConexao *cb;
  bool inclui;
  uint32_t largura;
};

// Reads the switches afresh for each hook call. The handle must be the first member of a host
// connection, since the record is found by casting the handle's address. A zero or negative width
// becomes 0, which TamanhoCabecalho passes on as a refusal for types 2 and 3.
Chaves ChavesDe(GWP_Handle *h) {
  const CallbacksConexao *cb = CallbacksDaConexao(h);
  return {cb, cb->incluiCabecalho != 0, cb->largura > 0 ? (uint32_t)cb->largura : 0u};
}

void Avisa(CallbackTextoConexao cb, const char *texto) {
  if (cb) cb(texto);
}

// Header length of a single-frame type; 0 for a width the header area cannot hold.
uint32_t TamanhoCabecalho(uint8_t tipo, uint32_t largura) {
  switch (tipo) {
    case CABECALHO_DECIMAL:
      return largura <= QUADRO_MAX_DECIMAL ? largura : 0;
    case CABECALHO_BCD:
      return largura <= QUADRO_MAX_BCD ? largura : 0;
    case CABECALHO_TPDU:
      return kCabecalhoTpdu;
    case CABECALHO_EBCDIC:
      return kCabecalhoEbcdic;
    default:
      return 2;
  }
}

// Decimal value of n ASCII digits; false at any other character. Saturates far above any
// accepted length.
bool LeDecimal(const uint8_t *p, uint32_t n, uint64_t *valor) {
  if (!SoDigitos(p, n)) return false;
  if (n == 0) {
    *valor = 0;
    return true;
  }
  // The characters are known to be digits by now, so a failure here is taken as a number too large
  // to hold. The saturated value then fails the caller's size check instead of passing as a small
  // length.
  if (!LeDecimalFixo(reinterpret_cast<const char *>(p), n, valor)) *valor = UINT64_MAX;
  return true;
}

// The length value of a whole single-frame header; false for a malformed one.
bool LeValor(uint8_t tipo, const uint8_t *p, uint32_t n, uint64_t *valor) {
  switch (tipo) {
    case CABECALHO_BINARIO_MSB:
      *valor = QD_LoadUInt16Be(p);
      return true;
    case CABECALHO_BINARIO_LSB:
    case CABECALHO_SEM_ROTEADOR:
      *valor = QD_LoadUInt16Le(p);
      return true;
    case CABECALHO_DECIMAL:
      return LeDecimal(p, n, valor);
    case CABECALHO_BCD: {
      // Nibbles above 9 are taken as they come.
      uint64_t v = 0;
      // Each byte holds two digits, the high nibble first: 01 28 gives 1, then 1 * 100 + 2 * 10 +
      // 8 = 128. With at most 7 bytes the sum cannot overflow 64 bits.
      for (uint32_t i = 0; i < n; ++i) v = v * 100 + (p[i] >> 4) * 10 + (p[i] & 0x0F);
      *valor = v;
      return true;
    }
    case CABECALHO_TPDU: {
      const uint32_t v = QD_LoadUInt16Be(p);
      // The wire length counts the five bytes after it, so anything below 5 is impossible and
      // would wrap around in the subtraction.
      if (v < sizeof kTpdu) return false;
      *valor = v - sizeof kTpdu;
      return true;
    }
    case CABECALHO_EBCDIC: {
      uint8_t texto[kCabecalhoEbcdic];
      // The conversion works in place, so it runs on a copy and the received bytes stay as they
      // came.
      std::memcpy(texto, p, sizeof texto);
      ConverteDeEbcdic(texto, sizeof texto);
      return LeDecimal(texto + 1, 4, valor);
    }
    default:
      return false;
  }
}

// Sizes a frame from its header alone: once the header is there it answers 0 with the full
// framesize, even if the body has not arrived yet. For example, type 0 with bytes 00 66 and the
// includes-header switch on gives 102 - 2 = 100 message bytes at offset 2, in a frame of 102.
QD_STATUS DetectaSimples(uint8_t tipo, GWP_Handle *h, GWP_FrameInfo *info, const uint8_t *bytes,
                         uint32_t len) {
  const Chaves c = ChavesDe(h);
  const uint32_t cab = TamanhoCabecalho(tipo, c.largura);
  if (cab == 0) return QD_EINVAL;
  if (len < cab) {
    info->needed = cab - len;
    return QD_EAGAIN;
  }
  uint64_t valor = 0;
  if (!LeValor(tipo, bytes, cab, &valor)) return QUADRO_MALFORMADO;
  if (c.inclui) {
    // A length that counts the header cannot be smaller than the header; without this test the
    // subtraction would wrap to a huge value.
    if (valor < cab) return QUADRO_MALFORMADO;
    valor -= cab;
  }
  // The limit applies to the message without its header. It is tested on the 64-bit value, before
  // the casts to 32 bits below, which could otherwise cut an oversized decimal or BCD length down
  // to an acceptable one.
  if (valor > QUADRO_MAX_MSG) {
    Avisa(c.cb->mensagemOperador, kMsgMaior);
    Avisa(c.cb->auditoria, kMsgMaior);
    return QUADRO_MALFORMADO;
  }
  info->framesize = cab + (uint32_t)valor;
  info->msgoffset = cab;
  info->msgsize = (uint32_t)valor;
  return 0;
}

// There is no length to go by, so the message boundary is simply what has been buffered when the
// hook runs. With nothing buffered it asks for the handle's maximum, or QUADRO_MAX_MSG if none is
// set.
QD_STATUS DetectaSemCabecalho(GWP_Handle *h, GWP_FrameInfo *info, uint32_t len) {
  if (len == 0) {
    info->needed = h->maxlen ? h->maxlen : QUADRO_MAX_MSG;
    return QD_EAGAIN;
  }
  info->framesize = len;
  info->msgoffset = 0;
  info->msgsize = len;
  return 0;
}

// Types 4, 6 and 7: frames follow one another while their header says more follow.
QD_STATUS DetectaCadeia(uint8_t tipo, GWP_Handle *h, LeituraQuadro *lq, GWP_FrameInfo *info,
                        const uint8_t *bytes, uint32_t len) {
  if (!lq) return QD_EINVAL;
  const Chaves c = ChavesDe(h);
  const bool rbp = tipo == CABECALHO_RBP;
  const uint32_t cab = rbp ? kCabecalhoRbp : kCabecalhoAlg;
  lq->numPartes = 0;
  // Kept in 64 bits so that the sums compared with len cannot wrap.
  uint64_t pos = 0;
  uint32_t total = 0;
  for (;;) {
    if (len < pos + cab) {
      info->needed = (uint32_t)(pos + cab);
      return QD_EAGAIN;
    }
    const uint8_t *p = bytes + pos;
    uint32_t valor;
    bool mais;
    if (rbp) {
      if (p[0] != kMarcaRbp[0] || p[1] != kMarcaRbp[1] || p[5] != 0) return QUADRO_MALFORMADO;
      valor = QD_LoadUInt16Be(p + 2);
      mais = p[4] != 0;
    } else {
      const uint16_t w = QD_LoadUInt16Be(p);
      // Overwritten at each header, so after a chain the flags are those of its last part.
      lq->flagQ = (w & kBitQ) ? 1 : 0;
      lq->flagControle = (w & kBitControle) ? 1 : 0;
      valor = w & kMascaraAlg;
      mais = (w & kBitMais) != 0;
    }
    // The flags stay out of the count: only the length field counts the header.
    if (c.inclui) {
      if (valor < cab) return QUADRO_MALFORMADO;
      valor -= cab;
    }
    if (len < pos + cab + valor) {
      info->needed = (uint32_t)(pos + cab + valor);
      return QD_EAGAIN;
    }
    // Tested before the store, because index 80 would lie outside partes. A chain of exactly 80
    // parts passes; the 81st is refused once it has fully arrived.
    if (lq->numPartes >= QUADRO_MAX_PARTES) {
      if (rbp) return QUADRO_MALFORMADO;
      Avisa(c.cb->auditoria, kMuitosFrames);
      return QUADRO_MUITAS_PARTES;
    }
    lq->partes[lq->numPartes++] = {cab + valor, cab, valor};
    total += valor;
    pos += cab + valor;
    if (!mais) break;
  }
  // The frame size covers all parts with their headers, while msgsize is the sum of the messages
  // alone. In a chain of several parts the message is therefore not one contiguous run from
  // msgoffset, and the part list is needed to extract it.
  info->framesize = (uint32_t)pos;
  info->msgoffset = cab;
  info->msgsize = total;
  return 0;
}

// ---- Wrap --------------------------------------------------------------------------------

QD_STATUS AnexaCabecalho(GWP_Buffer *out, const uint8_t *cab, uint32_t ncab,
                         const GWP_Buffer *body, GWP_FrameInfo *info) {
  const uint32_t len = GWP_BufferDataLen(body);
  QD_STATUS st = GWP_BufferAppend2(out, cab, ncab, GWP_BufferData(body), len);
  if (st) return st;
  info->framesize = ncab + len;
  info->msgoffset = ncab;
  info->msgsize = len;
  return 0;
}

// Type 7 above 1500 bytes: pieces of 1498 bytes, the last carrying the rest, each behind its
// own length and without flag bits.
QD_STATUS EnvolvePedacos(GWP_Buffer *out, const GWP_Buffer *body, bool inclui,
                         GWP_FrameInfo *info) {
  const uint8_t *m = GWP_BufferData(body);
  const uint32_t len = GWP_BufferDataLen(body);
  // Rounds up: 1501 bytes give 1500 / 1498 + 1 = 2 pieces, of 1498 and 3 bytes, and 2996 bytes
  // give exactly 2 full ones. The caller sends only messages above 1500 bytes here, so len - 1
  // cannot wrap.
  const uint32_t pedacos = (len - 1) / kPedacoRt + 1;
  // Room for all pieces and headers is reserved first, so that a lack of memory shows before any
  // piece has been written.
  QD_STATUS st = GWP_BufferEnsure(out, 0, len + pedacos * kCabecalhoAlg);
  if (st) return st;
  uint32_t pos = 0;
  while (pos < len) {
    const uint32_t resto = len - pos;
    const uint32_t n = resto > kPedacoRt ? kPedacoRt : resto;
    uint8_t cab[kCabecalhoAlg];
    // At most 1498 + 2 = 1500, so the value stays within the 12 length bits and leaves the flag
    // bits clear.
    QD_PutUInt16Be(cab, (uint16_t)(n + (inclui ? kCabecalhoAlg : 0)));
    st = GWP_BufferAppend2(out, cab, sizeof cab, m + pos, n);
    if (st) return st;
    pos += n;
  }
  info->framesize = len + pedacos * kCabecalhoAlg;
  info->msgoffset = kCabecalhoAlg;
  info->msgsize = len;
  return 0;
}

// Writes the header into cab; QD_EMSGSIZE when the value does not fit the header, 22 for a
// width the header area cannot hold.
QD_STATUS MontaCabecalho(uint8_t tipo, const Chaves &c, uint32_t len, uint8_t *cab,
                         uint32_t *ncab) {
  const uint32_t tam = TamanhoCabecalho(tipo, c.largura);
  if (tam == 0 && tipo != CABECALHO_NENHUM) return QD_EINVAL;
  const uint64_t v = (uint64_t)len + (c.inclui ? tam : 0);
  char texto[kAreaCabecalho + 1];
  *ncab = tam;
  switch (tipo) {
    case CABECALHO_BINARIO_MSB:
    case CABECALHO_RBP:
    case CABECALHO_ALG:
    case CABECALHO_RT:
      // Types 6 and 7 have only 12 bits for the length. A value of 4096 would be read back as 0,
      // and one of 8192 would set the more-follows bit.
      if (v > (tipo == CABECALHO_BINARIO_MSB || tipo == CABECALHO_RBP ? kMaxBinario
                                                                        : kMascaraAlg))
        return QD_EMSGSIZE;
      if (tipo == CABECALHO_RBP) {
        *ncab = kCabecalhoRbp;
        const uint8_t rbp[kCabecalhoRbp] = {kMarcaRbp[0], kMarcaRbp[1], 0, 0, 0, 0};
        std::memcpy(cab, rbp, sizeof rbp);
        QD_PutUInt16Be(cab + 2, (uint16_t)v);
      } else {
        QD_PutUInt16Be(cab, (uint16_t)v);
      }
      return 0;
    case CABECALHO_BINARIO_LSB:
    case CABECALHO_SEM_ROTEADOR:
      if (v > kMaxBinario) return QD_EMSGSIZE;
      QD_PutUInt16Le(cab, (uint16_t)v);
      return 0;
    case CABECALHO_TPDU:
      // The five fixed bytes are added on top of v, mirroring LeValor. A message of 100 bytes with
      // the includes-header switch on is written as 100 + 7 + 5 = 112, and reading takes off 5 and
      // then 7 again.
      if (v + sizeof kTpdu > kMaxBinario) return QD_EMSGSIZE;
      QD_PutUInt16Be(cab, (uint16_t)(v + sizeof kTpdu));
      std::memcpy(cab + 2, kTpdu, sizeof kTpdu);
      return 0;
    case CABECALHO_DECIMAL:
    case CABECALHO_BCD: {
      const uint32_t digitos = tipo == CABECALHO_DECIMAL ? tam : 2 * tam;
      // The width is only a minimum for snprintf, so an oversized value prints more digits and the
      // returned count exposes it. A length of 128 in a 2-byte BCD field prints as "0128" and is
      // packed as 01 28.
      const int n = std::snprintf(texto, sizeof texto, "%0*llu", (int)digitos,
                                  (unsigned long long)v);
      if (n != (int)digitos) return QD_EMSGSIZE;  // a length with more digits than the field
      if (tipo == CABECALHO_DECIMAL) {
        std::memcpy(cab, texto, tam);
      } else {
        for (uint32_t i = 0; i < tam; ++i)
          cab[i] = (uint8_t)((texto[2 * i] - '0') << 4 | (texto[2 * i + 1] - '0'));
      }
      return 0;
    }
    case CABECALHO_EBCDIC: {
      // "E%04u" would print a fifth digit and shift the trailer.
      if (v > 9999) return QD_EMSGSIZE;
      std::snprintf(texto, sizeof texto, "E%04u%s", (unsigned)v, kTrailerEbcdic);
      // Copies exactly the 20 characters, leaving out the terminating NUL; the conversion to
      // EBCDIC then runs in place on the header.
      std::memcpy(cab, texto, kCabecalhoEbcdic);
      ConverteParaEbcdic(cab, kCabecalhoEbcdic);
      return 0;
    }
    // TamanhoCabecalho answers 2 for this type through its default case, so the length must be put
    // back to 0 here or two unset bytes would precede the message.
    case CABECALHO_NENHUM:
      *ncab = 0;
      return 0;
    default:
      return QD_EINVAL;
  }
}

QD_STATUS Envolve(uint8_t tipo, GWP_Handle *h, GWP_FrameInfo *info, GWP_Buffer *out,
                  const GWP_Buffer *body) {
  const Chaves c = ChavesDe(h);
  const uint32_t len = GWP_BufferDataLen(body);
  // Pieces are used only above 1500 message bytes; a message of exactly 1500 still goes out behind
  // a single header.
  if (tipo == CABECALHO_RT && len > QUADRO_LIMITE_RT) return EnvolvePedacos(out, body, c.inclui, info);
  uint8_t cab[kAreaCabecalho];
  uint32_t ncab = 0;
  QD_STATUS st = MontaCabecalho(tipo, c, len, cab, &ncab);
  if (st) return st;
  return AnexaCabecalho(out, cab, ncab, body, info);
}

// The hook signature has no room for a header type, so each type gets its own instance with the
// type fixed at compile time. Only the chain types touch the user argument, which must then point
// to a LeituraQuadro; a null one is refused in DetectaCadeia.
template <uint8_t Tipo>
QD_STATUS DetectaTipo(GWP_Handle *h, void *user, GWP_FrameInfo *info, const uint8_t *bytes,
                      uint32_t len) {
  if (!h || !info || (len && !bytes)) return QD_EINVAL;
  if constexpr (Tipo == CABECALHO_NENHUM)
    return DetectaSemCabecalho(h, info, len);
  else if constexpr (Tipo == CABECALHO_RBP || Tipo == CABECALHO_ALG || Tipo == CABECALHO_RT)
    return DetectaCadeia(Tipo, h, static_cast<LeituraQuadro *>(user), info, bytes, len);
  else
    return DetectaSimples(Tipo, h, info, bytes, len);
}

template <uint8_t Tipo>
QD_STATUS EnvolveTipo(GWP_Handle *h, void *, GWP_FrameInfo *info, GWP_Buffer *out,
                      const GWP_Buffer *body) {
  if (!h || !info || !out || !body) return QD_EINVAL;
  return Envolve(Tipo, h, info, out, body);
}

struct HooksTipo {
  uint8_t tipo;
  GWP_FrameDetectHook detecta;
  GWP_FrameWrapHook envolve;
};

template <uint8_t Tipo>
constexpr HooksTipo Hooks() {
  return {Tipo, DetectaTipo<Tipo>, EnvolveTipo<Tipo>};
}

// A new header type needs an entry here as well as its cases in TamanhoCabecalho, LeValor and
// MontaCabecalho; without the entry HooksCabecalho refuses it.
constexpr HooksTipo kHooks[] = {
    Hooks<CABECALHO_BINARIO_MSB>(), Hooks<CABECALHO_BINARIO_LSB>(), Hooks<CABECALHO_DECIMAL>(),
    Hooks<CABECALHO_BCD>(),         Hooks<CABECALHO_RBP>(),         Hooks<CABECALHO_TPDU>(),
    Hooks<CABECALHO_ALG>(),         Hooks<CABECALHO_RT>(),          Hooks<CABECALHO_SEM_ROTEADOR>(),
    Hooks<CABECALHO_EBCDIC>(),      Hooks<CABECALHO_NENHUM>(),
};

}  // namespace

// Needed before each receive call: the single-frame detect hooks leave numPartes alone, and
// ExtraiMsgCabecalho takes any non-zero count as a chain, so a count left from an earlier call
// would misread the next frame.
extern "C" void IniciaLeituraQuadro(LeituraQuadro *leitura, uint32_t tempoLimite) {
  std::memset(leitura, 0, sizeof *leitura);
  leitura->tempoLimite = tempoLimite;
  leitura->capacidade = QUADRO_MAX_PARTES;
}

// Either output pointer may be null when only one hook is wanted. For an unknown type both outputs
// are left untouched.
extern "C" QD_STATUS HooksCabecalho(uint8_t tipo, GWP_FrameDetectHook *detecta,
                                   GWP_FrameWrapHook *envolve) {
  for (const HooksTipo &t : kHooks) {
    if (t.tipo != tipo) continue;
    if (detecta) *detecta = t.detecta;
    if (envolve) *envolve = t.envolve;
    return 0;
  }
  return QD_EINVAL;
}

extern "C" QD_STATUS ExtraiMsgCabecalho(GWP_Handle *h, void *user, GWP_Buffer *dst,
                                        GWP_Buffer *meta, GWP_Buffer *ctrl, GWP_FrameInfo *info,
                                        const uint8_t *data) {
  if (!h || !dst || !info || (info->framesize && !data)) return QD_EINVAL;
  const CallbacksConexao *cb = CallbacksDaConexao(h);
  const LeituraQuadro *lq = static_cast<const LeituraQuadro *>(user);
  const bool cadeia = lq && lq->numPartes > 0;
  // A single frame without envelope already lies in one run inside data, so it needs no
  // intermediate copy.
  if (!cadeia && !cb->envelope) return GWP_DefaultFrameExtract(h, user, dst, meta, ctrl, info, data);
  // The message is put together apart (a wiping buffer: it may hold card data), unwrapped
  // there, then handed over as the default extraction would, cut to the caller's room.
  GWP_Buffer msg;
  GWP_BufferInit(&msg);
  QD_STATUS st = 0;
  if (cadeia) {
    if (lq->numPartes > QUADRO_MAX_PARTES) return QD_EINVAL;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < lq->numPartes && st == 0; ++i) {
      const ParteQuadro &p = lq->partes[i];
      // The sums are made in 64 bits so that they cannot wrap, and the test precedes the append so
      // that no byte beyond the frame is read.
      if (p.cabecalho + (uint64_t)p.mensagem > p.total || pos + p.total > info->framesize) {
        st = QUADRO_MALFORMADO;  // not the parts of this frame
        break;
      }
      st = GWP_BufferAppend(&msg, data + pos + p.cabecalho, p.mensagem);
      pos += p.total;
    }
  } else {
    st = GWP_BufferAppend(&msg, data + info->msgoffset, info->msgsize);
  }
  if (st == 0) {
    uint32_t len = GWP_BufferDataLen(&msg);
    if (cb->envelope) {
      int32_t encontrado = 0;
      len = CripQdDecodifica(GWP_BufferData(&msg), len, &encontrado);
    }
    // The default extraction now reads from the joined buffer instead of the frame, so it gets a
    // copy of the info whose message starts at offset 0.
    GWP_FrameInfo junto = *info;
    junto.msgoffset = 0;
    junto.msgsize = len;
    st = GWP_DefaultFrameExtract(h, user, dst, meta, ctrl, &junto, GWP_BufferData(&msg));
    // The caller sees the length of the joined, unwrapped message, not the count the detect hook
    // derived from the headers.
    info->msgsize = len;
  }
  GWP_BufferFree(&msg);
  return st;
}

extern "C" QD_STATUS MontaMsgCabecalho(GWP_Handle *h, void *, void *, GWP_Buffer *out,
                                       const GWP_Buffer *msg, const GWP_Buffer *,
                                       const GWP_Buffer *) {
  if (!h || !out) return QD_EINVAL;
  if (!msg) return 0;
  const uint32_t len = GWP_BufferDataLen(msg);
  if (!CallbacksDaConexao(h)->envelope) return GWP_BufferAppend(out, GWP_BufferData(msg), len);
  // The envelope is built in place in the free tail of out, so the room for the message plus 64
  // bytes must exist before the copy. The length CripQdCodifica returns is what gets committed.
  QD_STATUS st = GWP_BufferEnsure(out, 0, len + 64);
  if (st) return st;
  uint8_t *cauda = GWP_BufferTail(out);
  if (len) std::memcpy(cauda, GWP_BufferData(msg), len);
  return GWP_BufferCommit(out, CripQdCodifica(cauda, len, 1));
}

// ---- Choice --------------------------------------------------------------------------------

extern "C" void EscolheCabecalho(const EntradaCabecalho *e, EscolhaCabecalho *s) {
  std::memset(s, 0, sizeof *s);
  s->tls = e->tls;
  s->criptoGateway = e->criptoGateway;
  const int32_t campo = e->tipoCampoTamanho;
  // Other field types, 9 for instance, fall back to type 0; they are not taken as header types
  // directly.
  const bool campoDireto = campo == CABECALHO_BINARIO_MSB || campo == CABECALHO_BINARIO_LSB ||
                           campo == CABECALHO_DECIMAL || campo == CABECALHO_BCD ||
                           campo == CABECALHO_NENHUM;
  uint8_t tipo = campoDireto ? (uint8_t)campo : CABECALHO_BINARIO_MSB;
  if (e->modos & MODO_ROTEADOR_RBP) {
    tipo = CABECALHO_RBP;
    s->tls = 0;
  } else if ((e->modos & MODO_TCPIP_DIRETO) || e->tls) {
    if (e->rede == REDE_CABECALHO_EBCDIC && e->habilitaInclusaoHeader) {
      tipo = CABECALHO_EBCDIC;
      s->tls = 0;
    } else {
      // The only branch that can turn this switch on; elsewhere it keeps the 0 from the memset.
      s->incluiCabecalho = e->incluiTamanhoTotal ? 1 : 0;
    }
  } else if (!e->existeCabecalho) {
    tipo = CABECALHO_NENHUM;
  } else {
    // With both router flags set, ALG wins over RT, and the LH format overrides both.
    const uint32_t roteador = e->modos & (MODO_ROTEADOR_ALG | MODO_ROTEADOR_RT);
    if (roteador) {
      if (e->formatoLH)
        tipo = CABECALHO_BINARIO_LSB;
      else
        tipo = (roteador & MODO_ROTEADOR_ALG) ? CABECALHO_ALG : CABECALHO_RT;
      s->criptoGateway = 0;
    } else {
      tipo = campo == 4 ? CABECALHO_BINARIO_LSB : CABECALHO_SEM_ROTEADOR;
    }
    // Runs after the router choice and replaces its type, but a gateway encryption switched off
    // there stays off.
    if (e->tcpIpDireto) {
      if (e->incluiTpduPadrao) {
        tipo = CABECALHO_TPDU;
        s->criptoGateway = 0;
      } else {
        tipo = CABECALHO_BINARIO_MSB;
      }
    }
  }
  s->tipo = tipo;
  s->largura = e->tamanhoCampoTamanho;
  s->limiteEnvio = tipo == CABECALHO_RT ? (int32_t)QUADRO_LIMITE_RT : 0;
  // Taken from the output field rather than the input, because the branches above may have
  // switched gateway encryption off.
  s->envelope = s->criptoGateway ? 1 : 0;
}
