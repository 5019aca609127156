// trata_pdv: dispatch and handling of the PDV requests (see trata_pdv.h).
#include "trata_pdv.h"

#include <string.h>

#include <string>

#include "analisa_msg_pdv.h"
#include "areas_safra.h"
#include "campospdv.h"
#include "captura_cartao_safra.h"
#include "carga_safra.h"
#include "classes_caracteres.h"
#include "confirmacao_safra.h"
#include "consolebasico.h"
#include "empresas_safra.h"
#include "envia_trn_safra.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "respostas_safra.h"
#include "tabelas_safra.h"
#include "timeouts_safra.h"
#include "trace_safra.h"

namespace safra {

namespace {

HeaderPdv *Requisicao() { return reinterpret_cast<HeaderPdv *>(g_requisicaoSafra); }
HeaderPdv *Resposta() { return reinterpret_cast<HeaderPdv *>(g_respostaSafra); }

std::string Terminal() { return std::string(Requisicao()->terminal, 8); }
std::string Empresa() { return std::string(Requisicao()->empresa, 8); }

// The company code of the request may name files: it must pass before anything is looked up.
bool CodigoEmpresaValido() { return ValidaCodigoCaminho(Empresa().c_str(), 8) == 0; }

void NaoExisteConf() { EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, "Nao existe conf.", "S5"); }

// The request data holds the text.
bool ContemTexto(const char *texto) {
  uint16_t n = PdvTamDados(Requisicao());
  if (n > SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER) n = SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER;
  return memmem(g_requisicaoSafra + PDV_TAM_HEADER, n, texto, strlen(texto)) != nullptr;
}

// The transaction's log record as the request starts it.
void IniciaRegistro() {
  const HeaderPdv *h = Requisicao();
  RegLogSafra &r = g_regLogSafra;
  memset(&r, 0, sizeof r);
  r.bytes[RLS_SEQUENCIA] = h->reservado;
  DefineRedeRegLog(&r, REDE_SAFRA);
  r.bytes[RLS_ESTADO] = 1;
  DefineVersaoRegLog(&r, PdvVersao(h));
  memcpy(r.bytes + RLS_PDV, h->num_pdv, 3);
  GravaCampoRegLog(&r, RLS_EMPRESA, 8, Empresa().c_str());
  GravaCampoRegLog(&r, RLS_TERMINAL, 8, Terminal().c_str());
}

}  // namespace

void trata_trn_pdv(void) {
  IniciaRegistro();
  if (!CodigoEmpresaValido()) {
    NaoExisteConf();
    return;
  }
  int indice = -1;
  uint8_t estado = ProcuraEmpresa(Empresa().c_str(), &indice);
  if (estado == 0) {
    if (!abre_pdv(&indice)) {
      NaoExisteConf();
      return;
    }
  } else if (estado == EMPRESA_INDISPONIVEL) {
    VerificaTabelas(&g_tabEmpresas[indice]);
  }
  // The table check may have made the tables ready at once: only a company still waiting for
  // them holds the request.
  RegEmpresa *empresa = &g_tabEmpresas[indice];
  if (empresa->estado == EMPRESA_CARREGANDO) {
    if (!InserePedidoEspera())
      EnviaRespostaSafra(SAFRA_RESULTADO_INDISPONIVEL, "Servico indisp.", "S0");
    return;
  }
  // The table check used the log record for itself.
  IniciaRegistro();
  empresa->versao = PdvVersao(Requisicao());
  g_empresaAtual = empresa;
  GravaCampoRegLog(&g_regLogSafra, RLS_ESTABELECIMENTO, 15, empresa->conf.codigoEstabelecimento);
  GravaCampoRegLog(&g_regLogSafra, RLS_TERMINAL_LOGICO, 8, empresa->conf.terminalLogico);
  g_regLogPreEnvio = g_regLogSafra;

  uint8_t montagem = 0;
  char texto[ANALISA_TAM_TEXTO];
  int rc = analisa_msg_pdv(g_requisicaoSafra, &montagem, texto);
  if (rc == ANALISA_RESPONDIDA) {
    memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
    return;
  }
  if (rc != ANALISA_ACEITA) {
    EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, texto, "S4");
    return;
  }
  g_regLogSafra.bytes[RLS_CODIGO_TRN] = g_dadosTrnSafra.codigoInterno;
  // The card-capture answer (code 21) comes from the company's tables; a table load (240)
  // runs on its own.
  if (g_dadosTrnSafra.codigoInterno == 21) {
    if (!TrataCapturaCartao(texto)) EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, texto, "S4");
    return;
  }
  if (g_dadosTrnSafra.codigoInterno == 240) return CarregaTabelasForcada();
  EnviaTrnHostSafra(montagem);
}

