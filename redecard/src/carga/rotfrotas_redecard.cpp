// rotfrotas_redecard: fleet and fuel control (see the header).
#include "rotfrotas_redecard.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "campospdv.h"
#include "cartao_redecard.h"
#include "classes_caracteres.h"
#include "consulta_bin_redecard.h"
#include "interpdv.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "cripto_indicador_redecard.h"
#include "qd_byteorder.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "regioes_mascara.h"
#include "pdv_layout.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Upper bound for the text of one ini section, since Secao reads the whole section in a single
// call.
constexpr size_t kTamSecao = 16384;
constexpr size_t kMaxValor = 19;  // a value read from a product file
constexpr size_t kMaxDescricao = 20;
constexpr size_t kTamLista = 512;

// One cached table per company code. ProdutosCombustivel adds an entry only when the code is not
// there yet, so codes do not repeat in g_tabelas.
struct TabelaEmpresa {
  std::string empresa;
  // Kept only as an identity: it is compared with the company's current config pointer and never
  // dereferenced here.
  const void *config;
  std::vector<RegProdutoCombustivel> produtos;
};
std::vector<TabelaEmpresa> g_tabelas;

// Base entry of a load: product code and identifier.
struct EntradaBase {
  char codigo[TAM_CAMPO_COMBUSTIVEL];
  char identificador[TAM_CAMPO_COMBUSTIVEL];
};

// Copies at most maximo characters, and never more than tamanho - 1, then terminates. tamanho must
// be at least 1, because tamanho - 1 is unsigned and would wrap at 0.
void Copia(char *destino, size_t tamanho, const char *texto, size_t maximo) {
  const size_t n = strnlen(texto, maximo < tamanho - 1 ? maximo : tamanho - 1);
  memcpy(destino, texto, n);
  destino[n] = '\0';
}

// The "key=value" entries of a section.
std::vector<std::pair<std::string, std::string>> Secao(const char *secao, const std::string &arquivo) {
  std::vector<std::pair<std::string, std::string>> v;
  std::vector<char> buffer(kTamSecao);
  QD_InifileGetSection(secao, buffer.data(), static_cast<uint32_t>(buffer.size()), arquivo.c_str());
  // The entries lie one after another, each ended by '\0', and an empty one ends the list. The
  // vector starts zeroed, so a buffer left untouched gives no entries.
  for (const char *p = buffer.data(); *p != '\0'; p += strlen(p) + 1) {
    const char *igual = strchr(p, '=');
    // Text without '=' is skipped. The split is at the first '=', so a value may itself contain
    // that character.
    if (igual == nullptr) continue;
    v.emplace_back(std::string(p, static_cast<size_t>(igual - p)), std::string(igual + 1));
  }
  return v;
}

// One value of at most 19 characters from a section ("" when absent).
std::string LeCampoProdutoCombustivel(const char *secao, const std::string &chave, const std::string &arquivo) {
  char valor[kMaxValor + 1] = {};
  QD_InifileGetString(secao, chave.c_str(), "", valor, sizeof valor, arquivo.c_str());
  return valor;
}

// A key that is present with an empty value counts as absent.
bool ExisteChaveGeral(const std::string &chave, const std::string &arquivo) {
  return !LeCampoProdutoCombustivel("Geral", chave, arquivo).empty();
}

// Exact, case-sensitive match; the first of two equal identifiers wins. The result points into
// base and holds only while that vector is not changed.
const EntradaBase *ProcuraProdutoPorNome(const std::vector<EntradaBase> &base, const std::string &nome) {
  for (const EntradaBase &b : base)
    if (nome == b.identificador) return &b;
  return nullptr;
}

