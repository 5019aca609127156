// qd_radixtree: crit-bit tree over byte-string keys, with length nodes so that a key and its
// extensions (even by zero bytes) are distinct keys.
#include "qd_radixtree.h"

#include <string.h>

#include "qd_mem.h"

namespace {

// Nodes are bookkeeping records: allocated and freed without wiping.
constexpr QD_MEMFLAGS kNodeFlags = QD_MEM_NOWIPE;

// Sets no field. The insert that asks for a node fills both children, both kinds, the byte index
// and the mask before linking it in.
QD_RADIX_NODE* NewNode() {
  return static_cast<QD_RADIX_NODE*>(
      QD_MemMallocExAt(sizeof(QD_RADIX_NODE), kNodeFlags, 0, __func__, __FILE__, __LINE__));
}
void FreeNode(QD_RADIX_NODE* n) { QD_MemFreeEx(n, kNodeFlags, 0); }

// The span starts out null and empty, so a key function that writes nothing yields the empty key.
// Keys are fetched from the records on every operation, so a record's key must not change while it
// is in the tree.
QD_RADIX_SPAN KeyOf(const QD_RADIX_ROOT* root, const void* record) {
  QD_RADIX_SPAN s = {nullptr, 0};
  root->keyfunc(&s, record, root->userdata);
  return s;
}

// 1 when the key has a byte at the node's index and that byte has the critical bit set (for a
// length node, mask 0xFF: when the key has a byte there at all); else 0.
int Direction(const QD_RADIX_NODE* n, const unsigned char* key, size_t len) {
  // The mask has every bit set except the critical one, so OR-ing the byte in gives 0xFF exactly
  // when that bit is set. With mask 0xFB, byte 0x74 goes to child 1 and 0x72 to child 0. A key too
  // short to have the byte goes to child 0.
  return (n->byte < len && (n->mask | key[n->byte]) == 0xFF) ? 1 : 0;
}

// Length zero is settled before memcmp, because an empty key may come with a null pointer.
bool SameKey(QD_RADIX_SPAN a, const void* key, size_t len) {
  if (a.len != len) return false;
  return len == 0 || memcmp(a.ptr, key, len) == 0;
}

// Must be ruled out before Candidate is called, which would otherwise give a null record to the
// key function.
bool Empty(const QD_RADIXTREE* tree) {
  return tree == nullptr || tree->root == nullptr || tree->root->node.kind[1] == QD_RADIX_CHILD_EMPTY;
}

// The one leaf a key can equal: follow the key's directions down from the top.
void* Candidate(const QD_RADIX_ROOT* root, const unsigned char* key, size_t len) {
  // The top of the tree hangs from child 1 of the root's embedded node, whose own byte and mask
  // take no part in the descent.
  void* p = root->node.child[1];
  char kind = root->node.kind[1];
  while (kind == QD_RADIX_CHILD_NODE) {
    const QD_RADIX_NODE* n = static_cast<const QD_RADIX_NODE*>(p);
    int d = Direction(n, key, len);
    p = n->child[d];
    kind = n->kind[d];
  }
  // Bytes between the tested positions were skipped, so the leaf is only a candidate and the
  // caller has to compare its whole key.
  return p;
}

// Smears the top set bit downwards, then keeps only that bit: 0x2C becomes 0x3F, and 0x3F & ~0x1F
// leaves 0x20. The input is non-zero where insert calls it, since the two bytes differ.
uint8_t HighestBit(uint8_t x) {
  x |= static_cast<uint8_t>(x >> 1);
  x |= static_cast<uint8_t>(x >> 2);
  x |= static_cast<uint8_t>(x >> 4);
  return static_cast<uint8_t>(x & ~(x >> 1));
}

// Child pointers are untyped, so the kind has to travel with the pointer to tell a node from a
// caller's record.
struct StackItem {
  void* p;
  char kind;
};

struct StrWalk {
  QD_STRTREE_WALKFUNC func;
  void* user;
};

// The record's address is taken as its text, so a record must begin with a zero-terminated string.
// The terminator is not part of the key.
void StrKey(QD_RADIX_SPAN* out, const void* record, void*) {
  out->ptr = record;
  out->len = strlen(static_cast<const char*>(record));
}

// Unwraps the caller's function and user pointer, and drops the tree's own userdata, which is null
// for string trees.
int32_t StrWalkAdapter(void* record, void* user, void*) {
  StrWalk* w = static_cast<StrWalk*>(user);
  return w->func(record, w->user);
}

}  // namespace

