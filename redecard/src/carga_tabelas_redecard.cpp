// carga_tabelas_redecard: the table-load answers, their bit 48 and the company's work file.
#include "carga_tabelas_redecard.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "abertura_terminal_redecard.h"
#include "aguardando_redecard.h"
#include "arquivo_emv.h"
#include "caminhos_redecard.h"
#include "cifraregistro.h"
#include "emv_redecard.h"
#include "estatistica_redecard.h"
#include "interpdv.h"
#include "itens_resposta_redecard.h"
#include "plat_path.h"
#include "empresas_redecard.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "resposta_financeira_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Reads the entries of bit 48 in the host's 0800 answers into the company's "tmp" work file and,
// after the last block, turns that file into the "ini" tables in use. trata_resp_800 drives it:
// PegaDadosAdicionais0800 stores the entries and sets estadoCarga, and the switch on that state
// then goes on, ends or closes the load. The counters of EstadoCargaTabelas and the company's
// assinatura grow with the writes, so they must match what the work file holds. The closing order
// is fixed: TrataFimDaCarga, InstalaTabelaCarga, CarregaTabelaControle, and then the waiting PDVs.
constexpr char kSecaoDados[] = "DadosDoEstabelecimento";
constexpr char kSecaoGeral[] = "Geral";
constexpr char kExtensaoCarga[] = "tmp";
constexpr char kConfCom[] = "/morvo/./config/confcom.ini";
constexpr size_t kTamCaminho = 512;
// TrataFimDaCarga copies 15 bytes from this offset, so the copy behind confEmpresa must reach at
// least 15 bytes past it.
constexpr size_t kPosEstabelecimento = 100 + 16 * REDE_REDECARD;  // of the .cnf copy

// Counters of CargaTabelasRedecard, one per table.
enum ContadorCarga {
  C_TERMINAL, C_RANGE, C_ISSUER, C_ACQUIRER, C_CRIPTO, C_ICC, C_AID, C_CAKEY, C_BINS, C_PROMPT,
  C_GRUPO
};
// This holds only while C_GRUPO is the last enumerator: a counter added after it would escape the
// check and index past the end of contadores.
static_assert(C_GRUPO + 1 == QUANTIDADE_TABELAS_CARGA);

// How the number in the key is found: not at all, from the count of entries stored so far, or from
// the two digits that open the data.
enum NumeracaoChave { SEM_NUMERO, POR_CHEGADA, POR_INDICE };

// One row drives GravaEntrada completely, so a new table needs a row here and a counter, but no
// new code.
struct TabelaCarga {
  int id;
  const char *chave;       // printf form of the key
  NumeracaoChave numeracao;
  int semIndice;           // 1: the value is the data after its 2-character index
  // A width both pads and cuts: shorter data is filled with preenchimento, longer data loses its
  // tail.
  size_t largura;          // 0: the data as it came
  char preenchimento;
  ContadorCarga contador;
};

// With these rows a first Issuer entry "07XYZ" is stored as Issuer_01 with the value "XYZ" filled
// with '0' to 74 characters. An Aid entry "07XYZ" becomes Aid_007 and keeps its "07", unpadded.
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
// The terminal record has no count key here; its presence is checked by TabelasCompletas.
constexpr ContagemGeral kContagens[] = {
    {"NumeroRanges", C_RANGE},       {"NumeroIssuers", C_ISSUER}, {"NumeroAcquirer", C_ACQUIRER},
    {"NumeroBinsEspeciais", C_BINS}, {"NumeroPrompt", C_PROMPT},  {"NumeroGrupo", C_GRUPO},
    {"NumeroAid", C_AID},            {"NumeroCaKey", C_CAKEY},    {"NumeroIcc", C_ICC},
    {"NumeroTabCripto", C_CRIPTO},
};

