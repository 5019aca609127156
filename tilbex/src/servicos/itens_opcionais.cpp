// The optional reply items, the second receipt copy and the transmission test: see
// itens_opcionais.h.
#include "itens_opcionais.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit.h"
#include "audit_campos.h"
#include "auxtexto.h"
#include "cache_telecarga.h"
#include "chave_cartao.h"
#include "classes_caracteres.h"
#include "configuracao.h"
#include "empresas_abertas.h"
#include "ini_tilbex.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "pinpad.h"
#include "plat_path.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "resposta_pdv.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "sistema.h"

namespace {

constexpr int kEventoResposta = 49;
constexpr size_t kCabeca = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
constexpr int32_t kNumRedes = 400;

// One item of a reply with a long item's inner type unwrapped.
struct ItemLido {
  uint8_t tipo;
  const uint8_t *dados;
  size_t tam;
  size_t posicao, tamanho;  // the whole item in the data area
};

// Callers step by `tamanho`, the whole item, and not by `tam`. In a long item the first content
// byte is the real type: a content of "Q011X" gives type 'Q' and the four bytes "011X". An empty
// long item keeps its own type, so no byte past it is read.
bool LeItem(const uint8_t *area, size_t tam, size_t pos, ItemLido *item) {
  ItemPdvInfo i;
  if (!ItemPdvLe(area, tam, pos, &i)) return false;
  item->tipo = i.tipo;
  item->dados = area + i.conteudo;
  item->tam = i.tam_conteudo;
  if (i.tipo == ITEMPDV_TIPO_LONGO && i.tam_conteudo > 0) {
    item->tipo = area[i.conteudo];
    ++item->dados;
    --item->tam;
  }
  item->posicao = i.posicao;
  item->tamanho = i.tamanho;
  return true;
}

// The reply's data area within its element.
bool AreaDados(const uint8_t *elemento, uint32_t total, const uint8_t **area, size_t *tam) {
  // A total shorter than the fixed part is refused first, since total - kCabeca would wrap. The
  // size is the smaller of the declared and the present one, so a header that claims too much
  // cannot lead the item loops past the element.
  if (elemento == nullptr || total < kCabeca) return false;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(elemento + PDV_TAM_PREFIXO_ELEMENTO);
  *area = elemento + kCabeca;
  *tam = std::min<size_t>(PdvTamDados(h), total - kCabeca);
  return true;
}

bool DigitosNaoZero(const uint8_t *p, size_t n) {
  return n > 0 && SoDigitos(p, static_cast<uint32_t>(n)) &&
         !TodosIguais(reinterpret_cast<const char *>(p), static_cast<uint32_t>(n), '0');
}

bool ArquivoRegular(const char *caminho) {
  struct statx st;
  return PLAT_PathStatx(caminho, STATX_TYPE, &st) == 0 && S_ISREG(st.stx_mode);
}

// At least three bytes are required, which also lets callers take 3 off `tam` without wrapping.
bool SubCodigo(const ItemLido &i, const char *codigo) {
  return i.tipo == 'Q' && i.tam >= 3 && memcmp(i.dados, codigo, 3) == 0;
}

// ---- Second receipt copy -------------------------------------------------------------------

struct EntradaSegundaVia {
  char empresa[PDV_TAM_EMPRESA + 1];
  bool redes[kNumRedes];
};

// Stays sorted by MenorEmpresa, without regard to case; the binary search in RedeSegundaVia
// depends on it.
std::vector<EntradaSegundaVia> g_segunda_via;

bool MenorEmpresa(const EntradaSegundaVia &a, const EntradaSegundaVia &b) {
  return strcasecmp(a.empresa, b.empresa) < 0;
}

}  // namespace

