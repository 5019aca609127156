// Helpers of the host-message tests: a transaction as the handlers leave it before an exchange,
// the golden documents, and a trace sink that keeps the texts.
#pragma once

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mensagens_acceptor.h"
#include "qd_trace.h"

namespace host_teste {

using namespace stone;

// A swiped credit sale of R$ 10,00: NSU 000123 on 05/03/2024 at 14:30:15, terminal TERM0001,
// receipts 40 columns wide.
struct Transacao {
  // The bytes that empresa.imagemConf points into, so the string must keep its size and outlive
  // any use of empresa.
  std::string imagem = std::string(688, '\0');
  RegEmpresaStone empresa;
  RegistroLogStone registro;
  DadosTransacaoStone dados;
  DadosMsgHost msg;

  Transacao() {
    memset(&empresa, 0, sizeof empresa);
    memset(&registro, 0, sizeof registro);
    memset(&dados, 0, sizeof dados);
    memset(&msg, 0, sizeof msg);
    // Replaces eight bytes with eight, so the image stays 688 bytes long, and runs before the
    // pointer to it is taken.
    imagem.replace(18, 8, "00005000");
    empresa.imagemConf = reinterpret_cast<uint8_t *>(&imagem[0]);
    strcpy(empresa.codigoEstabelecimento, "123456789012345");
    strcpy(empresa.codigoStone, "987654321");
    strcpy(registro.nsu, "000123");
    strcpy(registro.ano, "2024");
    strcpy(registro.data, "0305");
    strcpy(registro.hora, "143015");
    strcpy(registro.terminal, "TERM0001");
    strcpy(registro.valor, "1000");
    strcpy(registro.parcelas, "1");
    // The same number is repeated in dados.cartao and in both tracks; a test that changes the card
    // has to change all four.
    strcpy(registro.cartao, "4111111111111111");
    registro.modoEntrada = '1';
    strcpy(dados.tipoConta, "CRDT");
    strcpy(dados.tipoParcelamento, "NONE");
    strcpy(dados.cartao, "4111111111111111");
    strcpy(dados.trilha1, "B4111111111111111^SILVA/JOAO^28122010000000000000");
    strcpy(dados.trilha2, "4111111111111111=28122010000000000000");
    strcpy(dados.codigoLeitura, "MGST");
    strcpy(dados.dadosAdquirente5, "01310-100");
    strcpy(dados.dadosAdquirente2, "SAO PAULO");
    strcpy(dados.dadosAdquirente3, "SP");
    strcpy(dados.dadosAdquirente4, "BR");
    strcpy(dados.pinpadValor3, "GERTEC");
    strcpy(dados.pinpadValor4, "PPC930");
    strcpy(dados.pinpadValor1, "SN0042");
    strcpy(dados.pinpadCaminho, "1.08");
  }

  // Turns the swiped sale into a typed one and must run before Documento. With the tracks emptied,
  // the expiry has to come from validade: the "2812" after the separator in the tracks becomes
  // "2028-12".
  void DigitadoSemTrilhas() {
    registro.modoEntrada = '2';
    dados.trilha1[0] = dados.trilha2[0] = '\0';
    strcpy(dados.codigoLeitura, "PHYS");
    strcpy(dados.validade, "2028-12");
  }

  // Fills DadosMsgHost and writes the operation's document.
  std::string Documento(int operacao, const char *idOriginal = nullptr) {
    // A failure comes back as text instead of a document, so a comparison with a golden file fails
    // and shows which step broke.
    if (PreencheDadosMsgHost(operacao, &msg, &registro, &dados, &empresa, idOriginal) != 0)
      return "fill failed";
    char *texto = nullptr;
    int32_t tamanho = 0;
    int rc = MontaDocumentoHost(operacao, &msg, &empresa, &texto, &tamanho);
    if (rc != 0) return "document failed " + std::to_string(rc);
    // Copied by its explicit length before the buffer is released.
    std::string s(texto, static_cast<size_t>(tamanho));
    WS_LiberaTexto(texto);
    return s;
  }
};

// Binary mode keeps line endings byte for byte. A file that cannot be opened reads as an empty
// string.
inline std::string LeArquivo(const std::string &caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string Golden(const std::string &nome) {
  return LeArquivo(std::string(MORVO_SOURCE_DIR) + "/stone/tests/golden/" + nome);
}

// Keeps the texts of every trace record while it lives.
class Traces {
 public:
  // Only one instance may live at a time, since a second would take over self_ and clear it when
  // destroyed.
  Traces() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "stone_host_teste",
                             QD_TRACE_HMODE_INSERT | QD_TRACE_HMODE_FRONT);
  }
  // The handler is removed first, while self_ and handler_ are still valid.
  ~Traces() {
    QD_TraceHandlerConfigure(&handler_, "stone_host_teste", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  // Matches any part of a kept text, not the whole of it.
  bool Contem(const std::string &texto) const {
    for (const std::string &t : textos)
      if (t.find(texto) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> textos;

 private:
  // Static, so it reaches the live object through self_; records without text are skipped.
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    if (self_ != nullptr && registro->text != nullptr) self_->textos.push_back(registro->text);
    return 0;
  }
  static inline Traces *self_ = nullptr;
  // Registered by address, so the object must stay where it was built until its destructor runs.
  QD_TRACE_HANDLER handler_{Trata};
};

}  // namespace host_teste
