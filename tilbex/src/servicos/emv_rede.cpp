// One network of a consolidated variant: see emv_rede.h.
#include "emv_rede.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "emv_comum.h"

namespace {

// What one network adds while it is being built.
struct Rede {
  // Borrowed for the call. The image, the route table and its count are reached through it and are
  // changed in place.
  const ParametrosRedeEmv *p;
  char secao_aid[24], secao_ext[32], secao_key[24], secao_rev[24], nome[12];
  // The first hash covers AIDs, CA keys and revocations in the order they are written, the second
  // only the contactless extensions. Both must be initialised before the first record.
  uint8_t hash[EMV_TAM_HASH], hash_ctls[EMV_TAM_HASH];
  int aids = 0;                   // AIDs written
  bool extensoes = false;
  std::vector<std::string> aids_03;  // AIDs of the kept "03" records, for the CA keys
};

// Writes an AID record (and its extension) under the next key; false when the network already
// has the most AIDs a variant holds.
bool IncluiAid(Rede &r, std::string registro, const char *extensao) {
  if (r.aids >= EMV_MAX_AIDS_REDE) {
    AuditaTabelaEmv("AID desprezado: limite da rede", r.nome, registro.c_str());
    return false;
  }
  char chave[EMV_TAM_CHAVE];
  ChaveEmv(chave, ++r.aids);
  // Renumbering comes before the write and the hash, so both see the new number: the fifth AID
  // kept carries "05" in positions 7-8 whatever its number in the source file.
  RenumeraRegistroEmv(registro.data(), chave);
  IncluiChaveIniMemoria(r.p->imagem, r.secao_aid, chave, registro.c_str());
  AcumulaHashTabelaEmv(1, registro.c_str(), r.hash);
  if (extensao != nullptr) {
    IncluiChaveIniMemoria(r.p->imagem, r.secao_ext, chave, extensao);
    AcumulaHashTabelaEmv(0, extensao, r.hash_ctls);
    r.extensoes = true;
  }
  // The two characters at offset 60 need a record of at least 62. The AIDs gathered here later
  // select the CA keys and revocations.
  if (registro.size() >= 62 && registro.compare(60, 2, "03") == 0) {
    char aid[33];
    AidDoRegistroEmv(aid, registro.c_str());
    r.aids_03.emplace_back(aid);
  }
  return true;
}

// Decides whether the network keeps an "03" AID record (slot type '1').
bool Roteia(Rede &r, const char *aid, int32_t tamanho) {
  const ParametrosRedeEmv &p = *r.p;
  const RotaAid *rota = ProcuraRotaAid(p.rotas, *p.quantidade_rotas, aid, tamanho);
  // Stays -1 while no network is found for the AID, becomes 0 for a route that opens with network
  // 0, and otherwise names the network that takes the AID.
  int32_t quem = -1;
  bool embutida = false;
  if (rota != nullptr) {
    if (rota->redes[0] == 0) {
      quem = 0;
    } else {
      for (int32_t k = 0; k < rota->quantidade; ++k) {
        // In the plain variant only the first network named processes the AID.
        if (rota->redes[k] == p.rede && (p.variante != 0 || k == 0)) {
          quem = p.rede;
          break;
        }
      }
    }
  }
  if (rota == nullptr && quem < 0) {
    quem = RotaAidEmbutida(aid);
    embutida = quem >= 0;
  }
  // With a route of networks 5 then 125, the plain variant keeps the AID for 5 and refuses it for
  // 125, whose quem stays -1; in the other variants both are matched by the loop.
  if (p.variante == 0 && ((quem > 0 && quem != p.rede) || (quem < 0 && rota != nullptr))) {
    AuditaTabelaEmv("Entrada desprezada", r.nome, aid);
    return false;
  }
  // In the new layout a network without priority is refused when quem is 0 or another network, and
  // also when the built-in table named this very network. A quem of -1 passes.
  if (p.layout_novo && quem >= 0 && (quem != p.rede || embutida) && !p.prioritaria) {
    AuditaTabelaEmv("Entrada desprezada por configuracao", r.nome, aid);
    return false;
  }
  if (rota == nullptr) {
    AuditaTabelaEmv("Nao encontrou tabela dinamica", r.nome, aid);
    // Later networks of the list find the AID taken.
    if (*p.quantidade_rotas < EMV_MAX_ROTAS && tamanho > 0) {
      RotaAid &nova = p.rotas[(*p.quantidade_rotas)++];
      memset(&nova, 0, sizeof nova);
      nova.tamanho = tamanho;
      memcpy(nova.prefixo, aid, static_cast<size_t>(tamanho));
      nova.quantidade = 1;
      nova.redes[0] = p.rede;
      // With -1 the default contactless network applies when this AID is met again.
      nova.rede_ctls = -1;
    }
  }
  return true;
}

void LeAids(Rede &r, const IniEmvLido *arquivo) {
  const ParametrosRedeEmv &p = *r.p;
  for (int k = 1;; ++k) {
    char chave[EMV_TAM_CHAVE];
    ChaveEmv(chave, k);
    const char *registro = ValorIniEmv(arquivo, "Aid", chave);
    // The first missing number ends the list, so a file with "01", "02" and "04" gives two
    // records. A file that could not be opened reads as empty and ends at once.
    if (registro[0] == '\0') break;
    const char *extensao = ValorIniEmv(arquivo, "AidExtCtls", chave);
    char aid[33];
    int32_t tamanho = AidDoRegistroEmv(aid, registro);
    // A contactless network set in the route beats the default. The extension is kept only when
    // contactless is on and this network is the chosen one; a negative choice admits any network.
    int32_t ctls = p.rede_ctls_padrao;
    const RotaAid *rota = ProcuraRotaAid(p.rotas, *p.quantidade_rotas, aid, tamanho);
    if (rota != nullptr && rota->rede_ctls >= 0) ctls = rota->rede_ctls;
    bool com_extensao = p.habilita_ctls && extensao[0] != '\0' && (ctls < 0 || ctls == p.rede);
    bool eh_03 = strlen(registro) >= 62 && strncmp(registro + 60, "03", 2) == 0;
    if (eh_03 && p.tipo_slot == '1' && !Roteia(r, aid, tamanho)) continue;
    IncluiAid(r, registro, com_extensao ? extensao : nullptr);
  }
}

// Network 5 also carries the one AID of network 51's file, unless a route names that AID.
void IncluiAidRede51(Rede &r) {
  const ParametrosRedeEmv &p = *r.p;
  char caminho[TLX_TAM_DIRETORIO];
  ArquivoRedeEmv(caminho, p.diretorio, 51);
  IniEmvLido *arquivo = AbreIniEmv(caminho);
  // Copied into a string because the value dies when the file is closed.
  std::string registro = ValorIniEmv(arquivo, "Aid", "01");
  FechaIniEmv(arquivo);
  if (registro.empty()) return;
  char aid[33];
  int32_t tamanho = AidDoRegistroEmv(aid, registro.c_str());
  if (ProcuraRotaAid(p.rotas, *p.quantidade_rotas, aid, tamanho) != nullptr) return;
  if (*p.quantidade_rotas < EMV_MAX_ROTAS && tamanho > 0) {
    RotaAid &nova = p.rotas[(*p.quantidade_rotas)++];
    memset(&nova, 0, sizeof nova);
    nova.tamanho = tamanho;
    memcpy(nova.prefixo, aid, static_cast<size_t>(tamanho));
    nova.quantidade = 1;
    nova.redes[0] = 5;
    nova.rede_ctls = -1;
  }
  IncluiAid(r, registro, nullptr);
}

// Copies the CA keys or revocations whose RID begins a kept "03" AID (all of them when the
// slot type is not '1'), renumbered; `tipo` 2 or 3 for the hash.
void CopiaChaves(Rede &r, const IniEmvLido *arquivo, const char *origem, const char *destino,
                 int tipo) {
  // Here k numbers the source and numero the copy, so skipped records leave no gap: if 02 of three
  // does not match, 03 is written as 02. Under slot type '1' with no kept "03" AID, nothing is
  // copied.
  int numero = 0;
  for (int k = 1;; ++k) {
    char chave[EMV_TAM_CHAVE];
    ChaveEmv(chave, k);
    std::string registro = ValorIniEmv(arquivo, origem, chave);
    if (registro.empty()) break;
    if (r.p->tipo_slot == '1') {
      bool casa = false;
      for (const std::string &aid : r.aids_03) casa = casa || RidCasaAidEmv(registro.c_str(), aid.c_str());
      if (!casa) continue;
    }
    ChaveEmv(chave, ++numero);
    RenumeraRegistroEmv(registro.data(), chave);
    IncluiChaveIniMemoria(r.p->imagem, destino, chave, registro.c_str());
    AcumulaHashTabelaEmv(tipo, registro.c_str(), r.hash);
  }
}

int EscreveHashes(Rede &r) {
  const ParametrosRedeEmv &p = *r.p;
  char texto[EMV_TAM_HASH_TEXTO + 1];
  char slot[2] = {p.tipo_slot, '\0'};
  int bits = 0;
  FormataHashTabelaEmv(texto, r.hash);
  IncluiChaveIniMemoria(p.imagem, "Hash", r.nome, texto);
  IncluiChaveIniMemoria(p.imagem, "TipoSlot", r.nome, slot);
  // A null earlier hash compares as empty, so a network new to the file counts as changed.
  if (strcmp(texto, p.hash_atual != nullptr ? p.hash_atual : "") != 0) bits |= EMV_MUDOU_TABELA;
  if (r.extensoes) {
    FormataHashTabelaEmv(texto, r.hash_ctls);
    IncluiChaveIniMemoria(p.imagem, "HashExtCtls", r.nome, texto);
    if (p.ctls_presente != nullptr) *p.ctls_presente = 1;
    if (strcmp(texto, p.hash_ctls_atual != nullptr ? p.hash_ctls_atual : "") != 0)
      bits |= EMV_MUDOU_CTLS;
  }
  return bits;
}

}  // namespace

