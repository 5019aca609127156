// vigia_ini: settings files read from the cache and looked at once a second (see the
// header).
#include "vigia_ini.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"

namespace {

// The watched files by path, with the stamp of the content the cache may hold.
std::mutex g_m;
std::map<std::string, QD_INIFILE_STAMP, std::less<>> g_vigiados;

}  // namespace

QD_STATUS VigiaArquivoIni(const char *caminho) {
  std::lock_guard<std::mutex> trava(g_m);
  if (g_vigiados.find(std::string_view(caminho)) != g_vigiados.end()) return 0;
  QD_INIFILE_STAMP estampa{};
  QD_STATUS st = QD_InifileStampOfPath(&estampa, caminho);
  if (st == 0) st = QD_InifileConfigurePath(caminho, QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_OFF);
  // A copy loaded before the stamp was taken could be older than it.
  if (st == 0) st = QD_InifileCacheForget(caminho);
  if (st == 0) {
    try {
      g_vigiados.emplace(caminho, estampa);
      return 0;
    } catch (const std::bad_alloc &) {
      st = QD_ENOMEM;
    }
  }
  QD_InifileConfigurePath(caminho, QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_OPTION_DROP);
  return st;
}

void ConfereArquivosIni() {
  std::lock_guard<std::mutex> trava(g_m);
  for (auto &[caminho, visto] : g_vigiados) {
    QD_INIFILE_STAMP agora{};
    if (QD_InifileStampOfPath(&agora, caminho.c_str()) != 0 || QD_InifileStampEqual(&agora, &visto))
      continue;
    if (QD_InifileCacheForget(caminho.c_str()) == 0) visto = agora;
  }
}