RegProdutoCombustivel Entrada(const std::string &codigo, const std::string &rede, const std::string &descricao) {
  RegProdutoCombustivel r{};
  Copia(r.codigo, sizeof r.codigo, codigo.c_str(), TAM_CAMPO_COMBUSTIVEL - 1);
  // "007" becomes "7", the form in which BuscaProdutoCombustivel compares codes.
  RemoveCaracteresIniciais(r.codigo, '0');
  Copia(r.codigoRede, sizeof r.codigoRede, rede.c_str(), kMaxValor);
  Copia(r.descricao, sizeof r.descricao, descricao.c_str(), kMaxDescricao);
  return r;
}

std::string Arquivo(const char *empresa, const char *relativo) {
  return std::string("/morvo/./config/empresas/") + std::string(empresa, strnlen(empresa, 8)) + "/" + relativo;
}
// The company's file when it exists, else the installation's ("" when neither may be used).
std::string ArquivoEmpresaOuGeral(const char *empresa, const char *relativo) {
  // The company code becomes a directory name, so it must pass this check before a path is built
  // from it. The installation's path is returned without testing that the file exists.
  if (ValidaCodigoCaminho(empresa, 8) == 0) {
    const std::string proprio = Arquivo(empresa, relativo);
    if (QD_PathExists(proprio.c_str())) return proprio;
  }
  return std::string("/morvo/./config/") + relativo;
}

// First source: fuel-ctrl.ini [FUEL-CTRL] (the company's or the installation's), [rede_5] and
// [Produtos] of the installation's.
std::vector<RegProdutoCombustivel> CarregaFonte1(const char *empresa) {
  std::vector<RegProdutoCombustivel> produtos;
  const std::string geral = "/morvo/./config/fuel-ctrl.ini";
  // The installation's file is required even when the company has its own, because the network
  // codes and the descriptions are read from it.
  if (!QD_PathExists(geral.c_str())) return produtos;
  const std::string arquivo = ArquivoEmpresaOuGeral(empresa, "fuel-ctrl.ini");
  std::vector<EntradaBase> base;
  for (const auto &kv : Secao("FUEL-CTRL", arquivo)) {
    // An identifier longer than 6 characters drops the entry instead of being cut, as a cut one
    // could match another product.
    if (kv.second.empty() || kv.second.size() > 6) continue;
    EntradaBase b{};
    Copia(b.codigo, sizeof b.codigo, kv.first.c_str(), TAM_CAMPO_COMBUSTIVEL - 1);
    RemoveCaracteresIniciais(b.codigo, '0');
    Copia(b.identificador, sizeof b.identificador, kv.second.c_str(), 6);
    base.push_back(b);
  }
  char secaoRede[16];
  snprintf(secaoRede, sizeof secaoRede, "rede_%d", REDE_REDECARD);
  for (const auto &kv : Secao(secaoRede, geral)) {
    const EntradaBase *b = ProcuraProdutoPorNome(base, kv.first);
    // Only products with both a code and a network code enter the table. A missing description
    // does not drop the product here, unlike in CarregaFonte2.
    if (b == nullptr || kv.second.empty()) continue;
    produtos.push_back(Entrada(b->codigo, kv.second, LeCampoProdutoCombustivel("Produtos", kv.first, geral)));
  }
  return produtos;
}

// Second source: combustivel/fuel-ctrl2.ini [Redecard], basefuelctrl.ini [Redecard] and
// prodcomb.ini [Geral].
std::vector<RegProdutoCombustivel> CarregaFonte2(const char *empresa) {
  std::vector<RegProdutoCombustivel> produtos;
  const std::string base = "/morvo/./config/combustivel/basefuelctrl.ini";
  const std::string fuel2 = ArquivoEmpresaOuGeral(empresa, "combustivel/fuel-ctrl2.ini");
  const std::string prodcomb = ArquivoEmpresaOuGeral(empresa, "combustivel/prodcomb.ini");
  if (!QD_PathExists(base.c_str()) || !QD_PathExists(prodcomb.c_str())) return produtos;
  for (const auto &kv : Secao("Redecard", fuel2)) {
    if (kv.second.empty()) continue;
    const std::string descricao = LeCampoProdutoCombustivel("Redecard", kv.second, base);
    // The key is looked up as written in the file, before Entrada removes the leading zeros.
    if (descricao.empty() || !ExisteChaveGeral(kv.first, prodcomb)) continue;
    produtos.push_back(Entrada(kv.first, kv.second, descricao));
  }
  return produtos;
}

