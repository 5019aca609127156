// carga_tabelas_redecard: the table-load answers, their bit 48 and the company's work file.
#include "carga_tabelas_redecard.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "abertura_redecard.h"
#include "aguardando_redecard.h"
#include "arquivo_emv.h"
#include "caminhos_redecard.h"
#include "campos_decimais.h"
#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "comuns_redecard.h"
#include "contexto_resposta_redecard.h"
#include "emv_redecard.h"
#include "envia_host_redecard.h"
#include "estatistica_redecard.h"
#include "interpdv.h"
#include "log_redecard.h"
#include "itens_resposta_redecard.h"
#include "plat_path.h"
#include "empresas_redecard.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "regioes_mascara.h"
#include "qd_path.h"
#include "resposta_financeira_redecard.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

constexpr char kSecaoDados[] = "DadosDoEstabelecimento";
constexpr char kSecaoGeral[] = "Geral";
constexpr char kExtensaoCarga[] = "tmp";
constexpr char kConfCom[] = "/morvo/./config/confcom.ini";
constexpr size_t kTamCaminho = 512;
constexpr size_t kPosEstabelecimento = 100 + 16 * REDE_REDECARD;  // of the .cnf copy

// Counters of CargaTabelasRedecard, one per table.
enum ContadorCarga {
  C_TERMINAL, C_RANGE, C_ISSUER, C_ACQUIRER, C_CRIPTO, C_ICC, C_AID, C_CAKEY, C_BINS, C_PROMPT,
  C_GRUPO
};
static_assert(C_GRUPO + 1 == QUANTIDADE_TABELAS_CARGA);

enum NumeracaoChave { SEM_NUMERO, POR_CHEGADA, POR_INDICE };

struct TabelaCarga {
  int id;
  const char *chave;       // printf form of the key
  NumeracaoChave numeracao;
  int semIndice;           // 1: the value is the data after its 2-character index
  size_t largura;          // 0: the data as it came
  char preenchimento;
  ContadorCarga contador;
};

constexpr TabelaCarga kTabelas[] = {
    {1, "Terminal", SEM_NUMERO, 0, 603, '0', C_TERMINAL},
    {2, "Range_%03u", POR_CHEGADA, 0, 44, ' ', C_RANGE},
    {3, "Issuer_%02u", POR_CHEGADA, 1, 74, '0', C_ISSUER},
    {4, "Acquirer_%02u", POR_INDICE, 1, 148, ' ', C_ACQUIRER},
    {5, "Tabela_%02u", POR_INDICE, 1, 68, ' ', C_CRIPTO},
    {12, "Icc_%03u", POR_INDICE, 1, 137, ' ', C_ICC},
    {13, "Aid_%03u", POR_INDICE, 0, 0, ' ', C_AID},
    {14, "CaKey_%03u", POR_CHEGADA, 1, 563, ' ', C_CAKEY},
    {20, "BinsEspeciais", SEM_NUMERO, 0, 0, ' ', C_BINS},
    {30, "Prompt_%02u", POR_CHEGADA, 0, 30, ' ', C_PROMPT},
    {31, "Grupo_%02u", POR_CHEGADA, 0, 4, ' ', C_GRUPO},
};

struct ContagemGeral {
  const char *chave;
  ContadorCarga contador;
};
constexpr ContagemGeral kContagens[] = {
    {"NumeroRanges", C_RANGE},       {"NumeroIssuers", C_ISSUER}, {"NumeroAcquirer", C_ACQUIRER},
    {"NumeroBinsEspeciais", C_BINS}, {"NumeroPrompt", C_PROMPT},  {"NumeroGrupo", C_GRUPO},
    {"NumeroAid", C_AID},            {"NumeroCaKey", C_CAKEY},    {"NumeroIcc", C_ICC},
    {"NumeroTabCripto", C_CRIPTO},
};

const TabelaCarga *BuscaTabela(int id) {
  for (const TabelaCarga &t : kTabelas)
    if (t.id == id) return &t;
  return nullptr;
}

// The number of n digits already checked as digits.
unsigned Numero(const char *texto, size_t n) {
  uint64_t v = 0;
  LeDecimalFixo(texto, static_cast<uint32_t>(n), &v);
  return static_cast<unsigned>(v);
}

