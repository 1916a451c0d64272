/* dnautil - nucleotide and amino-acid tables and DNA string routines. */
#include "dnautil.h"

#include <ctype.h>
#include <pthread.h>
#include <string.h>

#include "common.h"

/* Converts bases and amino acids between characters, small integers and packed bits, and builds
   translation, filtering, scoring and poly-A trimming on those conversions. The character and
   codon tables are shared globals that hold zeros until dnaUtilOpen runs fillTables through
   pthread_once. Routines that read them call dnaUtilOpen first, directly or through a helper such
   as codonVal, and afterwards the tables are only read here. Nothing is allocated: strings are
   edited in place or written to buffers for which the caller provides the room. */
int ntVal[256];
int ntValUpper[256];
int ntValLower[256];
/* Has no -1 entry: a character that is not a base reads as T, so each value fits in two bits. */
int ntValNoN[256];
/* Tells ASCII blanks and digits (-1) apart from other characters that are not bases (N_BASE_VAL). */
int ntVal5[256];
int ntValMasked[256];
DNA valToNt[16];
/* Indexed by base value with or without MASKED_BASE_BIT: 2 gives 'A' and 10 gives 'a', whereas
   valToNt gives 'a' for both. */
DNA valToNtMasked[256];
DNA ntChars[256];
DNA ntMixedCaseChars[256];
DNA ntCompTable[256];

struct aminoAcidTable aminoAcidTable[20] = {
    {0, 'A', "ala", "alanine"},       {1, 'C', "cys", "cysteine"},
    {2, 'D', "asp", "aspartic acid"}, {3, 'E', "glu", "glutamic acid"},
    {4, 'F', "phe", "phenylalanine"}, {5, 'G', "gly", "glycine"},
    {6, 'H', "his", "histidine"},     {7, 'I', "ile", "isoleucine"},
    {8, 'K', "lys", "lysine"},        {9, 'L', "leu", "leucine"},
    {10, 'M', "met", "methionine"},   {11, 'N', "asn", "asparagine"},
    {12, 'P', "pro", "proline"},      {13, 'Q', "gln", "glutamine"},
    {14, 'R', "arg", "arginine"},     {15, 'S', "ser", "serine"},
    {16, 'T', "thr", "threonine"},    {17, 'V', "val", "valine"},
    {18, 'W', "try", "tryptophan"},   {19, 'Y', "tyr", "tyrosine"},
};
/* Row in aminoAcidTable for a letter of either case, or -1 for a character outside the twenty, X
   included. */
int aaVal[256];
AA valToAa[20];
AA aaChars[256];

struct codonTable codonTable[64];

/* The two genetic codes over codons in base-value order (ttt, ttc, tta,
 * ttg, tct, ... ggg); '*' marks a stop. */
static const char standardCode[] =
    "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";
/* Differs from the standard code at four codons: tga (14) reads W, ata (34) reads M, and aga and
   agg (46 and 47) are stops. */
static const char mitochondrialCode[] =
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG";

/* Enters one base for both cases, except in ntValUpper and ntValLower, where the other case keeps
   its -1. ntValMasked records the case as a bit: 'A' gives 2 and 'a' gives 2 | 8 = 10. */
static void setBase(char upper, int val)
{
    unsigned char u = (unsigned char)upper;
    unsigned char l = (unsigned char)tolower(upper);
    ntVal[u] = ntVal[l] = val;
    ntValUpper[u] = val;
    ntValLower[l] = val;
    ntValNoN[u] = ntValNoN[l] = val;
    ntVal5[u] = ntVal5[l] = val;
    ntValMasked[u] = val;
    ntValMasked[l] = val | MASKED_BASE_BIT;
}

/* Writes defaults for all 256 bytes and then the bases over them, so the setBase calls must follow
   the loop. N gets no setBase call and keeps its defaults: -1 in ntVal, 4 in ntVal5, and 4 or 12
   in ntValMasked depending on case. */
