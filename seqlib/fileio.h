/* fileio - checked file access, length-prefixed strings, byte order,
 * number formatting and small progress helpers.
 *
 * Every "must" routine ends the process through errAbort on failure;
 * carefulCloseWarn, readString and fastReadString report by their result.
 * A failed read is never taken for the end of a file: the readers end the
 * process with the system's reason and the file's name (readString and
 * fastReadString report it as they report the end, and leave the stream's
 * error set for the caller to tell the two apart).
 * mustOpen is declared in common.h, the thousands-separator printers in
 * obscure.h. */
#ifndef SEQLIB_FILEIO_H
#define SEQLIB_FILEIO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opening, closing, reading and writing. */
void mustWrite(FILE *f, const void *buf, size_t size);
void mustRead(FILE *f, void *buf, size_t size);
int carefulCloseWarn(FILE **pFile);
void carefulClose(FILE **pFile);
char *readLine(FILE *f);
char *firstWordInFile(const char *fileName, char *buf, int size);
int fileExists(const char *fileName);
void readInGulp(const char *fileName, char **retBuf, size_t *retSize);
void writeGulp(const char *fileName, const char *buf, size_t size);
void readAllWords(const char *fileName, char ***retWords, int *retWordCount, char **retBuf);
void copyFile(const char *source, const char *dest);
void copyOpenFile(FILE *inFh, FILE *outFh);
void cpFile(int fromFd, int toFd);
void makeDirs(const char *path);
uint64_t incCounterFile(const char *fileName);

/* Strings of at most 255 characters behind a length byte. */
void writeString(FILE *f, const char *s);
char *readString(FILE *f);
char *mustReadString(FILE *f);
int fastReadString(FILE *f, char buf[256]);

/* Byte order. */
uint16_t byteSwap16(uint16_t a);
uint32_t byteSwap32(uint32_t a);
uint64_t byteSwap64(uint64_t a);
float byteSwapFloat(float a);
double byteSwapDouble(double a);
uint16_t readBits16(FILE *f, int isSwapped);
uint32_t readBits32(FILE *f, int isSwapped);
uint64_t readBits64(FILE *f, int isSwapped);
float readFloat(FILE *f, int isSwapped);
double readDouble(FILE *f, int isSwapped);
uint16_t memReadBits16(char **pPt, int isSwapped);
uint32_t memReadBits32(char **pPt, int isSwapped);
uint64_t memReadBits64(char **pPt, int isSwapped);
float memReadFloat(char **pPt, int isSwapped);
double memReadDouble(char **pPt, int isSwapped);
void memRead(char **pPt, void *buf, size_t size);
void msbFirstWriteBits64(FILE *f, uint64_t x);
uint64_t msbFirstReadBits64(FILE *f);

/* Numbers. */
int digitsBaseTwo(unsigned long long x);
int digitsBaseTen(int x);
int roundingScale(int a, int p, int q);
int intAbs(int a);
int rangeIntersection(int start1, int end1, int start2, int end2);
int positiveRangeIntersection(int start1, int end1, int start2, int end2);
void *intToPt(int i);
int ptToInt(void *pt);
void *sizetToPt(size_t i);
size_t ptToSizet(void *pt);

/* Progress for users. */
void dotForUserInit(int dotMod);
void dotForUser(void);
void uglyTime(const char *label, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_FILEIO_H */