bool CaminhoCarga(const ContextoRedecard *ctx, const char *extensao, char *caminho) {
  return CaminhoArquivoRedecard(caminho, kTamCaminho, ctx->layout, ctx->empresaAtual->codigo,
                                extensao, 0) == 0;
}

// A value written into the work file and folded into the signature; false when not written.
bool GravaValor(ContextoRedecard *ctx, const char *secao, const char *chave, const std::string &valor) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (GravaStringTabelaRedecard(ctx->layout, e->codigo, secao, chave, valor.c_str(),
                                kExtensaoCarga) != 0)
    return false;
  AcumulaAssinaturaTabela(e->assinatura, secao, chave, valor.c_str());
  return true;
}

bool ChaveRecebida(const ContextoRedecard *ctx, const char *chave) {
  char caminho[kTamCaminho];
  if (!CaminhoCarga(ctx, kExtensaoCarga, caminho)) return false;
  char valor[2];
  // A value that is there, even empty, is told apart from a missing key by the default.
  QD_InifileGetString(kSecaoDados, chave, "\x01", valor, sizeof valor, caminho);
  return valor[0] != '\x01';
}

// One entry; 0 stored, else the audit text of the refusal.
const char *GravaEntrada(ContextoRedecard *ctx, const TabelaCarga &t, const char *dados, size_t tam) {
  CargaTabelasRedecard *carga = EstadoCargaTabelas();
  const bool indexada = t.numeracao == POR_INDICE || t.semIndice;
  if (indexada && (tam < 2 || !SoDigitos(dados, 2))) return "Ident tabela invalido";
  unsigned numero = 0;
  if (t.numeracao == POR_CHEGADA) numero = carga->contadores[t.contador] + 1;
  if (t.numeracao == POR_INDICE) numero = Numero(dados, 2);
  char chave[32];
  snprintf(chave, sizeof chave, t.chave, numero);
  // A key already written in this load would be overwritten and folded in twice.
  if (ChaveRecebida(ctx, chave)) return "Ident tabela invalido";
  std::string valor = t.semIndice ? std::string(dados + 2, tam - 2) : std::string(dados, tam);
  if (t.largura != 0) valor.resize(t.largura, t.preenchimento);
  if (!GravaValor(ctx, kSecaoDados, chave, valor)) return "Erro gravacao tabela";
  // Each entry counts, so an arrival number is the count after it; the BINs count by six.
  if (t.contador == C_BINS) carga->contadores[C_BINS] = static_cast<uint32_t>(tam / 6);
  else ++carga->contadores[t.contador];
  return nullptr;
}

bool TabelasCompletas(const CargaTabelasRedecard *carga) {
  for (ContadorCarga c : {C_TERMINAL, C_RANGE, C_ACQUIRER, C_AID, C_ICC, C_ISSUER})
    if (carga->contadores[c] == 0) return false;
  return true;
}

}  // namespace

int MontaTabelaCarga(ContextoRedecard *ctx, const char *entradas, uint32_t tamanho) {
  if (ctx->empresaAtual == nullptr) return 0;
  if (tamanho < 5) {
    AuditErroRedecard(__func__, "Tam bit48 invalido");
    return 0;
  }
  size_t pos = 0;
  while (pos < tamanho) {
    if (tamanho - pos < 5 || !SoDigitos(entradas + pos, 5)) {
      AuditErroRedecard(__func__, "Tam tabela invalido");
      return 0;
    }
    const int id = static_cast<int>(Numero(entradas + pos, 2));
    const size_t tam = Numero(entradas + pos + 2, 3);
    if (tam > tamanho - pos - 5) {
      AuditErroRedecard(__func__, "Tam tabela invalido");
      return 0;
    }
    const char *dados = entradas + pos + 5;
    if (id != 0) {
      const TabelaCarga *t = BuscaTabela(id);
      const char *erro = t == nullptr ? "Ident tabela invalido" : GravaEntrada(ctx, *t, dados, tam);
      if (erro != nullptr) {
        AuditErroRedecard(__func__, "%s", erro);
        return 0;
      }
    }
    pos += tam + 5;
  }
  return 1;
}

