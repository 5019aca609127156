// Keyed cache: holds per thread, deferred removal, limits, expiry, walks.
// ctest: run serial (an answer given at once is measured)
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bm_radix.h"
#include "morvo_test_time.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_liberados{0};
std::vector<std::string> g_liberadosChaves;
// The key is read from the start of the entry's data, where it lies as a NUL-terminated string. It
// is copied into a std::string so that a test can still compare it once the entry is gone.
void conta_liberacao(void* dados) {
  g_liberados++;
  g_liberadosChaves.push_back(static_cast<const char*>(dados));
}

// Gives each test a fresh cache and zeroed release records. The globals outlive a test, so without
// the reset in SetUp one test's releases would count in the next.
class RadixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_liberados = 0;
    g_liberadosChaves.clear();
    // The 32 bytes of an entry hold the key, its NUL and the payload together. Tests that store a
    // payload write it at offset 8 or 16, past the end of their short keys.
    ASSERT_EQ(0, BM_RadixCria(&cache_, 32, conta_liberacao));
  }
  void TearDown() override {
    // A test that has destroyed the cache itself leaves the pointer null. Otherwise the destroy
    // must return 0, which also proves that the test gave back its holds, since a held entry makes
    // it fail with QD_EBUSY.
    if (cache_ != nullptr) {
      EXPECT_EQ(0, BM_RadixDestroi(&cache_));
    }
  }
  // Waits up to 10 s for a flag set by another thread: bounded, so that a lost wake-up fails
  // instead of hanging, and long, so that a busy machine does not fail a sound one.
  static bool espera(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; i++) std::this_thread::sleep_for(10ms);
    return flag;
  }
  BM_Radix_st* cache_ = nullptr;
};

TEST_F(RadixTest, NestedHoldsNeedAsManyReleasesBeforeAnotherThreadGetsTheEntry) {
  void* a = BM_RadixObtem(&cache_, "chave");
  ASSERT_NE(nullptr, a);
  EXPECT_STREQ("chave", static_cast<char*>(a));
  // The same thread may obtain a key it already holds: the call does not block, returns the same
  // address and adds a second hold.
  void* b = BM_RadixObtem(&cache_, "chave");
  EXPECT_EQ(a, b);

  std::atomic<bool> obteve{false};
  std::thread outra([&] {
    void* d = BM_RadixObtem(&cache_, "chave");
    EXPECT_EQ(a, d);
    obteve = true;
    BM_RadixLibera(d);
  });
  // The pause gives the other thread time to reach its blocked obtain. If that thread starts late
  // the check below only proves less; it does not fail wrongly.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(obteve);
  EXPECT_EQ(0, BM_RadixLibera(a));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(obteve) << "one release of two must not hand the entry over";
  EXPECT_EQ(0, BM_RadixLibera(b));
  EXPECT_TRUE(espera(obteve));
  outra.join();
  EXPECT_EQ(QD_EINVAL, BM_RadixLibera(a)) << "the entry is free: nothing left to release";
}

TEST_F(RadixTest, HoldsAreExclusiveBetweenThreads) {
  constexpr int kThreads = 4, kVoltas = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&] {
      // The counter is read, raised and written back without atomics, so only the exclusive hold
      // keeps the steps of two threads apart. With 4 threads of 2000 rounds the sum must be 8000;
      // one overlap could lose an update and leave it lower. The sum also relies on a new entry's
      // payload starting at zero.
      for (int i = 0; i < kVoltas; i++) {
        char* d = static_cast<char*>(BM_RadixObtem(&cache_, "contador"));
        ASSERT_NE(nullptr, d);
        uint32_t v;
        memcpy(&v, d + 16, sizeof(v));
        v++;
        memcpy(d + 16, &v, sizeof(v));
        BM_RadixLibera(d);
      }
    });
  for (auto& t : ts) t.join();
  char* d = static_cast<char*>(BM_RadixProcura(&cache_, "contador"));
  ASSERT_NE(nullptr, d);
  uint32_t v;
  memcpy(&v, d + 16, sizeof(v));
  EXPECT_EQ(static_cast<uint32_t>(kThreads * kVoltas), v);
  BM_RadixLibera(d);
}

TEST_F(RadixTest, RemovalWhileHeldIsDeferredToTheLastRelease) {
  void* d = BM_RadixObtem(&cache_, "k");
  ASSERT_NE(nullptr, d);
  // This second hold returns the same pointer as the first, so its result is dropped and `d` is
  // released twice below.
  BM_RadixObtem(&cache_, "k");
  // Removal succeeds although the entry is held, but only marks it. The holds go from 2 to 1 to 0,
  // and the callback runs at the last step.
  EXPECT_EQ(0, BM_RadixRemove(&cache_, "k"));
  EXPECT_EQ(0, g_liberados);
  EXPECT_EQ(0, BM_RadixLibera(d));
  EXPECT_EQ(0, g_liberados);
  EXPECT_EQ(0, BM_RadixLibera(d));
  EXPECT_EQ(1, g_liberados);
  EXPECT_EQ(nullptr, BM_RadixProcura(&cache_, "k"));
  EXPECT_EQ(QD_ENOENT, BM_RadixRemove(&cache_, "k"));
  EXPECT_EQ(1, BM_RadixVazio(&cache_));
}