// Returns 0 so that callers can refuse in one statement. texto must hold TAM_TEXTO_RECUSA + 1
// bytes; codigo may be null, as BuscaParametroFrota passes it.
int RecusaFrota(char *texto, char *codigo, const char *t) {
  snprintf(texto, TAM_TEXTO_RECUSA + 1, "%s", t);
  if (codigo != nullptr) snprintf(codigo, TAM_CODIGO_RECUSA, "FF");
  return 0;
}

// A value in the "PRODX:" text after the tag (ignoring case) up to ',' or '<', at most maximo
// characters: 1 found (cut to fit), 0 absent.
int ValorProdx(const char *prodx, const char *tag, char *saida, size_t maximo) {
  saida[0] = '\0';
  const int i = ProcuraTextoSemCaixa(prodx, tag);
  // ProcuraTextoSemCaixa answers 0 for an empty text, so an empty tag has to be rejected
  // separately.
  if (i < 0 || tag[0] == '\0') return 0;
  const char *v = prodx + i + strlen(tag);
  size_t n = strcspn(v, ",<");
  if (n > maximo) n = maximo;
  memcpy(saida, v, n);
  saida[n] = '\0';
  return 1;
}

// Writes n + 5 bytes at destino, with no terminator. The 16-bit little-endian length counts the
// type byte plus the text: for n = 10 it holds 11 and 15 bytes are written. n must not exceed
// 0xFFFE.
void EscreveLongo(uint8_t *destino, char tipo, const char *texto, size_t n) {
  destino[0] = 1;
  destino[1] = 'X';
  QD_PutUInt16Le(destino + 2, static_cast<uint16_t>(n + 1));
  destino[4] = static_cast<uint8_t>(tipo);
  memcpy(destino + 5, texto, n);
}

}  // namespace

void RemoveCaracteresIniciais(char *texto, char c) {
  size_t i = 0;
  while (texto[i] == c) ++i;
  // Source and destination overlap, hence memmove; the + 1 carries the terminator along.
  if (i > 0) memmove(texto, texto + i, strlen(texto + i) + 1);
}

int ProcuraTextoSemCaixa(const char *valor, const char *texto) {
  const size_t n = strlen(texto);
  if (n == 0) return 0;
  for (size_t i = 0; valor[i] != '\0'; ++i) {
    size_t k = 0;
    // The test for the end of valor keeps the comparison inside the string when only part of the
    // text fits. The casts keep accented characters from reaching tolower as negative values.
    while (k < n && valor[i + k] != '\0' &&
           tolower(static_cast<unsigned char>(valor[i + k])) == tolower(static_cast<unsigned char>(texto[k])))
      ++k;
    if (k == n) return static_cast<int>(i);
  }
  return -1;
}

const RegProdutoCombustivel *ProdutosCombustivel(ContextoRedecard *, EmpresaRedecard *empresa,
                                                 uint32_t *quantidade) {
  *quantidade = 0;
  if (empresa == nullptr) return nullptr;
  const std::string codigo(empresa->codigo, strnlen(empresa->codigo, 8));
  TabelaEmpresa *t = nullptr;
  for (TabelaEmpresa &x : g_tabelas)
    if (x.empresa == codigo) t = &x;
  // A cached table serves only while the config pointer is the same and it has entries. An empty
  // one falls through, so the files are read again on each call until they give products.
  if (t != nullptr && t->config == empresa->config && !t->produtos.empty()) {
    *quantidade = static_cast<uint32_t>(t->produtos.size());
    return t->produtos.data();
  }
  std::vector<RegProdutoCombustivel> produtos =
      empresa->fuelCtrl ? CarregaFonte2(empresa->codigo) : CarregaFonte1(empresa->codigo);
  if (t == nullptr) {
    g_tabelas.push_back({codigo, nullptr, {}});
    // Taken again after push_back, which may move the elements of g_tabelas.
    t = &g_tabelas.back();
  }
  t->config = empresa->config;
  // The previous entries are freed when produtos goes out of scope, so pointers returned earlier
  // for this company must not be kept across a reload.
  t->produtos.swap(produtos);
  *quantidade = static_cast<uint32_t>(t->produtos.size());
  return t->produtos.empty() ? nullptr : t->produtos.data();
}

