// msgoperador: the module's operator message files (see msgoperador.h).
#include "msgoperador.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "identidade_modulo.h"
#include "qd_path.h"
#include "qd_string.h"
#include "raiz_produto.h"
#include "regmsgoperador.h"

namespace {

std::recursive_mutex g_trava;
bool g_escolhida = false;
int32_t g_moduloDaOrigem = 0;
char g_origem[MSGOPERADOR_TAM_ORIGEM + 1] = "";
const char *g_nomeModulo = nullptr;
std::atomic<int> g_diretorioCriado{0};
// Set while this thread chooses the origin: a message raised meanwhile (a failing read of the
// protected configuration) takes the plain number instead of choosing again.
thread_local bool t_escolhendo = false;

void OrigemPorNumero(char *saida, int32_t modulo) {
  if (modulo < 0 || modulo > 999999999)
    QD_StrCopy(saida, MSGOPERADOR_TAM_ORIGEM + 1, "Desconhecido");
  else
    QD_Snprintf(saida, MSGOPERADOR_TAM_ORIGEM + 1, "%03d", modulo);  // only 8 characters stay
}

void EscolheOrigem(int32_t modulo) {
  char nome[BASICO_TAM_LABEL] = "";
  if (modulo >= 0 && modulo <= 999999999) {
    t_escolhendo = true;
    ObtemNomeCurtoModulo(modulo, "", nome, sizeof nome);
    t_escolhendo = false;
  }
  if (nome[0] == '\0' && g_nomeModulo != nullptr) QD_StrCopy(nome, sizeof nome, g_nomeModulo);
  if (nome[0] != '\0')
    QD_StrCopy(g_origem, sizeof g_origem, nome);  // cut to 8 characters
  else
    OrigemPorNumero(g_origem, modulo);
  g_moduloDaOrigem = modulo;
  g_escolhida = true;
}

}  // namespace

extern "C" void DefineNomeOrigemModulo(const char *nome) {
  std::lock_guard<std::recursive_mutex> guarda(g_trava);
  g_nomeModulo = nome;
  g_escolhida = false;
}

extern "C" void ObtemOrigemMsgOperador(char *saida) {
  if (saida == nullptr) return;
  const int32_t modulo = ObtemNumeroModulo();
  if (t_escolhendo) {
    OrigemPorNumero(saida, modulo);
    return;
  }
  std::lock_guard<std::recursive_mutex> guarda(g_trava);
  if (!g_escolhida || g_moduloDaOrigem != modulo) EscolheOrigem(modulo);
  memcpy(saida, g_origem, sizeof g_origem);
}

extern "C" QD_STATUS GravaMsgOperador(const char *texto) {
  const char *diretorio = PathRelativoRaiz(MSGOPERADOR_DIRETORIO);
  if (g_diretorioCriado.exchange(1) == 0) QD_DirCreate(diretorio, 1);
  char origem[MSGOPERADOR_TAM_ORIGEM + 1];
  ObtemOrigemMsgOperador(origem);
  RegMsgOperador registro;
  MontaRegMsgOperador(&registro, origem, texto);
  QD_STATUS s = DepositaArquivoMsgOperador(diretorio, &registro, sizeof registro, nullptr);
  if (s == QD_ENOENT) {
    // The directory went away since it was made (or the product root changed): make it again.
    QD_DirCreate(diretorio, 1);
    s = DepositaArquivoMsgOperador(diretorio, &registro, sizeof registro, nullptr);
  }
  return s;
}
