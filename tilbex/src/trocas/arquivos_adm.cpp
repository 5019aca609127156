// arquivos_adm: the administration tool's request and answer files (arquivos_adm.h).
#include "arquivos_adm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "arquivos_sistema.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "conexoes.h"
#include "link_modulo.h"
#include "mensagem_pdv.h"
#include "pdv_layout.h"
#include "plat_path.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "saida_pdv.h"
#include "sistema.h"
#include "verifica_cartao.h"

namespace {

constexpr uint32_t kPilhaThread = 0x4800;
constexpr int32_t kMinimoLido = 32;           // bytes of a 999 or 998 file
constexpr int32_t kMinimoLidoConsulta = 24;   // bytes of a 901 file (old header)
constexpr char kCartaoInvalido[] = "Cartao Invalido";
constexpr int32_t kTamRespostaInvalido = 47;  // header, then [16]['D'][15 characters]

// One answer at a time: the answers share their temporary name. The same lock guards the
// old-header record of the last detailed query, which the polling thread writes and the
// answers read.
std::mutex g_mutex;
struct {
  int formato_antigo;
  FormatoAntigoPdv formato;
} g_consulta;

bool TerminalTermina(const uint8_t *msg, const char *digitos) {
  return memcmp(msg + PDV_POS_TERMINAL + PDV_TAM_TERMINAL - 3, digitos, 3) == 0;
}

// Renames the temporary answer to its name; when that fails, deletes the answer and tries
// again, up to 100 times, 500 ms apart.
int RenomeiaResposta(const char *final) {
  for (int tentativa = 0;; ++tentativa) {
    if (PLAT_PathRename(ADM_ARQUIVO_RESPOSTA_TMP, final, PLAT_RENAME_REPLACE) == 0) return 0;
    if (tentativa >= ADM_TENTATIVAS_RENOMEIA) return EIO;
    PLAT_PathUnlink(final);
    DosSleep(ADM_ESPERA_RENOMEIA_MS);
  }
}

// Writes `total` bytes to the temporary answer: true when all went out.
bool GravaTemporario(const uint8_t *dados, int32_t total) {
  int fd = -1;
  if (PLAT_PathOpen(ADM_ARQUIVO_RESPOSTA_TMP, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644,
                    &fd) != 0)
    return false;
  bool escrito = EscreveTudoArquivo(fd, dados, static_cast<size_t>(total), nullptr) == 0;
  bool fechou = FechaArquivoAberto(fd) == 0;
  return escrito && fechou;
}

// Forwards the request to one network, as a request of the manager's own: 1 written, 0 not.
int Encaminha(int32_t rede, uint8_t *msg, int32_t tamanho, int32_t capacidade) {
  return envia_msg_morvo(rede, msg, tamanho, capacidade, nullptr, 0) == 1 ? 1 : 0;
}

// The summary to every network whose link is up, header bytes 16-17 zero; the first network
// that takes it gets the transaction code as it came (1), the others code 3. Every network gets
// the request as it was read, since a forward may grow the message in place.
int EncaminhaTodasRedes(const uint8_t *msg, int32_t tamanho) {
  int encaminhados = 0;
  bool primeiro = true;
  uint8_t copia[ADM_TAM_BUFFER];
  for (int32_t rede = 1; rede < TLX_NUM_REDES; ++rede) {
    if (!RedeLinkAtivo(rede)) continue;
    memcpy(copia, msg, static_cast<size_t>(tamanho));
    copia[16] = copia[17] = 0;
    if (!primeiro) copia[PDV_POS_CODIGO_TRN] = 3;
    if (Encaminha(rede, copia, tamanho, sizeof copia)) {
      primeiro = false;
      ++encaminhados;
    }
  }
  return encaminhados;
}

// The network a single summary names: for type 1 the first data byte itself when it is below
// '0', else the decimal value of the data; for other types the two-character network code at
// bytes 40-41. -1 when the message does not hold it.
int32_t RedeDoResumo(const uint8_t *msg, int32_t tamanho) {
  if (msg[PDV_POS_TIPO_MSG] == 1) {
    if (tamanho <= static_cast<int32_t>(PDV_TAM_HEADER)) return -1;
    const uint8_t *dados = msg + PDV_TAM_HEADER;
    if (dados[0] < '0') return dados[0];
    // Past leading zeros, ten digits are beyond any network.
    const int32_t n = tamanho - static_cast<int32_t>(PDV_TAM_HEADER);
    int32_t i = 0;
    while (i < n && dados[i] == '0') ++i;
    uint64_t rede = 0;
    LeDecimalPrefixo(reinterpret_cast<const char *>(dados + i),
                     static_cast<uint32_t>(std::min(n - i, 10)), &rede);
    return rede >= TLX_NUM_REDES ? -1 : static_cast<int32_t>(rede);
  }
  if (tamanho < 42) return -1;
  int32_t rede = -1;
  char codigo[2] = {static_cast<char>(msg[40]), static_cast<char>(msg[41])};
  return ConverteCodigoRede(codigo, &rede) == 1 ? rede : -1;
}

// Forwards to `rede` when its link is up, else answers "Cartao Invalido": the forwards made.
int EncaminhaOuRecusa(int32_t rede, uint8_t *msg, int32_t tamanho, int32_t capacidade) {
  if (rede > 0 && RedeLinkAtivo(rede)) return Encaminha(rede, msg, tamanho, capacidade);
  RespondeCartaoInvalidoAdm(msg);
  return 0;
}

const char *NomeTipo(int tipo) {
  switch (tipo) {
    case ADM_PARAMETROS: return "Parametrizacao\n";
    case ADM_RESUMO: return "Resumo\n";
    default: return "Consulta Detalhada\n";
  }
}

}  // namespace

