/* bins_dinamicos: the card ranges (BINs) the modules push to the manager, per merchant or for
 * everybody, kept in dynamic BIN tables that the network selection searches; the same table
 * layout holds the ranges configured in tabrot.bin. Also the recharge-operator lists the
 * modules push, the recharge-service tables they live beside, the dump files of both, and the
 * list of networks whose modules answer card queries themselves.
 *
 * Locking: every table here (the global one, the merchant entries' and the recharge lists) is
 * read and changed only under the routing-table semaphore (tab_pdvs.h). The functions
 * below never take it; the caller holds it. */
#ifndef TILBEX_BINS_DINAMICOS_H
#define TILBEX_BINS_DINAMICOS_H

#include <stddef.h>
#include <stdint.h>
#include <atomic>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Dynamic BIN tables -------------------------------------------------------------------- */

/* Product classes of a table. */
#define BIN_CLASSE_CREDITO 0
#define BIN_CLASSE_DEBITO 1
#define BIN_CLASSE_COMBUSTIVEL 2
#define BIN_CLASSE_BIN_OITO 3
#define BIN_CLASSE_GIFT 4
#define BIN_NUM_CLASSES 5

/* A list grows to count + 100 entries when full. */
#define BIN_PASSO_FAIXAS 100

/* One range: low and high are 9-digit BINs. The network is compared as a 16-bit value. */
typedef struct FaixaBin {
  int32_t rede;
  uint32_t inicial;
  uint32_t final;
  int32_t largura;      /* final - inicial */
} FaixaBin;

typedef struct TabBinsDinamicos {
  FaixaBin *faixas[BIN_NUM_CLASSES];     /* null when empty */
  int32_t quantidade[BIN_NUM_CLASSES];
  int32_t capacidade[BIN_NUM_CLASSES];
  int16_t valor_classe[BIN_NUM_CLASSES]; /* -1 in dynamic tables; the class default network in
                                            configured tables (-1 none) */
  int32_t rede_prioritaria;              /* the owner's priority network, 0 none */
} TabBinsDinamicos;

/* The global dynamic table (merchant "********"). */
extern TabBinsDinamicos TabBinsDinamicosGlobal;

/* Reasons a dynamic lookup gives (ConsultaBinDinamico). */
#define MOTIVO_BIN_GLOBAL 4097
#define MOTIVO_BIN_EMPRESA 4098
#define MOTIVO_BIN_EMPRESA_ZERO 4099

/* BIN-lookup debugging: when nonzero the lookups write audit events 103 and 48. Set by the
 * settings refresh. */
extern std::atomic<int> DepuracaoConsultaBin;

/* The class names of the dumps ("Credito", "Debito", "Combustivel", "Bin Oito", "Gift"); null
 * outside 0..4. */
const char *NomeClasseBin(int classe);

/* Sets a new table empty: no arrays, counts and capacities 0, per-class values -1, priority
 * network 0. It does not free arrays: a table that holds some goes to LiberaTabBinsDinamicos. */
void InicializaTabBinsDinamicos(TabBinsDinamicos *tabela);
/* Frees the five arrays and empties the table as InicializaTabBinsDinamicos (the priority
 * network is kept). */
void LiberaTabBinsDinamicos(TabBinsDinamicos *tabela);

/* Reads a range text ("4111", "4111-4112"; at most `tamanho` bytes, up to a NUL): the leading
 * digits (at most 9 used) give the low bound padded with zeros to 9 digits; after a '-' the
 * digits give the high bound padded with nines; without one the high bound is the leading
 * digits padded with nines. 1, or 0 when the text does not begin with a digit. */
int ConverteFaixaBin(const char *texto, size_t tamanho, uint32_t *inicial, uint32_t *final);

/* Appends the range of the text to the class (grown by 100 entries when full): 1; 0 when out of
 * memory, the class is outside 0..4 or the text does not begin with a digit (nothing added). */
int IncluiFaixaBin(int classe, TabBinsDinamicos *tabela, const char *texto, size_t tamanho,
                   int32_t rede);
/* Removes every range of the network (compared as 16-bit values) from the five classes. */
void RemoveFaixasRede(int32_t rede, TabBinsDinamicos *tabela);
/* Copies the per-class values and the ranges of each class; a class whose array cannot be
 * enlarged stays as it was. */
void CopiaTabBins(TabBinsDinamicos *destino, const TabBinsDinamicos *origem);
/* Sorts each class: for multi-brand owners, of two ranges of different networks and equal
 * width, the table's priority network first, then 125; then width ascending, low bound
 * ascending, network rank ascending (priority network, others, 82, 4 and 125, 5). */
void OrdenaTabBins(TabBinsDinamicos *tabela, int multi_bandeira);

/* The network of the first range of the class holding the BIN, or 0. With a slot its RotaNfce
 * becomes (class, network, BIN, low, high). */
int32_t ProcuraFaixaBin(int classe, uint32_t bin, const TabBinsDinamicos *tabela,
                        const char *rotulo, RegPdv *pdv);
/* The network of the card (its first 9 characters as the BIN) in the dynamic tables of the
 * global table and of the merchant (with the slot's terminal key), in the order
 * [TratamentoConsultaBin] ConsultaBinUtilizaEmpresaZeroComoAlternativa gives; *motivo gets the
 * reason of the table that held it. -1 when none holds it. */
int32_t ConsultaBinDinamico(int classe, const char *cartao, const char *empresa, RegPdv *pdv,
                            int32_t *motivo);