static void initNtVal(void)
{
    for (int i = 0; i < 256; ++i)
    {
        ntVal[i] = ntValUpper[i] = ntValLower[i] = -1;
        ntValNoN[i] = T_BASE_VAL;
        /* The i < 128 test keeps the current locale from classing high bytes as blanks or digits. */
        int blankOrDigit = i < 128 && (isspace(i) || isdigit(i));
        ntVal5[i] = blankOrDigit ? -1 : N_BASE_VAL;
        if (blankOrDigit)
            ntValMasked[i] = -1;
        else if (i < 128 && islower(i))
            ntValMasked[i] = N_BASE_VAL | MASKED_BASE_BIT;
        else
            ntValMasked[i] = N_BASE_VAL;
    }
    setBase('T', T_BASE_VAL);
    setBase('U', U_BASE_VAL);
    setBase('C', C_BASE_VAL);
    setBase('A', A_BASE_VAL);
    setBase('G', G_BASE_VAL);

    const char lower[] = "tcagn";
    const char upper[] = "TCAGN";
    for (int v = 0; v <= N_BASE_VAL; ++v)
    {
        valToNt[v] = valToNt[v | MASKED_BASE_BIT] = lower[v];
        valToNtMasked[v] = upper[v];
        valToNtMasked[v | MASKED_BASE_BIT] = lower[v];
    }
}

/* An entry of 0 makes dnaFilter drop the character and isAllDna reject it; ambiguity codes such as
   R stay 0. U is kept as 'u' rather than turned into 't', and a dash becomes 'n' in both tables. */
static void initNtChars(void)
{
    memset(ntChars, 0, sizeof ntChars);
    memset(ntMixedCaseChars, 0, sizeof ntMixedCaseChars);
    for (const char *s = "acgtnu"; *s != 0; ++s)
    {
        unsigned char l = (unsigned char)*s;
        unsigned char u = (unsigned char)toupper(l);
        ntChars[l] = ntChars[u] = (DNA)l;
        ntMixedCaseChars[l] = (DNA)l;
        ntMixedCaseChars[u] = (DNA)u;
    }
    ntChars['-'] = 'n';
    ntMixedCaseChars['-'] = 'n';
}

/* Each pair is entered for both cases, so complementing preserves case. U maps to A but A maps to
   T, so RNA complements to DNA. Characters without an entry keep 0, and complement stores that 0
   in the string. */
static void initNtCompTable(void)
{
    static const char pairs[][2] = {
        {'A', 'T'}, {'T', 'A'}, {'C', 'G'}, {'G', 'C'}, {'U', 'A'}, {'N', 'N'},
        {'R', 'Y'}, {'Y', 'R'}, {'M', 'K'}, {'K', 'M'}, {'S', 'S'}, {'W', 'W'},
        {'V', 'B'}, {'B', 'V'}, {'H', 'D'}, {'D', 'H'}, {'X', 'N'},
    };
    memset(ntCompTable, 0, sizeof ntCompTable);
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
    {
        unsigned char from = (unsigned char)pairs[i][0];
        char to = pairs[i][1];
        ntCompTable[from] = to;
        ntCompTable[tolower(from)] = (DNA)tolower(to);
    }
    for (const char *s = " -=."; *s != 0; ++s)
        ntCompTable[(unsigned char)*s] = *s;
    /* Brackets swap so that, once the string is also reversed, an opening bracket still comes
       before its closing one. */
    ntCompTable['('] = ')';
    ntCompTable[')'] = '(';
}

/* X passes the protein filter although it has no row in aminoAcidTable; other characters outside
   the twenty letters get 0 and are filtered out. */
static void initAminoAcids(void)
{
    for (int i = 0; i < 256; ++i)
        aaVal[i] = -1;
    memset(aaChars, 0, sizeof aaChars);
    for (int i = 0; i < 20; ++i)
    {
        unsigned char letter = (unsigned char)aminoAcidTable[i].letter;
        aaVal[letter] = aaVal[tolower(letter)] = i;
        valToAa[i] = (AA)letter;
        aaChars[letter] = aaChars[tolower(letter)] = (AA)letter;
    }
    aaChars['X'] = aaChars['x'] = 'X';
}

