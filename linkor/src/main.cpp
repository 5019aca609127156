// main: the communication driver's start-up (see main.h).
#include "main.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audit_drv.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "confcom.h"
#include "despertar.h"
#include "drivertcpip.h"
#include "identidade_modulo.h"
#include "libcomdrivers.h"
#include "monitoracao.h"
#include "msgoperador.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "tabredes.h"
#include "tracebasico.h"
#include "x25eicon.h"
#include "x25netopen.h"

// Turns the command line and the configuration into the process-wide values below, then runs one
// of three communication drivers and returns its exit code. LinkorMain settles the network number
// first, since the display name and the configuration section are chosen from it, and opens the
// audit trail before the driver runs. For the shared channel, LeConfigCanalCompartilhado loads the
// IF codes into two parallel arrays that the lookup, naming and header functions read. Those
// arrays have no lock here, so load or drop the list only while no other thread reads it.
int RedeLinkor = 0;
// LinkorMain reads this for the labels and the audit trail but does not assign it itself; the
// value of the -i option goes into its local codigoIF instead.
int CodigoIFLinkor = 0;
int CanalLinkor = -1;
char NomeRedeLinkor[LINKOR_TAM_NOME_REDE] = "";
// Points at a row of kNomesRedes or at a literal, so it is never freed.
const char *SecaoRedeLinkor = nullptr;
char NomeCurtoLinkor[LINKOR_TAM_NOME_CURTO + 1] = "";
const char *NomeDriverLinkor = "Linkor";
int TraceConsoleLinkor = 0;
int MonitoracaoLinkor = 0;

