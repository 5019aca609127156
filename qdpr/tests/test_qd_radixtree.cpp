// Radix tree: byte-string keys with length distinctions, ordered prefix walks, clearing.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "qd_process.h"
#include "qd_radixtree.h"

namespace {

// The tests own these records. The tree hands back the same pointers it was given, so results can
// be compared by identity as well as by key.
struct Rec {
  std::string key;
  int id;
};

// Gives the tree a view into the record's own string with an explicit length, so zero bytes count
// as key data. Nothing is copied here: the view holds only while the record lives and its key is
// unchanged.
void RecKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const Rec* r = static_cast<const Rec*>(record);
  out->ptr = r->key.data();
  out->len = r->key.size();
}

int32_t Collect(void* record, void* user, void*) {
  static_cast<std::vector<std::string>*>(user)->push_back(static_cast<Rec*>(record)->key);
  return 0;
}

// Collect answers 0 for each record, so the walk runs to its end and the expected result is 0. The
// prefix goes in with its size, which lets callers pass prefixes containing zero bytes.
std::vector<std::string> Walk(QD_RADIXTREE* t, const std::string& prefix, uint32_t flags = 0) {
  std::vector<std::string> keys;
  EXPECT_EQ(QD_RadixWalkPrefix(t, prefix.data(), prefix.size(), flags, Collect, &keys), 0);
  return keys;
}

// Order of teardown matters: TearDown destroys the tree first, and only then does the destructor
// delete the records the tree pointed to.
class RadixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QD_RadixInit(&tree_, RecKey, nullptr), 0); }
  void TearDown() override {
    EXPECT_EQ(QD_RadixDestroy(&tree_), 0);
    EXPECT_EQ(tree_.root, nullptr);
  }
  // Each record is allocated on its own, so its address survives growth of recs_. It is stored
  // before the insert and is therefore freed even if the insert fails.
  Rec* Add(const std::string& key) {
    recs_.push_back(new Rec{key, static_cast<int>(recs_.size())});
    EXPECT_EQ(QD_RadixInsert(&tree_, recs_.back()), 0) << key;
    return recs_.back();
  }
  Rec* Find(const std::string& key) { return static_cast<Rec*>(QD_RadixFind(&tree_, key.data(), key.size(), nullptr)); }
  ~RadixTest() override {
    for (Rec* r : recs_) delete r;
  }
  QD_RADIXTREE tree_ = {nullptr};
  std::vector<Rec*> recs_;
};

// Keys go in unsorted, so the expected order has to come from the tree and not from insertion.
TEST_F(RadixTest, PrefixWalkInOrderAndReversed) {
  Add("b");
  Add("abc");
  Add("a");
  Add("ab");
  EXPECT_EQ(Walk(&tree_, "a"), (std::vector<std::string>{"a", "ab", "abc"}));
  EXPECT_EQ(Walk(&tree_, "a", QD_RADIX_WALK_REVERSE), (std::vector<std::string>{"abc", "ab", "a"}));
  EXPECT_EQ(Walk(&tree_, "ab"), (std::vector<std::string>{"ab", "abc"}));
  EXPECT_EQ(Walk(&tree_, ""), (std::vector<std::string>{"a", "ab", "abc", "b"}));
  EXPECT_EQ(Walk(&tree_, "abcd"), std::vector<std::string>{});
  EXPECT_EQ(Walk(&tree_, "c"), std::vector<std::string>{});
  std::vector<std::string> all;
  // The length 5 has no bytes behind it; the null pointer must take precedence over the length.
  EXPECT_EQ(QD_RadixWalkPrefix(&tree_, nullptr, 5, 0, Collect, &all), 0);  // null: every record
  EXPECT_EQ(all.size(), 4u);
}

TEST_F(RadixTest, DuplicateKeyRefusedFirstRecordStays) {
  Rec* first = Add("key");
  // A local record: it must be refused, because it dies before TearDown and an accepted one would
  // leave the tree pointing at a dead object.
  Rec second{"key", 99};
  EXPECT_EQ(QD_RadixInsert(&tree_, &second), QD_EEXIST);
  EXPECT_EQ(Find("key"), first);
  // With a second key in place, the duplicate check is repeated on a tree that has to tell two
  // similar keys apart: 'y' is 0x79 and 'z' is 0x7A.
  Add("kez");
  Rec third{"kez", 98};
  EXPECT_EQ(QD_RadixInsert(&tree_, &third), QD_EEXIST);
  EXPECT_EQ(Walk(&tree_, ""), (std::vector<std::string>{"key", "kez"}));
}

