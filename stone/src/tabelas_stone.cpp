// The parameter tables of a company: version check, table file writer and reader, and the
// answer handler of the terminal activation.
#include "tabelas_stone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "cifraregistro.h"
#include "emv_stone.h"
#include "log_stone.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "respostas_pdv.h"
#include "tabempr.h"
#include "tracebasico.h"

namespace stone {

// Keeps a company's parameter tables in step with the host. The plan's answer brings versions; a
// difference starts the work file tabelas.tmp and sets the activation state that makes
// TrataRespostaAbertura request the tables. The received tables are written to that file as
// fixed-width lines with a signature, and the file is then renamed to tabelas.ini, read back,
// checked and put in the company's memory. The company's estadoAtivacao carries the flow from one
// host answer to the next, so it must be set before TrataRespostaAbertura runs.
#define TRACE_TABELAS(...)                                                                \
  TraceGravaAuditFormatado(kCategoria, __func__, "tabelas_stone", __LINE__,                \
                           REGAUDIT_TIPO_ORIGEM, __VA_ARGS__)

namespace {

// TRACE_TABELAS names this constant before it is declared; that works because a macro is resolved
// where it is used, and its uses all come below.
const char kCategoria[] = "stone/tabelas";

using Aid = AccptrCfgtnUpd_AccptrCfgtn_DataSet_Cntt_TermnlParams_AidTbl_Aid;
using Capk = AccptrCfgtnUpd_AccptrCfgtn_DataSet_Cntt_TermnlParams_CapkTable_Capk;
using BinRng = AccptrCfgtnUpd_AccptrCfgtn_DataSet_Cntt_TermnlParams_BinRngTbl_BinRng;
using CrdBrd = AccptrCfgtnUpd_AccptrCfgtn_DataSet_Cntt_TermnlParams_CrdBrdTbl_CrdBrd;
using Params = AccptrCfgtnUpd_AccptrCfgtn_DataSet_Cntt_TermnlParams;

// One column of a fixed-width line. The member pointer lets MontaLinha fetch an element from any
// of the host's item types, so a table's layout is pure data.
template <typename T>
struct Coluna {
  char *T::*elemento;
  // Counted from 0.
  uint32_t coluna;
  uint32_t largura;
};

// Each column starts where the one before ends, for example AID at 2 with width 32 and
// AcquirerNumber at 34. The last ends at 283 + 20 = 303, which the AID line width must cover,
// since MontaLinha does not check columns against it.
const Coluna<Aid> kColunasAid[] = {
    {&Aid::AidLen, 0, 2}, {&Aid::AID, 2, 32}, {&Aid::AcquirerNumber, 34, 2},
    {&Aid::BrandId, 36, 2}, {&Aid::Recidx, 38, 2}, {&Aid::ApplicationType, 40, 2},
    {&Aid::AppName, 42, 16}, {&Aid::Version, 58, 6}, {&Aid::TerminalCountry, 64, 3},
    {&Aid::TerminalCurrencyCode, 67, 3}, {&Aid::TerminalCurrencyExponent, 70, 1},
    {&Aid::MerchantId, 71, 15}, {&Aid::MCC, 86, 4}, {&Aid::TerminalId, 90, 8},
    {&Aid::TerminalCapabilities, 98, 6}, {&Aid::AdditionalTerminalCapabilities, 104, 10},
    {&Aid::TerminalType, 114, 2}, {&Aid::TACDefault, 116, 10}, {&Aid::TACDenial, 126, 10},
    {&Aid::TACOnline, 136, 10}, {&Aid::FloorLimit, 146, 8}, {&Aid::TCC, 154, 1},
    {&Aid::CTLSZEROAM, 155, 1}, {&Aid::CTLSMODE, 156, 1}, {&Aid::CTLSTRNLIM, 157, 8},
    {&Aid::CTLSFLRLIM, 165, 8}, {&Aid::CTLSCVMLIM, 173, 8}, {&Aid::CTLSAPPVER, 181, 4},
    {&Aid::dDol, 185, 40}, {&Aid::tDol, 225, 40}, {&Aid::SelFlag, 265, 2},
    {&Aid::Priority, 267, 2}, {&Aid::TargetPer, 269, 2}, {&Aid::MaxTargetPer, 271, 2},
    {&Aid::FloorLimitCheck, 273, 2}, {&Aid::RandTransSel, 275, 2},
    {&Aid::VelocityCheck, 277, 2}, {&Aid::Threshold, 279, 4}, {&Aid::RiskMainData, 283, 20},
};
// The array takes its size from the list, so an element dropped by mistake would otherwise compile
// unnoticed and leave its columns blank.
static_assert(sizeof kColunasAid / sizeof kColunasAid[0] == 39, "39 AID elements");

// The columns run without gaps to 571 + 1 = 572. The line buffers of GravaTabela and LeTabela are
// sized by this table's width, so no other table may have a wider line.
const Coluna<Capk> kColunasCapk[] = {
    {&Capk::AcquirerNumber, 0, 2}, {&Capk::CapkIdx, 2, 2},      {&Capk::RecIdx, 4, 2},
    {&Capk::CheckSumStatus, 6, 1}, {&Capk::CheckSum, 7, 48},    {&Capk::ExponentLen, 55, 1},
    {&Capk::Exponent, 56, 6},      {&Capk::ModulusLen, 62, 3},  {&Capk::Modulus, 65, 496},
    {&Capk::RID, 561, 10},         {&Capk::DataSetVersion, 571, 1},
};
const Coluna<BinRng> kColunasBin[] = {
    {&BinRng::MinRange, 0, 10}, {&BinRng::MaxRange, 10, 10},
    {&BinRng::TefBrandId, 20, 3}, {&BinRng::DataSetVersion, 23, 1},
};
const Coluna<CrdBrd> kColunasBandeira[] = {
    {&CrdBrd::Id, 0, 3}, {&CrdBrd::Description, 3, 20}, {&CrdBrd::BrandType, 23, 1},
};

// The four tables in the order the loader reads them.
struct Tabela {
  // Compared without regard to case and only over its own length, so a longer data set name that
  // starts with it also matches.
  const char *prefixo;   // data set name prefix
  const char *secao;
  const char *formatoChave;
  const char *chaveQuantidade;
  const char *chaveVersao;
  // Used only in the trace of a missing element.
  const char *nomeFalta;
  uint32_t tamanhoLinha;
};
const Tabela kBandeiras = {"CARDBRANDS", "bandeiras", "band_%03d", "NumeroBandeiras",
                           "versaoBandeiras", "BAND", TAM_LINHA_BANDEIRA};
const Tabela kAids = {"AIDS", "aid", "aid_%03d", "NumeroAid", "versaoAid", "AID", TAM_LINHA_AID};
const Tabela kChaves = {"CAPKS", "chavespublicas", "cakey_%03d", "NumeroChavePublica",
                        "versaoChaves", "CAPK", TAM_LINHA_CHAVE};
const Tabela kBins = {"BINS", "bins", "bins_%03d", "NumeroBins", "versaoBins", "BINS",
                      TAM_LINHA_BIN};

// A data set without a name matches no table.
bool Prefixo(const char *texto, const char *prefixo) {
  return texto != nullptr && strncasecmp(texto, prefixo, strlen(prefixo)) == 0;
}

std::string CaminhoTabelas(const char *codigo, const char *arquivo) {
  char caminho[256];
  snprintf(caminho, sizeof caminho, "/morvo/./config/stone/%.8s/%s", codigo, arquivo);
  return PathRelativoRaiz(caminho);
}

// Builds a line of blanks with each element cut to its columns: false when one is missing.
template <typename T, size_t N>
bool MontaLinha(char *linha, uint32_t tamanho, const T &item, const Coluna<T> (&colunas)[N]) {
  // The caller's buffer needs tamanho + 1 bytes. Blanks go in first because shorter values leave
  // the rest of their columns untouched.
  memset(linha, ' ', tamanho);
  linha[tamanho] = '\0';
  for (const Coluna<T> &c : colunas) {
    const char *valor = item.*(c.elemento);
    // Only a null element counts as missing; an empty string is accepted and leaves its columns
    // blank.
    if (valor == nullptr) return false;
    size_t n = strlen(valor);
    // A longer value is cut so that it cannot run into the next column: an AppName of 20
    // characters keeps its first 16. The terminator is not copied, as it would end the line early.
    if (n > c.largura) n = c.largura;
    memcpy(linha + c.coluna, valor, n);
  }
  return true;
}

// Writes one table's lines and count into the work file and folds them into the signature.
template <typename T, size_t N>
bool GravaTabela(const Tabela &t, const T *itens, int32_t quantidade,
                 const Coluna<T> (&colunas)[N], const std::string &arquivo,
                 uint8_t *acumulador, const char *codigo) {
  // Sized for the key table and shared by all four, hence the rule that its line is the widest.
  char linha[TAM_LINHA_CHAVE + 1];
  char chave[32];
  for (int32_t i = 0; i < quantidade; ++i) {
    if (!MontaLinha(linha, t.tamanhoLinha, itens[i], colunas)) {
      TRACE_TABELAS("Faltando informacoes da tabela %s para a carga na empresa: %s", t.nomeFalta,
                    codigo);
      // Lines already written stay in the work file; GravaTabelasEmpresa discards the whole file
      // on this result.
      return false;
    }
    snprintf(chave, sizeof chave, t.formatoChave, i + 1);
    QD_InifileWriteString(t.secao, chave, linha, arquivo.c_str());
    // The section, key and text folded here must be exactly those LeTabela reads back, or the
    // check at loading fails.
    AcumulaAssinaturaTabela(acumulador, t.secao, chave, linha);
  }
  // An empty table still gets its count, written and signed as 0.
  char texto[16];
  snprintf(texto, sizeof texto, "%d", quantidade);
  QD_InifileWriteString("geral", t.chaveQuantidade, texto, arquivo.c_str());
  AcumulaAssinaturaTabela(acumulador, "geral", t.chaveQuantidade, texto);
  return true;
}

bool GravaDataSet(const Params &p, const char *nome, const std::string &arquivo,
                  uint8_t *acumulador, const char *codigo) {
  if (Prefixo(nome, kAids.prefixo))
    return GravaTabela(kAids, p.AidTbl.Aid, p.AidTbl.qtdAid, kColunasAid, arquivo, acumulador,
                       codigo);
  if (Prefixo(nome, kChaves.prefixo))
    return GravaTabela(kChaves, p.CapkTable.Capk, p.CapkTable.qtdCapk, kColunasCapk, arquivo,
                       acumulador, codigo);
  if (Prefixo(nome, kBins.prefixo))
    return GravaTabela(kBins, p.BinRngTbl.BinRng, p.BinRngTbl.qtdBinRng, kColunasBin, arquivo,
                       acumulador, codigo);
  if (Prefixo(nome, kBandeiras.prefixo))
    return GravaTabela(kBandeiras, p.CrdBrdTbl.CrdBrd, p.CrdBrdTbl.qtdCrdBrd, kColunasBandeira,
                       arquivo, acumulador, codigo);
  // A data set of an unknown name is passed over and does not fail the load.
  return true;
}

// Drops what the cache holds of the work file with its pending writes, and the file.
void DescartaTemporario(const std::string &arquivo) {
  // The cache goes first: with the order reversed, pending lines could still be written and bring
  // the deleted file back.
  QD_InifileFlushEx(arquivo.c_str(), 2);
  QD_FileDelete(arquivo.c_str());
}

// Reads one table of the file: its lines (count + 1 line widths and a NUL) and its count.
char *LeTabela(const Tabela &t, const std::string &arquivo, uint8_t *acumulador,
               uint16_t *quantidade) {
  *quantidade = 0;
  char texto[16];
  // A missing count reads as 0, which ends in a null table below.
  QD_InifileGetString("geral", t.chaveQuantidade, "0", texto, sizeof texto, arquivo.c_str());
  AcumulaAssinaturaTabela(acumulador, "geral", t.chaveQuantidade, texto);
  const long n = strtol(texto, nullptr, 10);
  // The count must fit the 16-bit quantidade. A refused count gives null lines, which
  // TabelasPresentes treats as a missing table.
  if (n <= 0 || n > 0xFFFF) return nullptr;
  // Two lines take three line widths and one byte; the last width and the NUL stay zero from the
  // allocation.
  const uint32_t tamanho = static_cast<uint32_t>(n + 1) * t.tamanhoLinha + 1;
  auto *linhas = static_cast<char *>(QD_MemMallocZero(tamanho));
  if (linhas == nullptr) return nullptr;
  char chave[32];
  // One byte more than the longest line and its NUL, so that a key line one character too long can
  // be told from a whole one.
  char linha[TAM_LINHA_CHAVE + 2];
  for (long i = 0; i < n; ++i) {
    snprintf(chave, sizeof chave, t.formatoChave, static_cast<int>(i + 1));
    const uint32_t lido =
        QD_InifileGetString(t.secao, chave, "", linha, sizeof linha, arquivo.c_str());
    // The line must have its full width, trailing blanks included. The first missing or misshapen
    // line ends the table, and the lines after it are neither copied nor folded into the
    // signature.
    if (lido != t.tamanhoLinha) break;
    AcumulaAssinaturaTabela(acumulador, t.secao, chave, linha);
    memcpy(linhas + i * t.tamanhoLinha, linha, t.tamanhoLinha);
    // Counts the lines really copied, which can be fewer than the file announces.
    ++*quantidade;
  }
  return linhas;
}

void LiberaBlocos(TabelasEmpresaStone *t) {
  QD_MemFree(t->linhasBins);
  QD_MemFree(t->linhasBandeiras);
  QD_MemFree(t->linhasAid);
  QD_MemFree(t->linhasChaves);
  // Besides the pointers, this clears the counts and versions, so a version the host names next
  // differs from the stored one and asks for a load.
  memset(t, 0, sizeof *t);
}

void DataHoje(char *mmdd, size_t tamanho) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  char texto[32];
  // tm_mon counts from 0: January 5 has tm_mon 0 and tm_mday 5 and gives 0105.
  snprintf(texto, sizeof texto, "%02d%02d", agora.tm_mon + 1, agora.tm_mday);
  snprintf(mmdd, tamanho, "%.4s", texto);
}

void GravaRegistro(RegEmpresaStone *empresa, RegistroLogStone *registro,
                   ComplementoLogStone *complemento, const char *erro) {
  // The key is copied from the record as it stands, after FimRegistro has changed it. A failed
  // write is traced only, and the activation goes on.
  RegistroLogStone chave = *registro;
  if (GravaLogStone(empresa->codigo, registro, complemento, &chave, registro->data) != 0)
    TRACE_TABELAS("%s", erro);
}

// Changes the record in memory only; a GravaRegistro must follow for the log to show it.
void FimRegistro(RegistroLogStone *registro, const char *codigo) {
  registro->estado = ESTADO_LOG_FINALIZADA;
  snprintf(registro->codigoResposta, sizeof registro->codigoResposta, "%s", codigo);
}

// Asks the host for the tables (operation 1) on a new log record made from this one.
void PedeTabelas(RegEmpresaStone *empresa, const RegistroLogStone *registro) {
  // The caller's record is already finished with code 00 at this point, so the copy's state, type
  // and response code have to be set anew before it is inserted.
  RegistroLogStone copia = *registro;
  ComplementoLogStone complemento;
  memset(&complemento, 0, sizeof complemento);
  DataHoje(copia.data, sizeof copia.data);
  copia.estado = ESTADO_LOG_EM_ANDAMENTO;
  copia.tipo[0] = TIPO_REGISTRO_CARGA_TABELAS;
  copia.tipo[1] = 0;
  memset(copia.codigoResposta, 0, sizeof copia.codigoResposta);
  // The host is asked only when the new record is in the log, since its answer is handled on that
  // record.
  if (InsereLogStone(&copia, &complemento) != 0)
    TRACE_TABELAS("Erro InsereLog - TrataRespostaAbertura");
  else
    EnviaRecebeMsgHost(OPERACAO_HOST_TABELAS, empresa, &copia, &complemento, nullptr, nullptr);
  memset(&copia, 0, sizeof copia);
  memset(&complemento, 0, sizeof complemento);
}

// The PDV that asked for the load gets the outcome.
void RespondeCarga(RegEmpresaStone *empresa, const RegistroLogStone *registro, const char *texto) {
  // The outcome is sent only when DefineFlagCarga reports nonzero while the flag is set to 0.
  if (DefineFlagCarga(empresa, 0)) EnviaRespostaPdv(0, texto, nullptr, registro);
}

void TrataRespostaPlano(RegEmpresaStone *empresa, RegistroLogStone *registro,
                        ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                        DadosTransacaoStone *dados) {
  if (empresa == nullptr) return;
  // The version check asks for a load by setting ATIVACAO_CARGA_NECESSARIA, which has to survive
  // here. Any other state becomes ATIVACAO_SEM_CARGA, so that the activation is completed with the
  // tables on disk.
  if (empresa->estadoAtivacao != ATIVACAO_CARGA_NECESSARIA)
    DefineEstadoAtivacao(empresa, ATIVACAO_SEM_CARGA);
  TrataRespostaAbertura(empresa, registro, complemento, trabalho, dados);
}

void TrataRespostaTabelas(RegEmpresaStone *empresa, RegistroLogStone *registro,
                          ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                          DadosTransacaoStone *dados) {
  if (empresa == nullptr) return;
  // The state has to be changed before the call below, which chooses its branch by it.
  TrocaEstadoAtivacao(empresa, ATIVACAO_SEM_CARGA, ATIVACAO_TABELAS_RECEBIDAS);
  TrataRespostaAbertura(empresa, registro, complemento, trabalho, dados);
}

// The result can be dropped because a failed write leaves its mark in estadoAtivacao.
void GravaConfiguracaoHost(void *, const AccptrCfgtnUpd *configuracao, RegEmpresaStone *empresa) {
  GravaTabelasEmpresa(configuracao, empresa);
}

}  // namespace