namespace {

// The position is the network number, so the order is fixed and an empty row, such as 22, only
// keeps its place. The texts also serve as configuration section names, so a changed spelling
// changes which section is looked up.
constexpr const char *kNomesRedes[] = {
    "TecBan", "TecBan Off Line", "Cielo", "Redecard", "Itau", "Serasa", "SPC Brasil", "Teledata",
    "Serasa Det.", "ACSP", "ACSP Det.", "TecBiz", "CDL", "Repom", "StandBy", "EdmCard",
    "Credicesta", "Vero", "RedeBase", "Club Card", "Consulta Cheques", "Vidalink", "", "Ediguay",
    "Zoderuzor", "Softway", "MultiCheque", "AutorizBonus", "Yamada", "Leader", "Infocard",
    "B.E.S.C.", "CCS", "Cheque Cash", "Central Card", "PbmR", "Servico", "Accor Services",
    "Epay Gift", "Senff", "Tokoro", "CooperCred", "E-Capture", "Sorocred", "Sax Financeira",
    "Formosa", "HiperCard", "Tricard", "Check Ok", "Policard", "Cetelem", "Vital", "Gazincred",
    "Citibank", "CCC", "Telenet", "Brasil Card", "E-Pharma", "Cheque Pre", "Total",
    "Amex Mexico", "Gax", "", "Banese", "Resomaq", "Cdl_Poa", "Sysdata", "", "Peralta", "Amex",
    "BigCard", "Via Varejo", "Check Express", "Data Transfer", "Givex", "ValeCard", "PortalCard",
    "Banpara", "Softnex", "Super Card", "GetNet", "Prevsaude", "B.Pottencial", "Sophus",
    "Ruvoro_2", "Maxicred", "Blackhawk", "Expansiva", "FCDL_SC", "Leader_2", "Somar", "Aura",
    "Cabal", "CredSystem", "Banco Provincial", "Cabal Argentina", "Cisa", "TransactionCentre",
    "Acpr Det.", "CardCo", "CheckCheck", "DaCasa", "Bradesco Private", "Platinum", "Tuvel",
    "Check Express_2", "GetNet PBM", "UseCred", "Voucher", "Tnexx", "IBI Private Label",
    "Workercard", "", "Credishop", "Telecheque", "Oboe", "Protege", "Serasa Cartoes", "Hotcard",
    "Banco Panamericano", "SPUB", "Prepago-Bonus", "SigaCred", "Cielo 4.1", "Bilhete Unico",
    "Coopelife", "CPRuvoro", "BOD", "G_Card", "TCredit", "Siscred", "Foxwin Card", "ConvCard",
    "SAV", "Expand Cards", "Ultragaz", "Qualicard", "", "Wappa", "SQCF", "Intellisys",
    "Bod Debito", "ACCredito", "Comprocard", "OrgCard", "Minascred", "Farmacia Popular",
    "Fidelidade Mais", "CDL Rio", "Paggo", "", "InterFarmacia", "Valecon", "CartaoEvangelico",
    "VegasCard", "Sccard", "Orbitall", "Icards", "Facilcard", "Fidelize", "Finamax", "Banco GE",
    "Unik", "Tivit", "Validata", "Banescard", "Zoderuzor Csu", "ValeShop", "SomarCard", "Omnion",
    "Condor", "StandByDup", "Starfiche", "GetNetLac", "UpSight", "Topcard", "M.A.R.",
    "Funcional PBM", "Pharma System", "Neus", "Sicredi", "Escalena", "CSF", "", "AVista",
    "Algorix", "Amex.Emv", "Compremax", "Libercard", "Seicon", "Serasa Autoriz.Credito",
    "Smartn", "Platco", "Fortcard", "Amex Argentina", "Visa Argentina", "CCC Web", "Cartesys",
    "Smartnet.EMV", "PROSA Mexico", "PEELA", "Nutrik", "Goldenfarma PBM", "Global Payments",
    "Elavon", "CTF", "Banestik", "POSNET Argentina", "Eletrozema", "Barigui", "Simec", "SGF",
    "HUG", "Mettacard", "DDTotal", "Qualidade", "RedeConv", "Nutricard", "Dotz", "Sempre", "BIN",
    "Cocipa", "IBI Mexico", "Fidelity", "Sianet", "SGCards", "Fillip", "Conductor", "LTM-Raizen",
    "InComm", "VisaPassFirst", "Cencosud", "Hiperlife", "AGT", "Ambev", "JGV", "Brazilian Card",
    "Riachuelo", "Simcred", "BancredCard", "Conekta", "SoftCard", "Icatu", "IBI CeA Automacao",
    "IBI CeA Parceria", "Banese Voucher", "RAPP", "Sollus", "Adianti", "DMCard", "Farmaseg",
    "BIZ", "CardQD", "PBM Global", "", "", "OneBox", "Carto", "MaxxiCard", "WayUp", "Canal QD",
    "Sodexo", "Kredilig", "Morvo Template", "Getcard", "DUP-Conductor", "FTC", "CSF Bureau",
    "FIDEL BRD", "Ecardes", "Acquirer Provider", "MaxisCard", "CB Bradesco",
    "CB Banco do Brasil", "CB Bancoob", "CB CorbanQD", "CB GXS", "CB Interchange", "CB Itau",
    "CB Safra", "CB Santander", "Aptare", "Ta Pago", "Mais Aceito", "Plantao Card", "Discover",
    "Safra", "Rede Ticket", "Pismo", "Zicard", "HS Herval", "CTF Frota", "Pag Seguro", "SiPAG",
    "ItsPay", "Tendencia", "Vacina", "4all", "StarkCard", "Adiq", "PicPay", "Ultragaz Revenda",
};
// A lost comma would silently join two literals and move every later network down by one; the
// fixed count turns that into a build error.
static_assert(sizeof kNomesRedes / sizeof kNomesRedes[0] == 302, "one row per network 0-301");

// Searched from end to end by IFPermitidoCanalCompartilhado, so the order is free. One listed code
// outside this set makes the whole shared-channel configuration fail.
constexpr int kIFsPermitidos[] = {267, 106, 810, 41,  135, 217, 126, 158, 271, 279, 77, 54,
                                  813, 284, 18,  208, 295, 292, 245, 299, 52,  201, 308};

// The position is the exit code: code 9 gives "Parametro Rede nao previsto". A new text can only
// go at the end.
constexpr const char *kTextosErro[] = {
    "",
    "Numero de parametros incorreto",
    "Arquivo de configuracao inexistente",
    "Arquivo de configuracao invalido",
    "Falta definir rede autorizadora",
    "Falta definir Instituicao Financeira",
    "Erro falta recursos",
    "Falta definir loja",
    "Parametros incorretos ConfCom.ini",
    "Parametro Rede nao previsto",
    "Tipo comunicacao nao suportado",
    "Dll Eicon invalida",
    "Dll NetOpen invalida",
};

constexpr const char *kRotulo = "Linkor";
// Compared with argc, which counts the program name, so nine real arguments are the limit.
constexpr int kMaxArgumentos = 10;
// Four characters and the NUL; also the distance between two codes in g_codigosCanal.
constexpr size_t kTamCodigoCanal = 5;
// With the three characters of " - " this makes the 30 bytes per entry that
// MontaNomeCanalCompartilhado allocates; change both together.
constexpr size_t kMaxLabelNoNome = 27;
// Must equal the length of the text InsereCabecalhoCanal formats: 8 + 3 + 6 + 4 + 4 + 7 = 32.
constexpr size_t kTamCabecalhoCanal = 32;

// The shared channel's lists: IF codes ended by -1, and one 4-character code (and NUL) per IF.
int *g_ifsCanal = nullptr;
// The code of g_ifsCanal[i] starts at i * kTamCodigoCanal, so both arrays must be filled in the
// same order.
char *g_codigosCanal = nullptr;
// Leaves out the closing -1. It is 0 without a list, which is why the lookups need no null test.
int g_quantidadeCanal = 0;

const char *ArquivoConfcom() { return PathRelativoRaiz(CONFCOM_ARQUIVO); }

// Decimal value with leading blanks and a sign, up to the first non-digit, as int.
int ValorDecimal(const char *texto) {
  // The limits matter where long has 64 bits: "3000000000" gives 2147483647 instead of a wrapped
  // value. Text that does not start with a number gives 0.
  const long v = strtol(texto, nullptr, 10);
  if (v > 0x7FFFFFFFL) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFL - 1) return -0x7FFFFFFF - 1;
  return static_cast<int>(v);
}

