// empresas_redecard: the company table (see the header).
#include "empresas_redecard.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "arquivo_emv.h"
#include "caminhos_redecard.h"
#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "confempresa.h"
#include "emv_redecard.h"
#include "nbibllog.h"
#include "offline_redecard.h"
#include "parametros_locais_redecard.h"
#include "prodmorvo.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "respostas_redecard.h"
#include "tabempresa.h"
#include "tabenvio_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Each network has a 16-byte slot from offset 100, so for network code 5 the slot starts at 100 +
// 80 = 180.
constexpr size_t kEstabelecimento = 100 + 16 * REDE_REDECARD;  // in the .cnf
constexpr char kMorvoCfg[] = "/morvo/./config/morvocfg.ini";

// Atomic because TabEstab sets it outside the transaction mutex.
std::atomic<int> g_tabEstabConcluida{0};
// One load state for the whole process, not one per company: restarting a load for one company
// discards the progress of another's.
CargaTabelasRedecard g_carga;

// CampoPreenchido: 15 characters, no NUL, not all '0', not all blanks.
bool CampoPreenchido(const uint8_t *campo) {
  bool zeros = true, brancos = true;
  for (int i = 0; i < 15; ++i) {
    // A short identifier must be padded with blanks: "12345" followed by ten blanks passes, while
    // the same digits followed by NULs are refused here.
    if (campo[i] == 0) return false;
    zeros = zeros && campo[i] == '0';
    brancos = brancos && campo[i] == ' ';
  }
  return !zeros && !brancos;
}

// Stops at 8 characters because the code may come from a field without a terminating NUL.
std::string Secao(const char *empresa) { return std::string(empresa, strnlen(empresa, 8)); }

// The company's value of morvocfg.ini when set (not -1), else the fallback section's.
int32_t LeMorvoCfg(const char *empresa, const char *chave, const char *secaoReserva, int32_t padrao) {
  const int32_t v = QD_InifileGetInt(Secao(empresa).c_str(), chave, -1, kMorvoCfg);
  // A company value of 0 counts as set and overrides a 1 in the fallback section.
  return v != -1 ? v : QD_InifileGetInt(secaoReserva, chave, padrao, kMorvoCfg);
}

// The company's redecard.emv, from its parameter file.
void GeraEmv(ContextoRedecard *ctx, EmpresaRedecard *e) {
  char estab[16] = {};
  if (e->confEmpresa != nullptr) memcpy(estab, e->confEmpresa + kEstabelecimento, 15);
  ConfEmvEmpresa conf{};
  LeConfEmvEmpresa(e->codigo, &conf);
  // The company is made current just for the generation, then the caller's current company is put
  // back.
  EmpresaRedecard *atual = ctx->empresaAtual;
  ctx->empresaAtual = e;
  GeraArquivoEmvRedecard(ctx, e->codigo, estab, FONTE_EMV_PARAMETROS, conf.DesabilitaDescarteAids > 0);
  ctx->empresaAtual = atual;
}

}  // namespace

