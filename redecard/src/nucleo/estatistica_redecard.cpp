// estatistica_redecard: statistics lines (see estatistica_redecard.h).
#include "estatistica_redecard.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qd_file.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

const char *Texto(const char *t) { return t != nullptr ? t : ""; }

// "MMDD" as "DD/MM"; "hhmmss" as "hh:mm:ss"; a shorter text stays as given.
void FormataData(const char *mmdd, char saida[8]) {
  // The input holds the month first, so the day comes from positions 2 and 3: "0315" becomes
  // "15/03".
  if (strlen(mmdd) >= 4) snprintf(saida, 8, "%c%c/%c%c", mmdd[2], mmdd[3], mmdd[0], mmdd[1]);
  else snprintf(saida, 8, "%s", mmdd);
}

void FormataHora(const char *hhmmss, char saida[12]) {
  if (strlen(hhmmss) >= 6)
    snprintf(saida, 12, "%c%c:%c%c:%c%c", hhmmss[0], hhmmss[1], hhmmss[2], hhmmss[3], hhmmss[4],
             hhmmss[5]);
  else snprintf(saida, 12, "%s", hhmmss);
}

// The remainders by 100 keep each number at two digits, so both texts fit their buffers. tm_mon
// counts from 0, hence the + 1.
void Agora(const struct tm &t, char data[8], char hora[12]) {
  snprintf(data, 8, "%02u/%02u", static_cast<unsigned>(t.tm_mday) % 100u,
           static_cast<unsigned>(t.tm_mon + 1) % 100u);
  snprintf(hora, 12, "%02u:%02u:%02u", static_cast<unsigned>(t.tm_hour) % 100u,
           static_cast<unsigned>(t.tm_min) % 100u, static_cast<unsigned>(t.tm_sec) % 100u);
}

}  // namespace

int GravaEstatistica(int32_t habilitada, const char *mti, const char *nsu, const char *data,
                     const char *hora, const char *status) {
  if (habilitada == 0) return 0;
  mti = Texto(mti);
  char dataReq[8] = "", horaReq[12] = "", dataResp[8] = "", horaResp[12] = "";
  snprintf(dataReq, sizeof dataReq, "%.7s", Texto(data));
  snprintf(horaReq, sizeof horaReq, "%.11s", Texto(hora));
  // Without a date neither text is formatted, so the time keeps the raw copy made above, cut to 11
  // characters.
  if (Texto(data)[0] != '\0') {
    FormataData(data, dataReq);
    FormataHora(Texto(hora), horaReq);
  }
  struct tm agora;
  // One clock reading serves the times and the file name, so a line written at midnight cannot
  // carry one day and land in another day's file.
  QD_RelogioLocal(&agora);
  // The length test guards mti[3]. For "0202" the answer texts stay empty and the field widths in
  // the line turn them into blanks.
  if (strlen(mti) >= 4 && mti[3] == '2') {
    // a confirmation: no answer awaited
  } else if (strcmp(mti, "0420") == 0) {
    Agora(agora, dataReq, horaReq);
  } else {
    Agora(agora, dataResp, horaResp);
  }

  char caminho[64];
  snprintf(caminho, sizeof caminho, "/morvo/./estatist/%04u%02u%02u.%03d",
           static_cast<unsigned>(agora.tm_year + 1900) % 10000u,
           static_cast<unsigned>(agora.tm_mon + 1), static_cast<unsigned>(agora.tm_mday),
           REDE_REDECARD);
  QD_FILE *arquivo = nullptr;
  // With OPEN_EXISTING a day without a file ends at the return below, before a line is built.
  QD_STATUS rc = QD_FileOpen(&arquivo, PathRelativoRaiz(caminho),
                             QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_WRITE, nullptr);
  if (rc != 0) return rc;
  char linha[256];
  int n = snprintf(linha, sizeof linha, "%4s;%6s;%5s;%8s;%5s;%8s;%1s;\n", mti, Texto(nsu),
                   dataReq, horaReq, dataResp, horaResp, Texto(status));
  // On a cut line snprintf returns the length it wanted, not the length stored; n is brought back
  // to the stored text so the write does not read beyond linha.
  if (n < 0 || static_cast<size_t>(n) >= sizeof linha) n = static_cast<int>(strlen(linha));
  int64_t fim = 0;
  rc = QD_FileSeek(&arquivo, &fim, 0, SEEK_END);
  uint32_t escrito = 0;
  if (rc == 0) rc = QD_FileWrite(&arquivo, &escrito, linha, static_cast<uint32_t>(n));
  // Closed even after a failed seek or write. The earlier error is the one returned; the close
  // status counts only when both succeeded.
  QD_STATUS fecha = QD_FileClose(&arquivo);
  return rc != 0 ? rc : fecha;
}

}  // namespace redecard
