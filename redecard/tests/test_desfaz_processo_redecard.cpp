// The morvoredecardl0601 program (6.x build) as a process: at start it scans today's log, sends
// a transaction left waiting for its offline answer again and reverses one left at the host,
// answers a request the host never answers when its time-out expires, and stops on SIGTERM with
// its undo-request consumer joined.
// ctest: run serial (the host time-out run measures its answer's deadline)
#include <gtest/gtest.h>

#include "processo_teste.h"

namespace {

using redecard_teste::ProcessoRedecardTeste;

class DesfazProcesso : public ProcessoRedecardTeste {};

TEST_F(DesfazProcesso, AtStartAnOfflineSendNeverAnsweredIsQueuedAgainAndTermStopsWithExitZero) {
  redecard_teste::RodaVarreduraInicio(MORVO_REDECARD_PRODUCAO, &redecard::LAYOUT_L0601);
}

TEST_F(DesfazProcesso, WithTheHostSilentARequestIsAnsweredServiceUnavailableWithinItsTimeOutAndTwoSeconds) {
  redecard_teste::RodaTimeoutHost(raiz_, MORVO_REDECARD_PRODUCAO, &redecard::LAYOUT_L0601);
}

// A stop with undo requests still queued: the queue is closed without being drained, its
// consumer joined, and the process ends with exit 0; every answer the PDV side got is whole.
TEST_F(DesfazProcesso, TermWithUndosQueuedClosesTheQueueJoinsItsConsumerAndExitsZero) {
  redecard_teste::RodaParadaComDesfazimentos(raiz_, MORVO_REDECARD_PRODUCAO, &redecard::LAYOUT_L0601);
}

TEST_F(DesfazProcesso, AnUndoUnknownToThisRunIsFoundInTheLogReversedAndAnswered) {
  redecard_teste::RodaDesfazimentoPdv(raiz_, MORVO_REDECARD_PRODUCAO, &redecard::LAYOUT_L0601);
}

}  // namespace
