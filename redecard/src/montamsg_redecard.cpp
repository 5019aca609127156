/*
 * Builds the messages sent to the host from constant rows: a request row is found by transaction
 * code or MTI, a confirmation row by the MTI that the code and payment means select. Both writers
 * clear the build state, put the header in the output, start the ISO engine on the space behind it
 * and let it walk the row's bits. During the walk a hook collects the spans to be masked in the
 * audit, and these are adjusted once the final length is known. One context serves both writers,
 * so a confirmation built after its request still finds that request's stamp positions and card
 * area.
 */
#include "montamsg_redecard.h"

#include <stdio.h>
#include <string.h>

#include "qd_byteorder.h"
#include "auxtexto.h"
#include "campospdv.h"
#include "consolebasico.h"
#include "intercom.h"
#include "regioes_mascara.h"
#include "trace_redecard.h"
#include "tracebasico.h"
// Last: the row macros it defines must not reach another header.
#include "montamsg_linhas_redecard.h"

namespace redecard {

namespace {

using namespace linhas;

constexpr char kFonte[] = "montamsg";
// The request strings start at this offset of the request area, so a request of 30 bytes or fewer
// has no strings to offer the engine.
constexpr uint32_t kCabecalhoPdv = 30;
// Width of the MTI text. It is also the offset of the bitmap digits inside a message and the
// smallest room a writer accepts behind the header.
constexpr uint32_t kMti = 4;

/* The request rows in lookup order (the first match wins). */
constexpr IsoLinha kTemplates[] = {
    /* 1 */ {12, "0800", {B1, b7a, b11a, b42a, b48g, b70a, b123}},
    /* 2 */ {105, "0800", {B1, b3a, b7a, b11a, b42a, b63b, b70b}},
    /* 3 */ {106, "0800", {B1, b3a, b7a, b11a, b41a, b42b, b48h, b123, b124b}},
    /* 4 */ {107, "9600", {B1, b7a, b11a, b41a, b42b, b47a, b48i, b123, b124b}},
    /* 5 */ {48, "0200", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42b, b45, b47a, b48b, b49a, b52c, b55a, b61a, b63a, b123, b124aS}},
    /* 6 */ {50, "0200", {B1, b2b, b3a, b4a, b7b, b11a, b12a, b13a, b14c, b22a, b23a, b32a, b41a,
                          b42b, b47a, b48b, b49a, b52c, b55a, b61a, b123, b124aS}},
    /* 7 */ {56, "0200", {B1, b2a, b3b, b4a, b7b, b11a, b12a, b13a, b14a, b22c, b23a, b32a, b35b,
                          b41a, b42b, b45, b47a, b48b, b49a, b52d, b55a, b56a, b61a, b63a, b67a,
                          b123, b124aS}},
    /* 8 */ {32, "0200", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a, b41a,
                          b42a, b45, b47a, b48a, b49a, b52b, b54a, b55a, b56a, b61a, b63a, b123,
                          b124aS}},
    /* 9 */ {34, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b15a, b22a, b23a, b32a, b35a,
                          b41a, b42a, b45, b47a, b48a, b49a, b52b, b55a, b61a, b63a, b123,
                          b124aS}},
    /* 10 */ {40, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b15b, b22a, b32a, b35a,
                           b41a, b42a, b45, b47a, b48a, b49a, b52b, b61a, b63a, b67b, b123,
                           b124aS}},
    /* 11 */ {36, "0200", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35a,
                           b41a, b42a, b45, b47a, b48a, b49a, b52b, b55a, b61a, b63a, b67a, b123,
                           b124aS}},
    /* 12 */ {35, "0400", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42a, b47a, b48c, b49a, b54b, b56b, b61a, b90a, b123, b124aS}},
    /* 13 */ {54, "0400", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b48c, b49a, b56b, b61a, b90a, b123, b124aS}},
    /* 14 */ {55, "0400", {B1, b3a, b4a, b7b, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b47a, b48c, b49a, b56b, b61a, b90a, b123, b124aS}},
    /* 15 */ {0, "0420", {B1, b3c, b4c, b7c, b11b, b12b, b13b, b14d, b22d, b32b, b39b, b41b,
                          b42d, b47b, b48j, b49b, b54c, b56c, b61b, b62b, b90b, b123, b124c}},
    /* 16 */ {0, "9300", {B1, b3c, b4c, b7a, b11b, b12b, b13b, b22d, b32b, b39b, b41b, b42d,
                          b47c, b49b, b61b, b90b, b123, b124c}},
    /* 17 */ {0, "0610", {B1, b7d, b11c, b12c, b13c, b39c, b42e, b47d, b56d, b123, b125,
                          b127a}},
    /* 18 */ {99, "9060", {B1, b7a, b11a, b41a, b42a, b61a, b123, b124aS}},
    /* 19 */ {58, "0400", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                           b42c, b49a, b61a, b90d, b123, b124aS, b127b}},
    /* 20 */ {39, "0100", {B1, b3a, b4a, b7a, b11a, b12a, b13a, b15b, b22a, b32a, b35a, b41a,
                           b42a, b45, b47a, b48a, b49a, b52b, b61a, b63a, b67b, b123, b124aS}},
    /* 21 */ {18, "0100", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22c, b23a, b32a,
                           b35b, b41a, b42a, b45, b47a, b48b, b49a, b52a, b55a, b61a, b63a, b67a,
                           b123, b124aS}},
    /* 22 */ {26, "0400", {B1, b2b, b3a, b4a, b7a, b11a, b12a, b13a, b14e, b22c, b32a, b39a,
                           b41a, b42a, b47a, b48d, b49a, b52a, b61a, b90c, b123, b124aS}},
    /* 23 */ {25, "0220", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14f, b22c, b23a, b32a,
                           b35b, b41a, b42a, b45, b47a, b48k, b49a, b52a, b55a, b61a, b63a, b67a,
                           b123, b124aS}},
    /* 24 */ {27, "0400", {B1, b2b, b3a, b4a, b7a, b11a, b12a, b13a, b14g, b22b, b32a, b39a,
                           b41a, b42a, b47a, b48d, b49a, b52a, b61a, b90c, b123, b124aS}},
    /* 25 */ {160, "0200", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22e, b32c, b35b,
                            b41a, b42a, b45, b47a, b48e, b49a, b52a, b61a, b62a, b63a, b123,
                            b124aS}},
    /* 26 */ {175, "0400", {B1, b3b, b4a, b7a, b11a, b12a, b13a, b14b, b22b, b32a, b39a, b41a,
                            b42a, b47a, b49a, b61a, b62c, b90e, b123, b124aS}},
    /* 27 */ {170, "0100", {B1, b2a, b3a, b4a, b7a, b11a, b12a, b13a, b14a, b22e, b32c, b35b,
                            b41a, b42a, b45, b47a, b48e, b49a, b52a, b61a, b62a, b63a, b123,
                            b124aS}},
    /* 28 */ {22, "0100", {B1, b2b, b3a, b4d, b7a, b11a, b12a, b13a, b14c, b22f, b32a, b41a,
                           b42a, b47a, b48l, b49a, b61a, b123, b124aS}},
    /* 29 */ {76, "0100", {b3b, b4e, b7b, b11a, b12a, b13a, b41a, b42a, b48f, b56a}},
    /* 30 */ {193, "0200", {B1, b3b, b4a, b7b, b11a, b12a, b13a, b41a, b42a, b47a, b48f, b49a,
                            b56a, b123, b124aS}},
    /* 31 */ {194, "0400", {B1, b3b, b4b, b7b, b11a, b12a, b13a, b39a, b41a, b42a, b47a, b48c,
                            b49a, b56b, b90a, b123, b124aS}},
    /* 32 */ {130, "0220", {B1, b3d, b4f, b7a, b11a, b12a, b13a, b14a, b22a, b23a, b32a, b35c,
                            b38, b39d, b41a, b42a, b47e, b48m, b49a, b55b, b60, b61a, b67a, b123,
                            b124aS}},
    /* 33 */ {131, "0220", {B1, F(3, Offline3), F(4, Offline4), F(7, Offline7),
                            F(11, Offline11), F(12, Offline12), F(13, Offline13),
                            F(14, Offline14), F(22, Offline22), F(23, Offline23),
                            F(32, Offline32), F(35, Offline35), F(38, Offline11),
                            F(39, Offline39), F(41, Offline41), F(42, Offline42),
                            F(47, Offline47), F(48, Offline48), F(49, Offline49),
                            F(55, Offline55), F(60, Offline60), F(61, Offline61),
                            F(67, Offline67), b123, F(124, Offline124), b127c}},
    /* 34 */ {103, "0800", {B1, b3a, b11a, b41a, b42b, b47g, b123, b124a}},
    /* 35 */ {109, "9080", {B1, b3b, b4d, b7a, b11a, b12a, b13a, b14c, b15a, b22a, b32a, b35e,
                            b41a, b42a, b47a, b48o, b49a, b52a, b55a, b61a, b63a, b123, b124aS}},
};
// The row count is also the bound used by the index lookups, so a row added or removed must change
// QUANTIDADE_TEMPLATES too.
static_assert(sizeof kTemplates / sizeof *kTemplates == QUANTIDADE_TEMPLATES);
// Checks the rows against the field layout at compile time, so a row that does not fit it stops
// the build instead of failing on a live transaction.
static_assert(IsoLinhasValidas(kTemplates, kLayout));

