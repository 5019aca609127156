// Recharge-service tables, their Q048 items and the recharge-operator list: see redes_recarga.h.

#include "redes_recarga.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "audit_campos.h"
#include "empresas_abertas.h"
#include "entrega.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "quadro_servicos.h"
#include "resposta_pdv.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "tab_pdvs.h"

namespace {

constexpr char kSubCodigo[] = "048";
constexpr size_t kTamSubCodigo = 3;
constexpr size_t kPosSeparador = RECARGA_TAM_HASH;        // ':' after the node hash
// A node costs 22 characters besides its service text. TamanhoQ048 adds this up and MontaTextoQ048
// writes the same pieces without checking bounds, so the two must change together.
constexpr size_t kTamNoQ048 = 3 + 1 + RECARGA_TAM_HASH + 1 + 1;  // "%03u:" hash ':' ... ';'
constexpr size_t kTamItemVersao = 17;
constexpr size_t kTamCabecaLongo = 4;                      // [1]['X'][16-bit length]
constexpr size_t kTamNoLista = 3 + 2;                      // network, operator count
constexpr size_t kTamOperadora = sizeof(RegOperadoraRecarga);

// Letters start at 10: 'A' is 65, less 55. DigitoHex is the inverse for values 0 to 15.
int ValorHex(char c) {
  const int v = static_cast<unsigned char>(c);
  return v <= '9' ? v - '0' : v - ('A' - 10);
}

char DigitoHex(int v) { return static_cast<char>(v <= 9 ? v + '0' : v + ('A' - 10)); }

// Length 0 is valid because it asks for a removal. Other items need at least one byte after the
// ':', which also keeps the length subtraction in AplicaRedeRecarga from going below zero.
bool ItemValido(const uint8_t *dados, size_t tamanho) {
  return tamanho == 0 || (dados != nullptr && tamanho > RECARGA_TAM_HASH + 1 &&
                          dados[kPosSeparador] == ':');
}

// The link that points at the network's node (the list head or a node's proximo), or null.
NoRedeRecarga **ProcuraElo(TabRedesRecarga *t, uint16_t rede) {
  // Returning the link rather than the node lets callers unlink or replace a node without treating
  // the list head apart.
  for (NoRedeRecarga **elo = &t->redes; *elo != nullptr; elo = &(*elo)->proximo)
    if ((*elo)->rede == rede) return elo;
  return nullptr;
}

size_t TamServicos(const NoRedeRecarga *no) {
  return no->servicos != nullptr ? strlen(no->servicos) : 0;
}

// Bytes of the Q048 text with its NUL once the network's text has `tam_texto` characters.
size_t TamanhoQ048(const TabRedesRecarga *t, uint16_t rede, size_t tam_texto) {
  // The updated network is counted with its future text, whether or not it has a node yet, and the
  // loop skips its present text. A table left with one network of 10 characters needs 17 + 22 + 10
  // + 1 = 50 bytes.
  size_t n = RECARGA_TAM_HASH + 1 + kTamNoQ048 + tam_texto + 1;
  for (const NoRedeRecarga *no = t->redes; no != nullptr; no = no->proximo)
    if (no->rede != rede) n += kTamNoQ048 + TamServicos(no);
  return n;
}

// Writes the Q048 text into the table's buffer, which the caller made large enough.
void MontaTextoQ048(TabRedesRecarga *t) {
  // A table that has had no successful update may have no buffer yet, as when the first push is a
  // removal.
  if (t->texto_q048 == nullptr) return;
  char *p = t->texto_q048;
  p[0] = '\0';
  // An empty table gives an empty text, not a lone hash and ':'.
  if (t->hash[0] == '\0' || t->redes == nullptr) return;
  memcpy(p, t->hash, RECARGA_TAM_HASH);
  p += RECARGA_TAM_HASH;
  *p++ = ':';
  for (const NoRedeRecarga *no = t->redes; no != nullptr; no = no->proximo) {
    char rede[4];
    // The modulo keeps the number to three digits, so the terminator still fits rede[4]; network
    // 1190 would be written as "190".
    snprintf(rede, sizeof rede, "%03u", static_cast<unsigned>(no->rede % 1000u));
    memcpy(p, rede, 3);
    p += 3;
    *p++ = ':';
    memcpy(p, no->hash, RECARGA_TAM_HASH);
    p += RECARGA_TAM_HASH;
    *p++ = ':';
    const size_t n = TamServicos(no);
    memcpy(p, no->servicos, n);
    p += n;
    *p++ = ';';
  }
  *p = '\0';
}

// Removing a network the table lacks counts as applied, so a repeated removal returns 0 and leaves
// the table as it was.
int RemoveRede(TabRedesRecarga *t, uint16_t rede) {
  NoRedeRecarga **elo = ProcuraElo(t, rede);
  if (elo == nullptr) return 0;
  NoRedeRecarga *morto = *elo;
  *elo = morto->proximo;
  // XORing the dead node's hash in a second time cancels it. When no node remains the hash is
  // emptied instead, since the XOR would leave sixteen '0' characters, and an empty hash is what
  // marks an empty table. This has to come before morto is freed.
  if (t->redes == nullptr)
    t->hash[0] = '\0';
  else
    CombinaHashRecarga(t->hash, morto->hash);
  LiberaMemoria(morto->servicos);
  LiberaMemoria(morto);
  MontaTextoQ048(t);  // only shrinks
  return 0;
}

void AtualizaEDescarrega(TabRedesRecarga *t, int32_t rede, const uint8_t *dados, size_t tamanho,
                         const char *empresa) {
  // The result is not looked at: after ENOMEM the dump call still runs, with the table unchanged.
  AplicaRedeRecarga(t, rede, dados, tamanho);
  GravaDumpRedesRecarga(RECARGA_TITULO_DUMP, t, empresa);
}

}  // namespace