// Splits the list at ';' into its non-empty entries.
int ContaEntradas(const char *lista) {
  // "267;;106;" gives 2: the empty entry has length 0 and is not counted.
  // LeConfigCanalCompartilhado sizes its arrays from this, so its filling loop must skip empty
  // entries in the same way.
  int n = 0;
  for (const char *p = lista; *p != '\0';) {
    const size_t tam = strcspn(p, ";");
    if (tam > 0) ++n;
    p += tam;
    if (*p == ';') ++p;
  }
  return n;
}

// Hands the code back so that a caller can report and leave in one return statement. A null text
// selects the table's text for the code.
int Encerra(int codigo, const char *texto) {
  EscreveErroInicio(kRotulo, texto != nullptr ? texto : TextoErroLinkor(codigo));
  return codigo;
}

// The section of networks 2 and 123 may still carry its older name.
void AjustaSecaoAntiga() {
  // Any other network gives null here and keeps its section.
  const char *antigo = RedeLinkor == 2 ? "Visanet" : RedeLinkor == 123 ? "Visa_4" : nullptr;
  if (antigo == nullptr || SecaoRedeLinkor == nullptr) return;
  // Only the result of the call counts, not the content, so four bytes are enough. Nonzero is
  // taken as "section present", and the current name wins when both sections exist.
  char bloco[4];
  if (QD_InifileGetSection(SecaoRedeLinkor, bloco, sizeof bloco, ArquivoConfcom()) != 0) return;
  if (QD_InifileGetSection(antigo, bloco, sizeof bloco, ArquivoConfcom()) != 0)
    SecaoRedeLinkor = antigo;
}

// The driver that the chosen kind runs.
int ExecutaDriver(int tipoDriver, const char *nomeBuild) {
  // A null build name counts as not legacy.
  const int legado = nomeBuild != nullptr && strcmp(nomeBuild, "legado") == 0;
  // The X.25 drivers open their links as the TCP/IP driver does: in the 5.x build with the file
  // channel, so that frames a module left in its files while the driver was away reach them.
  DefineCanaisLegadosLinkor(legado);
  if (tipoDriver == DRIVER_TCPIP) return DriverTcpIp(legado);
  if (tipoDriver == DRIVER_X25_EICON) return DriverX25Eicon();
  if (tipoDriver == DRIVER_X25_NETOPEN) return DriverX25NetOpen();
  // An unknown driver kind runs nothing and ends with 0.
  return 0;
}

}  // namespace

