// Helpers of the module-link, reply-path and start-up tests: a product root with its own IPC
// directory, the manager's state as after start-up, operator messages as texts, PDV messages
// built field by field and the module's side of a queue.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit.h"
#include "configuracao.h"
#include "fila.h"
#include "link_modulo.h"
#include "morvo_test_files.h"
#include "pdv_layout.h"
#include "plat_mailslot.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "tab_pdvs.h"

namespace link_test {

// ---- Manager state ------------------------------------------------------------------------

// The manager as after start-up: the default configuration and version texts, no network flags,
// the default services, its operator and audit reports, re-entry off.
inline void IniciaEstadoGerente() {
  InicializaConfiguracao();
  MontaTextosVersao();
  LimpaTodasFlagsRede();
  RestauraServicosTilbex();
  InstalaRelatoTilbex();
  DefineReentradaAtiva(0);
}

// ---- Product root ----------------------------------------------------------------------------

// A scratch root (MORVO_DIR) with bin/, config/, tmp/ and its own IPC directory
// (MORVO_IPC_DIR); the working directory is bin/ while it lives, so "../config" is the root's.
class RaizLink {
 public:
  RaizLink() {
    ipc_ = raiz_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    for (const char *d : {"bin", "config", "tmp", "audit"}) mkdir((raiz_ / d).c_str(), 0755);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
    char atual[4096];
    if (getcwd(atual, sizeof atual) != nullptr) anterior_ = atual;
    if (chdir((raiz_ / "bin").c_str()) != 0) anterior_.clear();
  }
  ~RaizLink() {
    if (!anterior_.empty() && chdir(anterior_.c_str()) != 0) anterior_.clear();
    unsetenv("MORVO_IPC_DIR");
  }
  RaizLink(const RaizLink &) = delete;
  RaizLink &operator=(const RaizLink &) = delete;
  std::string operator/(const std::string &nome) const { return raiz_ / nome; }
  const std::string &caminho() const { return raiz_.path(); }
  const std::string &ipc() const { return ipc_; }

  // The texts of the operator message files dropped so far, in file-name order.
  std::vector<std::string> Mensagens() const {
    std::vector<std::string> textos;
    for (const std::string &nome : morvo_test::List(raiz_ / "tmp")) {
      if (nome.rfind("arq_", 0) != 0) continue;
      std::string bytes = morvo_test::ReadFile(raiz_ / ("tmp/" + nome));
      if (bytes.size() < 8) continue;
      std::string texto = bytes.substr(8);
      texto = texto.substr(0, texto.find('\0'));
      textos.push_back(texto);
    }
    return textos;
  }
  int ContaMensagens(const std::string &inicio) const {
    int n = 0;
    for (const std::string &t : Mensagens())
      if (t.rfind(inicio, 0) == 0) ++n;
    return n;
  }

 private:
  morvo_test::ScratchRoot raiz_;
  std::string ipc_;
  std::string anterior_;
};

// ---- PDV messages ---------------------------------------------------------------------------

// A request: header, then the fields each ended by NUL.
inline std::vector<uint8_t> Requisicao(uint16_t versao, uint8_t tipo, uint8_t codigo,
                                       const char *terminal, const char *empresa,
                                       const std::vector<std::string> &campos) {
  std::vector<uint8_t> m(PDV_TAM_HEADER, 0);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  PdvDefineVersao(h, versao);
  h->tipo_msg = tipo;
  h->Codigo_trn = codigo;
  memcpy(h->terminal, terminal, PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, empresa, PDV_TAM_EMPRESA);
  for (const std::string &c : campos) {
    m.insert(m.end(), c.begin(), c.end());
    m.push_back(0);
  }
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(m.data()),
                    static_cast<uint16_t>(m.size() - PDV_TAM_HEADER));
  return m;
}

// A module's reply element: [16-bit number][header][items].
struct Item {
  uint8_t tipo;
  std::string dados;
};
inline std::vector<uint8_t> Elemento(uint8_t resultado, uint8_t codigo, const char *terminal,
                                     const char *empresa, const std::vector<Item> &itens,
                                     uint16_t numero = 1) {
  std::vector<uint8_t> e(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER, 0);
  QD_PutUInt16Le(e.data(), numero);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(e.data() + 2);
  PdvDefineVersao(h, 0x0205);
  h->tipo_msg = resultado;
  h->Codigo_trn = codigo;
  memcpy(h->terminal, terminal, PDV_TAM_TERMINAL);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, empresa, PDV_TAM_EMPRESA);
  for (const Item &i : itens) {
    e.push_back(static_cast<uint8_t>(i.dados.size() + 1));
    e.push_back(i.tipo);
    e.insert(e.end(), i.dados.begin(), i.dados.end());
  }
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(e.data() + 2),
                    static_cast<uint16_t>(e.size() - PDV_TAM_PREFIXO_ELEMENTO - PDV_TAM_HEADER));
  return e;
}

// The items of a reply's data area, by type, in order.
inline std::vector<Item> Itens(const uint8_t *dados, size_t tam) {
  std::vector<Item> itens;
  ItemPdvInfo info;
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &info); pos += info.tamanho)
    itens.push_back({info.tipo, std::string(reinterpret_cast<const char *>(dados + info.conteudo),
                                            info.tam_conteudo)});
  return itens;
}

// ---- Module side ------------------------------------------------------------------------------

// A queue the test reads as the module would (its request queue, its re-entry reply queue), by
// the name the manager uses ("\\queues\\pdvwr.7d"); reads wait at most a given time.
class FilaModulo {
 public:
  explicit FilaModulo(const std::string &nome) : nome_(nome) { Cria(); }
  ~FilaModulo() { Fecha(); }
  FilaModulo(const FilaModulo &) = delete;
  FilaModulo &operator=(const FilaModulo &) = delete;
  bool Cria() {
    if (slot_ == nullptr)
      PLAT_MailslotCreate(&slot_, (std::string(TLX_PREFIXO_FILA) + nome_).c_str());
    return slot_ != nullptr;
  }
  void Fecha() {
    PLAT_MailslotClose(slot_);
    slot_ = nullptr;
  }
  // The next message, or empty when none came within `ms`.
  std::vector<uint8_t> Le(int ms = 2000) {
    if (slot_ == nullptr || PLAT_MailslotWait(slot_, nullptr, ms) != 0) return {};
    std::vector<uint8_t> m(PLAT_MAILSLOT_MSG_MAX);
    size_t n = 0;
    if (PLAT_MailslotReceive(slot_, m.data(), m.size(), &n) != 0) return {};
    m.resize(n);
    return m;
  }

 private:
  std::string nome_;
  PLAT_MAILSLOT *slot_ = nullptr;
};

// ---- The slot-table semaphore ----------------------------------------------------------------

// Whether another thread takes the slot-table semaphore within 10 s. The thread is detached:
// were the semaphore held for good, it would wait for it, and nobody for the thread.
inline bool TabelaPdvsLivre() {
  auto obtida = std::make_shared<std::promise<void>>();
  std::future<void> f = obtida->get_future();
  std::thread([obtida] {
    ObtemSemaforoTabPdvs();
    LiberaSemaforoTabPdvs();
    obtida->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace link_test
