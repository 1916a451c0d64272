/* What the layer's own units share and no module or test sees. */
#ifndef KLAYER_INTERNAL_H
#define KLAYER_INTERNAL_H

#include "klayer/kernel.h"

/* Allocation counted like kmalloc (and failing when a test says so). */
void *klayer_alloc_aligned(size_t size, size_t align, bool zero);
void klayer_irq_reset(void);
/* Logs "who: text" at a KERN_* level. */
void klayer_log_prefixed(const char *level, const char *who, const char *fmt,
			 va_list ap);

#endif