extern "C" const char *NomeRedeTabela(int rede) {
  // An empty row comes back as "" and not as null, so a caller that needs a real name has to test
  // for both.
  if (rede < 0 || rede >= static_cast<int>(sizeof kNomesRedes / sizeof kNomesRedes[0]))
    return nullptr;
  return kNomesRedes[rede];
}

extern "C" const char *TextoErroLinkor(int codigo) {
  // The result is never null, so Encerra and the message formats can use it without a test.
  if (codigo < 0 || codigo >= static_cast<int>(sizeof kTextosErro / sizeof kTextosErro[0]))
    return "";
  return kTextosErro[codigo];
}

extern "C" int IFPermitidoCanalCompartilhado(int codigoIF) {
  for (int permitido : kIFsPermitidos)
    if (permitido == codigoIF) return 1;
  return 0;
}

// ==== Shared channel ======================================================================================

extern "C" void LiberaCanalCompartilhado(void) {
  // Pointers and count are reset together: the lookups trust the count, while
  // CanalCompartilhadoAtivo tests the pointer. A pointer obtained earlier from ListaRedesCanal is
  // dead after this call.
  QD_MemFree(g_ifsCanal);
  QD_MemFree(g_codigosCanal);
  g_ifsCanal = nullptr;
  g_codigosCanal = nullptr;
  g_quantidadeCanal = 0;
}

// Works in two passes over the same text: the first counts and checks the entries, the second
// fills arrays of exactly that size. Every result other than 0 leaves no list loaded.
extern "C" int LeConfigCanalCompartilhado(const char *arquivo, int rede, char *erro,
                                          uint32_t tamanhoErro) {
  // Results 1 and 3 write no text, yet LinkorMain prints the buffer for every failure, so it must
  // start out empty.
  if (erro != nullptr && tamanhoErro > 0) erro[0] = '\0';
  // The old list goes first, so a failed reload does not leave earlier codes active.
  LiberaCanalCompartilhado();
  const char *caminho = PathRelativoRaiz(arquivo != nullptr ? arquivo : CONFCOM_ARQUIVO);
  char secao[48];
  // Network 260 reads the section "CompartilhaCanalQD_260".
  snprintf(secao, sizeof secao, "CompartilhaCanalQD_%d", rede);
  char lista[1024];
  QD_InifileGetString(secao, "ifs", "", lista, sizeof lista, caminho);
  const int quantidade = ContaEntradas(lista);
  if (quantidade == 0) return 1;
  for (const char *p = lista; *p != '\0'; p += (*p == ';')) {
    const size_t tam = strcspn(p, ";");
    // The header has four digits for the IF code, so 12345 is refused. The check comes before the
    // allocations, and this return has nothing to free.
    if (tam > 0 && ValorDecimal(p) > 9999) return 1;
    p += tam;
  }
  // One extra int for the closing -1.
  g_ifsCanal = static_cast<int *>(QD_MemMalloc((quantidade + 1) * sizeof(int)));
  g_codigosCanal = static_cast<char *>(QD_MemMalloc(quantidade * kTamCodigoCanal));
  // One of the two allocations may have worked; the release call frees it.
  if (g_ifsCanal == nullptr || g_codigosCanal == nullptr) {
    LiberaCanalCompartilhado();
    return 3;
  }
  int i = 0;
  for (const char *p = lista; *p != '\0' && i < quantidade; p += (*p == ';')) {
    const size_t tam = strcspn(p, ";");
    if (tam > 0) {
      // As large as the list buffer, so an entry and its NUL fit. The copy is needed because the
      // entry ends at ';' and must be a terminated key for the lookup below.
      char entrada[1024];
      memcpy(entrada, p, tam);
      entrada[tam] = '\0';
      g_ifsCanal[i] = ValorDecimal(entrada);
      char *codigo = g_codigosCanal + i * kTamCodigoCanal;
      // The key is the entry as written, not its number: "0267" is IF 267 but looks up the key
      // "0267".
      QD_InifileGetString("CompartilhaCanalQD", entrada, "", codigo, kTamCodigoCanal, caminho);
      // A code that is not exactly four characters, such as "12" or a missing one, becomes "0001".
      // The five bytes copied include the NUL.
      if (strlen(codigo) != kTamCodigoCanal - 1) memcpy(codigo, "0001", kTamCodigoCanal);
      ++i;
    }
    p += tam;
  }
  g_ifsCanal[quantidade] = -1;
  g_quantidadeCanal = quantidade;
  // The first code not allowed refuses the whole list. Its message has to be formatted before the
  // release, because it reads the code from the array.
  for (int k = 0; k < quantidade; ++k) {
    if (IFPermitidoCanalCompartilhado(g_ifsCanal[k])) continue;
    if (erro != nullptr && tamanhoErro > 0)
      snprintf(erro, tamanhoErro, "Morvo %d nao permitido", g_ifsCanal[k]);
    LiberaCanalCompartilhado();
    return 2;
  }
  return 0;
}

