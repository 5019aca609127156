// The capability scan of version-3 requests: keyword fields into the PDV's slot.

#include "capacidades_pdv.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "configuracao.h"
#include "mensagem_pdv.h"

namespace {

// Rows act by their flag; the first row whose keyword starts the field decides, so "Emv" also
// takes the two longer EMV spellings.
struct Capacidade {
  const char *palavra;
  uint32_t flag;
};
constexpr std::array<Capacidade, 12> kCapacidades = {{
    {"Emv", CAPPDV_EMV},
    {"Emv:1", CAPPDV_EMV},
    {"EmvServR:1", CAPPDV_EMV},
    {"MAID:1", CAPPDV_MAID},
    {"CTLS:1", CAPPDV_CTLS},
    {"HabDadosCartao", CAPPDV_CHAVE_CARTAO},
    {"Monit:", CAPPDV_PINPAD},
    {"PERIFERICO:", CAPPDV_PERIFERICO},
    {"HashServ:", CAPPDV_HASH_SERV},
    {"IdTerm:", CAPPDV_ID_TERM},
    {"ParmsClient:", CAPPDV_PARMS_CLIENT},
    {"TesteTxRx:", CAPPDV_TESTE_TXRX},
}};

constexpr size_t kDadosTabelasEmv = 8;  // binary head of the EMV-table request

// Decimal value as atoi reads it (leading blanks, sign, digits), kept small.
int32_t Valor(std::string_view t) { return ValorInteiroPdv(t.data(), t.size()); }

void CopiaTexto(char *destino, size_t capacidade, std::string_view origem) {
  const size_t n = std::min(origem.size(), capacidade - 1);
  memcpy(destino, origem.data(), n);
  destino[n] = '\0';
}

// "n=value;n=value": 1 is the store id, 2 the automation id.
void LeParmsClient(std::string_view valor, RegPdv *pdv) {
  while (!valor.empty()) {
    const size_t fim = valor.find(';');
    const std::string_view par = valor.substr(0, fim);
    valor = fim == std::string_view::npos ? std::string_view{} : valor.substr(fim + 1);
    const size_t igual = par.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view texto = par.substr(igual + 1);
    switch (Valor(par.substr(0, igual))) {
      case 1: CopiaTexto(pdv->IdLoja, sizeof pdv->IdLoja, texto); break;
      case 2: CopiaTexto(pdv->IdAutomacao, sizeof pdv->IdAutomacao, texto); break;
      default: break;
    }
  }
}

// Keeps what the PDV holds; whether it needs the list is decided once the merchant's hash is in
// the slot (AplicaHashRecargaPdv).
void LeHashServ(std::string_view valor, RegPdv *pdv, uint32_t *flags) {
  *flags |= CAPPDV_HASH_SERV | CAPPDV_REDES_RECARGA;
  if (valor.size() == REGPDV_TAM_HASH_RECARGA)
    CopiaTexto(pdv->hash_servico_pdv, sizeof pdv->hash_servico_pdv, valor);
  else
    pdv->hash_servico_pdv[0] = '\0';
}

}  // namespace

extern "C" void IdentificaCapacidadesPdv(const uint8_t *msg, int32_t tamanho, RegPdv *pdv) {
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  const uint16_t versao = PdvVersao(h);
  if (versao < PDV_VERSAO_3 || versao >= PDV_VERSAO_LIMITE) return;
  if (static_cast<int32_t>(PdvTamDados(h)) != tamanho - static_cast<int32_t>(PDV_TAM_HEADER))
    return;

  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = PdvTamDados(h);
  size_t pos = 0;
  CampoPdv campo{};
  if (h->tipo_msg == 1 && h->Codigo_trn == 0) {
    pos = kDadosTabelasEmv;
  } else {
    ProximoCampoPdv(dados, tam, &pos, &campo);
    ProximoCampoPdv(dados, tam, &pos, &campo);
  }

  uint32_t flags = pdv->capacidades;
  pdv->tipo_periferico = 0;
  bool fim = false;
  while (!fim && ProximoCampoPdv(dados, tam, &pos, &campo)) {
    const std::string_view texto(campo.texto, campo.tamanho);
    const auto linha = std::find_if(kCapacidades.begin(), kCapacidades.end(), [&](const auto &c) {
      const size_t n = strlen(c.palavra);
      return texto.size() >= n && strncasecmp(texto.data(), c.palavra, n) == 0;
    });
    if (linha == kCapacidades.end()) continue;
    const std::string_view valor = texto.substr(strlen(linha->palavra));
    switch (linha->flag) {
      case CAPPDV_PERIFERICO:
        pdv->tipo_periferico = ConfiguracaoTilbex.tipo_periferico_legado
                                   ? CAPPDV_PERIFERICO_LEGADO
                                   : Valor(valor);
        break;
      case CAPPDV_HASH_SERV: LeHashServ(valor, pdv, &flags); break;
      case CAPPDV_ID_TERM:
        if (valor.size() == REGPDV_TAM_CODIGO) {
          CopiaTexto(pdv->id_term, sizeof pdv->id_term, valor);
          pdv->rede_id_term = CAPPDV_REDE_ID_TERM;
        }
        break;
      case CAPPDV_PARMS_CLIENT: LeParmsClient(valor, pdv); break;
      case CAPPDV_TESTE_TXRX:
        flags |= CAPPDV_TESTE_TXRX;
        pdv->tamanho_teste = std::clamp(Valor(valor), 0, static_cast<int32_t>(CAPPDV_TESTE_MAXIMO));
        fim = true;
        break;
      default: flags |= linha->flag; break;
    }
  }
  // A terminal id stands only for the peripheral that uses it.
  if (pdv->tipo_periferico != CAPPDV_PERIFERICO_LEGADO) {
    pdv->id_term[0] = '\0';
    pdv->rede_id_term = 0;
  }
  pdv->capacidades = flags;
}

extern "C" void AplicaHashRecargaPdv(RegPdv *pdv) {
  if (pdv == nullptr || !(pdv->capacidades & CAPPDV_HASH_SERV)) return;
  const size_t tam_hash = strnlen(pdv->hash_recarga, sizeof pdv->hash_recarga);
  const size_t tam_pdv = strnlen(pdv->hash_servico_pdv, sizeof pdv->hash_servico_pdv);
  const bool igual = tam_pdv == REGPDV_TAM_HASH_RECARGA && tam_hash == REGPDV_TAM_HASH_RECARGA &&
                     memcmp(pdv->hash_servico_pdv, pdv->hash_recarga, REGPDV_TAM_HASH_RECARGA) == 0;
  const bool nenhum = tam_pdv == 0 && tam_hash == 0;
  // The PDV already holds the merchant's list, or neither side has one: no list to send.
  if (igual || nenhum) pdv->capacidades &= ~CAPPDV_REDES_RECARGA;
}