namespace {

// The blocked load in the audit trail: a module error, or (where the layout says so) a text
// record whose context names the terminal that asked.
void AuditaCargaBloqueada(const ContextoRedecard *ctx, const EmpresaRedecard *e,
                          const char *terminal) {
  if (!ctx->layout->cargaBloqueadaDoTerminal) {
    AuditErroRedecard("PegaDadosAdicionais0800", "Carga bloqueada da empresa %.8s", e->codigo);
    return;
  }
  char texto[48];
  const int n = snprintf(texto, sizeof texto, "Carga bloqueada da empresa %.8s", e->codigo);
  TraceGravaAudit(0, texto, n > 0 ? static_cast<uint32_t>(n) : 0, nullptr, 0,
                  terminal != nullptr ? terminal : "", "PegaDadosAdicionais0800", FONTE_REDECARD,
                  __LINE__);
}

}  // namespace

int PegaDadosAdicionais0800(ContextoRedecard *ctx, const char *dados, uint32_t tamanho,
                            const char *terminal) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return 0;
  const bool carregadas = TabelasEmpresaCarregadas(e) != 0;
  if (ctx->geral.bloqueioDaCargaTabela == 1 && carregadas) {
    e->estadoCarga = CARGA_CONCLUIDA;
    AuditaCargaBloqueada(ctx, e, terminal);
    return 1;
  }
  if (tamanho >= 2 && memcmp(dados, "LG", 2) == 0) {
    if (tamanho >= 12) {
      memcpy(e->versaoTabelaLida, dados + 2, 10);
      e->versaoTabelaLida[10] = '\0';
    }
    const bool pedida = (tamanho >= 13 && dados[12] == 'S') || e->cargaPendente != 0;
    if (!pedida) {
      e->estadoCarga = CARGA_CONCLUIDA;
    } else if (ctx->geral.bloqueioDaCargaTabela == 2 && carregadas) {
      e->estadoCarga = CARGA_CONCLUIDA;
      AuditaCargaBloqueada(ctx, e, terminal);
    } else {
      e->estadoCarga = CARGA_INICIO;
      ReiniciaCargaTabelas(ctx);
    }
    return 1;
  }
  if (tamanho >= 2 && memcmp(dados, "IN", 2) == 0) {
    if (tamanho < 16) {
      AuditErroRedecard(__func__, "Tam bit48 invalido");
      return 0;
    }
    CargaTabelasRedecard *carga = EstadoCargaTabelas();
    memcpy(carga->sequencia, dados + 3, 3);
    carga->sequencia[3] = '\0';
    memcpy(e->versaoTabelaLida, dados + 6, 10);
    e->versaoTabelaLida[10] = '\0';
    const int r = MontaTabelaCarga(ctx, dados + 16, tamanho - 16);
    e->estadoCarga = dados[2] == 'F' ? CARGA_ULTIMO_BLOCO : CARGA_BLOCO;
    return r;
  }
  return 1;
}

int PegaDadosInjetor(const char *bit47, uint32_t tamanho, DadosInjetor *saida) {
  if (tamanho <= 5) {
    AuditErroRedecard(__func__, "Tam bit47 invalido");
    return 0;
  }
  bool tem20 = false, tem21 = false, tem22 = false;
  uint32_t pos = 0;
  while (pos + 6 <= tamanho) {
    if (!SoDigitos(bit47 + pos, 6)) return 0;
    const size_t id = Numero(bit47 + pos, 3), n = Numero(bit47 + pos + 3, 3);
    if (n > tamanho - pos - 6) return 0;
    const char *dados = bit47 + pos + 6;
    if (id == 20 || id == 21 || id == 22) {
      const size_t esperado = id == 20 ? 32 : id == 21 ? 8 : 20;
      if (n != esperado) return 0;
      char *destino = id == 20 ? saida->id20 : id == 21 ? saida->id21 : saida->id22;
      memcpy(destino, dados, n);
      destino[n] = '\0';
      (id == 20 ? tem20 : id == 21 ? tem21 : tem22) = true;
    }
    pos += 6 + static_cast<uint32_t>(n);
  }
  if (pos != tamanho) return 0;
  return tem20 && tem21 && tem22 ? 1 : 0;
}

