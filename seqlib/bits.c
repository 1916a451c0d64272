/* bits.c - arrays of bits packed into bytes, most significant bit first. */
#include "common.h"
#include "bits.h"

#include <pthread.h>

/* Indexed by bitIx & 7, so bit 0 is the high bit of its byte: bit 10 lies in byte 1 at index 2,
   mask 0x20. */
static const Bits oneBit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
/* Bits from a position to the end of its byte. */
static const Bits leftMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
/* Bits from the start of the byte through a position. */
static const Bits rightMask[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

/* Number of set bits for each byte value. The entries are zero until bitsInByteInit has run, so
   code that reads the table directly must call that first. */
int bitsInByte[256];
static pthread_once_t bitsInByteOnce = PTHREAD_ONCE_INIT;

static void fillBitsInByte(void)
{
    for (int i = 0; i < 256; ++i)
    {
        int count = 0;
        for (int j = i; j != 0; j >>= 1)
            count += j & 1;
        bitsInByte[i] = count;
    }
}

/* pthread_once makes concurrent first callers wait until the table is filled; later calls leave it
   alone. */
void bitsInByteInit(void)
{
    pthread_once(&bitsInByteOnce, fillBitsInByte);
}

/* Rounds up to whole bytes, so 9 bits take 2. The count is widened before 7 is added, so a value
   near INT_MAX cannot overflow. */
static size_t byteCount(int bitCount)
{
    return bitCount <= 0 ? 0 : ((size_t)bitCount + 7) / 8;
}

Bits *bitAlloc(int bitCount)
{
    size_t byteSize = byteCount(bitCount);
    /* An empty array still gets one byte, so the request is not for zero bytes. */
    return needLargeZeroedMem(byteSize > 0 ? byteSize : 1);
}

/* Both lengths are in bits and are rounded to bytes before the resize: going from 9 to 16 bits
   asks for the same 2 bytes. */
Bits *bitRealloc(Bits *b, int bitCount, int newBitCount)
{
    size_t byteSize = byteCount(bitCount);
    size_t newByteSize = byteCount(newBitCount);
    return needLargeZeroedMemResize(b, byteSize, newByteSize > 0 ? newByteSize : 1);
}

Bits *bitClone(Bits *orig, int bitCount)
{
    size_t byteSize = byteCount(bitCount);
    Bits *bits = needLargeZeroedMem(byteSize > 0 ? byteSize : 1);
    /* With no bits to copy orig is not read, so it may be NULL then. */
    if (byteSize > 0)
        memcpy(bits, orig, byteSize);
    return bits;
}

void bitFree(Bits **pB)
{
    freez(pB);
}

void bitSetOne(Bits *b, int bitIx)
{
    b[bitIx >> 3] |= oneBit[bitIx & 7];
}

void bitClearOne(Bits *b, int bitIx)
{
    b[bitIx >> 3] &= ~oneBit[bitIx & 7];
}

boolean bitReadOne(Bits *b, int bitIx)
{
    /* The comparison reduces the mask to 0 or 1, which bitFind relies on when it compares the
       result with TRUE or FALSE. */
    return (b[bitIx >> 3] & oneBit[bitIx & 7]) != 0;
}

/* Sets (val 1) or clears (val 0) a range of bits. */
static void bitWriteRange(Bits *b, int startIx, int bitCount, boolean val)
{
    if (bitCount <= 0)
        return;
    /* The end is inclusive. Start 5 with 6 bits gives end 10: byte 0 with mask 0x07 and byte 1
       with mask 0xE0. */
    int endIx = startIx + bitCount - 1;
    int startByte = startIx >> 3, endByte = endIx >> 3;
    Bits startMask = leftMask[startIx & 7], endMask = rightMask[endIx & 7];
    if (startByte == endByte)
    {
        /* Within one byte both limits apply at once: bits 2 to 4 give 0x3F & 0xF8 = 0x38. */
        Bits mask = startMask & endMask;
        b[startByte] = val ? (b[startByte] | mask) : (b[startByte] & ~mask);
        return;
    }
    b[startByte] = val ? (b[startByte] | startMask) : (b[startByte] & ~startMask);
    for (int i = startByte + 1; i < endByte; ++i)
        b[i] = val ? 0xFF : 0x00;
    b[endByte] = val ? (b[endByte] | endMask) : (b[endByte] & ~endMask);
}

void bitSetRange(Bits *b, int startIx, int bitCount)
{
    bitWriteRange(b, startIx, bitCount, TRUE);
}

void bitClearRange(Bits *b, int startIx, int bitCount)
{
    bitWriteRange(b, startIx, bitCount, FALSE);
}

int bitCountRange(Bits *b, int startIx, int bitCount)
{
    if (bitCount <= 0)
        return 0;
    bitsInByteInit();
    int endIx = startIx + bitCount - 1;
    int startByte = startIx >> 3, endByte = endIx >> 3;
    Bits startMask = leftMask[startIx & 7], endMask = rightMask[endIx & 7];
    if (startByte == endByte)
        return bitsInByte[b[startByte] & startMask & endMask];
    int count = bitsInByte[b[startByte] & startMask];
    for (int i = startByte + 1; i < endByte; ++i)
        count += bitsInByte[b[i]];
    count += bitsInByte[b[endByte] & endMask];
    return count;
}

/* Here bitCount is the end position in the array, not a length from startIx, and it is also the
   answer when no bit matches. */
int bitFind(Bits *b, int startIx, boolean val, int bitCount)
{
    int iBit = startIx;
    if (iBit < 0)
        iBit = 0;
    /* Bit by bit to the next byte boundary. */
    while ((iBit & 7) != 0 && iBit < bitCount)
    {
        if (bitReadOne(b, iBit) == val)
            return iBit;
        iBit++;
    }
    /* Whole bytes that hold no candidate, up to the byte of the last bit. */
    if (bitCount > 0)
    {
        Bits notByte = val ? 0x00 : 0xFF;
        /* The last byte is left to the final loop, because its bits from bitCount on must not
           count as a match. */
        int endByte = (bitCount - 1) >> 3;
        int iByte = iBit >> 3;
        while (iByte < endByte && b[iByte] == notByte)
            iByte++;
        /* The skip may move iBit forward but not back. With bitCount 13 and iBit already 13, iByte
           is 1 and its start, 8, must not be taken. */
        if ((iByte << 3) > iBit)
            iBit = iByte << 3;
    }
    for (; iBit < bitCount; iBit++)
        if (bitReadOne(b, iBit) == val)
            return iBit;
    return bitCount;
}

int bitFindSet(Bits *b, int startIx, int bitCount)
{
    return bitFind(b, startIx, TRUE, bitCount);
}

int bitFindClear(Bits *b, int startIx, int bitCount)
{
    return bitFind(b, startIx, FALSE, bitCount);
}

void bitClear(Bits *b, int bitCount)
{
    zeroBytes(b, (int)byteCount(bitCount));
}

void bitAnd(Bits *a, Bits *b, int bitCount)
{
    size_t n = byteCount(bitCount);
    for (size_t i = 0; i < n; ++i)
        a[i] &= b[i];
}

void bitOr(Bits *a, Bits *b, int bitCount)
{
    size_t n = byteCount(bitCount);
    for (size_t i = 0; i < n; ++i)
        a[i] |= b[i];
}

void bitXor(Bits *a, Bits *b, int bitCount)
{
    size_t n = byteCount(bitCount);
    for (size_t i = 0; i < n; ++i)
        a[i] ^= b[i];
}

/* Whole bytes are inverted, so the spare bits after bitCount in the last byte change too. */
void bitNot(Bits *a, int bitCount)
{
    size_t n = byteCount(bitCount);
    for (size_t i = 0; i < n; ++i)
        a[i] = ~a[i];
}

/* Prints from startIx up to position bitCount, which is an end and not a length. */
void bitPrint(Bits *a, int startIx, int bitCount, FILE *out)
{
    for (int i = startIx; i < bitCount; i++)
        fputc(bitReadOne(a, i) ? '1' : '0', out);
    fputc('\n', out);
}