TEST_F(RadixTest, RemovingTheOnlyRecordEmptiesTheTree) {
  Rec* r = Add("solo");
  Rec dflt{"", -1};
  void* out = nullptr;
  // A stored key's prefix is not a match for removal; the whole key, length included, has to
  // agree.
  EXPECT_EQ(QD_RadixRemove(&tree_, "sol", 3, &out), QD_ENOENT);
  EXPECT_EQ(QD_RadixRemove(&tree_, "solo", 4, &out), 0);
  EXPECT_EQ(out, r);
  // The root outlives its last record; the emptied state shows as an empty child slot, not as a
  // null root.
  EXPECT_EQ(tree_.root->node.kind[1], QD_RADIX_CHILD_EMPTY);
  EXPECT_EQ(QD_RadixFind(&tree_, "solo", 4, &dflt), &dflt);
  EXPECT_EQ(QD_RadixRemove(&tree_, "solo", 4, &out), QD_ENOENT);
  EXPECT_EQ(Walk(&tree_, ""), std::vector<std::string>{});
}

TEST_F(RadixTest, EmptyKeyAndKeysDifferingOnlyInLength) {
  // The explicit lengths are essential: built from the bare literals, all three strings would stop
  // at the first zero byte and equal "ab".
  const std::string ab("ab", 2), ab0("ab\0", 3), ab00("ab\0\0", 4);
  Add(ab0);
  Add("");
  Add(ab);
  Add(ab00);
  Add("a");
  EXPECT_EQ(Find("")->key, "");
  EXPECT_EQ(Find(ab)->key, ab);
  EXPECT_EQ(Find(ab0)->key, ab0);
  EXPECT_EQ(Find(ab00)->key, ab00);
  // "a" is stored and "a\0" is not, so a trailing zero byte must not be taken for the end of a
  // shorter key.
  EXPECT_EQ(Find(std::string("a\0", 2)), nullptr);
  // Where one key is the beginning of another, the shorter comes first; the empty key therefore
  // leads.
  EXPECT_EQ(Walk(&tree_, ""), (std::vector<std::string>{"", "a", ab, ab0, ab00}));
  EXPECT_EQ(Walk(&tree_, ab0), (std::vector<std::string>{ab0, ab00}));
  void* out = nullptr;
  EXPECT_EQ(QD_RadixRemove(&tree_, "", 0, &out), 0);
  EXPECT_EQ(static_cast<Rec*>(out)->key, "");
  EXPECT_EQ(QD_RadixRemove(&tree_, ab0.data(), ab0.size(), nullptr), 0);
  EXPECT_EQ(Walk(&tree_, ""), (std::vector<std::string>{"a", ab, ab00}));
}

struct StopAt {
  int calls = 0;
  int stop_on = 0;
};
// The counter is raised before the comparison, so it starts at 1 and a stop_on of 0 never matches:
// such a walk visits every record in range. The 7 is just a recognisable non-zero answer.
int32_t StopWalk(void*, void* user, void*) {
  StopAt* s = static_cast<StopAt*>(user);
  return ++s->calls == s->stop_on ? 7 : 0;
}

TEST_F(RadixTest, WalkStopsOnTheFirstNonZeroAnswer) {
  for (const char* k : {"m", "ma", "mb", "mc", "n"}) Add(k);
  StopAt s;
  s.stop_on = 2;
  // "m" is visited first and "ma" second, where the callback answers 7; the walk must return that
  // value unchanged and leave "mb" and "mc" unvisited.
  EXPECT_EQ(QD_RadixWalkPrefix(&tree_, "m", 1, 0, StopWalk, &s), 7);
  EXPECT_EQ(s.calls, 2);
  StopAt none;
  EXPECT_EQ(QD_RadixWalkPrefix(&tree_, "m", 1, 0, StopWalk, &none), 0);
  EXPECT_EQ(none.calls, 4);
}