int TrataFimDaCarga(ContextoRedecard *ctx) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return 0;
  const CargaTabelasRedecard *carga = EstadoCargaTabelas();
  bool gravou = true;
  for (const ContagemGeral &c : kContagens)
    gravou = gravou && GravaValor(ctx, kSecaoGeral, c.chave, std::to_string(carga->contadores[c.contador]));
  const time_t agora = time(nullptr);
  struct tm local {};
  localtime_r(&agora, &local);
  const long data = (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  const long hora = local.tm_hour * 10000L + local.tm_min * 100 + local.tm_sec;
  gravou = gravou && GravaValor(ctx, kSecaoGeral, "DataUltimaInicializacao", std::to_string(data));
  gravou = gravou && GravaValor(ctx, kSecaoGeral, "HorarioUltimaInicializacao", std::to_string(hora));
  gravou = gravou && GravaValor(ctx, kSecaoGeral, "VersaoTabela", std::string(e->versaoTabelaLida, 10));
  if (!gravou) {
    AuditErroRedecard(__func__, "Erro gravacao tabela");
    return 0;
  }
  // An incomplete load is never put in place, so its EMV file is not built either.
  if (!TabelasCompletas(carga)) {
    AuditErroRedecard(__func__, "Tabela incompleta");
    return 0;
  }
  char estab[16] = {};
  if (e->confEmpresa != nullptr) memcpy(estab, e->confEmpresa + kPosEstabelecimento, 15);
  ConfEmvEmpresa conf{};
  LeConfEmvEmpresa(e->codigo, &conf);
  const int emv = GeraArquivoEmvRedecard(ctx, e->codigo, estab, FONTE_EMV_CARGA,
                                         conf.DesabilitaDescarteAids > 0);
  if (emv != 0) {
    AuditErroRedecard(__func__, "Erro %d geracao EMV (%d)", emv, errno);
    return 0;
  }
  return 1;
}

int InstalaTabelaCarga(ContextoRedecard *ctx) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return -1;
  char ht[ASSINATURA_TEXTO_MIN];
  GeraAssinaturaTabela(ht, e->assinatura);
  if (GravaStringTabelaRedecard(ctx->layout, e->codigo, kSecaoGeral, "HT", ht, kExtensaoCarga) != 0)
    return -1;
  char origem[kTamCaminho], destino[kTamCaminho];
  if (!CaminhoCarga(ctx, kExtensaoCarga, origem) || !CaminhoCarga(ctx, "ini", destino)) return -1;
  // The tables carry working keys: the company's parameter directory and files are private.
  std::string diretorio(destino);
  diretorio.erase(diretorio.find_last_of('/'));
  // The rename replaces the file in use in one step: a reader sees the old tables or the new.
  if (QD_InifileCacheFlush(origem) != 0 || PLAT_PathSetMode(origem, 0600) != 0 ||
      PLAT_PathSetMode(diretorio.c_str(), 0700) != 0 ||
      QD_FileRenameEx(origem, destino, QD_RENAME_REPLACE) != 0) {
    AuditErroRedecard(__func__, "Erro instalacao tabela empresa %.8s", e->codigo);
    return -1;
  }
  return 0;
}

int AtualizaEcoDriver(ContextoRedecard *ctx) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr || e->tabelas.terminal == nullptr) return -1;
  const char *t = e->tabelas.terminal;
  const int eco = PosicaoTerminal(t, 72) == '1' ? 1 : 0;
  uint64_t lidos = 0;
  LeDecimalPrefixo(t + 142, 4, &lidos);  // positions 142-145, inside the terminal record
  const int minutos = static_cast<int>(lidos);
  const bool ok = QD_InifileWriteInt("Redecard", "EcoOn", eco, kConfCom) != 0 &&
                  QD_InifileWriteInt("Redecard", "TempoMinutosEco", minutos, kConfCom) != 0;
  return ok ? 0 : -1;
}

}  // namespace redecard