extern "C" int CanalCompartilhadoAtivo(void) { return g_ifsCanal != nullptr; }

extern "C" int QuantidadeRedesCanal(void) { return g_quantidadeCanal; }

extern "C" int RedeNoCanalCompartilhado(int codigoIF) {
  for (int i = 0; i < g_quantidadeCanal; ++i)
    if (g_ifsCanal[i] == codigoIF) return 1;
  return 0;
}

// The list stays owned here; the pointer holds until the next load or release.
extern "C" const int *ListaRedesCanal(void) { return g_ifsCanal; }

// The caller frees the result in both cases, which is why the fixed name is copied into allocated
// memory too.
extern "C" char *MontaNomeCanalCompartilhado(void) {
  if (g_ifsCanal == nullptr) {
    char *nome = static_cast<char *>(QD_MemMalloc(32));
    if (nome != nullptr) QD_StrCopy(nome, 32, "Compartilhado Morvo");
    return nome;
  }
  // Three labels need at most 3 * 27 + 2 * 3 = 87 characters, within the 91 bytes allocated.
  const size_t tamanho = 30u * g_quantidadeCanal + 1;
  char *nome = static_cast<char *>(QD_MemMalloc(tamanho));
  if (nome == nullptr) return nullptr;
  nome[0] = '\0';
  size_t pos = 0;
  for (int i = 0; i < g_quantidadeCanal; ++i) {
    char padrao[16];
    // The code in decimal goes along as the default label.
    snprintf(padrao, sizeof padrao, "%d", g_ifsCanal[i]);
    char label[kMaxLabelNoNome + 1];
    ObtemLabelModulo(g_ifsCanal[i], padrao, label, sizeof label);
    pos = QD_SnprintfAt(pos, nome, tamanho, "%s%s", i > 0 ? " - " : "", label);
  }
  return nome;
}

// ==== Shared-channel header ==============================================================================

extern "C" int InsereCabecalhoCanal(int codigoIF, uint8_t *msg, uint32_t *tamanho) {
  // On every 0 result the message and its size stay as they were.
  if (msg == nullptr || tamanho == nullptr) return 0;
  int indice = -1;
  // Stops at the first match, so a code listed twice uses its first channel code.
  for (int i = 0; i < g_quantidadeCanal && indice < 0; ++i)
    if (g_ifsCanal[i] == codigoIF) indice = i;
  if (indice < 0) return 0;
  char cabecalho[kTamCabecalhoCanal + 16];
  // IF 267 with code "0001" gives "[QD-X25]", "032", "010000", "0001", "0267", "0000000" joined
  // together. Dropping the sign and taking the remainder by 10000 keeps the IF field at four
  // digits, so the length stays 32.
  snprintf(cabecalho, sizeof cabecalho, "[QD-X25]%03lu010000%.4s%04d0000000",
           static_cast<unsigned long>(kTamCabecalhoCanal), g_codigosCanal + indice * kTamCodigoCanal,
           (codigoIF < 0 ? -codigoIF : codigoIF) % 10000);
  // The ranges overlap, hence memmove, and the body must move before the header is copied over its
  // old place.
  memmove(msg + kTamCabecalhoCanal, msg, *tamanho);
  memcpy(msg, cabecalho, kTamCabecalhoCanal);
  *tamanho += kTamCabecalhoCanal;
  return 1;
}