// A null result is how MontaTabelaCarga learns that the id is unknown, which ends the whole block.
const TabelaCarga *BuscaTabela(int id) {
  for (const TabelaCarga &t : kTabelas)
    if (t.id == id) return &t;
  return nullptr;
}

// The caller must know that n characters are there; there is no stop at a terminator.
bool Digitos(const char *texto, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (texto[i] < '0' || texto[i] > '9') return false;
  return true;
}

// Does no checking of its own: callers run Digitos first and pass two or three digits, so the
// value stays at 999 or below.
unsigned Numero(const char *texto, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(texto[i] - '0');
  return v;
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
  // Folded in only after the write succeeded, so the signature never covers a value the file
  // lacks.
  AcumulaAssinaturaTabela(e->assinatura, secao, chave, valor.c_str());
  return true;
}

// Also false when the path cannot be built, so a false result does not prove that the file was
// looked at.
bool ChaveRecebida(const ContextoRedecard *ctx, const char *chave) {
  char caminho[kTamCaminho];
  if (!CaminhoCarga(ctx, kExtensaoCarga, caminho)) return false;
  // Room for one character and the terminator is enough, because only the first character is
  // compared.
  char valor[2];
  // A value that is there, even empty, is told apart from a missing key by the default.
  QD_InifileGetString(kSecaoDados, chave, "\x01", valor, sizeof valor, caminho);
  return valor[0] != '\x01';
}

// One entry; 0 stored, else the audit text of the refusal.
const char *GravaEntrada(ContextoRedecard *ctx, const TabelaCarga &t, const char *dados, size_t tam) {
  // The steps run from check to write to count; a refusal returns before the counter moves, so a
  // refused entry uses up no arrival number.
  CargaTabelasRedecard *carga = EstadoCargaTabelas();
  // Issuer and CaKey are numbered by arrival but still open with an index to be stripped, so both
  // conditions are needed.
  const bool indexada = t.numeracao == POR_INDICE || t.semIndice;
  if (indexada && (tam < 2 || !Digitos(dados, 2))) return "Ident tabela invalido";
  unsigned numero = 0;
  // The counter is raised only after the write, so the first Range entry sees 0 and becomes
  // Range_001.
  if (t.numeracao == POR_CHEGADA) numero = carga->contadores[t.contador] + 1;
  // The two digits are the number itself: "07" gives 7, which "Icc_%03u" prints as Icc_007.
  if (t.numeracao == POR_INDICE) numero = Numero(dados, 2);
  char chave[32];
  // The forms without a number ignore the extra argument, so one call serves every row.
  snprintf(chave, sizeof chave, t.chave, numero);
  // A key already written in this load would be overwritten and folded in twice.
  if (ChaveRecebida(ctx, chave)) return "Ident tabela invalido";
  // An entry with nothing after its index gives an empty string, which the next step fills to the
  // full width.
  std::string valor = t.semIndice ? std::string(dados + 2, tam - 2) : std::string(dados, tam);
  if (t.largura != 0) valor.resize(t.largura, t.preenchimento);
  if (!GravaValor(ctx, kSecaoDados, chave, valor)) return "Erro gravacao tabela";
  // Each entry counts, so an arrival number is the count after it; the BINs count by six.
  if (t.contador == C_BINS) carga->contadores[C_BINS] = static_cast<uint32_t>(tam / 6);
  else ++carga->contadores[t.contador];
  return nullptr;
}

// Cryptography, CA key, BIN, prompt and group tables may be missing; the six listed here must each
// have an entry.
bool TabelasCompletas(const CargaTabelasRedecard *carga) {
  for (ContadorCarga c : {C_TERMINAL, C_RANGE, C_ACQUIRER, C_AID, C_ICC, C_ISSUER})
    if (carga->contadores[c] == 0) return false;
  return true;
}

}  // namespace

