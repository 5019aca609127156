/* bm_arquivos_iniseg: the installation's protected ini files, opened with their keys. */
#include "bm_arquivos_iniseg.h"

#include "qd_inifile.h"
#include "qd_mem.h"

namespace {

/* Reads the key setting (its default: the installed files' key) and opens the file. */
int32_t OpenWithKeySetting(const char *directory, const char *name, const char *setting,
                           const char *dflt, BM_INISEG **handle) {
  char key[64];
  QD_InifileGetString(BM_INISEG_SETTINGS_SECTION, setting, dflt, key, sizeof key,
                      BM_INISEG_SETTINGS_PATH);
  int32_t opened = BM_IniSegAbre(directory, name, key, handle);
  QD_MemWipe(key, sizeof key);
  return opened;
}

}  // namespace

extern "C" {

int32_t BM_IniSegAbreComunicCnf(void *ignored, BM_INISEG **handle) {
  (void)ignored;
  return OpenWithKeySetting(BM_INISEG_COMUNICCNF_DIR, BM_INISEG_COMUNICCNF_NAME,
                            BM_INISEG_COMUNICCNF_KEY_SETTING, BM_INISEG_COMUNICCNF_KEY_DEFAULT,
                            handle);
}

int32_t BM_IniSegAbreDeParaProd(void *ignored, BM_INISEG **handle) {
  (void)ignored;
  return OpenWithKeySetting(BM_INISEG_DEPARAPROD_DIR, BM_INISEG_DEPARAPROD_NAME,
                            BM_INISEG_DEPARAPROD_KEY_SETTING, BM_INISEG_DEPARAPROD_KEY_DEFAULT,
                            handle);
}

}  // extern "C"