TEST_F(RadixTest, DeepWalkGrowsItsStack) {
  // Each key extends the previous one: walking in reverse keeps one leaf pending per level.
  std::vector<std::string> expect;
  std::string k;
  for (int i = 0; i < 60; ++i) {
    // The keys run "a", "ab", "abc", "abca" and so on to 60 bytes. Shortest first is also sorted
    // order, so expect needs no sorting.
    k += static_cast<char>('a' + i % 3);
    Add(k);
    expect.push_back(k);
  }
  EXPECT_EQ(Walk(&tree_, ""), expect);
  std::vector<std::string> rev(expect.rbegin(), expect.rend());
  EXPECT_EQ(Walk(&tree_, "", QD_RADIX_WALK_REVERSE), rev);
}

// Against an ordered map: random byte keys (with zero bytes and prefixes of one another),
// inserts, removals, lookups and prefix walks in both orders.
TEST_F(RadixTest, AgreesWithAnOrderedMap) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(4242);
  // Bytes on both sides of 0x80 check that order is by unsigned value, which is how std::string
  // compares and so how the map sorts.
  const char alphabet[] = {'\0', '\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
  auto random_key = [&] {
    std::string s;
    // Lengths 0 to 5 are equally likely, so the empty key and other short keys recur often and
    // exercise duplicates and repeated removals.
    int len = static_cast<int>(rng() % 6);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % sizeof alphabet];
    return s;
  };
  std::map<std::string, Rec*> model;
  std::vector<Rec*> owned;
  for (int step = 0; step < 6000; ++step) {
    std::string key = random_key();
    int op = static_cast<int>(rng() % 3);
    if (op < 2) {
      Rec* r = new Rec{key, step};
      // Refused records are kept here too; model holds just the accepted ones, so this list is
      // what frees everything.
      owned.push_back(r);
      QD_STATUS st = QD_RadixInsert(&tree_, r);
      if (model.count(key)) {
        ASSERT_EQ(st, QD_EEXIST);
      } else {
        ASSERT_EQ(st, 0);
        model[key] = r;
      }
    } else {
      void* out = nullptr;
      QD_STATUS st = QD_RadixRemove(&tree_, key.data(), key.size(), &out);
      auto it = model.find(key);
      if (it == model.end()) {
        ASSERT_EQ(st, QD_ENOENT);
      } else {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(out, it->second);
        model.erase(it);
      }
    }
    std::string probe = random_key();
    auto it = model.find(probe);
    ASSERT_EQ(Find(probe), it == model.end() ? nullptr : it->second);
    if (step % 97 == 0) {
      // Cut to at most two bytes so that prefixes often match something; an empty one selects the
      // whole tree.
      std::string prefix = random_key().substr(0, 2);
      std::vector<std::string> want;
      for (auto& [k, v] : model)
        if (k.compare(0, prefix.size(), prefix) == 0 && k.size() >= prefix.size()) want.push_back(k);
      ASSERT_EQ(Walk(&tree_, prefix), want);
      std::vector<std::string> rev(want.rbegin(), want.rend());
      ASSERT_EQ(Walk(&tree_, prefix, QD_RADIX_WALK_REVERSE), rev);
    }
  }
  // The tree must let go of these records before they are deleted below, since the fixture's
  // TearDown runs after that.
  EXPECT_EQ(QD_RadixClear(&tree_), 0);
  EXPECT_EQ(Walk(&tree_, ""), std::vector<std::string>{});
  for (Rec* r : owned) delete r;
}

// Records whose keys are slices of one shared buffer, so that very long keys cost nothing.
struct Slice {
  const char* ptr;
  size_t len;
};

void SliceKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const Slice* s = static_cast<const Slice*>(record);
  out->ptr = s->ptr;
  out->len = s->len;
}

struct BigTree {
  QD_RADIXTREE tree = {nullptr};
  // Starts at a value other than 0, so a thread that never got to the clear cannot pass for
  // success.
  QD_STATUS cleared = -1;
};

int32_t ClearOnSmallStack(void* p) {
  BigTree* b = static_cast<BigTree*>(p);
  b->cleared = QD_RadixClear(&b->tree);
  return 0;
}