// Walks entries made of a 2-digit id, a 3-digit length and the data: "02005ABCDE" is id 2 with
// five characters, and the next entry starts at 10. Gives 1 when the whole block was read and 0 at
// the first bad entry; the entries before it stay in the work file and in the signature.
int MontaTabelaCarga(ContextoRedecard *ctx, const char *entradas, uint32_t tamanho) {
  if (ctx->empresaAtual == nullptr) return 0;
  if (tamanho < 5) {
    AuditErroRedecard(__func__, "Tam bit48 invalido");
    return 0;
  }
  size_t pos = 0;
  while (pos < tamanho) {
    if (tamanho - pos < 5 || !Digitos(entradas + pos, 5)) {
      AuditErroRedecard(__func__, "Tam tabela invalido");
      return 0;
    }
    const int id = static_cast<int>(Numero(entradas + pos, 2));
    const size_t tam = Numero(entradas + pos + 2, 3);
    // The test above left at least 5 characters, so the unsigned subtraction cannot wrap. An entry
    // ending exactly at the end of the block is accepted.
    if (tam > tamanho - pos - 5) {
      AuditErroRedecard(__func__, "Tam tabela invalido");
      return 0;
    }
    const char *dados = entradas + pos + 5;
    // Id 00 stores nothing, but its length is still honoured so that the entry after it is found.
    if (id != 0) {
      const TabelaCarga *t = BuscaTabela(id);
      const char *erro = t == nullptr ? "Ident tabela invalido" : GravaEntrada(ctx, *t, dados, tam);
      if (erro != nullptr) {
        AuditErroRedecard(__func__, "%s", erro);
        return 0;
      }
    }
    // Moves on by at least the 5 header characters, so an entry of length 000 cannot hold the loop
    // in place.
    pos += tam + 5;
  }
  return 1;
}

// "LG" decides whether a load starts and "IN" brings a block of entries; other contents leave the
// state as it was and give 1. 0 means no current company, a short "IN" or a refused entry.
int PegaDadosAdicionais0800(ContextoRedecard *ctx, const char *dados, uint32_t tamanho) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return 0;
  const bool carregadas = TabelasEmpresaCarregadas(e) != 0;
  // Setting 1 blocks before bit 48 is even read, setting 2 only once a load is wanted. Neither
  // applies to a company without tables, which could not work at all.
  if (ctx->geral.bloqueioDaCargaTabela == 1 && carregadas) {
    e->estadoCarga = CARGA_CONCLUIDA;
    AuditErroRedecard(__func__, "Carga bloqueada da empresa %.8s", e->codigo);
    return 1;
  }
  if (tamanho >= 2 && memcmp(dados, "LG", 2) == 0) {
    // The version is taken only when all ten characters are there; a shorter "LG" keeps the one
    // already held.
    if (tamanho >= 12) {
      memcpy(e->versaoTabelaLida, dados + 2, 10);
      e->versaoTabelaLida[10] = '\0';
    }
    // A load pending on this side is enough, even when the host does not set 'S' at position 12.
    const bool pedida = (tamanho >= 13 && dados[12] == 'S') || e->cargaPendente != 0;
    if (!pedida) {
      e->estadoCarga = CARGA_CONCLUIDA;
    } else if (ctx->geral.bloqueioDaCargaTabela == 2 && carregadas) {
      e->estadoCarga = CARGA_CONCLUIDA;
      AuditErroRedecard(__func__, "Carga bloqueada da empresa %.8s", e->codigo);
    } else {
      e->estadoCarga = CARGA_INICIO;
      ReiniciaCargaTabelas(ctx);
    }
    return 1;
  }
  if (tamanho >= 2 && memcmp(dados, "IN", 2) == 0) {
    // 16 is the fixed head: "IN", the block mark, 3 characters of sequence and 10 of version. The
    // entries start right after it.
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

// Must run before InstalaTabelaCarga, since the values written here still enter the signature that
// is stored there. Gives 1 only when the values are written, the load is complete and the EMV file
// is built.
int TrataFimDaCarga(ContextoRedecard *ctx) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return 0;
  const CargaTabelasRedecard *carga = EstadoCargaTabelas();
  bool gravou = true;
  // After the first failed write the && skips the remaining ones, and the single test further down
  // reports it.
  for (const ContagemGeral &c : kContagens)
    gravou = gravou && GravaValor(ctx, kSecaoGeral, c.chave, std::to_string(carga->contadores[c.contador]));
  const time_t agora = time(nullptr);
  struct tm local {};
  localtime_r(&agora, &local);
  const long data = (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  // Packed as a plain number, so a morning hour has no leading zero: 09:07:03 gives 90703.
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
  // Zeroed with one byte to spare, so the 15 copied characters end in a terminator; without a .cnf
  // copy the text stays empty.
  char estab[16] = {};
  if (e->confEmpresa != nullptr) memcpy(estab, e->confEmpresa + kPosEstabelecimento, 15);
  ConfEmvEmpresa conf{};
  LeConfEmvEmpresa(e->codigo, &conf);
  // Built before the work file is installed: a failure here returns while the tables in use are
  // still untouched.
  const int emv = GeraArquivoEmvRedecard(ctx, e->codigo, estab, FONTE_EMV_CARGA,
                                         conf.DesabilitaDescarteAids > 0);
  if (emv != 0) {
    AuditErroRedecard(__func__, "Erro %d geracao EMV (%d)", emv, errno);
    return 0;
  }
  return 1;
}

// Gives 0 when the new tables are in place, else -1. The cached writes are flushed and the modes
// set before the rename, so the file is complete and private from the moment it carries its final
// name.
int InstalaTabelaCarga(ContextoRedecard *ctx) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) return -1;
  char ht[ASSINATURA_TEXTO_MIN];
  GeraAssinaturaTabela(ht, e->assinatura);
  // Written directly and not through GravaValor, because the signature cannot include itself.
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