TEST_F(RadixTest, RemovalOfAFreeEntryIsImmediate) {
  // Obtaining a key creates it, and the immediate release leaves it in the cache as a free entry.
  // Several tests use this form to fill the cache.
  BM_RadixLibera(BM_RadixObtem(&cache_, "k"));
  EXPECT_EQ(0, BM_RadixVazio(&cache_));
  EXPECT_EQ(0, BM_RadixRemove(&cache_, "k"));
  EXPECT_EQ(1, g_liberados);
  EXPECT_EQ(1, BM_RadixVazio(&cache_));
}

TEST_F(RadixTest, FullCacheWaitsForRoomWithBit0AndFailsAtOnceWithoutBits) {
  // The arguments are the limit on entries, the value that walks pass to their callback, and the
  // flags that choose what a full cache does.
  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 2, 0, 0));
  void* a = BM_RadixObtem(&cache_, "a");
  void* b = BM_RadixObtem(&cache_, "b");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, BM_RadixObtem(&cache_, "c"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  // This lookup adds a second hold on "a", which is why it is released both here and again after
  // the waiting thread has started.
  EXPECT_NE(nullptr, BM_RadixProcura(&cache_, "a")) << "existing keys are still served";
  BM_RadixLibera(a);

  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 2, 0, BM_RADIX_ESPERA_VAGA));
  std::atomic<bool> obteve{false};
  std::thread t([&] {
    void* c = BM_RadixObtem(&cache_, "c");
    EXPECT_NE(nullptr, c);
    obteve = true;
    BM_RadixLibera(c);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(obteve);
  // A release alone leaves "a" in the cache, still taking one of the two places. The removal that
  // follows makes the room the waiting thread needs.
  BM_RadixLibera(a);
  EXPECT_EQ(0, BM_RadixRemove(&cache_, "a"));
  EXPECT_TRUE(espera(obteve));
  t.join();
  BM_RadixLibera(b);
}

TEST_F(RadixTest, PurgeFreesIdleEntriesAndLeavesAHeldOneToItsHolder) {
  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 2, 0, BM_RADIX_EXPURGA));
  char* held = static_cast<char*>(BM_RadixObtem(&cache_, "held"));
  ASSERT_NE(nullptr, held);
  strcpy(held + 8, "mine");
  BM_RadixLibera(BM_RadixObtem(&cache_, "idle"));

  // The third key exceeds the limit of 2, so the purge runs: "idle" is free and goes at once,
  // while "held" is only marked. That leaves one entry plus the new one, within the limit.
  void* c = BM_RadixObtem(&cache_, "new");
  ASSERT_NE(nullptr, c) << "the purge made room";
  EXPECT_EQ(1, g_liberados);
  EXPECT_EQ("idle", g_liberadosChaves.at(0));
  EXPECT_STREQ("mine", held + 8) << "the held entry is untouched";
  EXPECT_EQ(0, BM_RadixLibera(held));
  EXPECT_EQ(2, g_liberados) << "marked by the purge, it leaves at its release";
  EXPECT_EQ("held", g_liberadosChaves.at(1));
  BM_RadixLibera(c);
}