// Swapping with a temporary also releases the memory, which clear() need not do. Pointers returned
// by ProdutosCombustivel become invalid.
void LiberaProdutosCombustivel() { std::vector<TabelaEmpresa>().swap(g_tabelas); }

// codigo must come without leading zeros, as in the table. descricao needs room for 21 bytes and
// codigoRede for 5.
int BuscaProdutoCombustivel(ContextoRedecard *ctx, const char *codigo, char *descricao, char *codigoRede) {
  uint32_t n = 0;
  const RegProdutoCombustivel *p = ProdutosCombustivel(ctx, ctx->empresaAtual, &n);
  for (uint32_t i = 0; i < n; ++i) {
    if (strcmp(p[i].codigo, codigo) != 0) continue;
    if (descricao != nullptr) Copia(descricao, kMaxDescricao + 1, p[i].descricao, kMaxDescricao);
    if (codigoRede != nullptr) Copia(codigoRede, 5, p[i].codigoRede, 4);
    return 1;
  }
  return 0;
}

const RegRange *BuscaRangeFrota(const TabelasRedecard *tabelas, const char *cartao) {
  if (tabelas == nullptr || cartao == nullptr) return nullptr;
  char numero[RANGE_LIMITE_TAM + 1] = {};
  const size_t n = ContaPrefixoConjunto(cartao, RANGE_LIMITE_TAM, "0123456789");
  memcpy(numero, cartao, n);
  // With n = 0 both strncmp calls below would return 0 and any range would seem to hold the card.
  if (n == 0) return nullptr;
  for (uint32_t i = 0; i < tabelas->ranges.quantidade; ++i) {
    const RegRange *r = RangeTabela(&tabelas->ranges, i);
    // Bounds are compared as text over the digits the card has. For "606014" and the range
    // 6060140000 to 6060149999, six digits are compared, both bounds give "606014" and the range
    // holds the card.
    if (strncmp(r->texto + RANGE_INFERIOR, numero, n) > 0) continue;
    if (strncmp(r->texto + RANGE_SUPERIOR, numero, n) < 0) continue;
    const RegIssuer *issuer = BuscaIssuerTabelas(tabelas, r->texto + RANGE_ISSUER);
    // A range that holds the card but belongs to a non-fleet issuer does not end the search; a
    // later one may still qualify.
    if (FlagIssuer(issuer, ISSUER_FROTA)) return r;
  }
  return nullptr;
}

