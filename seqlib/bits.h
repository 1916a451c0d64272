/* bits.h - arrays of bits packed into bytes, most significant bit first:
 * bit i is in byte i / 8 at mask oneBit[i % 8]. The caller holds the
 * array's length in bits. */
#ifndef SEQLIB_BITS_H
#define SEQLIB_BITS_H

#include <stdio.h>

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int bitsInByte[256];

Bits *bitAlloc(int bitCount);
Bits *bitRealloc(Bits *b, int bitCount, int newBitCount);
Bits *bitClone(Bits *orig, int bitCount);
void bitFree(Bits **pB);
void bitSetOne(Bits *b, int bitIx);
void bitClearOne(Bits *b, int bitIx);
boolean bitReadOne(Bits *b, int bitIx);
void bitSetRange(Bits *b, int startIx, int bitCount);
void bitClearRange(Bits *b, int startIx, int bitCount);
int bitCountRange(Bits *b, int startIx, int bitCount);
int bitFind(Bits *b, int startIx, boolean val, int bitCount);
int bitFindSet(Bits *b, int startIx, int bitCount);
int bitFindClear(Bits *b, int startIx, int bitCount);
void bitClear(Bits *b, int bitCount);
void bitAnd(Bits *a, Bits *b, int bitCount);
void bitOr(Bits *a, Bits *b, int bitCount);
void bitXor(Bits *a, Bits *b, int bitCount);
void bitNot(Bits *a, int bitCount);
void bitPrint(Bits *a, int startIx, int bitCount, FILE *out);
void bitsInByteInit(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_BITS_H */
