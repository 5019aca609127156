// bench_carga_redecard: a load driver for the Redecard road of a card sale, through the L0601
// module or, with "--layout l0503", the L0503 one (its own parameter file and version). Three
// product roots under /tmp, one after the other on this machine with the same options, each laid
// out as the Redecard end-to-end tests lay theirs (company "00000001", the module on network 5, the
// driver as "-i2" on network 3), in this one invocation:
//   1. the manager with the fake module of network 5 (the manager's own load);
//   2, 3. the manager, morvoredecardl0601 and the communication driver (5.x builds, "-i2") and the
//      fake ISO host with Redecard's table approving every sale.
// N PDV connections send the same credit sale (code 48, the test card's track, scheme-2 envelope)
// one after the other for a fixed time: in run 1 once, in run 2 the sale alone, in run 3 the sale
// followed by its confirmation (message type 128, no reply) before the next. Each run is warmed up
// with one sale per connection (the first sale waits until the manager has linked the module and
// the company has logged on). It prints requests per second, p50 and p99 side by side, and each
// Redecard round as a ratio to the manager alone, one line a road: "razao <road>: req/s=<r>
// p99=<r>" (roads "venda" and "venda+confirmacao").
//
//   bench_carga_redecard [--layout l0601|l0503] [--conexoes 50] [--segundos 5]
//                        [--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]
//
// The cores: the manager on --cpus-tilbex; the module, the driver and the fake host (or the
// fake module) on --cpus-modulo; this driver, the PDVs' load, on --cpus-carga. A side without a
// list runs on the driver's own cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load. The programs are found beside this one in the build tree (../bin/tilbex,
// ../bin/modulofalso, ../bin/legado/morvoredecardl0601 (or l0503), ../bin/legado/linkor,
// ../bin/fakehost_iso), or at $MORVO_TILBEX, $MORVO_MODULOFALSO, $MORVO_MORVOREDECARD,
// $MORVO_LINKOR and $MORVO_FAKEHOST_ISO.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "carga_pdv.h"
#include "e2e_redecard_raiz.h"
#include "morvo_test_files.h"

namespace {

// The track travels in the scheme-2 envelope, the only protection the manager takes it in.
constexpr uint32_t kEnvelope = 0x82;

// One sale for connection i; with `confirma`, followed by its confirmation when the reply names
// its record.
int64_t Vez(int fd, int i, bool confirma) {
  const std::string terminal = carga_pdv::TerminalTexto(i);
  const carga_pdv::Confirmacao confirmacao = [&](const std::string &mmdd, const std::string &nsu) {
    return e2e_redecard::Confirmacao(128, 48, mmdd, nsu, terminal);
  };
  return carga_pdv::VendaConfirmada(fd, e2e_redecard::VendaCredito(terminal), kEnvelope,
                                    confirma ? &confirmacao : nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  // "--layout l0503" runs the L0503 module on its own root; the other options are the road's.
  const redecard::LayoutRedecard *layout = &redecard::LAYOUT_L0601;
  std::vector<char *> argumentos;
  for (int i = 0; i < argc; ++i) {
    if (i + 1 < argc && strcmp(argv[i], "--layout") == 0) {
      if (strcmp(argv[i + 1], "l0503") == 0) {
        layout = &redecard::LAYOUT_L0503;
      } else if (strcmp(argv[i + 1], "l0601") != 0) {
        fprintf(stderr, "uso: %s [--layout l0601|l0503] ...\n", argv[0]);
        return 2;
      }
      ++i;
      continue;
    }
    argumentos.push_back(argv[i]);
  }
  const bool l0503 = layout == &redecard::LAYOUT_L0503;
  const carga_pdv::EstradaIso estrada{
      .nome = "redecard",
      .opcoesHost = {"--rede-iso", "redecard"},
      .gravaRaiz = [layout](const std::string &raiz, int porta, int portaHost) {
        e2e_redecard::GravaRaiz(raiz, porta, portaHost, 60, "", *layout);
      },
      .rede = e2e_redecard::kRede,
      .interfaceLinkor = e2e_redecard::kIfLinkor,
      // The company's logon finds its tables up to date; every other request is approved.
      .roteiroHost = e2e_redecard::LinhaLogon() + "\npadrao aprova\n",
      .variavelModulo = "MORVO_MORVOREDECARD",
      .modulo = l0503 ? "legado/morvoredecardl0503" : "legado/morvoredecardl0601",
      .vez = Vez,
  };
  return carga_pdv::ExecutaEstradaIso(static_cast<int>(argumentos.size()), argumentos.data(), estrada);
}
