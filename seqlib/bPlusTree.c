/* bPlusTree - static B+ tree files: bulk writing, lookup and traversal. */
#include "bPlusTree.h"

#include <string.h>

#include "common.h"
#include "errabort.h"
#include "fileio.h"
#include "memalloc.h"
#include "udc.h"

/* Stores fixed-size key/value items in a file as a B+ tree built in one pass, then looks up single
   keys or walks all items. The writer puts down a header, the index levels from the root down, and
   then the leaves, padding blocks to full size so that child offsets can be computed instead of
   patched in later. Readers first attach to a udc file, which checks the header and records byte
   order and root offset; lookup and traversal then descend recursively from that root. They share
   the udc file's single read position, so each block visit starts with a seek. */
enum
{
    /* Four 32-bit words, the 64-bit item count and two zero words: 16 + 8 + 8 bytes. */
    bptHeaderSize = 32,
    /* One byte of leaf flag, one zero byte and the 16-bit child count. */
    blockHeaderSize = 4,
    maxBlockSize = 0xFFFF, /* childCount is 16 bits */
    /* Deeper than any tree of 2^64 items with at least two slots a block:
     * a deeper descent marks a damaged file. */
    maxDepth = 64,
};

/* ---- Writing ---- */

static void writeNative32(FILE *f, uint32_t val)
{
    /* Numbers go out in the machine's own byte order; the reader recognises the other order from
       the signature and swaps. */
    mustWrite(f, &val, sizeof val);
}

static void writeNative64(FILE *f, uint64_t val)
{
    mustWrite(f, &val, sizeof val);
}

static void writeZeros(FILE *f, uint64_t count)
{
    static const char zero[4096];
    while (count > 0)
    {
        size_t n = count < sizeof zero ? (size_t)count : sizeof zero;
        mustWrite(f, zero, n);
        count -= n;
    }
}

static void writeBlockHeader(FILE *f, int isLeaf, uint16_t childCount)
{
    unsigned char head[2] = {(unsigned char)isLeaf, 0};
    mustWrite(f, head, sizeof head);
    mustWrite(f, &childCount, sizeof childCount);
}

/* a * b, held at UINT64_MAX when it would overflow. */
static uint64_t saturatingMul(uint64_t a, uint64_t b)
{
    /* Dividing first tests for overflow without causing it. A range held at the maximum still
       covers every item, so the level gets one block. */
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

static uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    /* Adding the remainder test avoids the overflow that a + b - 1 could cause near UINT64_MAX. */
    return a / b + (a % b != 0);
}

static void checkPosition(FILE *f, uint64_t expected)
{
    if ((uint64_t)ftello(f) != expected)
        errAbort("Internal error %s %d", __FILE__, __LINE__);
}

/* Items must already be in ascending memcmp order of their padded keys: the order is not checked
   here, and rFind depends on it. Stored child offsets count from byte 0 of the file, so f must be
   at its start. */
