// textos_pdv_redecard: the fixed PDV display texts of both layouts, in the layouts' order, each
// marked with the layouts that have it; each layout's file expands the list into its own table.
#ifndef REDECARD_TEXTOS_PDV_REDECARD_H
#define REDECARD_TEXTOS_PDV_REDECARD_H

#define TEXTOS_PDV_REDECARD(TODOS, SO_L0601) \
  TODOS("Cod.estab inval.") \
  TODOS("Valor Invalido") \
  SO_L0601("Valor Saque Inv.") \
  TODOS("Cartao invalido") \
  TODOS("Valor taxa invalido") \
  TODOS("Rede nao habilitada") \
  TODOS("Transacao invalida") \
  TODOS("Trans. nao habilitada") \
  TODOS("Valor fora do limite") \
  TODOS("Cartao exige senha") \
  TODOS("Cartao exige CVC2") \
  TODOS("Transacao negada - ligue emissor") \
  TODOS("Tipo operacao invalida") \
  TODOS("Num.Parc. invalido") \
  TODOS("Data invalida") \
  TODOS("Juros invalido") \
  TODOS("Valor parcela invalido") \
  TODOS("Servico Indisp.") \
  TODOS("Dados inval offline") \
  TODOS("Aguarde...") \
  TODOS("Tente novamente") \
  TODOS("Cancelamento invalido") \
  TODOS("Cancelamento invalido - trn esperando confirmacao") \
  TODOS("DOC inexistente") \
  TODOS("Trn orig. negada") \
  TODOS("Dados invalidos") \
  TODOS("Num.cartao invalido") \
  TODOS("Tipo cancel. invalido") \
  TODOS("Valor Entrada invalido") \
  TODOS("Data Parc. invalida") \
  TODOS("Parcelas fora do limite") \
  TODOS("Tipo Parcelamento invalido") \
  TODOS("Num. dias invalido") \
  TODOS("Operacao nao permitida") \
  TODOS("Cod.autorizacao invalido") \
  TODOS("Parametro invalido") \
  TODOS("Falta Cep") \
  TODOS("Falta endereco") \
  TODOS("Falta numero do endereco") \
  TODOS("Falta Cpf") \
  TODOS("Trilha 2 Invalida") \
  TODOS("Num Doc.invalido") \
  TODOS("Data lanc. invalido") \
  TODOS("Data pre fora do limite") \
  TODOS("Exige versao minima") \
  TODOS("Nao existe key index") \
  TODOS("Dados do injetor invalido") \
  TODOS("Falta lista de produtos") \
  TODOS("Falta config. produtos") \
  TODOS("Produto frota inexistente") \
  TODOS("Produto frota invalido") \
  TODOS("Exige litragem") \
  TODOS("Exige quilometragem") \
  TODOS("Cartao exige chip") \
  TODOS("Modo invalido") \
  TODOS("Senha invalida") \
  TODOS("Client Incompat.") \
  TODOS("Pinpad Incompat.") \
  TODOS("Valor off invalido") \
  TODOS("Transacao nao permitida") \
  SO_L0601("Trn CB Indisponivel")

#endif
