// fuzz_safra_resposta: libFuzzer target for the reading and handling of Safra's host answers (the
// message after its six-byte prefix, as the driver link delivers it). The input is copied to a
// buffer of its exact size, so the sanitizers see any read beyond; every field the reader
// locates must lie inside the message. The answer is then handled whole by trata_msg_host
// against a fixture: a company, a transaction-log record of NSU "000001" and merchant code
// "000000000000123" of today, and its time-out entry (put back before every input).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <ftw.h>

#include <string>
#include <vector>

#include "areas_safra.h"
#include "leresp.h"
#include "nbibllog.h"
#include "timeouts_safra.h"
#include "trata_resp_safra.h"

using namespace safra;

namespace {

int DoModulo(const void *r) { return RedeRegLog(static_cast<const RegLogSafra *>(r)) == REDE_SAFRA; }

char g_nsu[7];
char g_data[5];
char g_raiz[] = "/tmp/fuzz_safra_resposta_XXXXXX";

int Remove(const char *caminho, const struct stat *, int, struct FTW *) { return remove(caminho); }
void RemoveRaiz() {
  EncerraLog();
  nftw(g_raiz, Remove, 16, FTW_DEPTH | FTW_PHYS);
}

// The fixture's root for the length of one input; the other targets keep theirs.
class RaizFixture {
 public:
  RaizFixture() {
    const char *antes = getenv("MORVO_DIR");
    tinha_ = antes != nullptr;
    if (tinha_) antes_ = antes;
    setenv("MORVO_DIR", g_raiz, 1);
  }
  ~RaizFixture() {
    if (tinha_) setenv("MORVO_DIR", antes_.c_str(), 1);
    else unsetenv("MORVO_DIR");
  }

 private:
  bool tinha_ = false;
  std::string antes_;
};

// The log in a directory of its own, with one record; the company table with its entry.
bool Fixture() {
  static int pronto = -1;
  if (pronto >= 0) return pronto == 1;
  pronto = 0;
  if (mkdtemp(g_raiz) == nullptr) return false;
  atexit(RemoveRaiz);
  RaizFixture raiz;
  if (DefineEstruturaLog("dat", REGLOG_SAFRA_TAMANHO, "296", COMPLEMENTO_SAFRA_TAMANHO,
                         RLS_NUMERO_COMPLEMENTO, DoModulo, REDE_SAFRA, RLS_CARTAO, RLS_CARTAO_TAM,
                         0, 0) != 0)
    return false;
  InicializaTabelaEmpresasSafra();
  RegLogSafra r{};
  DefineRedeRegLog(&r, REDE_SAFRA);
  r.bytes[RLS_ESTADO] = 1;
  r.bytes[RLS_CODIGO_TRN] = 56;
  GravaCampoRegLog(&r, RLS_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(&r, RLS_EMPRESA, 8, "FUZZ0001");
  GravaCampoRegLog(&r, RLS_ESTABELECIMENTO, 15, "000000000000123");
  GravaCampoRegLog(&r, RLS_CARTAO, 20, "411111******1111");
  // What the request sent, for the answer's echo of bits 3 and 4 to be held against.
  GravaCampoRegLog(&r, RLS_PROCESSAMENTO, RLS_PROCESSAMENTO_TAM, "003000");
  GravaCampoRegLog(&r, RLS_VALOR, RLS_VALOR_TAM, "000000001500");
  ComplementoLogSafra c{};
  if (InsereLog("FUZZ0001", &r, &c, nullptr, LOG_SAIDA_NSU_STR, g_nsu, LOG_SAIDA_MMDD_STR, g_data, 0) != 0)
    return false;
  pronto = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 4096) return 0;
  std::vector<char> mensagem(dados, dados + tamanho);
  IsoLeitura leitura;
  const IsoLinhaLeitura *linha =
      LeMsgHostSafra(mensagem.data(), static_cast<uint32_t>(tamanho), &leitura);
  if (linha != nullptr) {
    const char *inicio = mensagem.data();
    const char *fim = inicio + tamanho;
    for (const IsoCampoLido &campo : leitura.campos) {
      if (campo.dados == nullptr) continue;
      if (campo.dados < inicio || campo.dados + campo.tamanho > fim) __builtin_trap();
    }
  }
  if (!Fixture()) return 0;
  RaizFixture raiz;
  // An NSU of six characters becomes the fixture's, so answers reach the handlers.
  if (linha != nullptr && leitura.campos[11].dados != nullptr && leitura.campos[11].tamanho == 6)
    memcpy(mensagem.data() + (leitura.campos[11].dados - mensagem.data()), g_nsu, 6);
  EsvaziaTabTimeout();
  InsereTimeout("TERM0001", g_nsu, 60, "FUZZ0001", 56, g_data, "000000000000123", 0, nullptr, "",
                "", nullptr, 0);
  trata_msg_host(mensagem.data(), static_cast<uint32_t>(tamanho));
  LimpaAreasMsgHost();
  EsvaziaTabTimeout();
  return 0;
}
