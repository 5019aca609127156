/* The installation's two protected ini files and their keys. The keys are settings of the
 * product configuration, [Criptografia] of "/morvo/config/morvo.ini", whose defaults are the
 * keys installed files were made with. */
#ifndef BM_ARQUIVOS_INISEG_H
#define BM_ARQUIVOS_INISEG_H

#include <stdint.h>

#include "bm_iniseg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BM_INISEG_SETTINGS_PATH "/morvo/config/morvo.ini"
#define BM_INISEG_SETTINGS_SECTION "Criptografia"
#define BM_INISEG_COMUNICCNF_KEY_SETTING "ChaveComunicCnf"
#define BM_INISEG_COMUNICCNF_KEY_DEFAULT "40596172"
#define BM_INISEG_DEPARAPROD_KEY_SETTING "ChaveDeParaProd"
#define BM_INISEG_DEPARAPROD_KEY_DEFAULT "29031846"

#define BM_INISEG_COMUNICCNF_DIR "/morvo/./aplic.win"
#define BM_INISEG_COMUNICCNF_NAME "comuniccnf.bin"
#define BM_INISEG_DEPARAPROD_DIR "/morvo/./config"
#define BM_INISEG_DEPARAPROD_NAME "de_para_prodmorvo.bin"

/* The communication configuration "/morvo/./aplic.win/comuniccnf.bin". 1 with the handle, or 0
 * with a null handle (the caller then uses its defaults). The first argument is ignored. */
int32_t BM_IniSegAbreComunicCnf(void *ignored, BM_INISEG **handle);
/* The products mapping "/morvo/./config/de_para_prodmorvo.bin"; as above. */
int32_t BM_IniSegAbreDeParaProd(void *ignored, BM_INISEG **handle);

#ifdef __cplusplus
}
#endif

#endif
