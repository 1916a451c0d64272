/* dnautil - nucleotide and amino-acid tables, packing, complements, codons
 * and small routines over DNA and protein strings.
 *
 * Base values: T 0, C 1, A 2, G 3 (U counts as T), N 4 where a table has N,
 * plus 8 for lower case in the masked tables. The tables are filled once,
 * by dnaUtilOpen, safely from any number of threads; every routine here that
 * reads a table fills them first. */
#ifndef SEQLIB_DNAUTIL_H
#define SEQLIB_DNAUTIL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char DNA;
typedef char AA;

enum
{
    T_BASE_VAL = 0,
    U_BASE_VAL = 0,
    C_BASE_VAL = 1,
    A_BASE_VAL = 2,
    G_BASE_VAL = 3,
    N_BASE_VAL = 4,
    MASKED_BASE_BIT = 8,
};

/* Fills every table; later calls do nothing. */
void dnaUtilOpen(void);

/* Character tables, indexed by the byte value of a character. */
extern int ntVal[256];
extern int ntValUpper[256];
extern int ntValLower[256];
extern int ntValNoN[256];
extern int ntVal5[256];
extern int ntValMasked[256];
extern DNA valToNt[16];
extern DNA valToNtMasked[256];
extern DNA ntChars[256];
extern DNA ntMixedCaseChars[256];
extern DNA ntCompTable[256];

struct aminoAcidTable
{
    int ix;
    char letter;
    char abbreviation[4];
    const char *name;
};
extern struct aminoAcidTable aminoAcidTable[20];
extern int aaVal[256];
extern AA valToAa[20];
extern AA aaChars[256];

struct codonTable
{
    DNA codon[4]; /* three lower-case bases */
    AA protCode;  /* standard code; 0 for a stop codon */
    AA mitoCode;  /* vertebrate mitochondrial code; 0 for a stop codon */
};
extern struct codonTable codonTable[64];

/* Packing: the first base lands in the highest bits; every character other
 * than ACGTU (either case) packs as T. */
unsigned char packDna4(const DNA *in);
uint16_t packDna8(const DNA *in);
uint32_t packDna16(const DNA *in);
uint64_t basesToBits64(const char *dna, int size);
void unpackDna(const uint32_t *tiles, int tileCount, DNA *out);
void unpackDna4(const unsigned char *tiles, int byteCount, DNA *out);

/* Complement and coordinates. */
void complement(DNA *dna, long length);
void reverseComplement(DNA *dna, long length);
long reverseOffset(long offset, long arraySize);
void reverseIntRange(int *pStart, int *pEnd, int size);
void reverseUnsignedRange(unsigned *pStart, unsigned *pEnd, int size);

/* Codons. */
AA lookupCodon(const DNA *dna);
AA lookupMitoCodon(const DNA *dna);
int isStopCodon(const DNA *dna);
int isReallyStopCodon(const char *dna, int selenocysteine);
int codonVal(const DNA *start);
DNA *valToCodon(int val);
int isKozak(const char *dna, int dnaSize, int pos);
void dnaTranslateSome(const DNA *dna, char *out, int outSize);

/* Filters and checks. */
long dnaOrAaFilteredSize(const char *rawDna, const char filter[256]);
void dnaOrAaFilter(const char *in, char *out, const char filter[256]);
long dnaFilteredSize(const char *rawDna);
void dnaFilter(const char *in, DNA *out);
void dnaMixedCaseFilter(const char *in, DNA *out);
long aaFilteredSize(const char *raw);
void aaFilter(const char *in, DNA *out);
void dnaFilterToN(const char *in, DNA *out);
void upperToN(char *s, int size);
void lowerToN(char *s, int size);
void toRna(DNA *dna);
int isDna(const char *poly, int size);
int isAllDna(const char *poly, int size);
void dnaBaseHistogram(const DNA *dna, int dnaSize, int histogram[4]);
int cmpDnaStrings(const DNA *a, const DNA *b);

/* Gaps and scores. */
char *skipIgnoringDash(char *a, int size, int skipTrailingDash);
int countNonDash(const char *a, int size);
int nextPowerOfFour(long x);
int dnaScore2(DNA a, DNA b);
int dnaScoreMatch(const DNA *a, const DNA *b, int size);
int dnaOrAaScoreMatch(const char *a, const char *b, int size, int matchScore, int mismatchScore,
                      char ignore);
int aaScore2(AA a, AA b);
int aaScoreMatch(const AA *a, const AA *b, int size);
int intronOrientationMinSize(const DNA *iStart, const DNA *iEnd, int minIntronSize);
int intronOrientation(const DNA *iStart, const DNA *iEnd);
void writeSeqWithBreaks(FILE *f, const char *letters, int letterCount, int maxPerLine);

/* Poly-A tails and poly-T heads. */
int findTailPolyAMaybeMask(DNA *dna, int size, int doMask, int loose);
int findHeadPolyTMaybeMask(DNA *dna, int size, int doMask, int loose);
int tailPolyASizeLoose(DNA *dna, int size);
int maskTailPolyA(DNA *dna, int size);
int headPolyTSizeLoose(DNA *dna, int size);
int maskHeadPolyT(DNA *dna, int size);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_DNAUTIL_H */
