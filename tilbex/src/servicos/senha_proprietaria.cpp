/*
 * Answers password requests by calling two functions of a plug-in library named in the ini file.
 * The library is loaded on the first request that needs it and stays in g_senha until it is
 * unloaded. A request then picks one of the two operations, its fields are copied into zeroed
 * buffers, and the plug-in's two-digit result decides between an error answer and one carrying the
 * output. The buffers are wiped once the answer has been given.
 */
#include "senha_proprietaria.h"

#include <stdio.h>
#include <string.h>

#include "campos_decimais.h"
#include "console.h"
#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "plat_library.h"
#include "plugins.h"
#include "qd_mem.h"
#include "quadro_servicos.h"
#include "resposta_pdv.h"
#include "servicos.h"

namespace {

// Neither function is told the size of its output, so the caller's buffers must be large enough.
typedef void (*CHAVE_FN)(char *chave, const char *p1, const char *p2, char *resultado);
typedef void (*SENHA_FN)(char *senha, const char *p1, const char *p2, const char *p3,
                         char *resultado);

constexpr size_t kTamChave = 64;
constexpr size_t kTamSenha = 10;
constexpr size_t kTamCodigo = 4;  // "0001" / "0002"
// Parameter widths by operation, 0 meaning there is no such parameter. The widest, 68, sets the
// row size of the buffers in TrataSenhaProprietaria.
constexpr size_t kParametros[2][3] = {{40, 32, 0}, {20, 68, 32}};

// The three are set together, so a non-null biblioteca means both functions can be called.
struct PluginSenha {
  PLAT_LIBRARY *biblioteca = nullptr;
  CHAVE_FN chave = nullptr;
  SENHA_FN senha = nullptr;
};
PluginSenha g_senha;

// Loads the library when it is not loaded yet; whether one is loaded.
bool CarregaSenhaProprietaria() {
  if (g_senha.biblioteca != nullptr) return true;
  char nome[PLUGINS_TAM_NOME_DLL + 1] = "";
  LeIniString(SENHA_PROPRIETARIA_SECAO, "Nome", "", nome, sizeof nome, SENHA_PROPRIETARIA_ARQ);
  nome[PLUGINS_TAM_NOME_DLL] = '\0';
  // With no name configured the load fails without a message to the operator.
  if (nome[0] == '\0') return false;
  PLAT_LIBRARY *biblioteca = nullptr;
  int assinado = 0;
  char motivo[256];
  // A failure is not remembered: the next request tries again, and the operator is told again.
  if (CarregaArquivoPlugin(nome, 0, 1, &biblioteca, &assinado, motivo, sizeof motivo) !=
      PLUGIN_CARREGADO) {
    char texto[PLUGINS_TAM_NOME_DLL + 300];
    snprintf(texto, sizeof texto, "Erro Dll %s: %s", nome, motivo);
    EnviaMsgOperador(texto);
    return false;
  }
  auto chave = reinterpret_cast<CHAVE_FN>(BuscaFuncaoPlugin(biblioteca, "QDObtemChaveSeguranca"));
  auto senha = reinterpret_cast<SENHA_FN>(BuscaFuncaoPlugin(biblioteca, "QDObtemSenhaCliente"));
  // Both functions are required; a library with one of them is closed and g_senha stays empty.
  if (chave == nullptr || senha == nullptr) {
    PLAT_LibraryClose(biblioteca);
    return false;
  }
  g_senha.biblioteca = biblioteca;
  g_senha.chave = chave;
  g_senha.senha = senha;
  return true;
}

// The result code's leading digits (at most 2); -1 when it starts with none.
int LeResultado(const char codigo[2]) {
  uint64_t valor = 0;
  // "05" gives 5 and "7x" gives 7; an empty result gives -1, kept apart from the success value 0.
  if (LeDecimalPrefixo(codigo, 2, &valor) == 0) return -1;
  return static_cast<int>(valor);
}

}  // namespace

extern "C" {

int TrataSenhaProprietaria(uint8_t *msg, int32_t tamanho, int32_t, RegPdv *pdv) {
  if (!CarregaSenhaProprietaria()) {
    RespondePdvItens(SENHA_PROPRIETARIA_SEM_DLL, msg, pdv, 0);
    return 1;
  }
  CampoPdv campo;
  const int operacao = ObtemCampoPdv(msg, tamanho, 4, &campo)
                           ? ConverteCampoNumerico(campo.texto, static_cast<int32_t>(campo.tamanho))
                           : -1;
  // Besides refusing unknown operations, this keeps the index into kParametros within its two
  // rows.
  if (operacao != 0 && operacao != 1) {
    RespondePdvItens(SENHA_PROPRIETARIA_INVALIDA, msg, pdv, 0);
    return 1;
  }
  // Parameters, each in a zeroed buffer of its size, and outputs zeroed before the call.
  char parametros[3][68 + 1] = {};
  // Parameters come from field 5 onwards; operation 0 stops after two. A missing field stays an
  // empty string, and a longer one is cut to its width, leaving the final NUL in place.
  for (int i = 0; i < 3 && kParametros[operacao][i] > 0; ++i)
    if (ObtemCampoPdv(msg, tamanho, 5 + i, &campo))
      memcpy(parametros[i], campo.texto,
             campo.tamanho < kParametros[operacao][i] ? campo.tamanho : kParametros[operacao][i]);
  // Sized for the longer output, so it serves both operations; the plug-in writes behind the
  // 4-byte code.
  char item[kTamCodigo + kTamChave] = {};
  char *saida = item + kTamCodigo;
  char resultado[4] = {};
  size_t tam_item;
  if (operacao == 0) {
    g_senha.chave(saida, parametros[0], parametros[1], resultado);
    memcpy(item, "0001", kTamCodigo);
    tam_item = kTamCodigo + kTamChave;
  } else {
    g_senha.senha(saida, parametros[0], parametros[1], parametros[2], resultado);
    memcpy(item, "0002", kTamCodigo);
    // The item has a fixed length, 14 bytes here and 68 for a key; a shorter output is followed by
    // the zeros set beforehand.
    tam_item = kTamCodigo + kTamSenha;
  }
  const int codigo = LeResultado(resultado);
  // No leading digit is answered as an invalid request; another non-zero code goes back as it is,
  // without the output.
  if (codigo < 0)
    RespondePdvItens(SENHA_PROPRIETARIA_INVALIDA, msg, pdv, 0);
  else if (codigo != 0)
    RespondePdvItens(codigo, msg, pdv, 0);
  else
    RespondePdvItens(0, msg, pdv, 1, static_cast<int>('#'), item, static_cast<int>(tam_item));
  QD_MemWipe(parametros, sizeof parametros);
  QD_MemWipe(item, sizeof item);
  QD_MemWipe(resultado, sizeof resultado);
  return 1;
}

void DescarregaSenhaProprietaria(void) {
  PLAT_LibraryClose(g_senha.biblioteca);
  // Clearing the pointers with the handle makes the next request load the library again instead of
  // calling into a closed one.
  g_senha = PluginSenha{};
}

void InstalaSenhaProprietaria(void) { ServicosTilbex.TrataSenhaProprietaria = TrataSenhaProprietaria; }

}  // extern "C"