extern "C" int CabecalhoCanalValido(const uint8_t *msg, uint32_t tamanho) {
  // Without a loaded list no message counts as having a header. The length test comes before the
  // compares, which read into the first 13 bytes.
  if (!CanalCompartilhadoAtivo() || msg == nullptr || tamanho < kTamCabecalhoCanal) return 0;
  if (memcmp(msg, "[QD-X25]", 8) != 0 || memcmp(msg + 11, "01", 2) != 0) return 0;
  uint64_t canal = 0;
  return LeDecimalFixo(reinterpret_cast<const char *>(msg) + 8, 3, &canal) && canal == 32;
}

extern "C" int TamanhoCabecalhoCanal(void) { return static_cast<int>(kTamCabecalhoCanal); }

// Checks neither pointer nor length; call it only after CabecalhoCanalValido has returned 1.
extern "C" int IFCabecalhoCanal(const uint8_t *msg) {
  char campo[5];
  memcpy(campo, msg + 13, 4);
  campo[4] = '\0';
  return ValorDecimal(campo);
}

// ==== Version and start-up ==============================================================================

extern "C" void ImprimeVersaoLinkor(const char *nomeBuild) {
  char compilador[16];
  snprintf(compilador, sizeof compilador, "gcc%d", __GNUC__);
  // "legado" gives 'l'; a null or empty name counts as 'p'.
  const char letra = nomeBuild != nullptr && nomeBuild[0] != '\0' ? nomeBuild[0] : 'p';
  printf("Description: %s (%s; %s%c%c; %s; ID:%03d)\nVersion: %s - %.2s/%.2s/%.4s\n"
         "Company Name: %s\nLegal Copyright: %s\nLegal Trademark: %s\n",
         NomeDriverLinkor, "2e32b320c834", "x86-32", 'd', letra, compilador, 0, LINKOR_VERSAO,
         "13", "12", "2017", "Morvo", "(c) Morvo", "Morvo");
  fflush(stdout);
}

