/* The web-service client's own result codes. 0 is success; the TCP library's codes (-101 to
 * -120) pass through unchanged; a TLS library code c (base64 included) comes back as c - 1000
 * (so the TLS read time-out -0x6800 is -27624); an XML or JSON parser code p as 1000 + p; an HTTP
 * status s other than 200 and 201 as 2000 + s. */
#ifndef WS_ERROS_H
#define WS_ERROS_H

#define WS_OK 0
#define WS_ERRO_METODO 2            /* bad method or request kind */
#define WS_ERRO_TABELA 3            /* binding table inconsistent (array forms, capacities) */
#define WS_ERRO_NIVEIS 4            /* more nested levels than the reader keeps */
#define WS_ERRO_ESTRUTURA 5         /* the expected answer or fault element is missing */
#define WS_ERRO_TIPO 6              /* value type not allowed for the element kind */
#define WS_ERRO_DADOS 7             /* no text to read, or a JSON value of the wrong type */
#define WS_ERRO_URL 8               /* URL not "http://" or "https://", or empty */
#define WS_ERRO_CABECALHO 9         /* bad HTTP status line or header */
#define WS_ERRO_TIMEOUT 10          /* time-out waiting for data (or for the peer to read) */
#define WS_ERRO_FECHADA 11          /* connection closed by the peer */
#define WS_ERRO_BUFFER 12           /* receive buffer inconsistent */
#define WS_ERRO_GRANDE 13           /* answer larger than WS_RESPOSTA_MAXIMA */
#define WS_ERRO_MEMORIA 14          /* out of memory */
#define WS_ERRO_CABECALHO_GRANDE 16 /* header buffer too small */
#define WS_ERRO_PARSER_XML 17       /* XML parser could not be created */
#define WS_ERRO_TAMANHO 18          /* a value larger than its capacity or its type's range */
#define WS_ERRO_FAULT 19            /* the SOAP answer is a Fault */
#define WS_ERRO_REPETICAO 20        /* more repetitions than the array allows */
#define WS_ERRO_SEM_TAMANHO 21      /* a binary value without its length */
#define WS_ERRO_VALOR 22            /* an integer or boolean text that does not convert */

/* Offsets of the codes that carry another library's number. */
#define WS_BASE_TLS (-1000)  /* TLS code c -> c + WS_BASE_TLS */
#define WS_BASE_XML 1000     /* XML or JSON parser code p -> p + WS_BASE_XML */
#define WS_BASE_HTTP 2000    /* HTTP status s -> s + WS_BASE_HTTP */

/* Server side: request-line parse results. */
#define WS_ERRO_REQUISICAO 100     /* bad request line */
#define WS_ERRO_METODO_SRV 101     /* unknown method */

/* Largest answer body the client takes. */
#define WS_RESPOSTA_MAXIMA 0x500000

#endif /* WS_ERROS_H */
