// Request item readers: security code, prompt answers, key serial numbers, peripheral, boarding
// fee, the chip items of both forms and the offline/advice marker, and the EMV tag extraction.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "campos_redecard.h"
#include "layout_redecard.h"
#include "requisicao_teste.h"

using namespace redecard;
using redecard_teste::Requisicao;

namespace {

// Feeds hand-written PDV requests and raw chip strings to the item readers and compares what they
// leave behind with tables of expected values. The usual path is the same: a request is built from
// "NAME:value" fields, a reader gets its bytes, and the expectations look at the fields of a
// transaction record. That record comes from here with every byte zero, so an empty string or a
// zero in an expectation also means that the reader left the field alone. A request built inside
// the call dies at the end of that statement, so only the record or an output buffer may be
// examined afterwards. Most tables take a new record for each row; where one record serves several
// calls, the order of the calls matters.
std::unique_ptr<DadosTrnPdv> Dados() {
  auto d = std::make_unique<DadosTrnPdv>();
  memset(d.get(), 0, sizeof(DadosTrnPdv));
  return d;
}

TEST(CamposRedecard, SecurityCode) {
  const struct {
    std::vector<std::string> campos;
    const char *codigo;
  } casos[] = {
      {{"CVV:123"}, "123"},
      {{"CVV:N", "CSEG:999"}, "ant"},  // the indicator is found first
      {{"CVV:1"}, "ant"},
      {{"CVV:I"}, "ant"},
      {{"CVV:7"}, "7"},
      // A one-character "CSEG:" is the code (the issuer's rule weighs it later).
      {{"CSEG:1"}, "1"},
      {{"CSEG:0"}, "0"},
      {{"CSEG:N"}, "N"},
      {{"CSEG:4567"}, "4567"},
      {{"CVV:1234567"}, "12345"},
      {{"X:1"}, "ant"},
  };
  for (const auto &c : casos) {
    // The buffer starts with a known text, so a row that expects "ant" proves that the reader
    // wrote nothing, which an empty buffer could not tell from a cleared one. Its six bytes hold
    // five characters and the NUL, hence "1234567" comes back as "12345".
    char codigo[6] = "ant";
    ObtemCodigoSeguranca(Requisicao(c.campos).data(), codigo);
    EXPECT_STREQ(codigo, c.codigo) << c.campos[0];
  }
}

// The digits after CNFP are the index; then come code and value pairs separated by commas up to
// the first ';', and the text up to the next. The first item gives the pairs 01/AB and 022/C, and
// its text of 20 characters loses the final "1234". The unrelated "X:1" between the items is
// skipped and does not end the reading.
TEST(CamposRedecard, PromptAnswers) {
  auto d = Dados();
  const auto m = Requisicao({"CNFP1:01,AB,022,C;TEXTO DO PROMPT 1234;", "X:1", "CNFP12:5,X;",
                             "CNFP3:1,2,3,4"});
  EXPECT_EQ(LeRespostasCnfp(m.data(), d.get()), 3);
  EXPECT_EQ(d->numRespostas, 3);
  const RespostaPrompt &r = d->respostas[0];
  EXPECT_STREQ(r.indice, "1");
  ASSERT_EQ(r.numPares, 2);
  EXPECT_STREQ(r.pares[0].codigo, "01");
  EXPECT_STREQ(r.pares[0].valor, "AB");
  EXPECT_STREQ(r.pares[1].codigo, "022");
  EXPECT_STREQ(r.pares[1].valor, "C");
  EXPECT_STREQ(r.texto, "TEXTO DO PROMPT ");  // 16 characters at most
  EXPECT_STREQ(d->respostas[1].indice, "12");
  EXPECT_EQ(d->respostas[1].numPares, 1);
  // The item "CNFP3:1,2,3,4" has no ';' at all, and its last pair still counts.
  EXPECT_EQ(d->respostas[2].numPares, 2);
  // At most the table's 19 entries.
  std::vector<std::string> muitos(25, "CNFP1:1,2;T;");
  EXPECT_EQ(LeRespostasCnfp(Requisicao(muitos).data(), d.get()), 19);
  // Sixteen pairs at most.
  std::string longo = "CNFP9:";
  for (int i = 0; i < 20; ++i) longo += "1,2,";
  // The record is still full from the 19 answers of the previous call. Finding the 16 pairs in
  // entry 0 shows that each call fills the table again from the start instead of appending to it.
  LeRespostasCnfp(Requisicao({longo}).data(), d.get());
  EXPECT_EQ(d->respostas[0].numPares, 16);
}

TEST(CamposRedecard, KeySerialNumbersCtahPeripheralAndT) {
  auto d = Dados();
  // Slot n is kept at ksn[n - 1], so "3=" lands in ksn[2], where its 24 characters are cut to 20.
  LeCampoKsnkc(Requisicao({"KSNKC:1=ABC,3=123456789012345678901234,7=X,2=Y,"}).data(), d.get());
  EXPECT_STREQ(d->ksn[0], "ABC");
  EXPECT_STREQ(d->ksn[2], "12345678901234567890");
  EXPECT_STREQ(d->ksn[1], "");  // slot 7 ended the reading
  ObtemCampoCtah(Requisicao({"CTAH:123456789012345"}).data(), d.get());
  EXPECT_STREQ(d->ctah, "12345678901");

  const struct {
    const char *campo;
    int ok;
    char periferico;
  } perifericos[] = {{"X:1", 1, 'x'},         {"PERIFERICO:0", 0, 'x'},  {"PERIFERICO:06", 1, '2'},
                     {"PERIFERICO:04", 1, '1'}, {"PERIFERICO:02", 1, '0'}, {"PERIFERICO:03", 0, 'x'},
                     {"PERIFERICO:066", 0, 'x'}};
  for (const auto &c : perifericos) {
    // The 'x' is put back for every row, to tell an untouched field from a written one. A request
    // without the item succeeds and leaves the field as it was; a value outside the accepted ones,
    // such as "03", or of another length, such as "066", fails and also leaves it.
    d->periferico = 'x';
    EXPECT_EQ(TrataCampoPeriferico(Requisicao({c.campo}).data(), d.get()), c.ok) << c.campo;
    EXPECT_EQ(d->periferico, c.periferico) << c.campo;
  }
  char t[8] = "";
  EXPECT_EQ(ObtemCampoT(Requisicao({"T:"}).data(), t, sizeof t), 0);
  // Ten characters go into eight bytes: seven are kept with the NUL, and the cut still counts as
  // success. Only the empty item above gives 0.
  EXPECT_EQ(ObtemCampoT(Requisicao({"T:ABCDEFGHIJ"}).data(), t, sizeof t), 1);
  EXPECT_STREQ(t, "ABCDEFG");
  char destino[8];
  const char valor[] = "TDES:ABC";
  // The "TDES:" prefix is dropped from the copy, and the returned pointer is the place in the
  // source where reading stopped, here the NUL after its 8 characters.
  EXPECT_EQ(CopiaCampoSemTdes(destino, sizeof destino, valor), valor + 8);
  EXPECT_STREQ(destino, "ABC");
}

// The fee leaves the amount only when the processing code carries the 9 seen in 003009 or 003900
// and TRAT lists a 2. Then 10000 - 1500 is written back as 12 digits, "000000008500", even when
// the amount came with five.
TEST(CamposRedecard, BoardingFee) {
  const struct {
    const char *processamento, *trat, *valor, *taxa;
    int ok;
    const char *depois;
  } casos[] = {
      {"003009", "TRAT:1;2", "000000010000", "000000001500", 1, "000000008500"},
      {"003900", "TRAT:2", "10000", "1500", 1, "000000008500"},
      {"003009", "TRAT:1;2", "000000010000", "000000010000", 0, "000000010000"},
      {"003000", "TRAT:2", "000000010000", "000000001500", 1, "000000010000"},
      {"003009", "TRAT:1", "000000010000", "000000001500", 1, "000000010000"},
  };
  for (const auto &c : casos) {
    auto d = Dados();
    strcpy(d->codigoProcessamento, c.processamento);
    strcpy(d->valor, c.valor);
    strcpy(d->taxaEmbarque, c.taxa);
    // A result of 1 does not mean that something was subtracted: the rows where the fee does not
    // apply return it too, with the amount unchanged. The 0 belongs to the fee equal to the
    // amount, which would leave nothing to pay.
    EXPECT_EQ(DescontaTaxaEmbarque(Requisicao({c.trat}).data(), d.get()), c.ok) << c.valor;
    EXPECT_STREQ(d->valor, c.depois);
  }
}

TEST(CamposRedecard, OfflineAdviceMarker) {
  const struct {
    std::vector<std::string> campos;
    char marca;
    int chip;
  } casos[] = {
      {{"EMV:9F2608AABB;051;0"}, MARCA_OFFLINE, 1},
      {{"EMV:9F2608AABB;051;1"}, MARCA_ADVICE, 1},
      {{"EMV:9F2608AABB;051;01"}, '\0', 1},
      {{"EMV:9F2608AABB;051;"}, '\0', 1},
      {{"EMV:9F2608AABB;051"}, '\0', 1},
      {{"EMV:9F2608AABB"}, '\0', 1},
      {{"DPCHIP:01004AABB;04005010001"}, '\0', 1},
      {{"X:1"}, '\0', 0},
  };
  for (const auto &c : casos) {
    auto d = Dados();
    d->marcaOfflineAdvice = MARCA_ADVICE;  // a previous request's marker never stays
    // The result tells whether the request has chip data, in either form, and is independent of
    // the marker. The marker needs a third part of exactly one character, so "01" gives none, and
    // a request without a chip item still clears the old one.
    EXPECT_EQ(TrataCampoEmv(Requisicao(c.campos).data(), d.get(), 0, 1), c.chip) << c.campos[0];
    EXPECT_EQ(d->marcaOfflineAdvice, c.marca) << c.campos[0];
  }
  EXPECT_EQ(MarcadorOfflineAdvice(nullptr), '\0');
}

TEST(CamposRedecard, EmvItem) {
  auto d = Dados();
  // The parts between ';' are the chip data, the entry mode and an extra value. "0591" becomes
  // "051" by dropping the '9', and "77", which is no marker, is kept as the extra value.
  ASSERT_EQ(TrataCampoEmv(Requisicao({"EMV:9F2608AABB;0591;77"}).data(), d.get(), 0, 1), 1);
  EXPECT_EQ(d->chipPresente, 1);
  EXPECT_STREQ(d->dadosChip, "9F2608AABB");
  EXPECT_STREQ(d->modoEntrada, "051");  // "05" followed by '9'
  EXPECT_STREQ(d->valorEmvExtra, "77");
}

// Each item is a two-digit type, a three-digit length and the value: "01004AABB;" is type 01 with
// the 4 characters AABB. Type 01 alone raises flagChip, but a type 03 after it has the last word,
// as "01002AA;03003995;" ends with 0. Entry modes "05" and "06" of type 03 also set the fallback
// mark.
TEST(CamposRedecard, DpchipItems) {
  const struct {
    const char *valor;
    const char *modo, *cvm;
    char flagChip, marcaChip, fallback;
  } casos[] = {
      {"01004AABB;03002031;", "051", "", 1, '\0', 0},
      {"03002051;", "911", "", 0, '\0', 1},
      {"03002061;", "071", "", 1, '\0', 1},
      {"03003001;", "801", "", 0, '\0', 0},
      {"03003003;", "021", "", 0, '\0', 0},
      {"03003991;", "791", "", 0, '\0', 0},
      {"01002AA;03003995;", "", "", 0, '\0', 0},
      {"04005012x0;", "", "0009", 0, '0', 0},
      {"04005112x0;", "", "0002", 0, '1', 0},
      {"04005112x1;", "", "0001", 0, '1', 0},
      {"05004", "", "", 0, '\0', 0},       // cut: the walk ends
      {"05004" "1034;", "", "0010", 0, '0', 0},
      {"05004" "1134;", "", "0004", 0, '1', 0},
      {"05002" "01;", "", "0005", 0, '1', 0},
      {"05002" "11;", "", "", 0, '\0', 0},
      {"09003abc;01002AA;", "", "", 1, '\0', 0},  // other types skipped
      {"01999AA;03002061;", "", "", 0, '\0', 0},  // runs past the value: nothing more read
  };
  for (const auto &c : casos) {
    auto d = Dados();
    // The length is passed apart because the walk must not depend on a NUL. The final 1 switches
    // contactless capture on; without it the "03002051;" and "03002061;" rows would leave the
    // entry mode empty.
    LeItensDpchip(c.valor, strlen(c.valor), d.get(), 0, 1);
    EXPECT_STREQ(d->modoEntrada, c.modo) << c.valor;
    EXPECT_STREQ(d->codigoCvm, c.cvm) << c.valor;
    EXPECT_EQ(d->flagChip, c.flagChip) << c.valor;
    EXPECT_EQ(d->marcaChip, c.marcaChip) << c.valor;
    EXPECT_EQ(d->marcaFallback, c.fallback) << c.valor;
  }
}

TEST(CamposRedecard, DpchipContactlessFieldsAndOverlongItem) {
  auto d = Dados();
  // The 33 characters after the type and length split as written here. The result skips "03", the
  // X and "CDEF", and joins AB, GH, IJKL and the 12 characters from M to X, 20 in all.
  const std::string item3 = "03" "033" "03" "XAB" "CDEF" "GH" "IJKL" "MNOPQRSTUVWX" "YZ0123";
  LeItensDpchip(item3.c_str(), item3.size(), d.get(), 0, 1);
  EXPECT_STREQ(d->dadosSemContato, "ABGHIJKLMNOPQRSTUVWX");
  // With the fourth argument at 1 the last six characters, "YZ0123", are taken as well, making 26.
  LeItensDpchip(item3.c_str(), item3.size(), d.get(), 1, 1);
  EXPECT_STREQ(d->dadosSemContato, "ABGHIJKLMNOPQRSTUVWXYZ0123");
  // An item that claims more than the value holds ends the walk without reading past it: the
  // value sits in a heap block of exactly its size, without a NUL, so that AddressSanitizer
  // catches any read beyond it.
  std::string grande = "01450" + std::string(600, 'A');
  std::vector<char> cortado(grande.begin(), grande.begin() + 20);
  auto d2 = Dados();
  LeItensDpchip(cortado.data(), cortado.size(), d2.get(), 0, 1);
  // The cut block holds 5 characters of header and 15 of data against the 450 declared, and not
  // even those 15 are kept.
  EXPECT_EQ(d2->flagChip, 0);
  EXPECT_STREQ(d2->dadosChip, "");
  // Chip data longer than the field is cut at 400.
  LeItensDpchip(grande.c_str(), grande.size(), d2.get(), 0, 1);
  EXPECT_EQ(strlen(d2->dadosChip), 400u);
}

TEST(CamposRedecard, EncipheredCardData) {
  const std::string terminal52(53, '0');
  // The two terminal records differ only in their last character, index 52. The '1' goes with the
  // call that takes the enciphered card and track 2 data.
  std::string terminalCifra = terminal52;
  terminalCifra[52] = '1';
  auto d = Dados();
  BuscaParametroTrilhaCriptografada(
      Requisicao({"TCRIP:666123", "NUMCRP:ABCDEF", "TR2CRP:1234"}).data(), terminalCifra.c_str(),
      d.get());
  EXPECT_STREQ(d->tipoCriptografia, "666");
  EXPECT_EQ(TcripTipo666(d.get()), 1);
  EXPECT_STREQ(d->cartaoCifrado, "ABCDEF");
  EXPECT_STREQ(d->trilha2Cifrada, "1234");
  EXPECT_EQ(d->dadosCifrados, 1);

  auto semTerminal = Dados();
  BuscaParametroTrilhaCriptografada(Requisicao({"TCRIP:6", "NUMCRP:ABCDEF"}).data(),
                                    terminal52.c_str(), semTerminal.get());
  EXPECT_EQ(semTerminal->tipoCriptografiaPresente, 0);  // one character is no type
  EXPECT_STREQ(semTerminal->cartaoCifrado, "");
  EXPECT_EQ(semTerminal->modoCriptografia, '3');

  // A request with no TCRIP item counts as having a type, unlike the one-character type above,
  // though both end in mode '3'.
  auto semTcrip = Dados();
  BuscaParametroTrilhaCriptografada(Requisicao({"X:1"}).data(), terminal52.c_str(), semTcrip.get());
  EXPECT_EQ(semTcrip->tipoCriptografiaPresente, 1);
  EXPECT_EQ(semTcrip->modoCriptografia, '3');
  EXPECT_EQ(TcripTipo666(semTcrip.get()), 0);
}

TEST(CamposRedecard, EmvTagsAsHex) {
  const char chip[] = "9F2608112233445566778895050000000000" "9F370412345678" "9F100201FF";
  char saida[128];
  uint32_t n;
  // The output is the whole element, tag and length included: 4 + 2 + 8 characters make the 14
  // expected below. An absent tag is reported by a length of 0.
  ExtraiTlvEmvHex(chip, saida, sizeof saida, &n, 0x9F37);
  EXPECT_STREQ(saida, "9F370412345678");
  EXPECT_EQ(n, 14u);
  ExtraiTlvEmvHex(chip, saida, sizeof saida, &n, 0x9F27);
  EXPECT_EQ(n, 0u);
  // The elements come out in the reader's own order, 9F26, 9F10, 9F37 and 95, not in that of the
  // chip data: 22 + 10 + 14 + 14 = 60 characters.
  EXPECT_EQ(ExtraiTagsCriptograma(chip, saida, sizeof saida), 60u);
  EXPECT_STREQ(saida, "9F26081122334455667788" "9F100201FF" "9F370412345678" "950500000000" "00");
  std::string longo = std::string(chip) + std::string(800, '0');
  ExtraiTlvEmvHex(longo.c_str(), saida, sizeof saida, &n, 0x9F26);
  EXPECT_EQ(n, 0u);  // 800 characters or more: no tag
  // The element needs 22 characters and a NUL; with 10 bytes of room it is left out whole rather
  // than cut.
  ExtraiTlvEmvHex(chip, saida, 10, &n, 0x9F26);
  EXPECT_EQ(n, 0u);  // does not fit
}

}  // namespace

