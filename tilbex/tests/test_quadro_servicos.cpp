// The services' field routines: numeric fields, printable copies, elapsed time.
#include "quadro_servicos.h"

#include <gtest/gtest.h>

#include <string>

#include "morvo_test_time.h"

namespace {

// The expected texts give the rule: a value that fits is padded with zeros to its width, one that
// doesn't, or is negative, fills the width with asterisks, and the widths 6 and 9 give a single
// asterisk.
TEST(QuadroServicos, CamposNumericos) {
  struct Formata {
    int32_t valor, largura;
    std::string esperado;
  } formatos[] = {
      {7, 2, "07"},   {7, 6, "*"},     {0, 1, "0"},      {99999, 5, "99999"},
      {123, 2, "**"}, {-1, 3, "***"},  {42, 9, "*"},
  };
  for (const Formata &f : formatos) {
    char saida[8];
    // The '#' fill is a sentinel: saida[n] must still hold it, so the routine may not write a
    // terminator after the n characters it returns.
    memset(saida, '#', sizeof saida);
    int n = FormataCampoNumerico(saida, f.valor, f.largura);
    EXPECT_EQ(std::string(saida, static_cast<size_t>(n)), f.esperado)
        << f.valor << "/" << f.largura;
    EXPECT_EQ(saida[n], '#') << "nothing past the field";
  }

  struct Converte {
    std::string texto;
    int32_t esperado;
  } conversoes[] = {
      {"7", 7}, {"00042", 42}, {"99999", 99999}, {"123456", -1}, {"", -1}, {"12a", -1}, {" 12", -1},
  };
  // The length is passed apart from the text, and -1 stands for an empty text, six digits, a
  // letter or a leading space.
  for (const Converte &c : conversoes)
    EXPECT_EQ(ConverteCampoNumerico(c.texto.data(), static_cast<int32_t>(c.texto.size())),
              c.esperado)
        << c.texto;
}

TEST(QuadroServicos, CopiaImprimivel) {
  // The literal is split because 'b' is a hex digit and would otherwise join the \x1f escape.
  const std::string origem("A\x1f" "b~\x7f\x80 z", 8);
  std::string destino(origem.size(), '\0');
  CopiaImprimivel(&destino[0], origem.data(), origem.size());
  EXPECT_EQ(destino, "A?b~?? z");
}

TEST(QuadroServicos, SegundosDecorridosNoRelogioDoProcesso) {
  morvo_test::FakeClock relogio;
  EXPECT_EQ(SegundosDecorridos(0), 0u);
  const uint64_t marca = QD_RelogioMilissegundos();
  EXPECT_EQ(SegundosDecorridos(marca), 0u);
  relogio.AdvanceMs(1500);
  EXPECT_EQ(SegundosDecorridos(marca), 1500u);
  // After the advance this stamp lies 3500 ms in the future, where a bare unsigned subtraction
  // would wrap to a huge number.
  EXPECT_EQ(SegundosDecorridos(marca + 5000), 0u);  // a stamp ahead of the clock
}

}  // namespace
