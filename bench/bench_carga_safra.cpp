// bench_carga_safra: a load driver for the Safra road of a card purchase. Three product roots under
// /tmp, one after the other on this machine with the same options, each laid out as the Safra end-
// to-end tests lay theirs (company "00000001", interface 296, route IF 296 to network 286), in this
// one invocation:
//   1. the manager with the fake module of interface 296 (the manager's own load);
//   2, 3. the manager, the Safra module and the communication driver (5.x builds, "-i296") and the
//      fake Safra host approving every message.
// N PDV connections send the same sale (code 56, the test card, byte-chained) one after the other
// for a fixed time: in run 1 once, in run 2 the sale alone, in run 3 the sale followed by its
// confirmation (message type 128, no reply) before the next. Each run is warmed up with one sale
// per connection (the first sale waits until the manager has linked the module). It prints requests
// per second, p50 and p99 side by side, and each Safra round as a ratio to the manager alone, one
// line a road: "razao <road>: req/s=<r> p99=<r>" (roads "venda" and "venda+confirmacao").
//
//   bench_carga_safra [--conexoes 50] [--segundos 5]
//                     [--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]
//
// The cores: the manager on --cpus-tilbex; the module, the driver and the fake host (or the
// fake module) on --cpus-modulo; this driver, the PDVs' load, on --cpus-carga. A side without a
// list runs on the driver's own cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load. The programs are found beside this one in the build tree (../bin/tilbex,
// ../bin/modulofalso, ../bin/legado/morvosafra, ../bin/legado/linkor, ../bin/fakehost_iso),
// or at $MORVO_TILBEX, $MORVO_MODULOFALSO, $MORVO_MORVOSAFRA, $MORVO_LINKOR and
// $MORVO_FAKEHOST_ISO.
#include "carga_pdv.h"
#include "e2e_safra_raiz.h"
#include "morvo_test_files.h"

namespace {

// One sale for connection i; with `confirma`, followed by its confirmation when the reply names
// its record.
int64_t Vez(int fd, int i, bool confirma) {
  const std::string terminal = carga_pdv::TerminalTexto(i);
  const carga_pdv::Confirmacao confirmacao = [&](const std::string &mmdd, const std::string &nsu) {
    return e2e_safra::Confirmacao(128, mmdd, nsu, terminal);
  };
  return carga_pdv::VendaConfirmada(fd, e2e_safra::Venda(terminal), 1,
                                    confirma ? &confirmacao : nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  const carga_pdv::EstradaIso estrada{
      .nome = "safra",
      .gravaRaiz = [](const std::string &raiz, int porta,
                      int portaHost) { e2e_safra::GravaRaiz(raiz, porta, portaHost, 60); },
      .rede = e2e_safra::kIf,
      .interfaceLinkor = e2e_safra::kIf,
      .roteiroHost = "padrao aprova\n",
      .variavelModulo = "MORVO_MORVOSAFRA",
      .modulo = "legado/morvosafra",
      .vez = Vez,
  };
  return carga_pdv::ExecutaEstradaIso(argc, argv, estrada);
}
