// Helpers of the transaction-log and mirror-log tests: a product root for the whole test
// program, local times for the fake clock, a log directory and record layouts per test, and a
// recorder of the framework's operator messages and audit records.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "basico_test_util.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "qd_inifile.h"
#include "qd_trace.h"
#include "tracebasico.h"

namespace nbl_teste {

// One product root for the test program: the mirror setting is read once per process.
inline basico_test::ScratchRoot &Raiz() {
  static basico_test::ScratchRoot raiz(true);
  static bool pronta = [] {
    basico_test::MakeDir(raiz / "config");
    basico_test::MakeDir(raiz / "audit");
    basico_test::MakeDir(raiz / "tmp");
    return true;
  }();
  (void)pronta;
  return raiz;
}

inline void Ini(const std::string &arquivo, const char *secao, const char *chave,
                const char *valor) {
  QD_InifileWriteString(secao, chave, valor, (Raiz() / ("config/" + arquivo)).c_str());
}

// ---- Clock -------------------------------------------------------------------------------------

// Local time of a date and time.
inline int64_t Instante(int ano, int mes, int dia, int hora, int min = 0, int seg = 0) {
  return morvo_test::LocalEpoch(ano, mes, dia, hora, min, seg);
}

// ---- Log of the running test ------------------------------------------------------------------

// A fresh log directory for the running test, "<prefixo><test name>" under the root, set as the
// logs' path; the mirror log on. The test holds a fake clock, through which the retry pauses
// sleep at once.
inline std::string PreparaLogDoTeste(const char *prefixo) {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = Raiz() / (std::string(prefixo) + info->name());
  basico_test::RemoveTree(dir);
  basico_test::MakeDir(dir);
  Ini("conflog.ini", "Log", "PathLogsMorvo", dir.c_str());
  Ini("morvo.ini", "EspelhoLog", "GeraEspelhoLog", "1");
  return dir;
}

// Closes the log.
inline void EncerraLogDoTeste() { EncerraLog(); }

inline int TodoRegistroTemComplemento(const void *) { return 1; }

// A log of network 5 with "dat" records of `tam` bytes whose field at off_prot (tam_prot bytes)
// is protected.
inline T_ESTRUTURA_LOG EstruturaLog(uint32_t flags, uint32_t tam, uint32_t off_prot,
                                    uint32_t tam_prot) {
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = flags;
  e.extensao = "dat";
  e.tamRegistro = tam;
  e.rede = 5;
  e.offsetProtegido = off_prot;
  e.tamProtegido = tam_prot;
  return e;
}

// Gives every record of the log a "cpl" complement of tam_compl bytes, linked at off_link.
inline void ComComplemento(T_ESTRUTURA_LOG *e, uint32_t tam_compl, uint32_t off_link) {
  e->extComplemento = "cpl";
  e->tamComplemento = tam_compl;
  e->offsetLink = off_link;
  e->temComplemento = TodoRegistroTemComplemento;
}

// ---- Recorder ----------------------------------------------------------------------------------

struct Audit {
  uint8_t tipo;
  std::string dados;
};

class Gravador {
 public:
  Gravador() {
    self() = this;
    QD_TraceHandlerConfigure(&handler_, "nbibllog_teste", QD_TRACE_HMODE_INSERT | QD_TRACE_HMODE_FRONT);
  }
  ~Gravador() {
    QD_TraceHandlerConfigure(&handler_, "nbibllog_teste", QD_TRACE_HMODE_REMOVE);
    self() = nullptr;
  }
  std::vector<std::string> Mensagens() {
    std::lock_guard<std::mutex> g(m_);
    return mensagens_;
  }
  std::vector<Audit> Audits() {
    std::lock_guard<std::mutex> g(m_);
    return audits_;
  }
  bool Contem(const std::string &texto) {
    for (const std::string &m : Mensagens())
      if (m.find(texto) != std::string::npos) return true;
    return false;
  }
  void Limpa() {
    std::lock_guard<std::mutex> g(m_);
    mensagens_.clear();
    audits_.clear();
  }

 private:
  static Gravador *&self() {
    static Gravador *s = nullptr;
    return s;
  }
  static QD_STATUS Trata(QD_TRACEMSG *r, QD_TRACE_HANDLER *) {
    Gravador *g = self();
    if (g == nullptr) return 0;
    if (QD_TRACEMSG_EXT *e = QD_TraceExtFind(r, TRACE_ESCREVEMENSAGEM)) {
      auto *m = reinterpret_cast<TRACE_EXT_ESCREVEMENSAGEM *>(e);
      std::lock_guard<std::mutex> l(g->m_);
      g->mensagens_.push_back(m->texto != nullptr ? m->texto : "");
    } else if (QD_TRACEMSG_EXT *a = QD_TraceExtFind(r, TRACE_GRAVAAUDIT)) {
      auto *x = reinterpret_cast<TRACE_EXT_GRAVAAUDIT *>(a);
      std::lock_guard<std::mutex> l(g->m_);
      g->audits_.push_back(
          {x->tipo, std::string(static_cast<const char *>(x->dados), x->tamanho)});
    }
    return 0;
  }
  QD_TRACE_HANDLER handler_{Trata};
  std::mutex m_;
  std::vector<std::string> mensagens_;
  std::vector<Audit> audits_;
};

inline int64_t Tamanho(const std::string &caminho) {
  struct stat st;
  return stat(caminho.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Number of this process's descriptors open on the file.
inline int Descritores(const std::string &caminho) {
  char alvo[PATH_MAX];
  if (realpath(caminho.c_str(), alvo) == nullptr) return 0;
  int n = 0;
  for (const std::string &fd : basico_test::List("/proc/self/fd")) {
    std::string link = "/proc/self/fd/" + fd;
    char buf[PATH_MAX];
    ssize_t k = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (k <= 0) continue;
    buf[k] = '\0';
    if (strcmp(buf, alvo) == 0) n++;
  }
  return n;
}

}  // namespace nbl_teste