/* Beside the rows, in their order. */
constexpr const char *kProcessamentoPadrao[] = {
    "",       "990000", "910000", "",       "003000", "003000", "003800", "002000", "002900",
    "173000", "002000", "200020", "200030", "200030", "",       "",       "",       "",
    "200030", "383000", "003000", "003000", "003000", "003000", "009000", "019000", "399000",
    "393000", "933910", "933910", "933910", "000000", "000000", "940000", "",
};
// One index serves this table and the request rows. Code 39, for example, is row 20, index 19, and
// gets "383000". The assertion catches a wrong count but not a wrong order, so a row inserted in
// the middle needs its string at the same place.
static_assert(sizeof kProcessamentoPadrao / sizeof *kProcessamentoPadrao ==
              QUANTIDADE_TEMPLATES);


/* The confirmations take no request string. */
constexpr IsoLinha kConfirmacoes[] = {
    {0, "0202", {B1, c3, c4, c7, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c56, c62, c127}},
    {0, "0402", {B1, c3, c4, c7, c11, c22, c32, c39, c41, c42, c56, c127}},
    {0, "9062", {B1, b7a, c11, c15, c39, c42, b123, c127}},
    {0, "0222", {B1, c3, c4, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
    {0, "9092", {B1, c3, b4d, b7a, c11, c15, c22, c32, c39, c41, c42, c47, b49a, c127}},
};
// Same bound rule as for the requests: the index functions trust this count.
static_assert(sizeof kConfirmacoes / sizeof *kConfirmacoes == QUANTIDADE_CONFIRMACOES);
static_assert(IsoLinhasValidas(kConfirmacoes, kLayout));

// Codes whose confirmation is not the default "0202". A '\0' in the middle column accepts any
// payment means; another character would limit the entry to that one. Code 25 gives "0222", while
// code 32 has no entry and falls to the default.
constexpr MtiConfirmacaoPorCodigo kMtisConfirmacao[] = {
    {99, '\0', "9062"}, {25, '\0', "0222"}, {109, '\0', "9092"}, {72, '\0', "0402"},
};

/* Request rows whose build looks for no operator's "OPR:", by processing code and code. */
constexpr const char *kProcessamentosSemOperador[] = {"383000", "399000", "393000"};
// The table of the layout takes this array's sizeof as its number of elements, which holds only
// while the elements are one byte wide.
constexpr uint8_t kCodigosSemOperador[] = {26, 27, 35, 54, 55, 58, 72, 175};
// Compared with the first two bytes of the request read as little-endian, so bytes 06 02 are the
// lowest version that qualifies.
constexpr uint16_t kVersaoComOperador = 0x0206;

/* Bits whose value is card data, a PIN block or enciphered card data: a failure shows the bit
 * number on the console, never the value. */
constexpr uint8_t kBitsSensiveis[] = {2, 34, 35, 36, 45, 47, 48, 52, 55, 56, 124, 126};

// Decides whether Caminha may print the value of a failed field or just its bit number. A new
// field that carries card data must be added to the list above, or its content reaches the
// console.
bool BitSensivel(uint8_t bit) {
  for (uint8_t b : kBitsSensiveis)
    if (b == bit) return true;
  return false;
}

/* The engine's mask hook: every span goes into the host messages' audit list; past its 16th
 * the list is marked full, and the finished message is then masked whole behind its MTI. */
void MascaraAudit(void *contexto, const char *inicio, const char *campo, uint16_t tamanho) {
  // The engine hands back the pointer stored in contextoMascara, which IniciaMontagem sets to this
  // same context.
  auto *ctx = static_cast<ContextoMontaRedecard *>(contexto);
  // The count is kept here, per build, and must start together with the audit list. When the list
  // is full the span is dropped and just the flag remains, which Caminha turns into one large
  // region.
  if (ctx->quantidadeMascaras >= BASICO_MAX_REGIOES_MASCARA) {
    ctx->mascarasCheias = 1;
    return;
  }
  ++ctx->quantidadeMascaras;
  AdicionaMascaraAudit(inicio, campo, tamanho);
}

/* Step one of either writer: the state a build starts from. */
void LimpaEstado(ContextoMontaRedecard *ctx) {
  // The audit list lives outside the context, so spans left by an earlier message would otherwise
  // mask the wrong bytes of this one.
  LimpaMascarasAudit();
  ctx->quantidadeMascaras = 0;
  ctx->mascarasCheias = 0;
  // The length stays zero until a walk succeeds, so after a failed walk the context does not
  // report the size of an older message.
  ctx->tamanho = 0;
  ctx->tamanhoCabecalho = 0;
  ctx->textoOperador = nullptr;
  ctx->trilhaClara = nullptr;
  ctx->tamanhoTrilhaClara = 0;
  const AreasRedecard &areas = ctx->modulo->areas;
  // Read again for each build, because the request area may hold another request by now.
  // BuscaOperador depends on it.
  ctx->versao = QD_LoadUInt16Le(areas.requisicao);
}

/* The engine's build behind the header; the request strings start at the request body. */
void IniciaMontagem(ContextoMontaRedecard *ctx, char *saida, uint32_t capacidade,
                    uint32_t cabecalho) {
  if (capacidade > 0xFFFF) capacidade = 0xFFFF; /* the length counter is 16-bit */
  IsoMontagem *m = &ctx->montagem;
  // The engine sees only the space behind the header. Both writers check for room for header and
  // MTI before calling, so this unsigned subtraction cannot wrap.
  IsoIniciaMontagem(m, &kLayout, saida + cabecalho, capacidade - cabecalho);
  m->mascara = MascaraAudit;
  m->contextoMascara = ctx;
  m->ganchoClasse[ISO_CLASSE_Z] = GuardaCartaoTrilhaRedecard;
  // The field routines get the same context as the mask hook, which gives them the module's areas
  // and the default processing code.
  m->contexto = ctx;
  m->trilhaTerminaEmEot = 1;
  const AreasRedecard &areas = ctx->modulo->areas;
  // The stated length is capped to the size of the area, so the strings never run past it even
  // when the length says more.
  const uint32_t tamRequisicao =
      areas.tamRequisicao < TAM_AREA_REQUISICAO ? areas.tamRequisicao : TAM_AREA_REQUISICAO;
  if (tamRequisicao > kCabecalhoPdv) {
    // A 100-byte request leaves 70 bytes of strings. The pointer refers to the request area
    // itself, so that area must stay unchanged until the walk and the operator search are over.
    m->textos = reinterpret_cast<const char *>(areas.requisicao) + kCabecalhoPdv;
    m->tamanhoTextos = tamRequisicao - kCabecalhoPdv;
  }
  ctx->mensagem = saida;
  ctx->tamanhoCabecalho = cabecalho;
}

/* The header: the caller's 3 bytes, none, or the NII packed. false when there is no NII. */
bool EscreveCabecalho(ContextoMontaRedecard *ctx, const char *mti, uint8_t codigo,
                      const uint8_t *cabecalho, bool semCabecalho, char *saida,
                      const char *funcao) {
  // The caller's header wins over the other two choices, so a message that normally goes without
  // one still gets it when the caller supplies it.
  if (cabecalho != nullptr) {
    memcpy(saida, cabecalho, TAMANHO_NII);
    return true;
  }
  if (semCabecalho) return true;
  // Six hexadecimal digits and a terminator. The text "600123" would become the three bytes 60 01
  // 23. The lookup is tested first, so nothing is converted when it finds no NII.
  char nii[7];
  if (ObtemNii(ctx, nii, mti, codigo) == 0 ||
      HexTextoParaBytes(nii, 6, reinterpret_cast<uint8_t *>(saida)) != 0) {
    TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO, "Erro ObtemNii %.4s",
                             mti);
    return false;
  }
  return true;
}

/* The row's walk and what follows it in both writers: the failure reported, or the length,
 * the full mask list made whole and the spans moved behind the header. */
int Caminha(ContextoMontaRedecard *ctx, const IsoLinha *linha, const char *funcao) {
  IsoMontagem *m = &ctx->montagem;
  // The engine stops at the first field that fails and leaves the bit, an error text and possibly
  // the offending data in the assembly, which the lines below report.
  const int st = IsoMontaLinha(m, linha);
  if (st != ISO_OK) {
    if (m->textoErro != nullptr) {
      // The value is printed when there is one and its bit is not on the sensitive list; otherwise
      // the bit number takes its place.
      if (m->dadosErro != nullptr && !BitSensivel(m->bitErro)) {
        ImprimeErroConsistencia(m->textoErro, m->tamanhoDadosErro, m->dadosErro);
      } else {
        char bit[8];
        // The result is the length without the terminator, 3 for bit 127, which is the size the
        // console routine is given.
        const int n = snprintf(bit, sizeof bit, "%u", m->bitErro);
        ImprimeErroConsistencia(m->textoErro, static_cast<uint32_t>(n), bit);
      }
    }
    // An undefined field is returned to the caller without this audit record; any other failure is
    // recorded with its bit number.
    if (st != ISO_CAMPO_INDEFINIDO)
      TraceGravaAuditFormatado("", funcao, kFonte, __LINE__, TIPO_AUDIT_ERRO,
                               "Erro montamsg bit: %d", m->bitErro);
    return st;
  }
  // The total counts the header: 3 bytes of it and a 200-byte message give 203. The capacity was
  // limited to 0xFFFF, so the sum fits 16 bits.
  ctx->tamanho = static_cast<uint16_t>(ctx->tamanhoCabecalho + m->tamanho);
  if (ctx->mascarasCheias) {
    /* Spans were lost: the record keeps only what precedes the fields. */
    LimpaMascarasAudit();
    // One region from behind the MTI to the end replaces the partial list. A 300-byte message gets
    // 296 bytes masked, and the MTI stays readable.
    AdicionaMascaraAudit(m->saida, m->saida + kMti, static_cast<uint16_t>(m->tamanho - kMti));
  }
  // The spans were recorded from the start of the ISO message, but the buffer starts at the
  // header. This must come after the list is rebuilt, so that the single large region is moved as
  // well.
  if (ctx->tamanhoCabecalho != 0) DeslocaMascarasAudit(m->saida, ctx->mensagem);
  return ISO_OK;
}

/* "OPR:" is read from where the walk left the request strings to the end of the request. */
bool BuscaOperador(const ContextoMontaRedecard *ctx, const TabelasMsgRedecard *tabelas,
                   uint8_t codigo) {
  // Three tests, in order: the request version, the layout's list of codes, and the processing
  // code in the log record. Any one of them rules the search out.
  if (ctx->versao < kVersaoComOperador) return false;
  // The codes come from the layout's own table, not from the constant above, so each layout can
  // exclude different ones.
  for (size_t i = 0; i < tabelas->quantidadeCodigosSemOperador; ++i)
    if (tabelas->codigosSemOperador[i] == codigo) return false;
  // The field is compared over its fixed width because it lies inside a record.
  const char *processamento = CampoRegLog(&ctx->modulo->areas.regLog, RLR_PROCESSAMENTO);
  for (const char *p : kProcessamentosSemOperador)
    if (memcmp(processamento, p, RLR_PROCESSAMENTO_TAM) == 0) return false;
  return true;
}

// The trace switch is read on the first call and the answer kept for the life of the process, so
// switching the console trace later has no effect here.
bool ConsoleDepuracao() {
  static const bool ligado = TraceConsoleLigado() != 0;
  return ligado;
}

}  // namespace

