// Pieces shared by the answer reader and the server's request reader (internal).
#ifndef WS_HTTP_INTERNO_H
#define WS_HTTP_INTERNO_H

#include <stddef.h>

#include <string_view>

#include "ws_conexao.h"

// Reads into the work buffer until it holds a whole header (up to the blank line);
// *fim <- the offset just past it. 0, 16 when the buffer fills first, or the receive's code.
int WSI_LeCabecalho(WS_CONEXAO *conexao, size_t *fim);

// Parses the header lines after the first one (which goes to *primeira, without its line
// end) into cabecalho, and keeps a copy of the text. 0, 9 for a malformed header, 13 for a
// Content-Length past WS_RESPOSTA_MAXIMA.
int WSI_AnalisaCabecalho(const char *texto, size_t tamanho, WS_CABECALHO *cabecalho, bool servidor,
                         std::string_view *primeira);

// Reads the body the header announces into conexao->resposta (the bytes in the work buffer
// from `inicio` on first): 0, 9, 10, 11, 13, 14, a TCP or TLS code. Until the close when
// cabecalho.ateFechar is set.
int WSI_LeCorpo(WS_CONEXAO *conexao, size_t inicio);

// Drops the first n bytes of the work buffer.
void WSI_ConsomeTrabalho(WS_CONEXAO *conexao, size_t n);

#endif  // WS_HTTP_INTERNO_H