extern "C" {

// XOR is its own inverse, so the same call adds a node's hash to the table hash and takes it out
// again. For one digit, '5' with 'F' is 5 ^ 15 = 10, written 'A'; 'A' with 'F' gives '5' back.
void CombinaHashRecarga(char hash[RECARGA_TAM_HASH], const char outro[RECARGA_TAM_HASH]) {
  for (size_t i = 0; i < RECARGA_TAM_HASH; ++i)
    hash[i] = DigitoHex((ValorHex(hash[i]) ^ ValorHex(outro[i])) & 0xFF);
}

int AplicaRedeRecarga(TabRedesRecarga *tabela, int32_t rede, const uint8_t *dados,
                      size_t tamanho) {
  if (tabela == nullptr || !ItemValido(dados, tamanho)) return EINVAL;
  // Nodes are keyed by 16 bits, so the number is narrowed once here and the search, the size count
  // and the new node use the same value.
  const uint16_t numero = static_cast<uint16_t>(rede);
  if (tamanho == 0) return RemoveRede(tabela, numero);

  const char *hash = reinterpret_cast<const char *>(dados);
  const char *texto = hash + RECARGA_TAM_HASH + 1;
  // The item need not end in NUL; the search stops at the item's end, 17 bytes less than its
  // length.
  const size_t tam_texto = strnlen(texto, tamanho - RECARGA_TAM_HASH - 1);
  NoRedeRecarga **elo = ProcuraElo(tabela, numero);
  NoRedeRecarga *atual = elo != nullptr ? *elo : nullptr;

  // Everything the update needs is had before the table changes.
  const bool precisa_no = atual == nullptr || tam_texto > TamServicos(atual);
  // This is the size after the update, so the buffer can be replaced before any node is touched.
  const size_t preciso = TamanhoQ048(tabela, numero, tam_texto);
  // A negative capacity is taken as 0; cast directly to size_t it would look enormous and no
  // buffer would be allocated.
  const bool precisa_q048 = preciso > static_cast<size_t>(std::max(tabela->capacidade_q048, 0));
  NoRedeRecarga *novo = nullptr;
  char *novo_texto = nullptr;
  // A node is reused when the new text is no longer than the one it holds. The room is judged by
  // the present text, not by the block's size: after texts of 20 and then 5 characters, one of 10
  // gets a new node.
  if (precisa_no) {
    novo = static_cast<NoRedeRecarga *>(AlocaMemoria(sizeof(NoRedeRecarga)));
    novo_texto = static_cast<char *>(AlocaMemoria(tam_texto + 1));
  }
  char *novo_q048 = nullptr;
  int32_t nova_capacidade = tabela->capacidade_q048;
  if (precisa_q048) {
    // Rounds up to the next step: 50 bytes give 256, and exactly 256 give 512.
    nova_capacidade = static_cast<int32_t>((preciso / RECARGA_PASSO_Q048 + 1) * RECARGA_PASSO_Q048);
    novo_q048 = static_cast<char *>(AlocaMemoria(static_cast<size_t>(nova_capacidade)));
  }
  // One failed allocation gives back whatever was obtained, and the table is still as it was.
  if ((precisa_no && (novo == nullptr || novo_texto == nullptr)) ||
      (precisa_q048 && novo_q048 == nullptr)) {
    LiberaMemoria(novo);
    LiberaMemoria(novo_texto);
    LiberaMemoria(novo_q048);
    return ENOMEM;
  }

  if (atual != nullptr) {
    // The old hash leaves the table hash while the node still holds it; further down the node is
    // either freed or given the new hash.
    CombinaHashRecarga(tabela->hash, atual->hash);
    if (novo != nullptr) {  // a longer text: a new node in the old one's place
      // The new node takes over the old one's place, so the order of networks in the Q048 text
      // does not change.
      novo->proximo = atual->proximo;
      *elo = novo;
      LiberaMemoria(atual->servicos);
      LiberaMemoria(atual);
    }
  } else {
    // A new network goes to the end of the list, after the networks already in the text.
    NoRedeRecarga **fim = &tabela->redes;
    while (*fim != nullptr) fim = &(*fim)->proximo;
    *fim = novo;
  }
  NoRedeRecarga *no = novo != nullptr ? novo : atual;
  // A reused node already has its number and a text block large enough for the copy below.
  if (novo != nullptr) {
    no->rede = numero;
    no->servicos = novo_texto;
  }
  memcpy(no->hash, hash, RECARGA_TAM_HASH);
  no->hash[RECARGA_TAM_HASH] = '\0';
  memcpy(no->servicos, texto, tam_texto);
  no->servicos[tam_texto] = '\0';
  // The first node's hash is copied, because an empty table hash has no digits to XOR with. When a
  // lone node is updated, the XOR above has left sixteen '0' characters, and combining the new
  // hash with them gives that hash itself.
  if (atual == nullptr && tabela->redes == no) {
    memcpy(tabela->hash, no->hash, sizeof tabela->hash);
  } else {
    CombinaHashRecarga(tabela->hash, no->hash);
  }
  // The old buffer can go before the new one is filled, since the text is rebuilt from the nodes
  // and not from the previous text.
  if (novo_q048 != nullptr) {
    LiberaMemoria(tabela->texto_q048);
    tabela->texto_q048 = novo_q048;
    tabela->capacidade_q048 = nova_capacidade;
  }
  MontaTextoQ048(tabela);
  return 0;
}

void AtualizaRedesRecarga(int32_t rede, const char *empresa, const uint8_t *dados,
                          size_t tamanho) {
  assert(SemaforoRoteamentoPossuido());
  if (empresa == nullptr || !ItemValido(dados, tamanho)) return;
  // One leading '*' is enough to select all tables. They are updated one by one, so a lack of
  // memory in one does not stop the others or undo those already done.
  if (empresa[0] == '*') {
    AtualizaEDescarrega(&TabRedesRecargaPadrao, rede, dados, tamanho, EMPRESA_GLOBAL);
    for (int32_t i = 0; i < nEmpresasAbertas; ++i) {
      TabEmpresaAberta &e = TabEmpresasAbertas[i];
      AtualizaEDescarrega(&e.redes_recarga, rede, dados, tamanho, e.empresa);
    }
    return;
  }
  // A push for a merchant that is not open is dropped; no table is created for it.
  TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  if (e != nullptr) AtualizaEDescarrega(&e->redes_recarga, rede, dados, tamanho, e->empresa);
}

size_t IncluiItemRedesRecarga(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *) {
  // The merchant code is read from the reply's own header, so the length prefix and a full header
  // must already be there. Otherwise the reply is left alone and the capacity comes back
  // unchanged.
  if (buffer == nullptr || *buffer == nullptr || total == nullptr ||
      *total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER)
    return capacidade;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(*buffer + PDV_TAM_PREFIXO_ELEMENTO);
  char empresa[PDV_TAM_EMPRESA + 1];
  memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
  empresa[PDV_TAM_EMPRESA] = '\0';
  // The semaphore stays held until the item is written, because texto points into the table's own
  // buffer, which an update may free.
  ObtemSemaforoRoteamento();
  const TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  if (e != nullptr) {
    const char *texto = e->redes_recarga.texto_q048;
    const size_t n = texto != nullptr ? strlen(texto) : 0;
    capacidade = IncluiItemPdvPartes(buffer, total, capacidade, 'Q', kSubCodigo, kTamSubCodigo,
                                     texto, n);
  }
  LiberaSemaforoRoteamento();
  return capacidade;
}

// With no hash the item is still added, carrying just its "048" sub-code.
size_t IncluiItemHashRecarga(uint8_t **buffer, uint32_t *total, size_t capacidade,
                             const char *hash) {
  const size_t n = hash != nullptr && hash[0] != '\0' ? RECARGA_TAM_HASH : 0;
  return IncluiItemPdvPartes(buffer, total, capacidade, 'Q', kSubCodigo, kTamSubCodigo, hash, n);
}

int TrataConsultaConcessionarias(uint8_t *msg, int32_t tamanho, int32_t, RegPdv *pdv) {
  if (msg == nullptr || pdv == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  // The extra room beyond the answer's limit is for EnviaRespostaServico, which is given the full
  // capacity.
  const size_t capacidade = RECARGA_MAX_RESPOSTA + RESPOSTA_FOLGA_ENVIO;
  uint8_t *b = static_cast<uint8_t *>(AlocaMemoria(capacidade));
  if (b == nullptr) {
    RespondePdvItens(255, msg, pdv, 1, 'D', RECARGA_TEXTO_SEM_LISTA,
                     static_cast<int>(sizeof RECARGA_TEXTO_SEM_LISTA - 1));
    return 1;
  }
  // The answer starts from the request's header, keeping the fields not set below; tipo_msg
  // becomes 0, the result for success.
  memcpy(b + PDV_TAM_PREFIXO_ELEMENTO, msg, PDV_TAM_HEADER);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(b + PDV_TAM_PREFIXO_ELEMENTO);
  h->tipo_msg = 0;
  char empresa[PDV_TAM_EMPRESA + 1];
  memcpy(empresa, h->empresa, PDV_TAM_EMPRESA);
  empresa[PDV_TAM_EMPRESA] = '\0';

  // [1]['X'][16-bit length]['C'][node count][node records], then room for the 'v' item.
  const size_t item = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  const size_t inicio_dados = item + kTamCabecaLongo + 1;
  // Nodes stop short of the maximum by the 17 bytes of the version item, which is appended last.
  const size_t limite = RECARGA_MAX_RESPOSTA - kTamItemVersao;
  // Skips the two digits of the node count, known once both lists have been walked.
  size_t p = inicio_dados + 2;
  int32_t nos = 0, existentes = 0, nos_omitidos = 0, operadoras_omitidas = 0;
  ObtemSemaforoRoteamento();
  const TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
  const RegRedeCelular *listas[] = {ListaRedesCelularPadrao, e != nullptr ? e->redes_celular : nullptr};
  for (const RegRedeCelular *lista : listas) {
    for (const RegRedeCelular *no = lista; no != nullptr; no = no->proximo) {
      ++existentes;
      // The count is written in two digits, so a node's operators beyond 99 are cut and counted as
      // omitted.
      const int32_t k = std::min<int32_t>(no->QtdeOperadoras, RECARGA_MAX_CONTAGEM);
      const size_t tam = kTamNoLista + static_cast<size_t>(k) * kTamOperadora;
      // The walk goes on after a node that does not fit: a later, smaller one may still go in, and
      // the omitted totals need all of them. A node with 3 operators takes 5 + 3 * 23 = 74 bytes.
      if (nos >= RECARGA_MAX_CONTAGEM || p + tam > limite) {
        ++nos_omitidos;
        operadoras_omitidas += no->QtdeOperadoras;
        continue;
      }
      operadoras_omitidas += no->QtdeOperadoras - k;
      char *d = reinterpret_cast<char *>(b + p);
      FormataCampoNumerico(d, no->RedeAutorizadora, 3);
      FormataCampoNumerico(d + 3, k, 2);
      if (k > 0) memcpy(d + kTamNoLista, no->operadoras, static_cast<size_t>(k) * kTamOperadora);
      p += tam;
      ++nos;
    }
  }
  // The operator records have been copied into the answer by now, so building the rest and sending
  // it do not hold up table updates.
  LiberaSemaforoRoteamento();

  // Tests the nodes found, not those written. The message buffer is not needed for the error
  // answer, which is built from the request.
  if (existentes == 0) {
    LiberaMemoria(b);
    RespondePdvItens(255, msg, pdv, 1, 'D', RECARGA_TEXTO_SEM_LISTA,
                     static_cast<int>(sizeof RECARGA_TEXTO_SEM_LISTA - 1));
    return 1;
  }
  FormataCampoNumerico(reinterpret_cast<char *>(b + inicio_dados), nos, 2);
  b[item] = 1;
  b[item + 1] = 'X';
  // The item's length counts the 'C' as well as the data. One node with 3 operators gives 2 + 74 =
  // 76 bytes of data and a length of 77; the header's data size is then 4 + 77 = 81.
  QD_PutUInt16Le(b + item + 2, static_cast<uint16_t>(p - inicio_dados + 1));
  b[item + kTamCabecaLongo] = 'C';
  uint32_t total = static_cast<uint32_t>(p);
  PdvDefineTamDados(h, static_cast<uint16_t>(p - item));
  QD_PutUInt16Le(b, static_cast<uint16_t>(p - PDV_TAM_PREFIXO_ELEMENTO));
  // Appended after the lengths above are set for the message so far; total goes by address and is
  // what gets sent.
  IncluiItemVersao(b, &total, static_cast<uint32_t>(capacidade));
  if (nos_omitidos > 0 || operadoras_omitidas > 0) {
    static const char kOrigem[] = "TrataConsultaConcessionarias";
    char texto[128];
    const int n = snprintf(texto, sizeof texto,
                           "Lista de operadoras reduzida: %d redes e %d operadoras omitidas",
                           nos_omitidos, operadoras_omitidas);
    GravaAuditCampos(RECARGA_EVENTO_OMITIDOS, kOrigem, static_cast<int>(sizeof kOrigem - 1),
                     empresa, static_cast<int>(strlen(empresa)), texto, n,
                     static_cast<const void *>(nullptr));
  }
  EnviaRespostaServico(pdv, b, total, capacidade);
  LiberaMemoria(b);
  return 1;
}

// Until this runs, the three entries of ServicosTilbex do not point here. AplicaRedeRecarga and
// IncluiItemHashRecarga are not put in the table.
void InstalaRedesRecarga(void) {
  ServicosTilbex.AtualizaRedesRecarga = AtualizaRedesRecarga;
  ServicosTilbex.IncluiItemRedesRecarga = IncluiItemRedesRecarga;
  ServicosTilbex.TrataConsultaConcessionarias = TrataConsultaConcessionarias;
}

}  // extern "C"
