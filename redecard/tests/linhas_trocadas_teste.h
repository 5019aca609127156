// Rows that build some fields with a test's own builders: a copy of a layout's request and
// confirmation rows in which each builder the rows name is replaced as `troca` says (its own
// pointer keeps it), and a copy of the descriptor that names the copied rows. A context whose
// layout is the copy builds its messages through them.
#pragma once

#include <functional>
#include <vector>

#include "iso_monta.h"
#include "layout_redecard.h"
#include "montamsg_redecard.h"

namespace redecard_teste {

class LayoutComConstrutores {
 public:
  LayoutComConstrutores(const redecard::LayoutRedecard &base,
                        const std::function<IsoConstrutor(IsoConstrutor)> &troca)
      : layout_(base), tabelas_(*base.tabelasMsg) {
    const redecard::TabelasMsgRedecard &t = *base.tabelasMsg;
    requisicoes_.assign(t.templates, t.templates + t.quantidadeTemplates);
    confirmacoes_.assign(t.confirmacoes, t.confirmacoes + t.quantidadeConfirmacoes);
    for (std::vector<IsoLinha> *linhas : {&requisicoes_, &confirmacoes_})
      for (IsoLinha &l : *linhas)
        for (IsoPar &p : l.pares) {
          if (p.bit == 0) break;
          if (p.construtor != nullptr) p.construtor = troca(p.construtor);
        }
    tabelas_.templates = requisicoes_.data();
    tabelas_.confirmacoes = confirmacoes_.data();
    layout_.tabelasMsg = &tabelas_;
  }
  LayoutComConstrutores(const LayoutComConstrutores &) = delete;
  LayoutComConstrutores &operator=(const LayoutComConstrutores &) = delete;
  const redecard::LayoutRedecard *layout() const { return &layout_; }

 private:
  redecard::LayoutRedecard layout_;
  redecard::TabelasMsgRedecard tabelas_;
  std::vector<IsoLinha> requisicoes_, confirmacoes_;
};

}  // namespace redecard_teste
