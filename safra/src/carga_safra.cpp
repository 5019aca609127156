// carga_safra: the table download over 1800/1810 (see carga_safra.h).
#include "carga_safra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "areas_safra.h"
#include "campos_decimais.h"
#include "campospdv.h"
#include "converte_prm_safra.h"
#include "convini.h"
#include "descompacta_safra.h"
#include "empresas_safra.h"
#include "envia_trn_safra.h"
#include "interpdv.h"
#include "intercom.h"
#include "montamsg.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_datetime.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_path.h"
#include "rot_arqs.h"
#include "tabelas_safra.h"
#include "timeouts_safra.h"
#include "trace_safra.h"
#include "trata_pdv.h"
#include "trata_resp_safra.h"
#include "vigia_ini.h"

namespace safra {

namespace {

// Downloads a company's tables from the host block by block and puts them into use.
// solicita_carga_tabelas sends one request; its answer goes through TrataNumeroMensagem,
// captura_dados_tabela and finally trata_resp_1800, which asks for the next block or ends the
// load. The message number has to be handled before the data, because it decides whether a block
// opens a file or continues one. Progress between messages is kept in RegEmpresa, where a refused
// block sets cargaRecusada and a step of 0 marks the last block. FinalizaCargaTabelas then
// renames, unpacks, checks and converts the received files.
constexpr uint8_t kCodigoPdvCarga = 240;

RespostaHostSafra &R(void *contexto) { return *static_cast<RespostaHostSafra *>(contexto); }

// The parsers and the handler act only on the answer to a table download still in flight.
RegEmpresa *EmpresaDaCarga(const RespostaHostSafra &r) {
  if (r.empresa == nullptr || r.registro == nullptr) return nullptr;
  // solicita_carga_tabelas writes state 1 when it sends and trata_resp_1800 writes 4 when it is
  // done, so an answer whose record has already reached 4 is ignored.
  if (r.registro->bytes[RLS_ESTADO] != 1 || r.registro->bytes[RLS_CODIGO_TRN] != SAFRA_CODIGO_CARGA)
    return nullptr;
  return r.empresa;
}

// Every piece of the load in flight forgotten: a new load begins at step 1.
void IniciaCarga(RegEmpresa *e) {
  // origemCarga is not touched here; the callers that record an origin set it themselves after
  // this call.
  e->passoCarga = 1;
  e->mensagemCarga = 0;
  e->arquivosRecebidos = 0;
  memset(e->arquivoCarga, 0, sizeof e->arquivoCarga);
  memset(e->arquivosCarga, 0, sizeof e->arquivosCarga);
  e->tamCabecalhoCarga = 0;
  e->bytesCarga = 0;
  e->cargaRecusada = 0;
}

void Recusa(RegEmpresa *e, const char *motivo) {
  AuditSafra("captura_dados_tabela", __LINE__, "Bloco de carga recusado: %s", motivo);
  // Stays set until the next IniciaCarga: later data is skipped, and trata_resp_1800 ends the load
  // even if the host answered "000".
  e->cargaRecusada = 1;
}

// Decimal digits only: their value, or -1.
long Decimal(const char *dados, size_t n) {
  // Nine digits fit a long of 32 bits as well; an empty field is an error, not zero.
  if (n == 0 || n > 9) return -1;
  uint64_t v = 0;
  return LeDecimalFixo(dados, static_cast<uint32_t>(n), &v) ? static_cast<long>(v) : -1;
}

// Writes the bytes into the received file "%s.tmp" (created and truncated for a first block,
// appended to otherwise); false with the failure traced.
bool GravaBloco(const RegEmpresa *e, const char *dados, uint32_t n, bool primeiro) {
  char nome[SAFRA_TAM_NOME_CARGA + 8], caminho[300];
  snprintf(nome, sizeof nome, "%s.tmp", e->arquivoCarga);
  if (!CaminhoArquivoSafra(caminho, sizeof caminho, e->codigo, nome)) return false;
  const char *prefixo = primeiro ? "captura_dados_tabela" : "Scaptura_dados_tabela";
  const char *etapa = nullptr;
  QD_FILE *f = nullptr;
  // A continuation requires the file to exist. Creating it instead would produce a file without
  // its beginning.
  const uint32_t modo =
      QD_FILEMODE_WRITE | (primeiro ? QD_FILEMODE_CREATE_ALWAYS : QD_FILEMODE_OPEN_EXISTING);
  int64_t fim = 0;
  uint32_t escrito = 0;
  if (QD_FileOpen(&f, caminho, modo, nullptr) != 0) {
    etapa = primeiro ? "QD_FileOpen" : "E_FileOpen";
  } else if (!primeiro && QD_FileSeek(&f, &fim, 0, SEEK_END) != 0) {
    etapa = "QD_FileSeek";
  } else if (n > 0 && (QD_FileWrite(&f, &escrito, dados, n) != 0 || escrito != n)) {
    etapa = "QD_FileWrite";
  }
  // An opened file is closed on every path, but a failing close is reported only when nothing
  // failed before it.
  if (f != nullptr && QD_FileClose(&f) != 0 && etapa == nullptr) etapa = "QD_FileClose";
  if (etapa == nullptr) return true;
  AuditSafra("captura_dados_tabela", __LINE__, "[%s] falha arquivo: %s %s", caminho, prefixo,
             etapa);
  fprintf(stderr, "[%s] falha arquivo: %s %s\n", caminho, prefixo, etapa);
  return false;
}

// The received files of the list that are still "%s.tmp" are dropped: a failed load leaves
// nothing of its own behind.
void ApagaRecebidos(RegEmpresa *e) {
  // Names are stored without gaps, so the first empty one ends the list. Files already renamed no
  // longer carry ".tmp" and are not deleted.
  for (int i = 0; i < SAFRA_MAX_ARQUIVOS_CARGA && e->arquivosCarga[i][0] != '\0'; ++i) {
    char nome[SAFRA_TAM_NOME_CARGA + 8], caminho[300];
    snprintf(nome, sizeof nome, "%s.tmp", e->arquivosCarga[i]);
    if (CaminhoArquivoSafra(caminho, sizeof caminho, e->codigo, nome)) QD_FileDelete(caminho);
  }
  memset(e->arquivosCarga, 0, sizeof e->arquivosCarga);
  e->arquivosRecebidos = 0;
}

// The load's reply to the PDV that asked for it.
void RespondePdv(const RespostaHostSafra &r, const char *texto, bool recusada) {
  const RegLogSafra *reg = r.registro;
  memset(g_respostaSafra, 0, SAFRA_TAM_RESPOSTA);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(g_respostaSafra);
  const char *cod = CampoRegLogC(reg, RLS_RESPOSTA);
  const long valor = Decimal(cod, strnlen(cod, 3) == 3 ? 3 : 0);
  // An answer code from "000" to "099" becomes the message type, so "012" gives 12; "116", a code
  // that is not three digits or a load refused here gives 255.
  h->tipo_msg = static_cast<uint8_t>(!recusada && valor >= 0 && valor < 100 ? valor : 255);
  h->Codigo_trn = kCodigoPdvCarga;
  memcpy(h->terminal, reg->bytes + RLS_TERMINAL, 8);
  memcpy(h->num_pdv, reg->bytes + RLS_PDV, 3);
  h->reservado = reg->bytes[RLS_SEQUENCIA];
  memcpy(h->empresa, reg->bytes + RLS_EMPRESA, 8);
  const uint16_t versao = r.empresa->versao;
  // The company's table version goes into the first two bytes of the reply.
  memcpy(g_respostaSafra, &versao, 2);
  uint32_t pos = PDV_TAM_HEADER;
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'D', texto, static_cast<uint32_t>(strlen(texto)));
  // MontaItemQ is given only the start of the reply, not a position, so the data length is set
  // before it is called.
  PdvDefineTamDados(h, static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  if (memcmp(cod, "000", 3) != 0) {
    char codigo[3] = {};
    memcpy(codigo, cod, 2);
    pos += MontaItemQ(g_respostaSafra, '2', codigo);
  }
  EnviaMensagemPdvLimpa(g_respostaSafra, static_cast<uint16_t>(pos));
}

bool GravaGeral(const char *chave, const char *valor, const char *ini) {
  return QD_InifileWriteString("Geral", chave, valor, ini) != 0;
}

// safra.tmp from the parameter files, written in one go and then moved over safra.ini.
bool GeraSafraIni(RegEmpresa *e) {
  char tmp[300], ini[300];
  if (!CaminhoArquivoSafra(tmp, sizeof tmp, e->codigo, "safra.tmp") ||
      !CaminhoArquivoSafra(ini, sizeof ini, e->codigo, "safra.ini"))
    return false;
  // A leftover of an earlier attempt must not lend it records.
  QD_FileDelete(tmp);
  // The keys are collected in deferred mode, which is why the result of the flush below, and not
  // only of each write, decides whether the file is good.
  QD_InifileConfigurePath(tmp, QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED);
  char data[16] = {}, hora[16] = {};
  QD_TimeFormatNow(data, sizeof data, 0, "%Y%m%d");
  QD_TimeFormatNow(hora, sizeof hora, 0, "%H%M%S");
  bool ok = GravaGeral("DataUltimaInicializacao", data, tmp) &&
            GravaGeral("codigoestabelecimento", e->conf.codigoEstabelecimento, tmp) &&
            GravaGeral("HorarioUltimaInicializacao", hora, tmp);
  // The merchant block and version are the company's only once the whole conversion worked.
  char bloco[sizeof e->blocoEstabelecimento], versao[sizeof e->versaoTabela];
  // Copies kept to undo the conversion: ProcessaArquivosPrm works on the company's entry itself,
  // and a later failure must give the old values back.
  memcpy(bloco, e->blocoEstabelecimento, sizeof bloco);
  memcpy(versao, e->versaoTabela, sizeof versao);
  ok = ok && ProcessaArquivosPrm(e);
  if (ok) {
    char tpduAdm[12] = {}, tpduAut[12] = {};
    // Two neighbouring fields of 11 characters, at 428 and 439; the twelfth byte of each array
    // remains the NUL.
    memcpy(tpduAdm, e->blocoEstabelecimento + 428, 11);
    memcpy(tpduAut, e->blocoEstabelecimento + 439, 11);
    ok = GravaGeral("versaotabela", e->versaoTabela, tmp) && GravaGeral("TRM_TPDU_ADM", tpduAdm, tmp) &&
         GravaGeral("TRM_TPDU_AUT", tpduAut, tmp) && GravaGeral("bit41", e->conf.terminalLogico, tmp);
  }
  ok = ok && QD_InifileFlushEx(tmp, 0) == 0;
  // Runs after a failure too, and before the rename, so the settings layer has let go of the
  // temporary file when it is moved or deleted.
  QD_InifileFlushEx(tmp, 2);
  QD_InifileConfigurePath(tmp, QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_OPTION_DROP);
  // safra.ini is replaced only when every key was written and flushed; until then the company
  // keeps working with the previous one.
  if (ok && QD_FileRename(tmp, ini) != 0) {
    AuditSafra("FinalizaCargaTabelas", __LINE__, "Falha ao renomear arquivo.");
    ok = false;
  }
  // The watched settings files are looked at now rather than at the next second's look: the
  // messages after the load carry the TPDU it wrote.
  if (ok) ConfereArquivosIni();
  if (!ok) {
    QD_FileDelete(tmp);
    memcpy(e->blocoEstabelecimento, bloco, sizeof bloco);
    memcpy(e->versaoTabela, versao, sizeof versao);
  }
  return ok;
}

}  // namespace

int solicita_carga_tabelas(int aguardaPdv) {
  RegEmpresa *e = g_empresaAtual;
  if (e == nullptr) return 0;
  // Set before anything can fail. When 0 is returned the caller has to settle the load's state
  // itself.
  e->estadoCarga = CARGA_PEDIDO_ENVIADO;
  // The request has a record of its own: the record being handled (a sale whose answer marked
  // the table change) is left as it is.
  RegLogSafra registro = g_regLogSafra;
  ComplementoLogSafra complemento = g_complementoSafra;
  registro.bytes[RLS_CODIGO_TRN] = SAFRA_CODIGO_CARGA;
  DefineRedeRegLog(&registro, REDE_SAFRA);
  DadosTrnSafra trn{};
  ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &registro;
  ctx.complemento = &complemento;
  ctx.empresa = e;
  ctx.codigoTrn = SAFRA_CODIGO_CARGA;
  // The message number of bit 71 is the load step.
  e->contadorCarga = e->passoCarga;
  // The length offered to monta_msg_iso leaves SAFRA_TAMANHO_PREFIXO bytes free, which
  // MontaPrefixoTpdu needs further down. Being static, the buffer keeps its content between calls,
  // so it is wiped at the end.
  static char msg[SAFRA_TAM_MSG_HOST];
  const char codigo[2] = {1, '\0'};
  int resultado = 0;
  if (monta_msg_iso(&ctx, MONTA_POR_CODIGO, codigo, msg, sizeof msg - SAFRA_TAMANHO_PREFIXO) == 0) {
    // State 1 is what EmpresaDaCarga demands of the record when the answer arrives.
    registro.bytes[RLS_ESTADO] = 1;
    char data[8], hora[8];
    ObtemDataAtual(data);
    ObtemHoraAtual(hora);
    GravaCampoRegLog(&registro, RLS_DATA, 4, data);
    GravaCampoRegLog(&registro, RLS_HORA, 6, hora);
    GravaCampoRegLog(&registro, RLS_ESTABELECIMENTO, RLS_ESTABELECIMENTO_TAM,
                     e->conf.codigoEstabelecimento);
    // The record is stored and the timeout armed before the message leaves, so that a quick answer
    // finds both. If the record cannot be stored, nothing is sent.
    const int rc = InsereRegistroTrnSafra(&ctx, e->codigo, &registro, &complemento);
    if (rc != 0) {
      AuditSafra("solicita_carga_tabelas", __LINE__, "Erro na gravacao da Log - Erro: %d", rc);
    } else {
      char terminal[9] = {};
      memcpy(terminal, registro.bytes + RLS_TERMINAL, 8);
      const uint16_t timeout = e->imagemConf != nullptr ? QD_LoadUInt16Le(e->imagemConf + 16) : 0;
      if (!InsereTimeout(terminal, CampoRegLogC(&registro, RLS_NSU), timeout, e->codigo,
                         SAFRA_CODIGO_CARGA, CampoRegLogC(&registro, RLS_DATA),
                         e->conf.codigoEstabelecimento, 0, nullptr, "", "", nullptr, aguardaPdv))
        AuditSafra("solicita_carga_tabelas", __LINE__, "Overflow tab.timeout [1]");
      const uint32_t n = MontaPrefixoTpdu(msg, ctx.montagem.tamanho, sizeof msg,
                                          TPDU_ADMINISTRATIVO, e->codigo, e);
      // Without a prefix the message is not sent, and the result stays 0.
      if (n > 0) {
        envia_msg_host(0, terminal, msg, static_cast<uint16_t>(n));
        resultado = 1;
      }
    }
  }
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  memset(msg, 0, sizeof msg);
  return resultado;
}

void IniciaCargaVerificacao(RegEmpresa *empresa) {
  empresa->estado = EMPRESA_CARREGANDO;
  IniciaCarga(empresa);
  // solicita_carga_tabelas takes its company from here, not from a parameter.
  g_empresaAtual = empresa;
  solicita_carga_tabelas(0);
  ++empresa->passoCarga;
}

void CarregaTabelasForcada(void) {
  RegEmpresa *e = g_empresaAtual;
  if (e == nullptr) return;
  IniciaCarga(e);
  e->origemCarga = '0';
  // The 1 says that a PDV is waiting; it travels with the timeout entry and comes back as
  // respondeExpiracao, which makes trata_resp_1800 reply when the load ends.
  if (solicita_carga_tabelas(1)) {
    ++e->passoCarga;
  } else {
    e->passoCarga = 0;
    // No host answer will come in this case, so the PDV gets its reply at once.
    EnviaRespostaSafra(SAFRA_RESULTADO_INDISPONIVEL, "Servico indisp.", "S0");
  }
}

void InicializacaoCarga(void *contexto, const char *dados, uint16_t tamanho) {
  RegEmpresa *e = R(contexto).empresa;
  // Characters 5 and 6 must read "01" and character 7 must not be '0': "00000011" starts a load,
  // "00000010" does not.
  if (e == nullptr || tamanho < 8 || Decimal(dados + 5, 2) != 1 || dados[7] != '0') return;
  // Only the value -1 lets the host start a load; any other blocks it.
  if (e->conf.bloqueiaCargaTabela != -1) {
    AuditSafra("InicializacaoCarga", __LINE__, "BloqueiaCargaTabela habilitado.");
    return;
  }
  IniciaCarga(e);
  e->origemCarga = '1';
  // The company being handled is put back afterwards, as this load is started from within the
  // handling of another message.
  RegEmpresa *atual = g_empresaAtual;
  g_empresaAtual = e;
  if (solicita_carga_tabelas(0)) ++e->passoCarga;
  else e->passoCarga = 0;
  g_empresaAtual = atual;
}

void TrataNumeroMensagem(void *contexto, const char *dados, uint16_t tamanho) {
  RegEmpresa *e = EmpresaDaCarga(R(contexto));
  if (e == nullptr) return;
  const long numero = Decimal(dados, tamanho);
  // The number is kept in 16 bits, so a larger one is refused instead of being cut to a wrong
  // block number.
  if (numero < 0 || numero > 0xFFFF) {
    Recusa(e, "numero de mensagem");
    return;
  }
  e->mensagemCarga = static_cast<uint16_t>(numero);
  // Number 0 marks the last block, and DefineEstadoCarga reads that from the step. The block's
  // data is still appended to the open file, since only number 1 starts a new one.
  if (numero == 0) e->passoCarga = 0;
}

void captura_dados_tabela(void *contexto, const char *dados, uint16_t tamanho) {
  RegEmpresa *e = EmpresaDaCarga(R(contexto));
  if (e == nullptr || e->cargaRecusada) return;
  char diretorio[300];
  if (!CaminhoArquivoSafra(diretorio, sizeof diretorio, e->codigo, "")) return;
  if (e->mensagemCarga == 1) {
    // A first block begins with a two-digit name length, the name and five size digits. In
    // "08file.prm00120" l is 8, so the header takes 7 + 8 = 15 bytes and the content starts at
    // offset 15.
    const long l = tamanho >= 2 ? Decimal(dados, 2) : -1;
    if (l < 1 || tamanho < 7 + l) return Recusa(e, "bloco menor que o cabecalho");
    // Has to come before the copies below: l can reach 99, and nothing else here compares it with
    // the room for the name.
    if (!NomeArquivoCargaValido(dados + 2, static_cast<size_t>(l))) return Recusa(e, "nome");
    if (Decimal(dados + 2 + l, 5) < 0) return Recusa(e, "tamanho");
    if (e->arquivosRecebidos >= SAFRA_MAX_ARQUIVOS_CARGA) return Recusa(e, "arquivos demais");
    memset(e->arquivoCarga, 0, sizeof e->arquivoCarga);
    memcpy(e->arquivoCarga, dados + 2, static_cast<size_t>(l));
    // Kept for the continuations, from which the same number of leading bytes is skipped.
    e->tamCabecalhoCarga = static_cast<uint16_t>(7 + l);
    // Every first block adds an entry, so a file sent twice is listed twice.
    memcpy(e->arquivosCarga[e->arquivosRecebidos], e->arquivoCarga, sizeof e->arquivoCarga);
    ++e->arquivosRecebidos;
    if (!QD_PathExists(diretorio)) QD_DirCreate(diretorio, 1);
  } else if (e->arquivoCarga[0] == '\0' || e->tamCabecalhoCarga == 0) {
    return Recusa(e, "continuacao sem arquivo");
  } else if (tamanho < e->tamCabecalhoCarga) {
    return Recusa(e, "bloco menor que o cabecalho");
  }
  // Both branches above have made sure that the block is at least as long as the header, so this
  // cannot wrap.
  const uint32_t n = tamanho - e->tamCabecalhoCarga;
  // Written as a subtraction to avoid overflow; bytesCarga never passes the limit, so the
  // difference is not negative. The limit covers all files of the load together.
  if (n > SAFRA_MAX_BYTES_CARGA - e->bytesCarga) return Recusa(e, "carga maior que o limite");
  e->bytesCarga += n;
  if (!GravaBloco(e, dados + e->tamCabecalhoCarga, n, e->mensagemCarga == 1)) e->cargaRecusada = 1;
}

void MontaCabecalhoRespostaCarga(const char resultado[2], const uint8_t *requisicao,
                                 uint8_t *resposta) {
  // Terminal, PDV number and company go back as they came in; only the type and the length are
  // changed.
  memcpy(resposta, requisicao, PDV_TAM_HEADER);
  const long valor = Decimal(resultado, 2);
  // "00" gives 0 and "05" gives 5, while text that is not two digits gives 255.
  reinterpret_cast<HeaderPdv *>(resposta)->tipo_msg = static_cast<uint8_t>(valor < 0 ? 255 : valor);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(resposta), 0);
}