void bptFileBulkIndexToOpenFile(void *itemArray, int itemSize, uint64_t itemCount,
                                uint32_t blockSize, void (*fetchKey)(const void *va, char *keyBuf),
                                uint32_t keySize, void *(*fetchVal)(const void *va),
                                uint32_t valSize, FILE *f)
{
    /* A block of one slot never narrows the range, so the level count
     * would never end; the 16-bit child count bounds the other side. */
    if (blockSize > maxBlockSize || blockSize == 0 || (blockSize == 1 && itemCount > 1))
        errAbort("B+ tree block size %u cannot index %llu items (2 to %d slots a block)", blockSize,
                 (unsigned long long)itemCount, maxBlockSize);
    if (keySize == 0)
        errAbort("B+ tree key size must be at least 1");
    char *items = itemArray;
    writeNative32(f, BPT_SIG);
    writeNative32(f, blockSize);
    writeNative32(f, keySize);
    writeNative32(f, valSize);
    writeNative64(f, itemCount);
    writeNative32(f, 0);
    writeNative32(f, 0);
    /* An empty tree is the header alone, with no root block; readers test itemCount before going
       to the root. */
    if (itemCount == 0)
        return;

    /* Counts index levels above the leaves. With 25 items and 4 slots a block, n goes 25, 7, 2,
       which gives two levels; when all items fit one block there are none and the root is a leaf. */
    int levels = 0;
    for (uint64_t n = itemCount; n > blockSize; n = ceilDiv(n, blockSize))
        ++levels;

    const uint64_t indexBlockBytes = blockHeaderSize + (uint64_t)blockSize * (keySize + 8);
    const uint64_t leafBlockBytes = blockHeaderSize + (uint64_t)blockSize * (keySize + valSize);
    char *keyBuf = needLargeZeroedMem(keySize);
    uint64_t levelOffset = bptHeaderSize;
    for (int level = levels; level >= 1; --level)
    {
        /* Items under one slot at this level: blockSize to the power of level. In the 25-item
           example, level 2 has slotCover 16 and one block with 2 slots; level 1 has slotCover 4
           and two blocks with 4 and 3 slots. */
        uint64_t slotCover = 1;
        for (int i = 0; i < level; ++i)
            slotCover = saturatingMul(slotCover, blockSize);
        uint64_t blockCover = saturatingMul(slotCover, blockSize);
        uint64_t blockCount = ceilDiv(itemCount, blockCover);
        uint64_t levelEnd = levelOffset + blockCount * indexBlockBytes;
        /* The next level down starts right where this one ends, and its blocks are equally long
           and in slot order, so one running offset serves all blocks of this level. */
        uint64_t childOffset = levelEnd;
        uint64_t childBytes = level == 1 ? leafBlockBytes : indexBlockBytes;
        for (uint64_t b = 0; b < blockCount; ++b)
        {
            uint64_t first = b * blockCover;
            /* Counts the slots needed for all remaining items, which is more than one block holds
               except near the end, hence the cap. */
            uint64_t slots = ceilDiv(itemCount - first, slotCover);
            if (slots > blockSize)
                slots = blockSize;
            writeBlockHeader(f, 0, (uint16_t)slots);
            for (uint64_t s = 0; s < slots; ++s)
            {
                /* Clears the previous key's bytes, so a key shorter than keySize is padded with
                   zeros, as bptFileFind pads the key it looks for. */
                memset(keyBuf, 0, keySize);
                /* A slot carries the key of the first item beneath it, the lower bound that rFind
                   compares with. */
                fetchKey(items + (first + s * slotCover) * (uint64_t)itemSize, keyBuf);
                mustWrite(f, keyBuf, keySize);
                writeNative64(f, childOffset);
                childOffset += childBytes;
            }
            /* Unused slots still take up space; without them the offsets computed for later blocks
               would be wrong. */
            writeZeros(f, (blockSize - slots) * (keySize + 8));
        }
        /* Catches a mismatch between computed and real positions before the next level builds on
           it. */
        checkPosition(f, levelEnd);
        levelOffset = levelEnd;
    }

    for (uint64_t first = 0; first < itemCount; first += blockSize)
    {
        uint64_t slots = itemCount - first < blockSize ? itemCount - first : blockSize;
        writeBlockHeader(f, 1, (uint16_t)slots);
        for (uint64_t s = 0; s < slots; ++s)
        {
            const char *item = items + (first + s) * (uint64_t)itemSize;
            memset(keyBuf, 0, keySize);
            fetchKey(item, keyBuf);
            mustWrite(f, keyBuf, keySize);
            mustWrite(f, fetchVal(item), valSize);
        }
        writeZeros(f, (blockSize - slots) * (keySize + valSize));
    }
    freeMem(keyBuf);
}

void bptFileCreate(void *itemArray, int itemSize, uint64_t itemCount, uint32_t blockSize,
                   void (*fetchKey)(const void *va, char *keyBuf), uint32_t keySize,
                   void *(*fetchVal)(const void *va), uint32_t valSize, const char *fileName)
{
    FILE *f = mustOpen(fileName, "wb");
    bptFileBulkIndexToOpenFile(itemArray, itemSize, itemCount, blockSize, fetchKey, keySize,
                               fetchVal, valSize, f);
    carefulClose(&f);
}

/* ---- Reading ---- */

