// fuzz_redecard_frota: libFuzzer target for the Redecard module's fleet readers and BIN query
// on a fixture company (a credit, a debit and a fleet range, keys of both groups, a fuel
// product table from the files of a product root of the process's own).
//
// The first input byte picks the route and the version word: route 0 is the "PRODC:" reader of
// the fleet BIN reply (the rest of the input is the value), route 1 the "PRODX:" reader of the
// fleet sale (the rest is the value), routes 2 and 3 a code-21 request whose data is the rest
// of the input. Every reply's data length is the header's and its items end exactly there; a
// BIN reply starts with its capture block (25 or 43) and flags (8, 10 or 11); a refusal carries
// a text of 1 to 40 characters and a 2-character code; the card data is wiped after the request.
//
// fuzz: wrap EnviaMensagemPdvLimpa
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "despacho_redecard.h"
#include "fuzz_util.h"
#include "layout_redecard.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "qd_mem.h"
#include "raiz_produto.h"
#include "regioes_mascara.h"
#include "rotfrotas_redecard.h"

using namespace redecard;

namespace {

bool g_emConsulta = false;
bool g_respondida = false;

std::string Preenche(std::string t, size_t n, char c) {
  t.resize(n, c);
  return t;
}

struct Empresa {
  ContextoRedecard *ctx = nullptr;
  std::string terminal, ranges, issuers;
  ConfigEmpresaRedecard config{};
  uint8_t cnf[688] = {};
};

Empresa *EmpresaFuzz() {
  static Empresa f;
  if (f.ctx != nullptr) return &f;
  const std::string raiz = fuzz_util::FuzzRaizProduto();
  DefineDiretorioRaiz(nullptr);
  const char ini[] =
      "[FUEL-CTRL]\r\n0015=GASOL\r\n18=GNV\r\n[rede_5]\r\nGASOL=0101\r\nGNV=0301\r\n"
      "[Produtos]\r\nGASOL=Gasolina\r\nGNV=Gas natural\r\n";
  fuzz_util::FuzzGravaArquivo(raiz + "/config/fuel-ctrl.ini", reinterpret_cast<const uint8_t *>(ini), sizeof ini - 1);
  QD_InifileCacheClear();
  f.ctx = CriaContextoRedecard(&LAYOUT_L0601);
  EmpresaRedecard *e = &f.ctx->empresas[0];
  f.ctx->numEmpresas = 1;
  memcpy(e->codigo, "FUZZ0001", 9);
  e->estado = EMPRESA_ABERTA;
  memset(f.config.paramCreditoLocal, '0', sizeof f.config.paramCreditoLocal);
  memset(f.config.paramDebitoLocal, '0', sizeof f.config.paramDebitoLocal);
  e->config = &f.config;
  e->confEmpresa = f.cnf;
  f.terminal = std::string(603, '1') + '\0';
  e->tabelas.terminal = &f.terminal[0];
  const std::string r[3] = {"4111110000000000" "4111119999999999" "01", "5500000000000000" "5599999999999999" "02",
                            "6062820000000000" "6062829999999999" "07"};
  for (const std::string &x : r) f.ranges += Preenche(x, 44, ' ') + '\0';
  e->tabelas.ranges = {&f.ranges[0], 3, 45};
  const char *nomes[3] = {"01VISA                ", "02MAESTRO             ", "07FROTA               "};
  for (int i = 0; i < 3; ++i) {
    std::string s = Preenche(nomes[i], 74, '0');
    s[26] = s[27] = s[49] = s[48] = '1';
    s[43 + (i == 0 ? 0 : 1)] = '1';
    if (i == 2) s[45] = '1';
    f.issuers += s + '\0';
  }
  e->tabelas.issuers = {&f.issuers[0], 3, 75};
  snprintf(e->chavesA.des.indice, 3, "02");
  snprintf(e->chavesA.des.chave, 17, "0123456789ABCDEF");
  e->chavesA.des.tipo = 1;
  snprintf(e->chavesB.tdes.indice, 3, "07");
  snprintf(e->chavesB.tdes.chave, 33, "0123456789ABCDEF0123456789ABCDEF");
  e->chavesB.tdes.tipo = 1;
  f.ctx->empresaAtual = e;
  return &f;
}

// Walks the items of a reply; its count, or a trap when one runs past the data length.
size_t Percorre(const uint8_t *m, size_t tamanho, size_t tamItem1 = 0, size_t *tamItem2 = nullptr) {
  size_t i = PDV_TAM_HEADER, item = 0;
  while (i < tamanho) {
    if (i + 2 > tamanho) __builtin_trap();
    size_t n = m[i], inicio = i + 2, dados = n - 1;
    if (n == 0) __builtin_trap();
    if (n == 1 && m[i + 1] == 'X') {
      if (i + 4 > tamanho) __builtin_trap();
      dados = QD_LoadUInt16Le(m + i + 2);
      inicio = i + 4;
    }
    if (inicio + dados > tamanho) __builtin_trap();
    if (item == 0 && tamItem1 != 0 && (m[i + 1] != '1' || dados != tamItem1)) __builtin_trap();
    if (item == 1 && tamItem2 != nullptr) *tamItem2 = dados;
    i = inicio + dados;
    ++item;
  }
  return item;
}

uint16_t g_versao = 0x300;

}  // namespace

