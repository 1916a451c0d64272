/* twoBit - reading and writing 2bit sequence files. */
#include "twoBit.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "bPlusTree.h"
#include "common.h"
#include "localmem.h"
#include "dnautil.h"
#include "fileio.h"
#include "hash.h"

/* Opening a file reads its header and ties sequence names to record offsets, in a hash and list or
   through an external index. A read by name seeks to the offset, takes the size, N blocks and mask
   blocks in stored order, and then returns the packed bases as text or keeps them packed. Reads
   share the one stream in twoBitFile and move its position, so calls on one handle must not
   overlap. For output, sequences are packed first, and twoBitWriteHeader must come before the
   records, which follow in the same list order. The spec parsers turn strings into file names,
   sequence names and ranges. */
enum
{
    headerSize = 16,
    maxPowerOfTwo = 28,
    streamHashBits = 12,
    /* Reads of more bytes than this are checked against the file size before
     * their buffers are allocated. */
    bigRead = 1024 * 1024,
};

/* ---- Opening and closing ---- */

/* Opens the file and reads its header. */
static struct twoBitFile *twoBitOpenReadHeader(const char *fileName)
{
    struct twoBitFile *tbf = needMem(sizeof *tbf);
    tbf->fileName = cloneString(fileName);
    tbf->f = mustOpen(fileName, "rb");
    uint32_t sig;
    /* The signature is read in the machine's own byte order. Finding it reversed sets isSwapped,
       and the later reads of 32-bit words depend on that flag, so this has to come first. */
    mustRead(tbf->f, &sig, sizeof sig);
    if (sig == TWOBIT_SWAPPED_SIG)
        tbf->isSwapped = 1;
    else if (sig != TWOBIT_SIG)
        errAbort("%s doesn't have a valid twoBitSig", fileName);
    tbf->version = readBits32(tbf->f, tbf->isSwapped);
    if (tbf->version != 0)
        errAbort("Can only handle version 0 of this file. This is version %d", (int)tbf->version);
    tbf->seqCount = readBits32(tbf->f, tbf->isSwapped);
    tbf->reserved = readBits32(tbf->f, tbf->isSwapped);
    /* Four words, or headerSize bytes, have been consumed, so the stream now stands at the first
       index entry. */
    return tbf;
}

/* Refuses a sequence count that the file cannot hold (each index entry takes
 * at least five bytes), before it sizes the index table. Returns false when
 * the stream is no regular file and its size is not known in advance. */