// Whatever can refuse the company runs first, on buffers of its own; the record is touched only
// once both the .cnf and the configuration are in hand.
int CarregaCnfEmpresa(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  // Read aside: a refused file leaves the record as it was.
  uint8_t *cnf = static_cast<uint8_t *>(QD_MemMallocZero(TAM_REG_CONF_EMPRESA));
  if (cnf == nullptr) return 0;
  if (LeConfEmpresa(cnf, empresa->codigo) != 0 || !CampoPreenchido(cnf + kEstabelecimento)) {
    QD_MemFree(cnf);
    return 0;
  }
  ConfigEmpresaRedecard *config = CarregaConfigEmpresa(ctx->layout, &ctx->geral, empresa->codigo);
  if (config == nullptr) {
    QD_MemFree(cnf);
    return 0;
  }
  // Must run before confEmpresa is replaced, since it compares the old identifier with the new
  // one. On a first load there is no old copy and the step is skipped.
  if (empresa->confEmpresa != nullptr &&
      memcmp(empresa->confEmpresa + kEstabelecimento, cnf + kEstabelecimento, 16) != 0) {
    LiberaTabelasEmpresa(empresa);
    // The last byte of each version field is left alone, keeping its terminator.
    memset(empresa->versaoTabelaLida, ' ', TAM_VERSAO_TABELA - 1);
    memset(empresa->versaoTabela, ' ', TAM_VERSAO_TABELA - 1);
    empresa->estado = EMPRESA_A_ABRIR;
  }
  // The record owns both buffers, so the previous ones are released as the new ones take their
  // place.
  if (empresa->confEmpresa != nullptr) QD_MemFree(empresa->confEmpresa);
  empresa->confEmpresa = cnf;
  if (empresa->config != nullptr) QD_MemFree(empresa->config);
  empresa->config = config;
  // The precedence is the reverse of LeMorvoCfg: the shared [Redecard] section wins over the
  // company's. With 0 there and 1 in the company's section the result is 0; with neither set it is
  // 1.
  const int32_t ticket = QD_InifileGetInt("Redecard", "ImprimeTicketCliente", -1, kMorvoCfg);
  empresa->imprimeTicketCliente =
      ticket != -1 ? ticket : QD_InifileGetInt(Secao(empresa->codigo).c_str(), "ImprimeTicketCliente", 1, kMorvoCfg);
  empresa->bandeiraPadraoHabilitada = LeMorvoCfg(empresa->codigo, "BandeiraPadraoHabilitada", "Geral", 0);
  empresa->ambienteRecargaPos = LeMorvoCfg(empresa->codigo, "AmbienteRecargaPOS", "Geral", 0);
  empresa->fuelCtrl = TemFuelCtrl2(empresa->codigo);
  // Serves a reread that kept its tables; on a first load CarregaTabelasEmpresa does this after
  // loading them.
  if (TabelasEmpresaCarregadas(empresa)) CarregaConfigRedecardIni(ctx, empresa);
  return 1;
}

void CarregaTabelasEmpresa(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  CarregaTabelaControle(ctx, empresa);
  if (!TabelasEmpresaCarregadas(empresa)) return;
  AtualizaProdutosBin(ctx, empresa);
  // The clearing goes out before the new product tables, which it would otherwise wipe.
  EnviaLimpezaTabelasPdv();
  EnviaTabelaProdutos(ctx, empresa);
  CarregaConfigRedecardIni(ctx, empresa);
}

void AtualizaProdutosBin(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  (void)ctx;
  if (!ComecaAtualizacaoBins(empresa->codigo)) {
    AuditErroRedecard("AtualizaProdutosBin", "Prods: Falha IniciaAtualizacaoBins [Empr:%.8s]", empresa->codigo);
    return;
  }
  const TabelasRedecard &t = empresa->tabelas;
  for (uint32_t i = 0; i < t.ranges.quantidade; ++i) {
    const RegRange *r = RangeTabela(&t.ranges, i);
    // A range without its issuer is audited and skipped, and the remaining ranges still go in.
    const RegIssuer *issuer = BuscaIssuerTabelas(&t, r->texto + RANGE_ISSUER);
    if (issuer == nullptr) {
      AuditErroRedecard("AtualizaProdutosBin", "Prods: Issuer nao encontrada [Issuer:%.2s][Empr:%.8s]",
                        r->texto + RANGE_ISSUER, empresa->codigo);
      continue;
    }
    char inferior[10], superior[10], nome[32], produto[4];
    // Six-digit bounds are widened to nine so that the upper prefix is covered whole: 451200 to
    // 451299 becomes 451200000 to 451299999.
    snprintf(inferior, sizeof inferior, "%.6s000", r->texto + RANGE_INFERIOR);
    snprintf(superior, sizeof superior, "%.6s999", r->texto + RANGE_SUPERIOR);
    snprintf(nome, sizeof nome, "%.20s", issuer->texto + ISSUER_NOME);
    for (size_t n = strlen(nome); n > 0 && nome[n - 1] == ' '; --n) nome[n - 1] = '\0';
    snprintf(produto, sizeof produto, "0%.2s", issuer->texto + ISSUER_CODIGO);
    // These flags are tested before credit, so an issuer marked both debit and credit is added as
    // type 2 only.
    if (FlagIssuer(issuer, ISSUER_DEBITO) || FlagIssuer(issuer, ISSUER_PRODUTO_A) ||
        FlagIssuer(issuer, ISSUER_VOUCHER) || FlagIssuer(issuer, ISSUER_PRIVATE_LABEL) ||
        FlagIssuer(issuer, ISSUER_PRODUTO_B))
      AdicionaBin(inferior, superior, produto, 2, nome);
    else if (FlagIssuer(issuer, ISSUER_CREDITO))
      AdicionaBin(inferior, superior, produto, 1, nome);
    // Independent of the choice above: a fleet issuer gets a further entry over the same range.
    // Code "12" gives product "012" for the first and "112" for this one, with " FROTA" after the
    // name.
    if (FlagIssuer(issuer, ISSUER_FROTA)) {
      produto[0] = '1';
      strncat(nome, " FROTA", sizeof nome - strlen(nome) - 1);
      AdicionaBin(inferior, superior, produto, 32, nome);
    }
  }
  TerminaAtualizacaoBins(1);
}

