/* texto_redecard: small text routines of receipts, tracks and amounts. No state.
 * Routines of the module that the framework already has, used as they are: packed bytes read
 * back as text (one final F dropped) BcdParaAscii; a text of digits only SoDigitosTexto; today
 * plus days as DDMMYYYY SomaDiasDataCompleta (null date); right-justifying with '0' in place
 * AlinhaTexto (auxtexto.h, classes_caracteres.h). */
#ifndef REDECARD_TEXTO_REDECARD_H
#define REDECARD_TEXTO_REDECARD_H

#include <stddef.h>
#include <stdint.h>

namespace redecard {

#define REDECARD_TAM_NOME_PORTADOR 26

/* The cardholder name of a track 1, the text between its first two '^' (at most 26
 * characters), into nome (27 bytes, terminated): the position of the second '^', or 0 with an
 * empty name when the track does not hold two '^'. */
size_t ObtemNomePortadorTrilha1(const char *trilha1, char *nome);
/* Leading '0's dropped, the last 6 characters of the rest right-aligned in a field of six '0's
 * (saida holds 7 bytes, terminated). */
void AlinhaSeisDigitos(const char *texto, char *saida);
/* Copies the receipt's items ([length][type][text], the length counting type and text) into
 * saida and, after the n-th item of type 'I', inserts the 40-byte line item "REIMPRESSO"
 * centred in 38 characters. saida holds tamanho + 40 bytes. An item that runs past the
 * receipt is copied as it is and ends the walk. Returns the bytes written. */
#define REDECARD_TAM_MARCA_REIMPRESSO 40
uint32_t InsereMarcaReimpresso(const uint8_t *itens, uint32_t tamanho, uint32_t linha,
                               uint8_t *saida);
/* The entry of a table of fixed PDV display texts (a layout's, named by its descriptor;
 * quantidade texts) equal to texto, or null when the table lacks it. */
const char *ProcuraTextoPdv(const char *const *tabela, uint32_t quantidade, const char *texto);
/* Cuts trailing blanks in place; the first character is never removed. */
void RemoveBrancosFinais(char *texto);
/* 1 when the first n characters hold no NUL and are neither all '0' nor all blanks. */
int CampoPreenchido(const char *texto, size_t n);

}  // namespace redecard

#endif