int RequisicaoTransacaoSafra(const uint8_t *requisicao, uint16_t tamanho) {
  if (tamanho < PDV_TAM_HEADER) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(requisicao);
  switch (h->tipo_msg) {
    case 1: return h->Codigo_trn < 1 || h->Codigo_trn > 4 ? 1 : 0;
    case 128:
    case 129:
    case 134:
    case 135: return 1;
    default: return 0;
  }
}

void trata_abertura_pdv(void) {
  uint8_t codigo = Requisicao()->Codigo_trn;
  int indice = -1;
  uint8_t estado = CodigoEmpresaValido() ? ProcuraEmpresa(Empresa().c_str(), &indice) : 0;
  bool aberta = estado != 0 || (CodigoEmpresaValido() && abre_pdv(&indice));
  if (!aberta) {
    if (codigo == 1) NaoExisteConf();
    return;
  }
  RegEmpresa *empresa = &g_tabEmpresas[indice];
  if (codigo == 3) {
    if ((estado == EMPRESA_CARREGANDO || estado == EMPRESA_INDISPONIVEL) && empresa->mensagemCarga == 0)
      VerificaTabelas(empresa);
    if (ContemTexto("SolicitaCarga") && estado == EMPRESA_PRONTA)
      EnviaTabelaBinsPdv(&empresa->ranges, empresa->codigo);
    return;
  }
  uint16_t n;
  MontaRespostaVazia(SAFRA_RESULTADO_OK, &n);
  Resposta()->campo16[0] = 0;
  Resposta()->campo16[1] = 0;
  uint32_t pos = PDV_TAM_HEADER;
  pos += AdicionaCampoPdv(g_respostaSafra + pos, 'D', "Terminal Aberto", 15);
  uint32_t tamC = 0;
  MontaCampoAberturaTerminal(empresa->imagemConf, g_respostaSafra + pos, &tamC);
  pos += tamC;
  PdvDefineTamDados(Resposta(), static_cast<uint16_t>(pos - PDV_TAM_HEADER));
  EnviaMensagemPdvLimpa(g_respostaSafra, static_cast<uint16_t>(pos));
}

void TrataFechamentoPdv(void) {
  if (Requisicao()->Codigo_trn != 2) return;
  uint16_t n = MontaRespostaPdv(SAFRA_RESULTADO_OK, "Terminal Fechado", "00");
  EnviaMensagemPdvLimpa(g_respostaSafra, n);
}

void DespachaMsgPdv(void) {
  HeaderPdv *h = Requisicao();
  switch (h->tipo_msg) {
    case 1: {
      // Any transaction of the terminal still in progress, wherever its entry sits: a reversal or
      // a table check filed under the terminal does not hide one behind it.
      if (ProcuraTrnDoTerminal(Terminal().c_str(), Empresa().c_str(), 1, nullptr)) {
        EnviaRespostaSafra(SAFRA_RESULTADO_RECUSA, "Trn em andamento", "V7");
        return;
      }
      switch (h->Codigo_trn) {
        case 1:
        case 3: trata_abertura_pdv(); break;
        case 2:
        case 4: TrataFechamentoPdv(); break;
        default: trata_trn_pdv(); break;
      }
      return;
    }
    case 2: TrataTrnDesfazimento(); return;
    case 128: trata_confirmacao_pdv(); return;
    case 129: trata_nao_confirmacao_pdv(); return;
    case 134: trata_confirmacao_pendencia(); return;
    case 135: TrataNaoConfirmacaoPendencia(); return;
    default:
      // The header only: the data of an unknown message may hold card data.
      ImprimeErroConsistencia("MSG PDV ERRADO",
                              g_tamRequisicaoSafra < PDV_TAM_HEADER ? g_tamRequisicaoSafra : PDV_TAM_HEADER,
                              g_requisicaoSafra);
      return;
  }
}

}  // namespace safra