namespace redecard {

// ---- The table-load answer ------------------------------------------------------------------

namespace {

constexpr uint8_t kCodigoCargaTabelas = 12;

bool Aprovada(const AnaliseRespostaRedecard *a) {
  return memcmp(CampoRegLog(&a->regLog, RLR_RESPOSTA), "00", 2) == 0;
}

void RespondePdv(AnaliseRespostaRedecard *a) {
  uint32_t pos = MontaRespostaPdvHost(a);
  pos = MontaCampoHTransacao(a, pos);
  FechaRespostaPdvHost(a, pos);
  EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
}

uint16_t IndiceEmpresa(const ContextoRedecard *ctx, const EmpresaRedecard *e) {
  return static_cast<uint16_t>(e - ctx->empresas);
}

// Ends a load that will not go on: the PDV that asked for it is told why (the text with "S7",
// else the host's code), and the company keeps the tables it has, serving its held requests
// after an opening, or has none and they are refused.
void FinalizaCarga(AnaliseRespostaRedecard *a, const char *texto) {
  ContextoRedecard *ctx = a->ctx;
  EmpresaRedecard *e = ctx->empresaAtual;
  if (a->resposta.codigoA == kCodigoCargaTabelas) {
    if (texto != nullptr) {
      DefineDisplayResposta(&a->resposta, texto, strlen(texto));
      GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, 2, "S7");
    }
    RespondePdv(a);
  }
  if (TabelasEmpresaCarregadas(e)) {
    e->estadoCarga = CARGA_CONCLUIDA;
    if (a->resposta.codigoA == CODIGO_ABERTURA_TERMINAL) LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
  } else {
    e->estadoCarga = CARGA_NENHUMA;
    RejeitaPdvsServicoIndisp(ctx, IndiceEmpresa(ctx, e));
  }
}

// Every request held for the company's opening is told to wait ("Aguarde...", code 15) and
// stays held. The entries examined.
uint32_t AvisaPdvsAguardandoCarga(const char *empresa) {
  uint32_t examinadas = 0;
  for (uint32_t i = 0; i < QuantidadePdvAguardandoAbertura(); ++i) {
    const EntradaPdvAguardando *p = EntradaPdvAguardandoAbertura(i);
    ++examinadas;
    if (p->requisicao == nullptr || memcmp(p->empresa, empresa, 8) != 0) continue;
    uint8_t resposta[64] = {};
    const uint16_t n = MontaRespostaCabecalho(p->requisicao, resposta, 0, TEXTO_AGUARDE);
    reinterpret_cast<HeaderPdv *>(resposta)->Codigo_trn = CODIGO_RESPOSTA_AGUARDE;
    EnviaMensagemPdv(resposta, n);
  }
  return examinadas;
}

// A load that cannot ask for its next block ends here: the tables in use stay (held requests
// served), or, without tables, the held requests are refused.
void EncerraCargaSemProximo(ContextoRedecard *ctx, EmpresaRedecard *e) {
  if (TabelasEmpresaCarregadas(e)) {
    e->estadoCarga = CARGA_CONCLUIDA;
    LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
  } else {
    e->estadoCarga = CARGA_NENHUMA;
    RejeitaPdvsServicoIndisp(ctx, IndiceEmpresa(ctx, e));
  }
}

// The request of the next block: the answered record becomes a new pending table-load
// request (code 12) whose bit 48 names the last block received, logged, timed and sent under
// the code A of the chain; the held requests are told to wait, or served with the tables in
// use while the first block is still to come.
void PedeProximoBloco(AnaliseRespostaRedecard *a) {
  ContextoRedecard *ctx = a->ctx;
  EmpresaRedecard *e = ctx->empresaAtual;
  AreasRedecard &ar = ctx->areas;
  ar.regLog = a->regLog;
  memset(&ar.complemento, 0, sizeof ar.complemento);
  RegLogRedecard *r = &ar.regLog;
  r->bytes[RLR_CODIGO_TRN] = CODIGO_CARGA_TABELAS;
  r->bytes[RLR_ESTADO] = ESTADO_PENDENTE;
  // The answer's code belongs to the block received, not to the request not yet answered.
  memset(r->bytes + RLR_RESPOSTA, 0, RLR_RESPOSTA_TAM);
  int erroLog = 0;
  const int montou = Monta0800Empresa(ctx, e, &erroLog);
  if (montou == -1) {
    AuditErroRedecard(__func__, "Erro 0800");
    FinalizaCarga(a, "Erro 0800");
    return;
  }
  if (montou != 0) {
    AuditErroRedecard(__func__, "Erro na gravacao da Log [3.1] - Erro: %d", erroLog);
    if (a->resposta.codigoA == kCodigoCargaTabelas) {
      uint32_t pos = MontaRespostaTextoHost(a, 131, a->regLog.bytes[RLR_CODIGO_TRN], "Servico indisp.");
      pos += MontaCampoHCodigo(a->pdv + pos, "S0");
      FechaRespostaPdvHost(a, pos);
      EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
    }
    EncerraCargaSemProximo(ctx, e);
    return;
  }
  char *reg = CampoRegLog(r, 0);
  char estab[16];
  const uint16_t timeout = TimeoutHostEmpresa(e, estab);
  if (!insere_tab_timeout(ctx, reg + RLR_TERMINAL, reg + RLR_NSU, timeout, e->codigo, CODIGO_CARGA_TABELAS,
                          "", ar.msgHost, estab, reg + RLR_DATA, a->resposta.codigoA, 0, nullptr)) {
    r->bytes[RLR_ESTADO] = ESTADO_DESFEITA;
    if (GravaLogRedecard(e->codigo, r, &ar.complemento, reg + RLR_NSU, reg + RLR_DATA) != 0)
      AuditErroRedecard(__func__, "Erro regrava 0800[5]");
    AuditErroRedecard(__func__, "Nao inseriu TabTimeout (0800)");
    EncerraCargaSemProximo(ctx, e);
    return;
  }
  char id[9] = {};
  memcpy(id, reg + RLR_TERMINAL, 8);
  envia_host(ctx, "", 0, id, ar.msgHost, ar.tamMsgHost);
  if (ctx->layout->avisaAguardandoCarga) AvisaPdvsAguardandoCarga(e->codigo);
  if (e->estadoCarga == CARGA_INICIO && TabelasEmpresaCarregadas(e))
    LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
  if (a->resposta.codigoA == kCodigoCargaTabelas) {
    const uint32_t pos = MontaRespostaAguarde(a);
    EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
  }
}

void TrataUltimoBloco(AnaliseRespostaRedecard *a) {
  ContextoRedecard *ctx = a->ctx;
  EmpresaRedecard *e = ctx->empresaAtual;
  if (!Aprovada(a)) {
    FinalizaCarga(a, nullptr);
    return;
  }
  if (TrataFimDaCarga(ctx) != 1) {
    FinalizaCarga(a, "Tabela incompleta");
    return;
  }
  if (InstalaTabelaCarga(ctx) != 0) {
    AuditErroRedecard(__func__, "Tabela invalida");
    FinalizaCarga(a, "Tabela invalida");
    return;
  }
  CarregaTabelaControle(ctx, e);
  e->estadoCarga = CARGA_CONCLUIDA;
  AtualizaEcoDriver(ctx);
  if (a->resposta.codigoA == kCodigoCargaTabelas) RespondePdv(a);
  LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
}

// The key-injection answer: 'Q' with the three key values the host sent in bit 47, masked in
// the reply's audit copy; without them "Falta dados" / "FF".
void RespondeInjecaoChaves(AnaliseRespostaRedecard *a) {
  const IsoCampoLido b47 = CampoResposta(&a->resposta, 47);
  DadosInjetor chaves{};
  if (b47.dados == nullptr || PegaDadosInjetor(b47.dados, b47.tamanho, &chaves) != 1) {
    DefineDisplayResposta(&a->resposta, "Falta dados", 11);
    GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, 2, "FF");
    RespondePdv(a);
    QD_MemWipe(&chaves, sizeof chaves);
    return;
  }
  char q[TAM_ITEM_Q_CHAVES];
  memcpy(q, "04002062K2", 10);
  memcpy(q + 10, chaves.id22, 20);
  memcpy(q + 30, chaves.id20, 32);
  memcpy(q + 62, chaves.id21, 8);
  uint32_t pos = MontaRespostaPdvHost(a);
  const uint32_t inicioItem = pos;
  pos = AcrescentaItemResposta(a, pos, 'Q', q, sizeof q);
  if (pos != inicioItem) AdicionaRegiaoMascara(a->pdv, a->pdv + inicioItem + 2 + 10, 60);
  pos = MontaCampoHTransacao(a, pos);
  FechaRespostaPdvHost(a, pos);
  EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
  QD_MemWipe(q, sizeof q);
  QD_MemWipe(&chaves, sizeof chaves);
}

}  // namespace

