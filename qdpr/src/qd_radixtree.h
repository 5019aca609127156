/* Radix tree: a crit-bit tree over byte-string keys that never copies records or keys. The
 * caller's records stay where they are; a key function tells where a record's key bytes are.
 * Exact lookup, insertion refusing duplicates, removal, ordered walks over a prefix, and
 * clearing without recursion. No lock inside: a tree is used under its owner's lock.
 *
 * Keys are compared byte-wise and by length: "ab" and "ab" followed by a zero byte are two
 * keys, and a key sorts before every longer key that begins with it. */
#ifndef QD_RADIXTREE_H
#define QD_RADIXTREE_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where a record's key is. */
typedef struct QD_RADIX_SPAN {
  const void *ptr;
  size_t len;
} QD_RADIX_SPAN;

/* Fills *out with the record's key; the key must not change while the record is in a tree. */
typedef void (*QD_RADIX_KEYFUNC)(QD_RADIX_SPAN *out, const void *record, void *userdata);
/* Walk callback: a non-zero answer stops the walk and becomes its result. */
typedef int32_t (*QD_RADIX_WALKFUNC)(void *record, void *user, void *userdata);
typedef int32_t (*QD_STRTREE_WALKFUNC)(void *record, void *user);

/* Kinds of a node's child. */
#define QD_RADIX_CHILD_NODE 'n'
#define QD_RADIX_CHILD_LEAF 'l'
#define QD_RADIX_CHILD_EMPTY '0'

/* Walk flags. */
#define QD_RADIX_WALK_REVERSE 1

/* An internal node (a length node has mask 0xFF). */
typedef struct QD_RADIX_NODE {
  void *child[2];
  char kind[2];
  uint8_t mask;  /* the critical byte with its critical bit cleared, or 0xFF */
  uint32_t byte; /* index of the critical byte */
} QD_RADIX_NODE;

/* The root record: child 1 of the node is the top of the tree. */
typedef struct QD_RADIX_ROOT {
  QD_RADIX_NODE node;
  QD_RADIX_KEYFUNC keyfunc;
  void *userdata;
} QD_RADIX_ROOT;

typedef struct QD_RADIXTREE {
  QD_RADIX_ROOT *root; /* null before init and after destroy */
} QD_RADIXTREE;

QD_STATUS QD_RadixInit(QD_RADIXTREE *tree, QD_RADIX_KEYFUNC keyfunc, void *userdata);
/* The record whose key equals the bytes, else dflt (also for an empty tree). */
void *QD_RadixFind(QD_RADIXTREE *tree, const void *key, size_t keylen, void *dflt);
/* The record with the longest key that is a prefix of (or equal to) the bytes, else dflt (also
 * for an empty tree). */
void *QD_RadixFindPrefix(QD_RADIXTREE *tree, const void *key, size_t keylen, void *dflt);
/* 0 inserted; 17 an equal key is present (nothing changes); 12 without memory; 22 without a
 * tree or record. */
QD_STATUS QD_RadixInsert(QD_RADIXTREE *tree, void *record);
/* 0 and the removed record; 2 when no record has that key. */
QD_STATUS QD_RadixRemove(QD_RADIXTREE *tree, const void *key, size_t keylen, void **out);
/* Calls func(record, user, tree user data) for every record whose key begins with the prefix
 * (null: every record), ascending, or descending with QD_RADIX_WALK_REVERSE; the first
 * non-zero answer stops the walk and is returned; 12 when the walk's stack cannot grow. */
QD_STATUS QD_RadixWalkPrefix(QD_RADIXTREE *tree, const void *prefix, size_t prefixlen,
                             uint32_t flags, QD_RADIX_WALKFUNC func, void *user);
/* Frees every node (the records stay with the caller); the tree becomes empty; 0. */
QD_STATUS QD_RadixClear(QD_RADIXTREE *tree);
/* Clears, frees the root and nulls the tree's pointer. */
QD_STATUS QD_RadixDestroy(QD_RADIXTREE *tree);

/* Text-keyed variant: records begin with their NUL-terminated key. */
QD_STATUS QD_StrTreeInit(QD_RADIXTREE *tree);
void *QD_StrTreeFind(QD_RADIXTREE *tree, const char *text);
/* The record with the longest key that begins the text, else dflt. */
void *QD_StrTreeFindPrefix(QD_RADIXTREE *tree, const char *text, void *dflt);
QD_STATUS QD_StrTreeInsert(QD_RADIXTREE *tree, void *record);
/* 0 when removed, 2 when absent. */
QD_STATUS QD_StrTreeRemove(QD_RADIXTREE *tree, const char *text);
QD_STATUS QD_StrTreeWalkPrefix(QD_RADIXTREE *tree, const char *prefix, uint32_t flags,
                               QD_STRTREE_WALKFUNC func, void *user);

#ifdef __cplusplus
}
#endif

#endif