// Needs the terminal record in memory, so it comes after CarregaTabelaControle. TrataUltimoBloco
// ignores its result: a failed write here does not undo the load.
int AtualizaEcoDriver(ContextoRedecard *ctx) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr || e->tabelas.terminal == nullptr) return -1;
  const char *t = e->tabelas.terminal;
  const int eco = PosicaoTerminal(t, 72) == '1' ? 1 : 0;
  int minutos = 0;
  for (size_t p = 142; p <= 145; ++p) {
    const char c = PosicaoTerminal(t, p);
    // Reading stops at the first character that is not a digit: "15" followed by blanks gives 15,
    // and a blank field gives 0.
    if (c < '0' || c > '9') break;
    minutos = minutos * 10 + (c - '0');
  }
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
  // Each builder goes on from the position the one before returned, and the closing step needs the
  // final one.
  uint32_t pos = MontaRespostaPdvHost(a);
  pos = MontaCampoHTransacao(a, pos);
  FechaRespostaPdvHost(a, pos);
  EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
}

// Valid only for a pointer into ctx->empresas, since the index is the distance from its start.
uint16_t IndiceEmpresa(const ContextoRedecard *ctx, const EmpresaRedecard *e) {
  return static_cast<uint16_t>(e - ctx->empresas);
}