/* Splits the index into three base-4 digits, first base highest: 35 is 2, 0, 3, which spells atg
   and selects M. Stops are stored as 0 rather than '*', which lets isStopCodon test for 0 and
   makes a stop end a translated string. */
static void initCodons(void)
{
    for (int ix = 0; ix < 64; ++ix)
    {
        struct codonTable *row = &codonTable[ix];
        row->codon[0] = valToNt[ix >> 4];
        row->codon[1] = valToNt[(ix >> 2) & 3];
        row->codon[2] = valToNt[ix & 3];
        row->codon[3] = 0;
        row->protCode = standardCode[ix] == '*' ? 0 : standardCode[ix];
        row->mitoCode = mitochondrialCode[ix] == '*' ? 0 : mitochondrialCode[ix];
    }
}

static pthread_once_t tablesOnce = PTHREAD_ONCE_INIT;

/* initNtVal must run before initCodons, which spells its codons from valToNt; with the order
   swapped the codon strings would be empty. */
static void fillTables(void)
{
    initNtVal();
    initNtChars();
    initAminoAcids();
    initNtCompTable();
    initCodons();
}

void dnaUtilOpen(void)
{
    /* Worker threads reading 2bit files meet here at once: the first one
     * fills the tables while the others wait. */
    pthread_once(&tablesOnce, fillTables);
}

/* ---- Packing ---- */

static uint64_t packBases(const DNA *in, int count)
{
    dnaUtilOpen();
    uint64_t packed = 0;
    /* Each step moves the earlier bases up two bits: "acgt" is 2, 1, 3, 0 and packs to 10011100 in
       binary, or 156. Using ntVal here would let a -1 set all the higher bits. */
    for (int i = 0; i < count; ++i)
        packed = (packed << 2) | (uint64_t)ntValNoN[(unsigned char)in[i]];
    return packed;
}

unsigned char packDna4(const DNA *in)
{
    return (unsigned char)packBases(in, 4);
}

uint16_t packDna8(const DNA *in)
{
    return (uint16_t)packBases(in, 8);
}

uint32_t packDna16(const DNA *in)
{
    return (uint32_t)packBases(in, 16);
}

/* 32 bases fill the 64 bits, and one more would push the first base out. Shorter input sits in the
   low bits, so "ag" gives 2 * 4 + 3 = 11, the same value as "tag"; the size is needed to tell them
   apart. */
uint64_t basesToBits64(const char *dna, int size)
{
    if (size > 32)
        errAbort("basesToBits64 called on %d bases, can only go up to 32", size);
    return packBases(dna, size);
}

/* Writes 16 lower-case bases per tile and no terminator, so out needs 16 * tileCount bytes.
   Characters that were packed as T come back as 't'. */
void unpackDna(const uint32_t *tiles, int tileCount, DNA *out)
{
    dnaUtilOpen();
    for (int i = 0; i < tileCount; ++i)
    {
        uint32_t tile = tiles[i];
        /* The last base of a tile is in its lowest two bits, so the bases are filled from right to
           left. */
        for (int j = 15; j >= 0; --j)
        {
            out[j] = valToNt[tile & 3];
            tile >>= 2;
        }
        out += 16;
    }
}

void unpackDna4(const unsigned char *tiles, int byteCount, DNA *out)
{
    dnaUtilOpen();
    for (int i = 0; i < byteCount; ++i)
    {
        unsigned tile = tiles[i];
        for (int j = 3; j >= 0; --j)
        {
            out[j] = valToNt[tile & 3];
            tile >>= 2;
        }
        out += 4;
    }
}

/* ---- Complement and coordinates ---- */

