// tabelas_redecard: a company's Redecard parameter tables in memory.
//
// The 0800 table load writes them into the company's parameter file (config/redecard/<e>/
// redecard0601.ini); the company loader reads them back, each table into one heap block of
// fixed slots (value and NUL), and folds every value it reads into the table signature so that
// the file's stored hash can be checked against what was read. A character position n of a
// company's terminal record is written T[n] by the handlers, of an issuer entry I[n].
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace redecard {

struct ContextoRedecard;
struct EmpresaRedecard;
struct LayoutRedecard;

// ---- Entries (slot widths count the NUL) ----------------------------------------------------------

// A card range: lowest card number at 0-15, highest at 16-31, issuer code at 32-33.
constexpr size_t TAM_REG_RANGE = 45;
constexpr size_t RANGE_INFERIOR = 0, RANGE_SUPERIOR = 16, RANGE_LIMITE_TAM = 16;
constexpr size_t RANGE_ISSUER = 32;
struct RegRange {
  char texto[TAM_REG_RANGE];
};

// An issuer entry (74 characters as stored).
constexpr size_t TAM_REG_ISSUER = 75;
constexpr size_t ISSUER_CODIGO = 0;           // 2 characters
constexpr size_t ISSUER_NOME = 2, ISSUER_NOME_TAM = 20;
constexpr size_t ISSUER_FLAG_A_EMPRESA = 22;  // the three issuer-derived company flags
constexpr size_t ISSUER_FLAG_B_EMPRESA = 23;
constexpr size_t ISSUER_FLAG_C_EMPRESA = 24;
constexpr size_t ISSUER_CAP_TRILHA1 = 25;
constexpr size_t ISSUER_CAP_TRILHA2 = 26;
constexpr size_t ISSUER_DIGITADO = 27;
constexpr size_t ISSUER_TRATA_SERV_CODE1 = 28;
constexpr size_t ISSUER_SENHA_SERVICO = 29;
constexpr size_t ISSUER_PARAM_SERV_CODE = 30;
constexpr size_t ISSUER_VALIDA_VENCIMENTO = 34;
constexpr size_t ISSUER_PEDIR_SENHA = 36;
constexpr size_t ISSUER_CASHBACK = 38;
constexpr size_t ISSUER_PRIVATE_LABEL = 39;
constexpr size_t ISSUER_VOUCHER = 40;
constexpr size_t ISSUER_PRODUTO_A = 41;
constexpr size_t ISSUER_PRODUTO_B = 42;
constexpr size_t ISSUER_CREDITO = 43;
constexpr size_t ISSUER_DEBITO = 44;
constexpr size_t ISSUER_FROTA = 45;
constexpr size_t ISSUER_CVV_DIGITADO = 46;    // rule of the security code, entry kind 2
constexpr size_t ISSUER_CVV_INDICADOR = 47;
constexpr size_t ISSUER_CAP_CVC2 = 48;
constexpr size_t ISSUER_4ULT_DIG = 49;
constexpr size_t ISSUER_OBRIGA_SOL_CHIP = 50;
constexpr size_t ISSUER_LIMITE_VALOR = 54, ISSUER_LIMITE_VALOR_TAM = 4;
constexpr size_t ISSUER_PROMPTS = 56;         // 2 digits per prompt code: 56 + 2 x code
struct RegIssuer {
  char texto[TAM_REG_ISSUER];
};

// Widths that differ between the layouts are in LayoutRedecard; these are the L0601 slots.
constexpr size_t TAM_REG_ACQUIRER = 149;
constexpr size_t TAM_REG_ICC = 138;       // 137 characters, '0'-filled
constexpr size_t TAM_REG_AID = 2208;      // expanded form
constexpr size_t TAM_REG_CAKEY = 564;
constexpr size_t TAM_REG_PROMPT = 31;
constexpr size_t TAM_REG_GRUPO = 5;
constexpr size_t TAM_REG_TAB_CRIPTO = 69;
constexpr size_t TAM_REG_TERMINAL = 604;  // 603 characters, blank-filled
constexpr size_t TAM_HASH_TABELA = 1000;  // 999 characters, blank-filled
constexpr size_t TAM_BIN_ESPECIAL = 6;
// The L0503 slots: a shorter acquirer entry, ICC entries as read, the two-part AID form.
constexpr size_t TAM_REG_ACQUIRER_L0503 = 143;
constexpr size_t TAM_REG_ICC_L0503 = 108;   // at most 107 characters
constexpr size_t TAM_REG_AID_L0503 = 2179;  // second tag list moved to 1176

// The private-label issuer code of the private BIN table's entries.
constexpr char ISSUER_PRIVATE_LABEL_BINS[] = "09";

// A loaded table: `quantidade` slots of `largura` bytes (value and NUL) in one heap block.
struct TabelaRedecard {
  char *registros;
  uint32_t quantidade;
  uint32_t largura;
};

// The slot `i` of a table (no check: callers keep i below quantidade).
inline char *RegistroTabela(const TabelaRedecard *tabela, uint32_t i) {
  return tabela->registros + static_cast<size_t>(i) * tabela->largura;
}

// One working key: index (2 characters), key in hexadecimal, kind (1 or 2; 0 = none).
struct ChaveTrabalho {
  char indice[2 + 1];
  char chave[32 + 1];
  uint8_t tipo;
};
// Group A (PIN-pad keys): 3DES, DES and an index-only entry. Group B (data keys): 3DES, DES.
struct GrupoChavesA {
  ChaveTrabalho tdes;
  ChaveTrabalho des;
  ChaveTrabalho soIndice;
};
struct GrupoChavesB {
  ChaveTrabalho tdes;
  ChaveTrabalho des;
};

// Every table of a company, read together and replaced only as a whole.
struct TabelasRedecard {
  char *terminal;            // RegTerminal, TAM_REG_TERMINAL bytes, or null
  TabelaRedecard acquirers;  // "Acquirer_%02d"
  TabelaRedecard ranges;     // RegRange slots
  TabelaRedecard issuers;    // RegIssuer slots
  TabelaRedecard iccs;       // "Icc_%03d", '0'-filled
  TabelaRedecard aids;       // "Aid_%03d", expanded
  TabelaRedecard caKeys;     // "CaKey_%03u"
  TabelaRedecard binsEspeciais;  // 6-character BINs, no NUL between them (largura 6)
  TabelaRedecard binsPrivados;   // RegRange slots from privateredecard.ini
  TabelaRedecard prompts;    // "Prompt_%02d"
  TabelaRedecard grupos;     // "Grupo_%02d"
  TabelaRedecard cripto;     // "Tabela_%02d"
  // '1' when at least one issuer has '1' at position 22, 23, 24 respectively (always '0' for a
  // layout without these flags).
  char flagsIssuer[3];
  // 1 when the tables were read from the older parameter file in place.
  uint8_t arquivoAnterior;
  int32_t dataUltimaInicializacao;     // YYYYMMDD
  int32_t horarioUltimaInicializacao;  // hhmmss
  char versaoTabela[11];
};

// The range and issuer entries as records.
inline const RegRange *RangeTabela(const TabelaRedecard *t, uint32_t i) {
  return reinterpret_cast<const RegRange *>(RegistroTabela(t, i));
}
inline const RegIssuer *IssuerTabela(const TabelaRedecard *t, uint32_t i) {
  return reinterpret_cast<const RegIssuer *>(RegistroTabela(t, i));
}

// I[n] of an issuer entry ('\0' for a null entry or a position past its end).
char PosicaoIssuer(const RegIssuer *issuer, size_t posicao);
// 1 when I[n] is '1'.
int FlagIssuer(const RegIssuer *issuer, size_t posicao);
// T[n] of a terminal record ('\0' for a null record or a position past its end).
char PosicaoTerminal(const char *terminal, size_t posicao);

// Frees every table and zeroes the record.
void LiberaTabelas(TabelasRedecard *tabelas);

// The first issuer entry of the tables with the 2-character code; null without an issuer table
// or a match.
const RegIssuer *BuscaIssuerTabelas(const TabelasRedecard *tabelas, const char *codigo);

// ---- Reading the company's parameter file --------------------------------------------------------

// Where the readers read and what they fold the values into.
struct FonteTabelas {
  const LayoutRedecard *layout;
  const char *empresa;       // 8 characters
  int anterior;              // 1: the older file
  uint8_t *assinatura;       // ASSINATURA_ACUMULADOR bytes, or null
};

// The count of a table ([Geral] key, folded in as its decimal text); 0 for a missing, negative
// or larger count than a table may hold (999).
int32_t LeContagemTabela(const FonteTabelas *fonte, const char *chave);

// The table readers: each reads its count and its entries 1..count of [DadosDoEstabelecimento]
// (each folded in as read) into one block of slots, and answers 1 with the table, or 0 and an
// empty table when the count is 0 or memory is refused.
int NumeroAcquirer(const FonteTabelas *fonte, TabelaRedecard *tabela);
int NumeroRanges(const FonteTabelas *fonte, TabelaRedecard *tabela);
// With bloqueiaCvv 1, I[46] and I[48] of every entry become '0'; flags[0..2] are '1' when some
// entry has '1' at I[22], I[23], I[24] and the layout has these flags (else '0').
int NumeroIssuers(const FonteTabelas *fonte, TabelaRedecard *tabela, int32_t bloqueiaCvv,
                  char flags[3]);
int NumeroCaKey(const FonteTabelas *fonte, TabelaRedecard *tabela);
int NumeroBinsEspeciais(const FonteTabelas *fonte, TabelaRedecard *tabela);
int NumeroPrompt(const FonteTabelas *fonte, TabelaRedecard *tabela);
int NumeroGrupo(const FonteTabelas *fonte, TabelaRedecard *tabela);
int NumeroTabCripto(const FonteTabelas *fonte, TabelaRedecard *tabela);
int CarregaTabelaIcc(const FonteTabelas *fonte, TabelaRedecard *tabela);
int CarregaTabelaAid(const FonteTabelas *fonte, TabelaRedecard *tabela);
// The terminal record, blank-filled to 603 characters (heap, TAM_REG_TERMINAL bytes); null when
// the file has none or memory is refused.
char *LeRegistroTerminal(const FonteTabelas *fonte);
// The stored table hash ([Geral] HT, not folded in), blank-filled to 999 characters.
void LeHashTabela(const FonteTabelas *fonte, char hash[TAM_HASH_TABELA]);

// The private-label BINs of the company (config/empresas/<e>/privateredecard.ini, or
// config/privateredecard.ini when the company's file gives no count) as range entries of issuer
// "09". 1 with the table, 0 when there are none.
int LeBinsPrivados(const char *empresa, TabelaRedecard *tabela);

// The text copied and filled with '0' to 137 characters (saida: 138 bytes).
void CompletaZeros137(const char *texto, char saida[TAM_REG_ICC]);
// A stored "Aid_%03d" value in the fixed 2208-character form.
void ExpandeRegistroAid(const char *valor, char saida[TAM_REG_AID]);
// A stored "Aid_%03d" value in the 2178-character form: the value as read (the slot '0'-filled
// past its end), its second tag list (length and characters) moved to 1176 and its old place
// cleared to NULs.
void PosicionaRegistroAid(const char *valor, char saida[TAM_REG_AID_L0503]);

// ---- Company tables ------------------------------------------------------------------------------

// Clears both key groups and fills them from the company's crypto-key table.
void SelecionaChavesTrabalho(EmpresaRedecard *empresa);
// Frees every table of the company and wipes its working keys.
void LiberaTabelasEmpresa(EmpresaRedecard *empresa);
// Frees all a company record holds (its .cnf copy, configuration values, EMV send table and
// tables and offline queue) and clears the record.
void LiberaEmpresa(EmpresaRedecard *empresa);
// Frees one block and clears its pointer.
void LiberaPonteiro(void **ponteiro);
// 1 when the company has its terminal record and non-empty tables of ranges, acquirers, AIDs,
// ICC entries and issuers.
int TabelasEmpresaCarregadas(const EmpresaRedecard *empresa);

// Loads the company's tables from its parameter file (without it, from the older file: copied
// first or read in place as the layout says), checks the stored hash and replaces the company's
// tables as a whole. A missing acquirer, range, issuer, ICC or AID table, or a hash that is
// missing or does not match, leaves the company without tables; on a hash mismatch the table
// version in use is blanked, "Hash da Tabela nao confere!" is audited and the file's generations
// are kept.
void CarregaTabelaControle(ContextoRedecard *ctx, EmpresaRedecard *empresa);

// ---- Look-ups ------------------------------------------------------------------------------------

// The state byte of the company in use with the 8-character code (0 when none) and its index.
uint8_t ProcuraEmpresa(const ContextoRedecard *ctx, const char *codigo, uint16_t *indice);
// 1 when the current company exists: its state becomes 6 (tables loaded).
int MarcaEmpresaAposCarga(ContextoRedecard *ctx);
// The current company's first issuer entry with the code; null without one.
const RegIssuer *BuscaIssuer(const ContextoRedecard *ctx, const char *codigo);
// 1 when the issuer's product may be used by the current company.
int ProdutoHabilitado(const ContextoRedecard *ctx, const char *codigo);
// The company's multi-brand flag from the presence of its multibandeira.ini or the
// installation's.
void VerificaMultiBandeira(EmpresaRedecard *empresa);
// The ids (2 characters each, at most 4) of the groups of the issuer code; their count.
int BuscaGruposIssuer(const ContextoRedecard *ctx, const char *codigo, char ids[4][3]);
// The indices of the prompts whose first two characters are the code (at most 256); their count.
int BuscaPromptsCodigo(const ContextoRedecard *ctx, const char *codigo, int indices[256]);
// The prompts to ask for the issuer and the prompt code, drawn from the code's candidates; their
// count.
int SorteiaPrompts(ContextoRedecard *ctx, const RegIssuer *issuer, int indices[256], int codigo);

}  // namespace redecard
