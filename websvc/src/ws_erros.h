/* Result codes of the web-service client's data binding (0 = success). */
#ifndef WS_ERROS_H
#define WS_ERROS_H

#define WS_ERRO_TABELA 3          /* binding table inconsistent (array forms, capacities) */
#define WS_ERRO_NIVEIS 4          /* more nested levels than the reader keeps */
#define WS_ERRO_ESTRUTURA 5       /* the expected answer or fault element is missing */
#define WS_ERRO_TIPO 6            /* value type not allowed for the element kind */
#define WS_ERRO_DADOS 7           /* no text to read, or a JSON value of the wrong type */
#define WS_ERRO_MEMORIA 14        /* out of memory */
#define WS_ERRO_PARSER 17         /* the XML parser could not be created */
#define WS_ERRO_TAMANHO 18        /* a value larger than its capacity or its type's range */
#define WS_ERRO_FAULT 19          /* the SOAP answer is a Fault */
#define WS_ERRO_REPETICAO 20      /* more repetitions than the array allows */
#define WS_ERRO_SEM_TAMANHO 21    /* a binary value without its length */
#define WS_ERRO_VALOR 22          /* an integer or boolean text that does not convert */

#define WS_ERRO_BASE_XML 1000     /* XML and JSON parser errors: 1000 + the parser's code */
#define WS_ERRO_BASE_MBEDTLS 1000 /* mbed TLS errors (base64 included): the code - 1000 */

#endif
