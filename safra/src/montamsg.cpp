/*
 * Builds the host messages by table: a row lists the bits of one message type with their builders,
 * and Monta runs the chosen row through the ISO engine. monta_msg_iso and monta_confirmacao first
 * restart the montage and empty both audit mask lists. The builders of bits 7, 11 and 12 leave
 * addresses in the montage; InsereLogMensagemSafra has to use them before MontaPrefixoTpdu, whose
 * six-byte shift moves the masks but not those addresses. g_mascarasMsg describes the last build,
 * so a frame held for later needs its copy taken after the prefix and before the next build.
 */
#include "montamsg.h"

#include <stdio.h>
#include <string.h>

#include "classes_caracteres.h"
#include "auxtexto.h"
#include "consolebasico.h"
#include "intercom.h"
#include "montamsg_campos.h"
#include "qd_inifile.h"
#include "vigia_ini.h"

namespace safra {

namespace {

// The audit masks of the message last built, kept as the driver link's list has them: a frame
// held and sent after later builds gets its own back (the intercom's RestauraMascarasAudit).
ListaRegioesMascara g_mascarasMsg;

// Each entry gives a first bit, a last bit and the descriptor they share: {4, 6, ...} describes
// bits 4, 5 and 6 at once. The ranges run from 1 to 128 with no gap or overlap, and an edit has to
// keep them so.
constexpr IsoFaixa kFaixas[] = {
    {1, 1, IsoDescritor1993(1, 1, 64)},      {2, 2, IsoDescritor1993(2, 2, 19)},
    {3, 3, IsoDescritor1993(1, 2, 6)},       {4, 6, IsoDescritor1993(1, 2, 12)},
    {7, 7, IsoDescritor1993(6, 2, 10)},      {8, 10, IsoDescritor1993(1, 2, 8)},
    {11, 11, IsoDescritor1993(1, 2, 6)},     {12, 12, IsoDescritor1993(1, 2, 12)},
    {13, 13, IsoDescritor1993(4, 2, 4)},     {14, 14, IsoDescritor1993(7, 2, 4)},
    {15, 17, IsoDescritor1993(4, 2, 4)},     {18, 18, IsoDescritor1993(1, 2, 4)},
    {19, 21, IsoDescritor1993(1, 2, 3)},     {22, 22, IsoDescritor1993(1, 4, 15)},
    {23, 24, IsoDescritor1993(1, 2, 3)},     {25, 26, IsoDescritor1993(1, 2, 2)},
    {27, 27, IsoDescritor1993(1, 2, 1)},     {28, 28, IsoDescritor1993(1, 4, 6)},
    {29, 31, IsoDescritor1993(1, 4, 9)},     {32, 33, IsoDescritor1993(2, 2, 11)},
    {34, 34, IsoDescritor1993(2, 5, 28)},    {35, 35, IsoDescritor1993(2, 6, 37)},
    {36, 36, IsoDescritor1993(3, 6, 104)},   {37, 37, IsoDescritor1993(1, 4, 12)},
    {38, 38, IsoDescritor1993(1, 4, 6)},     {39, 40, IsoDescritor1993(1, 4, 3)},
    {41, 41, IsoDescritor1993(1, 5, 8)},     {42, 42, IsoDescritor1993(1, 5, 15)},
    {43, 43, IsoDescritor1993(1, 5, 40)},    {44, 44, IsoDescritor1993(2, 5, 25)},
    {45, 45, IsoDescritor1993(2, 5, 76)},    {46, 48, IsoDescritor1993(3, 5, 999)},
    {49, 51, IsoDescritor1993(1, 2, 3)},     {52, 52, IsoDescritor1993(1, 4, 16)},
    {53, 53, IsoDescritor1993(9, 1, 96)},    {54, 54, IsoDescritor1993(3, 5, 120)},
    {55, 55, IsoDescritor1993(10, 4, 999)},  {56, 56, IsoDescritor1993(2, 5, 99)},
    {57, 63, IsoDescritor1993(3, 5, 999)},   {64, 64, IsoDescritor1993(1, 1, 64)},
    {65, 65, IsoDescritor1993(1, 4, 8)},     {66, 66, IsoDescritor1993(1, 2, 1)},
    {67, 67, IsoDescritor1993(1, 2, 2)},     {68, 70, IsoDescritor1993(1, 2, 3)},
    {71, 71, IsoDescritor1993(1, 2, 8)},     {72, 72, IsoDescritor1993(3, 5, 999)},
    {73, 73, IsoDescritor1993(1, 2, 6)},     {74, 81, IsoDescritor1993(1, 2, 10)},
    {82, 85, IsoDescritor1993(1, 2, 12)},    {86, 89, IsoDescritor1993(1, 2, 16)},
    {90, 90, IsoDescritor1993(1, 2, 42)},    {91, 91, IsoDescritor1993(1, 4, 1)},
    {92, 92, IsoDescritor1993(1, 4, 2)},     {93, 93, IsoDescritor1993(1, 4, 5)},
    {94, 94, IsoDescritor1993(1, 4, 7)},     {95, 95, IsoDescritor1993(1, 4, 42)},
    {96, 96, IsoDescritor1993(1, 1, 64)},    {97, 97, IsoDescritor1993(1, 4, 17)},
    {98, 98, IsoDescritor1993(1, 5, 25)},    {99, 100, IsoDescritor1993(2, 2, 11)},
    {101, 101, IsoDescritor1993(2, 5, 17)},  {102, 103, IsoDescritor1993(2, 5, 28)},
    {104, 104, IsoDescritor1993(3, 5, 100)}, {105, 127, IsoDescritor1993(3, 5, 999)},
    {128, 128, IsoDescritor1993(1, 1, 64)},
};
// The fields of the expanded layout are indexed from zero, so a builder's `indice` is the bit
// number minus one: bit 48 is campos[47].
constexpr IsoLayout kLayout = IsoMontaLayout(kFaixas);
static_assert(IsoLayoutCompleto(kLayout));

/* Common bits of the financial requests. */
#define B1 {1, nullptr}
// Rows may list both bit 2 and bit 35, because the builders sort it out at run time: this one
// drops its bit for tipoDadosCartao '1', and MontaTrilha2 drops its own for '2'.
#define B2 {2, MontaNumCartao}
#define B3 {3, MontaProcessamento}
#define B4 {4, MontaValor}
#define B7 {7, MontaDataHoraZero}
#define B11 {11, MontaNsuZero}
#define B12 {12, MontaDataHoraLocalZero}
#define B14 {14, MontaValidade}
#define B22 {22, MontaPosDataCode}
#define B23 {23, MontaSequenciaCartao}
// Reads ctx->mti, which Monta fills before the row runs.
#define B24 {24, MontaCodigoFuncao}
#define B35 {35, MontaTrilha2}
#define B41 {41, MontaTerminal}
#define B42 {42, MontaEstabelecimento}
#define B45 {45, MontaTrilha1}
#define B48 {48, MontaDadosEstruturados}
#define B49 {49, MontaMoeda}
// The builder wipes the PIN block once it is written. Bit 22 depends on whether there is a PIN, so
// it has to be built earlier, which the ascending bit order of the rows ensures.
#define B52 {52, MontaPinBlock}
#define B53 {53, MontaKsn}
#define B55 {55, MontaDadosChip}
#define B67 {67, MontaParcelas}

/* Builder codes are the bytes the request parsing chooses: 48 '0', 50 '2', 32 ' ', 54 '6' and
 * 55 '7'; 1420 and 1614 are built by MTI only. */
constexpr IsoLinha kTabMontaMsgHost[] = {
    {1, "1800", {B1, {3, MontaProcessamentoCarga}, B11, B12, B41, B42, {61, MontaVersaoSoftware},
                 {71, MontaContadorCarga}}},
    {3, "1100", {B1, B2, B3, B4, B7, B11, B12, B14, B22, B23, B24, B35, B41, B42, B45, B48, B49,
                 B52, B53, B55, B67}},
    {48, "1200", {B1, B3, B4, B7, B11, B12, B22, B23, B24, B35, B41, B42, B45, B48, B49, B52, B53,
                  B55, B67}},
    {50, "1200", {B1, B2, B3, B4, B7, B11, B12, B14, B22, B24, B35, B41, B42, B48, B49, B52, B53,
                  B67}},
    {32, "1200", {B1, B3, B4, B7, B11, B12, B22, B23, B24, B35, B41, B42, B45, B48, B49, B52, B53,
                  B55}},
    {5, "1220", {B1, B2, B3, B4, B7, B11, B12, B14, B22, B23, B24, B35, B41, B42, B48, B49, B52,
                 B53, B55, {56, MontaOriginalAviso}, B67}},
    {54, "1400", {B1, B3, B4, B7, B11, B12, B22, B23, B24, B35, B41, B42, B48, B49,
                  {56, MontaOriginalCancelamento}}},
    {26, "1400", {B1, B2, B3, B4, B7, B11, B12, B14, {22, MontaPosDataCodeCancelamento}, B23, B24,
                  B35, B41, B42, B48, B49, {56, MontaOriginalCancelamento}}},
    {27, "1400", {B1, B2, B3, B4, B7, B11, B12, B14, {22, MontaPosDataCodeCancelamento}, B23, B24,
                  B35, B41, B42, B48, B49, {56, MontaOriginalCancelamento}}},
    {55, "1400", {B1, B2, B3, B4, B7, B11, B12, B14, B22, B24, B35, B41, B42, B48, B49,
                  {56, MontaOriginalCancelamento}}},
    {35, "1400", {B1, B3, B4, B7, B11, B12, B22, B23, B24, B35, B41, B42, B48, B49,
                  {56, MontaOriginalCancelamento}}},
    {0, "1420", {B1, {2, MontaNumCartaoDesfaz}, {3, MontaProcessamentoDesfaz},
                 {4, MontaValorDesfaz}, {7, MontaDataHoraDesfaz}, {11, MontaNsuDesfaz},
                 {12, MontaDataHoraLocalAgora}, {14, MontaValidadeDesfaz},
                 {22, MontaPosDataCodeDesfazimento}, B24, {41, MontaTerminalDesfaz},
                 {42, MontaEstabelecimentoDesfaz}, B48, B49, {56, MontaOriginalDesfaz}}},
    {0, "1614", {{4, MontaEcoSonda}, {7, MontaDataHoraSonda}, {37, MontaEcoSonda},
                 {39, MontaRespostaSonda}, {41, MontaEcoSonda}, {42, MontaEcoSonda},
                 {48, MontaEcoSonda}}},
};
static_assert(IsoLinhasValidas(kTabMontaMsgHost, kLayout));

// The confirmation builders take amount, NSU, date and time from the log record, so a confirmation
// repeats what the transaction was recorded with instead of leaving zeros to be stamped.
#define C4 {4, MontaValorConfirmacao}
#define C7 {7, MontaDataHoraConfirmacao}
#define C11 {11, MontaNsuConfirmacao}
#define C12 {12, MontaDataHoraLocalConfirmacao}

// These rows have no builder code (0) and are found by MTI. The 1222 adds bit 14, and the 1402
// goes without bit 48.
constexpr IsoLinha kTabMontaConfirmacao[] = {
    {0, "1202", {C4, C7, C11, C12, B24, B41, B42, B48}},
    {0, "1222", {C4, C7, C11, C12, {14, MontaValidadeConfirmacao}, B24, B41, B42, B48}},
    {0, "1402", {C4, C7, C11, C12, B24, B41, B42}},
};
static_assert(IsoLinhasValidas(kTabMontaConfirmacao, kLayout));

// Derived from the table, so a new request row needs no count changed by hand.
constexpr size_t kLinhas = sizeof kTabMontaMsgHost / sizeof *kTabMontaMsgHost;

// Engine callback for each span of card data. Both lists must receive the same spans: the
// intercom's serves the frame sent next, the module's own is what CopiaMascarasMsgSafra hands out.
void MascaraAudit(void *, const char *inicio, const char *campo, uint16_t tamanho) {
  AdicionaMascaraAudit(inicio, campo, tamanho);
  AdicionaRegiaoMascaraLista(&g_mascarasMsg, inicio, campo, tamanho);
}

/* Bits whose value is card data: a failure shows no byte of them on the console. */
bool BitSensivel(uint8_t bit) {
  // Bit 48 is among them because its pairs can include the card's security code.
  return bit == 2 || bit == 35 || bit == 45 || bit == 48 || bit == 52 || bit == 53 || bit == 55;
}

// Common start of both kinds of build. It runs before the row is looked up, so even a build that
// finds no row leaves no masks of the previous message behind.
void IniciaMontagem(ContextoMontaSafra *ctx, char *saida, uint32_t capacidade) {
  // Six bytes stay free for the prefix: a 4096-byte buffer is offered to the engine as 4090. A
  // smaller buffer is offered whole, and then MontaPrefixoTpdu may still find no room.
  const uint32_t limite = SAFRA_TAMANHO_FRAME - SAFRA_TAMANHO_PREFIXO;
  IsoIniciaMontagem(&ctx->montagem, &kLayout, saida, capacidade < limite ? capacidade : limite);
  ctx->montagem.mascara = MascaraAudit;
  // Runs when a track field is written. It puts the card number into the log record for track
  // reads, where bit 2 is dropped and cannot do it.
  ctx->montagem.ganchoClasse[ISO_CLASSE_Z] = GuardaCartaoTrilha;
  ctx->montagem.contexto = ctx;
  // Masks left from the previous message would otherwise hide unrelated bytes of this one.
  LimpaMascarasAudit();
  LimpaRegioesMascaraLista(&g_mascarasMsg);
}

/* A record the row's builders read is missing. A row's MTI is four characters: comparing four
 * bytes is strncmp's answer. */
bool FaltaContexto(const ContextoMontaSafra *ctx, const char *mti) {
  // The reversal and confirmation builders use their record without testing it for null, so this
  // check is what protects them. A new row whose builders need another record needs its case here.
  if (ctx->trn == nullptr) return true;
  if (memcmp(mti, "1420", 4) == 0) return ctx->desfazimento == nullptr;
  if (memcmp(mti, "1614", 4) == 0) return ctx->msg1604 == nullptr;
  // The confirmations 1202, 1222 and 1402 end in '2'; the MTIs of the request table end in '0' or
  // '4'.
  if (mti[3] == '2') return ctx->log == nullptr; /* confirmations */
  return false;
}

// Runs one row and reports a failure on the console. Returns 0, 10 when a needed record is
// missing, or the status of the engine or of the builder that stopped.
int Monta(ContextoMontaSafra *ctx, const IsoLinha *linha) {
  // Five bytes take the terminator along. The copy must precede the row, since MontaCodigoFuncao
  // chooses its value by this MTI.
  memcpy(ctx->mti, linha->mti, 5);
  if (FaltaContexto(ctx, linha->mti)) {
    ImprimeErroConsistencia("DADOS INVALIDOS", 4, linha->mti);
    return 10;
  }
  const int st = IsoMontaLinha(&ctx->montagem, linha);
  const IsoMontagem &m = ctx->montagem;
  // A status that comes without an error text is only returned; nothing is printed for it.
  if (st != 0 && m.textoErro != nullptr) {
    // The offending value is shown only when there is one and its bit is not card data; otherwise
    // the bit number stands in for it, such as "35".
    const bool mostra = m.dadosErro != nullptr && !BitSensivel(m.bitErro);
    char bit[8];
    snprintf(bit, sizeof bit, "%u", m.bitErro);
    if (mostra)
      ImprimeErroConsistencia(m.textoErro, m.tamanhoDadosErro, m.dadosErro);
    else
      ImprimeErroConsistencia(m.textoErro, static_cast<uint32_t>(strlen(bit)), bit);
  }
  return st;
}

// Never fails: a character that is not hexadecimal gives its low four bits, so 'G' (0x47) counts
// as 7. A NUL counts as 0, which fills a short TPDU with zeros: "6000" becomes 60 00 00 00 00.
uint8_t ValorHexOuNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c & 0x0F);
}

}  // namespace