int32_t VerificaVersoesTabelas(void *, const MgmtPlanRplcmnt *plano,
                               RegEmpresaStone *empresa) {
  if (plano == nullptr || empresa == nullptr) return 0;
  // With BloqueioCargaTabela at 1 even a load already flagged in cargaEmAndamento is not forced;
  // with other values that flag starts a load although no version changed.
  const bool forcada = BloqueioCargaTabela() != 1 && empresa->cargaEmAndamento != 0;
  bool mudou = false;
  // Only the first data set of the plan is examined.
  if (plano->MgmtPlan.qtdDataSet > 0) {
    const auto &cntt = plano->MgmtPlan.DataSet[0].Cntt;
    for (int32_t i = 0; i < cntt.qtdActn; ++i) {
      const char *nome = cntt.Actn[i].DataSetId.Nm;
      const char *versao = cntt.Actn[i].DataSetId.Vrsn;
      // An action without a version says nothing about the tables and must not overwrite the
      // stored one.
      if (versao == nullptr || versao[0] == '\0') continue;
      char *guardada = nullptr;
      if (Prefixo(nome, "AIDS"))
        guardada = empresa->tabelas.versaoAid;
      else if (Prefixo(nome, "CAPKS"))
        guardada = empresa->tabelas.versaoChaves;
      else if (Prefixo(nome, "BINS"))
        guardada = empresa->tabelas.versaoBins;
      else if (Prefixo(nome, "CARDBRANDS"))
        guardada = empresa->tabelas.versaoBandeiras;
      if (guardada == nullptr) continue;
      if (strcmp(guardada, versao) != 0) mudou = true;
      // Stored after the comparison, which needs the old value. The work file's version lines are
      // later written from these fields. The size of versaoAid serves for all four, so the four
      // fields must stay equally long.
      snprintf(guardada, sizeof empresa->tabelas.versaoAid, "%s", versao);
    }
  }
  // A nonzero block cancels a version change only while all four tables are in memory; a company
  // lacking one of them still loads. A forced load is not affected here.
  if (TabelasPresentes(empresa) && BloqueioCargaTabela() != 0) mudou = false;
  if (!mudou && !forcada) return 0;

  CriaDiretorioEmpresa(empresa->codigo);
  const std::string tmp = CaminhoTabelas(empresa->codigo, "tabelas.tmp");
  // Remains of an earlier load would otherwise mix with the new lines, for instance numbered lines
  // beyond the new count.
  DescartaTemporario(tmp);
  // Deferred mode collects the writes in the cache until QD_InifileCacheFlush, so thousands of
  // lines do not each cost a file write.
  QD_InifileConfigurePath(tmp.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED);
  struct tm agora;
  QD_RelogioLocal(&agora);
  char texto[32];
  snprintf(texto, sizeof texto, "%.2d/%.2d/%.4d", agora.tm_mday, agora.tm_mon + 1,
           agora.tm_year + 1900);
  QD_InifileWriteString("geral", "DATA_TABELA", texto, tmp.c_str());
  snprintf(texto, sizeof texto, "%.2d:%.2d:%.2d", agora.tm_hour, agora.tm_min, agora.tm_sec);
  QD_InifileWriteString("geral", "HORA_TABELA", texto, tmp.c_str());
  const TabelasEmpresaStone &t = empresa->tabelas;
  QD_InifileWriteString("geral", "versaoAid", t.versaoAid, tmp.c_str());
  QD_InifileWriteString("geral", "versaoChaves", t.versaoChaves, tmp.c_str());
  QD_InifileWriteString("geral", "versaoBins", t.versaoBins, tmp.c_str());
  QD_InifileWriteString("geral", "versaoBandeiras", t.versaoBandeiras, tmp.c_str());
  // Puts the opening part on disk; GravaTabelasEmpresa adds the tables to this same file when the
  // host's next answer comes.
  QD_InifileCacheFlush(tmp.c_str());
  // From now on CarregaTabelasEmpresa refuses to load, and TrataRespostaAbertura requests the
  // tables.
  DefineEstadoAtivacao(empresa, ATIVACAO_CARGA_NECESSARIA);
  return 1;
}