/* The same search in one configured table ("BinConfigurado"): the network or 0. */
int32_t ConsultaBinConfigurado(int classe, const char *cartao, const TabBinsDinamicos *tabela,
                               RegPdv *pdv);
/* The first 9 characters of the card as a decimal number (digits only; stops at another). */
uint32_t BinDoCartao(const char *cartao);

/* 1 when the network's module answers card queries itself, else 0. */
int RedeRespondeConsultaBin(int32_t rede);
/* Empties the private-label BIN lists of the network (networks 22 to 91 own some). */
void LimpaListasBinsRede(int32_t rede);

/* Clears the network's flag word, then sets bits from the decimal codes of the text (a code
 * counts when a non-digit follows it): 1..6 set 1, 2, 4, 8, 16, 32; 7 empties the network's BIN
 * lists. */
void ConfiguraFlagsRede(int32_t rede, const char *texto, size_t tamanho);

/* ---- Pushes -------------------------------------------------------------------------------- */

struct TabEmpresaAberta;

/* Result bits of ProcessaItensBin. */
#define CARGA_BIN_PRODUTO 2          /* some range item was applied */
#define CARGA_BIN_CREDITO_DEBITO 1   /* a credit or debit item was applied */

/* Applies the items (short and long forms) to the table: before the first range item the
 * source entry's dynamic table is copied in (when given), the network's BIN lists are emptied,
 * its ranges removed and, with an entry, its EMV tables rescheduled. Returns CARGA_BIN_* bits. */
int ProcessaItensBin(TabBinsDinamicos *tabela, int32_t rede, const uint8_t *itens,
                     size_t tamanho, struct TabEmpresaAberta *entrada,
                     const struct TabEmpresaAberta *origem);
/* Applies a BIN push: `mensagem` is the module's message (30-byte header and data),
 * `tamanho` its bytes. A message too short for its header or data is ignored. Returns the open
 * entry the push was for (the merchant's own, or the terminal's for a terminal push), also when
 * its items were not taken (network 4 to a multi-brand merchant); null for a global push and
 * for a merchant or terminal not open. */
struct TabEmpresaAberta *ProcessaCargaBins(int32_t rede, const uint8_t *mensagem,
                                           size_t tamanho);

/* Dump of a table into "/morvo/audit/ranges-<merchant>-<yyyymmdd>.txt" (with HabilitaDumpRanges)
 * and to the console (with the console trace). The merchant code must be a checked code or
 * "********". */
void GravaDumpRanges(const TabBinsDinamicos *tabela, const char *empresa, const char *terminal);

/* ---- Recharge operators (pushed in 'r' items) ---------------------------------------------- */

#define RECARGA_TAM_CODIGO 3
#define RECARGA_TAM_NOME 20

/* One operator: a 3-digit code and a 20-character name (not terminated). */
typedef struct RegOperadoraRecarga {
  char codigo[RECARGA_TAM_CODIGO];
  char nome[RECARGA_TAM_NOME];
} RegOperadoraRecarga;
static_assert(sizeof(RegOperadoraRecarga) == 23, "operator record is 23 bytes");

/* One node of an operator list: one network's operators. */
typedef struct RegRedeCelular {
  struct RegRedeCelular *proximo;
  uint16_t RedeAutorizadora;
  uint16_t QtdeOperadoras;
  RegOperadoraRecarga *operadoras;   /* QtdeOperadoras records (null when 0) */
} RegRedeCelular;

/* The global default operator list. */
extern RegRedeCelular *ListaRedesCelularPadrao;

/* Applies an 'r' push (`mensagem` as for ProcessaCargaBins). */
void CarregaRedesRecarga(int32_t rede, const uint8_t *mensagem, size_t tamanho);
/* Frees every node of the list and sets it null. */
void LiberaListaRedesCelular(RegRedeCelular **lista);
/* Appends the list to "/morvo/audit/operadoras-<yyyymmdd>.txt" under the label. */
void GravaDumpOperadoras(const char *rotulo, const RegRedeCelular *lista, const char *empresa);

/* ---- Recharge-service tables ('s' items) -------------------------------------------------- */

#define RECARGA_TAM_HASH 16

/* One network's services: its hash and service text. */
typedef struct NoRedeRecarga {
  struct NoRedeRecarga *proximo;
  uint16_t rede;
  char hash[RECARGA_TAM_HASH + 1];
  char *servicos;                    /* NUL-terminated, owned by the node */
} NoRedeRecarga;

/* A recharge-service table: the table hash (empty when the first byte is NUL), the Q048 text
 * built from the nodes, and the nodes in arrival order. */
typedef struct TabRedesRecarga {
  char hash[RECARGA_TAM_HASH + 1];
  char *texto_q048;                  /* null or NUL-terminated */
  int32_t capacidade_q048;
  NoRedeRecarga *redes;
} TabRedesRecarga;

/* The default table (its hash starts as sixteen 'x'). */
extern TabRedesRecarga TabRedesRecargaPadrao;

/* Puts the default table back to its start (frees its nodes and text). */
void InicializaRedesRecargaPadrao(void);
/* Initialises a table as a deep copy of the default table (a table that holds nothing). When
 * memory runs out the copy holds the nodes copied so far. */
void CopiaRedesRecargaPadrao(TabRedesRecarga *tabela);
/* Frees the nodes and the text and empties the table. */
void LiberaRedesRecarga(TabRedesRecarga *tabela);
/* Appends the table to "/morvo/audit/redesrecarga-<yyyymmdd>.txt" under the label. */
void GravaDumpRedesRecarga(const char *rotulo, const TabRedesRecarga *tabela,
                           const char *empresa);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_BINS_DINAMICOS_H */