TEST(RadixClear, HundredThousandRecordsOnA64KStack) {
  // Two degenerate shapes, far deeper than a 64 KiB stack could recurse: 95,000 keys that each
  // extend the previous one (a chain of length nodes down the child-1 side) and 5,000 keys
  // "b", "ab", "aab", ... (a chain of bit nodes down the child-0 side).
  constexpr size_t kRight = 95000, kLeft = 5000;
  std::string right(kRight, 'z');
  std::string left = std::string(kLeft - 1, 'a') + "b";
  std::vector<Slice> recs;
  // The tree keeps the addresses of these elements, so the vector must not reallocate while
  // records are being added.
  recs.reserve(kRight + kLeft);
  BigTree b;
  ASSERT_EQ(QD_RadixInit(&b.tree, SliceKey, nullptr), 0);
  for (size_t len = kRight; len >= 1; --len) {  // longest first: each insert is O(1)
    recs.push_back(Slice{right.data(), len});
    ASSERT_EQ(QD_RadixInsert(&b.tree, &recs.back()), 0);
  }
  for (size_t i = 0; i < kLeft; ++i) {
    // Takes ever longer tails of left: i = 0 gives "b" at offset 4999, i = 2 gives "aab" at offset
    // 4997.
    recs.push_back(Slice{left.data() + (kLeft - 1 - i), i + 1});
    ASSERT_EQ(QD_RadixInsert(&b.tree, &recs.back()), 0);
  }
  ASSERT_EQ(recs.size(), 100000u);
  // Lengths were added downwards from 95000, so length n sits at index 95000 - n; here that is
  // 40679.
  EXPECT_EQ(QD_RadixFind(&b.tree, right.data(), 54321, nullptr), &recs[kRight - 54321]);
  EXPECT_EQ(QD_RadixFind(&b.tree, left.data() + kLeft - 3, 3, nullptr), &recs[kRight + 2]);  // "aab"

  QD_THREAD_ATTR attr;
  ASSERT_EQ(QD_ThreadAttrObjInit(&attr), 0);
  attr.stacksize = 64 * 1024;
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreateAttr(&t, ClearOnSmallStack, &b, &attr), 0);
  // The join makes the thread's write to b.cleared visible before it is read.
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  EXPECT_EQ(b.cleared, 0);
  EXPECT_EQ(QD_RadixFind(&b.tree, right.data(), 54321, nullptr), nullptr);
  EXPECT_EQ(b.tree.root->node.kind[1], QD_RADIX_CHILD_EMPTY);
  EXPECT_EQ(QD_RadixDestroy(&b.tree), 0);
}

// A zeroed tree acts as an empty one for finding, removing, walking and clearing. Inserting is
// refused, and so is initialising without a key function.
TEST(RadixUninitialised, AnswersWithoutATree) {
  QD_RADIXTREE t = {nullptr};
  int dflt = 0;
  EXPECT_EQ(QD_RadixFind(&t, "x", 1, &dflt), &dflt);
  EXPECT_EQ(QD_RadixRemove(&t, "x", 1, nullptr), QD_ENOENT);
  Rec r{"x", 0};
  EXPECT_EQ(QD_RadixInsert(&t, &r), QD_EINVAL);
  std::vector<std::string> keys;
  EXPECT_EQ(QD_RadixWalkPrefix(&t, "", 0, 0, Collect, &keys), 0);
  EXPECT_EQ(QD_RadixClear(&t), 0);
  EXPECT_EQ(QD_RadixInit(&t, nullptr, nullptr), QD_EINVAL);
}

