// PDV message on the manager's side: header tests, fields, items, old header.

#include "mensagem_pdv.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "memoria.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A request: header with the given version, type, code, terminal and merchant, then the data.
Bytes Requisicao(uint16_t versao, uint8_t tipo, uint8_t codigo, const char *terminal,
                 const char *empresa, const std::string &dados) {
  // The vector starts zeroed, so header bytes not set below stay 0. The terminal and merchant are
  // copied as 8 raw bytes without a NUL, so both arguments need at least 8 readable characters.
  Bytes m(PDV_TAM_HEADER + dados.size(), 0);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  PdvDefineVersao(h, versao);
  h->tipo_msg = tipo;
  h->Codigo_trn = codigo;
  memcpy(h->terminal, terminal, 8);
  memcpy(h->num_pdv, "000", 3);
  memcpy(h->empresa, empresa, 8);
  PdvDefineTamDados(h, static_cast<uint16_t>(dados.size()));
  if (!dados.empty()) memcpy(m.data() + PDV_TAM_HEADER, dados.data(), dados.size());
  return m;
}

// The pointer aims into the vector's own storage and is valid until the vector is resized or
// reassigned.
HeaderPdv *Hdr(Bytes &m) { return reinterpret_cast<HeaderPdv *>(m.data()); }

// The version is compared as a signed 16-bit number: 0x0400 to 0x7FFF are refused, but 0x8000
// reads as -32768 and 0xFFFF as -1, both below the limit, so they pass.
TEST(MensagemPdv, VersaoRecusadaLidaComSinal) {
  struct Caso {
    uint16_t versao;
    int recusada;
  } casos[] = {{0x0000, 0}, {0x0205, 0}, {0x0300, 0}, {0x03FF, 0}, {0x0400, 1},
               {0x7FFF, 1}, {0x8000, 0}, {0xFFFF, 0}};
  for (const Caso &c : casos) {
    Bytes m = Requisicao(c.versao, 1, 0x20, "00000001", "00000001", "");
    EXPECT_EQ(VersaoPdvRecusada(Hdr(m)), c.recusada) << std::hex << c.versao;
  }
}

// Characters before the first digit are skipped and the number ends at the first non-digit after
// it: "12AB0000" gives 12, not 120000, and "XY99999Z" gives 99999. Without a digit the result is
// 0.
TEST(MensagemPdv, NumeroPdvDoTerminal) {
  struct Caso {
    const char *terminal;
    int32_t numero;
  } casos[] = {{"00000123", 123}, {"AB000123", 123}, {"ABCDEFGH", 0},
               {"12AB0000", 12},  {"  000045", 45},  {"00000000", 0}, {"XY99999Z", 99999}};
  for (const Caso &c : casos) EXPECT_EQ(NumeroPdvTerminal(c.terminal), c.numero) << c.terminal;
}

TEST(MensagemPdv, CorrecaoDoTamanhoDosDados) {
  Bytes m = Requisicao(0x0200, 1, 0x20, "00000001", "00000001", std::string(50, 'a'));
  // 80 bytes arrived, 30 of them header, so a declared length of 100 is cut to the 50 present,
  // both in the return value and in the header itself.
  PdvDefineTamDados(Hdr(m), 100);
  EXPECT_EQ(CorrigeTamanhoDados(m.data(), static_cast<int32_t>(m.size())), 50);
  EXPECT_EQ(PdvTamDados(Hdr(m)), 50);
  // A declared length below what arrived stays.
  PdvDefineTamDados(Hdr(m), 20);
  EXPECT_EQ(CorrigeTamanhoDados(m.data(), static_cast<int32_t>(m.size())), 20);
  EXPECT_EQ(TamanhoDadosPresentes(m.data(), static_cast<int32_t>(m.size())), 20u);
  // Shorter than a header: untouched.
  EXPECT_EQ(CorrigeTamanhoDados(m.data(), 29), 0);
  EXPECT_EQ(PdvTamDados(Hdr(m)), 20);
}