const IsoLayout *LayoutIsoRedecard() { return &kLayout; }

// The index is the bit minus one, so bit 48 gives 47. A bit outside 1 to ISO_BITS, or one the
// layout gives no class, returns 0 and leaves the output untouched; the range test comes first
// because it guards the array access.
int ProcuraDescritorCampo(unsigned bit, uint8_t *indice) {
  if (bit < 1 || bit > ISO_BITS || kLayout.campos[bit - 1].classe == ISO_CLASSE_NENHUMA) return 0;
  if (indice != nullptr) *indice = static_cast<uint8_t>(bit - 1);
  return 1;
}

// The initialisers go by position, each array followed by its count. Two neighbouring entries of
// the same type swapped by mistake would still compile.
const TabelasMsgRedecard TABELAS_MSG_L0601 = {
    kTemplates,         kProcessamentoPadrao, QUANTIDADE_TEMPLATES,
    kConfirmacoes,      QUANTIDADE_CONFIRMACOES,
    kMtisConfirmacao,   sizeof kMtisConfirmacao / sizeof *kMtisConfirmacao,
    "0202",             kCodigosSemOperador,  sizeof kCodigosSemOperador,
};

// Never returns null: without a layout, or with one that names no tables, the L0601 set is used.
// The writers rely on this and do not test the result.
const TabelasMsgRedecard *TabelasMsg(const LayoutRedecard *layout) {
  return layout != nullptr && layout->tabelasMsg != nullptr ? layout->tabelasMsg
                                                            : &TABELAS_MSG_L0601;
}