extern "C" {

int32_t GravaRespostaAdm(const uint8_t *mensagem, int32_t tamanho) {
  if (mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER) ||
      tamanho > 0xFFFF - PROT_MAX_ACRESCIMO)
    return 0;
  const char *sufixo = reinterpret_cast<const char *>(mensagem) + PDV_POS_TERMINAL +
                       PDV_TAM_TERMINAL - 3;
  // The terminal's last characters name the file: only digits, letters and blanks pass, and
  // never the temporary answer's own extension (the answer would stay under the shared name,
  // where the next answer truncates it).
  if (strnlen(sufixo, 3) != 3 || ValidaCodigoCaminho(sufixo, 3) != 0 ||
      strncasecmp(sufixo, "tmp", 3) == 0) {
    ConsoleConexoes("Resposta adm recusada: terminal invalido\n");
    return 0;
  }
  char final[sizeof ADM_ARQUIVO_RESPOSTA + 3];
  snprintf(final, sizeof final, "%s%.3s", ADM_ARQUIVO_RESPOSTA, sufixo);

  std::vector<uint8_t> buffer(static_cast<size_t>(tamanho) + 2 + PROT_MAX_ACRESCIMO);
  uint8_t *msg = buffer.data() + 2;
  memcpy(msg, mensagem, static_cast<size_t>(tamanho));
  int32_t tam = tamanho;

  std::lock_guard<std::mutex> trava(g_mutex);
  if (memcmp(sufixo, "901", 3) == 0) {
    if (g_consulta.formato_antigo) ConverteRespostaFormatoAntigo(msg, &tam, &g_consulta.formato);
    if (ConfiguracaoTilbex.protege_resposta_adm) tam = CodificaMsgPdv(msg, tam, PROT_FLAGS_ENCADEADO);
  }
  QD_PutUInt16Le(buffer.data(), static_cast<uint16_t>(tam));
  if (!GravaTemporario(buffer.data(), tam + 2)) {
    if (ConfiguracaoTilbex.verbose) ConsoleConexoes("Erro gravando arquivo adm\n");
    // A cut answer must not reach the tool under its answer name.
    PLAT_PathUnlink(ADM_ARQUIVO_RESPOSTA_TMP);
    return 0;
  }
  if (RenomeiaResposta(final) != 0) {
    PLAT_PathUnlink(ADM_ARQUIVO_RESPOSTA_TMP);
    return 0;
  }
  return tam + 2;
}

int SaidaRespostaAdm(RegPdv * /*pdv*/, uint8_t *buffer, int32_t total, int32_t /*capacidade*/) {
  return GravaRespostaAdm(buffer + 2, total - 2) > 0 ? 0 : EIO;
}

int32_t RespondeCartaoInvalidoAdm(uint8_t *mensagem) {
  if (mensagem == nullptr) return 0;
  uint8_t *dados = mensagem + PDV_TAM_HEADER;
  dados[0] = sizeof kCartaoInvalido;  // 16: the type byte and the 15 characters
  dados[1] = 'D';
  memcpy(dados + 2, kCartaoInvalido, sizeof kCartaoInvalido - 1);
  mensagem[PDV_POS_TIPO_MSG] = 255;
  QD_PutUInt16Le(mensagem + PDV_POS_TAM_DADOS, 17);
  return GravaRespostaAdm(mensagem, kTamRespostaInvalido);
}

