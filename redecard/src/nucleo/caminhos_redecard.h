// caminhos_redecard: the company's Redecard parameter file and its siblings.
//
// config/redecard/<e>/<stem>.ini, where <e> is exactly the 8 characters of the company code and
// <stem> the layout's ("redecard0601"); the table load writes siblings of other extensions
// (".tmp", ".new") and a hash mismatch keeps ten generations (".000" to ".009"). A company code
// that ValidaCodigoCaminho refuses names no file: readers answer their default, writers fail.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout_redecard.h"
#include "qd_status.h"

namespace redecard {

constexpr int GERACOES_ARQUIVO_REDECARD = 10;

// "/morvo/./config/redecard/<e>/". 0; 22 for a refused code; 36 when it does not fit.
QD_STATUS DiretorioRedecard(char *saida, size_t tamanho, const char *empresa);
// The file of the layout's stem (or of its older stem) with an extension of 1 to 3 letters or
// digits. 0; 22 for a refused code or extension; 36 when it does not fit.
QD_STATUS CaminhoArquivoRedecard(char *saida, size_t tamanho, const LayoutRedecard *layout,
                                 const char *empresa, const char *extensao, int anterior);

// Values of the parameter file ("ini"), or of the older file when `anterior` is not 0.
int32_t LeIntIniRedecard(const LayoutRedecard *layout, const char *empresa, const char *secao,
                         const char *chave, int32_t padrao, int anterior);
uint32_t LeStringIniRedecard(const LayoutRedecard *layout, const char *empresa,
                             const char *secao, const char *chave, char *buffer,
                             uint32_t tamanho, const char *padrao, int anterior);

// Writers into the sibling of the extension, creating the company's directory first when the
// file does not exist yet. 0 when written, else non-zero.
int GravaIntArquivoRedecard(const LayoutRedecard *layout, const char *empresa, const char *secao,
                            const char *chave, int32_t valor, const char *extensao);
int GravaStringArquivoRedecard(const LayoutRedecard *layout, const char *empresa,
                               const char *secao, const char *chave, const char *texto,
                               const char *extensao);
int GravaStringTabelaRedecard(const LayoutRedecard *layout, const char *empresa,
                              const char *secao, const char *chave, const char *texto,
                              const char *extensao);
// Deletes the sibling `para` and renames `de` to it. 0 on success, non-zero when the rename
// failed; without a `de` file nothing is deleted.
int RenomeiaArquivoRedecard(const LayoutRedecard *layout, const char *empresa, const char *de,
                            const char *para);
void ApagaArquivoRedecard(const LayoutRedecard *layout, const char *empresa,
                          const char *extensao);

// Keeps ten generations: .008 to .009, ..., .000 to .001 (each target replaced), then the
// parameter file to .000.
void GuardaCopiasRedecard(const LayoutRedecard *layout, const char *empresa);

// When the layout copies its older file and only that one exists, copies it to the current
// name. 1 when the parameter file exists afterwards, else 0.
int GaranteArquivoRedecard(const LayoutRedecard *layout, const char *empresa);

}  // namespace redecard