extern "C" int LinkorMain(int argc, char **argv, const char *nomeBuild) {
  // 1. Stop signals wake the drivers' waits; the product root is the working directory; the
  // framework's trace channels end in this driver's audit trail and operator messages.
  CriaDespertar();
  // Must come before the first PathRelativoRaiz, which the configuration readers depend on.
  DefineDiretorioRaiz(nullptr);
  NomeDriverLinkor = kRotulo;
  static const ESCRITORES_TRACE escritores = {AuditCanalDrv, AuditLinhaDrv,
                                              EscreveMsgOperadorTrace};
  DefineEscritoresTrace(&escritores);
  // 2. A version request anywhere wins.
  for (int i = 1; i < argc; ++i) {
    // Searched before the argument count is checked and before any configuration is read, so it
    // answers even when either would fail.
    if (strcmp(argv[i], "-v") == 0 || strcmp(argv[i], "--version") == 0) {
      ImprimeVersaoLinkor(nomeBuild);
      return 0;
    }
  }
  // 3. and 4.
  if (argc < 2 || argc > kMaxArgumentos) return Encerra(1, nullptr);
  // Loaded before RedeDoIF needs it; a nonzero status is used directly as the exit code.
  const int tabela = LeTabelaRedes();
  if (tabela != 0) return Encerra(tabela, nullptr);
  // 5. A "#" that is not the last entry ends the list.
  int fim = argc;
  // With "12 # 5" the list ends at "#", fim is 2 and the network is 12; the 5 is ignored. The last
  // argument is not looked at here.
  for (int i = 1; i < argc - 1; ++i) {
    if (strcmp(argv[i], "#") == 0) {
      fim = i;
      break;
    }
  }
  // 6. The network: from the IF option through the table, else the last counted argument.
  int codigoIF = 0;
  // Only the first -i argument counts. If its value is not all digits, codigoIF stays 0 and the
  // network comes from the last counted argument.
  for (int i = 1; i < fim; ++i) {
    if (strncmp(argv[i], "-i", 2) != 0) continue;
    const char *valor = argv[i] + 2;
    codigoIF = SoDigitosTexto(valor) ? ValorDecimal(valor) : 0;
    break;
  }
  // A positive IF code wins over a network argument. When "#" comes first, fim is 1, nothing is
  // left to read and -1 leads to exit 9.
  if (codigoIF > 0)
    RedeLinkor = RedeDoIF(codigoIF);
  else
    RedeLinkor = fim > 1 ? ValorDecimal(argv[fim - 1]) : -1;
  // 7. and 8.
  char texto[160];
  if (RedeLinkor < 0) {
    snprintf(texto, sizeof texto, "%s (%d)", TextoErroLinkor(9), RedeLinkor);
    return Encerra(9, texto);
  }
  int tipoDriver = 0;
  const int tipo = ObtemTipoComunicacao(&tipoDriver);
  if (tipo != 0) return Encerra(tipo, nullptr);
  // 9. The display name.
  char *nomesCanal = nullptr;
  if (RedeLinkor == LINKOR_REDE_CANAL_COMPARTILHADO) {
    char erro[61];
    const int r = LeConfigCanalCompartilhado(CONFCOM_ARQUIVO, RedeLinkor, erro, sizeof erro);
    if (r != 0) {
      snprintf(texto, sizeof texto, "Conf de canal compartilhado QD invalido (%d)[%s]", r & 0xFF,
               erro);
      return Encerra(9, texto);
    }
    nomesCanal = MontaNomeCanalCompartilhado();
    // A long list is cut to the buffer here; the audit record below gets the full text.
    snprintf(texto, sizeof texto, "Subindo Linkor CompartilhadoQD para modulos %s",
             nomesCanal != nullptr ? nomesCanal : "");
    EscreveErroInicio(kRotulo, texto);
    snprintf(NomeRedeLinkor, sizeof NomeRedeLinkor, "CompartilhaCanalQD - %s",
             nomesCanal != nullptr ? nomesCanal : "");
  } else {
    ObtemLabelModulo(CodigoIFLinkor, "", NomeRedeLinkor, sizeof NomeRedeLinkor);
  }
  // Must precede the short name, which is given this name as input.
  if (NomeRedeLinkor[0] == '\0') QD_StrCopy(NomeRedeLinkor, sizeof NomeRedeLinkor, "Desconhecido?");
  // 10. and 11.
  ObtemNomeCurtoModulo(CodigoIFLinkor, NomeRedeLinkor, NomeCurtoLinkor, sizeof NomeCurtoLinkor);
  // Set before AjustaSecaoAntiga, which may replace it; null for a network above 301.
  SecaoRedeLinkor = NomeRedeTabela(RedeLinkor);
  AjustaSecaoAntiga();
  // 12. and 13.
  MonitoracaoLinkor = IniciaMonitoracao();
  const char *trace = getenv("MORVOTRACE");
  TraceConsoleLinkor = trace != nullptr && strcmp(trace, "ON") == 0;
  AbreAuditDrv(CodigoIFLinkor, LINKOR_VERSAO);
  // A frame read from a module waits in its ring, not in the reader, for its record's sync.
  static const BarreiraCanal kBarreiraAudit = {AdiaSincroniaAuditDrv, UltimoRegistroAuditDrv,
                                               AguardaRegistroAuditDrv, JuntaRegistroAuditDrv};
  DefineBarreiraCanal(&kBarreiraAudit);
  if (RedeLinkor == LINKOR_REDE_CANAL_COMPARTILHADO) {
    GravaAuditDrv("CompartilCanalQD");
    GravaAuditDrv(nomesCanal != nullptr ? nomesCanal : "");
  }
  // Kept until here because the audit records use it.
  QD_MemFree(nomesCanal);
  // 14. The driver.
  for (char *p = argv[0]; p != nullptr && *p != '\0'; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  // The name was put in upper case above, so "linkor" matches too. The search covers the whole
  // path, including its directories.
  const bool linkor = argv[0] != nullptr && strstr(argv[0], "LINKOR") != nullptr;
  switch (tipoDriver) {
    case DRIVER_TCPIP:
      NomeDriverLinkor = linkor ? "Linkor-T" : "TcpIpWin";
      break;
    case DRIVER_X25_EICON:
      NomeDriverLinkor = linkor ? "Linkor-E" : "x25eicon";
      break;
    // Takes NetOpen and any other kind. The shared channel is refused here with 13 and without an
    // operator message.
    default:
      NomeDriverLinkor = linkor ? "Linkor-N" : "x25netop";
      if (RedeLinkor == LINKOR_REDE_CANAL_COMPARTILHADO) return 13;
      break;
  }
  return ExecutaDriver(tipoDriver, nomeBuild);
}