void trata_resp_800(void *area) {
  AnaliseRespostaRedecard *a = static_cast<AnaliseRespostaRedecard *>(area);
  ContextoRedecard *ctx = a->ctx;
  RespostaRedecard &r = a->resposta;
  if (a->regLog.bytes[RLR_ESTADO] != ESTADO_PENDENTE || ctx->empresaAtual == nullptr) {
    GravaEstatistica(ctx->geral.habilitaGravacaoTrace, r.mti, CampoRegLog(&a->regLog, RLR_NSU), "", "", "2");
    return;
  }
  EmpresaRedecard *e = ctx->empresaAtual;
  // The merchant number the host names in its answer to a terminal opening is the one some
  // later requests go out under.
  if (a->regLog.bytes[RLR_CODIGO_TRN] == CODIGO_ABERTURA_TERMINAL && EstabelecimentoValido(r.estabelecimento))
    memcpy(e->estabelecimentoAbertura, r.estabelecimento, sizeof e->estabelecimentoAbertura);
  int resultado = 0;
  const IsoCampoLido b48 = CampoResposta(&r, 48);
  char terminal[RLR_TERMINAL_TAM + 1] = {};
  memcpy(terminal, CampoRegLog(&a->regLog, RLR_TERMINAL), RLR_TERMINAL_TAM);
  if (b48.dados != nullptr)
    resultado = PegaDadosAdicionais0800(ctx, b48.dados, b48.tamanho, terminal);
  if (a->regLog.bytes[RLR_CODIGO_TRN] == CODIGO_INJECAO_CHAVES) {
    RespondeInjecaoChaves(a);
    return;
  }
  GravaEstatistica(ctx->geral.habilitaGravacaoTrace, r.mtiRequisicao, CampoRegLog(&a->regLog, RLR_NSU),
                   r.data, r.hora, "0");
  if (CampoResposta(&r, 3).dados != nullptr) {
    a->regLog.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
    GravaLogResposta(a, "Erro GravaLog [1]");
    RespondePdv(a);
    return;
  }
  if (r.codigoGerencia == GERENCIA_002) {
    if (e->estadoCarga == CARGA_ULTIMO_BLOCO) {
      GravaLogResposta(a, "Erro GravaLog [1]");
      if (Aprovada(a)) MarcaEmpresaAposCarga(ctx);
    }
    return;
  }
  a->regLog.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  switch (e->estadoCarga) {
    case CARGA_INICIO:
    case CARGA_BLOCO:
      GravaLogResposta(a, "Erro GravaLog [3]");
      if (!Aprovada(a)) {
        FinalizaCarga(a, nullptr);
      } else if (resultado == 0) {
        AuditErroRedecard(__func__, "Tabela invalida");
        FinalizaCarga(a, "Tabela invalida");
      } else {
        PedeProximoBloco(a);
      }
      return;
    case CARGA_ULTIMO_BLOCO:
      GravaLogResposta(a, "Erro GravaLog [4]");
      TrataUltimoBloco(a);
      return;
    case CARGA_NENHUMA:
    case CARGA_CONCLUIDA:
      GravaLogResposta(a, "Erro GravaLog [2]");
      if (e->estado != EMPRESA_ABRINDO && e->estado != EMPRESA_A_ABRIR) return;
      if (TabelasEmpresaCarregadas(e)) {
        e->estadoCarga = CARGA_CONCLUIDA;
        LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
      } else {
        e->estadoCarga = CARGA_NENHUMA;
        if (Aprovada(a)) RejeitaPdvsServicoIndisp(ctx, IndiceEmpresa(ctx, e));
        else RejeitaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e), r.textoDisplay,
                                           CampoRegLog(&a->regLog, RLR_RESPOSTA));
      }
      return;
    default:
      GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, 2, "FF");
      GravaLogResposta(a, "Erro GravaLog [5]");
      FinalizaCarga(a, nullptr);
      return;
  }
}

}  // namespace redecard