extern "C" {

int CodigoHeaderResposta(const uint8_t *elemento, uint32_t total, size_t posicao,
                         char saida[PDV_TAM_EMPRESA + 1]) {
  if (elemento == nullptr || total < kCabeca) return 0;
  memcpy(saida, elemento + PDV_TAM_PREFIXO_ELEMENTO + posicao, PDV_TAM_EMPRESA);
  saida[PDV_TAM_EMPRESA] = '\0';
  return 1;
}

// Writes "Q027", then 18 characters of local time at offset 4 and 18 of UTC at offset 22. After
// the eight date characters, a Tuesday at 14:07:09.250 gives 140709, 250 and weekday 2. `inverte`
// changes only the date, from year first to day first.
void MontaTextoDataHora(int64_t segundos, int32_t nanos, int inverte,
                        char saida[DATA_HORA_TAM_TEXTO + 1]) {
  memcpy(saida, "Q027", 4);
  const time_t t = static_cast<time_t>(segundos);
  const unsigned ms = static_cast<unsigned>(nanos / 1000000);
  for (int utc = 0; utc <= 1; ++utc) {
    struct tm d = {};
    if (utc) gmtime_r(&t, &d);
    else localtime_r(&t, &d);
    char *p = saida + 4 + 18 * utc;
    const unsigned ano = static_cast<unsigned>(d.tm_year + 1900) % 10000;
    const unsigned mes = static_cast<unsigned>(d.tm_mon + 1), dia = static_cast<unsigned>(d.tm_mday);
    char texto[24];
    if (inverte)
      snprintf(texto, sizeof texto, "%02u%02u%04u", dia, mes, ano);
    else
      snprintf(texto, sizeof texto, "%04u%02u%02u", ano, mes, dia);
    // Goes on over the NUL after the eight date characters; the 18 bytes are then copied without a
    // terminator.
    snprintf(texto + 8, sizeof texto - 8, "%02u%02u%02u%03u%1u", static_cast<unsigned>(d.tm_hour),
             static_cast<unsigned>(d.tm_min), static_cast<unsigned>(d.tm_sec), ms % 1000,
             static_cast<unsigned>(d.tm_wday));
    memcpy(p, texto, 18);
  }
  saida[DATA_HORA_TAM_TEXTO] = '\0';
}

int ArquivoTelecarga(const char *empresa, const char *terminal, char *saida, size_t tamanho) {
  if (empresa == nullptr || saida == nullptr || !CodigoEmpresaValido(empresa)) return 0;
  // The terminal's file first, then the merchant's; both answered by one check of the
  // directory, or by the path layer where the cached listing cannot tell.
  std::string nomes[2];
  size_t n = 0;
  if (terminal != nullptr && CodigoEmpresaValido(terminal))
    nomes[n++] = std::string(empresa) + "-" + terminal + ".hab";
  nomes[n++] = std::string(empresa) + ".hab";
  const char *lista[2] = {nomes[0].c_str(), nomes[1].c_str()};
  int achados[2];
  const bool listados = TelecargaRegulares(lista, n, achados) == 0;
  for (size_t i = 0; i < n; ++i) {
    // Written before the test because ArquivoRegular needs the path, so after a failed search the
    // text holds the last name tried and not a result.
    snprintf(saida, tamanho, "%s%s", TELECARGA_DIRETORIO, nomes[i].c_str());
    // -1 means the listing could not tell and sends the name to the disk check; a 0 is taken as
    // absent without one.
    const int achado = listados ? achados[i] : -1;
    if (achado == 1 || (achado == -1 && ArquivoRegular(saida))) return 1;
  }
  return 0;
}

// Collects the candidates in one pass over the items and then takes the first source that applies:
// six digits of 'H' at offset 36, sub-code 043, sub-code 011, nine digits of 'H' at offset 12. An
// 'H' with "000000" at 36 and a 'Q' item with "011123456" give "123456".
int CodigoAutorizacaoNfce(const uint8_t *dados, size_t tam, char saida[NFCE_TAM_AUTORIZACAO + 1]) {
  saida[0] = '\0';
  if (dados == nullptr) return 0;
  const uint8_t *h = nullptr;
  std::string q043, q011;
  bool tem_q043 = false, tem_q011 = false;
  ItemLido i;
  for (size_t pos = 0; LeItem(dados, tam, pos, &i); pos += i.tamanho) {
    if (i.tipo == 'H' && h == nullptr && i.tam >= RESPOSTA_TAM_DADOS_H) h = i.dados;
    if (SubCodigo(i, "043")) {
      // The last 043 item wins, as it has no guard such as the one on 011, where the first is
      // kept.
      q043.assign(reinterpret_cast<const char *>(i.dados) + 3,
                  std::min<size_t>(i.tam - 3, NFCE_TAM_AUTORIZACAO));
      tem_q043 = true;
    }
    if (SubCodigo(i, "011") && !tem_q011) {
      q011.assign(reinterpret_cast<const char *>(i.dados) + 3,
                  std::min<size_t>(i.tam - 3, NFCE_TAM_AUTORIZACAO));
      tem_q011 = true;
    }
  }
  std::string codigo;
  // Without a code at offset 36, a 043 item that is present but empty ends the choice: the code
  // stays empty and 0 is returned without looking at 011.
  if (h != nullptr && DigitosNaoZero(h + 36, 6))
    codigo.assign(reinterpret_cast<const char *>(h) + 36, 6);
  else if (tem_q043)
    codigo = q043;
  else if (tem_q011)
    codigo = q011;
  else if (h != nullptr && DigitosNaoZero(h + 12, 9))
    codigo.assign(reinterpret_cast<const char *>(h) + 12, 9);
  // A code ends at its first NUL: the item text is printed with "%s".
  codigo = codigo.c_str();
  if (codigo.empty()) return 0;
  memcpy(saida, codigo.c_str(), codigo.size() + 1);
  return 1;
}

// A negative number or an empty CNPJ leaves its field out. With nfce_id 5, no CNPJ and
// codigo_credenciadora 12 the text is "Q029951:05;953:12;". With no field at all it stays empty,
// and IncluiItemNfce adds the "Q029" itself.
void MontaTextoNfce(const DadosNfce *dados, char *texto, size_t tamanho) {
  if (texto == nullptr || tamanho == 0) return;
  texto[0] = '\0';
  if (dados == nullptr) return;
  std::string t;
  char campo[64];
  if (dados->nfce_id >= 0) {
    snprintf(campo, sizeof campo, "%d:%02d;", 951, dados->nfce_id);
    t += campo;
  }
  if (dados->cnpj[0] != '\0') {
    snprintf(campo, sizeof campo, "%d:%.*s;", 950, NFCE_TAM_CNPJ, dados->cnpj);
    t += campo;
  }
  if (dados->codigo_credenciadora >= 0) {
    snprintf(campo, sizeof campo, "%d:%d;", 953, dados->codigo_credenciadora);
    t += campo;
  }
  if (t.empty()) return;
  snprintf(texto, tamanho, "Q029%s", t.c_str());
}

size_t IncluiItemCapturaPinPad(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *) {
  const char valor = CapturaPinPadDisponivel(0) ? '1' : '0';
  return IncluiItemPdv(buffer, total, capacidade, '9', &valor, 1);
}

size_t IncluiItemDataHora(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *) {
  // A setting other than 0 switches the item off; the capacity goes back unchanged, as the buffer
  // was not touched.
  if (ConfiguracaoTilbex.item_q027) return capacidade;
  int64_t segundos = 0;
  int32_t nanos = 0;
  QD_RelogioAgora(&segundos, &nanos);
  char texto[DATA_HORA_TAM_TEXTO + 1];
  MontaTextoDataHora(segundos, nanos, ConfiguracaoTilbex.inverte_data_q027, texto);
  return IncluiItemPdv(buffer, total, capacidade, 'Q', texto + 1, DATA_HORA_TAM_TEXTO - 1);
}

size_t IncluiItemTelecarga(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *) {
  char empresa[PDV_TAM_EMPRESA + 1], terminal[PDV_TAM_EMPRESA + 1], arquivo[128];
  if (buffer == nullptr || total == nullptr ||
      !CodigoHeaderResposta(*buffer, *total, PDV_POS_EMPRESA, empresa) ||
      !CodigoHeaderResposta(*buffer, *total, PDV_POS_TERMINAL, terminal) ||
      !ArquivoTelecarga(empresa, terminal, arquivo, sizeof arquivo))
    return capacidade;
  char texto[24];
  const int n = snprintf(texto, sizeof texto, "Q0292360:%08x", HoraGravacaoArquivo(arquivo));
  return IncluiItemPdv(buffer, total, capacidade, 'Q', texto + 1, static_cast<size_t>(n - 1));
}

size_t IncluiItemNfce(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv) {
  const uint8_t *area = nullptr;
  size_t tam = 0;
  if (pdv == nullptr || ConfiguracaoTilbex.desabilita_nfce || buffer == nullptr ||
      total == nullptr || !AreaDados(*buffer, *total, &area, &tam))
    return capacidade;
  // strnlen keeps the read inside the field when it has no NUL. The code is joined to the text
  // stored in the PDV record: "Q029951:05;" and 123456 give "Q029951:05;952:123456;".
  std::string texto(pdv->texto_nfce, strnlen(pdv->texto_nfce, sizeof pdv->texto_nfce));
  char codigo[NFCE_TAM_AUTORIZACAO + 1];
  if (CodigoAutorizacaoNfce(area, tam, codigo)) {
    if (texto.empty()) texto = "Q029";
    texto += "952:";
    texto += codigo;
    texto += ';';
  }
  if (texto.size() < 2) return capacidade;
  return IncluiItemPdv(buffer, total, capacidade, static_cast<uint8_t>(texto[0]), texto.data() + 1,
                       texto.size() - 1);
}

void CarregaRedeSegundaVia(void) {
  g_segunda_via.clear();
  std::vector<char> chaves(32768);
  // With a null key the call lists the section's keys, each ended by a NUL, as the loop reads
  // them.
  const int n = LeIniString(SEGUNDA_VIA_SECAO, nullptr, "", chaves.data(),
                            static_cast<int>(chaves.size()), SEGUNDA_VIA_INI);
  for (const char *k = chaves.data(); k < chaves.data() + n && *k != '\0'; k += strlen(k) + 1) {
    if (g_segunda_via.size() >= SEGUNDA_VIA_MAX_EMPRESAS) break;
    char lista[SEGUNDA_VIA_MAX_LISTA + 1];
    LeIniString(SEGUNDA_VIA_SECAO, k, "", lista, sizeof lista, SEGUNDA_VIA_INI);
    // A key too long for a code is skipped, not cut, since a cut one could match another company.
    if (lista[0] == '\0' || strlen(k) > PDV_TAM_EMPRESA) continue;
    EntradaSegundaVia e = {};
    snprintf(e.empresa, sizeof e.empresa, "%s", k);
    char *resto = nullptr;
    for (char *p = strtok_r(lista, ";", &resto); p != nullptr; p = strtok_r(nullptr, ";", &resto)) {
      char *fim = nullptr;
      // Text with no leading number and networks outside 0 to 399 are dropped: "5;abc;400;17"
      // marks 5 and 17.
      const long rede = strtol(p, &fim, 10);
      if (fim != p && rede >= 0 && rede < kNumRedes) e.redes[rede] = true;
    }
    g_segunda_via.push_back(e);
  }
  // Kept sorted so that the search finds keys written in any order.
  std::stable_sort(g_segunda_via.begin(), g_segunda_via.end(), MenorEmpresa);
}

int RedeSegundaVia(const char *empresa, int32_t rede) {
  if (empresa == nullptr || rede < 0 || rede >= kNumRedes) return 0;
  EntradaSegundaVia chave = {};
  snprintf(chave.empresa, sizeof chave.empresa, "%s", empresa);
  // lower_bound gives the first entry not below the key, so equality is still tested. For keys
  // that differ only in case, the stable sort makes the first one loaded win.
  auto it = std::lower_bound(g_segunda_via.begin(), g_segunda_via.end(), chave, MenorEmpresa);
  return it != g_segunda_via.end() && strcasecmp(it->empresa, chave.empresa) == 0 &&
                 it->redes[rede]
             ? 1
             : 0;
}

// Inserts a copy of the first run of 'I' items right after that run, behind a two-byte item of
// type '/'. On success the old buffer is wiped and freed, the caller owns the new one and gets its
// capacity; in the other cases buffer, total and capacity stay as they were.
size_t DuplicaCupom(uint8_t **buffer, uint32_t *total, int32_t rede, size_t capacidade) {
  const uint8_t *area = nullptr;
  size_t tam = 0;
  if (buffer == nullptr || total == nullptr || !AreaDados(*buffer, *total, &area, &tam))
    return capacidade;
  char empresa[PDV_TAM_EMPRESA + 1];
  CodigoHeaderResposta(*buffer, *total, PDV_POS_EMPRESA, empresa);
  if (!RedeSegundaVia(empresa, rede)) return capacidade;
  // The first run of consecutive 'I' items.
  size_t inicio = 0, fim = 0;
  bool na_serie = false;
  ItemLido i;
  for (size_t pos = 0; LeItem(area, tam, pos, &i); pos += i.tamanho) {
    if (i.tipo == 'I') {
      if (!na_serie) inicio = i.posicao;
      na_serie = true;
      fim = i.posicao + i.tamanho;
    } else if (na_serie) {
      break;
    }
  }
  if (!na_serie) return capacidade;
  const size_t serie = fim - inicio, acrescimo = serie + 2;
  // The header plus the data has to stay within the 16 bits of the element's length prefix, so a
  // reply that would outgrow them goes out with one copy.
  if (tam + acrescimo > 0xFFFFu - PDV_TAM_HEADER) return capacidade;
  // `acrescimo` needs two bytes more than the run, and they come out of the 128 spare ones.
  const size_t nova_cap = *total + serie + 128;
  uint8_t *novo = static_cast<uint8_t *>(AlocaMemoria(nova_cap));
  if (novo == nullptr) return capacidade;
  memset(novo, 0, nova_cap);
  const size_t corte = kCabeca + fim;
  memcpy(novo, *buffer, corte);
  novo[corte] = 1;
  novo[corte + 1] = '/';
  memcpy(novo + corte + 2, *buffer + kCabeca + inicio, serie);
  // Uses the old total, so it must come before the increase. A run of 30 bytes moves what follows
  // it by 32.
  memcpy(novo + corte + acrescimo, *buffer + corte, *total - corte);
  *total += static_cast<uint32_t>(acrescimo);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(novo + PDV_TAM_PREFIXO_ELEMENTO);
  PdvDefineTamDados(h, static_cast<uint16_t>(tam + acrescimo));
  QD_PutUInt16Le(novo, static_cast<uint16_t>(*total - PDV_TAM_PREFIXO_ELEMENTO));
  // `area` points into this buffer and is not to be used from here on.
  ApagaDadosSensiveis(*buffer, capacidade);
  LiberaMemoria(*buffer);
  *buffer = novo;
  return nova_cap;
}

// The length is the only seed, so a receiver that knows it can work out the same bytes. For n = 1,
// x becomes 2745024, and its bits from 16 up give the byte 41.
void GeraBytesTesteTxRx(uint8_t *saida, int32_t n) {
  uint32_t x = static_cast<uint32_t>(n);
  for (int32_t k = 0; k < n; ++k) {
    x = x * 214013u + 2531011u;
    saida[k] = static_cast<uint8_t>(((x >> 16) & 0x7FFFu) & 0xFFu);
  }
}

// Returns 1 even when nothing was sent, as for a short message or a failed allocation.
int RespondeTesteTxRx(uint8_t *msg, int32_t tamanho, int32_t, RegPdv *pdv) {
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 1;
  const int32_t n = std::clamp<int32_t>(pdv->tamanho_teste, 0, TESTE_TXRX_MAXIMO);
  const int32_t tam_msg = static_cast<int32_t>(PDV_TAM_HEADER) + n;
  const size_t cap = PDV_TAM_PREFIXO_ELEMENTO + static_cast<size_t>(tam_msg) + RESPOSTA_FOLGA_ENVIO;
  uint8_t *b = static_cast<uint8_t *>(AlocaMemoria(cap));
  if (b == nullptr) return 1;
  uint8_t *resposta = b + PDV_TAM_PREFIXO_ELEMENTO;
  memcpy(resposta, msg, PDV_TAM_HEADER);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(resposta), static_cast<uint16_t>(n));
  GeraBytesTesteTxRx(resposta + PDV_TAM_HEADER, n);
  // The bytes are no items: sent as they are, without the item filters of the service answers.
  GravaAuditPdv(kEventoResposta, tam_msg, resposta, pdv->socket, pdv->sequencia_conexao, 0);
  int32_t enviado = tam_msg;
  if (pdv->rede_reentrada <= 0 && pdv->nao_protege == 0)
    enviado = CodificaMsgPdv(resposta, tam_msg, pdv->flags_protecao);
  // Written after the encoding, which works in place and returns the length that is really sent.
  QD_PutUInt16Le(b, static_cast<uint16_t>(enviado));
  EnviaRespostaPdv(pdv, b, enviado + static_cast<int32_t>(PDV_TAM_PREFIXO_ELEMENTO),
                   static_cast<int32_t>(cap));
  LiberaMemoria(b);
  return 1;
}

void InstalaItensOpcionais(void) {
  ServicosTilbexReg &s = ServicosTilbex;
  s.IncluiItemCapturaPinPad = IncluiItemCapturaPinPad;
  s.IncluiItemDataHora = IncluiItemDataHora;
  s.IncluiItemTelecarga = IncluiItemTelecarga;
  s.IncluiItemNfce = IncluiItemNfce;
  s.CarregaRedeSegundaVia = CarregaRedeSegundaVia;
  s.DuplicaCupom = DuplicaCupom;
  s.RespondeTesteTxRx = RespondeTesteTxRx;
}

}  // extern "C"