void complement(DNA *dna, long length)
{
    dnaUtilOpen();
    for (long i = 0; i < length; ++i)
        dna[i] = ntCompTable[(unsigned char)dna[i]];
}

void reverseComplement(DNA *dna, long length)
{
    reverseBytes(dna, length);
    complement(dna, length);
}

/* Maps a zero-based position to the same base on the reversed sequence: offset 2 of 10 becomes 7. */
long reverseOffset(long offset, long arraySize)
{
    return arraySize - offset - 1;
}

/* Works on half-open ranges, which is why no 1 is subtracted as in reverseOffset: 2 to 5 in a
   sequence of 10 becomes 5 to 8, still three long. */
void reverseIntRange(int *pStart, int *pEnd, int size)
{
    /* The old start is saved because *pStart is overwritten before the new end is computed from
       it. */
    int start = *pStart;
    *pStart = size - *pEnd;
    *pEnd = size - start;
}

void reverseUnsignedRange(unsigned *pStart, unsigned *pEnd, int size)
{
    unsigned start = *pStart;
    *pStart = (unsigned)size - *pEnd;
    *pEnd = (unsigned)size - start;
}

/* ---- Codons ---- */

int codonVal(const DNA *start)
{
    dnaUtilOpen();
    int val = 0;
    for (int i = 0; i < 3; ++i)
    {
        /* The terminator also reads as -1, so a string shorter than three bases returns before
           anything past its end is read. For "atg" val goes 2, 8, 35. */
        int v = ntVal[(unsigned char)start[i]];
        if (v < 0)
            return -1;
        val = val * 4 + v;
    }
    return val;
}

/* Has two special results: 0 for a stop codon and 'X' for a codon with a character that is not a
   base. */
AA lookupCodon(const DNA *dna)
{
    int ix = codonVal(dna);
    return ix < 0 ? 'X' : codonTable[ix].protCode;
}

AA lookupMitoCodon(const DNA *dna)
{
    int ix = codonVal(dna);
    return ix < 0 ? 'X' : (AA)toupper((unsigned char)codonTable[ix].mitoCode);
}

/* A codon containing N looks up as 'X' and therefore does not count as a stop. */
int isStopCodon(const DNA *dna)
{
    return lookupCodon(dna) == 0;
}

/* With selenocysteine set the mitochondrial table decides: tga reads W there and is no stop, while
   taa, tag, aga and agg are. */
int isReallyStopCodon(const char *dna, int selenocysteine)
{
    return (selenocysteine ? lookupMitoCodon(dna) : lookupCodon(dna)) == 0;
}

/* The result points into the shared codonTable, so callers must neither free nor change it. */
DNA *valToCodon(int val)
{
    /* Checked in every build, also where assert is compiled out. */
    if (!(val >= 0 && val < 64))
    {
        fflush(stdout);
        fprintf(stderr, "%s:%d: %s: Assertion `val >= 0 && val < 64' failed.\n", __FILE__, __LINE__,
                __func__);
        abort();
    }
    dnaUtilOpen();
    return codonTable[val].codon;
}

/* Wants atg at pos plus one supporting base: G right after it, or A or G three bases before it.
   With pos 3, "cccatgg" and "accatgt" pass and "cccatgt" fails. A neighbour outside the sequence
   gives no support. */
int isKozak(const char *dna, int dnaSize, int pos)
{
    dnaUtilOpen();
    if (pos < 0 || pos + 3 > dnaSize)
        return 0;
    if (ntVal[(unsigned char)dna[pos]] != A_BASE_VAL ||
        ntVal[(unsigned char)dna[pos + 1]] != T_BASE_VAL ||
        ntVal[(unsigned char)dna[pos + 2]] != G_BASE_VAL)
        return 0;
    if (pos + 3 < dnaSize && ntVal[(unsigned char)dna[pos + 3]] == G_BASE_VAL)
        return 1;
    if (pos >= 3)
    {
        int before = ntVal[(unsigned char)dna[pos - 3]];
        return before == A_BASE_VAL || before == G_BASE_VAL;
    }
    return 0;
}

