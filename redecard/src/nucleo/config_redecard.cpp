/*
 * Fills the module-wide and per-company settings from INI files and reads the company's binary
 * .cnf record. The general settings come first: CarregaConfigEmpresa consults their
 * tipoComunicacao, a value that CarregaConfigGeral does not read but carries over from the
 * structure it is given. Keys with a fallback place use -1 as the mark of "absent", so a search
 * goes on until some place gives another value. The layout's chavesExtra bits decide which extra
 * keys are read for a company; the others keep the zeros of the allocation. Merchant codes found
 * on the way are handed to InsereEmpresaEstab.
 */
#include "config_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "bm_comunic.h"
#include "classes_caracteres.h"
#include "confempresa.h"
#include "descritor_layout_redecard.h"
#include "nbibllog.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "registros_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr char kMorvoCfg[] = "/morvo/./config/morvocfg.ini";
constexpr char kExtra[] = "/morvo/./config/extraredecard.ini";
constexpr char kComunicCnf[] = "/morvo/./config/comunic.cnf";
constexpr char kBinsCashBackPadrao[] =
    "518759;518760;522978;546452;546499;546451;546479;547606;548573;548595;552289;554927;554906;"
    "589916";

// "A, else B": A read with the default -1; when that gives -1, B with its default.
int32_t LeIntSenao(const char *secaoA, const char *chaveA, const char *arquivoA,
                   const char *secaoB, const char *chaveB, const char *arquivoB, int32_t padrao) {
  // A key written as -1 in A counts as absent too, so B decides. With A missing, B missing and
  // padrao 0 the result is 0.
  const int32_t a = QD_InifileGetInt(secaoA, chaveA, -1, arquivoA);
  return a != -1 ? a : QD_InifileGetInt(secaoB, chaveB, padrao, arquivoB);
}

std::string LeTexto(const char *secao, const char *chave, const char *padrao, const char *arquivo,
                    uint32_t maximo) {
  // One byte more than maximo leaves room for the terminator; the resize then cuts the string to
  // the length the read reported, so empty() and c_str() see just the value.
  std::string valor(maximo + 1, '\0');
  valor.resize(QD_InifileGetString(secao, chave, padrao, valor.data(), maximo + 1, arquivo));
  return valor;
}

void CopiaTexto(char *destino, size_t tamanho, const std::string &valor) {
  // A value longer than the field is cut to tamanho - 1 characters and still terminated.
  snprintf(destino, tamanho, "%s", valor.c_str());
}

// The company's 8-character code as a section name.
std::string Secao(const char *empresa) { return std::string(empresa, strnlen(empresa, 8)); }

}  // namespace