// The answer comes from type and code alone, as these messages carry no data. The same code 0x20
// counts for type 1 but not for types 3 and 128.
TEST(MensagemPdv, TesteDoCampoCartao) {
  struct Caso {
    uint8_t tipo, codigo;
    int tem;
  } casos[] = {{1, 0x20, 1}, {2, 0x30, 1}, {1, 0x15, 1}, {1, 0x72, 1}, {1, 0xE0, 1},
               {1, 0x01, 0}, {1, 0x41, 0}, {1, 0x55, 0}, {2, 0x63, 0}, {1, 0xF0, 0},
               {128, 0x20, 0}, {3, 0x20, 0}};
  for (const Caso &c : casos) {
    Bytes m = Requisicao(0x0200, c.tipo, c.codigo, "00000001", "00000001", "");
    EXPECT_EQ(TemCampoCartao(Hdr(m)), c.tem) << int(c.tipo) << "/" << std::hex << int(c.codigo);
  }
}

TEST(MensagemPdv, CamposDaRequisicao) {
  std::string dados("5\0BC\0\0D", 7);  // the last field runs to the end without a NUL
  Bytes m = Requisicao(0x0300, 1, 0x20, "00000001", "00000001", dados);
  const char *esperados[] = {"5", "BC", "", "D"};
  CampoPdv c;
  // Fields are numbered from 1, and two NULs in a row make an empty field that still takes a
  // number, so "D" is field 4. Each one is read by its length because the last has no NUL to stop
  // at.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ObtemCampoPdv(m.data(), static_cast<int32_t>(m.size()), i + 1, &c), 1);
    EXPECT_EQ(std::string(c.texto, c.tamanho), esperados[i]);
  }
  EXPECT_EQ(ObtemCampoPdv(m.data(), static_cast<int32_t>(m.size()), 5, &c), 0);
  EXPECT_EQ(ObtemCampoPdv(m.data(), static_cast<int32_t>(m.size()), 0, &c), 0);
  // The data length bounds the walk: with 3 bytes declared only "5" and "B" exist.
  PdvDefineTamDados(Hdr(m), 3);
  ASSERT_EQ(ObtemCampoPdv(m.data(), static_cast<int32_t>(m.size()), 2, &c), 1);
  EXPECT_EQ(std::string(c.texto, c.tamanho), "B");
  EXPECT_EQ(ObtemCampoPdv(m.data(), static_cast<int32_t>(m.size()), 3, &c), 0);
}

// The short form is a length byte, the type and the data. The length byte counts the type, so 254
// data bytes give 255 and still fit; 255 would need 256 and move to the long form, 4 prefix bytes
// + 1 type + 255 data = 260. Type 'X' takes the long form even when empty, because 1 followed by
// 'X' is what marks a long item.
TEST(MensagemPdv, FormasDoItem) {
  struct Caso {
    uint8_t tipo;
    size_t dados;
    size_t ocupa;
  } casos[] = {{'D', 0, 2}, {'D', 254, 256}, {'D', 255, 260}, {'X', 10, 14}, {'X', 0, 4},
               {'H', 85, 87}};
  for (const Caso &c : casos) {
    std::string d(c.dados, 'z');
    // The 8 extra bytes of 0xEE show a write past the end of the item.
    Bytes buf(c.ocupa + 8, 0xEE);
    ASSERT_EQ(EscreveItemPdv(buf.data(), buf.size(), c.tipo, d.data(), d.size()), c.ocupa)
        << c.tipo << c.dados;
    EXPECT_EQ(buf[c.ocupa], 0xEE);  // nothing beyond the item
    ItemPdvInfo it;
    ASSERT_EQ(ItemPdvLe(buf.data(), c.ocupa, 0, &it), 1);
    EXPECT_EQ(it.tamanho, c.ocupa);
    // Two bytes more than the data means the short form; the long rows differ by at least 4.
    if (c.ocupa == c.dados + 2) {
      EXPECT_EQ(buf[0], c.dados + 1);
      EXPECT_EQ(it.tipo, c.tipo);
      EXPECT_EQ(it.tam_conteudo, c.dados);
    } else {
      EXPECT_EQ(buf[0], 1);
      EXPECT_EQ(buf[1], 'X');
      // In the long form the real type travels as the first content byte and is counted, so 'D'
      // with 255 bytes stores 256. An 'X' item has no inner type and stores its data size alone.
      size_t n = c.dados + (c.tipo == 'X' ? 0 : 1);
      EXPECT_EQ(QD_LoadUInt16Le(buf.data() + 2), n);
      EXPECT_EQ(it.tipo, 'X');
      if (c.tipo != 'X') {
        EXPECT_EQ(buf[4], c.tipo);
      }
    }
  }
  // No room, and data too long for a 16-bit length: nothing written.
  uint8_t pequeno[10];
  // The item needs 12 bytes and the buffer has 10.
  EXPECT_EQ(EscreveItemPdv(pequeno, sizeof pequeno, 'D', "0123456789", 10), 0u);
  std::string enorme(70000, 'a');
  // There is room for all 70000 bytes here, so the refusal can come from the 16-bit length limit
  // alone.
  Bytes grande(80000);
  EXPECT_EQ(EscreveItemPdv(grande.data(), grande.size(), 'D', enorme.data(), enorme.size()), 0u);
}