int TrataRequisicaoAdm(int tipo, const uint8_t *conteudo, size_t tamanho) {
  if (conteudo == nullptr) return 0;
  if (tipo != ADM_PARAMETROS && tipo != ADM_RESUMO && tipo != ADM_CONSULTA_DETALHADA) return 0;
  uint8_t buffer[ADM_TAM_BUFFER] = {};
  const int32_t lidos = static_cast<int32_t>(std::min<size_t>(tamanho, ADM_TAM_LEITURA));
  memcpy(buffer, conteudo, static_cast<size_t>(lidos));
  const int32_t minimo = tipo == ADM_CONSULTA_DETALHADA ? kMinimoLidoConsulta : kMinimoLido;
  if (lidos < minimo) return 0;
  // The length word, never beyond what was read; the minimum holds for what is forwarded too.
  int32_t tam = std::min<int32_t>(QD_LoadUInt16Le(buffer), lidos - 2);
  if (tam < minimo - 2) return 0;
  uint8_t *msg = buffer + 2;
  const int32_t capacidade = ADM_TAM_BUFFER - 2;

  if (tipo == ADM_CONSULTA_DETALHADA) {
    uint32_t flags = 0;
    tam = DecodificaMsgPdv(msg, tam, &flags);
    if (tam < minimo - 2) return 0;
    uint16_t versao = 0;
    int convertido = ConverteRequisicaoFormatoAntigo(msg, &tam, &versao);
    {
      std::lock_guard<std::mutex> trava(g_mutex);
      g_consulta.formato_antigo = convertido;
      g_consulta.formato = FormatoAntigoPdv{};
      g_consulta.formato.versao_recebida = versao;
    }
    if (tam < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  }
  // A message beginning FF FF would be read by the module's queue as the continuation of a
  // longer message: it is never forwarded.
  if (msg[0] == 0xFF && msg[1] == 0xFF) {
    ConsoleConexoes("Requisicao adm %d descartada: inicia com FF FF\n", tipo);
    return 0;
  }

  switch (tipo) {
    case ADM_PARAMETROS:
      if (!TerminalTermina(msg, "999")) return 0;
      return EncaminhaOuRecusa(ADM_REDE_PARAMETROS, msg, tam, capacidade);
    case ADM_RESUMO: {
      if (!TerminalTermina(msg, "998")) return 0;
      if (msg[PDV_POS_CODIGO_TRN] == 1) return EncaminhaTodasRedes(msg, tam);
      int32_t rede = RedeDoResumo(msg, tam);
      msg[16] = msg[17] = 0;
      return EncaminhaOuRecusa(rede, msg, tam, capacidade);
    }
    default:
      if (!TerminalTermina(msg, "901")) return 0;
      if (msg[PDV_POS_CODIGO_TRN] == 1) return EncaminhaTodasRedes(msg, tam);
      return EncaminhaOuRecusa(ADM_REDE_CONSULTA, msg, tam, capacidade);
  }
}

int ProcessaArquivosAdmUmaVez(void) {
  static const int kTipos[] = {ADM_PARAMETROS, ADM_RESUMO, ADM_CONSULTA_DETALHADA};
  int arquivos = 0;
  for (int tipo : kTipos) {
    char caminho[sizeof ADM_ARQUIVO_REQUISICAO + 3];
    snprintf(caminho, sizeof caminho, "%s%d", ADM_ARQUIVO_REQUISICAO, tipo);
    if (!PLAT_PathExists(caminho)) continue;
    uint8_t conteudo[ADM_TAM_LEITURA];
    size_t lidos = 0;
    // Without O_NONBLOCK a FIFO left under the name would hold the open (and the thread) until
    // a writer came; the regular-file check then turns it away.
    if (LeInicioArquivo(caminho, O_NOFOLLOW | O_NONBLOCK, 1, conteudo, sizeof conteudo,
                        &lidos) != 0)
      continue;
    PLAT_PathUnlink(caminho);
    ++arquivos;
    if (ConfiguracaoTilbex.verbose) ConsoleConexoes("%s", NomeTipo(tipo));
    TrataRequisicaoAdm(tipo, conteudo, lidos);
  }
  return arquivos;
}

void ProcessaArquivosAdm(void * /*argumento*/) {
  for (;;) {
    ProcessaArquivosAdmUmaVez();
    DosSleep(ADM_INTERVALO_MS);
  }
}

int IniciaArquivosAdm(void) {
  return IniciaThread(ProcessaArquivosAdm, kPilhaThread, nullptr);
}

}  // extern "C"
