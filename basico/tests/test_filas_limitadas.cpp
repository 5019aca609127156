// The bounded-queue shortcuts.
#include <gtest/gtest.h>

#include "filas_limitadas.h"

namespace {

// Takes one queue with room for two through its life: a third item is refused, resizing keeps the
// first, and once closed it gives QD_EINTR although 8 is still inside.
TEST(FilasLimitadas, ShortcutsPassThrough) {
  BM_Queue_st *fila = nullptr;
  ASSERT_EQ(FilaCria(&fila, sizeof(int), 2, 0), 0);
  int v = 7;
  EXPECT_EQ(FilaInsere(&fila, &v, 0), 0);
  v = 8;
  EXPECT_EQ(FilaInsere(&fila, &v, 0), 0);
  EXPECT_EQ(FilaInsere(&fila, &v, 0), QD_ENOBUFS);
  EXPECT_EQ(FilaRedimensiona(&fila, 3), 0);
  int out = 0;
  EXPECT_EQ(FilaRetira(&fila, &out, 0), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(FilaFecha(&fila), 0);
  EXPECT_EQ(FilaRetira(&fila, &out, 0), QD_EINTR);
  EXPECT_EQ(FilaDestroi(&fila), 0);
  EXPECT_EQ(fila, nullptr);
}

}  // namespace
