/* udc - random-access reads of a file named by a URL, keeping the blocks
 * already fetched in a local cache: a sparse data file holding the fetched
 * bytes at their own offsets and a bitmap file with one bit per 8,192-byte
 * block.
 *
 * Protocols: "local:/path" (a local absolute path read through the cache),
 * "slow:/path" (the same with pauses, for testing) and plain paths without
 * a protocol, read directly with nothing cached. "http", "https" and "ftp"
 * are refused.
 *
 * The cache root belongs to one user: by default "udcCache-<uid>" in
 * $TMPDIR (or /tmp). It is created with mode 0700 and refused when it is a
 * symbolic link, belongs to another user or is writable by others; cache
 * files are opened without following symbolic links and created
 * exclusively. Several processes of the user may share a root. */
#ifndef SEQLIB_UDC_H
#define SEQLIB_UDC_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct slName;

struct udcRemoteFileInfo
{
    time_t updateTime;
    uint64_t size;
};

struct udcProtocol
{
    struct udcProtocol *next;
    /* Reads size bytes at offset into buffer; returns the bytes read. */
    int (*fetchData)(const char *url, uint64_t offset, int size, void *buffer);
    /* Fills info; returns 1 when the source exists. */
    int (*fetchInfo)(const char *url, struct udcRemoteFileInfo *info);
};

struct udcFile
{
    struct udcFile *next;
    char *url;
    char *protocol;
    struct udcProtocol *prot;
    time_t updateTime; /* the source's modification time */
    uint64_t size;     /* the source's size */
    uint64_t offset;   /* current read position */
    char *cacheDir;    /* the file's cache directory */
    char *bitmapFileName;
    char *sparseFileName;
    FILE *fSparse;      /* the sparse data file, or a plain path's file */
    uint64_t startData; /* [startData, endData) is known to be cached */
    uint64_t endData;
    uint32_t bitmapVersion; /* the bitmap version seen at open */
};

struct udcBitmap
{
    struct udcBitmap *next;
    uint32_t blockSize;
    time_t remoteUpdate;
    uint64_t fileSize;
    uint32_t version;
    time_t localUpdate;
    time_t localAccess;
    int isSwapped;
    FILE *f;
};

#define UDC_BITMAP_SIG 0x4187E2F6u
#define UDC_BLOCK_SIZE 8192

struct udcFile *udcFileMayOpen(const char *url, const char *cacheDir);
struct udcFile *udcFileOpen(const char *url, const char *cacheDir);
void udcFileClose(struct udcFile **pFile);

uint64_t udcRead(struct udcFile *file, void *buf, uint64_t size);
void udcMustRead(struct udcFile *file, void *buf, uint64_t size);
int udcGetChar(struct udcFile *file);
uint16_t udcReadBits16(struct udcFile *file, int isSwapped);
uint32_t udcReadBits32(struct udcFile *file, int isSwapped);
uint64_t udcReadBits64(struct udcFile *file, int isSwapped);
char *udcReadStringAndZero(struct udcFile *file);
void udcSeek(struct udcFile *file, uint64_t offset);
uint64_t udcTell(struct udcFile *file);

/* Splits url at its first ':' in a copy: protocol before it, rest after.
     * Without a ':' *retColon is null and the others are not set. The protocol
     * and rest point into one allocation that starts at *retProtocol. */
void udcParseUrl(const char *url, char **retProtocol, char **retRest, char **retColon);
void udcPathAndFileNames(struct udcFile *file, const char *cacheDir, const char *protocol,
                         const char *rest);
struct slName *udcFileCacheFiles(const char *url, const char *cacheDir);

/* Removes cached files whose bitmap was last read more than maxDays ago
     * (with testOnly, only counts them); returns the bytes freed. */
uint64_t udcCleanup(const char *cacheDir, double maxDays, int testOnly);

const char *udcDefaultDir(void);
void udcSetDefaultDir(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_UDC_H */