int CarregaConfigGeral(const LayoutRedecard *layout, ConfigGeralRedecard *geral) {
  // The memset below would erase the communication type, which no key read here restores; without
  // this copy a reload would switch off the BloqueiaCBTCPIP read in CarregaConfigEmpresa.
  const int32_t tipoComunicacao = geral->tipoComunicacao;
  memset(geral, 0, sizeof *geral);
  geral->tipoComunicacao = tipoComunicacao;
  geral->converteCreditoEmFininvest = QD_InifileGetInt("Redecard", "ConverteCreditoEmFininvest", 0, kMorvoCfg);
  CopiaTexto(geral->horaTransicao, sizeof geral->horaTransicao,
             LeTexto("Redecard", "HoraTransicao", "060000", kMorvoCfg, 6));
  geral->bloqueioDaCargaTabela = QD_InifileGetInt("Redecard", "BloqueioDaCargaTabela", 0, kMorvoCfg);
  geral->bloqueioLocalAprovaParcialVoucher =
      QD_InifileGetInt("Redecard", "BloqueioLocalAprovaParcialVoucher", 0, kMorvoCfg);
  geral->habilitaReimpressao = QD_InifileGetInt("Redecard", "HabilitaReimpressao", 0, kMorvoCfg);
  // The number of days is read only when the switch is exactly 1; with any other value
  // diasReimpressao stays 0 from the memset.
  if (geral->habilitaReimpressao == 1) {
    geral->diasReimpressao = QD_InifileGetInt("Redecard", "DiasReimpressao", 0, kMorvoCfg);
    AuditRedecard("CarregaConfigGeral", "Reimpressao habilitada, %d dias",
                  static_cast<int>(geral->diasReimpressao));
  }
  geral->habilitaBloqueio = QD_InifileGetInt("Geral", "HabilitaBloqueio", 0, "/morvo/./config/BloqueioRedecard.ini");
  geral->habilitaConfigLocal = QD_InifileGetInt("Redecard", "HabilitaConfigLocal", 0, kMorvoCfg);
  // The file gives hours and the field holds seconds: the default 24 becomes 24 * 3600 = 86400.
  geral->intervaloConfigLocal = QD_InifileGetInt("Redecard", "IntervaloConfigLocal", 24, kMorvoCfg) * 3600;
  // The built-in BIN list is the default of the key itself, so a BinsEspeciais value in the file
  // replaces it as a whole and does not add to it.
  MontaListaBins(LeTexto("CashBack", "BinsEspeciais", kBinsCashBackPadrao,
                         "/morvo/./config/RedecardCashBack.ini", 2047)
                     .c_str(),
                 &geral->binsCashBack);
  MontaListaBins(LeTexto("TabBinsEspeciaisBit48", "BinsEspeciais", "", "/morvo/./config/Redecard.ini", 2047).c_str(),
                 &geral->binsBit48);
  // MontaListaBins has just rebuilt the list from the file, so the fixed BIN has to be put back
  // after each load. The search avoids a duplicate when the file names it already, but it compares
  // whole entries: a range that covers the BIN does not count as a match.
  ListaBinsRedecard *bit48 = &geral->binsBit48;
  bool tem602651 = false;
  for (unsigned i = 0; i < bit48->quantidade; ++i)
    tem602651 = tem602651 || strcmp(bit48->entradas[i], BIN_ESPECIAL_BIT48) == 0;
  // A full list is left as it is, without the fixed BIN; the bound is tested before quantidade
  // moves, so the write stays inside entradas.
  if (!tem602651 && bit48->quantidade < REDECARD_MAX_BINS_LISTA)
    snprintf(bit48->entradas[bit48->quantidade++], REDECARD_TAM_BIN_LISTA + 1, "%s", BIN_ESPECIAL_BIT48);
  // Both keys are in [Redecard] of the same file: TrataCartaoTcketCar wins, and
  // TabBinsEspeciaisBit48 is consulted only when the first is absent.
  geral->trataBinsBit48 = LeIntSenao("Redecard", "TrataCartaoTcketCar", kMorvoCfg, "Redecard",
                                     "TabBinsEspeciaisBit48", kMorvoCfg, 0);
  geral->diasArqEmv = QD_InifileGetInt("Redecard", "DiasArqEmv", 7, kMorvoCfg);
  // In a layout without this setting the field keeps the 0 of the memset, whatever the file says.
  if (layout->leDodirHub) {
    geral->habilitaDodirHub = LeIntSenao("Redecard", "HabilitaDodirHUB", kMorvoCfg, "Config",
                                         "HabilitaDodirHUB", kMorvoCfg, 0);
    if (geral->habilitaDodirHub == 1) AuditRedecard("CarregaConfigGeral", "Modo DODIR HUB ativado.");
  }
  geral->habilitaGravacaoTrace = QD_InifileGetInt("Redecard", "HabilitaGravacaoTrace", 0, kMorvoCfg);
  // The result is not looked at: a directory that cannot be created does not stop the load.
  QD_DirCreate("/morvo/./estatist", 0);
  return 1;
}