int GravaTabelasEmpresa(const AccptrCfgtnUpd *configuracao, RegEmpresaStone *empresa) {
  if (configuracao == nullptr || empresa == nullptr) return 0;
  // The file is not cleared here, because it already holds the date, time and versions written by
  // VerificaVersoesTabelas.
  const std::string tmp = CaminhoTabelas(empresa->codigo, "tabelas.tmp");
  QD_InifileConfigurePath(tmp.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED);
  // The signature covers the tables' lines and counts, not the date, time or versions. Anything
  // added to it must be folded in CarregaTabelasEmpresa as well.
  uint8_t acumulador[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(acumulador);
  const AccptrCfgtnUpd_AccptrCfgtn &cfg = configuracao->AccptrCfgtn;
  for (int32_t i = 0; i < cfg.qtdDataSet; ++i) {
    if (!GravaDataSet(cfg.DataSet[i].Cntt.TermnlParams, cfg.DataSet[i].Id.Nm, tmp, acumulador,
                      empresa->codigo)) {
      // One incomplete table rejects the whole load: the tables already written are dropped too,
      // so that no partial file is left to be renamed.
      DescartaTemporario(tmp);
      DefineEstadoAtivacao(empresa, ATIVACAO_SEM_CARGA);
      return 0;
    }
  }
  char assinatura[72];
  GeraAssinaturaTabela(assinatura, acumulador);
  // Written after all data sets, when the accumulator is complete.
  QD_InifileWriteString("geral", "assinatura", assinatura, tmp.c_str());
  QD_InifileCacheFlush(tmp.c_str());
  return 1;
}

int TabelasPresentes(const RegEmpresaStone *empresa) {
  if (empresa == nullptr) return 0;
  const TabelasEmpresaStone &t = empresa->tabelas;
  // LeTabela returns null for a count of 0, so an empty table also makes the answer 0.
  return t.linhasBins != nullptr && t.linhasBandeiras != nullptr && t.linhasAid != nullptr &&
         t.linhasChaves != nullptr;
}

void LiberaTabelasEmpresa(RegEmpresaStone *empresa) {
  if (empresa != nullptr) LiberaBlocos(&empresa->tabelas);
}

int CarregaTabelasEmpresa(RegEmpresaStone *empresa) {
  if (empresa == nullptr) return 0;
  RegEmpresaStone *r = empresa;
  // The call may redirect r, so the work below goes through r and not through empresa. What was
  // taken is given back at the single exit, which is why no branch returns early.
  const int pegou = PegaPonteiroEmpresa(&r);
  int carregou = 0;
  const std::string arquivo = CaminhoTabelas(r->codigo, "tabelas.ini");
  // While a load is due, the tables in memory are left as they are.
  if (r->estadoAtivacao == ATIVACAO_CARGA_NECESSARIA) {
    TRACE_TABELAS("Ha carga de tabela em andamento. %.8s", r->codigo);
  } else if (!QD_InifileExists(arquivo.c_str())) {
    TRACE_TABELAS("Nao ha arquivo de tabelas: %s", arquivo.c_str());
    LiberaBlocos(&r->tabelas);
  } else {
    // Everything is read into a local set first, so the company keeps its present tables until the
    // reading is done.
    TabelasEmpresaStone t;
    memset(&t, 0, sizeof t);
    uint8_t acumulador[ASSINATURA_ACUMULADOR];
    IniciaAssinaturaTabela(acumulador);
    const char *f = arquivo.c_str();
    // The size 9 holds 8 characters and the NUL. A missing version becomes eight zeros.
    QD_InifileGetString("geral", "versaoBins", "00000000", t.versaoBins, 9, f);
    QD_InifileGetString("geral", "versaoBandeiras", "00000000", t.versaoBandeiras, 9, f);
    QD_InifileGetString("geral", "versaoAid", "00000000", t.versaoAid, 9, f);
    QD_InifileGetString("geral", "versaoChaves", "00000000", t.versaoChaves, 9, f);
    t.linhasBandeiras = LeTabela(kBandeiras, arquivo, acumulador, &t.quantidadeBandeiras);
    t.linhasAid = LeTabela(kAids, arquivo, acumulador, &t.quantidadeAid);
    t.linhasChaves = LeTabela(kChaves, arquivo, acumulador, &t.quantidadeChaves);
    t.linhasBins = LeTabela(kBins, arquivo, acumulador, &t.quantidadeBins);
    char assinatura[128];
    QD_InifileGetString("geral", "assinatura", "", assinatura, sizeof assinatura, f);
    // The old blocks go before the verdict on the new ones: a file that fails the check leaves the
    // company with no tables.
    LiberaBlocos(&r->tabelas);
    if (VerificaAssinaturaTabela(assinatura, acumulador) != 0) {
      TRACE_TABELAS("Arquivo de tabelas corrompido: %s", f);
      LiberaBlocos(&t);
    } else {
      // The assignment hands the four blocks over to the company, so t must not be freed on this
      // path. The two calls below take r and therefore come after it.
      r->tabelas = t;
      GeraParametrosEmv(r);
      EnviaTabelaBinsPdv(r);
      carregou = 1;
    }
  }
  if (pegou)
    LiberaPonteiroEmpresa(r, empresa, 1);
  return carregou;
}

void TrataRespostaAbertura(RegEmpresaStone *empresa, RegistroLogStone *registro,
                           ComplementoLogStone *complemento, TrabalhoRespostaHost *,
                           DadosTransacaoStone *) {
  // Only a record still in progress is handled, so a second call for a finished one does nothing.
  if (empresa == nullptr || registro == nullptr || registro->estado != ESTADO_LOG_EM_ANDAMENTO)
    return;
  const std::string tmp = CaminhoTabelas(empresa->codigo, "tabelas.tmp");
  const std::string ini = CaminhoTabelas(empresa->codigo, "tabelas.ini");
  switch (empresa->estadoAtivacao) {
    case ATIVACAO_CARGA_NECESSARIA:
      // The plan's record is closed and written before the request, because the table exchange
      // runs on its own record and its answer comes back through this function.
      FimRegistro(registro, "00");
      GravaRegistro(empresa, registro, complemento, "Erro GravaLog [3] - TrataRespostaAbertura");
      PedeTabelas(empresa, registro);
      break;
    case ATIVACAO_TABELAS_RECEBIDAS: {
      FimRegistro(registro, "00");
      // The lines are already on disk from GravaTabelasEmpresa; this drops the cached copy under
      // the old name before the file moves.
      QD_InifileFlushEx(tmp.c_str(), 2);
      const QD_STATUS rc = QD_FileRename(tmp.c_str(), ini.c_str());
      const char *texto = "CARGA DE TABELAS EFETUADA";
      bool carregou = false;
      if (rc != 0) {
        texto = "RENOMEACAO DA NOVA TABELA FALHOU";
        TRACE_TABELAS("Erro Renomear Tabela rc = %d - TrataRespostaAbertura", static_cast<int>(rc));
        FimRegistro(registro, "99");
      } else {
        // The load is possible because the state is no longer ATIVACAO_CARGA_NECESSARIA.
        carregou = CarregaTabelasEmpresa(empresa) != 0;
      }
      GravaRegistro(empresa, registro, complemento, "Erro GravaLog [4] - TrataRespostaAbertura");
      // Waiting messages are taken up only after the record is written and when the new tables are
      // in memory.
      if (carregou) ReprocessaMsgEspera(empresa->codigo);
      RespondeCarga(empresa, registro, texto);
      break;
    }
    // Neither the work file nor the tables in use are touched here.
    case ATIVACAO_FALHA:
      FimRegistro(registro, "99");
      GravaRegistro(empresa, registro, complemento, "Erro GravaLog [2] - TrataRespostaAbertura");
      RespondeCarga(empresa, registro, "CARGA DE TABELAS FALHOU");
      break;
    case ATIVACAO_INICIADA:
    case ATIVACAO_SEM_CARGA:
      // No load is under way in these two states, so a work file found here is a leftover.
      if (QD_InifileExists(tmp.c_str())) DescartaTemporario(tmp);
      // An existing file is enough to finish with 00; it is not read or checked here. Without it
      // the record ends with 99 and the waiting messages are not reprocessed.
      if (QD_InifileExists(ini.c_str())) {
        FimRegistro(registro, "00");
        GravaRegistro(empresa, registro, complemento, "Erro GravaLog [1] - TrataRespostaAbertura");
        ReprocessaMsgEspera(empresa->codigo);
      } else {
        FimRegistro(registro, "99");
        TRACE_TABELAS("Nao ha tabelas em disco para a empresa: %s", empresa->codigo);
        GravaRegistro(empresa, registro, complemento, "Erro GravaLog [1] - TrataRespostaAbertura");
      }
      break;
    // Any other state leaves the record in progress and unwritten.
    default:
      break;
  }
}

// Has to run before the first plan exchange, so that the version check and both answer handlers
// are in place. The plan's handler relies on the state the version check sets, and the tables'
// handler on the file GravaConfiguracaoHost writes.
void RegistraTratamentoTabelas(void) {
  TratamentoTabelasHost t = {VerificaVersoesTabelas, GravaConfiguracaoHost, nullptr};
  DefineTratamentoTabelasHost(&t);
  DefineTratadorRespostaHost(OPERACAO_HOST_PLANO, TrataRespostaPlano);
  DefineTratadorRespostaHost(OPERACAO_HOST_TABELAS, TrataRespostaTabelas);
}

}  // namespace stone
