// cupons: receipt lines and the receipt reply item.
#include "cupons.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "campospdv.h"
#include "consolebasico.h"
#include "consulta_cartao.h"
#include "itens_resposta.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "tlv.h"

namespace stone {

namespace {

// Composes the customer and merchant receipts as text lines in one CuponsResposta, then packs that
// record into the reply item for the PDV. MontaCupons clears the record, takes the width from the
// company's configuration image and runs a Recibo once per copy. Its lines pass through
// EscreveLinhaCupom, which aligns and cuts them before Acrescenta adds them to the text of that
// copy. MontaItemCupom only reads the finished record, so it has to run after the receipts are
// built. FiltraPalavrasTag stands apart from this path and shares no state with it.
constexpr size_t kMaxLinha = 259;  // the line buffer holds 260 bytes
const char kRodape[] = "                               (Morvo)";

std::string Texto(const char *t) { return t != nullptr ? t : ""; }

// Pads only on the left, so a centred or unaligned line may end short of the width. Any alignment
// is cut at the width, itself capped at kMaxLinha; a width of 0 turns every text into an empty
// line.
std::string Formata(const std::string &texto, uint32_t largura, int alinhamento) {
  size_t w = largura < kMaxLinha ? largura : kMaxLinha;
  std::string t = texto;
  switch (alinhamento) {
    case CUPOM_ALINHA_CENTRO: {
      // The size test keeps the unsigned subtraction from wrapping on a text wider than the line.
      // With width 40 and a text of 19 characters, 20 - 9 puts 11 blanks in front.
      size_t inicio = t.size() > w ? 0 : w / 2 - t.size() / 2;
      t.insert(0, inicio, ' ');
      break;
    }
    case CUPOM_ALINHA_APARA: {
      size_t a = t.find_first_not_of(' ');
      // A text of blanks alone has no first character to keep; without this test substr would
      // throw on npos.
      t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of(' ') - a + 1);
      break;
    }
    case CUPOM_ALINHA_DIREITA:
      if (t.size() < w) t.insert(0, w - t.size(), ' ');
      break;
    default:
      break;
  }
  if (t.size() > w) t.resize(w);
  return t;
}

// Appends the line and a line feed when the text stays within its limit; false otherwise.
bool Acrescenta(char *destino, size_t limite, const std::string &linha) {
  size_t atual = strlen(destino);
  // The limit counts the line feed but not the NUL, so callers pass the array size less one. The
  // target must already end in a NUL. A refused line leaves it untouched, and a shorter line may
  // still fit later.
  if (atual + linha.size() + 1 > limite) return false;
  memcpy(destino + atual, linha.data(), linha.size());
  destino[atual + linha.size()] = '\n';
  destino[atual + linha.size() + 1] = '\0';
  return true;
}

// One line of the width with the left text at column 0 and the right text ending at column
// width - 2 (the last column stays blank).
std::string DuasPartes(const std::string &esquerda, const std::string &direita, uint32_t largura) {
  size_t w = largura < kMaxLinha ? largura : kMaxLinha;
  std::string linha(w, ' ');
  // The count replaced equals the length of the cut left text, so the line keeps exactly w
  // characters.
  linha.replace(0, esquerda.size() < w ? esquerda.size() : w, esquerda.substr(0, w));
  if (w >= 2) {
    size_t fim = w - 1;
    // A right text that is too long loses its beginning, not its end, and it overwrites the left
    // text where the two meet. At width 40, "ONL-CHIP" takes columns 31 to 38 and column 39 stays
    // blank.
    size_t n = direita.size() < fim ? direita.size() : fim;
    linha.replace(fim - n, n, direita.substr(direita.size() - n));
  }
  return linha;
}

// The value of a chip-data tag (hex text), or "" when absent.
std::string TagChip(const DadosTransacaoStone *dados, uint32_t tag) {
  // The search runs on a local copy bounded by the field size, so a field without a NUL is not
  // overrun. The value found is copied out by its length before that copy goes away.
  std::string chip(dados->dadosChip, strnlen(dados->dadosChip, sizeof dados->dadosChip));
  if (chip.empty()) return "";
  uint32_t tam = 0;
  const char *v = BuscaTagTlvHex(&chip[0], tag, &tam);
  return v != nullptr ? std::string(v, tam) : "";
}

// Leading zeros and blanks go in any mixture, but at the end only blanks do: "00120 " becomes
// "120". A code of zeros alone gives an empty text.
std::string SemZerosEBrancos(const char *codigo) {
  std::string s = Texto(codigo);
  size_t a = s.find_first_not_of("0 ");
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Stops at the first NUL or at the width, for record fields that may fill their array without a
// terminator.
std::string Campo(const char *campo, size_t largura) { return std::string(campo, strnlen(campo, largura)); }

// The state of one copy while it is being written. It owns nothing, so the structures it points to
// must outlive Monta, and MontaCupons fills it by position, so the order of the fields matters.
struct Recibo {
  const DadosCupomHost *host;
  CuponsResposta *cupons;
  const RegEmpresaStone *empresa;
  const RegistroLogStone *reg;
  const DadosTransacaoStone *dados;
  uint32_t largura;
  int cliente;

  void Linha(const std::string &t, int alinhamento = CUPOM_ALINHA_NENHUM) {
    EscreveLinhaCupom(t.c_str(), largura, cupons, cliente, alinhamento);
  }
  void Duas(const std::string &e, const std::string &d) { Linha(DuasPartes(e, d, largura)); }

  void Cabecalho() {
    const uint8_t *img = empresa->imagemConf;
    if (img == nullptr) return;
    // Only lines that lie inside the 688-byte image are read.
    uint32_t n = QD_LoadUInt16Le(img + CONF_POS_QTD_CABECALHO);
    // The division rounds down, so a last line that would only partly lie in the image is left
    // out.
    const uint32_t maximo = (688u - CONF_POS_CABECALHO) / CONF_TAM_LINHA_CABECALHO;
    if (n > maximo) n = maximo;
    for (uint32_t i = 0; i < n; ++i)
      Linha(Campo(reinterpret_cast<const char *>(img) + CONF_POS_CABECALHO +
                      i * CONF_TAM_LINHA_CABECALHO,
                  CONF_TAM_LINHA_CABECALHO));
    // The separating blank line appears only when there was a header to separate.
    if (n > 0) Linha("");
  }

  // The order of the calls is the printed order. The customer copy gets the short identification
  // and the balance; the merchant copy gets the chip details and the signature or PIN lines.
  void Monta() {
    Cabecalho();
    Linha(cliente ? "STONE - VIA CLIENTE" : "STONE - Via Estabelecimento", CUPOM_ALINHA_CENTRO);
    Linha(Campo(reg->codigoEstabelecimento, 32), CUPOM_ALINHA_CENTRO);
    Linha("");
    std::string cartao = Campo(reg->cartao, 19);
    // Masks all but the last four characters: 16 digits give 12 asterisks and 4 digits. Adding 4
    // to the index, not subtracting it from the size, avoids a wrap on short numbers; four or
    // fewer stay as they are.
    for (size_t i = 0; i + 4 < cartao.size(); ++i) cartao[i] = '*';
    char dataHora[32];
    // The date field holds month then day, hence the +2 first: "0315", "2024" and "1430" print as
    // "15/03/24   14:30". The precisions bound each read to two characters.
    snprintf(dataHora, sizeof dataHora, "%.2s/%.2s/%.2s   %.2s:%.2s", reg->dataResposta + 2,
             reg->dataResposta, reg->anoResposta + 2, reg->horaResposta, reg->horaResposta + 2);
    Duas(cartao, dataHora);
    std::string leitura = Campo(dados->codigoLeitura, 4);
    // Any reading code other than CICC and MGST, an empty one included, prints ONL-DIG.
    std::string modo = leitura == "CICC" ? "ONL-CHIP" : leitura == "MGST" ? "ONL-MAG" : "ONL-DIG";
    std::string aut = "AUT:" + Campo(reg->autorizacao, 6);
    std::string doc = "DOC:" + Texto(host->referenciaTransacao);
    std::string stone = Campo(empresa->codigoStone, 15);
    if (cliente) {
      Linha(doc);
      Duas(aut, modo);
      if (!stone.empty()) Linha("EC:" + stone);
    } else {
      if (!stone.empty())
        Duas("EC:" + SemZerosEBrancos(empresa->codigoStone), aut);
      else
        Linha(aut, CUPOM_ALINHA_DIREITA);
      Linha(doc);
      Linha("Stone Id:" + Texto(host->idTransacaoHost));
      std::string ac = TagChip(dados, 0x9F26);
      if (leitura == "CICC" && !ac.empty())
        Duas("AC:" + ac, modo);
      else
        Linha(modo, CUPOM_ALINHA_DIREITA);
      std::string aid = TagChip(dados, 0x4F);
      if (!aid.empty()) Linha("AID: " + aid);
      std::string rotuloHex = Campo(dados->rotuloAplicacao, sizeof dados->rotuloAplicacao);
      // The label is held as hexadecimal text, two characters per byte: "44454249544F" prints as
      // DEBITO. An odd last character is dropped by the division.
      std::string rotulo(rotuloHex.size() / 2, '\0');
      HexParaBytes(reinterpret_cast<uint8_t *>(&rotulo[0]), rotuloHex.c_str(),
                   static_cast<uint32_t>(rotulo.size()));
      // Cuts at the first NUL byte, so that padding in the label does not end up inside the
      // printed line.
      rotulo.resize(strnlen(rotulo.c_str(), 99));
      Linha(rotulo + "   APROVADO");
      std::string cne = TagChip(dados, 0x9F0B);
      if (dados->chaveBandeira == '3' && !cne.empty()) Linha("CNE: " + cne);
      Linha("");
    }
    std::string parcelamento = Texto(host->tipoParcelamento);
    // MCHT alone selects the text without interest; any other value that is neither empty nor NONE
    // prints as with interest.
    if (!parcelamento.empty() && parcelamento != "NONE")
      Duas(parcelamento == "MCHT" ? "PARCELADO SEM JUROS:" : "PARCELADO COM JUROS:",
           Campo(reg->parcelas, 2) + " PARCELAS");
    if (!cliente) Linha("");
    char tipo = static_cast<char>(reg->tipo[0]);
    // These types change the label of the total and also suppress the signature and PIN lines
    // further down.
    bool estorno = tipo == '6' || tipo == '7' || tipo == '#';
    char valor[32];
    // If the amount cannot be formatted, the buffer is emptied so that the total line prints "R$ "
    // alone instead of uninitialised bytes.
    if (FormataValorMoeda(Campo(reg->valor, 12).c_str(), valor, sizeof valor) != 0) valor[0] = '\0';
    Duas(estorno ? "TOTAL ESTORNO:" : "TOTAL", std::string("R$ ") + valor);
    if (!cliente && !estorno) {
      if (host->assinatura) {
        Linha(std::string(largura, '-'), CUPOM_ALINHA_CENTRO);
        Linha(Texto(host->nomePortador), CUPOM_ALINHA_CENTRO);
        // The accented letters are single bytes, so the centring, which counts bytes, also counts
        // columns.
        Linha("RECONHE\xC7O E PAGAREI A D\xCDVIDA", CUPOM_ALINHA_CENTRO);
        Linha("AQUI REPRESENTADA", CUPOM_ALINHA_CENTRO);
      }
      if (host->senhaEnviada || host->senhaOffline)
        Linha("TRANSACAO APROVADA COM SENHA", CUPOM_ALINHA_CENTRO);
    }
    if (cliente && host->saldo != nullptr && host->saldo[0] != '\0') {
      char saldo[32];
      // Unlike the total, a balance that cannot be formatted drops its whole line.
      if (FormataValorMoeda(host->saldo, saldo, sizeof saldo) == 0)
        Linha(std::string("SALDO DISPONIVEL: R$ ") + saldo);
    }
  }
};

}  // namespace

// A null text writes a blank line. The record must have been cleared before the first call,
// because the append position is found with strlen.
void EscreveLinhaCupom(const char *texto, uint32_t largura, CuponsResposta *cupons,
                       int cliente, int alinhamento) {
  if (cupons == nullptr) return;
  std::string linha = Formata(Texto(texto), largura, alinhamento);
  char *destino = cliente ? cupons->textoCliente : cupons->textoEstab;
  if (!Acrescenta(destino, TAM_TEXTO_CUPOM - 1, linha))
    ImprimeErroConsistencia(cliente ? "Overflow Buffer de Impressao Cliente"
                                    : "Overflow Buffer de Impressao Estab",
                            static_cast<uint32_t>(linha.size()), linha.data());
}

uint32_t LarguraCupomEmpresa(const RegEmpresaStone *empresa) {
  if (empresa == nullptr || empresa->imagemConf == nullptr) return 0;
  char palavra[9];
  // The word has no terminator inside the image, so its 8 bytes are copied and closed with a NUL
  // before being passed as text.
  memcpy(palavra, empresa->imagemConf + CONF_POS_PALAVRA_PARAMETROS, 8);
  palavra[8] = '\0';
  return ObtemColunasCupom(palavra);
}

void MontaCupons(const DadosCupomHost *host, CuponsResposta *cupons,
                 const RegEmpresaStone *empresa, const RegistroLogStone *registro,
                 const DadosTransacaoStone *dados) {
  if (cupons == nullptr) return;
  // Comes before the other null checks, so a refused call leaves an empty record, not an old
  // receipt. It also gives the texts the NUL that Acrescenta looks for, and leaves unificado at 0,
  // which makes MontaItemCupom send two separate copies.
  memset(cupons, 0, sizeof *cupons);
  if (host == nullptr || empresa == nullptr || registro == nullptr || dados == nullptr) return;
  const uint32_t largura = LarguraCupomEmpresa(empresa);
  for (int cliente = 1; cliente >= 0; --cliente) {
    (cliente ? cupons->numeroCliente : cupons->numeroEstab) = 1;
    Recibo{host, cupons, empresa, registro, dados, largura, cliente}.Monta();
    Acrescenta(cliente ? cupons->extraCliente : cupons->extraEstab, TAM_EXTRA_CUPOM - 1, kRodape);
  }
}

uint32_t MontaItemCupom(uint8_t *item, size_t tamanho, const CuponsResposta *cupons) {
  if (item == nullptr || cupons == nullptr || tamanho < 5) return 0;
  // Built after one byte of room: the length byte, or the long form's four.
  // Each sub-item is written in place at the end of the body, in room made for it alone.
  std::string corpo = "Q018";
  bool cabe = true;
  // Adds one named sub-item, skipping empty values. A failed write takes its room back and clears
  // cabe, which makes the whole item fail: a receipt is never sent with a part missing.
  auto sub = [&](const char *nome, const std::string &valor) {
    if (valor.empty()) return;
    const size_t antes = corpo.size();
    corpo.resize(antes + valor.size() + 4);
    const uint32_t e =
        EscreveSubCampoCupom(reinterpret_cast<uint8_t *>(&corpo[antes]), corpo.size() - antes,
                             nome, valor.data(), static_cast<uint32_t>(valor.size()));
    if (e == 0) cabe = false;
    corpo.resize(antes + e);
  };
  auto numero = [](uint8_t v) {
    // Four bytes hold the largest uint8_t value, 255, and its NUL.
    char t[4];
    snprintf(t, sizeof t, "%02u", v);
    return std::string(t);
  };
  auto grupo = [&](const char *nomes[4], uint8_t num, const char *texto, const char *extra,
                   uint8_t segundo) {
    sub(nomes[0], numero(num));
    sub(nomes[1], Campo(texto, TAM_TEXTO_CUPOM - 1));
    sub(nomes[2], Campo(extra, TAM_EXTRA_CUPOM - 1));
    sub(nomes[3], numero(segundo));
  };
  // A unified receipt is taken from the customer fields alone; the merchant fields are ignored.
  // Otherwise a copy whose number is 0 is left out.
  if (cupons->unificado) {
    const char *nomes[4] = {"nu", "uu", "ru", "iu"};
    grupo(nomes, cupons->numeroCliente, cupons->textoCliente, cupons->extraCliente,
          cupons->segundoNumeroCliente);
  } else {
    if (cupons->numeroCliente != 0) {
      const char *nomes[4] = {"nc", "cc", "rc", "ic"};
      grupo(nomes, cupons->numeroCliente, cupons->textoCliente, cupons->extraCliente,
            cupons->segundoNumeroCliente);
    }
    if (cupons->numeroEstab != 0) {
      const char *nomes[4] = {"nl", "ll", "rl", "il"};
      grupo(nomes, cupons->numeroEstab, cupons->textoEstab, cupons->extraEstab,
            cupons->segundoNumeroEstab);
    }
  }
  size_t total = corpo.size() + 1;
  if (!cabe || corpo.size() > ITEMPDV_MAX_LONGO) return 0;
  // The total includes the length byte, while the byte itself does not count itself: a body of 240
  // goes out short with 240 in it, and a body of 241 takes the long form.
  if (total <= TAM_ITEM_CUPOM_CURTO_MAX) {
    if (total > tamanho) return 0;
    item[0] = static_cast<uint8_t>(total - 1);
    memcpy(item + 1, corpo.data(), corpo.size());
    return static_cast<uint32_t>(total);
  }
  if (corpo.size() + ITEMPDV_TAM_LONGO > tamanho) return 0;
  item[0] = 1;
  item[1] = ITEMPDV_TIPO_LONGO;
  // The 16-bit length covers the body alone, not the header before it: a body of 300 is written as
  // 2C 01.
  QD_PutUInt16Le(item + 2, static_cast<uint16_t>(corpo.size()));
  memcpy(item + ITEMPDV_TAM_LONGO, corpo.data(), corpo.size());
  return static_cast<uint32_t>(corpo.size() + ITEMPDV_TAM_LONGO);
}

namespace {

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A word of 2 or 4 hexadecimal characters that forms one whole tag (4 exactly when its first
// byte announces a second one): true with the tag.
bool TagDaPalavra(std::string_view palavra, uint32_t *tag) {
  if (palavra.size() != 2 && palavra.size() != 4) return false;
  uint32_t valor = 0;
  for (char c : palavra) {
    const int v = ValorHex(c);
    if (v < 0) return false;
    valor = (valor << 4) | static_cast<uint32_t>(v);
  }
  const uint32_t primeiro = palavra.size() == 4 ? valor >> 8 : valor;
  // In BER-TLV, five low bits set in the first byte announce another byte. So "9F26" and "5A"
  // pass, while "9F" and "5A12" are refused.
  const bool doisBytes = (primeiro & 0x1F) == 0x1F;
  if (doisBytes != (palavra.size() == 4)) return false;
  *tag = valor;
  return true;
}

// The module's tag lists begin with the three-digit count of the tag characters that follow.
bool NaLista(const char *lista, uint32_t tag) {
  if (lista == nullptr || strlen(lista) < 3) return false;
  return ExisteTagListaHex(lista + 3, tag) != 0;
}

bool NomeiaTag(std::string_view palavra) {
  uint32_t tag = 0;
  if (!TagDaPalavra(palavra, &tag)) return false;
  return NaLista(ListaTagsEmvBandeira('3'), tag) || NaLista(ListaTagsEmvBandeira('1'), tag);
}

}  // namespace

size_t FiltraPalavrasTag(const char *texto, char *saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return 0;
  // Written before the text is read, so saida must not be the same buffer as texto: the input
  // would then be seen as empty.
  saida[0] = '\0';
  if (texto == nullptr) return 0;
  const std::string_view entrada(texto, strnlen(texto, TAM_TEXTO_FILTRO_TAGS));
  std::string resultado;
  size_t inicio = 0;
  // The <= allows one last pass at the very end, where the word is empty and is skipped; inicio
  // then passes the size and the loop stops.
  while (inicio <= entrada.size()) {
    size_t fim = entrada.find_first_of(" .,-", inicio);
    if (fim == std::string_view::npos) fim = entrada.size();
    const std::string_view palavra = entrada.substr(inicio, fim - inicio);
    if (!palavra.empty() && !NomeiaTag(palavra)) {
      if (!resultado.empty()) resultado += ' ';
      resultado += palavra;
    }
    inicio = fim + 1;
  }
  // Joining with single blanks never lengthens the text, so a buffer of TAM_TEXTO_FILTRO_TAGS + 1
  // bytes holds any result; a smaller one gets it cut.
  const size_t n = resultado.size() < tamanho - 1 ? resultado.size() : tamanho - 1;
  memcpy(saida, resultado.data(), n);
  saida[n] = '\0';
  return n;
}

}  // namespace stone