struct bptFile *bptFileAttach(const char *fileName, struct udcFile *udc)
{
    struct bptFile *bpt = needMem(sizeof *bpt);
    bpt->fileName = (char *)fileName;
    bpt->udc = udc;
    uint32_t magic = udcReadBits32(udc, 0);
    if (magic != BPT_SIG)
    {
        if (magic != byteSwap32(BPT_SIG))
            errAbort("%s is not a bpt b-plus tree index file", fileName);
        bpt->isSwapped = 1;
    }
    bpt->blockSize = udcReadBits32(udc, bpt->isSwapped);
    bpt->keySize = udcReadBits32(udc, bpt->isSwapped);
    bpt->valSize = udcReadBits32(udc, bpt->isSwapped);
    bpt->itemCount = udcReadBits64(udc, bpt->isSwapped);
    /* Steps over the two zero words that end the header, leaving the position at the root block. */
    udcReadBits32(udc, bpt->isSwapped);
    udcReadBits32(udc, bpt->isSwapped);
    bpt->rootOffset = udcTell(udc);
    /* The sizes bound every buffer and block the reader touches. */
    if (bpt->blockSize == 0 || bpt->blockSize > maxBlockSize || bpt->keySize == 0 ||
        bpt->keySize > 0xFFFF || bpt->valSize > 0xFFFF)
        errAbort("%s is a damaged bpt b-plus tree index file", fileName);
    return bpt;
}

struct bptFile *bptFileOpen(const char *fileName)
{
    struct udcFile *udc = udcFileOpen(fileName, udcDefaultDir());
    /* The name is cloned because bptFileClose frees it. */
    struct bptFile *bpt = bptFileAttach(cloneString(fileName), udc);
    return bpt;
}

void bptFileDetach(struct bptFile **pBpt)
{
    /* Frees the handle alone; the udc and the name stay with the caller. */
    freez(pBpt);
}

void bptFileClose(struct bptFile **pBpt)
{
    struct bptFile *bpt = *pBpt;
    if (bpt == NULL)
        return;
    udcFileClose(&bpt->udc);
    freeMem(bpt->fileName);
    freez(pBpt);
}

/* Callers carry on as if this does not return, so it must end the operation. */
static void damaged(struct bptFile *bpt)
{
    errAbort("%s is a damaged bpt b-plus tree index file", bpt->fileName);
}

/* Reads a block's header at blockStart; returns its child count. */
static int readBlockHeader(struct bptFile *bpt, uint64_t blockStart, int depth, int *isLeaf)
{
    if (depth > maxDepth)
        damaged(bpt);
    /* Descending into other blocks moves the shared position, so it is set anew for each block. */
    udcSeek(bpt->udc, blockStart);
    *isLeaf = udcGetChar(bpt->udc);
    udcGetChar(bpt->udc);
    int childCount = udcReadBits16(bpt->udc, bpt->isSwapped);
    if (*isLeaf > 1 || childCount > (int)bpt->blockSize)
        damaged(bpt);
    return childCount;
}

/* A child block lies after the whole of its parent block. */
static uint64_t readChildOffset(struct bptFile *bpt, uint64_t blockStart)
{
    uint64_t offset = udcReadBits64(bpt->udc, bpt->isSwapped);
    /* Measured with blockSize, not the child count, because of the padding. With 4 slots and
       6-byte keys a block takes 4 + 4 * 14 = 60 bytes, so children of a block at 32 start at 92 or
       later. Offsets thus grow with each step down, and no descent can loop. */
    uint64_t blockEnd =
        blockStart + blockHeaderSize + (uint64_t)bpt->blockSize * (bpt->keySize + 8);
    if (offset < blockEnd)
        damaged(bpt);
    return offset;
}

/* Returns 1 with the value in val, or 0. The leaf scan reads each value straight into val, so its
   contents count only when the result is 1. */
static int rFind(struct bptFile *bpt, uint64_t blockStart, const void *key, void *val, int depth)
{
    int isLeaf;
    int childCount = readBlockHeader(bpt, blockStart, depth, &isLeaf);
    if (childCount == 0)
        return 0;
    char *keyBuf = needMem(bpt->keySize);
    int found = 0;
    if (isLeaf)
    {
        for (int i = 0; i < childCount && !found; ++i)
        {
            udcMustRead(bpt->udc, keyBuf, bpt->keySize);
            udcMustRead(bpt->udc, val, bpt->valSize);
            found = memcmp(key, keyBuf, bpt->keySize) == 0;
        }
        freeMem(keyBuf);
        return found;
    }
    /* The first key is read but not compared: a smaller search key goes to the first child and
       fails in its leaf. */
    udcMustRead(bpt->udc, keyBuf, bpt->keySize);
    uint64_t child = 0;
    for (int i = 0; i < childCount; ++i)
    {
        child = readChildOffset(bpt, blockStart);
        if (i == childCount - 1)
            break;
        udcMustRead(bpt->udc, keyBuf, bpt->keySize);
        /* The key just read belongs to the next slot, so a smaller search key lies under the child
           already held. With slot keys 10, 20, 30 and a search for 25, the loop stops on reading
           30 and keeps the child of 20. */
        if (memcmp(key, keyBuf, bpt->keySize) < 0)
            break;
    }
    freeMem(keyBuf);
    return rFind(bpt, child, key, val, depth + 1);
}