namespace {

TEST(CamposRedecard, TransactionEmvTags) {
  const std::string seq = "5F340101";
  const std::string nome = "9F0B05" "4A4F414F20";
  const struct {
    const char *issuer;
    const char *tag9F6E;  // value
    const char *depois;
  } casos[] = {
      {"01", "2080000012345678", "2080000012345678"},
      {"10", "2080000012345678", "1234"},  // 9th character '1': characters 9 to 12
      {"13", "2080000082345678", ""},      // 9th character above '7': cleared
      {"15", "20800000", ""},
  };
  for (const auto &c : casos) {
    char tamanho[20];
    // The length counts bytes, two hex characters each, so a value of 16 characters is announced
    // as "08".
    snprintf(tamanho, sizeof tamanho, "%02zX", strlen(c.tag9F6E) / 2);
    const std::string chip = seq + nome + "9F6E" + tamanho + c.tag9F6E;
    auto d = Dados();
    // The issuer decides what remains of 9F6E: "01" keeps it whole, while the other issuers of the
    // table keep at most characters 9 to 12. The value "20800000" has no ninth character and comes
    // out empty.
    ExtraiTagsEmvTrn(chip.c_str(), c.issuer, d.get(), 1);
    EXPECT_STREQ(d->sequenciaCartao, "01");
    EXPECT_STREQ(d->tag9F0B, "4A4F414F20");
    EXPECT_STREQ(d->tag9F6E, c.depois) << c.issuer;
  }
  // A value longer than its field is cut.
  auto d = Dados();
  // The length 06 covers 12 characters, of which the field keeps 10; the "0708" after them lies
  // outside the element.
  ExtraiTagsEmvTrn("5F34060102030405060708", "01", d.get(), 1);
  EXPECT_STREQ(d->sequenciaCartao, "0102030405");
}

// The contactless values of the chip data count only on a layout with contactless capture, as
// the preparation passes the layout's switch: L0503 leaves the entry mode of DPCHIP "05" and
// "06" as it was and takes no 9F6E, while the contact values and the other tags are the same.
TEST(CamposRedecard, ContactlessChipValuesCountOnlyWhereTheLayoutCapturesContactless) {
  const std::string chip = "5F340101" "9F0B05" "4A4F414F20" "9F6E04" "20700000";
  const struct {
    const char *dpchip;
    const char *l0601, *l0503;  // entry mode
  } modos[] = {
      {"03002051;", "911", ""},
      {"03002061;", "071", ""},
      {"03002031;", "051", "051"},
      {"03003991;", "791", "791"},
  };
  // The same rows run under both layouts, and the trace names the layout of a failing row.
  for (const LayoutRedecard *layout : {&LAYOUT_L0601, &LAYOUT_L0503}) {
    SCOPED_TRACE(layout->etiqueta);
    const bool l0503 = layout == &LAYOUT_L0503;
    for (const auto &m : modos) {
      // The record must be new for each row: an empty mode under L0503 then means that the item
      // did not touch it.
      auto d = Dados();
      LeItensDpchip(m.dpchip, strlen(m.dpchip), d.get(), 0, layout->temSemContato);
      EXPECT_STREQ(d->modoEntrada, l0503 ? m.l0503 : m.l0601) << m.dpchip;
    }
    auto d = Dados();
    // Issuer "01" keeps 9F6E whole, so an empty value here can come only from the layout's switch
    // and not from the issuer's rule.
    ExtraiTagsEmvTrn(chip.c_str(), "01", d.get(), layout->temSemContato);
    EXPECT_STREQ(d->sequenciaCartao, "01");
    EXPECT_STREQ(d->tag9F0B, "4A4F414F20");
    EXPECT_STREQ(d->tag9F6E, l0503 ? "" : "20700000");
  }
}

}  // namespace