// The three items lie at offsets 0, 10 and 315 and end at 402: 2 + 8 bytes, then 4 + 1 + 300, then
// 2 + 85. The positions checked below follow from these sizes.
TEST(MensagemPdv, ItensAndadosEProcurados) {
  Bytes dados(600);
  size_t p = 0;
  p += EscreveItemPdv(dados.data() + p, dados.size() - p, 'D', "Aprovada", 8);
  std::string longo(300, 'L');
  p += EscreveItemPdv(dados.data() + p, dados.size() - p, 'I', longo.data(), longo.size());
  std::string h(85, '0');
  h[0] = '0';
  h[1] = '5';
  p += EscreveItemPdv(dados.data() + p, dados.size() - p, 'H', h.data(), h.size());
  ItemPdvInfo it;
  ASSERT_EQ(ProcuraItemPdv(dados.data(), p, 'H', &it), 1);
  EXPECT_EQ(it.tam_conteudo, 85u);
  EXPECT_EQ(dados[it.conteudo + 1], '5');
  // A long item is reported under type 'X', so a caller looking for the 'I' item has to test the
  // first content byte as well.
  ASSERT_EQ(ProcuraItemPdv(dados.data(), p, 'X', &it), 1);
  EXPECT_EQ(it.posicao, 10u);
  EXPECT_EQ(dados[it.conteudo], 'I');
  EXPECT_EQ(ProcuraItemPdv(dados.data(), p, 'Z', &it), 0);
  // An item that would run past the data ends the walk.
  EXPECT_EQ(ProcuraItemPdv(dados.data(), p - 1, 'H', &it), 0);
}