extern "C" __attribute__((weak)) void __wrap_EnviaMensagemPdvLimpa(void *mensagem, uint16_t tamanho) {
  const uint8_t *m = static_cast<const uint8_t *>(mensagem);
  if (m == nullptr || tamanho < PDV_TAM_HEADER) __builtin_trap();
  if (PdvTamDados(reinterpret_cast<const HeaderPdv *>(m)) != tamanho - PDV_TAM_HEADER) __builtin_trap();
  if (g_emConsulta) {
    size_t flags = 0;
    const size_t itens = Percorre(m, tamanho, g_versao >= 0x300 ? 43 : 25, &flags);
    if (m[2] != 0 || itens < 2 || (flags != 8 && flags != 10 && flags != 11)) __builtin_trap();
    g_respondida = true;
  } else {
    Percorre(m, tamanho);
  }
  QD_MemWipe(mensagem, tamanho);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho - 1 > TAM_AREA_REQUISICAO - PDV_TAM_HEADER - 1) return 0;
  Empresa *f = EmpresaFuzz();
  ContextoRedecard *ctx = f->ctx;
  const uint8_t rota = dados[0] & 3;
  static const uint16_t kVersoes[4] = {0x2FF, 0x300, 0x301, 0x300};
  g_versao = kVersoes[(dados[0] >> 2) & 3];
  const std::string resto(reinterpret_cast<const char *>(dados + 1), tamanho - 1);
  memset(&ctx->dados, 0, sizeof ctx->dados);
  memset(ctx->areas.requisicao, 0, sizeof ctx->areas.requisicao);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(ctx->areas.requisicao);
  h->tipo_msg = 1;
  PdvDefineVersao(h, g_versao);
  memcpy(h->terminal, "TERM0001", 8);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, "FUZZ0001", 8);
  ctx->empresaAtual = &ctx->empresas[0];
  ctx->rangeAtual = nullptr;
  ctx->issuerAtual = nullptr;
  if (rota == 0) {
    // The PRODC: value, NUL-ended, after a fleet query's reply start.
    const std::string valor(resto.c_str());
    memset(ctx->areas.resposta, 0, sizeof ctx->areas.resposta);
    memcpy(ctx->areas.resposta, h, PDV_TAM_HEADER);
    const uint32_t fim = MontaCamposFrotaPdv(ctx, PDV_TAM_HEADER, valor.c_str());
    if (fim < PDV_TAM_HEADER || fim > TAM_AREA_RESPOSTA) __builtin_trap();
    if (fim > PDV_TAM_HEADER) {
      if (PdvTamDados(reinterpret_cast<const HeaderPdv *>(ctx->areas.resposta)) != fim - PDV_TAM_HEADER) __builtin_trap();
      if (Percorre(ctx->areas.resposta, fim) != 2) __builtin_trap();
    }
    return 0;
  }
  std::string campos;
  if (rota == 1) {
    h->Codigo_trn = 32;
    campos = std::string("1000") + '\0' + "6062820000001111=3012101" + '\0' + '\0' + '\0' + "PRODX:" + resto.c_str() + '\0';
    memcpy(ctx->areas.requisicao + PDV_TAM_HEADER, campos.data(), campos.size());
    PdvDefineTamDados(h, static_cast<uint16_t>(campos.size()));
    ctx->areas.tamRequisicao = static_cast<uint16_t>(PDV_TAM_HEADER + campos.size());
    char texto[48];
    memset(texto, 'x', sizeof texto);
    texto[47] = '\0';
    LimpaDadosFrota();
    if (BuscaParametroFrota(ctx, texto) == 0 && (texto[0] == '\0' || strnlen(texto, sizeof texto) > 40))
      __builtin_trap();
    const DadosFrota *d = DadosFrotaAtual();
    if (strnlen(d->veiculo, sizeof d->veiculo) > 8 || strnlen(d->quilometragem, sizeof d->quilometragem) > 10 ||
        strnlen(d->quantidade, sizeof d->quantidade) > 7)
      __builtin_trap();
    LimpaDadosFrota();
    return 0;
  }
  h->Codigo_trn = 21;
  memcpy(ctx->areas.requisicao + PDV_TAM_HEADER, resto.data(), resto.size());
  PdvDefineTamDados(h, static_cast<uint16_t>(resto.size()));
  ctx->areas.tamRequisicao = static_cast<uint16_t>(PDV_TAM_HEADER + resto.size());
  char texto[48], codigo[3] = {};
  memset(texto, 'x', sizeof texto);
  texto[47] = '\0';
  g_emConsulta = true;
  g_respondida = false;
  const int rc = ObtemParametro(ctx, texto, codigo);
  g_emConsulta = false;
  if (rc == 0 && (texto[0] == '\0' || strnlen(texto, sizeof texto) > 40 || strlen(codigo) != 2 || g_respondida))
    __builtin_trap();
  LimpaRegioesMascara();
  ApagaAreasRequisicao(&ctx->areas, &ctx->dados);
  for (char c : ctx->dados.cartao)
    if (c != '\0') __builtin_trap();
  return 0;
}
