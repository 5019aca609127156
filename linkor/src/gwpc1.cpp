// GWPC1: X25519 key agreement in the GWP handshake, AES-128-GCM on every frame body after it.

#include "gwpc1.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/entropy.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <initializer_list>

#include "qd_mem.h"

namespace {

// Own flags.
constexpr uint8_t kParFeito = 0x01;
constexpr uint8_t kChaveEnviada = 0x02;
// The peer's public key has been stored; a later one is ignored.
constexpr uint8_t kChavePar = 0x04;
constexpr uint8_t kSessao = 0x08;
// Our public key is the larger of the two, which settles the direction byte of the nonces.
constexpr uint8_t kMaior = 0x10;
constexpr uint8_t kEnviaIv = 0x20;
constexpr uint8_t kDerivaHmac = 0x40;

constexpr uint8_t kPersonalizacao[8] = {0x47, 0x57, 0x50, 0x20, 0x46, 0x54, 0x57, 0x00};
// The derivation constant as the program keeps it; its second half goes in first.
constexpr uint8_t kConstante[8] = {0x5d, 0x13, 0xc8, 0xe2, 0xa7, 0x4b, 0x96, 0xf0};
constexpr uint32_t kTamTag = 16;

// One instance per registration, owned by the handle once GWP_PluginAdd accepts it. The plugin
// functions cast the base pointer back to this type, so base must stay the first member.
struct GwpC1 {
  GWP_CipherPlugin base;  // first: the engine sees only this
  mbedtls_entropy_context entropia;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ecp_group grupo;
  mbedtls_mpi privada;
  mbedtls_ecp_point publica;
  mbedtls_ecp_point publicaPar;
  mbedtls_mpi segredo;
  mbedtls_gcm_context gcm;
  mbedtls_md_type_t digest;
  uint8_t estado;
  uint8_t estrito;    // the peer must encipher from now on
  uint8_t ivAceito;   // a counter was accepted
  uint64_t ultimoIv;  // the last counter accepted
};

QD_STATUS CodigoBiblioteca(int r) {
  if (r == MBEDTLS_ERR_MPI_ALLOC_FAILED || r == MBEDTLS_ERR_ECP_ALLOC_FAILED) return GWPC1_ENOMEM;
  return GWPC1_EBIBLIOTECA;
}

// The contexts release their own memory before the block that holds them is wiped and freed. It
// also serves as the type mark that GwpC1DoHandle compares.
void Libera(GWP_CipherPlugin *p) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  mbedtls_gcm_free(&c->gcm);
  mbedtls_mpi_free(&c->segredo);
  mbedtls_ecp_point_free(&c->publicaPar);
  mbedtls_ecp_point_free(&c->publica);
  mbedtls_mpi_free(&c->privada);
  mbedtls_ecp_group_free(&c->grupo);
  mbedtls_ctr_drbg_free(&c->drbg);
  mbedtls_entropy_free(&c->entropia);
  QD_MemFreeEx(c, QD_MEM_WIPE, 0);
}

// Makes the key pair once. Responde and GwpC1DefineChavePrivada call it too, so it returns at once
// when the pair exists; the flag is set only after every step has worked.
QD_STATUS Inicia(GWP_CipherPlugin *p, GWP_Handle *) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  if (c->estado & kParFeito) return 0;
  int r = mbedtls_ctr_drbg_seed(&c->drbg, mbedtls_entropy_func, &c->entropia, kPersonalizacao,
                                sizeof kPersonalizacao);
  if (r == 0) r = mbedtls_ecp_group_load(&c->grupo, MBEDTLS_ECP_DP_CURVE25519);
  if (r == 0)
    r = mbedtls_ecdh_gen_public(&c->grupo, &c->privada, &c->publica, mbedtls_ctr_drbg_random,
                                &c->drbg);
  // Only X of the peer's point is ever received; Z = 1 makes it a valid affine point for the
  // multiplication.
  if (r == 0) r = mbedtls_mpi_lset(&c->publicaPar.Z, 1);
  if (r) return CodigoBiblioteca(r);
  c->estado |= kParFeito;
  return 0;
}

// The key travels as X in big-endian order, the order in which Responde reads the peer's. An item
// already in the buffer counts as sent.
QD_STATUS Oferta(GWP_CipherPlugin *p, GWP_Buffer *saida) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  uint8_t chave[GWPC1_TAM_CHAVE];
  int r = mbedtls_mpi_write_binary(&c->publica.X, chave, sizeof chave);
  if (r) return CodigoBiblioteca(r);
  QD_STATUS st = GWP_MetaAdd(saida, GWPC1_ITEM_CHAVE, GWP_LEN_NUL, chave, sizeof chave);
  if (st && st != QD_EEXIST) return st;
  c->estado |= kChaveEnviada;
  return 0;
}