// The key's type depends on porMti: text of an MTI when it is non-zero, otherwise a pointer to a
// one-byte code. Searching L0601 for "0200" stops at index 4, the row of code 48, so the later
// "0200" rows can be reached only by code.
int ProcuraTemplate(const TabelasMsgRedecard *tabelas, int porMti, const void *chave,
                    size_t *indice) {
  if (tabelas == nullptr || chave == nullptr) return 0;
  const IsoLinha *linha =
      porMti != 0 ? IsoProcuraLinhaMti(tabelas->templates, tabelas->quantidadeTemplates,
                                       static_cast<const char *>(chave))
                  : IsoProcuraLinhaCodigo(tabelas->templates, tabelas->quantidadeTemplates,
                                          *static_cast<const uint8_t *>(chave));
  if (linha == nullptr) return 0;
  // The distance from the table's start is the index that also selects the default processing
  // code. It is written only on success.
  if (indice != nullptr) *indice = static_cast<size_t>(linha - tabelas->templates);
  return 1;
}

const IsoLinha *TemplateMsgHost(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeTemplates ? &tabelas->templates[indice]
                                                                     : nullptr;
}

// Gives an empty string, not null, for a bad index, so the result can be used as text directly.
const char *ProcessamentoPadraoTemplate(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeTemplates
             ? tabelas->processamentosPadrao[indice]
             : "";
}