TEST_F(RadixTest, PurgeThatFreesNothingFallsBackToTheOtherFlag) {
  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 1, 0, BM_RADIX_EXPURGA));
  void* a = BM_RadixObtem(&cache_, "a");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, BM_RadixObtem(&cache_, "b")) << "still full, no wait asked";
  EXPECT_EQ(0, g_liberados);

  // With both flags the purge is tried first. It can only mark the held "a", so the caller then
  // waits instead of getting null as above.
  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 1, 0, BM_RADIX_EXPURGA | BM_RADIX_ESPERA_VAGA));
  std::atomic<bool> obteve{false};
  std::thread t([&] {
    void* b = BM_RadixObtem(&cache_, "b");
    EXPECT_NE(nullptr, b);
    obteve = true;
    BM_RadixLibera(b);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(obteve);
  BM_RadixLibera(a);  // marked by the purge: leaves now and makes room
  EXPECT_TRUE(espera(obteve));
  t.join();
}

TEST_F(RadixTest, ExpiryWithAge0RemovesFreeEntriesAndSparesHeldOnes) {
  BM_RadixLibera(BM_RadixObtem(&cache_, "free1"));
  BM_RadixLibera(BM_RadixObtem(&cache_, "free2"));
  void* h = BM_RadixObtem(&cache_, "held");
  EXPECT_EQ(0, BM_RadixExpira(&cache_, 0));
  EXPECT_EQ(2, g_liberados);
  EXPECT_EQ(nullptr, BM_RadixProcura(&cache_, "free1"));
  // The lookup finds the entry, so expiry has not marked it for removal, unlike a purge. It also
  // adds a hold, hence the two releases.
  EXPECT_EQ(h, BM_RadixProcura(&cache_, "held"));
  BM_RadixLibera(h);
  BM_RadixLibera(h);
}

TEST_F(RadixTest, ExpiryFollowsTheLastReleaseStampOfTheReplaceableClock) {
  morvo_test::FakeClock relogio(1000000);
  BM_RadixLibera(BM_RadixObtem(&cache_, "velho"));
  relogio.Set(1000005);
  BM_RadixLibera(BM_RadixObtem(&cache_, "novo"));
  // A walk holds and releases without a new stamp.
  relogio.Set(1000009);
  // If the walk stamped the entries at 1000009, "velho" would be 1 second old at 1000010 and would
  // survive the expiry with age 10 below.
  BM_RadixPercorre(&cache_, nullptr, [](BM_Radix_st**, void*, uint32_t, void*) { return 0; }, 1,
                   nullptr);
  relogio.Set(1000010);
  // At 1000010 "velho" is 10 seconds old and "novo" 5. Age 11 therefore removes neither, age 10
  // removes "velho" because an equal age counts as expired, and age 5 removes "novo".
  EXPECT_EQ(0, BM_RadixExpira(&cache_, 11));
  EXPECT_EQ(0, g_liberados);
  EXPECT_EQ(0, BM_RadixExpira(&cache_, 10));
  EXPECT_EQ(1, g_liberados);
  EXPECT_EQ("velho", g_liberadosChaves.at(0));
  EXPECT_EQ(0, BM_RadixExpira(&cache_, INT64_MAX)) << "no overflow into the past";
  EXPECT_EQ(1, g_liberados);
  EXPECT_EQ(0, BM_RadixExpira(&cache_, 5));
  EXPECT_EQ(2, g_liberados);
}

TEST_F(RadixTest, KeyMayFillTheEntryButForItsNul) {
  // Of the 32 bytes one goes to the NUL, so 31 characters fit exactly. A key of 32 would need 33
  // bytes and is refused, not cut short.
  std::string k31(31, 'x'), k32(32, 'y');
  void* d = BM_RadixObtem(&cache_, k31.c_str());
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(k31, static_cast<char*>(d));
  BM_RadixLibera(d);
  EXPECT_EQ(nullptr, BM_RadixObtem(&cache_, k32.c_str()));
  EXPECT_EQ(nullptr, BM_RadixProcura(&cache_, k32.c_str()));
}

struct Visitas {
  std::vector<std::string> chaves;
};
// The walk hands over the value set by BM_RadixConfigura, so this visitor suits only caches
// configured with 77. Returning 0 lets the walk go on.
int visita(BM_Radix_st**, void* user, uint32_t valor, void* dados) {
  EXPECT_EQ(77u, valor);
  static_cast<Visitas*>(user)->chaves.push_back(static_cast<char*>(dados));
  return 0;
}

TEST_F(RadixTest, WalkVisitsThePrefixInKeyOrderBothWays) {
  ASSERT_EQ(0, BM_RadixConfigura(&cache_, 0, 77, 0));
  // The keys go in unsorted, so the order seen below comes from the cache and not from insertion.
  // The limit of 0 set above does not stop four keys from entering.
  for (const char* k : {"B", "ABC", "A", "AB"}) BM_RadixLibera(BM_RadixObtem(&cache_, k));
  Visitas v;
  // The prefix matches the key equal to it as well as longer ones, but not the shorter "A". The
  // fourth argument picks the direction: 1 ascending, 0 descending.
  EXPECT_EQ(0, BM_RadixPercorre(&cache_, "AB", visita, 1, &v));
  EXPECT_EQ((std::vector<std::string>{"AB", "ABC"}), v.chaves);
  v.chaves.clear();
  EXPECT_EQ(0, BM_RadixPercorre(&cache_, "AB", visita, 0, &v));
  EXPECT_EQ((std::vector<std::string>{"ABC", "AB"}), v.chaves);
  v.chaves.clear();
  EXPECT_EQ(0, BM_RadixPercorre(&cache_, nullptr, visita, 1, &v));
  EXPECT_EQ((std::vector<std::string>{"A", "AB", "ABC", "B"}), v.chaves);
}

TEST_F(RadixTest, WalkStopsAtTheFirstNonZeroAnswerAndMayRemoveWhatItVisits) {
  for (const char* k : {"a1", "a2", "a3", "a4"}) BM_RadixLibera(BM_RadixObtem(&cache_, k));
  int chamadas = 0;
  // The lambda captures nothing, so it converts to the plain function pointer the walk takes; the
  // call counter travels through the user pointer.
  auto fn = [](BM_Radix_st** c, void* user, uint32_t, void* dados) -> int {
    int* n = static_cast<int*>(user);
    ++*n;
    EXPECT_EQ(0, BM_RadixRemove(c, static_cast<char*>(dados)));  // deferred: held by the walk
    return *n == 2 ? 7 : 0;
  };
  EXPECT_EQ(7, BM_RadixPercorre(&cache_, "a", fn, 1, &chamadas));
  EXPECT_EQ(2, chamadas);
  // "a2" is freed too, although the walk stopped on it: the walk gives up its own hold even when
  // the callback ends it early.
  EXPECT_EQ(2, g_liberados);
  EXPECT_EQ(nullptr, BM_RadixProcura(&cache_, "a1"));
  void* a3 = BM_RadixProcura(&cache_, "a3");
  EXPECT_NE(nullptr, a3);
  BM_RadixLibera(a3);
}

TEST_F(RadixTest, WalkWaitsForAnEntryHeldElsewhere) {
  BM_RadixLibera(BM_RadixObtem(&cache_, "x"));
  void* held = nullptr;
  std::atomic<bool> segurando{false}, solta{false};
  std::thread dono([&] {
    held = BM_RadixObtem(&cache_, "y");
    segurando = true;
    while (!solta) std::this_thread::sleep_for(5ms);
    BM_RadixLibera(held);
  });
  // The walk must not start before "y" is held, or it would pass through without waiting.
  ASSERT_TRUE(espera(segurando));
  std::atomic<bool> fim{false};
  Visitas v;
  std::thread walker([&] {
    BM_RadixPercorre(&cache_, nullptr, [](BM_Radix_st**, void* u, uint32_t, void* d) {
      static_cast<Visitas*>(u)->chaves.push_back(static_cast<char*>(d));
      return 0;
    }, 1, &v);
    fim = true;
  });
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(fim);
  // Meanwhile the tree changes under the waiting walk.
  for (int i = 0; i < 50; i++) {
    std::string k = "z" + std::to_string(i);
    BM_RadixLibera(BM_RadixObtem(&cache_, k.c_str()));
  }
  EXPECT_EQ(0, BM_RadixRemove(&cache_, "x"));
  solta = true;
  ASSERT_TRUE(espera(fim));
  walker.join();
  dono.join();
  // Entries "z0" to "z49" sort after "y" and were added while the walk waited, yet they are not
  // visited. The vector has no lock, so it is read only after the walker is joined.
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), v.chaves);
}

