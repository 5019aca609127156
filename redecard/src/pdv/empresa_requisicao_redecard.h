// empresa_requisicao_redecard: the first step of a financial request: its log record started
// from the header, and its company found, added, reloaded or reopened as the company's state
// asks. A request whose company is being opened waits for the opening in the opening table.
// Under the module's transaction mutex, on the request in the module's request area.
#pragma once

#include "layout_redecard.h"

namespace redecard {

// The request's company, current (ctx->empresaAtual), with the request's version and the log
// record started again for the request with the company's merchant identifier. Null when the
// request ends here: refused ("Cod.estab inval." or "Nao existe conf.", 255, "S5", answered)
// or held until its company's opening ends.
EmpresaRedecard *ObtemEmpresaRequisicao(ContextoRedecard *ctx);

}  // namespace redecard
