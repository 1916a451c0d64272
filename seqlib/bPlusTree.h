/* bPlusTree - static B+ tree files mapping fixed-size keys to fixed-size
 * values, written once in bulk from items sorted by key and read through
 * the URL data cache (udc.h), so a plain local path or a cached URL reads
 * the same.
 *
 * Layout: a 32-byte header (magic 0x78CA8C91, blockSize, keySize,
 * valSize, 64-bit itemCount, two reserved words), then the blocks level by
 * level from the root down, the leaves last. A block is isLeaf (1 byte), a
 * reserved byte, childCount (2 bytes) and blockSize slots: key and 64-bit
 * child offset in an index block, key and value in a leaf; unused slots are
 * zero. Keys compare as bytes, zero-padded to keySize. Values are in the
 * writer's byte order; a reader recognises the other order by the magic. */
#ifndef SEQLIB_BPLUSTREE_H
#define SEQLIB_BPLUSTREE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct udcFile;

#define BPT_SIG 0x78CA8C91u

struct bptFile
{
    struct bptFile *next;
    char *fileName;
    struct udcFile *udc;
    uint32_t blockSize;
    uint32_t keySize;
    uint32_t valSize;
    uint64_t itemCount;
    int isSwapped;
    uint64_t rootOffset;
};

/* Writing. Items lie in an array of itemSize-byte elements sorted by key;
     * fetchKey writes an item's key into a zeroed keySize-byte buffer and
     * fetchVal returns a pointer to its valSize value bytes. blockSize is at
     * least 2 (1 only for at most one item) and at most 65,535. */
void bptFileBulkIndexToOpenFile(void *itemArray, int itemSize, uint64_t itemCount,
                                uint32_t blockSize, void (*fetchKey)(const void *va, char *keyBuf),
                                uint32_t keySize, void *(*fetchVal)(const void *va),
                                uint32_t valSize, FILE *f);
void bptFileCreate(void *itemArray, int itemSize, uint64_t itemCount, uint32_t blockSize,
                   void (*fetchKey)(const void *va, char *keyBuf), uint32_t keySize,
                   void *(*fetchVal)(const void *va), uint32_t valSize, const char *fileName);

/* Reading. */
struct bptFile *bptFileOpen(const char *fileName);
struct bptFile *bptFileAttach(const char *fileName, struct udcFile *udc);
void bptFileDetach(struct bptFile **pBpt);
void bptFileClose(struct bptFile **pBpt);

/* 1 with the value in val when the key is in the tree, else 0. */
int bptFileFind(struct bptFile *bpt, const void *key, int keySize, void *val, int valSize);

/* Calls callback for every item in key order. */
void bptFileTraverse(struct bptFile *bpt, void *context,
                     void (*callback)(void *context, void *key, int keySize, void *val,
                                      int valSize));

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_BPLUSTREE_H */