TEST_F(RadixTest, DestroyRefusesWhileAnEntryIsHeldAndReleasesEveryEntry) {
  void* a = BM_RadixObtem(&cache_, "a");
  BM_RadixLibera(BM_RadixObtem(&cache_, "b"));
  // A refused destroy leaves the handle set and the cache usable, so it can be repeated after the
  // release. Success sets the handle to null, and TearDown then skips its own destroy.
  EXPECT_EQ(QD_EBUSY, BM_RadixDestroi(&cache_));
  ASSERT_NE(nullptr, cache_);
  BM_RadixLibera(a);
  EXPECT_EQ(0, BM_RadixDestroi(&cache_));
  EXPECT_EQ(nullptr, cache_);
  EXPECT_EQ(2, g_liberados);
}

TEST(RadixArgs, NullCacheAndNullDataAreRefused) {
  BM_Radix_st* nulo = nullptr;
  EXPECT_EQ(QD_EINVAL, BM_RadixCria(nullptr, 8, nullptr));
  EXPECT_EQ(QD_EINVAL, BM_RadixConfigura(&nulo, 1, 0, 0));
  EXPECT_EQ(QD_EINVAL, BM_RadixRemove(&nulo, "a"));
  EXPECT_EQ(QD_EINVAL, BM_RadixExpira(&nulo, 0));
  EXPECT_EQ(QD_EINVAL, BM_RadixDestroi(&nulo));
  EXPECT_EQ(QD_EINVAL, BM_RadixLibera(nullptr));
  EXPECT_EQ(nullptr, BM_RadixObtem(&nulo, "a"));
  EXPECT_EQ(1, BM_RadixVazio(&nulo));
  // The pointer starts as a non-null dummy so that the null check below proves the failed creation
  // wrote to it.
  BM_Radix_st* c = reinterpret_cast<BM_Radix_st*>(1);
  EXPECT_EQ(QD_EINVAL, BM_RadixCria(&c, 0, nullptr));
  EXPECT_EQ(nullptr, c);
}

}  // namespace
