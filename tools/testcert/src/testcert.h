/* Test certificates made at run time: a self-signed CA, and certificates it signs for given
 * DNS names and IPv4 addresses (one subjectAltName of dNSName and iPAddress entries). Nothing
 * is kept on disk but what the caller writes with TC_Grava. */
#ifndef TESTCERT_H
#define TESTCERT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TC_CHAVE_EC = 0 /* P-256 */, TC_CHAVE_RSA = 1 /* 2048 bits */ };

#define TC_PEM_MAX 4096

typedef struct TC_PAR {
  char nome[256];                 /* subject, "CN=..." */
  char certificado[TC_PEM_MAX];   /* PEM */
  char chave[TC_PEM_MAX];         /* PEM of the private key */
} TC_PAR;

typedef struct TC_PEDIDO {
  const char *nomeComum;          /* the subject's CN */
  const char *const *dns;         /* DNS names (may be null when quantidadeDns is 0) */
  size_t quantidadeDns;
  const uint32_t *ipv4;           /* IPv4 addresses, host order (0x7F000001 = 127.0.0.1) */
  size_t quantidadeIpv4;
  int diasInicio;                 /* validity start, days from now (negative = past) */
  int diasFim;                    /* validity end, days from now */
  int tipoChave;                  /* TC_CHAVE_EC or TC_CHAVE_RSA */
} TC_PEDIDO;

/* A self-signed CA named "CN=<nomeComum>", valid from yesterday for ten years: 0 or the mbed
 * TLS code. */
int TC_CriaAc(const char *nomeComum, int tipoChave, TC_PAR *ac);
/* A certificate signed by ac: 0 or the mbed TLS code. */
int TC_CriaCertificado(const TC_PAR *ac, const TC_PEDIDO *pedido, TC_PAR *saida);
/* Writes a PEM text to a file (mode 0600): 0 or errno. */
int TC_Grava(const char *caminho, const char *pem);

#ifdef __cplusplus
}
#endif

#endif /* TESTCERT_H */