// The session key from the shared secret; the work area is wiped whatever happens.
QD_STATUS Deriva(GwpC1 *c) {
  const int cmp = mbedtls_mpi_cmp_abs(&c->publica.X, &c->publicaPar.X);
  // Equal keys would give both ends the same direction byte, so no session is made.
  if (cmp == 0) return GWPC1_EBIBLIOTECA;
  uint8_t area[64];
  // The first half of the area takes the 32-byte secret, which keys the HMAC; the second takes the
  // digest, whose first 16 bytes become the AES-128 key.
  int r = mbedtls_ecdh_compute_shared(&c->grupo, &c->segredo, &c->publicaPar, &c->privada,
                                      mbedtls_ctr_drbg_random, &c->drbg);
  if (r == 0) r = mbedtls_mpi_write_binary(&c->segredo, area, 32);
  if (r == 0) {
    uint8_t entrada[8];
    std::memcpy(entrada, kConstante + 4, 4);
    std::memcpy(entrada + 4, kConstante, 4);
    r = mbedtls_md_hmac(mbedtls_md_info_from_type(c->digest), area, 32, entrada, sizeof entrada,
                        area + 32);
  }
  if (r == 0) r = mbedtls_gcm_setkey(&c->gcm, MBEDTLS_CIPHER_ID_AES, area + 32, 128);
  mbedtls_platform_zeroize(area, sizeof area);
  mbedtls_mpi_free(&c->segredo);
  if (r) return CodigoBiblioteca(r);
  if (cmp > 0)
    c->estado |= kMaior;
  else
    c->estado &= (uint8_t)~kMaior;
  c->estado |= kSessao;
  // From here on the plugin declares that it can encrypt and decrypt, which needs the session key
  // just set.
  c->base.flags = GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT;
  return 0;
}

// Handles both roles. The side that offered first finds its key already sent, derives the session
// and returns 0. The other side derives too, but still has to send its own key, so it adds the
// offer and returns GWPC1_EINCOMPLETO; its next call returns 0.
QD_STATUS Responde(GWP_CipherPlugin *p, GWP_Handle *h, const GWP_Buffer *recebido,
                   GWP_Buffer *saida) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  QD_STATUS st = Inicia(p, h);
  if (st) return st;
  // Taken before Oferta sets the flag, since both later decisions depend on the state at entry.
  const bool devoEnviar = !(c->estado & kChaveEnviada);
  const uint8_t *valor = nullptr;
  uint32_t tam = 0;
  st = GWP_MetaGet(recebido, GWPC1_ITEM_CHAVE, GWP_LEN_NUL, &valor, &tam);
  if (st == 0 && tam == GWPC1_TAM_CHAVE && !(c->estado & kChavePar)) {
    int r = mbedtls_mpi_read_binary(&c->publicaPar.X, valor, tam);
    if (r) return CodigoBiblioteca(r);
    c->estado |= kChavePar;
  }
  // A missing key item is no error; the exchange just stays incomplete and our key is offered.
  st = 0;
  if ((c->estado & kChavePar) && !(c->estado & kSessao)) {
    st = Deriva(c);
    if (st) return st;
    // It answered our offer, so it enciphers from its answer on.
    if (!devoEnviar) c->estrito = 1;
  }
  if (!(c->estado & kSessao) || devoEnviar) {
    st = Oferta(p, saida);
    return st ? st : GWPC1_EINCOMPLETO;
  }
  return 0;
}

// Byte 0 is the direction, bytes 1 to 3 are zero and bytes 4 to 11 the counter in big-endian
// order: counter 258 ends in 01 02.
void Nonce(uint8_t nonce[12], uint8_t direcao, uint64_t contador) {
  std::memset(nonce, 0, 12);
  nonce[0] = direcao;
  for (int i = 0; i < 8; ++i) nonce[4 + i] = (uint8_t)(contador >> (56 - 8 * i));
}

// Both ends share one key, so opposite direction bytes keep their nonces apart when their counters
// are equal.
uint8_t DirecaoEnvio(const GwpC1 *c) { return (c->estado & kMaior) ? 0x80 : 0x00; }
uint8_t DirecaoRecepcao(const GwpC1 *c) { return (c->estado & kMaior) ? 0x00 : 0x80; }