TEST_F(RadixTest, FindPrefixGivesTheLongestKeyBeginningTheText) {
  Rec dflt{"default", -1};
  // Returns the key rather than the record, so "default" marks no match at all and stays distinct
  // from a match on the stored empty key.
  auto Longest = [&](const std::string& key) {
    Rec* r = static_cast<Rec*>(QD_RadixFindPrefix(&tree_, key.data(), key.size(), &dflt));
    return r->key;
  };
  EXPECT_EQ(Longest("a/b"), "default");  // an empty tree
  Add("");
  Add("a/");
  Add("a/b");
  // Nine characters and the NUL make ten bytes, so the nine-byte text below is too short to match
  // this key.
  Add(std::string("a/b/c.ini", 10));  // a file key with its NUL
  EXPECT_EQ(Longest("a/b/d.ini"), "a/b");
  EXPECT_EQ(Longest("a/x.ini"), "a/");
  EXPECT_EQ(Longest("z"), "");
  EXPECT_EQ(Longest(std::string("a/b/c.ini", 10)), std::string("a/b/c.ini", 10));
  EXPECT_EQ(Longest("a/b/c.ini"), "a/b");  // the file key is longer than the text
  EXPECT_EQ(Longest(std::string("a/b/c.ini\0x", 11)), std::string("a/b/c.ini", 10));
}

TEST_F(RadixTest, FindPrefixAgreesWithAScanOverRandomKeys) {
  std::mt19937 rng(7);
  std::map<std::string, Rec*> keys;
  auto RandomKey = [&](size_t maxLen) {
    std::string k(rng() % (maxLen + 1), '\0');
    // The literal holds 'a', 'b', a zero byte and '/'; the index 0 to 3 never reaches its
    // terminator.
    for (char& c : k) c = "ab\0/"[rng() % 4];
    return k;
  };
  for (int i = 0; i < 60; ++i) {
    std::string k = RandomKey(6);
    if (keys.count(k) == 0) keys[k] = Add(k);
  }
  for (int i = 0; i < 500; ++i) {
    // Probes may be two bytes longer than the longest key, so matches with text left over occur as
    // well as exact ones.
    std::string probe = RandomKey(8);
    Rec* expected = nullptr;
    for (const auto& [k, r] : keys) {
      if (probe.compare(0, k.size(), k) == 0 && k.size() <= probe.size() &&
          (expected == nullptr || k.size() > expected->key.size())) {
        expected = r;
      }
    }
    EXPECT_EQ(QD_RadixFindPrefix(&tree_, probe.data(), probe.size(), nullptr), expected);
  }
}

// The tree is set up without a key function, and the key is the text at the very start of the
// record: name has to stay the first member.
struct Named {
  char name[16];
  int value;
};

int32_t CollectNamed(void* record, void* user) {
  static_cast<std::vector<int>*>(user)->push_back(static_cast<Named*>(record)->value);
  return 0;
}

TEST(StrTree, RecordsBeginWithTheirKey) {
  QD_RADIXTREE t = {nullptr};
  ASSERT_EQ(QD_StrTreeInit(&t), 0);
  Named recs[] = {{"geral", 1}, {"gerente", 2}, {"rede", 3}, {"", 4}};
  for (Named& n : recs) ASSERT_EQ(QD_StrTreeInsert(&t, &n), 0);
  Named dup = {"rede", 9};
  EXPECT_EQ(QD_StrTreeInsert(&t, &dup), QD_EEXIST);
  EXPECT_EQ(QD_StrTreeFind(&t, "rede"), &recs[2]);
  EXPECT_EQ(QD_StrTreeFind(&t, ""), &recs[3]);
  EXPECT_EQ(QD_StrTreeFind(&t, "ger"), nullptr);
  // "gerais" shares four letters with "geral", but no non-empty key is wholly contained at its
  // start, so the empty key wins.
  EXPECT_EQ(QD_StrTreeFindPrefix(&t, "gerais", nullptr), &recs[3]);
  EXPECT_EQ(QD_StrTreeFindPrefix(&t, "redes", nullptr), &recs[2]);
  std::vector<int> seen;
  EXPECT_EQ(QD_StrTreeWalkPrefix(&t, "ger", 0, CollectNamed, &seen), 0);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  seen.clear();
  EXPECT_EQ(QD_StrTreeWalkPrefix(&t, nullptr, QD_RADIX_WALK_REVERSE, CollectNamed, &seen), 0);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 4}));
  EXPECT_EQ(QD_StrTreeRemove(&t, "gerente"), 0);
  EXPECT_EQ(QD_StrTreeRemove(&t, "gerente"), QD_ENOENT);
  EXPECT_EQ(QD_StrTreeFind(&t, "gerente"), nullptr);
  EXPECT_EQ(QD_RadixDestroy(&t), 0);
}

}  // namespace