// The block is a 2-byte length word, the 30-byte header and the items. The total counts all three,
// hence 32 for a block without items, while the word excludes itself and the header's data length
// covers the items alone. An insertion has to keep these three counts in step.
TEST(MensagemPdv, IncluiItemCresceOBuffer) {
  const size_t cap0 = 40;
  uint8_t *buf = static_cast<uint8_t *>(AlocaMemoria(cap0));
  ASSERT_NE(buf, nullptr);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(buf + 2);
  PdvDefineVersao(h, 0x0200);
  memcpy(h->terminal, "00000007", 8);
  uint32_t total = 32;
  QD_PutUInt16Le(buf, 30);
  size_t cap = IncluiItemPdv(&buf, &total, cap0, 'D', "Ok", 2);  // fits: 4 bytes
  EXPECT_EQ(cap, cap0);
  EXPECT_EQ(total, 36u);
  std::string txt(254, 't');
  // The block would need 36 + 256 = 292 bytes and has 40. The new capacity is the old one plus the
  // item plus 128 spare bytes: 40 + 256 + 128 = 424.
  cap = IncluiItemPdv(&buf, &total, cap, 'D', txt.data(), txt.size());  // 256 bytes: grows
  EXPECT_EQ(cap, cap0 + 256 + 128);
  EXPECT_EQ(total, 36u + 256u);
  // Growing may put the block at another address, so the header pointer taken before the insertion
  // must be derived again from buf.
  h = reinterpret_cast<HeaderPdv *>(buf + 2);
  EXPECT_EQ(PdvTamDados(h), 4 + 256);
  EXPECT_EQ(QD_LoadUInt16Le(buf), total - 2);
  EXPECT_EQ(memcmp(h->terminal, "00000007", 8), 0);
  ItemPdvInfo it;
  // Items start at byte 32 of the block, and offset 4 steps over the "Ok" item, which took 2 + 2
  // bytes.
  ASSERT_EQ(ItemPdvLe(buf + 32, total - 32, 4, &it), 1);
  EXPECT_EQ(it.tipo, 'D');
  EXPECT_EQ(it.tam_conteudo, 254u);
  LiberaMemoria(buf);
}

// A reply block of `cap` bytes holding the length word and a bare header.
uint8_t *BlocoResposta(size_t cap, uint32_t *total) {
  // The length word holds 30, the header alone, while the total also counts the word. The caller
  // owns the block and must free the pointer it holds after the insertions, since these may
  // replace it.
  uint8_t *buf = static_cast<uint8_t *>(AlocaMemoria(cap));
  QD_PutUInt16Le(buf, PDV_TAM_HEADER);
  *total = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  return buf;
}

TEST(MensagemPdv, ItemEmDuasPartesIgualAoItemDosDadosJuntos) {
  struct Caso {
    std::string parte1, parte2;
  } casos[] = {
      {"Saldo: ", "10,00"},                         // short
      {std::string(200, 'a'), std::string(54, 'b')},  // 254 bytes: still short
      {std::string(200, 'a'), std::string(100, 'b')}, // long
      {"", "so a segunda"},
      {"so a primeira", ""},
  };
  for (const Caso &c : casos) {
    const std::string juntos = c.parte1 + c.parte2;
    uint32_t total_um = 0, total_dois = 0;
    uint8_t *um = BlocoResposta(40, &total_um);
    uint8_t *dois = BlocoResposta(40, &total_dois);
    // Both blocks start at 40 bytes with 32 in use, and the smallest item here takes 14, so each
    // case also goes through the growth path. Equal capacities show that the two-part call sizes
    // the block by the sum of its parts.
    size_t cap_um = IncluiItemPdv(&um, &total_um, 40, 'I', juntos.data(), juntos.size());
    size_t cap_dois = IncluiItemPdvPartes(&dois, &total_dois, 40, 'I', c.parte1.data(),
                                          c.parte1.size(), c.parte2.data(), c.parte2.size());
    EXPECT_EQ(cap_dois, cap_um) << juntos.size();
    ASSERT_EQ(total_dois, total_um) << juntos.size();
    EXPECT_EQ(memcmp(um, dois, total_um), 0) << juntos.size();
    LiberaMemoria(um);
    LiberaMemoria(dois);
  }
}

