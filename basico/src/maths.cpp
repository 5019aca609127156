/*
 * Adds and subtracts 64-bit integers held as decimal text, and computes Luhn digits, powers and
 * decimal values. The two text operations share one path: a trace frame, null checks, conversion
 * of both operands, the operation clamped to the 64-bit range, then the writing of the magnitude.
 * One status runs through that path and keeps the first failure while the work goes on. The other
 * functions keep no state and trace nothing.
 */
#include "maths.h"

#include <stdlib.h>
#include <string.h>

#include "qd_string.h"
#include "qd_trace.h"
#include "tracebasico.h"

namespace {

constexpr char kCategoria[] = "LIB_MORVO";
constexpr char kFonte[] = "maths";

/* Pushes the function's trace frame and pops it on every way out. */
class Quadro {
 public:
  Quadro(const char *funcao, int32_t linha) {
    QD_TraceFrameInit(&quadro_, kCategoria, funcao, kFonte, linha);
    // Remembers whether the push worked, so the destructor never pops a frame that belongs to a
    // caller.
    empilhado_ = QD_TraceFramePush(&quadro_) == 0;
  }
  ~Quadro() {
    if (empilhado_) QD_TraceFramePop();
  }
  // A copy would pop the same frame twice.
  Quadro(const Quadro &) = delete;
  Quadro &operator=(const Quadro &) = delete;

 private:
  QD_TRACEMSG_SRC quadro_;
  bool empilhado_;
};

/* The value of an operand; a failed conversion is traced and its status kept as the result
 * when none is kept yet. */
int64_t Converte(const char *texto, const char *funcao, const char *formato, QD_STATUS *status) {
  int64_t valor = 0;
  const QD_STATUS st = QD_StrToInt64(&valor, texto, strlen(texto), 10);
  if (st != 0) {
    TraceGravaAuditFormatado(kCategoria, funcao, kFonte, __LINE__, 0, formato, texto);
    // The first failure wins: a bad first operand is reported even when the second fails too.
    if (*status == 0) *status = st;
  }
  return valor;
}

QD_STATUS Escreve(int64_t resultado, const char *funcao, char *saida, QD_STATUS status) {
  if (resultado < 0) {
    TraceGravaAuditFormatado(kCategoria, funcao, kFonte, __LINE__, 0,
                             "Resultado '%lld' convertido para positivo",
                             static_cast<long long>(resultado));
    // INT64_MIN has no positive counterpart and negating it would overflow, so it becomes
    // INT64_MAX; -5 simply becomes 5.
    resultado = resultado == INT64_MIN ? INT64_MAX : -resultado;
  }
  const QD_STATUS st = QD_Int64ToStr(saida, 21, resultado, 10);
  return status != 0 ? status : st;
}

}  // namespace

extern "C" {

QD_STATUS soma_valores(const char *a, const char *b, char *resultado) {
  Quadro quadro("soma_valores", __LINE__);
  if (a == nullptr || b == nullptr || resultado == nullptr) return QD_EINVAL;
  QD_STATUS status = 0;
  const int64_t x = Converte(a, "soma_valores", "Valor '%s' invalido para soma", &status);
  const int64_t y = Converte(b, "soma_valores", "Valor '%s' invalido para soma", &status);
  int64_t soma;
  if (__builtin_add_overflow(x, y, &soma)) {
    // An addition overflows only when both operands have the same sign, so the sign of x gives the
    // direction.
    soma = x > 0 ? INT64_MAX : INT64_MIN;
    if (status == 0) status = QD_ERANGE;
  }
  return Escreve(soma, "soma_valores", resultado, status);
}

QD_STATUS subtrai_valores(const char *a, const char *b, char *resultado) {
  Quadro quadro("subtrai_valores", __LINE__);
  if (a == nullptr || b == nullptr || resultado == nullptr) return QD_EINVAL;
  QD_STATUS status = 0;
  const int64_t x =
      Converte(a, "subtrai_valores", "Minuendo '%s' invalido para subtracao", &status);
  const int64_t y =
      Converte(b, "subtrai_valores", "Subtraendo '%s' invalido para subtracao", &status);
  int64_t diferenca;
  if (__builtin_sub_overflow(x, y, &diferenca)) {
    // Zero goes with the positive side: 0 minus INT64_MIN overflows upwards.
    diferenca = x >= 0 ? INT64_MAX : INT64_MIN;
    if (status == 0) status = QD_ERANGE;
  }
  return Escreve(diferenca, "subtrai_valores", resultado, status);
}

// For "18", the 8 doubles to 16 and counts 7, the 1 counts 1, the total is 8 and the digit is '2'.
// A quantity of 0 gives '0'.
char DigitoLuhn(const char *digitos, uint32_t quantidade) {
  if (digitos == nullptr) return '\0';
  uint32_t total = 0;
  bool dobra = true;
  for (uint32_t i = quantidade; i-- > 0;) {
    const char c = digitos[i];
    if (c < '0' || c > '9') return '\0';
    uint32_t d = static_cast<uint32_t>(c - '0');
    if (dobra) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    total += d;
    dobra = !dobra;
  }
  return total % 10 == 0 ? '0' : static_cast<char>('0' + 10 - total % 10);
}

int32_t Potencia(int16_t base, int16_t n) {
  /* Wraps like the 32-bit product it stands for, without signed overflow. */
  uint32_t resultado = 1;
  // Multiplies n - 1 times: base 2 with n 4 gives 8.
  for (int32_t i = 1; i < n; ++i) resultado *= static_cast<uint32_t>(static_cast<int32_t>(base));
  return static_cast<int32_t>(resultado);
}

double ValorDecimal(const char *texto) {
  if (texto == nullptr) return 0.0;
  char *fim = nullptr;
  return strtod(texto, &fim);
}

}  // extern "C"