int MontaConsultaBinsCombustivel(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo) {
  static const char kFuncao[] = "MontaConsultaBinsCombustivel";
  EmpresaRedecard *e = ctx->empresaAtual;
  if (!FlagIssuer(ctx->issuerAtual, ISSUER_FROTA)) {
    AuditErroRedecard(kFuncao, "Voucher frota nao habilitado");
    return RecusaFrota(texto, codigo, "Operacao nao permitida");
  }
  // Only '0' refuses; any other value in this position lets the query go on.
  if (PosicaoTerminal(e->tabelas.terminal, 42) == '0') {
    AuditErroRedecard(kFuncao, "Voucher nao habilitado");
    return RecusaFrota(texto, codigo, "Operacao nao permitida");
  }
  uint32_t quantidade = 0;
  if (ProdutosCombustivel(ctx, e, &quantidade) == nullptr) {
    AuditErroRedecard(kFuncao, "Falta configurar produtos combustivel");
    return RecusaFrota(texto, codigo, "Falta config. produtos");
  }
  char bloco[TAM_BLOCO_CAPTURA + 1], flags[TAM_BLOCO_FLAGS + 1];
  // Clients older than VERSAO_PDV_ATUAL receive both blocks as they are filled here, all '0'.
  memset(bloco, '0', TAM_BLOCO_CAPTURA);
  bloco[TAM_BLOCO_CAPTURA] = '\0';
  memset(flags, '0', 10);
  flags[10] = '\0';
  char lista[kTamLista] = {};
  const bool atual = ctx->dados.versao >= VERSAO_PDV_ATUAL;
  if (atual) {
    MontaBlocoCaptura(ctx, CAPTURA_FROTA_ATUAL, q, bloco, texto, codigo);
    const char t41 = PosicaoTerminal(e->tabelas.terminal, 41), t49 = PosicaoTerminal(e->tabelas.terminal, 49);
    // A '\0' would end the flag text early, so the '0' already there is kept.
    if (t41 != '\0') flags[0] = t41;
    if (t49 != '\0') flags[8] = t49;
    if (bloco[40] == '1' && PosicaoIssuer(ctx->issuerAtual, ISSUER_CVV_INDICADOR) == '0')
      AcrescentaItemLista(lista, sizeof lista, "CSEG:2");
  }
  // Cleared before the reply is built and again after sending or refusing, so that no region is
  // carried from one reply to another.
  LimpaRegioesMascara();
  uint32_t p = MontaRespostaConsultaBins(ctx, '1', bloco, flags);
  QD_MemWipe(bloco, sizeof bloco);
  int grupoB = 0;
  p = AcrescentaChavesConsultaBin(ctx, q, p, &grupoB);
  if (atual) {
    AcrescentaItemLista(lista, sizeof lista, "FUELCTRL:1;TCARTAO:6;PRODQ:1;");
    if (!q->l0500) p += MontaCampoChavesDados(ctx, p);
  }
  if (lista[0] != '\0') p = AcrescentaItemBin(ctx, p, '5', lista);
  if (const char *prodc = BuscaCampoPdv("PRODC:", ctx->areas.requisicao)) {
    const uint32_t antes = p;
    p = MontaCamposFrotaPdv(ctx, p, prodc);
    // An unchanged position means that no product was added. The reply is already partly built, so
    // it is wiped before refusing.
    if (p == antes) {
      LimpaRegioesMascara();
      QD_MemWipe(ctx->areas.resposta, sizeof ctx->areas.resposta);
      AuditErroRedecard(kFuncao, "Produto inexistente");
      return RecusaFrota(texto, codigo, "Produto frota inexistente");
    }
  }
  EnviaMensagemPdvLimpa(ctx->areas.resposta, static_cast<uint16_t>(p));
  LimpaRegioesMascara();
  return 1;
}

