// The terminal version store: see versao_terminal.h.
#include "versao_terminal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "classes_caracteres.h"
#include "console.h"
#include "ini_tilbex.h"
#include "mensagem_pdv.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "servicos.h"
#include "sistema.h"

namespace {

constexpr const char *kChaves[VT_NUM_TIPOS] = {"CodigoRetorno", "DadosPinPad", "Versao", "ApChip",
                                                "IdTerm", "DataHoraAtualizacao", "ParmsClient"};

constexpr uint8_t kCodigoPinPad = 0xF0;
constexpr int kServicoPinPad = 125;   // first field of a PIN-pad data request
constexpr int kSubServicoPinPad = 39; // its third field
constexpr size_t kMaxCodigoRetorno = 32;
constexpr size_t kMaxDadosPinPad = 256;
constexpr size_t kLimiteVersao = 64;      // versions are kept while shorter than this
constexpr size_t kFolgaVersao = 16;       // room the version's time stamp needs
constexpr size_t kMaxParmsClient = 128;
constexpr uint32_t kEsperaVazia = 250;
constexpr uint32_t kEsperaEntreRegistros = 10;

// The queue, under SemaforoControleFila.
HMTX g_trava = 0;
uint8_t g_fila[VERSAO_TERMINAL_TAM_FILA];
size_t g_usados = 0;
int g_registros = 0;
// The setting and when it was read, also under the mutex.
bool g_lido = false;
time_t g_lido_em = 0;
int g_gravacao_habilitada = 1;

std::atomic<bool> g_habilitado{false};  // the store runs
std::atomic<bool> g_trava_criada{false};  // SemaforoControleFila exists

struct Trava {
  Trava() { DosRequestMutexSem(g_trava, TLX_SEM_INDEFINIDO); }
  ~Trava() { DosReleaseMutexSem(g_trava); }
  Trava(const Trava &) = delete;
  Trava &operator=(const Trava &) = delete;
};

void CopiaErro(char *erro, size_t tamanho, const char *texto) {
  if (erro != nullptr && tamanho > 0) snprintf(erro, tamanho, "%s", texto);
}

// A code of up to 8 characters, up to a NUL.
std::string_view Codigo(const char *codigo) {
  return std::string_view(codigo, strnlen(codigo, REGPDV_TAM_CODIGO));
}

bool CodigoValido(const char *codigo) {
  return codigo != nullptr && ValidaCodigoCaminho(codigo, REGPDV_TAM_CODIGO) == 0;
}

std::string_view Texto(const CampoPdv &c) { return std::string_view(c.texto, c.tamanho); }

bool ComecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() &&
         strncasecmp(texto.data(), prefixo.data(), prefixo.size()) == 0;
}

// The leading decimal number of a field (0 when it has none).
long ValorCampo(std::string_view texto) {
  char numero[24];
  size_t n = texto.size() < sizeof numero - 1 ? texto.size() : sizeof numero - 1;
  memcpy(numero, texto.data(), n);
  numero[n] = '\0';
  return strtol(numero, nullptr, 10);
}

std::string Corta(std::string_view texto, size_t maximo) {
  return std::string(texto.substr(0, maximo));
}

// Reads the setting again on the first request and then once every 3,600 s: 1 while on.
bool GravacaoHabilitada() {
  Trava trava;
  time_t agora = QD_RelogioSegundos();
  if (!g_lido || agora - g_lido_em >= VERSAO_TERMINAL_RELEITURA_S) {
    g_lido = true;
    g_lido_em = agora;
    g_gravacao_habilitada =
        LeIniInt("Geral", "HabilitaGravacaoVersaoTerminal", 1, VERSAO_TERMINAL_INI);
  }
  return g_gravacao_habilitada != 0;
}

