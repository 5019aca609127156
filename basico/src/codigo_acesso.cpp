/*
 * Turns a calendar date and a master number into a five-digit code by hashing their decimal text,
 * with no state kept between calls.
 */
#include "codigo_acesso.h"

#include <stdio.h>

#include "qd_byteorder.h"
#include "qd_md5.h"

extern "C" int32_t CalculaCodigoAcessoDiario(const struct tm *data, int32_t mestre) {
  // Zero lies outside the range of real codes.
  if (data == nullptr) return 0;
  char texto[48];
  // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
  const int n = snprintf(texto, sizeof texto, "%02d%02d%04d%d", data->tm_mday, data->tm_mon + 1,
                         data->tm_year + 1900, mestre);
  unsigned char md5[QD_MD5_DIGEST_SIZE];
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, texto, static_cast<size_t>(n));
  QD_Md5Final(md5, &ctx);
  return static_cast<int32_t>(10000u + QD_LoadUInt32Be(md5) % 90000u);
}
