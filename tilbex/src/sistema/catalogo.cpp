// catalogo: the message catalogue of Tilbex (see catalogo.h).

#include "catalogo.h"

#include <stdio.h>
#include <string.h>

#include "configuracao.h"
#include "ini_tilbex.h"
#include "plat_path.h"

namespace {

// One row of the table: the key and its built-in text. Both point to string literals, so they stay
// valid for the whole process and may be handed out without a copy.
struct LinhaCatalogo {
  const char *chave;
  const char *padrao;
};

// Every row in table order with its built-in default.
constexpr LinhaCatalogo kCatalogo[CATALOGO_QUANTIDADE] = {
    {"MsgVersao", "Versao"},
    {"MsgRede", "Rede"},
    {"MsgLimpeza", "Limpeza"},
    {"MsgRepeticao", "Repeticao"},
    {"MsgErroCriaMalloc", "Erro criando semaf. malloc"},
    {"MsgRotinaFinalInativa", "Rotina de finalizacao nao ativada"},
    {"MsgErroCriaSemaforo", "Erro na Criacao do semaforo"},
    {"MsgErroCriaThread", "Nao conseguiu criar thread pdv"},
    {"MsgErroCriaThreadsComunicacaoTcpIp", "Nao conseguiu criar thread comunic tcp/ip"},
    {"MsgErroAcceptTilbex", "Erro no accept (Tilbex)"},
    {"MsgErroAlocMemoria", "Falta memoria p/ executar o sistema"},
    {"MsgErroCriaQueue", "Erro na Criacao da QUEUE"},
    {"MsgErroCriaQueueReent", "Erro na Criacao da QUEUE Reentrada"},
    {"MsgErroLeituraQueue", "Erro na leitura QUEUE"},
    {"MsgErroLeituraQueueReent", "Erro na leitura QUEUE Reentrada"},
    {"MsgErroGravacaoQueue", "Erro gravacao QUEUE"},
    {"MsgErroGravacaoQueueReent", "Erro gravacao QUEUE Reentrada"},
    {"MsgErroLiberaQueue", "Erro na liberacao de queue"},
    {"MsgErroLiberaMemoria", "Erro na liberacao de memoria"},
    {"MsgTilbexAtivado", " ativado corretamente..."},
    {"MsgRedePrimInvalida", "Rede Primaria invalida"},
    {"MsgRedeSecInvalida", "Rede Secundaria invalida"},
    {"MsgTempoSecInvalido", "Tempo Entrada Secundario invalido (< 1)"},
    {"MsgTempoPrimInvalido", "TempoTestaPrimario invalido (< 1)"},
    {"MsgNumeroTrnTestaPrim", "NumeroTransacoesTestaPrimario invalido (< 1)"},
    {"MsgErroConectaThread", "Erro ao criar thread ConectaMorvo"},
    {"MsgErroConectaThreadReent", "Erro ao criar thread ConectaMorvoReentrada"},
    {"MsgIpSemEmpresa", "Empresa indefinida para"},
    {"MsgIpSemTerminal", "Terminal nao definido para IP"},
    {"MsgConexaoSemMensagem", "Conexao sem msg no IP ="},
    {"MsgPDVReservado", "Numero do PDV reservado (900 a 999)"},
    {"MsgExcedeuPDVSimult", "Excedeu numero de PDV's simultaneos"},
    {"MsgEmpresaNaoConfigurada", "nao configurada"},
    {"MsgTrancaoInvalida", "* Trn invalida *"},
    {"MsgMensagemInvalida", "* Msg Invalida *"},
    {"MsgNaoExisteConfig", "Nao existe conf."},
    {"MsgCartaoInvalido", "Cartao Invalido"},
    {"MsgCartaoNaoConfigurado", "Cartao nao configurado"},
    {"MsgCartaoRepetido", "Cartao repetido"},
    {"MsgConsultaInvalida", "Consulta invalida"},
    {"MsgConsultaNaoConfigurada", "Consulta nao configurada"},
    {"MsgRedeInvalida", "Rede Invalida"},
    {"MsgErroAlocacaoParam", "Erro alocacao pParamThread"},
    {"MsgQueuereconectada", "Queue reconectada..."},
    {"MsgFuncaoNaoRetiradaTabela", "Rotina nao retirada da lista de finalizacoes do sistema"},
    {"MsgCartaoInvalidoPagto", "Cartao Invalido (pgto)"},
    {"MsgCartaoNaoAceitoPagto", "Cartao nao aceito pagamento"},
    {"MsgNroMaquinetaInvalido", "Numero maquineta invalido"},
    {"MsgSubFuncaoInvalida", "Sub-funcao invalida"},
    {"MsgDataInvalida", "Data Invalida"},
    {"MsgChaveInvalida", "Chave invalida"},
    {"MsgSemMemoria", "Falta memoria"},
    {"MsgSemPendencia", "Nao existe pendencia"},
    {"MsgEmpresaInvalida", "Numero empresa invalido"},
    {"MsgCodigoEstabelInvalido", "Codigo estab. invalido"},
    {"MsgFuncaoMorvoInvalida", "Funcao Morvo invalida"},
    {"MsgUseTrnDigitada", "USE TRN DIGITADA"},
    {"MsgErroAlocacaoMemoria", "Erro na alocacao de memoria"},
    {"MsgErroPermissaoAcesso", "Erro ao dar permissao de acesso a memoria"},
    {"MsgHabCartaoCredRepete", "Habilitado controle cartao credito repetido"},
    {"MsgHabCartaoDebRepete", "Habilitado controle cartao debito repetido"},
    {"MsgMudouServerPrimario", "Mudou para o servidor primario"},
    {"MsgMudouServerSecundario", "Mudou para o servidor secundario"},
    {"MsgErroInterface", "Interface incompativel"},
    {"MsgErroModuloInativo", "Modulo nao configurado"},
    {"MsgErroModuloMonitorPinpadInativo", "Erro modulo monitor pinpad"},
    {"MsgRecepcaoReestabelecida", "Recepcao re-estabelecida"},
    {"MsgErroLeituraCartao", "Erro leitura cartao"},
    {"MsgErroTermCnpjDivergente", "Terminal inoperante, CNPJ divergente"},
    {"MsgErroTermCnpjAutomacaoInv", "Terminal inoperante, CNPJ automacao inv."},
};

// The current texts: the default, or the translation read into its row's buffer.
const char *g_texto[CATALOGO_QUANTIDADE] = {};
// Row i belongs to row i of kCatalogo, with one byte beyond the 70 characters for the terminator.
// The storage is static because g_texto keeps pointers into it and TextoCatalogo hands them out. A
// later load rewrites the same bytes, so a pointer obtained earlier then sees the new contents.
char g_traducao[CATALOGO_QUANTIDADE][CATALOGO_MAX_TEXTO + 1];

// Linear search with an exact, case-sensitive comparison of the whole key: "MsgRede" gives 1,
// "msgrede" gives -1. Both text lookups go through here, so null and unknown keys are turned away
// in one place. The comparison relies on every row having a key, so CATALOGO_QUANTIDADE must
// change together with the table.
int IndiceChave(const char *chave) {
  if (chave == nullptr) return -1;
  for (int i = 0; i < CATALOGO_QUANTIDADE; ++i) {
    if (strcmp(kCatalogo[i].chave, chave) == 0) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

int CarregaTabTraducao(void) {
  // Every row goes back to its default first, so a repeated load drops overrides that the
  // translation file no longer holds, and no row points into a buffer while that buffer is being
  // refilled.
  for (int i = 0; i < CATALOGO_QUANTIDADE; ++i) g_texto[i] = kCatalogo[i].padrao;
  int traduzidos = 0;
  char nome[CATALOGO_MAX_TEXTO + 1] = {};
  LeIniStringAudit("Tilbex", "NomeArqTraducao", "", nome, sizeof nome, CATALOGO_INI);
  // No configured name means no translation: the defaults stand and the result is 0.
  if (nome[0] != '\0') {
    // The size of the directory constant counts its terminator: 11 + 70 + 1 = 82 bytes, while the
    // longest path needs 10 + 70 + 1 = 81, so the join below is never cut.
    char arquivo[sizeof CATALOGO_DIRETORIO + CATALOGO_MAX_TEXTO + 1];
    snprintf(arquivo, sizeof arquivo, "%s%s", CATALOGO_DIRETORIO, nome);
    // A named file that does not exist is not reported; it ends like an unset name, with the
    // defaults kept and 0 returned.
    if (PLAT_PathExists(arquivo)) {
      for (int i = 0; i < CATALOGO_QUANTIDADE; ++i) {
        char *t = g_traducao[i];
        // Clears what an earlier load may have left, so the test for an empty text below judges
        // this load only.
        memset(t, 0, CATALOGO_MAX_TEXTO + 1);
        LeIniString("TabTraducao", kCatalogo[i].chave, "", t, CATALOGO_MAX_TEXTO + 1, arquivo);
        // The default passed to the read is empty, so a missing key and a key with an empty value
        // look alike: both keep the built-in text and are not counted. A message therefore cannot
        // be translated to nothing.
        if (t[0] != '\0') {
          g_texto[i] = t;
          ++traduzidos;
        }
      }
    }
  }
  // Done last, once the rows are final, and also when nothing was translated. What is handed over
  // is the lookup function and not the texts, so lookups made through it after another load find
  // the new texts.
  DefineCatalogoConfiguracao(TextoCatalogo);
  return traduzidos;
}

const char *TextoCatalogo(const char *chave) {
  int i = IndiceChave(chave);
  if (i < 0) return nullptr;
  // The row is still null before the first load, since g_texto starts zeroed; falling back to the
  // table lets messages be looked up that early.
  return g_texto[i] != nullptr ? g_texto[i] : kCatalogo[i].padrao;
}

// Ignores g_texto, so the answer is the same before and after a load, whatever the translation
// file says.
const char *TextoPadraoCatalogoTilbex(const char *chave) {
  int i = IndiceChave(chave);
  return i < 0 ? nullptr : kCatalogo[i].padrao;
}

const char *ChaveCatalogo(int indice) {
  // Null past the last row lets a caller walk the keys from 0 upward and stop at the first null;
  // index 69 is the last valid one.
  if (indice < 0 || indice >= CATALOGO_QUANTIDADE) return nullptr;
  return kCatalogo[indice].chave;
}

}  // extern "C"