std::string CarimboTempo() {
  struct tm t;
  QD_RelogioLocal(&t);
  char texto[32];
  snprintf(texto, sizeof texto, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return texto;
}

// The size of the record at `p` (within `limite` bytes); 0 when it is malformed.
size_t TamanhoRegistro(const uint8_t *p, size_t limite) {
  if (limite < VERSAO_TERMINAL_TAM_CABECALHO) return 0;
  size_t pos = VERSAO_TERMINAL_TAM_CABECALHO;
  for (int i = 0; i < p[18]; ++i) {
    if (pos >= limite) return 0;
    ++pos;  // type
    const void *fim = memchr(p + pos, 0, limite - pos);
    if (fim == nullptr) return 0;
    pos = static_cast<size_t>(static_cast<const uint8_t *>(fim) - p) + 1;
  }
  return pos;
}

}  // namespace

extern "C" {

const char *ChaveVersaoTerminal(int tipo) {
  return tipo >= 0 && tipo < VT_NUM_TIPOS ? kChaves[tipo] : nullptr;
}

int EnfileiraVersaoTerminal(const char *empresa, const char *terminal,
                            const EntradaVersaoTerminal *entradas, int quantidade) {
  if (!CodigoValido(empresa) || !CodigoValido(terminal)) return EINVAL;
  if (entradas == nullptr || quantidade < 1 || quantidade > VERSAO_TERMINAL_MAX_ENTRADAS)
    return EINVAL;
  size_t tamanho = VERSAO_TERMINAL_TAM_CABECALHO;
  for (int i = 0; i < quantidade; ++i) {
    if (entradas[i].tipo >= VT_NUM_TIPOS || (entradas[i].texto == nullptr && entradas[i].tamanho))
      return EINVAL;
    if (entradas[i].tamanho > VERSAO_TERMINAL_TAM_FILA) return ENOSPC;
    tamanho += entradas[i].tamanho + 2;
  }
  if (!g_trava_criada.load()) return EAGAIN;

  Trava trava;
  if (tamanho > VERSAO_TERMINAL_TAM_FILA - g_usados) return ENOSPC;
  uint8_t *p = g_fila + g_usados;
  memset(p, 0, VERSAO_TERMINAL_TAM_CABECALHO);
  std::string_view e = Codigo(empresa), t = Codigo(terminal);
  memcpy(p, e.data(), e.size());
  memcpy(p + 9, t.data(), t.size());
  p[18] = static_cast<uint8_t>(quantidade);
  size_t pos = VERSAO_TERMINAL_TAM_CABECALHO;
  for (int i = 0; i < quantidade; ++i) {
    p[pos++] = entradas[i].tipo;
    for (size_t k = 0; k < entradas[i].tamanho; ++k) {
      char c = entradas[i].texto[k];
      // A line break would start a key of its own in the ini file; a NUL would cut the text.
      p[pos++] = static_cast<uint8_t>(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
    }
    p[pos++] = 0;
  }
  g_usados += pos;
  ++g_registros;
  return 0;
}

void RegistraVersaoTerminal(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv) {
  if (!g_habilitado.load() || mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(mensagem);
  uint16_t versao = PdvVersao(h);
  uint8_t codigo = h->Codigo_trn;
  if (h->tipo_msg != 1 || versao != PDV_VERSAO_3) return;
  if (codigo != 3 && codigo != 1 && codigo != kCodigoPinPad && codigo != 21) return;
  if (!GravacaoHabilitada()) return;

  size_t tam_dados = PdvTamDados(h);
  if (static_cast<size_t>(tamanho) != tam_dados + PDV_TAM_HEADER || tam_dados == 0) return;
  const uint8_t *dados = mensagem + PDV_TAM_HEADER;
  size_t pos = 0;
  CampoPdv campo{};
  if (!ProximoCampoPdv(dados, tam_dados, &pos, &campo)) return;
  long servico = ValorCampo(Texto(campo));
  if (!ProximoCampoPdv(dados, tam_dados, &pos, &campo) || pos >= tam_dados) return;

  std::string ts = CarimboTempo();
  std::string codigo_retorno, dados_pinpad;
  bool tem_codigo_retorno = false, tem_dados_pinpad = false;
  // A field that stopped the passing of the PIN-pad fields is scanned below.
  bool pendente = false;
  if (codigo == kCodigoPinPad) {
    size_t inicio = pos;
    CampoPdv terceiro{};
    if (servico != kServicoPinPad || !ProximoCampoPdv(dados, tam_dados, &inicio, &terceiro) ||
        ValorCampo(Texto(terceiro)) != kSubServicoPinPad)
      return;
    for (int i = 1; i <= 4; ++i) {
      if (!ProximoCampoPdv(dados, tam_dados, &pos, &campo)) break;
      if (ComecaCom(Texto(campo), "VRSCLI:")) {
        pendente = true;
        break;
      }
      if (i == 3) {
        codigo_retorno = Corta(Texto(campo), kMaxCodigoRetorno);
        tem_codigo_retorno = true;
      } else if (i == 4) {
        dados_pinpad = Corta(Texto(campo), kMaxDadosPinPad);
        tem_dados_pinpad = true;
      }
    }
  }

  // Texts of the entries, kept alive until the record is queued.
  std::vector<std::pair<uint8_t, std::string>> textos;
  textos.emplace_back(VT_DATA_HORA, ts);
  if (tem_codigo_retorno) textos.emplace_back(VT_CODIGO_RETORNO, codigo_retorno + ";" + ts);
  if (tem_dados_pinpad) textos.emplace_back(VT_DADOS_PINPAD, dados_pinpad + ";" + ts);

  std::string versao_cliente, versao_completa;
  auto examina = [&](std::string_view t) {
    static constexpr std::string_view kVrs = "VRSCLI:", kCpl = "CPLCLI:",
                                      kFull = "VRSFULLCLI:", kApChip = "APCHIP:",
                                      kParms = "ParmsClient:";
    if (ComecaCom(t, kVrs)) {
      std::string_view v = t.substr(kVrs.size());
      if (v.size() < kLimiteVersao) versao_cliente = std::string(v);
    } else if (ComecaCom(t, kCpl)) {
      std::string_view v = t.substr(kCpl.size());
      if (!versao_cliente.empty() && versao_cliente.size() + 1 + v.size() < kLimiteVersao)
        versao_cliente += "." + std::string(v);
    } else if (ComecaCom(t, kFull)) {
      std::string_view v = t.substr(kFull.size());
      if (v.size() < kLimiteVersao) versao_completa = std::string(v);
    } else if (ComecaCom(t, kApChip)) {
      textos.emplace_back(VT_APCHIP, std::string(t.substr(kApChip.size())));
    } else if (ComecaCom(t, kParms)) {
      textos.emplace_back(VT_PARMS_CLIENT, Corta(t.substr(kParms.size()), kMaxParmsClient));
    }
  };
  if (pendente) examina(Texto(campo));
  while (ProximoCampoPdv(dados, tam_dados, &pos, &campo)) examina(Texto(campo));

  if (!versao_completa.empty() && versao_completa.size() + kFolgaVersao < kLimiteVersao)
    textos.emplace_back(VT_VERSAO, versao_completa + ";" + ts);
  else if (!versao_cliente.empty() && versao_cliente.size() + kFolgaVersao < kLimiteVersao)
    textos.emplace_back(VT_VERSAO, versao_cliente + ";" + ts);
  if (pdv != nullptr && pdv->id_term[0] != '\0')
    textos.emplace_back(VT_ID_TERM, std::string(pdv->id_term, strnlen(pdv->id_term,
                                                                      sizeof pdv->id_term)));

  // The time stamp alone says nothing about the terminal.
  if (textos.size() < 2) return;
  EntradaVersaoTerminal entradas[VERSAO_TERMINAL_MAX_ENTRADAS];
  int n = 0;
  for (const auto &[tipo, texto] : textos) {
    if (n == VERSAO_TERMINAL_MAX_ENTRADAS) break;
    entradas[n++] = EntradaVersaoTerminal{tipo, texto.data(), texto.size()};
  }
  char empresa[REGPDV_TAM_CODIGO + 1] = {}, terminal[REGPDV_TAM_CODIGO + 1] = {};
  memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
  memcpy(terminal, h->terminal, PDV_TAM_TERMINAL);
  // A full queue, or codes that cannot name a file, drop the record.
  EnfileiraVersaoTerminal(empresa, terminal, entradas, n);
}

int RegistrosVersaoTerminalPendentes(void) {
  if (!g_trava_criada.load()) return 0;
  Trava trava;
  return g_registros;
}

int GravaVersaoTerminal(void) {
  if (!g_trava_criada.load()) return 0;
  std::vector<uint8_t> registro;
  {
    Trava trava;
    if (g_registros == 0) return 0;
    size_t tamanho = TamanhoRegistro(g_fila, g_usados);
    if (tamanho == 0) {
      // Cannot happen with records written above; start afresh rather than loop on it.
      memset(g_fila, 0, g_usados);
      g_usados = 0;
      g_registros = 0;
      return 1;
    }
    registro.assign(g_fila, g_fila + tamanho);
  }
  const char *empresa = reinterpret_cast<const char *>(registro.data());
  const char *terminal = reinterpret_cast<const char *>(registro.data() + 9);
  if (QD_PathExists(VERSAO_TERMINAL_DIRETORIO) && CodigoValido(empresa) && CodigoValido(terminal)) {
    std::string arquivo = std::string(VERSAO_TERMINAL_DIRETORIO) + "/" +
                          std::string(Codigo(empresa)) + ".ini";
    size_t pos = VERSAO_TERMINAL_TAM_CABECALHO;
    for (int i = 0; i < registro[18]; ++i) {
      uint8_t tipo = registro[pos++];
      const char *texto = reinterpret_cast<const char *>(registro.data() + pos);
      pos += strlen(texto) + 1;
      const char *chave = ChaveVersaoTerminal(tipo);
      // Failed writes are not reported: the next request of the terminal writes again.
      if (chave != nullptr) GravaIniString(terminal, chave, texto, arquivo.c_str());
    }
  }
  {
    Trava trava;
    size_t tamanho = registro.size();
    memmove(g_fila, g_fila + tamanho, g_usados - tamanho);
    g_usados -= tamanho;
    memset(g_fila + g_usados, 0, tamanho);
    --g_registros;
  }
  return 1;
}

void ThreadArmazenaInfoTerminal(void *) {
  QD_DirCreateOne(VERSAO_TERMINAL_DIRETORIO);  // one that exists already will do
  for (;;) {
    if (RegistrosVersaoTerminalPendentes() == 0) {
      DosSleep(kEsperaVazia);
      continue;
    }
    GravaVersaoTerminal();
    DosSleep(kEsperaEntreRegistros);
  }
}

int IniciaArmazenaInfoTerminal(char *erro, size_t tamanho) {
  if (erro != nullptr && tamanho > 0) erro[0] = '\0';
  if (g_habilitado.load()) return 0;
  if (!g_trava_criada.load()) {
    if (DosCreateMutexSem(nullptr, &g_trava, 0, 0) != 0) {
      CopiaErro(erro, tamanho, "Erro criacao SemaforoControleFila");
      return -1;
    }
    g_trava_criada.store(true);
  }
  if (!IniciaThread(ThreadArmazenaInfoTerminal, VERSAO_TERMINAL_PILHA, nullptr)) {
    CopiaErro(erro, tamanho, "Erro criacao ThreadArmazenaInfoTerminal");
    return -2;
  }
  ServicosTilbex.RegistraVersaoTerminal = RegistraVersaoTerminal;
  g_habilitado.store(true);
  return 0;
}

}  // extern "C"