const IsoLayout *LayoutSafra(void) { return &kLayout; }

// 123 has three digits, so the spare '0' is used and "0123" packs to 01 23; 1234 packs to 12 34
// without it. Zero still takes one byte, so a result of 0 can only mean failure.
uint32_t CompactaNumeroBcd(uint64_t numero, uint8_t *saida, uint32_t capacidade) {
  /* One spare character in front takes the '0' that evens an odd count. */
  char digitos[24];
  // A 64-bit number has at most 20 digits; with the spare '0' and the terminator that is 22 of the
  // 24 characters.
  digitos[0] = '0';
  const uint32_t n = static_cast<uint32_t>(
      snprintf(digitos + 1, sizeof digitos - 1, "%llu", static_cast<unsigned long long>(numero)));
  const char *inicio = n % 2 != 0 ? digitos : digitos + 1;
  const uint32_t total = n % 2 != 0 ? n + 1 : n;
  // Tested before packing, so nothing is written to a buffer that is too small.
  if (saida == nullptr || total / 2 > capacidade) return 0;
  return AsciiParaBcd(inicio, total, saida);
}

// Several rows share the MTIs 1200 and 1400; the builder code tells them apart, so those are asked
// for by code. The code is the character's byte value: '0' is 48 and picks the first 1200 row.
int monta_msg_iso(ContextoMontaSafra *ctx, int modo, const char *codigo, char *saida,
                  uint32_t capacidade) {
  IniciaMontagem(ctx, saida, capacidade);
  const IsoLinha *linha = nullptr;
  if (codigo != nullptr)
    linha = modo == MONTA_POR_MTI
                ? IsoProcuraLinhaMti(kTabMontaMsgHost, kLinhas, codigo)
                : IsoProcuraLinhaCodigo(kTabMontaMsgHost, kLinhas, static_cast<uint8_t>(codigo[0]));
  if (linha == nullptr) {
    // How much of the code the console shows: up to four characters of an MTI, one builder
    // character, or nothing for a null code.
    const uint32_t n = codigo == nullptr ? 0 : modo == MONTA_POR_MTI ? strnlen(codigo, 4) : 1;
    ImprimeErroConsistencia("TRN INDEFINIDA", n, codigo);
    return ISO_TRN_INDEFINIDA;
  }
  return Monta(ctx, linha);
}

