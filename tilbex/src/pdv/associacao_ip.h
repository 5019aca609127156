/* associacao_ip: the IP association of "/morvo/config/tabip.ini": the merchant and terminal
 * codes a PDV connection gets from its IPv4 address, by table or by computing them from bits of
 * the address, and the addresses exempt from any conversion; and the IP admission that both TCP
 * links apply to a new connection.
 *
 * Addresses in the tables and from the socket layer are in network byte order; masks, subnet
 * values and computed codes use the host order value (first byte of the address in the most
 * significant byte). The settings and the absolute and exemption tables are loaded once at
 * start and read without a lock; the subnet and terminal caches grow on demand under the
 * routing-table semaphore. */
#ifndef TILBEX_ASSOCIACAO_IP_H
#define TILBEX_ASSOCIACAO_IP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TABIP_INI "/morvo/config/tabip.ini"
#define SECAO_ASSOCIACAO_IP "AssociacaoIpEmpresaTerminal"

#define TLX_MAX_IP_ABSOLUTO 200        /* TabIpEmpresaTerminalAbsoluto */
#define TLX_MAX_SUBREDE_EMPRESA 1000   /* TabSubRedeEmpresa cache */
#define TLX_MAX_IP_TERMINAL 20000      /* TabIpTerminal cache */
#define TLX_MAX_IP_SEM_CONVERSAO 20    /* TabIpSemConversao */

/* Conversion type bits (TipoConversaoEmpresa, TipoConversaoTerminal). */
#define CONVERSAO_IP_CALCULA 0x0001u     /* compute from the address */
#define CONVERSAO_IP_TABELA 0x0002u      /* look the tables up */
#define CONVERSAO_IP_OBRIGATORIA 0x8000u /* failure refuses; the code always replaces */

typedef struct AssociacaoIpReg {
  int salva_ip_empresa_terminal;     /* tilbex.ini [Geral] SalvaIpEmpresaTerminal */
  int pode_obter_ip_codigo_empresa;  /* tabip.ini [Geral] PodeObterIpCodigoEmpresa */
  uint32_t tipo_empresa;             /* 0: merchant conversion off */
  uint32_t mascara_subrede_empresa;  /* host order */
  uint32_t mascara_secundaria_empresa;
  uint32_t mascara_isolar_empresa;
  int deslocamento_empresa;          /* trailing zero bits of the isolating mask */
  uint32_t tipo_terminal;            /* 0: terminal conversion off */
  uint32_t mascara_isolar_terminal;
  int deslocamento_terminal;
  char prefixo_terminal[3];          /* PrefixoTerminal, up to 2 characters */
} AssociacaoIpReg;

extern AssociacaoIpReg AssociacaoIp;

/* The value with its four bytes in reverse order. */
uint32_t InverteDword(uint32_t valor);
/* Trailing zero bits of a mask; 32 for 0. */
int ContaZerosDireita(uint32_t mascara);

/* Loaders, called once at start in TCP mode, in this order. Settings are read through
 * LeIniIntAudit and LeIniStringAudit. */
void CarregaConversaoIpEmpresa(void);
void CarregaConversaoIpTerminal(void);
void CarregaIpSemConversao(void);
void CarregaIpAbsoluto(void);
/* Empties the settings, the tables and the caches (start-up state). */
void ReiniciaAssociacaoIp(void);

/* 1 when the merchant (terminal) conversion is on, and when it is mandatory. */
int ConversaoEmpresaAtiva(void);
int ConversaoEmpresaObrigatoria(void);
int ConversaoTerminalAtiva(void);
int ConversaoTerminalObrigatoria(void);

/* 1 when the address (network order) is in TabIpSemConversao. */
int IpSemConversao(uint32_t ip);
/* 1 with the 8-character merchant code of the address (network order), else 0. The output
 * is not terminated. */
int ObtemEmpresaPorIp(char empresa[8], uint32_t ip);
/* 1 with the 8-character terminal code of the address (network order), else 0. */
int ObtemTerminalPorIp(char terminal[8], uint32_t ip, const char *ip_texto);

/* The IP admission: 0 admitted with the merchant and the terminal derived from the address
 * (9 bytes each, NUL-terminated, empty when not converted; the merchant "&" when the request
 * must carry its address in its merchant field); 1 refused after an operator message. */
int VerificaIpConexao(char empresa[9], char terminal[9], uint32_t ip, const char *ip_texto);

/* The audit records of the settings that the listeners write at start (event 0): the merchant
 * settings "%x/%lx/%lx/%lx/%d" when the merchant conversion is on, the terminal settings
 * "%x/%lx/%d/%s" when the terminal conversion is on. */
void GravaAuditConfiguracaoIp(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ASSOCIACAO_IP_H */