/* outSize includes the terminator, so at most outSize - 1 amino acids are written. One or two
   bases left over at the end are ignored. */
void dnaTranslateSome(const DNA *dna, char *out, int outSize)
{
    if (outSize < 1)
        return;
    size_t dnaSize = strlen(dna);
    int outIx = 0;
    for (size_t i = 0; i + 3 <= dnaSize && outIx < outSize - 1; i += 3)
    {
        AA aa = lookupCodon(dna + i);
        /* A stop codon stores its 0 here and so ends the string: "atgtaaggg" gives "M". */
        out[outIx++] = aa;
        if (aa == 0)
            break;
    }
    out[outIx] = 0;
}

/* ---- Filters and checks ---- */

long dnaOrAaFilteredSize(const char *rawDna, const char filter[256])
{
    long count = 0;
    /* Bytes are read as unsigned because a negative char would index before the table. */
    for (const unsigned char *s = (const unsigned char *)rawDna; *s != 0; ++s)
    {
        if (filter[*s] != 0)
            ++count;
    }
    return count;
}

/* The write position never passes the read position, so in and out may be the same buffer.
   Otherwise out needs the filtered size plus one byte for the terminator. */
void dnaOrAaFilter(const char *in, char *out, const char filter[256])
{
    for (const unsigned char *s = (const unsigned char *)in; *s != 0; ++s)
    {
        char c = filter[*s];
        if (c != 0)
            *out++ = c;
    }
    *out = 0;
}

long dnaFilteredSize(const char *rawDna)
{
    dnaUtilOpen();
    return dnaOrAaFilteredSize(rawDna, ntChars);
}

void dnaFilter(const char *in, DNA *out)
{
    dnaUtilOpen();
    dnaOrAaFilter(in, out, ntChars);
}

void dnaMixedCaseFilter(const char *in, DNA *out)
{
    dnaUtilOpen();
    dnaOrAaFilter(in, out, ntMixedCaseChars);
}

long aaFilteredSize(const char *raw)
{
    dnaUtilOpen();
    return dnaOrAaFilteredSize(raw, aaChars);
}

void aaFilter(const char *in, DNA *out)
{
    dnaUtilOpen();
    dnaOrAaFilter(in, out, aaChars);
}

/* Unlike dnaFilter it replaces instead of dropping, so length and positions are preserved: "ACxG"
   becomes "acng". */
void dnaFilterToN(const char *in, DNA *out)
{
    dnaUtilOpen();
    for (const unsigned char *s = (const unsigned char *)in; *s != 0; ++s)
    {
        char c = ntChars[*s];
        *out++ = c != 0 ? c : 'n';
    }
    *out = 0;
}

/* The replacement is lower case, so no upper-case letter remains; lowerToN does the reverse with
   'N'. */
void upperToN(char *s, int size)
{
    for (int i = 0; i < size; ++i)
    {
        if (isupper((unsigned char)s[i]))
            s[i] = 'n';
    }
}

void lowerToN(char *s, int size)
{
    for (int i = 0; i < size; ++i)
    {
        if (islower((unsigned char)s[i]))
            s[i] = 'N';
    }
}

void toRna(DNA *dna)
{
    for (; *dna != 0; ++dna)
    {
        if (*dna == 't')
            *dna = 'u';
        else if (*dna == 'T')
            *dna = 'U';
    }
}

/* Accepts text that is about nine tenths DNA characters, with n and dashes counted as DNA. For
   size 10 the limit is 9.5 cut to 9; for size 0 it is 0, so empty input passes. */
int isDna(const char *poly, int size)
{
    dnaUtilOpen();
    int dnaCount = 0;
    for (int i = 0; i < size; ++i)
    {
        if (ntChars[(unsigned char)poly[i]] != 0)
            ++dnaCount;
    }
    return dnaCount >= (int)(size * 0.9 + 0.5);
}

