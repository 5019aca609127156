// The listing of the download directory kept between replies: see cache_telecarga.h.
#include "cache_telecarga.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "arquivos_sistema.h"
#include "plat_path.h"
#include "qd_relogio.h"

namespace {

constexpr const char *kDiretorioLogico = "/Morvo/Telecarga";
constexpr const char *kNomeDiretorio = "Telecarga";
constexpr unsigned kMascara =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_MTIME;

char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Dobrado(std::string_view nome) {
  std::string s(nome);
  for (char &c : s) c = Minuscula(c);
  return s;
}

// What identifies a state of a directory: a new inode or a new modification time means its
// entries may have changed; a new mode or owner, that it may no longer be searched.
struct Marca {
  uint64_t dispositivo = 0, inode = 0;
  int64_t segundos = 0;
  uint32_t nanos = 0;
  uint32_t modo = 0, dono = 0, grupo = 0;
  bool operator==(const Marca &o) const {
    return dispositivo == o.dispositivo && inode == o.inode && segundos == o.segundos &&
           nanos == o.nanos && modo == o.modo && dono == o.dono && grupo == o.grupo;
  }
};

// 0 with the mark of a directory; ENOENT when the path names nothing; ENOTDIR for another kind
// of entry; else the errno.
int MarcaDiretorio(const std::string &caminho, Marca *m) {
  struct statx st;
  int erro = EstadoCaminhoExato(caminho.c_str(), kMascara, &st);
  if (erro != 0) return erro;
  if ((st.stx_mask & kMascara) != kMascara) return ENOTSUP;
  if (!S_ISDIR(st.stx_mode)) return ENOTDIR;
  m->dispositivo = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  m->inode = st.stx_ino;
  m->segundos = st.stx_mtime.tv_sec;
  m->nanos = st.stx_mtime.tv_nsec;
  m->modo = st.stx_mode;
  m->dono = st.stx_uid;
  m->grupo = st.stx_gid;
  return 0;
}

// Whether a mark read at or after `agora` (nanoseconds) names a state old enough that any later
// change must give the directory a different modification time.
bool Antiga(const Marca &m, int64_t agora) {
  const int64_t mtime = m.segundos * 1000000000LL + m.nanos;
  return agora - mtime >= static_cast<int64_t>(CACHE_TELECARGA_JANELA_MS) * 1000000LL;
}

enum Tipo { kRegular, kOutro, kPerguntar };

struct Entrada {
  std::string dobrado, nome;
  Tipo tipo;
  bool operator<(const Entrada &o) const {
    return dobrado != o.dobrado ? dobrado < o.dobrado : nome < o.nome;
  }
};

struct Cache {
  std::mutex mutex;
  bool valido = false;  // trusted: the marks below decide on their own
  std::string raiz;     // the product root it was built under
  std::string diretorio, pai;
  bool exato = false;     // the directory matched by its own spelling
  bool presente = false;  // the directory existed
  Marca marca_diretorio, marca_pai;
  std::vector<Entrada> entradas;  // sorted by folded name, then name
};

Cache g_cache;

// Whether the trusted state still holds: one status call, two when the directory's name
// depends on the root's other entries.
bool Confere(const Cache &c) {
  Marca m;
  if (c.presente) {
    if (MarcaDiretorio(c.diretorio, &m) != 0 || !(m == c.marca_diretorio)) return false;
    if (c.exato) return true;
  }
  return MarcaDiretorio(c.pai, &m) == 0 && m == c.marca_pai;
}

// Takes the state afresh: 0, or the errno that leaves the answer to the path layer.
int Relista(Cache &c, const char *raiz) {
  c.valido = false;
  c.entradas.clear();
  c.raiz = raiz;
  // The clock is read before anything is looked at: a change made after the marks are read
  // then falls at least the window, less the time-stamp granularity, after a trusted mark.
  int64_t segundos = 0;
  int32_t nanos = 0;
  QD_RelogioAgora(&segundos, &nanos);
  const int64_t agora = segundos * 1000000000LL + nanos;

  // The root is marked before the directory's name is matched, so that an entry added to it
  // meanwhile changes its mark.
  char caminho[PLAT_PATH_MAX];
  c.pai = raiz;
  int erro = MarcaDiretorio(c.pai, &c.marca_pai);
  if (erro == 0) erro = PLAT_PathResolve(caminho, sizeof caminho, kDiretorioLogico);
  if (erro != 0) return erro;
  c.diretorio = caminho;
  const size_t barra = c.diretorio.rfind('/');
  if (barra == std::string::npos || c.diretorio.compare(0, barra, c.pai) != 0) return EXDEV;
  c.exato = c.diretorio.compare(barra + 1, std::string::npos, kNomeDiretorio) == 0;

  erro = MarcaDiretorio(c.diretorio, &c.marca_diretorio);
  c.presente = erro == 0;
  if (erro != 0 && erro != ENOENT) return erro;
  bool antiga = Antiga(c.marca_pai, agora);
  if (c.presente) {
    // A directory that may be read but not searched has entries the path layer cannot reach.
    erro = AcessoCaminhoExato(c.diretorio.c_str(), X_OK);
    if (erro != 0) return erro;
    DIR *d = nullptr;
    erro = AbreDiretorioExato(c.diretorio.c_str(), &d);
    if (erro != 0) return erro;
    for (;;) {
      errno = 0;
      const struct dirent *e = readdir(d);
      if (e == nullptr) break;
      const Tipo tipo = e->d_type == DT_REG                             ? kRegular
                        : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? kPerguntar
                                                                          : kOutro;
      c.entradas.push_back({Dobrado(e->d_name), e->d_name, tipo});
    }
    erro = errno;
    closedir(d);
    if (erro != 0) {
      c.entradas.clear();
      return erro;
    }
    std::sort(c.entradas.begin(), c.entradas.end());
    antiga = Antiga(c.marca_diretorio, agora) && (c.exato || antiga);
  }
  c.valido = antiga;
  return 0;
}

// The answer for one name from the state taken.
int Responde(const Cache &c, const char *nome) {
  if (!c.presente) return 0;
  const Entrada chave{Dobrado(nome), "", kOutro};
  auto it = std::lower_bound(c.entradas.begin(), c.entradas.end(), chave);
  const Entrada *achada = nullptr;
  for (auto i = it; i != c.entradas.end() && i->dobrado == chave.dobrado; ++i) {
    if (achada == nullptr) achada = &*i;  // the first in byte order
    if (i->nome == nome) {
      achada = &*i;
      break;
    }
  }
  if (achada == nullptr) return 0;
  return achada->tipo == kRegular ? 1 : achada->tipo == kOutro ? 0 : -1;
}

}  // namespace

extern "C" {

int TelecargaRegulares(const char *const *nomes, size_t quantidade, int *resultados) {
  if (nomes == nullptr || resultados == nullptr) return EINVAL;
  char raiz[PLAT_PATH_MAX];
  int erro = PLAT_PathGetRoot(raiz, sizeof raiz);
  if (erro != 0) return erro;
  if (strcmp(raiz, "/") == 0) raiz[0] = '\0';  // the directory is then "/Telecarga"

  std::lock_guard<std::mutex> guarda(g_cache.mutex);
  if (!g_cache.valido || g_cache.raiz != raiz || !Confere(g_cache)) {
    erro = Relista(g_cache, raiz);
    if (erro != 0) {
      g_cache.valido = false;
      return erro;
    }
  }
  for (size_t i = 0; i < quantidade; ++i) resultados[i] = Responde(g_cache, nomes[i]);
  return 0;
}

}  // extern "C"