int TemFuelCtrl2(const char *empresa) {
  if (empresa == nullptr) return 0;
  std::string arquivo;
  if (ValidaCodigoCaminho(empresa, 8) == 0) {
    arquivo = "/morvo/./config/empresas/" + Secao(empresa) + "/combustivel/fuel-ctrl2.ini";
    // The installation's file is a fallback for a missing company file only. A company file that
    // exists without a key in [Redecard] gives 0, whatever the installation's file holds.
    if (!QD_PathExists(arquivo.c_str())) arquivo.clear();
  }
  if (arquivo.empty()) arquivo = "/morvo/./config/combustivel/fuel-ctrl2.ini";
  if (!QD_PathExists(arquivo.c_str())) return 0;
  char chaves[64] = {};
  return QD_InifileGetKeys("Redecard", chaves, sizeof chaves, arquivo.c_str()) > 0 && chaves[0] != '\0';
}

void LiberaEmpresaRedecard(void *empresa) { LiberaEmpresa(static_cast<EmpresaRedecard *>(empresa)); }

void LiberaTodasEmpresas(ContextoRedecard *ctx) {
  // Only the records are released; the table's memory and capacity stay for later companies.
  for (int i = 0; i < ctx->numEmpresas; ++i) LiberaEmpresa(&ctx->empresas[i]);
  ctx->numEmpresas = 0;
  ctx->empresaAtual = nullptr;
}