// This follows one old-format exchange both ways: the request is widened in place to the current
// header, then a reply is narrowed back. The version received is kept in between, because the
// conversion overwrites it in the header and the reply has to carry it again.
TEST(MensagemPdv, RequisicaoAntigaConvertida) {
  // Old layout: 20 header bytes, data length at 20-21, data from 22.
  std::string dados("1234\0CAMPO2", 11);
  Bytes m(22 + dados.size() + 8, 0);  // room for the 8 bytes the conversion adds
  QD_PutUInt16Le(m.data(), 0x0105);
  m[2] = 1;
  m[3] = 0x20;
  memcpy(m.data() + 4, "AB000123", 8);
  memcpy(m.data() + 12, "123", 3);
  QD_PutUInt16Le(m.data() + 20, static_cast<uint16_t>(dados.size()));
  memcpy(m.data() + 22, dados.data(), dados.size());
  Bytes copia = m;
  // 22 header bytes plus 11 of data. The current header is 8 bytes longer because of the merchant,
  // which gives 41.
  int32_t tam = 33;
  uint16_t versao = 0;
  ASSERT_EQ(ConverteRequisicaoFormatoAntigo(m.data(), &tam, &versao), 1);
  EXPECT_EQ(versao, 0x0105);
  EXPECT_EQ(tam, 41);
  HeaderPdv *h = Hdr(m);
  // The high byte of the version becomes 2 and the low byte is kept: 0x0105 turns into 0x0205. The
  // merchant, absent from the old layout, is filled with zeros as characters.
  EXPECT_EQ(PdvVersao(h), 0x0205);
  EXPECT_EQ(std::string(h->empresa, 8), "00000000");
  EXPECT_EQ(PdvTamDados(h), dados.size());
  // Bytes 2 to 19 have the same place in both layouts and must not move.
  EXPECT_EQ(memcmp(m.data() + 2, copia.data() + 2, 18), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data()) + 30, dados.size()), dados);

  // The reply goes back with the 22-byte header and the version the PDV sent.
  Bytes itens(200);
  std::string hdados(85, '.');
  // Running letters make a wrong offset visible in the bytes saved later: position 2 is 'C', 77 is
  // 'Z' and 84 is 'G'.
  for (int i = 0; i < 85; ++i) hdados[i] = static_cast<char>('A' + i % 26);
  size_t n = EscreveItemPdv(itens.data(), itens.size(), 'D', "APROVADA", 8);
  n += EscreveItemPdv(itens.data() + n, itens.size() - n, 'H', hdados.data(), hdados.size());
  Bytes r(PDV_TAM_HEADER + n);
  memcpy(r.data(), m.data(), PDV_TAM_HEADER);
  r[2] = 0;
  memcpy(r.data() + PDV_TAM_HEADER, itens.data(), n);
  PdvDefineTamDados(Hdr(r), static_cast<uint16_t>(n));
  Bytes esperado_dados(r.begin() + 30, r.end());
  FormatoAntigoPdv slot{};
  slot.versao_recebida = versao;
  int32_t rt = static_cast<int32_t>(r.size());
  ConverteRespostaFormatoAntigo(r.data(), &rt, &slot);
  // The reply loses the 8 merchant bytes: 127 in, 119 out, with the 97 bytes of items unchanged
  // behind the shorter header.
  EXPECT_EQ(rt, static_cast<int32_t>(22 + n));
  EXPECT_EQ(QD_LoadUInt16Le(r.data()), 0x0105);
  EXPECT_EQ(QD_LoadUInt16Le(r.data() + 20), n);
  EXPECT_EQ(memcmp(r.data() + 22, esperado_dados.data(), n), 0);
  // The slot keeps 18 bytes of the 'H' item, packed without gaps: 4 from offset 2, 6 from 6, 6
  // from 77 and 2 from 83, which reads "CDEFGHIJKLZABCDEFG" here.
  std::string kept = hdados.substr(2, 4) + hdados.substr(6, 6) + hdados.substr(77, 6) +
                     hdados.substr(83, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(slot.campos_h), 18), kept);
}

