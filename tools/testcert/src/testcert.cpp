// Test certificates made with mbed TLS's writer. mbed TLS 2.28 has no subjectAltName setter,
// so the extension's DER is built here and added as a raw extension.

#include "testcert.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// The constructor can't return an error, so the result of seeding stays in rc, and both entry
// points test it before they draw anything. drbg keeps a pointer to entropia, so the object has to
// stay where it was built and is passed by reference.
struct Gerador {
  mbedtls_entropy_context entropia;
  mbedtls_ctr_drbg_context drbg;
  int rc;
  Gerador() {
    mbedtls_entropy_init(&entropia);
    mbedtls_ctr_drbg_init(&drbg);
    rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropia, nullptr, 0);
  }
  // The generator is freed first because it refers to the entropy context.
  ~Gerador() {
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropia);
  }
};

// Initialising at once leaves an empty context that the destructor can free, even when setup or
// parsing fails or is never reached.
struct Chave {
  mbedtls_pk_context pk;
  Chave() { mbedtls_pk_init(&pk); }
  ~Chave() { mbedtls_pk_free(&pk); }
};

// Frees the writer and the serial on each way out of assina. The writer only points to the keys it
// is given; those stay with their Chave.
struct Escritor {
  mbedtls_x509write_cert crt;
  mbedtls_mpi serie;
  Escritor() {
    mbedtls_x509write_crt_init(&crt);
    mbedtls_mpi_init(&serie);
  }
  ~Escritor() {
    mbedtls_x509write_crt_free(&crt);
    mbedtls_mpi_free(&serie);
  }
};

// Fills a k that is still empty. mbedtls_pk_setup picks the type and allocates the inner context,
// and only then do mbedtls_pk_rsa and mbedtls_pk_ec have something to generate into. A tipo other
// than TC_CHAVE_RSA gives a P-256 key.
int gera_chave(int tipo, Gerador &g, Chave &k) {
  int rc = mbedtls_pk_setup(&k.pk, mbedtls_pk_info_from_type(tipo == TC_CHAVE_RSA ? MBEDTLS_PK_RSA
                                                                                 : MBEDTLS_PK_ECKEY));
  if (rc != 0) return rc;
  if (tipo == TC_CHAVE_RSA)
    return mbedtls_rsa_gen_key(mbedtls_pk_rsa(k.pk), mbedtls_ctr_drbg_random, &g.drbg, 2048, 65537);
  return mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(k.pk), mbedtls_ctr_drbg_random,
                             &g.drbg);
}

// "YYYYMMDDhhmmss" of now plus a number of days.
void data(int dias, char texto[15]) {
  // The cast comes before the product, so it is computed in time_t and not in int. With dias -1
  // this is the present time less 86400 seconds.
  time_t t = time(nullptr) + static_cast<time_t>(dias) * 86400;
  struct tm tm;
  gmtime_r(&t, &tm);
  // Fourteen digits and the terminator fill the 15 bytes exactly. The time is UTC, as certificate
  // validity requires.
  strftime(texto, 15, "%Y%m%d%H%M%S", &tm);
}