// Only picks the MTI; the values come from the log record, without which Monta answers 10.
int monta_confirmacao(ContextoMontaSafra *ctx, uint8_t codigoTrn, char *saida,
                      uint32_t capacidade) {
  IniciaMontagem(ctx, saida, capacidade);
  const char *mti = nullptr;
  switch (codigoTrn) {
    case 25: mti = "1222"; break;
    case 26: case 27: case 35: case 54: case 55: mti = "1402"; break;
    case 32: case 48: case 50: case 56: case 57: case 59: case 60: case 61: case 62:
      mti = "1202";
      break;
    default: break;
  }
  if (mti == nullptr) {
    ImprimeErroConsistencia("CONFIRMACAO INDEFINIDA", 1, &codigoTrn);
    return 9;
  }
  // The 3 is the number of rows in kTabMontaConfirmacao. Each MTI chosen above has its row, so the
  // result is not tested; a new case needs a row and a higher count.
  return Monta(ctx, IsoProcuraLinhaMti(kTabMontaConfirmacao, 3, mti));
}

uint32_t MontaPrefixoTpdu(char *mensagem, uint32_t tamanho, uint32_t capacidade, int tipoLink,
                          const char *codigoEmpresa, const RegEmpresa *empresa) {
  // The order matters: with a length above the capacity, the unsigned subtraction would wrap to a
  // huge number and the room test would pass.
  if (mensagem == nullptr || tamanho > capacidade ||
      capacidade - tamanho < SAFRA_TAMANHO_PREFIXO)
    return 0;
  const bool adm = tipoLink == TPDU_ADMINISTRATIVO;
  // Ten hexadecimal digits and a terminator; the zero fill keeps it terminated whatever length is
  // copied.
  char tpdu[11] = {};
  if (empresa != nullptr) {
    const char *daEmpresa = adm ? empresa->tpduAdministrativo : empresa->tpduAutorizacao;
    memcpy(tpdu, daEmpresa, strnlen(daEmpresa, 10));
  }
  // Each source is tried only while the text is still empty: company entry, then safra.ini, then
  // the fixed default. A null or empty company code reads the file of "00000000".
  if (tpdu[0] == '\0') {
    char codigo[9] = "00000000";
    if (codigoEmpresa != nullptr && codigoEmpresa[0] != '\0')
      snprintf(codigo, sizeof codigo, "%.8s", codigoEmpresa);
    /* The code becomes part of a path: only a checked one is read. */
    if (ValidaCodigoCaminho(codigo, 8) == 0) {
      char caminho[96];
      snprintf(caminho, sizeof caminho, "/morvo/./config/safra/%.8s/safra.ini", codigo);
      // Read on every host message: from the cache, the file looked at once a second.
      VigiaArquivoIni(caminho);
      QD_InifileGetString("Geral", adm ? "TRM_TPDU_ADM" : "TRM_TPDU_AUT", "", tpdu, sizeof tpdu,
                          caminho);
    }
  }
  if (tpdu[0] == '\0') memcpy(tpdu, adm ? "60007B0000" : "60002A0000", 10);
  // Source and destination overlap, so this must be memmove.
  memmove(mensagem + SAFRA_TAMANHO_PREFIXO, mensagem, tamanho);
  // Two digits make one byte: "60002A0000" becomes 60 00 2A 00 00, the third byte coming from
  // digits 4 and 5.
  for (int i = 0; i < 5; ++i)
    mensagem[i] = static_cast<char>(ValorHexOuNibble(tpdu[2 * i]) << 4 |
                                    ValorHexOuNibble(tpdu[2 * i + 1]));
  // Completes the six bytes; RxHost drops as many from the front of each message it receives.
  mensagem[5] = 0x41;
  /* The audit masks count from the MTI; the recorded frame starts at the prefix. */
  DeslocaMascarasAudit(mensagem + SAFRA_TAMANHO_PREFIXO, mensagem);
  // Both lists shift together; a list left behind would mask bytes six places too early in the
  // frame.
  DeslocaRegioesMascaraLista(&g_mascarasMsg, mensagem + SAFRA_TAMANHO_PREFIXO, mensagem);
  return tamanho + SAFRA_TAMANHO_PREFIXO;
}

// A copy taken before MontaPrefixoTpdu would still count from the MTI and not from the start of
// the frame.
void CopiaMascarasMsgSafra(ListaRegioesMascara *copia) { *copia = g_mascarasMsg; }

// The markers are addresses inside the message as it was built, so the message must still stand
// where the build left it.
int InsereLogMensagemSafra(const ContextoMontaSafra *ctx, InsereLogFn insere, const char *empresa,
                           void *registro, void *complemento, const char *dia) {
  char *const *p = ctx->montagem.marcadores;
  // Bit 12 is YYMMDDhhmmss, so the time starts six characters in: 142530 within 250131142530. The
  // null test comes first because null plus six would no longer look like a missing bit.
  char *hora = p[MARCADOR_BIT12] != nullptr ? p[MARCADOR_BIT12] + 6 : nullptr;
  // The arguments after `dia` go through an ellipsis, where the compiler checks neither type nor
  // order. Each position must stay a char pointer followed by its own number.
  return insere(empresa, registro, complemento, dia, 1, p[MARCADOR_BIT11], 6, p[MARCADOR_BIT12], 9,
                hora, 11, p[MARCADOR_BIT7], 0);
}

}  // namespace safra