/* Stricter than isDna: one foreign character fails it, and so does a sequence of fewer than two
   characters. */
int isAllDna(const char *poly, int size)
{
    if (size <= 1)
        return 0;
    dnaUtilOpen();
    for (int i = 0; i < size; ++i)
    {
        if (ntChars[(unsigned char)poly[i]] == 0)
            return 0;
    }
    return 1;
}

/* Counts are indexed by base value, in the order T, C, A, G; N and other characters are left out,
   so the sum can be below dnaSize. */
void dnaBaseHistogram(const DNA *dna, int dnaSize, int histogram[4])
{
    dnaUtilOpen();
    memset(histogram, 0, 4 * sizeof histogram[0]);
    for (int i = 0; i < dnaSize; ++i)
    {
        int v = ntVal[(unsigned char)dna[i]];
        if (v >= 0)
            histogram[v] += 1;
    }
}

int cmpDnaStrings(const DNA *a, const DNA *b)
{
    dnaUtilOpen();
    for (;; ++a, ++b)
    {
        if (*a != *b)
            return ntVal[(unsigned char)*a] - ntVal[(unsigned char)*b];
        if (*a == 0)
            return 0;
    }
}

/* ---- Gaps and scores ---- */

char *skipIgnoringDash(char *a, int size, int skipTrailingDash)
{
    /* Only non-dash characters use up size, so a must hold at least that many. In "a--cg-t" size 2
       ends at the g; size 3 ends at the next dash, or at the t with skipTrailingDash. */
    while (size > 0)
    {
        if (*a++ != '-')
            --size;
    }
    if (skipTrailingDash)
    {
        while (*a == '-')
            ++a;
    }
    return a;
}

int countNonDash(const char *a, int size)
{
    int count = 0;
    for (int i = 0; i < size; ++i)
    {
        if (a[i] != '-')
            ++count;
    }
    return count;
}

int nextPowerOfFour(long x)
{
    int count = 1;
    while (x > 4)
    {
        ++count;
        x >>= 2;
    }
    return count;
}

/* Compares exact characters and treats only lower-case 'n' as neutral, so 'a' against 'A' scores
   -1. */
int dnaScore2(DNA a, DNA b)
{
    if (a == 'n' || b == 'n')
        return 0;
    return a == b ? 1 : -1;
}

int dnaScoreMatch(const DNA *a, const DNA *b, int size)
{
    int score = 0;
    for (int i = 0; i < size; ++i)
        score += dnaScore2(a[i], b[i]);
    return score;
}

/* A position where either side equals ignore adds nothing, not even a mismatch. */
int dnaOrAaScoreMatch(const char *a, const char *b, int size, int matchScore, int mismatchScore,
                      char ignore)
{
    int score = 0;
    for (int i = 0; i < size; ++i)
    {
        if (a[i] == ignore || b[i] == ignore)
            continue;
        score += a[i] == b[i] ? matchScore : mismatchScore;
    }
    return score;
}

int aaScore2(AA a, AA b)
{
    if (a == 'X' || b == 'X')
        return 0;
    return a == b ? 2 : -1;
}

int aaScoreMatch(const AA *a, const AA *b, int size)
{
    int score = 0;
    for (int i = 0; i < size; ++i)
        score += aaScore2(a[i], b[i]);
    return score;
}

/* iEnd points just past the intron. A forward intron reads gt...ag, and one on the opposite strand
   shows up as ct...ac, giving -1; 0 means neither pattern or too short. Only lower-case bases
   match, and a minimum of at least 2 keeps the reads at both ends inside the intron. */
int intronOrientationMinSize(const DNA *iStart, const DNA *iEnd, int minIntronSize)
{
    if (iEnd - iStart < minIntronSize)
        return 0;
    if (iStart[0] == 'g' && iStart[1] == 't' && iEnd[-2] == 'a' && iEnd[-1] == 'g')
        return 1;
    if (iStart[0] == 'c' && iStart[1] == 't' && iEnd[-2] == 'a' && iEnd[-1] == 'c')
        return -1;
    return 0;
}