// Pointer to an item's value inside a buffer we are building.
uint8_t *ValorItem(GWP_Buffer *b, const char *tag) {
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  if (GWP_MetaGet(b, tag, GWP_LEN_NUL, &v, &n) != 0) return nullptr;
  return const_cast<uint8_t *>(v);
}

// The counter comes from the caller as two 32-bit halves and must not repeat under one session
// key, because GCM needs a fresh nonce for each message.
QD_STATUS Cifra(GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *bytes, uint32_t len,
                uint32_t baixo, uint32_t alto) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  if (!(c->estado & kSessao)) return GWPC1_EINCOMPLETO;
  const uint64_t contador = ((uint64_t)alto << 32) | baixo;
  uint8_t nonce[12];
  Nonce(nonce, DirecaoEnvio(c), contador);
  // Leading zero bytes of the counter are not sent: 300 goes out as 01 2C, and 0 as an empty
  // value.
  uint32_t significativos = 8;
  while (significativos > 0 && nonce[12 - significativos] == 0) --significativos;
  QD_STATUS st = GWP_MetaAdd(out, "CF", GWP_LEN_NUL, nullptr, len);
  if (st == 0) st = GWP_MetaAdd(out, "MAC", GWP_LEN_NUL, nullptr, kTamTag);
  if (st == 0 && (c->estado & kEnviaIv))
    st = GWP_MetaAdd(out, "IV", GWP_LEN_NUL, nonce + 12 - significativos, significativos);
  if (st) return st;
  // Looked up only after the last item is added, so growth of the buffer cannot leave these
  // pointers stale.
  uint8_t *cf = ValorItem(out, "CF");
  uint8_t *mac = ValorItem(out, "MAC");
  if (!cf || !mac) return GWPC1_EBIBLIOTECA;
  int r = mbedtls_gcm_crypt_and_tag(&c->gcm, MBEDTLS_GCM_ENCRYPT, len, nonce, sizeof nonce,
                                    nullptr, 0, bytes, cf, kTamTag, mac);
  return r ? CodigoBiblioteca(r) : 0;
}

// Takes the items out of the frame, rebuilds the sender's nonce, refuses old counters and appends
// the plain text to out. Session state changes only after the tag has been verified.
QD_STATUS Decifra(GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *bytes, uint32_t len,
                  uint32_t baixo, uint32_t alto) {
  GwpC1 *c = reinterpret_cast<GwpC1 *>(p);
  static const char *const kTags[] = {"CF", "MAC", "IV", "m", "u"};
  static const uint32_t kTamTags[] = {2, 3, 2, 1, 1};
  const uint8_t *v[5];
  uint32_t n[5];
  QD_STATUS st = GWP_MetaGetMany(v, n, reinterpret_cast<const void *const *>(kTags), kTamTags, 5,
                                 bytes, len);
  if (st) return st;
  if (!v[0]) {
    // Plain frames are refused once the peer must encipher; handshake-only ones pass.
    if (c->estrito && (v[3] || v[4])) return GWPC1_EMAC;
    return GWPC1_ESEMCF;
  }
  // The tag must have its full 16 bytes; a shortened one is refused before any decryption.
  if (!v[1] || n[1] != kTamTag || !(c->estado & kSessao)) return GWPC1_EMAC;
  uint8_t nonce[12];
  uint64_t contador = ((uint64_t)alto << 32) | baixo;
  if (v[2]) {
    // A counter wider than 64 bits cannot come from a peer that counts its frames.
    if (n[2] > 8) return GWPC1_EMAC;
    std::memset(nonce, 0, sizeof nonce);
    nonce[0] = DirecaoRecepcao(c);
    // Right-aligned, the reverse of the shortening in Cifra: 01 2C lands in the last two bytes and
    // gives counter 300.
    if (n[2]) std::memcpy(nonce + 12 - n[2], v[2], n[2]);
    contador = 0;
    for (uint32_t i = 0; i < n[2]; ++i) contador = (contador << 8) | v[2][i];
  } else {
    Nonce(nonce, DirecaoRecepcao(c), contador);
  }
  // Counters must rise strictly, so a repeated frame is refused; gaps are allowed. ivAceito lets
  // the first frame carry any counter, even 0.
  if (c->ivAceito && contador <= c->ultimoIv) return GWPC1_EMAC;
  st = GWP_BufferEnsure(out, 0, n[0]);
  if (st) return st;
  uint8_t *destino = GWP_BufferTail(out);
  int r = mbedtls_gcm_auth_decrypt(&c->gcm, n[0], nonce, sizeof nonce, nullptr, 0, v[1], kTamTag,
                                   v[0], destino);
  if (r) {
    // The output is wiped and not committed, so unverified plain text never becomes part of out.
    mbedtls_platform_zeroize(destino, n[0]);
    return r == MBEDTLS_ERR_GCM_AUTH_FAILED ? GWPC1_EMAC : CodigoBiblioteca(r);
  }
  GWP_BufferCommit(out, n[0]);
  // Recorded only for a verified frame, so a damaged one with a high counter cannot block the
  // frames that follow.
  c->ultimoIv = contador;
  c->ivAceito = 1;
  // The peer has shown that it holds the session key; from now on plain frames with content are
  // refused.
  c->estrito = 1;
  return 0;
}

