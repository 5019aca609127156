/* x25abi: the binary interface between the X.25 drivers and the two vendor X.25 libraries they
 * load at run time ("./Ex25.dll" for the Eicon card, "X25NTDM.DLL" for NetOpen).
 *
 * Both libraries export functions of the same names (x25init, x25send, ...) with different
 * arguments, so this header gives each library's entry points as function pointer types; a
 * driver binds them by name and a stand-in library defines functions of exactly these types.
 * Handles are plain ints; every 32-bit value is in the machine's own order. */
#ifndef X25ABI_H
#define X25ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define X25_TAM_BUFFER 4096 /* the data buffers the drivers ask for, and the largest message */

/* x25error while an operation is still under way. */
#define X25_ERRO_PENDENTE 264
#define X25_ERRO_PENDENTE_2 255
/* Other x25error values the stand-ins use. */
#define X25_ERRO_HANDLE 1      /* an unknown or released handle */
#define X25_ERRO_CANCELADO 2   /* the operation was cancelled */
#define X25_ERRO_LIMPA 3       /* the call was cleared */
#define X25_ERRO_REDE 4        /* the network (the fake host) cannot be reached or went away */
#define X25_ERRO_PARAMETRO 5   /* a bad argument */
#define X25_ERRO_RECUSADA 18   /* the call was refused (x25cause and x25diag say why) */

/* Completion record of an Eicon operation. */
#define X25_DADOS 0            /* data kind: data */
#define X25_RET_ENETIMSG 6     /* return code: an interrupt message */
#define X25_RET_ENETSRESET 24  /* return code: the call was reset */
#define X25_RES_RECUSADA 18    /* result of a call: refused */
typedef struct X25Conclusao {
  int32_t bytes;     /* bytes received */
  int32_t tipo;      /* data kind (X25_DADOS) */
  int32_t retorno;   /* return code */
  int32_t resultado; /* for a call: X25_RES_RECUSADA when refused */
} X25Conclusao;

/* Facility and call user data blocks: a 32-bit length, then the bytes. */
#define X25_MAX_BLOCO 64
typedef struct X25Bloco {
  int32_t tamanho;
  uint8_t bytes[X25_MAX_BLOCO];
} X25Bloco;

/* Eicon card library. Addresses are null-terminated digit strings ("" for none). */
typedef int (*X25E_init)(int, int);
typedef void *(*X25E_alloc)(int tamanho);
typedef int (*X25E_free)(void *buffer);
typedef int (*X25E_exit)(void);
typedef int (*X25E_xcall)(int *chamada, int, int placa, int, const X25Bloco *facilidades,
                          const X25Bloco *dadosUsuario, const char *chamado, const char *chamador,
                          int);
typedef int (*X25E_xlisten)(int *escuta, int, int placa, int, const X25Bloco *facilidades,
                            const X25Bloco *dadosUsuario, const char *chamado,
                            const char *chamador, int);
typedef int (*X25E_done)(int handle, int espera, X25Conclusao *conclusao);
typedef int (*X25E_error)(void);
typedef int (*X25E_cause)(void);
typedef int (*X25E_diag)(void);
typedef int (*X25E_getconn)(int chamada, int *valor1, int *valor2);
typedef int (*X25E_mkconn)(int *handle, int valor1, int valor2, int direcao); /* 1 send, 0 recv */
typedef int (*X25E_send)(int handle, const void *buffer, int tamanho, int, int);
typedef int (*X25E_recv)(int handle, void *buffer, int tamanho, X25Conclusao *conclusao, int);
typedef int (*X25E_cancel)(int handle, void *buffer);
typedef int (*X25E_delconn)(int handle);
typedef int (*X25E_hangup)(int chamada, int, int, int);

/* NetOpen library. */
typedef int (*X25N_init)(void);
typedef void *(*X25N_alloc)(int tamanho);
typedef int (*X25N_free)(void *buffer);
typedef int (*X25N_exit)(void);
typedef int (*X25N_call)(int *chamada, int placa, int porta, const char *chamado,
                         const char *chamador, const char *dadosUsuarioHex, int, int, int, int);
typedef int (*X25N_send)(int chamada, const void *buffer, int tamanho, int);
/* `tamanho`: room in, bytes received out; `indicacao`: non-zero when what came is not data. */
typedef int (*X25N_recv)(int chamada, void *buffer, int *tamanho, int *indicacao);
typedef int (*X25N_hangup)(int chamada);
typedef int (*X25N_error)(void);
typedef int (*X25N_cause)(void);
typedef int (*X25N_diag)(void);
typedef int (*X25N_convert_HEX_ASCII)(char *texto, const uint8_t *bytes, int tamanho);
typedef int (*X25N_convert_ASCII_HEX)(int, uint8_t *bytes, const char *texto, int tamanho);

/* Units between a stand-in library and the fake X.25 host, one TCP connection per call:
 * [16-bit big-endian length of kind and body][kind][body]. */
#define X25_UNID_CHAMADA 'C' /* call: four fields, each [16-bit length][bytes]: called address,
                                calling address, facilities, user data */
#define X25_UNID_ESCUTA 'E'  /* listen: wait for the host to call in (no body) */
#define X25_UNID_ACEITA 'A'  /* call accepted (no body) */
#define X25_UNID_LIMPA 'L'   /* clear: cause, diagnostic (one byte each) */
#define X25_UNID_RESET 'R'   /* reset (no body) */
#define X25_UNID_DADOS 'D'   /* one X.25 message, at most X25_TAM_BUFFER bytes */
#define X25_MAX_UNIDADE (1 + X25_TAM_BUFFER)

#ifdef __cplusplus
}
#endif

#endif
