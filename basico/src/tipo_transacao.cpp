// tipo_transacao: transaction-type names (see tipo_transacao.h).
#include "tipo_transacao.h"

namespace {

struct NomeTipo {
  int codigo;
  const char *aVista;     // below 2 instalments
  const char *parcelado;  // 2 or more
};

// A type whose name does not depend on the instalments repeats it in both columns, so the lookup
// needs no special case.
constexpr NomeTipo kNomes[] = {
    {32, "DEBITO A VISTA", "DEBITO A VISTA"},
    {35, "CANCELAMENTO DEBITO", "CANCELAMENTO DEBITO"},
    {48, "CREDITO A VISTA", "CREDITO PARCELADO"},
    {50, "CREDITO A VISTA", "CREDITO PARCELADO"},
    {54, "CANCELAMENTO CREDITO", "CANCELAMENTO CREDITO"},
    {55, "CANCELAMENTO CREDITO", "CANCELAMENTO CREDITO"},
    {56, "CREDITO PARC JUROS", "CREDITO PARC JUROS"},
    {57, "CREDITO PARC JUROS", "CREDITO PARC JUROS"},
};

}  // namespace

// Searches by code, then lets parcelas pick the column; zero or a negative count takes aVista. The
// result points to constant storage, so callers must not free or change it.
extern "C" const char *DescricaoTipoTransacao(int codigo, int parcelas) {
  for (const NomeTipo &n : kNomes)
    if (n.codigo == codigo) return parcelas < 2 ? n.aVista : n.parcelado;
  return "DESCONHECIDO";
}