// With escolhido it takes the handle's current plugin, otherwise the one registered under our
// name. The release pointer proves the type before the cast.
GwpC1 *GwpC1DoHandle(GWP_Handle *h, bool escolhido) {
  GWP_CipherPlugin *p = escolhido ? (h ? h->plugin : nullptr) : GWP_PluginFind(h, GWPC1_NOME);
  if (!p || p->release != Libera) return nullptr;
  return reinterpret_cast<GwpC1 *>(p);
}

}  // namespace

// Every context is initialised before the plugin is added, because Libera frees them all if that
// fails. When the name is already registered the new instance is released, the existing one stays
// and the result is 0.
extern "C" QD_STATUS RegistraGwpC1(GWP_Handle *h, int32_t on) {
  if (!on) return GWP_PluginRemove(h, GWPC1_NOME);
  GwpC1 *c = static_cast<GwpC1 *>(QD_MemMallocEx(sizeof(GwpC1), QD_MEM_ZERO | QD_MEM_WIPE, 0));
  if (!c) return QD_ENOMEM;
  std::memset(c, 0, sizeof *c);
  c->base.name = GWPC1_NOME;
  c->base.release = Libera;
  c->base.init = Inicia;
  c->base.answer = Responde;
  c->base.offer = Oferta;
  c->base.decrypt = Decifra;
  c->base.encrypt = Cifra;
  mbedtls_entropy_init(&c->entropia);
  mbedtls_ctr_drbg_init(&c->drbg);
  mbedtls_ecp_group_init(&c->grupo);
  mbedtls_mpi_init(&c->privada);
  mbedtls_ecp_point_init(&c->publica);
  mbedtls_ecp_point_init(&c->publicaPar);
  mbedtls_mpi_init(&c->segredo);
  mbedtls_gcm_init(&c->gcm);
  c->digest = MBEDTLS_MD_SHA256;
  c->estado = kEnviaIv | kDerivaHmac;
  QD_STATUS st = GWP_PluginAdd(h, &c->base);
  if (st) Libera(&c->base);
  return st == QD_EEXIST ? 0 : st;
}

extern "C" int32_t GwpC1ExigeCifra(GWP_Handle *h) {
  const GwpC1 *c = GwpC1DoHandle(h, true);
  return c && c->estrito ? 1 : 0;
}

extern "C" QD_STATUS GwpC1DefineChavePrivada(GWP_Handle *h, const uint8_t privada[32]) {
  GwpC1 *c = GwpC1DoHandle(h, false);
  if (!c) return QD_ENOENT;
  // Once the public key has been offered, the peer would derive from the old pair, so a change is
  // refused.
  if (c->estado & kChaveEnviada) return QD_EBUSY;
  // Provides the curve and the random generator used below; the pair it makes is then replaced.
  QD_STATUS st = Inicia(&c->base, h);
  if (st) return st;
  int r = mbedtls_mpi_read_binary_le(&c->privada, privada, 32);
  // X25519 clamps the scalar: low three bits clear, bit 255 clear, bit 254 set.
  for (size_t bit : {0u, 1u, 2u, 255u})
    if (r == 0) r = mbedtls_mpi_set_bit(&c->privada, bit, 0);
  if (r == 0) r = mbedtls_mpi_set_bit(&c->privada, 254, 1);
  // The public key must be recomputed from the new scalar, or the offer would not match it.
  if (r == 0)
    r = mbedtls_ecp_mul(&c->grupo, &c->publica, &c->privada, &c->grupo.G, mbedtls_ctr_drbg_random,
                        &c->drbg);
  return r ? CodigoBiblioteca(r) : 0;
}
