/* troca_nome: acquirer names in the receipt lines of module replies, for installations of a
 * multi-acquirer project ("/morvo/config/ProjetoMultiAdquirencia.ini" [ProjetoMultiAdquirencia]
 * ProjetoHabilitado "S"). The first character of the merchant code is its class; for each class
 * and network a fixed table gives the names to exchange (same lengths), and the product mark
 * "(Morvo)" is blanked in every reply of a merchant whose class has rows.
 *
 * Start-up installs TrocaNomeRede into its ServicosTilbex entry (InstalaTrocaNomeRede); the
 * delivery calls it for each module reply that gets the optional items when the switch is on.
 * The table is constant: no lock. */
#ifndef TILBEX_TROCA_NOME_H
#define TILBEX_TROCA_NOME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the 'I' items (receipt lines) of a reply in place: `elemento` holds the 16-bit
 * length word and the PDV message, `total` bytes; `rede` the replying network. Nothing for a
 * reply whose Codigo_trn is 0xFF, nor for a merchant class without rows. Otherwise each row of
 * the class and network replaces, in every 'I' item, the first occurrence of its name
 * (letters compared without regard to case); then the first "(Morvo)" of every 'I' item becomes
 * 7 blanks, and for networks 82 and 181 the first "SANTANDER" 9 blanks. Lengths never change. */
void TrocaNomeRede(uint8_t *elemento, uint32_t total, int32_t rede);

/* Puts TrocaNomeRede into its ServicosTilbex entry. */
void InstalaTrocaNomeRede(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_TROCA_NOME_H */