int intronOrientation(const DNA *iStart, const DNA *iEnd)
{
    return intronOrientationMinSize(iStart, iEnd, 32);
}

/* maxPerLine must be positive, since with 0 letterCount would never fall. 120 letters at 50 per
   line give lines of 50, 50 and 20. */
void writeSeqWithBreaks(FILE *f, const char *letters, int letterCount, int maxPerLine)
{
    while (letterCount > 0)
    {
        int lineSize = letterCount < maxPerLine ? letterCount : maxPerLine;
        fwrite(letters, 1, (size_t)lineSize, f);
        fputc('\n', f);
        letters += lineSize;
        letterCount -= lineSize;
    }
}

/* ---- Poly-A tails and poly-T heads ---- */

/* Scores a run of base walking inwards from one end of dna (the last base
 * when fromEnd is set, else the first); returns the index of the best
 * position reached, or -1 when there is none. */
static int bestPolyRun(const DNA *dna, int size, int fromEnd, char base, int loose)
{
    int score = 10;
    int bestScore = 10;
    int bestPos = -1;
    for (int step = 0; step < size; ++step)
    {
        int i = fromEnd ? size - 1 - step : step;
        char b = (char)toupper((unsigned char)dna[i]);
        if (b == 'N')
            continue;
        /* The cap limits the credit a long run can build up: the score peaks at 21, and after one
           mismatch it is 10, however long the run was. */
        if (score > 20)
            score = 20;
        if (b == base)
        {
            score += 1;
            /* Ties move the position too, so a run at the peak score keeps extending. After a
               mismatch at 21, strict mode needs 11 more matches to get back from 10, while loose
               mode accepts the position again at 13, after 3. */
            if (score >= bestScore)
            {
                bestScore = score;
                bestPos = i;
            }
            else if (loose && score >= bestScore - 8)
            {
                bestPos = i;
            }
        }
        else
        {
            score -= 10;
        }
        if (score < 0)
            break;
    }
    return bestPos;
}

/* Returns two less than the length of the run found, leaving its two innermost bases unmasked.
   With size 20 and the run starting at 15, tailSize is 3 and positions 17 to 19 become 'n'. */
int findTailPolyAMaybeMask(DNA *dna, int size, int doMask, int loose)
{
    int bestPos = bestPolyRun(dna, size, 1, 'A', loose);
    if (bestPos < 0)
        return 0;
    int tailSize = size - bestPos - 2;
    if (tailSize <= 0)
        return 0;
    if (doMask)
        memset(dna + size - tailSize, 'n', (size_t)tailSize);
    return tailSize;
}

/* Mirror of the tail search: a run ending at bestPos has bestPos + 1 bases, and leaving two of
   them out gives bestPos - 1. */
int findHeadPolyTMaybeMask(DNA *dna, int size, int doMask, int loose)
{
    int bestPos = bestPolyRun(dna, size, 0, 'T', loose);
    if (bestPos < 0)
        return 0;
    int headSize = bestPos - 1;
    if (headSize <= 0)
        return 0;
    if (doMask)
        memset(dna, 'n', (size_t)headSize);
    return headSize;
}

/* Measures without changing dna and bridges mismatches more readily, whereas maskTailPolyA
   overwrites the tail and uses the strict rule. */
int tailPolyASizeLoose(DNA *dna, int size)
{
    return findTailPolyAMaybeMask(dna, size, 0, 1);
}

int maskTailPolyA(DNA *dna, int size)
{
    return findTailPolyAMaybeMask(dna, size, 1, 0);
}

int headPolyTSizeLoose(DNA *dna, int size)
{
    return findHeadPolyTMaybeMask(dna, size, 0, 1);
}

int maskHeadPolyT(DNA *dna, int size)
{
    return findHeadPolyTMaybeMask(dna, size, 1, 0);
}
