/* The id allocator, CRC-32 (little-endian, reflected) and bit reversal. */
#include "klayer/kernel.h"
#include "layer_internal.h"

#include <stdlib.h>

/* Provides a table mapping small integer ids to pointers, a bit-by-bit CRC-32 and bit reversal,
   which do not depend on each other. The table is two parallel arrays, pointers and in-use flags,
   grown on demand. It takes no lock, so callers must serialise access. The preload calls do
   nothing, as idr_alloc grows the arrays itself. */
void idr_preload(gfp_t gfp)
{
	(void)gfp;
}
void idr_preload_end(void)
{
}

static int idr_grow(struct idr *idr, int need)
{
	/* Starts at 8 and doubles until the id fits: a need of 20 gives 32. */
	int cap = idr->capacity ? idr->capacity : 8;
	while (cap < need)
		cap *= 2;
	void **ptrs = realloc(idr->ptrs, sizeof *ptrs * (size_t)cap);
	if (!ptrs)
		return -ENOMEM;
	/* Stored at once because realloc may have freed the old block. If the second realloc fails,
	   capacity keeps its old value and the table stays usable. */
	idr->ptrs = ptrs;
	unsigned char *used = realloc(idr->used, (size_t)cap);
	if (!used)
		return -ENOMEM;
	idr->used = used;
	for (int i = idr->capacity; i < cap; i++) {
		ptrs[i] = NULL;
		used[i] = 0;
	}
	idr->capacity = cap;
	return 0;
}

/* The lowest free id in [start, end), end <= 0 meaning no upper bound. */
int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	(void)gfp;
	if (start < 0)
		return -EINVAL;
	int limit = end > 0 ? end : INT32_MAX;
	for (int id = start; id < limit; id++) {
		if (id >= idr->capacity) {
			int err = idr_grow(idr, id + 1);
			if (err)
				return err;
		}
		/* The separate flag lets a NULL pointer be stored while its id still counts as taken. */
		if (!idr->used[id]) {
			idr->used[id] = 1;
			idr->ptrs[id] = ptr;
			return id;
		}
	}
	return -ENOSPC;
}

void *idr_find(struct idr *idr, int id)
{
	if (id < 0 || id >= idr->capacity || !idr->used[id])
		return NULL;
	return idr->ptrs[id];
}

void idr_remove(struct idr *idr, int id)
{
	if (id < 0 || id >= idr->capacity || !idr->used[id]) {
		printk(KERN_WARNING
		       "idr_remove called for id=%d which is not allocated.\n",
		       id);
		return;
	}
	idr->used[id] = 0;
	idr->ptrs[id] = NULL;
}

void idr_destroy(struct idr *idr)
{
	free(idr->ptrs);
	free(idr->used);
	idr->ptrs = NULL;
	idr->used = NULL;
	idr->capacity = 0;
}

/* Bitwise CRC-32 with the reflected polynomial, no final inversion. */
u32 crc32_le(u32 crc, const unsigned char *p, size_t len)
{
	while (len--) {
		crc ^= *p++;
		/* The subtraction gives all ones when the low bit is set and zero otherwise, applying the
		   polynomial without a branch. */
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
	}
	return crc;
}

u8 bitrev8(u8 x)
{
	/* Swaps neighbouring bits, then pairs, then halves: 0x01 becomes 0x02, 0x08 and finally 0x80. */
	x = (u8)(((x & 0x55) << 1) | ((x >> 1) & 0x55));
	x = (u8)(((x & 0x33) << 2) | ((x >> 2) & 0x33));
	return (u8)((x << 4) | (x >> 4));
}

u16 bitrev16(u16 x)
{
	return (u16)((bitrev8((u8)(x & 0xff)) << 8) | bitrev8((u8)(x >> 8)));
}

u32 bitrev32(u32 x)
{
	return ((u32)bitrev16((u16)(x & 0xffff)) << 16) |
	       bitrev16((u16)(x >> 16));
}