// The first entry that matches both code and payment means decides, so a specific entry must stand
// before a general one for the same code. The table pointer is not tested: callers must pass a
// valid one, such as TabelasMsg returns.
const char *MtiConfirmacao(const TabelasMsgRedecard *tabelas, uint8_t codigoTrn,
                           char meioPagamento) {
  for (size_t i = 0; i < tabelas->quantidadeMtisConfirmacao; ++i) {
    const MtiConfirmacaoPorCodigo &e = tabelas->mtisConfirmacao[i];
    if (e.codigo == codigoTrn && (e.meioPagamento == '\0' || e.meioPagamento == meioPagamento))
      return e.mti;
  }
  return tabelas->mtiConfirmacaoPadrao;
}

// Same contract as the request lookup: 1 and an index when found, 0 and an untouched output when
// not or when an argument is null.
int ProcuraConfirmacao(const TabelasMsgRedecard *tabelas, const char *mti, size_t *indice) {
  if (tabelas == nullptr || mti == nullptr) return 0;
  const IsoLinha *linha =
      IsoProcuraLinhaMti(tabelas->confirmacoes, tabelas->quantidadeConfirmacoes, mti);
  if (linha == nullptr) return 0;
  if (indice != nullptr) *indice = static_cast<size_t>(linha - tabelas->confirmacoes);
  return 1;
}