uint32_t MontaCamposFrotaPdv(ContextoRedecard *ctx, uint32_t posicao, const char *prodc) {
  std::string prodx = "PRODX:";
  bool terceiro = false;
  size_t lidos = 0;
  const char *p = prodc;
  int produtos = 0;
  // The limit counts non-empty items, including those whose code is not in the table.
  while (*p != '\0' && lidos < MAX_PRODUTOS_PRODC) {
    const size_t n = strcspn(p, ";");
    const std::string item(p, n);
    p += n;
    if (*p == ';') ++p;
    if (item.empty()) continue;
    ++lidos;
    // code, a field that is skipped, quantity, rest
    std::string campos[4];
    size_t k = 0, inicio = 0;
    for (; k < 4; ++k) {
      // The fourth field takes all the remaining text, commas included. Fields that the item lacks
      // stay empty: "5" fills only campos[0].
      const size_t v = k < 3 ? item.find(',', inicio) : std::string::npos;
      campos[k] = item.substr(inicio, v == std::string::npos ? std::string::npos : v - inicio);
      if (v == std::string::npos) break;
      inicio = v + 1;
    }
    char codigo[24];
    // Brings the code to the table's form: "007" becomes "7".
    snprintf(codigo, sizeof codigo, "%ld", strtol(campos[0].c_str(), nullptr, 10));
    char descricao[kMaxDescricao + 1] = {}, rede[5] = {};
    if (!BuscaProdutoCombustivel(ctx, codigo, descricao, rede)) continue;
    const std::string &quantidade = campos[2];
    char elemento[128];
    if (!quantidade.empty() && quantidade.size() <= 11)
      snprintf(elemento, sizeof elemento, "Id=%s,d=%s,q=%s,TC=1", codigo, descricao, quantidade.c_str());
    else
      snprintf(elemento, sizeof elemento, "Id=%s,d=%s,TC=1", codigo, descricao);
    prodx += elemento;
    // Network codes starting with "03" or "04" get two prompts, the others three. With "0101" the
    // element ends in ",p[0]=001,p[1]=002,p[2]=003<#>"; with "0301" it stops at p[1].
    const bool tres = strncmp(rede, "03", 2) != 0 && strncmp(rede, "04", 2) != 0;
    // One product that needs the third prompt is enough to have it defined in the 'Q' item, which
    // is shared by all products.
    terceiro = terceiro || tres;
    for (int i = 0; i < (tres ? 3 : 2); ++i) {
      snprintf(elemento, sizeof elemento, ",p[%d]=%03d", i, i + 1);
      prodx += elemento;
    }
    prodx += "<#>";
    ++produtos;
  }
  if (produtos == 0) return posicao;
  char q[160];
  // The numbers 001, 002 and 003 are those the p[] entries refer to. The identifiers 1111, 1110
  // and 1112 are the ones BuscaParametroFrota recognises in the answers, so both places must
  // change together.
  int n = snprintf(q, sizeof q, "038%03d,%s,Cod.Veiculo,0,0,8,N#%03d,%s,Cod.Condutor:,0,0,8,N#", 1, "1111", 2, "1110");
  if (terceiro) snprintf(q + n, sizeof q - static_cast<size_t>(n), "%03d,%s,Kilometragem,0,1,10,N#", 3, "1112");
  const uint32_t antes = posicao;
  posicao = AcrescentaItemBin(ctx, posicao, 'Q', q);
  // The 5 is the header written by EscreveLongo, and 0xFFFE leaves room for the type byte in the
  // 16-bit length. Returning antes makes the caller treat the reply as having no product.
  if (posicao == antes || posicao + prodx.size() + 5 > TAM_AREA_RESPOSTA || prodx.size() > 0xFFFE) return antes;
  EscreveLongo(ctx->areas.resposta + posicao, '5', prodx.data(), prodx.size());
  posicao += static_cast<uint32_t>(prodx.size() + 5);
  FechaRespostaBin(ctx, posicao);
  return posicao;
}

int ObtemParametroConsultaProduto(ContextoRedecard *ctx, char *texto, char *codigo) {
  static const char kFuncao[] = "ObtemParametroConsultaProduto";
  // Set before the checks, so a refused request also carries this code.
  ctx->dados.codigoTrn = 23;
  const char *fuel = BuscaCampoPdv("FUELCTRL:", ctx->areas.requisicao);
  if (fuel == nullptr || strcmp(fuel, "1") != 0) {
    AuditErroRedecard(kFuncao, "Falta Fuelctrl:1");
    return RecusaFrota(texto, codigo, "Dados invalidos");
  }
  uint32_t n = 0;
  const RegProdutoCombustivel *p = ProdutosCombustivel(ctx, ctx->empresaAtual, &n);
  if (p == nullptr) {
    AuditErroRedecard(kFuncao, "Falta configurar produtos combustivel");
    return RecusaFrota(texto, codigo, "Falta config. produtos");
  }
  std::string prodx = "PRODX:";
  // A product with code "7" and description "Gasolina" gives "Id=7,d=Gasolina<#>". No prompts are
  // listed in this reply.
  for (uint32_t i = 0; i < n; ++i) prodx += std::string("Id=") + p[i].codigo + ",d=" + p[i].descricao + "<#>";
  uint8_t *s = ctx->areas.resposta;
  uint32_t t = MontaRespostaCabecalho(ctx->areas.requisicao, s, 0, "Transacao Ok");
  t = AcrescentaItemBin(ctx, t, '5', "PRODQ:1");
  if (t + prodx.size() + 5 > TAM_AREA_RESPOSTA) prodx.resize(TAM_AREA_RESPOSTA - t - 5);
  EscreveLongo(s + t, '5', prodx.data(), prodx.size());
  t += static_cast<uint32_t>(prodx.size() + 5);
  FechaRespostaBin(ctx, t);
  EnviaMensagemPdvLimpa(s, static_cast<uint16_t>(t));
  return 1;
}