// Ends a load that will not go on: the PDV that asked for it is told why (the text with "S7",
// else the host's code), and the company keeps the tables it has, serving its held requests
// after an opening, or has none and they are refused.
void FinalizaCarga(AnaliseRespostaRedecard *a, const char *texto) {
  ContextoRedecard *ctx = a->ctx;
  EmpresaRedecard *e = ctx->empresaAtual;
  // Only a load asked for by a PDV has someone to answer here; requests held by an opening are
  // served or refused below.
  if (a->resposta.codigoA == kCodigoCargaTabelas) {
    if (texto != nullptr) {
      // The text and code must be set before RespondePdv, which builds the answer from this same
      // area.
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

// Each step runs only if the one before succeeded; until the install the company still has its old
// tables, which is what FinalizaCarga falls back on.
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
  // The state, the echo settings and the released PDVs all depend on the new tables, so they are
  // read in first.
  CarregaTabelaControle(ctx, e);
  e->estadoCarga = CARGA_CONCLUIDA;
  AtualizaEcoDriver(ctx);
  if (a->resposta.codigoA == kCodigoCargaTabelas) RespondePdv(a);
  LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
}

}  // namespace

void trata_resp_800(void *area) {
  AnaliseRespostaRedecard *a = static_cast<AnaliseRespostaRedecard *>(area);
  ContextoRedecard *ctx = a->ctx;
  RespostaRedecard &r = a->resposta;
  // An answer whose request is no longer pending, or without a company, leaves only a statistics
  // line and changes no table or state.
  if (a->regLog.bytes[RLR_ESTADO] != ESTADO_PENDENTE || ctx->empresaAtual == nullptr) {
    GravaEstatistica(ctx->geral.habilitaGravacaoTrace, r.mti, CampoRegLog(&a->regLog, RLR_NSU), "", "", "2");
    return;
  }
  EmpresaRedecard *e = ctx->empresaAtual;
  // Stays 0 when there is no bit 48, which an approved answer in a block state reports as an
  // invalid table.
  int resultado = 0;
  const IsoCampoLido b48 = CampoResposta(&r, 48);
  if (b48.dados != nullptr) resultado = PegaDadosAdicionais0800(ctx, b48.dados, b48.tamanho);
  GravaEstatistica(ctx->geral.habilitaGravacaoTrace, r.mtiRequisicao, CampoRegLog(&a->regLog, RLR_NSU),
                   r.data, r.hora, "0");
  // An answer with bit 3 goes straight back to the PDV, whatever the load state is.
  if (CampoResposta(&r, 3).dados != nullptr) {
    a->regLog.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
    GravaLogResposta(a, "Erro GravaLog [1]");
    RespondePdv(a);
    return;
  }
  // For this management code only an approved last block has an effect, and the log record is not
  // marked as finished.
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
      if (!Aprovada(a)) FinalizaCarga(a, nullptr);
      else {
        // The next block's request carries the load's sequence in bit 48, which the request
        // builder cannot write yet: the load stops here, keeping the tables in use.
        const char *texto = resultado == 0 ? "Tabela invalida" : "Erro 0800";
        AuditErroRedecard(__func__, "%s", texto);
        FinalizaCarga(a, texto);
      }
      return;
    case CARGA_ULTIMO_BLOCO:
      GravaLogResposta(a, "Erro GravaLog [4]");
      TrataUltimoBloco(a);
      return;
    case CARGA_NENHUMA:
    case CARGA_CONCLUIDA:
      GravaLogResposta(a, "Erro GravaLog [2]");
      // Only a company being opened has requests held for it, so otherwise the log entry is all
      // there is to do.
      if (e->estado != EMPRESA_ABRINDO && e->estado != EMPRESA_A_ABRIR) return;
      if (TabelasEmpresaCarregadas(e)) {
        e->estadoCarga = CARGA_CONCLUIDA;
        LiberaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e));
      } else {
        e->estadoCarga = CARGA_NENHUMA;
        // An approved opening without tables is refused as service unavailable; a refused one
        // passes on the host's own text and code.
        if (Aprovada(a)) RejeitaPdvsServicoIndisp(ctx, IndiceEmpresa(ctx, e));
        else RejeitaPdvsAguardandoAbertura(ctx, IndiceEmpresa(ctx, e), r.textoDisplay,
                                           CampoRegLog(&a->regLog, RLR_RESPOSTA));
      }
      return;
    default:
      // A state outside the known ones is logged as "FF" and ends the load like a refusal.
      GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, 2, "FF");
      GravaLogResposta(a, "Erro GravaLog [5]");
      FinalizaCarga(a, nullptr);
      return;
  }
}

}  // namespace redecard
