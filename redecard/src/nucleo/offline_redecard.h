// offline_redecard: the per-company queue of offline approvals and advices still to reach the
// host, one file per transaction ("off-" + NSU + ".atx" in tmp/redecard/transmissao/<e>/) and
// one node per file in memory.
//
// A file holds the stored record enciphered with the framework's stored-data cipher under the
// company code, the transaction's terminal code, network 5 and its NID. When the cipher cannot
// run nothing is written in plain: the node then lives in memory only, as after a failed write.
// Files are private (0600, created without following links, in a 0700 directory) and are wiped
// before they are deleted. At most 50 nodes are loaded from disk at once; the rest are loaded
// when the queue has run empty. No lock: every caller holds the transaction mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "registros_redecard.h"

namespace redecard {

constexpr uint32_t TAM_REG_TRN_OFFLINE = 1399;
// The shorter record of the L0503 layout: the same slots up to 1246, no tail after them.
constexpr uint32_t TAM_REG_TRN_OFFLINE_L0503 = 1246;
constexpr uint32_t MAX_LEITURA_OFFLINE = 1544;
constexpr uint32_t TAM_DADOS_NO_OFFLINE = 4548;
constexpr uint16_t MAX_NOS_CARREGADOS_OFFLINE = 50;
constexpr uint16_t NO_OFFLINE_RETIDO = 1;
constexpr uint16_t NO_OFFLINE_LIVRE = 0;

struct NoTrnOffLine {
  char nsu[6];
  uint16_t estado;    // NO_OFFLINE_RETIDO or NO_OFFLINE_LIVRE
  uint32_t envios;
  NoTrnOffLine *proximo;
  uint16_t tamanho;
  uint8_t cifrado;    // 1: the data is the stored (enciphered) form
  uint8_t dados[TAM_DADOS_NO_OFFLINE];
};

struct FilaTrnOffLine {
  uint16_t numNos;        // nodes in memory
  uint16_t numArquivos;   // files on disk
  NoTrnOffLine *primeiro;
  NoTrnOffLine *ultimo;
  uint16_t semRecarga;    // 1: no lazy reload
  uint16_t contador;      // above 0 also allows the lazy reload
  NoTrnOffLine *segundaLista;
};

struct EntradaTrnOffLine {
  char nsu[6];
  uint8_t zero;
  uint32_t envios;
  const uint8_t *dados;
  uint16_t tamanho;
  uint8_t cifrado;
};

// A new queue for the company (its ".tx" files renamed to ".atx" first, then its files
// loaded); null without memory or for a code that may not name a directory.
FilaTrnOffLine *CriaFilaTrnOffLine(const char *empresa);
// Loads the company's files (misnamed and empty files are deleted, unreadable ones left).
void CarregaArquivosOffLine(FilaTrnOffLine *fila, const char *empresa);
// Stores the record of the NSU (6 characters): its file, then a held node. 0; -1 for a null
// queue or a record larger than a node.
int InsereTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                     const void *dados, uint16_t tamanho, const RegLogRedecard *regLog);
// With remover: wipes and deletes the file and drops the node; without: the node becomes free
// to send. The node concerned (with remover already recycled), or null when not in memory.
NoTrnOffLine *RetiraTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                               int remover);
// The node of the NSU (held afterwards): 1 and the entry, 0 none, -1 null queue.
int ProcuraTrnOffLine(FilaTrnOffLine *fila, const char *empresa, const char *nsu,
                      EntradaTrnOffLine *entrada);
// The first free node (held afterwards, its send count increased): 1, 0 none, -1 null queue.
int ProximaTrnOffLine(FilaTrnOffLine *fila, const char *empresa, EntradaTrnOffLine *entrada);
// The plain record of an entry (deciphered with the transaction's identifiers when it is in
// its stored form; the stored bytes as they are when deciphering fails). Its length.
uint16_t DecifraTrnOffLine(const EntradaTrnOffLine *entrada, const char *empresa,
                           const RegLogRedecard *regLog, uint8_t *saida, uint16_t tamanho);
// Frees every node and the queue.
void DestroiFilaTrnOffLine(FilaTrnOffLine *fila);
// Frees the recycled nodes (end of the process, tests).
void LiberaNosLivresOffLine();
// "/morvo/./tmp/redecard/transmissao/<e>/", created (0700) with its parents: 0, or the status.
int CriaDiretorioOffLine(const char *empresa, char *caminho, size_t tamanho);

}  // namespace redecard