ConfigEmpresaRedecard *CarregaConfigEmpresa(const LayoutRedecard *layout,
                                            const ConfigGeralRedecard *geral,
                                            const char *empresa) {
  // This test comes before the code is used in the path and the section names below; a refused
  // code leaves with nothing allocated.
  if (ValidaCodigoCaminho(empresa, 8) != 0) return nullptr;
  // Zeroed memory is what gives 0 to each numeric key that the layout does not read. Ownership
  // passes to the caller.
  auto *c = static_cast<ConfigEmpresaRedecard *>(QD_MemMallocZero(sizeof(ConfigEmpresaRedecard)));
  if (c == nullptr) return nullptr;
  const std::string e = Secao(empresa);
  const std::string local = "/morvo/./config/empresas/" + e + "/redecard.ini";
  // The choice is for the whole file, not key by key: when the company has its own redecard.ini, a
  // key missing there takes its default and is not looked up in the general file.
  const std::string redecardIni = QD_PathExists(local.c_str()) ? local : "/morvo/./config/redecard.ini";
  const char *ini = redecardIni.c_str();
  char rede[8];
  snprintf(rede, sizeof rede, "%d", static_cast<int>(REDE_REDECARD));

  // Here the section is the network number and the key is the company code, the reverse of the
  // other files, where the company names the section.
  c->modoUsoChave = QD_InifileGetInt(rede, e.c_str(), 0, "/morvo/./config/tabusomk.ini");
  c->envioBandeiraDesconhecida = QD_InifileGetInt("MultiBandeira", "EnvioBandeiraDesconhecida", 0, ini);
  c->codigoMoeda = LeIntSenao("Credito", "CodigoMoeda", ini, "Geral", "CodigoMoeda", ini, -1);
  // Only when neither section gives a code does the environment decide: MORVOMOEDA equal to DOLAR
  // in either letter case gives 1, another value or no variable gives 0.
  if (c->codigoMoeda == -1) {
    const char *moeda = getenv("MORVOMOEDA");
    c->codigoMoeda = moeda != nullptr && strcasecmp(moeda, "DOLAR") == 0 ? 1 : 0;
  }
  // The default is 1, unlike the neighbouring keys: without configuration this setting is on.
  c->loopDesfazimento = QD_InifileGetInt("Geral", "LoopDesfazimento", 1, ini);
  c->compraViaInternet = QD_InifileGetInt("Geral", "CompraViaInternet", 0, ini);
  c->minimoDigitosPin = QD_InifileGetInt("Geral", "MinimoDigitosPin", 0, ini);
  c->maximoDigitosPin = QD_InifileGetInt("Geral", "MaximoDigitosPin", 0, ini);
  c->numeroCasasDecimais = QD_InifileGetInt("Geral", "NumeroCasasDecimais", 0, ini);
  c->modoBilingue = LeIntSenao("Geral", "ModoBilingue", local.c_str(), "Geral", "ModoBilingue", ini, 0);
  c->habilitaTicketReduzido =
      LeIntSenao(e.c_str(), "HabilitaTicketReduzido", kMorvoCfg, "Config", "HabilitaTicketReduzido", kMorvoCfg, 0);
  c->linhasTicketReduzido =
      LeIntSenao(e.c_str(), "LinhasTicketReduzido", kMorvoCfg, "Config", "LinhasTicketReduzido", kMorvoCfg, 0);
  const char *cdc = "/morvo/./config/consultacdc.ini";
  c->habilitaImpressaoConsulta =
      LeIntSenao(e.c_str(), "HabilitaImpressaoConsulta", cdc, "Geral", "HabilitaImpressaoConsulta", cdc, 0);
  const char *cadastro = "/morvo/./config/cadastroestab.ini";
  CopiaTexto(c->nome, sizeof c->nome, LeTexto(e.c_str(), "Nome", "", cadastro, 20));
  CopiaTexto(c->endereco, sizeof c->endereco, LeTexto(e.c_str(), "Endereco", "", cadastro, 20));
  CopiaTexto(c->telefone, sizeof c->telefone, LeTexto(e.c_str(), "Telefone", "", cadastro, 20));
  // Each key of extraredecard.ini from the company's section, else from [Geral].
  const uint32_t chaves = layout->chavesExtra;
  auto extra = [&](const char *chave, int32_t padrao) {
    return LeIntSenao(e.c_str(), chave, kExtra, "Geral", chave, kExtra, padrao);
  };
  if (chaves & EXTRA_COLETA_CODIGO_VOUCHER) c->coletaCodigoVoucher = extra("ColetaCodigoVoucher", 0);
  if (chaves & EXTRA_TIPO_TERM_DIGITADO) {
    std::string tipo = LeTexto(e.c_str(), "TipoTermDigitado", "", kExtra, 10);
    // An empty value in the company's section counts as absent and falls back to [Geral], then to
    // PDV. A text other than INTERNET or TELEVENDA gives '0', so a misspelt value behaves as PDV.
    if (tipo.empty()) tipo = LeTexto("Geral", "TipoTermDigitado", "PDV", kExtra, 10);
    c->tipoTermDigitado = strcasecmp(tipo.c_str(), "INTERNET") == 0    ? '1'
                          : strcasecmp(tipo.c_str(), "TELEVENDA") == 0 ? '2'
                                                                        : '0';
  } else {
    // The field holds a character, so the zero byte left by the allocation would not be a valid
    // type; it needs the digit '0' here.
    c->tipoTermDigitado = '0';
  }
  if (chaves & EXTRA_MB_HABILITADA) c->mbHabilitada = extra("MBHabilitada", 0);
  if (chaves & EXTRA_PAGAMENTO_CARNE) c->pagamentoCarne = extra("PagamentoCarne", 0);
  // This block has to run before the ColetaDocCarne test, which depends on whether
  // estabelecimentoCarne was filled. The result of the registration is not checked, and the code
  // stays in the configuration either way.
  if (chaves & EXTRA_ESTABELECIMENTO_CARNE) {
    CopiaTexto(c->estabelecimentoCarne, sizeof c->estabelecimentoCarne,
               LeTexto(e.c_str(), "EstabelecimentoCarne", "", kExtra, 15));
    if (c->estabelecimentoCarne[0] != '\0') InsereEmpresaEstab(e.c_str(), c->estabelecimentoCarne);
  }
  // The document is collected only for a company without its own booklet merchant code.
  if ((chaves & EXTRA_COLETA_DOC_CARNE) && c->estabelecimentoCarne[0] == '\0')
    c->coletaDocCarne = extra("ColetaDocCarne", 1);
  // A layout that reads this key gets 1 when the files are silent, while one that does not read it
  // gets 0. MontaConfigLocalPadrao later copies the value into the credit block.
  if (chaves & EXTRA_CONSISTE_LIMITE_TAXA_EMBARQUE)
    c->consisteLimiteTaxaEmbarque = extra("ConsisteLimiteTaxaEmbarque", 1);
  // The company's section is not consulted for this key. With communication type 1 and no key the
  // value is 1; with another type it stays 0.
  if ((chaves & EXTRA_BLOQUEIA_CB_TCPIP) && geral->tipoComunicacao == 1)
    c->bloqueiaCbTcpIp = QD_InifileGetInt("Geral", "BloqueiaCBTCPIP", 1, kExtra);
  // The local blocks are fixed-width character areas without a terminator; they start as '0'
  // digits, not zero bytes, and must be read by position and width.
  memset(c->paramCreditoLocal, '0', sizeof c->paramCreditoLocal);
  memset(c->paramDebitoLocal, '0', sizeof c->paramDebitoLocal);
  return c;
}