const IsoLinha *TemplateConfirmacao(const TabelasMsgRedecard *tabelas, size_t indice) {
  return tabelas != nullptr && indice < tabelas->quantidadeConfirmacoes
             ? &tabelas->confirmacoes[indice]
             : nullptr;
}

// This and the following short forms work on the L0601 tables whatever layout the module runs.
// Code that must follow the active layout has to pass TabelasMsg's result to the longer forms.
int ProcuraTemplate(int porMti, const void *chave, size_t *indice) {
  return ProcuraTemplate(&TABELAS_MSG_L0601, porMti, chave, indice);
}
const IsoLinha *TemplateMsgHost(size_t indice) {
  return TemplateMsgHost(&TABELAS_MSG_L0601, indice);
}
const char *ProcessamentoPadraoTemplate(size_t indice) {
  return ProcessamentoPadraoTemplate(&TABELAS_MSG_L0601, indice);
}
const char *MtiConfirmacao(uint8_t codigoTrn) {
  // With '\0' as the payment means, only entries that accept any means can match.
  return MtiConfirmacao(&TABELAS_MSG_L0601, codigoTrn, '\0');
}
int ProcuraConfirmacao(const char *mti, size_t *indice) {
  return ProcuraConfirmacao(&TABELAS_MSG_L0601, mti, indice);
}
const IsoLinha *TemplateConfirmacao(size_t indice) {
  return TemplateConfirmacao(&TABELAS_MSG_L0601, indice);
}