uint32_t AdicionaTextoRespostaCarga(uint8_t *resposta, const char *texto, uint32_t posicao) {
  const uint32_t n = AdicionaCampoPdv(resposta + posicao, 'D', texto,
                                      static_cast<uint32_t>(strnlen(texto, 254)));
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(resposta);
  // Adds to the length already in the header, so several texts can follow each other if each call
  // gets the position returned by the one before.
  PdvDefineTamDados(h, static_cast<uint16_t>(PdvTamDados(h) + n));
  return posicao + n;
}

void DefineEstadoCarga(RegEmpresa *empresa) {
  empresa->estadoCarga = empresa->passoCarga == 0 ? CARGA_ULTIMO_BLOCO : CARGA_MAIS_BLOCOS;
}

int RenomeiaArquivosTMP(RegEmpresa *empresa) {
  for (int i = 0; i < SAFRA_MAX_ARQUIVOS_CARGA && empresa->arquivosCarga[i][0] != '\0'; ++i) {
    const char *nome = empresa->arquivosCarga[i];
    char temporario[SAFRA_TAM_NOME_CARGA + 8], de[300], para[300];
    snprintf(temporario, sizeof temporario, "%s.tmp", nome);
    if (!CaminhoArquivoSafra(de, sizeof de, empresa->codigo, temporario) ||
        !CaminhoArquivoSafra(para, sizeof para, empresa->codigo, nome))
      return 0;
    // A missing temporary file is not an error: a name listed twice was already moved at its first
    // entry.
    if (!QD_PathExists(de)) continue;
    if (QD_FileRename(de, para) != 0) {
      AuditSafra("RenomeiaArquivosTMP", __LINE__, "Falha ao renomear arquivo TMP.");
      return 0;
    }
  }
  return 1;
}