int bptFileFind(struct bptFile *bpt, const void *key, int keySize, void *val, int valSize)
{
    /* A key longer than the stored ones cannot match, so this counts as not found, while a wrong
       value size aborts. */
    if (keySize < 0 || (uint32_t)keySize > bpt->keySize)
        return 0;
    if (valSize != (int)bpt->valSize)
        errAbort("Value size mismatch between bptFileFind (valSize=%d) and %s (valSize=%d)",
                 valSize, bpt->fileName, (int)bpt->valSize);
    if (bpt->itemCount == 0)
        return 0;
    char *padded = needMem(bpt->keySize);
    memcpy(padded, key, (size_t)keySize);
    int found = rFind(bpt, bpt->rootOffset, padded, val, 0);
    freeMem(padded);
    return found;
}

/* What a traversal has seen so far. Blocks of one level are reached in
 * file order, each once, and the leaves hold itemCount items in all; a
 * child offset that goes back (or repeats) within a level, or more items
 * than the header counts, marks a damaged file, whose slots could
 * otherwise lead to the same blocks over and over. */
struct traversal
{
    uint64_t lastBlock[maxDepth + 1]; /* last block reached at each depth */
    int reached[maxDepth + 1];        /* whether a block was reached at each depth */
    uint64_t items;                   /* items given to the callback */
};

static void rTraverse(struct bptFile *bpt, uint64_t blockStart, void *context,
                      void (*callback)(void *context, void *key, int keySize, void *val,
                                       int valSize),
                      int depth, struct traversal *seen)
{
    /* Tested before depth indexes the arrays in seen, ahead of the same test in readBlockHeader. */
    if (depth > maxDepth)
        damaged(bpt);
    if (seen->reached[depth] && blockStart <= seen->lastBlock[depth])
        damaged(bpt);
    seen->reached[depth] = 1;
    seen->lastBlock[depth] = blockStart;
    int isLeaf;
    int childCount = readBlockHeader(bpt, blockStart, depth, &isLeaf);
    if (isLeaf)
    {
        /* items never exceeds itemCount, so the subtraction cannot wrap. The test comes before the
           callback sees any item of this leaf. */
        if ((uint64_t)childCount > bpt->itemCount - seen->items)
            damaged(bpt);
        seen->items += (uint64_t)childCount;
        char *keyBuf = needMem(bpt->keySize);
        /* The extra byte keeps the request above zero when valSize is 0. */
        char *valBuf = needMem(bpt->valSize + 1);
        for (int i = 0; i < childCount; ++i)
        {
            udcMustRead(bpt->udc, keyBuf, bpt->keySize);
            udcMustRead(bpt->udc, valBuf, bpt->valSize);
            /* Both buffers are reused for the next item and freed after the leaf, so the callback
               must copy what it wants to keep. */
            callback(context, keyBuf, (int)bpt->keySize, valBuf, (int)bpt->valSize);
        }
        freeMem(keyBuf);
        freeMem(valBuf);
        return;
    }
    /* All offsets are collected before any child is visited, because the visits move the read
       position away from this block. */
    uint64_t *children = needMem(sizeof(uint64_t) * (size_t)(childCount + 1));
    char *keyBuf = needMem(bpt->keySize);
    for (int i = 0; i < childCount; ++i)
    {
        udcMustRead(bpt->udc, keyBuf, bpt->keySize);
        children[i] = readChildOffset(bpt, blockStart);
    }
    freeMem(keyBuf);
    for (int i = 0; i < childCount; ++i)
        rTraverse(bpt, children[i], context, callback, depth + 1, seen);
    freeMem(children);
}

/* Calls back once per item, leaf by leaf in file order, which is key order for a file written from
   sorted items. An empty tree makes no calls. */
void bptFileTraverse(struct bptFile *bpt, void *context,
                     void (*callback)(void *context, void *key, int keySize, void *val,
                                      int valSize))
{
    if (bpt->itemCount > 0)
    {
        struct traversal seen;
        memset(&seen, 0, sizeof seen);
        rTraverse(bpt, bpt->rootOffset, context, callback, 0, &seen);
    }
}