TEST(MensagemPdv, RequisicaoAtualNaoConvertida) {
  using std::string;
  // In the current layout these bytes would be the merchant; 0x05 and 0x00 are neither letters,
  // digits nor '*', which tells the old layout apart. The same bytes under version 0x0205 or
  // 0x0300 are left alone.
  const string velho("\x05\x00zzzzzz", 8);  // bytes 20-21 of an old request: data length 5
  struct Caso {
    uint16_t versao;
    const char *terminal;
    string empresa;
    size_t tam;
    int convertida;
    uint16_t nova_versao;
  } casos[] = {
      {0x0200, "00000123", "00001234", 40, 0, 0},  // merchant of digits: current layout
      {0x0200, "00000123", "AbC12345", 40, 0, 0},  // letters count too
      {0x0200, "00000123", "********", 40, 0, 0},
      {0x0205, "00000123", velho, 40, 0, 0},
      {0x0300, "00000123", velho, 40, 0, 0},
      {0x0200, "0000 123", velho, 40, 0, 0},  // blank in the terminal
      {0x0200, "0000?123", velho, 40, 0, 0},
      {0x0200, "00000123", velho, 40, 1, 0x0200},
      {0x0100, "ABCD0123", velho, 40, 1, 0x0200},
      {0x0105, "00000123", velho, 25, 1, 0x0205},  // shorter than 30: old
      {0x0105, "00000123", velho, 21, 0, 0},       // too short for the old header
  };
  for (const Caso &c : casos) {
    // The buffer is larger than any message in the table, leaving room for the 8 bytes a
    // conversion adds after the given size.
    Bytes m(64, 0);
    QD_PutUInt16Le(m.data(), c.versao);
    memcpy(m.data() + 4, c.terminal, 8);
    memcpy(m.data() + 20, c.empresa.data(), c.empresa.size());
    Bytes antes = m;
    int32_t tam = static_cast<int32_t>(c.tam);
    uint16_t v = 0;
    EXPECT_EQ(ConverteRequisicaoFormatoAntigo(m.data(), &tam, &v), c.convertida)
        << std::hex << c.versao << " " << c.terminal;
    // The received version is handed back even when nothing is converted, also for the 21-byte
    // message.
    EXPECT_EQ(v, c.versao);
    if (c.convertida) {
      EXPECT_EQ(tam, static_cast<int32_t>(c.tam + 8));
      EXPECT_EQ(QD_LoadUInt16Le(m.data()), c.nova_versao);
      // The data length is carried over as declared and not cut to what arrived: the 25-byte row
      // has 3 data bytes but still says 5.
      EXPECT_EQ(QD_LoadUInt16Le(m.data() + 28), 5);
      EXPECT_EQ(memcmp(m.data() + 20, "00000000", 8), 0);
      EXPECT_EQ(memcmp(m.data() + 30, antes.data() + 22, c.tam - 22), 0);
    } else {
      EXPECT_EQ(tam, static_cast<int32_t>(c.tam));
      // The whole buffer is compared, so a refused conversion must not leave even a partial change
      // behind.
      EXPECT_EQ(m, antes);
    }
  }
}

TEST(MensagemPdv, RespostaSemItemHMantemArea) {
  // The literal is split because a hex escape takes as many hex digits as follow: joined,
  // "\x03Dok" would read the 'D' as part of the number. The item is length 3, type 'D' and "ok".
  Bytes r = Requisicao(0x0205, 0, 0x20, "00000001", "00000000", std::string("\x03" "Dok", 4));
  FormatoAntigoPdv slot{};
  slot.versao_recebida = 0x0100;
  // A fill that is not zero tells an area left alone from one that was cleared.
  memset(slot.campos_h, 0x7A, sizeof slot.campos_h);
  int32_t tam = static_cast<int32_t>(r.size());
  ConverteRespostaFormatoAntigo(r.data(), &tam, &slot);
  // 34 bytes less the 8 of the merchant. The version comes from the slot, 0x0100, not from the
  // 0x0205 in the reply header.
  EXPECT_EQ(tam, 26);
  EXPECT_EQ(QD_LoadUInt16Le(r.data()), 0x0100);
  EXPECT_EQ(QD_LoadUInt16Le(r.data() + 20), 4);
  EXPECT_EQ(memcmp(r.data() + 22, "\x03" "Dok", 4), 0);
  for (uint8_t b : slot.campos_h) EXPECT_EQ(b, 0x7A);
}

}  // namespace
