// limpeza_redecard: old control files (see limpeza_redecard.h).
#include "limpeza_redecard.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "controle_redecard.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

constexpr uint32_t kPausaEntradaMs = 100;

// Each entry of the listing that passes the pattern, by name.
template <typename F>
void ParaCadaEntrada(const std::string &diretorio, const char *padrao, F trata) {
  QD_DIR *listagem = nullptr;
  // A directory that cannot be opened or filtered counts as empty, and an entry whose stat fails
  // is skipped; the caller is not told of either.
  if (QD_DirOpen(&listagem, diretorio.c_str()) != 0) return;
  if (QD_DirSetFilter(&listagem, QD_DIRFILTER_WILDCARD, padrao) == 0) {
    while (QD_DirRead(&listagem) == 0) {
      QD_STAT st;
      memset(&st, 0, sizeof st);
      if (QD_DirStat(&listagem, &st, QD_STAT_FRESH | QD_STAT_NAME) == 0) trata(st.name);
    }
  }
  QD_DirClose(&listagem);
}

}  // namespace

void DataDiasAtras(int32_t dias, char saida[9]) {
  time_t quando = static_cast<time_t>(QD_RelogioSegundos() - static_cast<int64_t>(dias) * 86400);
  struct tm local;
  memset(&local, 0, sizeof local);
  // localtime_r fills this function's own struct, so time conversions in other threads cannot
  // disturb the result.
  localtime_r(&quando, &local);
  snprintf(saida, 9, "%04u%02u%02u", static_cast<unsigned>(local.tm_year + 1900) % 10000u,
           static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
}

int ComparaDataMMDD(const char *mmdd, const char *corte) {
  uint64_t mm = 0, dd = 0;
  LeDecimalFixo(mmdd, 2, &mm);
  LeDecimalFixo(mmdd + 2, 2, &dd);
  const int mes = static_cast<int>(mm), dia = static_cast<int>(dd);
  struct tm agora;
  QD_RelogioLocal(&agora);
  int ano = agora.tm_year + 1900;
  // In March 2024 "1230" becomes "20231230" and "0310" becomes "20240310". Only the month is
  // compared, so a later day of the current month keeps the current year.
  if (agora.tm_mon + 1 < mes) --ano;
  char data[16];
  snprintf(data, sizeof data, "%04d%02d%02d", ano % 10000, mes % 100, dia % 100);
  // Both texts are year, month and day at fixed width, so text order is date order; the cut-off
  // must have the same eight-digit form.
  const int c = strcmp(data, corte);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void ApagaControlesEmpresa(const char *empresa, const char *diretorio, const char *corte,
                           QD_MUTEX *mutexTransacao) {
  char codigo[9];
  snprintf(codigo, sizeof codigo, "%.8s", empresa);
  char padrao[16];
  snprintf(padrao, sizeof padrao, "rsf_*.%03d", REDE_REDECARD);
  const std::string base = diretorio;
  ParaCadaEntrada(base, padrao, [&](const char *nome) {
    const char *ultimo = nome;
    for (const char *p = nome; *p != '\0'; ++p)
      if (*p == '/' || *p == ':') ultimo = p + 1;
    // The name must carry no directory part: with one, ultimo would be shorter than nome and one
    // of the lengths would differ from 12. The twelve characters are "rsf_", four day digits and
    // the four-character ending, so "rsf_ab12.005" is passed over.
    if (strlen(nome) == 12 && strlen(ultimo) == 12 && SoDigitos(nome + 4, 4)) {
      const char mmdd[5] = {nome[4], nome[5], nome[6], nome[7], '\0'};
      // A file of the cut-off day itself is kept.
      if (ComparaDataMMDD(mmdd, corte) < 0) {
        // The store may hold the file open for a request of that day: closed first, so a later
        // request of the day opens (and creates) it again.
        if (mutexTransacao != nullptr) QD_MutexObjLock(mutexTransacao);
        FechaArqControle(codigo, mmdd);
        if (mutexTransacao != nullptr) QD_MutexObjUnlock(mutexTransacao);
        // Deleted after the mutex is released, so requests do not wait for the disk. The name is
        // appended directly, which is why the directory must end in '/'.
        ApagaArquivo((base + nome).c_str());
      }
    }
    QD_RelogioDorme(kPausaEntradaMs);
  });
}

void ApagaControlesAntigos(const char *corte, QD_MUTEX *mutexTransacao) {
  const std::string raiz = PathRelativoRaiz("/morvo/./log/controles/");
  ParaCadaEntrada(raiz, "????????", [&](const char *nome) {
    // Eight-character names are taken as company codes, and each one is both the store's key and
    // the directory name. The outer listing stays open while the company's own listing runs.
    if (strlen(nome) != 8) return;
    ApagaControlesEmpresa(nome, (raiz + nome + "/").c_str(), corte, mutexTransacao);
  });
}

}  // namespace redecard
