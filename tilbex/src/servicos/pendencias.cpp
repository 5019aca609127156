// pendencias: PDV requests handed over as files (pendencias.h).
#include "pendencias.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arquivos_sistema.h"
#include "audit_campos.h"
#include "catalogo.h"
#include "configuracao.h"
#include "conexoes.h"
#include "console.h"
#include "link_modulo.h"
#include "mascara.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "protecao_pdv.h"
#include "qd_relogio.h"
#include "seleciona_rede.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

// Room for what forwarding a version-3 request may append to it.
constexpr size_t kTamBuffer = PENDENCIAS_TAM_LEITURA + 512;

// A name to take: not "." or "..", and not "tmp" after its first '.'.
bool NomeElegivel(const char *nome) {
  if (strcmp(nome, ".") == 0 || strcmp(nome, "..") == 0) return false;
  const char *ponto = strchr(nome, '.');
  return ponto == nullptr || strcasecmp(ponto + 1, "tmp") != 0;
}

// The names of the directory's entries other than directories, in name order.
std::vector<std::string> ListaNomes() {
  std::vector<std::string> nomes;
  HDIR busca = nullptr;
  FILEFINDBUF entrada;
  uint32_t quantidade = 1;
  if (DosFindFirst(PENDENCIAS_DIRETORIO "/*.*", &busca, 0, &entrada, sizeof entrada,
                   &quantidade, 1) != 0)
    return nomes;
  do {
    if (!(entrada.attrFile & FILE_DIRECTORY)) nomes.emplace_back(entrada.achName);
  } while (DosFindNext(busca, &entrada, sizeof entrada, &quantidade) == 0);
  DosFindClose(busca);
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// Event `evento` with the request, its card data masked (the audit writer masks nothing).
void GravaEventoMascarado(int evento, const uint8_t *msg, int32_t tamanho, bool estruturada) {
  std::vector<uint8_t> copia(msg, msg + tamanho);
  if (estruturada)
    MascaraDadosCartao(copia.data(), tamanho);
  else
    MascaraMensagemSemEstrutura(reinterpret_cast<char *>(copia.data()), tamanho);
  GravaAuditCampos(evento, copia.data(), tamanho, static_cast<const void *>(nullptr));
  std::fill(copia.begin(), copia.end(), 0);
}

void Apaga(const char *caminho) {
  const int rc = DosDelete(caminho);
  if (rc == 0) return;
  char texto[64];
  const int n = snprintf(texto, sizeof texto, "Falha no DosDelete: rc = %d", rc);
  GravaAuditCampos(PENDENCIAS_EVENTO_ENVIADA, texto, n, static_cast<const void *>(nullptr));
  ConsoleConexoes("%s\n", texto);
}

}  // namespace

extern "C" {

int ProcuraArquivoPendencia(const char *depois, char *caminho, size_t tam, char *nome,
                            size_t tam_nome) {
  if (caminho == nullptr || nome == nullptr) return 0;
  const std::string limite = depois != nullptr ? depois : "";
  bool primeira = true;
  for (const std::string &n : ListaNomes()) {
    if (!limite.empty() && n <= limite) continue;
    if (!primeira) QD_RelogioDorme(PENDENCIAS_PAUSA_ENTRADA_MS);
    primeira = false;
    if (!NomeElegivel(n.c_str())) continue;
    const int escrito = snprintf(caminho, tam, "%s/%s", PENDENCIAS_DIRETORIO, n.c_str());
    if (escrito < 0 || static_cast<size_t>(escrito) >= tam || n.size() >= tam_nome) continue;
    memcpy(nome, n.c_str(), n.size() + 1);
    return 1;
  }
  return 0;
}

int TrataArquivoPendencia(const char *caminho) {
  uint8_t buffer[kTamBuffer] = {};
  size_t lidos = 0;
  // Without O_NONBLOCK a FIFO under the name would hold the thread until a writer came.
  if (LeInicioArquivo(caminho, O_NOFOLLOW | O_NONBLOCK, 1, buffer, PENDENCIAS_TAM_LEITURA,
                      &lidos) != 0)
    return PENDENCIA_ILEGIVEL;
  if (lidos < PENDENCIAS_TAM_MINIMO) return PENDENCIA_INCOMPLETA;

  uint32_t flags = 0;
  int32_t tamanho = DecodificaMsgPdv(buffer, static_cast<int32_t>(lidos), &flags);
  const bool legivel = tamanho >= static_cast<int32_t>(PDV_TAM_HEADER);
  int32_t rede = TLX_REDE_NENHUMA;
  if (legivel) {
    int recusado = 0;
    rede = SelecionaRede(nullptr, buffer, &tamanho, &recusado);
  }
  ObtemSemaforoTabPdvs();
  if (!legivel) {
    GravaEventoMascarado(PENDENCIAS_EVENTO_DESCARTADA, buffer, static_cast<int32_t>(lidos),
                         false);
    ConsoleConexoes("Pendencia invalida descartada: %s\n", caminho);
  } else if (RedeLinkAtivo(rede)) {
    GravaEventoMascarado(PENDENCIAS_EVENTO_ENVIADA, buffer, tamanho, true);
    envia_msg_morvo(rede, buffer, tamanho, static_cast<int32_t>(sizeof buffer), nullptr, 0);
  } else {
    GravaEventoMascarado(PENDENCIAS_EVENTO_DESCARTADA, buffer, tamanho, true);
  }
  Apaga(caminho);
  LiberaSemaforoTabPdvs();
  memset(buffer, 0, sizeof buffer);
  return PENDENCIA_CONSUMIDA;
}

void TrataPendencias(void * /*argumento*/) {
  if (!PLAT_PathExists(PENDENCIAS_DIRETORIO)) return;
  // Names up to this one were passed over in the current pass (still being written, or
  // unreadable): the next search starts after it, so they hold back no later file.
  std::string passados;
  for (;;) {
    char caminho[PLAT_PATH_MAX], nome[CCHMAXPATHCOMP];
    if (!ProcuraArquivoPendencia(passados.c_str(), caminho, sizeof caminho, nome, sizeof nome)) {
      passados.clear();
      QD_RelogioDorme(PENDENCIAS_ESPERA_MS);
      continue;
    }
    switch (TrataArquivoPendencia(caminho)) {
      case PENDENCIA_CONSUMIDA:
        passados.clear();
        QD_RelogioDorme(PENDENCIAS_INTERVALO_MS);
        break;
      case PENDENCIA_INCOMPLETA:
        passados = nome;
        QD_RelogioDorme(PENDENCIAS_INTERVALO_MS);
        break;
      default:
        passados = nome;
        QD_RelogioDorme(PENDENCIAS_ESPERA_MS);
        break;
    }
  }
}

void IniciaTrataPendencias(void) {
  if (!IniciaThread(TrataPendencias, PENDENCIAS_PILHA, nullptr))
    EnviaMsgOperador(TextoCatalogo("MsgErroCriaThread"));
}

void InstalaPendencias(void) { ServicosTilbex.IniciaTrataPendencias = IniciaTrataPendencias; }

}  // extern "C"
