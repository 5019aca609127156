/* eco: the echo test that keeps the host connections of networks 3, 53 and 223 alive: the
 * driver's own network-management request (0800), its schedule, and the recognition of the
 * host's answer (0810), which is dropped instead of going to a module. One echo state serves
 * every connection of the driver. */
#ifndef LINKOR_ECO_H
#define LINKOR_ECO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ECO_TAM_MAXIMO 89u
#define ECO_ESPERA_MS 30000
#define ECO_MAX_SEM_RESPOSTA 4 /* the next due echo closes the connection */
#define ECO_SEQ_MINIMA 980000
#define ECO_SEQ_REINICIO 989999

/* Results of AgendaEco. */
#define ECO_NADA 0
#define ECO_ENVIA 1
#define ECO_FECHA 2

/* Selects the network's entry, seeds the sequence number, runs the reload once. */
void IniciaEco(int rede);
/* 1 when the driver's network has an echo entry. */
int EcoExiste(void);
/* Whether a settled connection goes to the echo state (modoPrimario: primary mode flags). */
int EcoDesejado(int modoPrimario);
/* 1 when the entry is scheduled while operating. */
int EcoAgendado(void);
int EcoLigado(void);
/* State 3: ECO_NADA, ECO_ENVIA (go to state 20) or ECO_FECHA. Runs the reload when due. An echo
 * of direct TCP/IP only is never due when the primary mode flags lack direct TCP/IP, nor before
 * a connection's settling set its timer; network 3's unset timer is due at once. */
int AgendaEco(int modoPrimario);
void ReiniciaTempoEco(int segundos);
void RecarregaEcoRedecard(void);
/* Builds the next echo into buffer (at least ECO_TAM_MAXIMO bytes): its length, 0 when the
 * switch is off or there is no entry. Marks the echo outstanding. */
uint32_t MontaEco(uint8_t *buffer);
/* An answer from the host (after its EBCDIC conversion): 1 when it must be dropped. */
int TrataRespostaEco(const uint8_t *msg, uint32_t tamanho);
/* The answer checks (tests). */
int RespostaEcoRede3(const uint8_t *msg, uint32_t tamanho);
int RespostaEco0810(const uint8_t *msg, uint32_t tamanho);
/* Sequence number and the state the tests look at. */
int SequenciaEco(void);
void DefineSequenciaEco(int valor);
int EcoPendente(void);
int64_t TimerEcoMs(void);

#ifdef __cplusplus
}
#endif

#endif