int CodigoCarneConsultaDebito(const LayoutRedecard *layout, const ConfigEmpresaRedecard *config) {
  // This answer comes before config is looked at, so a null configuration still gives 1 in such a
  // layout and gives 0 in the others.
  if (!(layout->chavesExtra & EXTRA_PAGAMENTO_CARNE)) return 1;
  return config != nullptr && config->pagamentoCarne == 1 &&
         config->estabelecimentoCarne[0] != '\0';
}

int32_t LeBloqueiaColetaCvv(const char *empresa) {
  int32_t v = -1;
  // A refused code skips only the company's section; [Geral] and morvocfg.ini still decide. An
  // explicit 0 ends the search, since only -1 moves on to the next place.
  if (ValidaCodigoCaminho(empresa, 8) == 0)
    v = QD_InifileGetInt(Secao(empresa).c_str(), "BloqueiaColetaCvv", -1, kExtra);
  if (v == -1) v = QD_InifileGetInt("Geral", "BloqueiaColetaCvv", -1, kExtra);
  if (v == -1) v = QD_InifileGetInt("Redecard", "BloqueiaColetaCvv", 0, kMorvoCfg);
  return v;
}

int ObtemTipoComunicacao(int32_t *tipo) {
  // A class other than 1 or 2 is stored as 0, so *tipo is set in each case, including the one that
  // returns -1.
  const int classe = BM_ComunicClasseRede3Arquivo(kComunicCnf);
  *tipo = classe == 1 || classe == 2 ? classe : 0;
  return *tipo != 0 ? 0 : -1;
}

int ObtemCarimboArquivo(CarimboArquivo *carimbo, const char *caminho) {
  // For a missing file the stamp is not touched, so the caller must test the result before
  // comparing it.
  if (!QD_PathExists(caminho)) return 0;
  return QD_InifileStampOfPath(&carimbo->estampa, caminho) == 0;
}

uint8_t *LeConfEmpresaCnf(const char *empresa) {
  auto *cnf = static_cast<uint8_t *>(QD_MemMallocZero(TAM_REG_CONF_EMPRESA));
  if (cnf == nullptr) return nullptr;
  // On failure the buffer is released here, so the caller owns memory only when the pointer is not
  // null.
  if (LeConfEmpresa(cnf, empresa) != 0) {
    QD_MemFree(cnf);
    return nullptr;
  }
  return cnf;
}

int RegistraEstabelecimentoEmpresa(const char *empresa) {
  uint8_t *cnf = LeConfEmpresaCnf(empresa);
  if (cnf == nullptr) return 0;
  char estab[16];
  // Entries are 16 bytes apart; for network 5 the entry starts at 100 + 16 * 5 = 180. Only 15
  // characters are taken and the terminator is added here, so the code does not depend on the
  // sixteenth byte.
  memcpy(estab, cnf + 100 + 16 * REDE_REDECARD, 15);
  estab[15] = '\0';
  QD_MemFree(cnf);
  // InsereEmpresaEstab reports success as 0, which becomes 1 here. Secao cuts the company code at
  // 8 characters, so the text need not be terminated there.
  return InsereEmpresaEstab(Secao(empresa).c_str(), estab) == 0;
}

}  // namespace redecard