// The subjectAltName's DER: SEQUENCE { [2] dNSName..., [7] iPAddress... }. mbed TLS writes
// backwards from the end of the buffer.
int san(const TC_PEDIDO *p, unsigned char *buffer, size_t tamanho, size_t *comprimento) {
  // Each writer moves c down and returns the bytes it wrote, or a negative code when they don't
  // fit, so total is the distance from c to the end of the buffer.
  unsigned char *c = buffer + tamanho;
  int total = 0, rc;
  // Going from last to first in a backwards write leaves the entries in the order of the request,
  // with the DNS names ahead of the addresses. A count of zero skips the loop.
  for (size_t i = p->quantidadeIpv4; i-- > 0;) {
    // Shifts give network order on any machine: 0x7F000001 becomes 7F 00 00 01.
    unsigned char ip[4] = {static_cast<unsigned char>(p->ipv4[i] >> 24),
                           static_cast<unsigned char>(p->ipv4[i] >> 16),
                           static_cast<unsigned char>(p->ipv4[i] >> 8),
                           static_cast<unsigned char>(p->ipv4[i])};
    if ((rc = mbedtls_asn1_write_raw_buffer(&c, buffer, ip, 4)) < 0) return rc;
    total += rc;
    if ((rc = mbedtls_asn1_write_len(&c, buffer, 4)) < 0) return rc;
    total += rc;
    // Value, length and tag are written in that order so that they read as tag, length, value: 87
    // 04 7F 00 00 01.
    if ((rc = mbedtls_asn1_write_tag(&c, buffer, MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7)) < 0) return rc;
    total += rc;
  }
  for (size_t i = p->quantidadeDns; i-- > 0;) {
    // The terminator is left out: "localhost" becomes 82 09 and its nine letters.
    size_t n = strlen(p->dns[i]);
    if ((rc = mbedtls_asn1_write_raw_buffer(&c, buffer,
                                            reinterpret_cast<const unsigned char *>(p->dns[i]), n)) < 0)
      return rc;
    total += rc;
    if ((rc = mbedtls_asn1_write_len(&c, buffer, n)) < 0) return rc;
    total += rc;
    if ((rc = mbedtls_asn1_write_tag(&c, buffer, MBEDTLS_ASN1_CONTEXT_SPECIFIC | 2)) < 0) return rc;
    total += rc;
  }
  if ((rc = mbedtls_asn1_write_len(&c, buffer, static_cast<size_t>(total))) < 0) return rc;
  total += rc;
  if ((rc = mbedtls_asn1_write_tag(&c, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) < 0)
    return rc;
  total += rc;
  // The DER ends at the end of the buffer, but the caller reads it from the start. The two ranges
  // may overlap, hence memmove.
  memmove(buffer, c, static_cast<size_t>(total));
  *comprimento = static_cast<size_t>(total);
  return 0;
}

// Writes and signs one certificate of `sujeito` (key k) issued by `emissor` (key ke).
int assina(Gerador &g, const char *sujeito, Chave &k, const char *emissor, Chave &ke, int diasInicio,
           int diasFim, bool ehAc, const TC_PEDIDO *pedido, TC_PAR *saida) {
  Escritor e;
  // Extensions exist only in version 3.
  mbedtls_x509write_crt_set_version(&e.crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&e.crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&e.crt, &k.pk);
  mbedtls_x509write_crt_set_issuer_key(&e.crt, &ke.pk);
  unsigned char serie[16];
  // From here rc keeps the first failure: each later step runs only while it is 0.
  int rc = mbedtls_ctr_drbg_random(&g.drbg, serie, sizeof serie);
  serie[0] &= 0x7F;  // a positive serial
  char inicio[15], fim[15];
  data(diasInicio, inicio);
  data(diasFim, fim);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&e.serie, serie, sizeof serie);
  if (rc == 0) rc = mbedtls_x509write_crt_set_serial(&e.crt, &e.serie);
  if (rc == 0) rc = mbedtls_x509write_crt_set_subject_name(&e.crt, sujeito);
  if (rc == 0) rc = mbedtls_x509write_crt_set_issuer_name(&e.crt, emissor);
  if (rc == 0) rc = mbedtls_x509write_crt_set_validity(&e.crt, inicio, fim);
  // The -1 sets no limit on the path length.
  if (rc == 0) rc = mbedtls_x509write_crt_set_basic_constraints(&e.crt, ehAc ? 1 : 0, -1);
  // Both identifiers are hashes of the public keys, so the subject and issuer keys must be set
  // before this.
  if (rc == 0) rc = mbedtls_x509write_crt_set_subject_key_identifier(&e.crt);
  if (rc == 0) rc = mbedtls_x509write_crt_set_authority_key_identifier(&e.crt);
  if (rc == 0 && ehAc)
    rc = mbedtls_x509write_crt_set_key_usage(&e.crt, MBEDTLS_X509_KU_KEY_CERT_SIGN |
                                                         MBEDTLS_X509_KU_CRL_SIGN);
  // A CA comes with a null pedido. A request without names gets no extension at all, not an empty
  // SEQUENCE.
  if (rc == 0 && pedido && (pedido->quantidadeDns > 0 || pedido->quantidadeIpv4 > 0)) {
    unsigned char der[2048];
    size_t n = 0;
    rc = san(pedido, der, sizeof der, &n);
    // The writer copies the DER, so der may go out of scope before the certificate is written. The
    // 0 marks the extension as not critical.
    if (rc == 0)
      rc = mbedtls_x509write_crt_set_extension(&e.crt, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                               MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0, der, n);
  }
  // The signature is made here, with the issuer's key.
  if (rc == 0)
    rc = mbedtls_x509write_crt_pem(&e.crt, reinterpret_cast<unsigned char *>(saida->certificado),
                                   sizeof saida->certificado, mbedtls_ctr_drbg_random, &g.drbg);
  if (rc == 0)
    rc = mbedtls_pk_write_key_pem(&k.pk, reinterpret_cast<unsigned char *>(saida->chave),
                                  sizeof saida->chave);
  // TC_CriaCertificado uses this name as the issuer, so a shortened one would not match the CA's
  // subject. snprintf returns the full length, and 256 or more means it was cut.
  if (rc == 0 && static_cast<size_t>(snprintf(saida->nome, sizeof saida->nome, "%s", sujeito)) >=
                     sizeof saida->nome)
    rc = MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  return rc;
}

}  // namespace