static int checkSeqCountFits(struct twoBitFile *tbf)
{
    struct stat st;
    if (fstat(fileno(tbf->f), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    /* Five bytes are a length byte, an empty name and a four-byte offset. A 100-byte file leaves
       room for 84 bytes: 16 entries need 80 and pass, 17 need 85 and are refused. */
    long long room = (long long)st.st_size - headerSize;
    if ((long long)tbf->seqCount * 5 > room)
        errAbort("%s is truncated", tbf->fileName);
    return 1;
}

struct twoBitFile *twoBitOpen(const char *fileName)
{
    /* Fill the base tables before any reader thread needs them. */
    dnaUtilOpen();
    struct twoBitFile *tbf = twoBitOpenReadHeader(fileName);
    /* The table gets about one slot per sequence, up to 2^28 slots. More sequences than that still
       work, with longer hash chains. */
    int bits = digitsBaseTwo(tbf->seqCount);
    if (bits > maxPowerOfTwo)
        bits = maxPowerOfTwo;
    /* A pipe's count is unchecked until its entries arrive: the table starts
     * small and doubles as they are read, so a damaged count ends at the
     * end of the stream rather than after a huge allocation. */
    if (!checkSeqCountFits(tbf) && bits > streamHashBits)
        bits = streamHashBits;
    tbf->hash = newHashExt(bits, 1);
    for (uint32_t i = 0; i < tbf->seqCount; ++i)
    {
        /* One length byte allows names of up to 255 characters, and the last byte is for the
           terminator. */
        char name[256];
        if (!fastReadString(tbf->f, name))
        {
            /* A failed read is no end of the index. */
            if (ferror(tbf->f))
                errnoAbort("Error reading the index of %s", fileName);
            errAbort("%s is truncated", fileName);
        }
        /* The entry is allocated from the hash's own memory pool and its name points to the copy
           kept by the hash. Both live exactly as long as tbf->hash, so they must not be freed one
           by one or used after twoBitClose. */
        struct twoBitIndex *index = lmAlloc(tbf->hash->lm, sizeof *index);
        index->offset = readBits32(tbf->f, tbf->isSwapped);
        hashAddSaveName(tbf->hash, name, index, &index->name);
        index->next = tbf->indexList;
        tbf->indexList = index;
    }
    /* Entries were pushed on the front, so reversing restores file order. The functions that walk
       indexList return their results in that order. */
    slReverse(&tbf->indexList);
    return tbf;
}

/* The built-in index of the 2bit file is not read, so hash and indexList stay unset and findIndex
   looks names up in bpt instead. Comparing the two counts catches an index made for another file,
   though not one that happens to have equally many sequences. */
struct twoBitFile *twoBitOpenExternalBptIndex(const char *twoBitName, const char *bptName)
{
    dnaUtilOpen();
    struct twoBitFile *tbf = twoBitOpenReadHeader(twoBitName);
    tbf->bpt = bptFileOpen(bptName);
    if (tbf->bpt->itemCount != tbf->seqCount)
        errAbort("%s and %s don't have same number of sequences!", twoBitName, bptName);
    return tbf;
}

/* Accepts a null handle and clears the caller's pointer. The index list needs no loop of its own
   because its entries go with the hash. */
void twoBitClose(struct twoBitFile **pTbf)
{
    struct twoBitFile *tbf = *pTbf;
    if (tbf == NULL)
        return;
    freeMem(tbf->fileName);
    carefulClose(&tbf->f);
    freeHash(&tbf->hash);
    bptFileClose(&tbf->bpt);
    freez(pTbf);
}

int twoBitIsFile(const char *fileName)
{
    size_t len = strlen(fileName);
    /* The length test comes first so that the pointer to the last five characters cannot fall
       before the string. The comparison is case-sensitive, and ".2bit" alone passes. */
    return len >= 5 && strcmp(fileName + len - 5, ".2bit") == 0;
}

/* ---- Records ---- */

static void seekToOffset(struct twoBitFile *tbf, uint32_t offset)
{
    /* Offsets are unsigned 32-bit values and can exceed what a 32-bit long holds, hence fseeko and
       off_t. */
    if (fseeko(tbf->f, (off_t)offset, SEEK_SET) != 0)
        errnoAbort("Couldn't seek to %u in %s", offset, tbf->fileName);
}

/* Finds the named record's index entry; a missing name ends the process.
 * With an external index the entry is filled into *scratch, whose name is
 * the caller's. */
static const struct twoBitIndex *findIndex(struct twoBitFile *tbf, const char *name,
                                           struct twoBitIndex *scratch)
{
    if (tbf->bpt != NULL)
    {
        /* The tree stores the offset as four raw bytes in its own byte order, which can differ
           from that of the 2bit file. That is why the swap below follows bpt->isSwapped and not
           tbf->isSwapped. */
        uint32_t offset;
        if (!bptFileFind(tbf->bpt, name, (int)strlen(name), &offset, sizeof offset))
            errAbort("%s is not in %s", name, tbf->bpt->fileName);
        scratch->next = NULL;
        scratch->name = (char *)name;
        scratch->offset = tbf->bpt->isSwapped ? byteSwap32(offset) : offset;
        return scratch;
    }
    struct twoBitIndex *index = hashFindVal(tbf->hash, name);
    if (index == NULL)
        errAbort("%s is not in %s", name, tbf->fileName);
    return index;
}

/* Leaves the stream at the record's size word, where the readers of sizes and fragments expect it.
   The scratch entry can be local because only its offset is used, before this function returns. */
static void twoBitSeekTo(struct twoBitFile *tbf, const char *name)
{
    struct twoBitIndex scratch;
    seekToOffset(tbf, findIndex(tbf, name, &scratch)->offset);
}

/* The block lists of a record: N blocks or mask blocks. */
struct blockList
{
    uint32_t count;
    uint32_t *starts;
    uint32_t *sizes;
};

static void swapAll(uint32_t *vals, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        vals[i] = byteSwap32(vals[i]);
}

/* Refuses a large read that would run past the end of the file before its
 * buffer is allocated, so that a damaged size or count cannot make us ask for
 * gigabytes first. Small reads are left to the reader's own end-of-file
 * check. */
static void checkBigReadInFile(struct twoBitFile *tbf, long long offset, long long byteCount)
{
    if (byteCount <= bigRead)
        return;
    struct stat st;
    /* A pipe has no size to compare with, so there a short stream shows up only in the read
       itself. */
    if (fstat(fileno(tbf->f), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (offset + byteCount > (long long)st.st_size)
        errAbort("End of file reading %lld bytes", byteCount);
}

/* Reads a block count, then the starts, then the sizes. A record cannot hold
 * more blocks than bases, so a larger count marks a damaged file. */
static void readBlockCoords(struct twoBitFile *tbf, const char *name, uint32_t seqSize,
                            struct blockList *blocks)
{
    /* The count is the only word stored for an empty list. Returning with null arrays then leaves
       the stream at the next field, and freeBlockList can still be called. */
    blocks->count = readBits32(tbf->f, tbf->isSwapped);
    blocks->starts = blocks->sizes = NULL;
    if (blocks->count == 0)
        return;
    if (blocks->count > seqSize)
        errAbort("%s in %s has %u blocks in %u bases: the file is damaged", name, tbf->fileName,
                 blocks->count, seqSize);
    /* The starts and sizes lie one after the other, so a single check covers both arrays. With
       200000 blocks each takes 800000 bytes, and the 1600000 together exceed bigRead although
       neither does alone. */
    size_t bytes = (size_t)blocks->count * sizeof(uint32_t);
    checkBigReadInFile(tbf, (long long)ftello(tbf->f), 2 * (long long)bytes);
    blocks->starts = needLargeZeroedMem(bytes);
    blocks->sizes = needLargeZeroedMem(bytes);
    mustRead(tbf->f, blocks->starts, bytes);
    mustRead(tbf->f, blocks->sizes, bytes);
    if (tbf->isSwapped)
    {
        swapAll(blocks->starts, blocks->count);
        swapAll(blocks->sizes, blocks->count);
    }
}

static void freeBlockList(struct blockList *blocks)
{
    freez(&blocks->starts);
    freez(&blocks->sizes);
    blocks->count = 0;
}

/* A record's header: size, N blocks, mask blocks and the reserved word. The
 * stream is left at the first packed byte. */
struct recordHeader
{
    uint32_t size;
    struct blockList nBlocks;
    struct blockList maskBlocks;
    uint32_t reserved;
};

/* The order of these reads is the order of the fields in the file. The arrays belong to rec
   afterwards, until freeRecordHeader is called or another structure takes them over. */
static void readRecordHeader(struct twoBitFile *tbf, const char *name, struct recordHeader *rec)
{
    rec->size = readBits32(tbf->f, tbf->isSwapped);
    readBlockCoords(tbf, name, rec->size, &rec->nBlocks);
    readBlockCoords(tbf, name, rec->size, &rec->maskBlocks);
    rec->reserved = readBits32(tbf->f, tbf->isSwapped);
}

static void freeRecordHeader(struct recordHeader *rec)
{
    freeBlockList(&rec->nBlocks);
    freeBlockList(&rec->maskBlocks);
}

/* Sequence sizes are handed out as int. */
static int checkedSeqSize(struct twoBitFile *tbf, const char *name, uint32_t size)
{
    /* The largest size accepted is 2147483646, which leaves an int able to hold the size plus one.
       Records kept in packed form do not pass through here, since their size stays a uint32_t. */
    if (size > INT_MAX - 1)
        errAbort("%s in %s has %u bases, more than can be read", name, tbf->fileName, size);
    return (int)size;
}

int twoBitSeqSize(struct twoBitFile *tbf, const char *name)
{
    twoBitSeekTo(tbf, name);
    return checkedSeqSize(tbf, name, readBits32(tbf->f, tbf->isSwapped));
}

/* Each size sits at the start of its record, so this costs one seek per sequence. The sum is kept
   in 64 bits because many records together can exceed the 32-bit range. */
long long twoBitTotalSize(struct twoBitFile *tbf)
{
    long long total = 0;
    for (struct twoBitIndex *index = tbf->indexList; index != NULL; index = index->next)
    {
        seekToOffset(tbf, index->offset);
        total += readBits32(tbf->f, tbf->isSwapped);
    }
    return total;
}

long long twoBitSeqSizeNoNs(struct twoBitFile *tbf, const char *name)
{
    twoBitSeekTo(tbf, name);
    uint32_t size = readBits32(tbf->f, tbf->isSwapped);
    struct blockList nBlocks;
    readBlockCoords(tbf, name, size, &nBlocks);
    /* Only the N blocks are needed, so the mask blocks and packed bases are never read. A record
       of 100 bases with N blocks of 10 and 5 gives 85. */
    long long bases = size;
    for (uint32_t i = 0; i < nBlocks.count; ++i)
        bases -= nBlocks.sizes[i];
    freeBlockList(&nBlocks);
    return bases;
}

void twoBitOutNBeds(struct twoBitFile *tbf, const char *name, FILE *out)
{
    twoBitSeekTo(tbf, name);
    uint32_t size = readBits32(tbf->f, tbf->isSwapped);
    struct blockList nBlocks;
    readBlockCoords(tbf, name, size, &nBlocks);
    /* Ends are exclusive: a block that starts at 5 with size 3 is written as 5 and 8. */
    for (uint32_t i = 0; i < nBlocks.count; ++i)
        fprintf(out, "%s\t%d\t%d\n", name, (int)nBlocks.starts[i],
                (int)(nBlocks.starts[i] + nBlocks.sizes[i]));
    freeBlockList(&nBlocks);
}

struct slName *twoBitSeqNames(const char *fileName)
{
    struct twoBitFile *tbf = twoBitOpen(fileName);
    struct slName *list = NULL;
    for (struct twoBitIndex *index = tbf->indexList; index != NULL; index = index->next)
        slNameAddHead(&list, index->name);
    twoBitClose(&tbf);
    slReverse(&list);
    return list;
}

/* ---- Fragments ---- */

int findGreatestLowerBound(int blockCount, const uint32_t *pos, int val)
{
    int startIx = 0;
    int endIx = blockCount - 1;
    while (startIx < endIx)
    {
        int midIx = (startIx + endIx) / 2;
        if ((long long)val > (long long)pos[midIx])
            startIx = midIx + 1;
        else
            endIx = midIx;
    }
    if ((long long)pos[startIx] > (long long)val && startIx > 0)
        --startIx;
    return startIx;
}

enum blockAction
{
    markN,
    markLower
};

/* Applies the action to the part of every block that overlaps the fragment
 * [fragStart, fragEnd), whose bases are dna[0 .. fragEnd - fragStart). */
static void applyBlocks(const struct blockList *blocks, int fragStart, int fragEnd, DNA *dna,
                        enum blockAction action)
{
    if (blocks->count == 0)
        return;
    /* Searching from fragStart finds a block that begins before the fragment but may reach into
       it. If that block ends too early, clipping leaves start at or beyond end and the inner loop
       does nothing: block [10, 15) with fragment [20, 30) becomes start 20, end 15. */
    int ix = findGreatestLowerBound((int)blocks->count, blocks->starts, fragStart);
    for (; ix < (int)blocks->count; ++ix)
    {
        long long start = blocks->starts[ix];
        long long end = start + blocks->sizes[ix];
        /* The starts ascend, so no later block can overlap either. */
        if (start >= fragEnd)
            break;
        if (start < fragStart)
            start = fragStart;
        if (end > fragEnd)
            end = fragEnd;
        /* The counter is 64-bit like start and end, whose sum could pass the range of uint32_t.
           Subtracting fragStart turns a position in the sequence into an index in dna. */
        for (long long i = start; i < end; ++i)
        {
            DNA *base = &dna[i - fragStart];
            *base = action == markN ? 'n' : (DNA)tolower((unsigned char)*base);
        }
    }
}

/* Reads [fragStart, fragEnd) of the record at the stream's position. */
static struct dnaSeq *readFragHere(struct twoBitFile *tbf, const char *name, int fragStart,
                                   int fragEnd, int doMask, int *retFullSize)
{
    struct recordHeader rec;
    uint32_t seqSize = readBits32(tbf->f, tbf->isSwapped);
    /* Must be noted before fragEnd is replaced, because a fragEnd of 0 stands for the end of the
       sequence. */
    int wholeRequested = fragStart == 0 && fragEnd == 0;
    if (fragStart < 0)
        errAbort("twoBitReadSeqFrag in %s start (%d) < 0", name, fragStart);
    if (fragEnd == 0)
        fragEnd = checkedSeqSize(tbf, name, seqSize);
    /* The cast turns a negative end into a large number, so it is refused here or by the next
       test. */
    if ((uint32_t)fragEnd > seqSize)
        errAbort("twoBitReadSeqFrag in %s end (%d) >= seqSize (%d)", name, fragEnd, (int)seqSize);
    /* An empty sequence read whole gives an empty sequence. */
    if (fragEnd - fragStart < 1 && !(wholeRequested && seqSize == 0))
        errAbort("twoBitReadSeqFrag in %s start (%d) >= end (%d)", name, fragStart, fragEnd);

    /* The size word has already been read for the range checks, so the rest of the header is read
       field by field instead of through readRecordHeader. */
    rec.size = seqSize;
    readBlockCoords(tbf, name, seqSize, &rec.nBlocks);
    readBlockCoords(tbf, name, seqSize, &rec.maskBlocks);
    rec.reserved = readBits32(tbf->f, tbf->isSwapped);

    int fragSize = fragEnd - fragStart;
    /* Four bases share a byte, so the byte range is rounded outwards. For [5, 10) packedStart is 1
       and packedCount is 13 / 4 - 1 = 2, which are the bytes holding bases 4 to 11. */
    long long packedStart = fragStart / 4;
    long long packedCount = ((long long)fragEnd + 3) / 4 - packedStart;
    checkBigReadInFile(tbf, (long long)ftello(tbf->f) + packedStart, packedCount);

    struct dnaSeq *seq = needMem(sizeof *seq);
    /* A range that covers the whole sequence keeps the plain name, even when its limits were given
       explicitly. A shorter one is named after its range, such as chr1:5-10. */
    if ((uint32_t)fragSize == seqSize)
    {
        seq->name = cloneString(name);
    }
    else
    {
        char fragName[512];
        safef(fragName, sizeof fragName, "%s:%d-%d", name, fragStart, fragEnd);
        seq->name = cloneString(fragName);
    }
    seq->size = fragSize;
    /* One extra byte holds the terminator, which also makes an empty sequence a valid string. */
    seq->dna = needLargeMem((size_t)fragSize + 1);
    seq->dna[fragSize] = 0;

    if (packedCount > 0)
    {
        /* The stream stands at the first packed byte, so the seek is relative and skips the bytes
           before the fragment. */
        if (fseeko(tbf->f, (off_t)packedStart, SEEK_CUR) != 0)
            errnoAbort("Couldn't seek in %s", tbf->fileName);
        unsigned char *packed = needLargeMem((size_t)packedCount);
        mustRead(tbf->f, packed, (size_t)packedCount);
        for (int i = fragStart; i < fragEnd; ++i)
        {
            unsigned byte = packed[i / 4 - packedStart];
            /* The first base of a byte is in its highest two bits. Base 5 is the second one in
               byte 1, so the shift is 6 - 2 * 1 = 4. */
            seq->dna[i - fragStart] = valToNt[(byte >> (6 - 2 * (i % 4))) & 3];
        }
        freeMem(packed);
    }

    /* Two bits can name only four bases, so an N is stored as some ordinary base and has to be put
       back from the block list. */
    applyBlocks(&rec.nBlocks, fragStart, fragEnd, seq->dna, markN);
    if (doMask)
    {
        /* Everything is raised to upper case before the mask blocks are lowered; the other order
           would erase the mask. An N inside a mask block therefore ends up as 'n', and outside one
           as 'N'. */
        for (int i = 0; i < fragSize; ++i)
            seq->dna[i] = (DNA)toupper((unsigned char)seq->dna[i]);
        applyBlocks(&rec.maskBlocks, fragStart, fragEnd, seq->dna, markLower);
    }
    freeRecordHeader(&rec);
    if (retFullSize != NULL)
        *retFullSize = (int)seqSize;
    return seq;
}

/* Start is counted from 0 and end is exclusive, with an end of 0 meaning the end of the sequence.
   The caller owns the returned sequence, and retFullSize may be null. */
struct dnaSeq *twoBitReadSeqFragExt(struct twoBitFile *tbf, const char *name, int fragStart,
                                    int fragEnd, int doMask, int *retFullSize)
{
    dnaUtilOpen();
    twoBitSeekTo(tbf, name);
    return readFragHere(tbf, name, fragStart, fragEnd, doMask, retFullSize);
}

struct dnaSeq *twoBitReadSeqFrag(struct twoBitFile *tbf, const char *name, int fragStart,
                                 int fragEnd)
{
    return twoBitReadSeqFragExt(tbf, name, fragStart, fragEnd, 1, NULL);
}

/* Without doMask the mask blocks are still read, to get past them, but not applied, so letter case
   says nothing about masking. */
struct dnaSeq *twoBitReadSeqFragLower(struct twoBitFile *tbf, const char *name, int fragStart,
                                      int fragEnd)
{
    return twoBitReadSeqFragExt(tbf, name, fragStart, fragEnd, 0, NULL);
}

/* ---- Records in packed form ---- */

/* Reads the record of one index entry whole. */
static struct twoBit *readTwoBitAt(struct twoBitFile *tbf, const struct twoBitIndex *index)
{
    seekToOffset(tbf, index->offset);
    struct recordHeader rec;
    readRecordHeader(tbf, index->name, &rec);
    struct twoBit *tb = needMem(sizeof *tb);
    tb->name = cloneString(index->name);
    tb->size = rec.size;
    tb->nBlockCount = rec.nBlocks.count;
    /* The block arrays pass to the new twoBit, so rec must not be freed here; twoBitFree releases
       them later. */
    tb->nStarts = rec.nBlocks.starts;
    tb->nSizes = rec.nBlocks.sizes;
    tb->maskBlockCount = rec.maskBlocks.count;
    tb->maskStarts = rec.maskBlocks.starts;
    tb->maskSizes = rec.maskBlocks.sizes;
    tb->reserved = rec.reserved;
    /* Rounded up to whole bytes: 10 bases take (10 + 3) / 4 = 3. An empty sequence has none, and
       data is left unset. */
    size_t packedSize = ((size_t)rec.size + 3) / 4;
    if (packedSize > 0)
    {
        checkBigReadInFile(tbf, (long long)ftello(tbf->f), (long long)packedSize);
        tb->data = needLargeMem(packedSize);
        mustRead(tbf->f, tb->data, packedSize);
    }
    return tb;
}

struct twoBit *twoBitOneFromFile(struct twoBitFile *tbf, const char *name)
{
    struct twoBitIndex scratch;
    return readTwoBitAt(tbf, findIndex(tbf, name, &scratch));
}

struct twoBit *twoBitFromFile(const char *fileName)
{
    struct twoBitFile *tbf = twoBitOpen(fileName);
    struct twoBit *list = NULL;
    for (struct twoBitIndex *index = tbf->indexList; index != NULL; index = index->next)
    {
        struct twoBit *tb = readTwoBitAt(tbf, index);
        /* Pushing on the front and reversing once at the end keeps file order without walking the
           list for each record. */
        tb->next = list;
        list = tb;
    }
    twoBitClose(&tbf);
    slReverse(&list);
    return list;
}

/* Frees one record and clears the pointer, without following next. Use twoBitFreeList for a whole
   list. */
void twoBitFree(struct twoBit **pTwoBit)
{
    struct twoBit *tb = *pTwoBit;
    if (tb == NULL)
        return;
    freeMem(tb->name);
    freeMem(tb->data);
    freeMem(tb->nStarts);
    freeMem(tb->nSizes);
    freeMem(tb->maskStarts);
    freeMem(tb->maskSizes);
    freez(pTwoBit);
}

void twoBitFreeList(struct twoBit **pList)
{
    struct twoBit *tb = *pList;
    while (tb != NULL)
    {
        /* The link is saved first because twoBitFree releases the record that holds it. */
        struct twoBit *next = tb->next;
        twoBitFree(&tb);
        tb = next;
    }
    *pList = NULL;
}

/* ---- Writing ---- */

static int isNBase(char c)
{
    return c == 'N' || c == 'n';
}

static int isLowerBase(char c)
{
    return islower((unsigned char)c);
}

/* The maximal runs of characters for which inRun holds, in ascending order. */
static void findRuns(const char *dna, uint32_t size, int (*inRun)(char), uint32_t *retCount,
                     uint32_t **retStarts, uint32_t **retSizes)
{
    /* The first pass counts the runs so that both arrays can be allocated at their exact size, and
       the second fills them. "ACNNGN" has N runs starting at 2 and 5, with sizes 2 and 1. Without
       any run both arrays stay null. */
    uint32_t count = 0;
    for (uint32_t i = 0; i < size; ++i)
    {
        if (inRun(dna[i]) && (i == 0 || !inRun(dna[i - 1])))
            ++count;
    }
    *retCount = count;
    *retStarts = *retSizes = NULL;
    if (count == 0)
        return;
    uint32_t *starts = needLargeMem(count * sizeof(uint32_t));
    uint32_t *sizes = needLargeMem(count * sizeof(uint32_t));
    uint32_t ix = 0;
    for (uint32_t i = 0; i < size;)
    {
        if (!inRun(dna[i]))
        {
            ++i;
            continue;
        }
        uint32_t start = i;
        /* The bound is tested before the character, so a run that reaches the end of the sequence
           stops there. */
        while (i < size && inRun(dna[i]))
            ++i;
        starts[ix] = start;
        sizes[ix] = i - start;
        ++ix;
    }
    *retStarts = starts;
    *retSizes = sizes;
}

/* Builds the packed record from text and leaves seq unchanged. Ns and lower case do not survive
   packing, so their runs are collected from the original letters. Without doMask no mask runs are
   recorded, and the lower case is lost. */
struct twoBit *twoBitFromDnaSeq(const struct dnaSeq *seq, int doMask)
{
    struct twoBit *tb = needMem(sizeof *tb);
    tb->name = cloneString(seq->name);
    tb->size = (uint32_t)seq->size;
    /* An empty sequence has no packed bytes at all. */
    size_t packedSize = ((size_t)tb->size + 3) / 4;
    if (packedSize > 0)
    {
        tb->data = needLargeZeroedMem(packedSize);
        size_t wholeBytes = tb->size / 4;
        for (size_t i = 0; i < wholeBytes; ++i)
            tb->data[i] = packDna4(seq->dna + 4 * i);
        size_t rest = tb->size % 4;
        if (rest != 0)
        {
            /* packDna4 takes four bases, so a short tail is filled up with T. For 10 bases, two
               whole bytes are packed and bases 8 and 9 go into last; the recorded size keeps the
               filler from being read as sequence. */
            DNA last[4] = {'T', 'T', 'T', 'T'};
            memcpy(last, seq->dna + 4 * wholeBytes, rest);
            tb->data[wholeBytes] = packDna4(last);
        }
    }
    findRuns(seq->dna, tb->size, isNBase, &tb->nBlockCount, &tb->nStarts, &tb->nSizes);
    if (doMask)
        findRuns(seq->dna, tb->size, isLowerBase, &tb->maskBlockCount, &tb->maskStarts,
                 &tb->maskSizes);
    return tb;
}

/* Words go out in the machine's own byte order. A reader on a machine of the other order notices
   this from the signature. */
static void writeBits32(FILE *f, uint32_t val)
{
    mustWrite(f, &val, sizeof val);
}

/* Writes the header and the index, so all record offsets must be known before any record exists.
   The caller then writes each record with twoBitWriteOne, in the same order and with nothing in
   between, or the offsets will not fit. */
void twoBitWriteHeader(struct twoBit *twoBitList, FILE *f)
{
    writeBits32(f, TWOBIT_SIG);
    writeBits32(f, 0);
    writeBits32(f, (uint32_t)slCount(twoBitList));
    writeBits32(f, 0);

    /* The first loop finds where the index ends, which is where the first record starts. Two names
       of four characters give 16 + 9 + 9 = 34. Names of 256 characters or more do not fit the
       one-byte length and are refused. */
    unsigned long long offset = headerSize;
    for (struct twoBit *tb = twoBitList; tb != NULL; tb = tb->next)
    {
        size_t nameLen = strlen(tb->name);
        if (nameLen >= 256)
            errAbort("name %s too long", tb->name);
        offset += 1 + nameLen + 4;
    }
    for (struct twoBit *tb = twoBitList; tb != NULL; tb = tb->next)
    {
        writeString(f, tb->name);
        writeBits32(f, (uint32_t)offset);
        /* The 16 bytes are the size, the two block counts and the reserved word; each block adds a
           start and a size of four bytes. A record of 10 bases without blocks takes 16 + 3 = 19
           bytes, so one placed at 34 is followed by the next at 53. */
        offset += 16 + 8ULL * tb->nBlockCount + 8ULL * tb->maskBlockCount +
                  ((unsigned long long)tb->size + 3) / 4;
        /* The sum is 64-bit, so passing the 32-bit limit is noticed before the next index entry
           would store a cut-off offset. */
        if (offset > 0xFFFFFFFFULL)
            errAbort("Error in seqSqueeze, index overflow at %s. The 2bit format does not "
                     "support indexes larger than %dGb, \nplease split up into smaller "
                     "files.\n",
                     tb->name, 4);
    }
}

/* The field order must match readRecordHeader, and the byte count must match the sum in
   twoBitWriteHeader. */
void twoBitWriteOne(const struct twoBit *tb, FILE *f)
{
    writeBits32(f, tb->size);
    writeBits32(f, tb->nBlockCount);
    mustWrite(f, tb->nStarts, tb->nBlockCount * sizeof(uint32_t));
    mustWrite(f, tb->nSizes, tb->nBlockCount * sizeof(uint32_t));
    writeBits32(f, tb->maskBlockCount);
    mustWrite(f, tb->maskStarts, tb->maskBlockCount * sizeof(uint32_t));
    mustWrite(f, tb->maskSizes, tb->maskBlockCount * sizeof(uint32_t));
    writeBits32(f, tb->reserved);
    mustWrite(f, tb->data, ((size_t)tb->size + 3) / 4);
}

/* ---- File and range specs (file.2bit:seq:start-end) ---- */

/* The ':' that ends the file part: the first one after the last '/'. */
static char *fileColon(char *spec)
{
    /* Looking only after the last slash lets directory names contain colons: in "d:1/a.2bit:chr1"
       the colon before chr1 is found. */
    char *lastSlash = strrchr(spec, '/');
    return strchr(lastSlash != NULL ? lastSlash : spec, ':');
}

/* Splits the string in place and returns pointers into it, so rangeSpec must be writable and must
   outlive them. It may already be cut when 0 is returned, but the output arguments are then
   untouched. Without a range both start and end are 0, which the fragment readers take as the
   whole sequence. */
int twoBitParseRange(char *rangeSpec, char **retFile, char **retSeq, int *retStart, int *retEnd)
{
    char *colon = fileColon(rangeSpec);
    if (colon == NULL)
        return 0;
    *colon = 0;
    char *seq = colon + 1;
    int start = 0;
    int end = 0;
    char *rangeColon = strchr(seq, ':');
    if (rangeColon != NULL)
    {
        *rangeColon = 0;
        char *p = rangeColon + 1;
        char *after;
        /* Base 0 also accepts hexadecimal and octal numbers, so a leading zero matters: "010" is
           8. */
        start = (int)strtol(p, &after, 0);
        if (*after != '-')
            return 0;
        end = (int)strtol(after + 1, &after, 0);
        if (*after != 0)
            return 0;
    }
    if (retFile != NULL)
        *retFile = rangeSpec;
    if (retSeq != NULL)
        *retSeq = seq;
    if (retStart != NULL)
        *retStart = start;
    if (retEnd != NULL)
        *retEnd = end;
    return 1;
}

int twoBitIsRange(const char *rangeSpec)
{
    /* Parsing cuts the string, so it works on a copy. The file pointer leads into that copy, which
       is why the suffix is tested before the copy is freed. */
    char *copy = cloneString(rangeSpec);
    char *file;
    int isRange = twoBitParseRange(copy, &file, NULL, NULL, NULL) && twoBitIsFile(file);
    freeMem(copy);
    return isRange;
}

int twoBitIsFileOrRange(const char *spec)
{
    return twoBitIsFile(spec) || twoBitIsRange(spec);
}

/* Parses one item of a sequence list, name or name:start-end; returns null
 * for a malformed item. */
static struct twoBitSeqSpec *parseSeqSpec(char *item)
{
    uint32_t start = 0;
    uint32_t end = 0;
    char *colon = strchr(item, ':');
    if (colon != NULL)
    {
        *colon = 0;
        char *after;
        start = (uint32_t)strtoul(colon + 1, &after, 0);
        /* Both numbers are checked before anything is allocated, so a malformed item leaves
           nothing to free. An end equal to the start passes here, which lets 0-0 ask for the whole
           sequence. */
        if (*after != '-')
            return NULL;
        end = (uint32_t)strtoul(after + 1, &after, 0);
        if (*after != 0 || end < start)
            return NULL;
    }
    struct twoBitSeqSpec *seq = needMem(sizeof *seq);
    seq->name = cloneString(item);
    seq->start = start;
    seq->end = end;
    return seq;
}

/* twoBitSpecNew's worker: null for a file part without ".2bit"; a malformed
 * sequence item ends the process when mustBeValid is set, else gives null. */
static struct twoBitSpec *parseSpec(const char *specStr, int mustBeValid)
{
    char *copy = cloneString(specStr);
    char *seqList = NULL;
    char *colon = fileColon(copy);
    if (colon != NULL)
    {
        *colon = 0;
        seqList = colon + 1;
    }
    /* The suffix can be tested only after the colon has been replaced, since until then the
       sequence list is still attached to the file name. */
    if (!twoBitIsFile(copy))
    {
        freeMem(copy);
        return NULL;
    }
    struct twoBitSpec *spec = needMem(sizeof *spec);
    spec->fileName = cloneString(copy);
    /* Without a list, or with nothing after the colon, seqs stays empty, and twoBitLoadAll then
       loads all sequences. */
    char *item = seqList;
    while (item != NULL && *item != 0)
    {
        char *comma = strchr(item, ',');
        if (comma != NULL)
            *comma = 0;
        struct twoBitSeqSpec *seq = parseSeqSpec(item);
        if (seq == NULL)
        {
            freeMem(copy);
            /* The items parsed so far are already linked into spec, so freeing it releases them
               too. The message uses specStr because the working copy has been cut up and freed. */
            twoBitSpecFree(&spec);
            if (mustBeValid)
                errAbort("invalid twoBit sequence specification: \"%s\"", specStr);
            return NULL;
        }
        seq->next = spec->seqs;
        spec->seqs = seq;
        item = comma != NULL ? comma + 1 : NULL;
    }
    slReverse(&spec->seqs);
    freeMem(copy);
    return spec;
}

struct twoBitSpec *twoBitSpecNew(const char *specStr)
{
    return parseSpec(specStr, 1);
}

/* Accepts null, which twoBitIsSpec relies on when parsing gave no result. */
void twoBitSpecFree(struct twoBitSpec **pSpec)
{
    struct twoBitSpec *spec = *pSpec;
    if (spec == NULL)
        return;
    struct twoBitSeqSpec *seq = spec->seqs;
    while (seq != NULL)
    {
        struct twoBitSeqSpec *next = seq->next;
        freeMem(seq->name);
        freeMem(seq);
        seq = next;
    }
    freeMem(spec->fileName);
    freez(pSpec);
}

int twoBitIsSpec(const char *spec)
{
    /* Parses in full, so the sequence list is checked as well as the suffix, and a malformed item
       gives 0 instead of ending the process. The file itself is not opened. */
    struct twoBitSpec *parsed = parseSpec(spec, 0);
    int isSpec = parsed != NULL;
    twoBitSpecFree(&parsed);
    return isSpec;
}

struct dnaSeq *twoBitLoadAll(const char *spec)
{
    struct twoBitSpec *parsed = twoBitSpecNew(spec);
    /* Null can only mean a file part without the suffix here, because a malformed sequence item
       has already ended the process in twoBitSpecNew. */
    if (parsed == NULL)
        errAbort("%s does not name a .2bit file", spec);
    struct twoBitFile *tbf = twoBitOpen(parsed->fileName);
    struct dnaSeq *list = NULL;
    if (parsed->seqs != NULL)
    {
        /* Sequences come back in the order of the spec, and one named twice is loaded twice. */
        for (struct twoBitSeqSpec *item = parsed->seqs; item != NULL; item = item->next)
        {
            struct dnaSeq *seq =
                twoBitReadSeqFragExt(tbf, item->name, (int)item->start, (int)item->end, 1, NULL);
            seq->next = list;
            list = seq;
        }
    }
    else
    {
        for (struct twoBitIndex *index = tbf->indexList; index != NULL; index = index->next)
        {
            /* The index entry already holds the offset, so the name lookup is skipped and
               readFragHere is called directly; the range 0, 0 asks for the whole record. */
            seekToOffset(tbf, index->offset);
            struct dnaSeq *seq = readFragHere(tbf, index->name, 0, 0, 1, NULL);
            seq->next = list;
            list = seq;
        }
    }
    /* The sequences carry their own copies of names and bases, so they stay valid after the file
       and its index are released. */
    twoBitClose(&tbf);
    twoBitSpecFree(&parsed);
    slReverse(&list);
    return list;
}
