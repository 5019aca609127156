/* funcoes_cartao: small card functions of the Stone module: masked comparison, chip and PIN
 * checks, service code and expiry formats, chip-data tags, and the card-brand and BIN lookups
 * in the company's parameter tables and in the framework's brand table. */
#ifndef STONE_FUNCOES_CARTAO_H
#define STONE_FUNCOES_CARTAO_H

#include <stddef.h>
#include <stdint.h>

#include "registros_stone.h"

namespace stone {

/* 1 when both have the same length and each position is equal or holds '*' on either side. */
int ComparaCartaoMascarado(const char *cartao1, const char *cartao2);
/* 1 when the chip's card number (tag 5A) agrees with track 2 over the shorter length, or when
 * there is nothing to compare; 0 on a mismatch. */
int VerificaPanChip(const DadosTransacaoStone *dados);
/* 0 when a swiped card whose service code asks for a PIN comes without a PIN block, else 1. */
int VerificaSenhaExigida(const DadosTransacaoStone *dados);
/* The three service-code characters of track 2 into saida (4 bytes); 1 when found. */
int CodigoServico(const char *trilha2, char *saida);
int CartaoChip(const char *trilha2);
int ExigePinServico(const char *trilha2);
/* "20YY-MM" (8 bytes) from "MMYY" and from "YYMM". */
void FormataValidadeMMAA(const char *mmaa, char *saida);
void FormataValidadeAAMM(const char *aamm, char *saida);
/* 7 with the expiry of track 2 written "20YY-MM", 0 without '='. */
int ValidadeTrilha2(const char *trilha2, char *saida);
/* The length of the name between the first two '^' of track 1 (at most 29, copied to saida of
 * 30 bytes); 0 when there are not two '^'. */
int NomeTrilha1(const char *trilha1, char *saida);
/* 1 when the tag has a value shorter than `tamanho` (copied, terminated); the tag is removed
 * from the text in every case. */
int ObtemTagTlv(char *tlv, uint32_t tag, char *saida, size_t tamanho);
/* 1 when the value has 1 to 10 characters, written "%02d" of its decimal value (saida of 12
 * bytes); the tag is removed in every case. */
int ObtemTagTlvNumero(char *tlv, uint32_t tag, char *saida);

/* Remembers the framework's brand switch (BandeiraHabilitada's answer at start-up). */
void DefineBandeiraHabilitada(int ligado);
/* With the framework's brand table on (as remembered): '#' and the brand code of the card (1 to 65535) as a
 * 16-bit little-endian number into saida[3] (a log record's bandeiraCartao), 1; else 0 and the
 * output untouched. flags: 1 credit, 2 debit. */
int ObtemBandeiraCartao(int flags, const char *cartao, uint8_t saida[3]);
/* The brand line (TAM_LINHA_BANDEIRA characters) with the 3-character id, or null. */
const char *BuscaBandeiraCodigo(const RegEmpresaStone *empresa, const char *id);
/* The BIN line of the first range that holds the card and whose brand has the type ('1', '2'
 * or '3'), or null; BuscaBandeiraBin answers that brand's line. A range holds the card when its
 * first n characters (n = the card's length, at most 10) lie between the bounds. */
const char *BuscaFaixaBin(const RegEmpresaStone *empresa, char tipo, const char *cartao);
const char *BuscaBandeiraBin(const RegEmpresaStone *empresa, char tipo, const char *cartao);
/* 1 with the brand's description (21 bytes) and id (4 bytes), trimmed; 0 with both empty. */
int ObtemDadosBandeira(char tipo, const RegEmpresaStone *empresa, const char *cartao,
                       char *descricao, char *id);
/* 1 when the company routes by brand and the brand id, as a product code, is this network's. */
int FiltraBandeiraMultiBandeira(const RegEmpresaStone *empresa, const char *linhaBandeira);

/* 1 when the text (not empty) occurs whole inside the `tamanho` bytes from `inicio`, which
 * need not end in a NUL; else 0. */
int ContemTexto(const char *inicio, size_t tamanho, const char *texto);
/* The value of a decimal digit: '0' to '9' give 0 to 9, any other character 255, a byte of
 * 0x80 or above -1. */
int ValorDigito(char c);

}  // namespace stone

#endif