extern "C" {

int TC_CriaAc(const char *nomeComum, int tipoChave, TC_PAR *ac) {
  Gerador g;
  if (g.rc != 0) return g.rc;
  Chave k;
  int rc = gera_chave(tipoChave, g, k);
  if (rc != 0) return rc;
  char nome[256];
  snprintf(nome, sizeof nome, "CN=%s", nomeComum);
  // Subject and issuer are the same name and key, which makes it self-signed.
  return assina(g, nome, k, nome, k, -1, 3650, true, nullptr, ac);
}

// Of ac, only the name and the private key are read. The new certificate gets a fresh key of its
// own.
int TC_CriaCertificado(const TC_PAR *ac, const TC_PEDIDO *pedido, TC_PAR *saida) {
  Gerador g;
  if (g.rc != 0) return g.rc;
  Chave chaveAc;
  // The length counts the terminator because mbed TLS recognises PEM text by it.
  int rc = mbedtls_pk_parse_key(&chaveAc.pk, reinterpret_cast<const unsigned char *>(ac->chave),
                                strlen(ac->chave) + 1, nullptr, 0);
  if (rc != 0) return rc;
  Chave k;
  rc = gera_chave(pedido->tipoChave, g, k);
  if (rc != 0) return rc;
  char nome[256];
  snprintf(nome, sizeof nome, "CN=%s", pedido->nomeComum ? pedido->nomeComum : "");
  return assina(g, nome, k, ac->nome, chaveAc, pedido->diasInicio, pedido->diasFim, false, pedido,
                saida);
}

int TC_Grava(const char *caminho, const char *pem) {
  int fd = open(caminho, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t n = strlen(pem);
  // write may take fewer bytes than asked, so each pass goes on from feito. An empty text leaves
  // an empty file.
  for (size_t feito = 0; feito < n;) {
    ssize_t w = write(fd, pem + feito, n - feito);
    if (w < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is kept first.
      int erro = errno;
      close(fd);
      return erro;
    }
    feito += static_cast<size_t>(w);
  }
  return close(fd) == 0 ? 0 : errno;
}

}  // extern "C"