extern "C" {

// The previous tree->root is not read, so the tree may be uninitialised, but one already in use
// must be destroyed first. The root is attached only once it is completely filled in.
QD_STATUS QD_RadixInit(QD_RADIXTREE* tree, QD_RADIX_KEYFUNC keyfunc, void* userdata) {
  if (tree == nullptr || keyfunc == nullptr) return QD_EINVAL;
  QD_RADIX_ROOT* root = static_cast<QD_RADIX_ROOT*>(
      QD_MemMallocExAt(sizeof(QD_RADIX_ROOT), kNodeFlags, 0, __func__, __FILE__, __LINE__));
  if (root == nullptr) return QD_ENOMEM;
  memset(root, 0, sizeof *root);
  root->node.kind[0] = QD_RADIX_CHILD_EMPTY;
  root->node.kind[1] = QD_RADIX_CHILD_EMPTY;
  root->node.mask = 0xFF;
  root->node.byte = 0;
  root->keyfunc = keyfunc;
  root->userdata = userdata;
  tree->root = root;
  return 0;
}

// A null key is accepted only with length zero, meaning the empty key.
void* QD_RadixFind(QD_RADIXTREE* tree, const void* key, size_t keylen, void* dflt) {
  if (Empty(tree) || (key == nullptr && keylen != 0)) return dflt;
  void* leaf = Candidate(tree->root, static_cast<const unsigned char*>(key), keylen);
  return SameKey(KeyOf(tree->root, leaf), key, keylen) ? leaf : dflt;
}

// Finds the longest stored key that begins the given one. With "/usr" and "/usr/lib" stored,
// "/usr/local" leads to the candidate "/usr/lib", which differs after 6 bytes; the length node at
// byte 4 then supplies "/usr".
void* QD_RadixFindPrefix(QD_RADIXTREE* tree, const void* key, size_t keylen, void* dflt) {
  if (Empty(tree) || (key == nullptr && keylen != 0)) return dflt;
  const QD_RADIX_ROOT* root = tree->root;
  const unsigned char* k = static_cast<const unsigned char*>(key);
  void* cand = Candidate(root, k, keylen);
  QD_RADIX_SPAN ck = KeyOf(root, cand);
  const unsigned char* ckey = static_cast<const unsigned char*>(ck.ptr);
  size_t m = ck.len < keylen ? ck.len : keylen;
  size_t common = 0;
  while (common < m && ckey[common] == k[common]) ++common;
  // The whole candidate key begins the given key. No longer match exists, because a length node
  // would have sent the given key to the longer side.
  if (common == ck.len) return cand;
  // Every key under a node shares the bytes before the node's index with the candidate, so a
  // length node within the common part has on its short side a key that begins the given one.
  // The deepest such node holds the longest of them.
  const void* p = root->node.child[1];
  char kind = root->node.kind[1];
  void* best = dflt;
  while (kind == QD_RADIX_CHILD_NODE) {
    const QD_RADIX_NODE* n = static_cast<const QD_RADIX_NODE*>(p);
    // Beyond the first difference, keys agree with the candidate and no longer with the given key.
    // An index equal to the common length still counts, as the short key ends just there.
    if (n->byte > common) break;
    if (n->mask == 0xFF && n->kind[0] == QD_RADIX_CHILD_LEAF) {
      QD_RADIX_SPAN sk = KeyOf(root, n->child[0]);
      if (sk.len <= keylen && (sk.len == 0 || memcmp(sk.ptr, k, sk.len) == 0)) best = n->child[0];
    }
    int d = Direction(n, k, keylen);
    p = n->child[d];
    kind = n->kind[d];
  }
  return best;
}

// Stores the pointer without copying the record, so the record must outlive its stay in the tree.
// Every failure return comes before the first change to the links.
QD_STATUS QD_RadixInsert(QD_RADIXTREE* tree, void* record) {
  if (tree == nullptr || tree->root == nullptr || record == nullptr) return QD_EINVAL;
  QD_RADIX_ROOT* root = tree->root;
  if (root->node.kind[1] == QD_RADIX_CHILD_EMPTY) {
    root->node.child[1] = record;
    root->node.kind[1] = QD_RADIX_CHILD_LEAF;
    return 0;
  }
  QD_RADIX_SPAN nk = KeyOf(root, record);
  const unsigned char* key = static_cast<const unsigned char*>(nk.ptr);
  void* cand = Candidate(root, key, nk.len);
  QD_RADIX_SPAN ck = KeyOf(root, cand);
  const unsigned char* ckey = static_cast<const unsigned char*>(ck.ptr);

  size_t m = nk.len < ck.len ? nk.len : ck.len;
  size_t p = 0;
  while (p < m && key[p] == ckey[p]) ++p;
  // The node's byte index is 32 bits wide, so a larger position could not be stored.
  if (p > UINT32_MAX) return QD_EINVAL;  // keys this long are not indexed

  uint8_t mask;
  int newdir;
  if (p < m) {
    // For "cat" against "car", 0x74 ^ 0x72 is 0x06, its highest bit is 0x04 and the mask becomes
    // 0xFB. "cat" has that bit set and goes to child 1.
    mask = static_cast<uint8_t>(0xFF ^ HighestBit(static_cast<uint8_t>(key[p] ^ ckey[p])));
    newdir = (mask | key[p]) == 0xFF ? 1 : 0;
  } else {
    // No difference within the shorter length and equal lengths mean the same key; the record
    // already stored stays.
    if (nk.len == ck.len) return QD_EEXIST;
    mask = 0xFF;  // a length node: the shorter key to child 0, the longer to child 1
    newdir = nk.len > ck.len ? 1 : 0;
  }

  QD_RADIX_NODE* node = NewNode();
  if (node == nullptr) return QD_ENOMEM;

  // Where it goes: below every node of a lower byte index, below the length node and the more
  // significant bit nodes of the same byte.
  const uint8_t cmpmask = mask == 0xFF ? 0 : mask;
  // Tracks the address of the link rather than the node, so the top link in the root and a link
  // inside a node are replaced in the same way.
  void** slot = &root->node.child[1];
  char* kslot = &root->node.kind[1];
  while (*kslot == QD_RADIX_CHILD_NODE) {
    QD_RADIX_NODE* n = static_cast<QD_RADIX_NODE*>(*slot);
    if (n->byte > p) break;
    // A more significant critical bit gives a smaller mask. For a new mask of 0xFB, a node with
    // 0x7F is passed and one with 0xFE ends the descent. A new length node compares as 0 and so
    // lands above the bit nodes of its byte.
    if (n->byte == p && !(n->mask == 0xFF || n->mask <= cmpmask)) break;
    int d = Direction(n, key, nk.len);
    slot = &n->child[d];
    kslot = &n->kind[d];
  }
  node->byte = static_cast<uint32_t>(p);
  node->mask = mask;
  node->child[newdir] = record;
  node->kind[newdir] = QD_RADIX_CHILD_LEAF;
  // The subtree that hung here becomes the new node's other child, all its keys lying on the
  // opposite side of the new test.
  node->child[1 - newdir] = *slot;
  node->kind[1 - newdir] = *kslot;
  *slot = node;
  *kslot = QD_RADIX_CHILD_NODE;
  return 0;
}

// The record is only unlinked and handed back through out; freeing it is left to the caller. Out
// is cleared first, so it is null whenever nothing was removed.
QD_STATUS QD_RadixRemove(QD_RADIXTREE* tree, const void* key, size_t keylen, void** out) {
  if (out != nullptr) *out = nullptr;
  if (Empty(tree) || (key == nullptr && keylen != 0)) return QD_ENOENT;
  QD_RADIX_ROOT* root = tree->root;
  const unsigned char* k = static_cast<const unsigned char*>(key);
  void** slot = &root->node.child[1];
  char* kslot = &root->node.kind[1];
  void** pslot = nullptr;
  char* pkslot = nullptr;
  QD_RADIX_NODE* last = nullptr;
  int lastdir = 0;
  while (*kslot == QD_RADIX_CHILD_NODE) {
    QD_RADIX_NODE* n = static_cast<QD_RADIX_NODE*>(*slot);
    int d = Direction(n, k, keylen);
    // Remembers the link that leads to the leaf's parent, because removal replaces that parent
    // with the leaf's sibling.
    pslot = slot;
    pkslot = kslot;
    last = n;
    lastdir = d;
    slot = &n->child[d];
    kslot = &n->kind[d];
  }
  void* leaf = *slot;
  if (!SameKey(KeyOf(root, leaf), key, keylen)) return QD_ENOENT;
  // No node was passed, so the leaf was the only record and the tree becomes empty.
  if (last == nullptr) {
    root->node.child[1] = nullptr;
    root->node.kind[1] = QD_RADIX_CHILD_EMPTY;
  } else {
    *pslot = last->child[1 - lastdir];
    *pkslot = last->kind[1 - lastdir];
    FreeNode(last);
  }
  if (out != nullptr) *out = leaf;
  return 0;
}

// Visits keys in ascending unsigned byte order, a shorter key before its extensions, or the
// opposite with the reverse flag. An empty or null prefix covers the whole tree.
QD_STATUS QD_RadixWalkPrefix(QD_RADIXTREE* tree, const void* prefix, size_t prefixlen, uint32_t flags,
                             QD_RADIX_WALKFUNC func, void* user) {
  if (func == nullptr) return QD_EINVAL;
  if (prefix == nullptr) prefixlen = 0;
  if (Empty(tree)) return 0;
  QD_RADIX_ROOT* root = tree->root;
  const unsigned char* pre = static_cast<const unsigned char*>(prefix);

  // The subtree holding every key with the prefix: the highest node at or past its length.
  void* p = root->node.child[1];
  char kind = root->node.kind[1];
  void* top = nullptr;
  char topkind = QD_RADIX_CHILD_EMPTY;
  while (kind == QD_RADIX_CHILD_NODE) {
    QD_RADIX_NODE* n = static_cast<QD_RADIX_NODE*>(p);
    if (top == nullptr && n->byte >= prefixlen) {
      top = p;
      topkind = kind;
    }
    // Past the prefix length the direction is 0, so the descent ends at some leaf below the chosen
    // top.
    int d = Direction(n, pre, prefixlen);
    p = n->child[d];
    kind = n->kind[d];
  }
  // No node tests a byte at or past the prefix length, so at most one record can match: the leaf
  // reached.
  if (top == nullptr) {
    top = p;
    topkind = kind;
  }
  // Keys below the top agree on all bytes before its index, which covers the prefix, so checking
  // this one leaf decides for the whole subtree.
  QD_RADIX_SPAN lk = KeyOf(root, p);
  if (lk.len < prefixlen || (prefixlen != 0 && memcmp(lk.ptr, pre, prefixlen) != 0)) return 0;

  StackItem inline_stack[16];
  StackItem* stack = inline_stack;
  size_t cap = 16;
  size_t n = 0;
  const bool reverse = (flags & QD_RADIX_WALK_REVERSE) != 0;
  QD_STATUS result = 0;
  // Items are copies of child links, so the callback must not cause a node still waiting on the
  // stack to be freed.
  stack[n++] = {top, topkind};
  while (n > 0) {
    StackItem it = stack[--n];
    if (it.kind == QD_RADIX_CHILD_LEAF) {
      // A non-zero result from the callback ends the walk and is returned unchanged.
      result = func(it.p, user, root->userdata);
      if (result != 0) break;
      continue;
    }
    // Each node takes one item off and puts two on, so room for two is ensured first. The capacity
    // grows by half: 16, 24, 36.
    if (n + 2 > cap) {
      size_t newcap = cap + cap / 2;
      StackItem* grown;
      if (stack == inline_stack) {
        grown = static_cast<StackItem*>(QD_MemMallocExAt(static_cast<uint32_t>(newcap * sizeof(StackItem)),
                                                         kNodeFlags, 0, __func__, __FILE__, __LINE__));
        if (grown != nullptr) memcpy(grown, inline_stack, n * sizeof(StackItem));
      } else {
        grown = static_cast<StackItem*>(QD_MemReallocExAt(stack, static_cast<uint32_t>(newcap * sizeof(StackItem)),
                                                          kNodeFlags, 0, __func__, __FILE__, __LINE__));
      }
      if (grown == nullptr) {
        result = QD_ENOMEM;
        break;
      }
      stack = grown;
      cap = newcap;
    }
    QD_RADIX_NODE* node = static_cast<QD_RADIX_NODE*>(it.p);
    int first = reverse ? 1 : 0;  // popped first, so pushed last
    stack[n++] = {node->child[1 - first], node->kind[1 - first]};
    stack[n++] = {node->child[first], node->kind[first]};
  }
  if (stack != inline_stack) QD_MemFreeEx(stack, kNodeFlags, 0);
  return result;
}

// Frees the nodes only, not the records, and leaves the root with its key function ready for new
// inserts.
QD_STATUS QD_RadixClear(QD_RADIXTREE* tree) {
  if (tree == nullptr || tree->root == nullptr) return 0;
  QD_RADIX_ROOT* root = tree->root;
  QD_RADIX_NODE* cur =
      root->node.kind[1] == QD_RADIX_CHILD_NODE ? static_cast<QD_RADIX_NODE*>(root->node.child[1]) : nullptr;
  // Without recursion or a stack: rotate a left internal child up until the node has none,
  // then free it and go on to its right child.
  while (cur != nullptr) {
    if (cur->kind[0] == QD_RADIX_CHILD_NODE) {
      QD_RADIX_NODE* left = static_cast<QD_RADIX_NODE*>(cur->child[0]);
      // The left child's right subtree moves under the current node, which then becomes the left
      // child's right child. Each rotation shortens the left side, so the loop ends without extra
      // memory.
      cur->child[0] = left->child[1];
      cur->kind[0] = left->kind[1];
      left->child[1] = cur;
      left->kind[1] = QD_RADIX_CHILD_NODE;
      cur = left;
    } else {
      // The right link is read before the node is freed. A left child that is still present here
      // is a record, which is not freed.
      QD_RADIX_NODE* next =
          cur->kind[1] == QD_RADIX_CHILD_NODE ? static_cast<QD_RADIX_NODE*>(cur->child[1]) : nullptr;
      FreeNode(cur);
      cur = next;
    }
  }
  root->node.child[1] = nullptr;
  root->node.kind[1] = QD_RADIX_CHILD_EMPTY;
  return 0;
}

// Clearing the root pointer makes a second destroy return 0 without doing anything.
QD_STATUS QD_RadixDestroy(QD_RADIXTREE* tree) {
  if (tree == nullptr) return QD_EINVAL;
  if (tree->root == nullptr) return 0;
  QD_RadixClear(tree);
  QD_MemFreeEx(tree->root, kNodeFlags, 0);
  tree->root = nullptr;
  return 0;
}

QD_STATUS QD_StrTreeInit(QD_RADIXTREE* tree) { return QD_RadixInit(tree, StrKey, nullptr); }

void* QD_StrTreeFind(QD_RADIXTREE* tree, const char* text) {
  if (text == nullptr) return nullptr;
  return QD_RadixFind(tree, text, strlen(text), nullptr);
}

void* QD_StrTreeFindPrefix(QD_RADIXTREE* tree, const char* text, void* dflt) {
  if (text == nullptr) return dflt;
  return QD_RadixFindPrefix(tree, text, strlen(text), dflt);
}

QD_STATUS QD_StrTreeInsert(QD_RADIXTREE* tree, void* record) { return QD_RadixInsert(tree, record); }

// The removed record's pointer is not handed back, so a caller that must free the record has to
// keep or look up its address beforehand.
QD_STATUS QD_StrTreeRemove(QD_RADIXTREE* tree, const char* text) {
  if (text == nullptr) return QD_ENOENT;
  return QD_RadixRemove(tree, text, strlen(text), nullptr);
}

QD_STATUS QD_StrTreeWalkPrefix(QD_RADIXTREE* tree, const char* prefix, uint32_t flags, QD_STRTREE_WALKFUNC func,
                               void* user) {
  if (func == nullptr) return QD_EINVAL;
  // The pair can live on this stack frame because the walk finishes before the function returns.
  StrWalk w = {func, user};
  return QD_RadixWalkPrefix(tree, prefix, prefix != nullptr ? strlen(prefix) : 0, flags, StrWalkAdapter, &w);
}

}  // extern "C"
