/* twoBit - reading and writing 2bit sequence files: DNA packed four bases
 * a byte, runs of N and soft-masked regions kept as block lists, behind an
 * index of sequence names.
 *
 * Files are written in the writing machine's byte order; a file of the
 * other order is recognised by its signature and read the same. Every error
 * ends the process through errAbort.
 *
 * An open twoBitFile is one stream with one position: a thread that reads
 * a file opens its own twoBitFile on it. */
#ifndef SEQLIB_TWOBIT_H
#define SEQLIB_TWOBIT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hash;
struct bptFile;
struct slName;
struct twoBitIndex;

#define TWOBIT_SIG 0x1A412743u
#define TWOBIT_SWAPPED_SIG 0x4327411Au

/* A sequence handed to callers. name and dna are separate allocations that
 * the caller owns and frees with freeMem, with the record. */
struct dnaSeq
{
    struct dnaSeq *next;
    char *name;
    char *dna; /* size bases, zero-terminated */
    int size;
    unsigned char *mask; /* bit array; always null here */
};

/* An open 2bit file. */
struct twoBitFile
{
    struct twoBitFile *next;
    char *fileName;
    FILE *f;
    int isSwapped;
    uint32_t version;
    uint32_t seqCount;
    uint32_t reserved;
    struct twoBitIndex *indexList; /* entries in file order */
    struct hash *hash;             /* name -> twoBitIndex */
    struct bptFile *bpt;           /* external index, or null */
};

/* One entry of the file's index; lives in the hash table's pool. */
struct twoBitIndex
{
    struct twoBitIndex *next;
    char *name;      /* the hash table's copy of the name */
    uint32_t offset; /* file offset of the sequence record */
};

/* One sequence in packed form. */
struct twoBit
{
    struct twoBit *next;
    char *name;
    unsigned char *data; /* packed bases, (size + 3) / 4 bytes */
    uint32_t size;
    uint32_t nBlockCount;
    uint32_t *nStarts;
    uint32_t *nSizes;
    uint32_t maskBlockCount;
    uint32_t *maskStarts;
    uint32_t *maskSizes;
    uint32_t reserved;
};

/* A file with an optional list of sequences or ranges. */
struct twoBitSeqSpec
{
    struct twoBitSeqSpec *next;
    char *name;
    uint32_t start;
    uint32_t end; /* 0 means the end of the sequence */
};

struct twoBitSpec
{
    char *fileName;
    struct twoBitSeqSpec *seqs;
};

/* Read path. */
struct twoBitFile *twoBitOpen(const char *fileName);
int twoBitSeqSize(struct twoBitFile *tbf, const char *name);
struct dnaSeq *twoBitReadSeqFrag(struct twoBitFile *tbf, const char *name, int fragStart,
                                 int fragEnd);
void twoBitClose(struct twoBitFile **pTbf);

/* Reads only the header of the 2bit file and takes the B+ tree file, keyed
 * by sequence name with 4-byte record offsets as values, as its index: such
 * a file has no indexList and no hash table. */
struct twoBitFile *twoBitOpenExternalBptIndex(const char *twoBitName, const char *bptName);

/* Other reads. */
struct dnaSeq *twoBitReadSeqFragLower(struct twoBitFile *tbf, const char *name, int fragStart,
                                      int fragEnd);
struct dnaSeq *twoBitReadSeqFragExt(struct twoBitFile *tbf, const char *name, int fragStart,
                                    int fragEnd, int doMask, int *retFullSize);
long long twoBitTotalSize(struct twoBitFile *tbf);
long long twoBitSeqSizeNoNs(struct twoBitFile *tbf, const char *name);
void twoBitOutNBeds(struct twoBitFile *tbf, const char *name, FILE *out);
struct slName *twoBitSeqNames(const char *fileName);
struct twoBit *twoBitOneFromFile(struct twoBitFile *tbf, const char *name);
struct twoBit *twoBitFromFile(const char *fileName);
void twoBitFree(struct twoBit **pTwoBit);
void twoBitFreeList(struct twoBit **pList);
int twoBitIsFile(const char *fileName);
int findGreatestLowerBound(int blockCount, const uint32_t *pos, int val);

/* File and range specs: file.2bit, file.2bit:seq, file.2bit:seq:start-end. */
int twoBitParseRange(char *rangeSpec, char **retFile, char **retSeq, int *retStart, int *retEnd);
int twoBitIsRange(const char *rangeSpec);
int twoBitIsFileOrRange(const char *spec);
struct twoBitSpec *twoBitSpecNew(const char *specStr);
void twoBitSpecFree(struct twoBitSpec **pSpec);
int twoBitIsSpec(const char *spec);
struct dnaSeq *twoBitLoadAll(const char *spec);

/* Writing: the header and index of the whole list, then each record in the
 * same order. */
struct twoBit *twoBitFromDnaSeq(const struct dnaSeq *seq, int doMask);
void twoBitWriteHeader(struct twoBit *twoBitList, FILE *f);
void twoBitWriteOne(const struct twoBit *twoBit, FILE *f);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_TWOBIT_H */