int FinalizaCargaTabelas(RegEmpresa *empresa) {
  // Guards against installing files while blocks are still to come.
  if (empresa->estadoCarga != CARGA_ULTIMO_BLOCO) return 0;
  const char *falha = nullptr;
  // The order matters: unpacking needs the final names, and the check looks at the unpacked files.
  // The first failure keeps the later steps from running.
  if (!RenomeiaArquivosTMP(empresa)) falha = "Falha ao Renomeiar Arquivos TMP";
  else if (!DescompactaArquivos(empresa)) falha = "Falha ao Descompactar Arquivos.";
  else if (!ConsisteArquivos(empresa)) falha = "Falha ao ConsisteArquivos.";
  if (falha != nullptr) {
    AuditSafra("FinalizaCargaTabelas", __LINE__, "%s", falha);
    return 0;
  }
  if (!GeraSafraIni(empresa)) return 0;
  // Both steps run even if the first fails, and the result needs both. By now safra.ini has
  // already been replaced.
  const int carregou = CarregaTabelasSafra(empresa);
  const int emv = GeraParametrosEmv(empresa);
  return carregou && emv ? 1 : 0;
}

void trata_resp_1800(void *contexto) {
  RespostaHostSafra &r = R(contexto);
  RegEmpresa *e = EmpresaDaCarga(r);
  if (e == nullptr) return;
  RegLogSafra *reg = r.registro;
  const bool aguarda = r.respondeExpiracao != 0;
  // A block refused here ends the load as if the host had denied it.
  if (memcmp(reg->bytes + RLS_RESPOSTA, "000", 3) != 0 || e->cargaRecusada)
    e->estadoCarga = CARGA_NEGADA;
  else
    DefineEstadoCarga(e);
  reg->bytes[RLS_ESTADO] = 4;
  const char *nsu = CampoRegLogC(reg, RLS_NSU);
  // The finished state is logged before the next request is made; a failure to write it is traced
  // and does not stop the load.
  if (GravaLog(e->codigo, reg, r.complemento, nsu, r.dataEnvio) != 0)
    AuditSafra("trata_resp_1800", __LINE__, "Erro GravaLog (trata_resp_1200) Nsu=%.*s DataEnvio=%.*s",
               7, nsu, 5, r.dataEnvio);
  // Valid only because r.empresa points into the company table; the queue functions take this
  // index.
  const int indice = static_cast<int>(e - g_tabEmpresas);
  if (e->estadoCarga == CARGA_MAIS_BLOCOS) {
    g_empresaAtual = e;
    // The waiting PDV is carried over to the next request. The step grows only after sending,
    // since the request carries the current one: the first goes out as 1, the second as 2.
    if (solicita_carga_tabelas(aguarda ? 1 : 0)) {
      ++e->passoCarga;
      return;
    }
    // The next block cannot be asked for: the load ends here as failed.
    e->estadoCarga = CARGA_NEGADA;
    // Makes the PDV receive "Carga invalida" and type 255; the host's "000" would otherwise be
    // reported as a success code.
    e->cargaRecusada = 1;
  }
  if (e->estadoCarga == CARGA_ULTIMO_BLOCO) {
    const int ok = FinalizaCargaTabelas(e);
    AuditSafra("trata_resp_1800", __LINE__, ok ? "CARGA DE TABELAS CONCLUIDA 00"
                                               : "CARGA DE TABELAS FALHOU 99");
    if (!ok) ApagaRecebidos(e);
    if (aguarda) RespondePdv(r, ok ? "Carga OK" : "Carga invalida", !ok);
    e->passoCarga = 0;
    e->mensagemCarga = 0;
    // Checked again whatever the load's result was: after a failure the files in place may still
    // be consistent, and then the requests waiting for this company can be served.
    if (ConsisteArquivos(e)) {
      RecarregaTabelasSafra(e);
      AtendeFilaEmpresa(indice);
    } else {
      RecusaFilaEmpresa(indice);
    }
    return;
  }
  // Refused by the host, or a block of the download was refused here.
  e->passoCarga = 0;
  e->mensagemCarga = 0;
  ApagaRecebidos(e);
  AuditSafra("trata_resp_1800", __LINE__, "case TRANSACAO_NEGADA_SAFRA: CARGA DE TABELAS FALHOU 99 ");
  const bool recusada = e->cargaRecusada != 0;
  if (aguarda) RespondePdv(r, recusada ? "Carga invalida" : "Carga negada", recusada);
  // The queue is refused only when the company has no range table to work with.
  if (!ExisteTabelaRanges(e)) RecusaFilaEmpresa(indice);
}

}  // namespace safra