// Writes the bitmap as hexadecimal digits right behind the MTI: 8 bytes become 16 digits, or 16
// bytes become 32 when the secondary bitmap is in use. The pointer must be to the MTI inside the
// message, with that room already reserved.
void GravaBitmapHex(const IsoMontagem *m, char *mti) {
  if (m == nullptr || mti == nullptr) return;
  BytesParaHexTexto(m->bitmap, m->secundario ? 16u : 8u, mti + kMti);
}

// Uses explicit_bzero because the compiler may not drop it, as it could a plain memset on memory
// that is not read again.
void ApagaCartaoMontagem(ContextoMontaRedecard *ctx) {
  if (ctx != nullptr) explicit_bzero(ctx->cartao, sizeof ctx->cartao);
}

// Returns ISO_OK with the message and its length in the context, or a code telling which step
// failed. The key follows the rules of ProcuraTemplate.
int monta_msg_host(ContextoMontaRedecard *ctx, int porMti, const void *chave, char *saida,
                   uint32_t capacidade, const uint8_t *cabecalho) {
  if (ctx == nullptr || ctx->modulo == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  // The card of an earlier request is erased before the lookup, so it is gone even when this build
  // fails early.
  ApagaCartaoMontagem(ctx);
  ctx->processamentoPadrao[0] = '\0';
  const TabelasMsgRedecard *tabelas = TabelasMsg(ctx->modulo->layout);
  size_t indice = 0;
  if (!ProcuraTemplate(tabelas, porMti, chave, &indice)) {
    // The length shown on the console: 0 for a null key, at most 4 for an MTI, even one without a
    // terminator, and 1 for a code.
    const uint32_t n = chave == nullptr ? 0 : porMti != 0 ? strnlen(static_cast<const char *>(chave), kMti) : 1;
    ImprimeErroConsistencia("TRN INDEFINIDA", n, chave);
    return ISO_TRN_INDEFINIDA;
  }
  const IsoLinha *linha = &tabelas->templates[indice];
  // The "0610" row goes without a header unless the caller supplies one; the other rows always
  // reserve the room.
  const uint32_t tamCabecalho =
      cabecalho != nullptr || memcmp(linha->mti, "0610", kMti) != 0 ? TAMANHO_NII : 0;
  // Tested before the header is written, since that is the first write to the output buffer.
  if (capacidade < tamCabecalho + kMti) return ISO_TAMANHO_ERRADO;
  if (!EscreveCabecalho(ctx, linha->mti, linha->codigo, cabecalho, tamCabecalho == 0, saida,
                        "monta_msg_host"))
    return MONTA_SEM_NII;
  /* The markers go with the rest of the state: a request's stamps are its own. */
  IniciaMontagem(ctx, saida, capacidade, tamCabecalho);
  const char *processamento = tabelas->processamentosPadrao[indice];
  // The default goes into the context before the walk, where the field routines can reach it. At
  // most six characters and the terminator are copied.
  memcpy(ctx->processamentoPadrao, processamento, strnlen(processamento, 6) + 1);
  const int st = Caminha(ctx, linha, "monta_msg_host");
  if (st != ISO_OK) return st;
  if (ConsoleDepuracao()) {
    fputs("saiu do montamsg\n", stdout);
    fflush(stdout);
  }
  // Searched only for requests chosen by code, and after the walk, since the search starts where
  // the walk's cursor stopped. A request too short to hold strings gives a null result.
  if (porMti == 0 && BuscaOperador(ctx, tabelas, linha->codigo)) {
    const IsoMontagem &m = ctx->montagem;
    ctx->textoOperador = m.textos == nullptr
                             ? nullptr
                             : BuscaParametroPdv("OPR:", m.textos + m.cursorTextos,
                                                 ctx->modulo->areas.requisicao);
  }
  return ISO_OK;
}

// The row depends on the code and on the payment means in the log record, so that record must
// already describe the transaction being confirmed. Unlike the request writer, this one does not
// erase the card area.
int monta_msg_confirmacao(ContextoMontaRedecard *ctx, uint8_t codigoTrn, char *saida,
                          uint32_t capacidade) {
  if (ctx == nullptr || ctx->modulo == nullptr || saida == nullptr) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 0, "");
    return MONTA_DADOS_INVALIDOS;
  }
  LimpaEstado(ctx);
  const TabelasMsgRedecard *tabelas = TabelasMsg(ctx->modulo->layout);
  const char *mti = MtiConfirmacao(
      tabelas, codigoTrn, static_cast<char>(ctx->modulo->areas.regLog.bytes[RLR_MEIO_PAGAMENTO]));
  size_t indice = 0;
  if (!ProcuraConfirmacao(tabelas, mti, &indice)) {
    ImprimeErroConsistencia("CONFIRMACAO INDEFINIDA", kMti, mti);
    return MONTA_CONFIRMACAO_INDEFINIDA;
  }
  if (capacidade < TAMANHO_NII + kMti) return ISO_TAMANHO_ERRADO;
  // No header can be passed in here: the NII is looked up by the MTI with code 0, and a failed
  // lookup ends the build.
  if (!EscreveCabecalho(ctx, mti, 0, nullptr, false, saida, "monta_msg_confirmacao"))
    return MONTA_SEM_NII;
  /* A confirmation leaves the request's stamp positions as they were. */
  char *marcadores[ISO_MAX_MARCADORES];
  // Starting the assembly resets these pointers, so they are copied out before it and put back
  // after it, ahead of the walk.
  memcpy(marcadores, ctx->montagem.marcadores, sizeof marcadores);
  IniciaMontagem(ctx, saida, capacidade, TAMANHO_NII);
  memcpy(ctx->montagem.marcadores, marcadores, sizeof marcadores);
  // The length, the masks and error reports are handled as for a request; no operator is searched
  // for.
  return Caminha(ctx, &tabelas->confirmacoes[indice], "monta_msg_confirmacao");
}

}  // namespace redecard