int CarregaEmpresaRedecard(ContextoRedecard *ctx, const char *codigo, uint16_t *indice) {
  uint16_t i = 0;
  EmpresaRedecard *e = nullptr;
  // A company already in the table is just made current, with nothing read again.
  if (ProcuraEmpresa(ctx, codigo, &i) != EMPRESA_LIVRE) {
    e = &ctx->empresas[i];
  } else {
    // The code becomes part of file paths further on, so it is checked before it gets a record.
    if (ValidaCodigoCaminho(codigo, 8) != 0) return 0;
    void *tabela = ctx->empresas;
    // The table may be reallocated through this copy of the pointer, which is why it is stored
    // back below; record pointers taken earlier must not be used afterwards.
    if (!AumentaMemTabEmpresaSeNecessario(ctx->numEmpresas, &ctx->capEmpresas, &tabela)) {
      MensagemRedecard("abre_pdv", "Compactando tabela empresas...");
      CompactaTabEmpresas(RegistroEmpresaComTrnPendente, LiberaEmpresaRedecard, &ctx->numEmpresas, ctx->empresas);
    }
    ctx->empresas = static_cast<EmpresaRedecard *>(tabela);
    ctx->empresaAtual = nullptr;  // the table may have moved
    // Checked again because the compaction may have freed no entry.
    if (ctx->numEmpresas >= ctx->capEmpresas) {
      MensagemRedecard("abre_pdv", "Limite de empresas excedido");
      return 0;
    }
    i = static_cast<uint16_t>(ctx->numEmpresas);
    e = &ctx->empresas[i];
    // The zeroed record has null buffers, which CarregaCnfEmpresa takes as a first load.
    memset(e, 0, sizeof *e);
    memcpy(e->codigo, codigo, 8);
    ctx->empresaAtual = e;
    // Only a company whose .cnf and configuration pass is counted or touches a file.
    if (!CarregaCnfEmpresa(ctx, e)) {
      // The count was not raised yet, so the same slot serves the next company.
      LiberaEmpresa(e);
      ctx->empresaAtual = nullptr;
      return 0;
    }
    e->estado = EMPRESA_A_ABRIR;  // in use from here on
    ++ctx->numEmpresas;
    CriaDiretorioOffLine(codigo, nullptr, 0);
    e->filaOffline = CriaFilaTrnOffLine(codigo);
    CarregaTabEnvioEmpresa(e);
    ReativaTabelaEnvioEmv(e);
    VerificaMultiBandeira(e);
    CarregaTabelasEmpresa(ctx, e);
    GeraEmv(ctx, e);
    e->contadorChip = 0;
  }
  ctx->empresaAtual = e;
  *indice = i;
  return 1;
}

void LeBloqueiosEmpresa(EmpresaRedecard *e) {
  // Cleared first, so that blocks from an earlier read do not survive when the feature is switched
  // off.
  e->bloqueioVoucher = e->bloqueioDebito = 0;
  if (QD_InifileGetInt("Geral", "HabilitaBloqueio", 0, "/morvo/./config/BloqueioRedecard.ini") != 1) return;
  const char *arquivo = "/morvo/./config/bloqueioredecard.ini";
  // Here the company code is the key inside the section, not the section name as in morvocfg.ini.
  e->bloqueioVoucher = QD_InifileGetInt("Voucher", Secao(e->codigo).c_str(), 0, arquivo);
  e->bloqueioDebito = QD_InifileGetInt("Debito", Secao(e->codigo).c_str(), 0, arquivo);
}

int32_t TabEstab(void *) {
  g_tabEstabConcluida = 0;
  QD_DIR *d = nullptr;
  if (QD_DirOpenFilter(&d, "/morvo/./config", 1 | QD_DIRFILTER_NOCASE, "*.cnf") == 0) {
    while (QD_DirRead(&d) == 0) {
      const char *nome = d->entry;
      // Twelve characters are the 8 of the company code plus ".cnf"; names of other lengths are
      // ignored.
      if (nome == nullptr || strlen(nome) != 12) continue;
      char codigo[9] = {};
      memcpy(codigo, nome, 8);
      RegistraEstabelecimentoEmpresa(codigo);
    }
    QD_DirClose(&d);
  }
  // Set even when the directory could not be opened: it tells that the pass ended, not that a
  // company was registered.
  g_tabEstabConcluida = 1;
  return 0;
}

int TabEstabConcluida() { return g_tabEstabConcluida.load(); }

void ReiniciaCargaTabelas(ContextoRedecard *ctx) {
  memset(&g_carga, 0, sizeof g_carga);
  memcpy(g_carga.sequencia, "000", 4);
  EmpresaRedecard *e = ctx->empresaAtual;
  // Without a current company only the shared state is reset; no file or signature is touched.
  if (e == nullptr) return;
  ApagaArquivoRedecard(ctx->layout, e->codigo, "tmp");
  IniciaAssinaturaTabela(e->assinatura);
}

CargaTabelasRedecard *EstadoCargaTabelas() { return &g_carga; }

}  // namespace redecard
