// tabredes: the driver's network table (see tabredes.h).
#include "tabredes.h"

#include <string.h>

#include "main.h"
#include "raiz_produto.h"

BM_COMUNIC TabelaRedes;
ROTA_IF TabelaRotas[LINKOR_MAX_IF];

extern "C" int LeTabelaRedes(void) {
  return BM_ComunicLeArquivo(&TabelaRedes, PathRelativoRaiz(BM_COMUNIC_CAMINHO), nullptr);
}

extern "C" int RedeDoIF(int codigoIF) { return BM_ComunicRedeDoIF(&TabelaRedes, codigoIF); }

extern "C" int ObtemTipoComunicacao(int *tipoDriver) {
  int tipo = 0;
  const uint8_t *rede = BM_ComunicProcura(&TabelaRedes, BM_COMUNIC_REDE, 1, RedeLinkor);
  int resultado = 0;
  if (rede == nullptr) {
    resultado = 3;
  } else {
    CanalLinkor = BM_ComunicPalavra(rede, 2);
    CodigoIFLinkor = BM_ComunicIFDaRede(&TabelaRedes, RedeLinkor);
    const uint8_t *canal = BM_ComunicProcura(&TabelaRedes, BM_COMUNIC_CANAL, 1, CanalLinkor);
    const int comunicacao = canal != nullptr ? BM_ComunicPalavra(canal, 3) : -1;
    if (comunicacao == 1)
      tipo = DRIVER_X25_EICON;
    else if (comunicacao == 4)
      tipo = DRIVER_X25_NETOPEN;
    else if (comunicacao >= 0 && comunicacao <= 7)
      tipo = DRIVER_TCPIP;
    else
      resultado = 10;  // no channel record, or a type no driver speaks
  }
  if (tipoDriver != nullptr) *tipoDriver = tipo;
  return resultado;
}

extern "C" void LimpaTabelaRotas(void) {
  for (ROTA_IF &r : TabelaRotas) {
    memset(&r, 0, sizeof r);
    r.codigoIF = -1;
    r.rede = -1;
  }
}

extern "C" int DefineRotaIF(const uint8_t *registro) {
  const int codigoIF = BM_ComunicPalavra(registro, 1);
  if (codigoIF < 0 || codigoIF >= LINKOR_MAX_IF) return 22;
  ROTA_IF &r = TabelaRotas[codigoIF];
  r.codigoIF = codigoIF;
  r.rede = BM_ComunicPalavra(registro, 2);
  r.temPreambulo = BM_ComunicPalavra(registro, 3);
  memcpy(r.preambulo, registro + 8, 5);  // at most 5 characters, always terminated here
  r.preambulo[5] = '\0';
  return 0;
}

extern "C" int RotaExiste(int codigoIF) {
  return codigoIF >= 0 && codigoIF < LINKOR_MAX_IF && TabelaRotas[codigoIF].rede != -1;
}