extern "C" int ProcessaParametrosEmv(const ParametrosRedeEmv *p) {
  if (p == nullptr || p->imagem == nullptr || p->diretorio == nullptr || p->rotas == nullptr ||
      p->quantidade_rotas == nullptr)
    return 0;
  Rede r;
  r.p = p;
  snprintf(r.nome, sizeof r.nome, "%04d", p->rede);
  snprintf(r.secao_aid, sizeof r.secao_aid, "Aid_%s", r.nome);
  snprintf(r.secao_ext, sizeof r.secao_ext, "AidExtCtls_%s", r.nome);
  snprintf(r.secao_key, sizeof r.secao_key, "CaKey_%s", r.nome);
  snprintf(r.secao_rev, sizeof r.secao_rev, "CaRev_%s", r.nome);
  IniciaHashTabelaEmv(r.hash);
  IniciaHashTabelaEmv(r.hash_ctls);

  char caminho[TLX_TAM_DIRETORIO];
  ArquivoRedeEmv(caminho, p->diretorio, p->rede);
  IniEmvLido *arquivo = AbreIniEmv(caminho);
  // The AIDs come first, since their count decides on placeholders and the kept "03" ones filter
  // the keys below.
  LeAids(r, arquivo);
  if (p->rede == 5) IncluiAidRede51(r);

  const char *adquirente = CodigoAdquirenteEmv(p->rede);
  int bits = 0;
  if (r.aids == 0) {
    FechaIniEmv(arquivo);
    // Given an acquirer code, networks 194, 5 and 125 get placeholders whenever they have no AID,
    // another network only if it had a hash before. Returning 0 here adds nothing of the network
    // to the image.
    bool propria = p->rede == 194 || p->rede == 5 || p->rede == 125;
    bool tinha = p->hash_atual != nullptr && p->hash_atual[0] != '\0';
    if (adquirente == nullptr || (!propria && !tinha)) return 0;
    // The PIN pad holds one dummy AID per acquirer, so its table of the network is replaced.
    IncluiMarcadoresEmv(p->imagem, r.nome, adquirente, r.hash);
    return EscreveHashes(r) & EMV_MUDOU_TABELA;
  }
  CopiaChaves(r, arquivo, "CaKey", r.secao_key, 2);
  CopiaChaves(r, arquivo, "CaRev", r.secao_rev, 3);
  FechaIniEmv(arquivo);
  bits = EscreveHashes(r);
  return bits;
}