int BuscaParametroFrota(ContextoRedecard *ctx, char *texto) {
  static const char kFuncao[] = "BuscaParametroFrota";
  const char *prodx = BuscaCampoPdv("PRODX:", ctx->areas.requisicao);
  if (prodx == nullptr) return RecusaFrota(texto, nullptr, "Produto frota invalido");
  uint32_t n = 0;
  if (ProdutosCombustivel(ctx, ctx->empresaAtual, &n) == nullptr) {
    AuditErroRedecard(kFuncao, "Falta configurar produtos combustivel");
    return RecusaFrota(texto, nullptr, "Falta config. produtos");
  }
  // The record is not cleared here, and an answer missing from the request leaves its field as it
  // was. It must therefore be cleared before this call, or the final checks would accept an old
  // value.
  DadosFrota *f = DadosFrotaAtual();
  char codigo[TAM_CAMPO_COMBUSTIVEL];
  if (!ValorProdx(prodx, "Id=", codigo, 20)) return RecusaFrota(texto, nullptr, "Produto frota invalido");
  RemoveCaracteresIniciais(codigo, '0');
  if (!BuscaProdutoCombustivel(ctx, codigo, f->descricao, f->codigoRede))
    return RecusaFrota(texto, nullptr, "Produto frota invalido");
  // Network codes starting with "01" or "02" require both the quantity and the mileage.
  const bool exigeQuantidade = f->codigoRede[0] == '0' && (f->codigoRede[1] == '1' || f->codigoRede[1] == '2');
  if (exigeQuantidade) ValorProdx(prodx, "q=", f->quantidade, 7);
  for (int i = 0; i < 3; ++i) {
    char tag[24], id[8], valor[24];
    snprintf(tag, sizeof tag, "Res[%d].id=", i);
    // Answers are numbered from 0 without gaps; the first missing index ends the reading.
    if (!ValorProdx(prodx, tag, id, 4)) break;
    // This tag cannot match "Res[0].id=", where a '.' follows the bracket.
    // "Res[0].id=1112,Res[0]=45210" therefore stores "45210" in quilometragem.
    snprintf(tag, sizeof tag, "Res[%d]=", i);
    ValorProdx(prodx, tag, valor, 20);
    if (strcmp(id, "1111") == 0) Copia(f->veiculo, sizeof f->veiculo, valor, 8);
    else if (strcmp(id, "1110") == 0) Copia(f->condutor, sizeof f->condutor, valor, 8);
    else if (strcmp(id, "1112") == 0) Copia(f->quilometragem, sizeof f->quilometragem, valor, 10);
    else return RecusaFrota(texto, nullptr, "Produto frota invalido");
  }
  if (exigeQuantidade && f->quantidade[0] == '\0') return RecusaFrota(texto, nullptr, "Exige litragem");
  // Checked only after the loop, because the mileage may come in any of the three answers.
  if (exigeQuantidade && f->quilometragem[0] == '\0') return RecusaFrota(texto, nullptr, "Exige quilometragem");
  return 1;
}

}  // namespace redecard
