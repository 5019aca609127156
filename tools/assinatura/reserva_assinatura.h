/* The room a plug-in leaves for its signature block: 352 bytes of a fixed text that the signing
 * tool looks for and overwrites with the block. A library gets it by defining, in any of its
 * sources,
 *   RESERVA_ASSINATURA_DEFINE
 * The text is 11 repetitions of a 32-character line. */
#ifndef MORVO_RESERVA_ASSINATURA_H
#define MORVO_RESERVA_ASSINATURA_H

#define RESERVA_ASSINATURA_TAM 352
#define RESERVA_ASSINATURA_LINHA "<Reserva do bloco de assinatura>"
#define RESERVA_ASSINATURA_TEXTO                                                              \
  RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA                  \
      RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA              \
          RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA          \
              RESERVA_ASSINATURA_LINHA RESERVA_ASSINATURA_LINHA

/* Kept by the linker (used) and visible, so that no build option drops it. */
#define RESERVA_ASSINATURA_DEFINE                                                             \
  extern "C" __attribute__((used, visibility("default")))                                   \
  const char ReservaBlocoAssinatura[RESERVA_ASSINATURA_TAM + 1] = RESERVA_ASSINATURA_TEXTO;

#endif
