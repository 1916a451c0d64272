/* Port I/O dispatched to device models, and the table of I/O regions. */
#include "klayer/kernel.h"
#include "klayer/sim.h"
#include "layer_internal.h"

#include <stdlib.h>

/* Routes byte-wide port reads and writes to device models, and separately records which port
   ranges have been claimed. Models are added with klayer_ioport_map; inb and outb find the range
   covering a port and hand the model an offset from its base. Claims made through request_region
   do not affect that routing, so a port can be mapped but unclaimed, or the reverse. Both lists
   share io_lock, which is released before a model's callback runs. */
struct port_map {
	unsigned long base, len;
	const struct klayer_port_ops *ops;
	void *ctx;
	struct port_map *next;
};

static struct port_map *maps;
static struct resource *regions;
static pthread_mutex_t io_lock = PTHREAD_MUTEX_INITIALIZER;

int klayer_ioport_map(unsigned long base, unsigned long len,
		      const struct klayer_port_ops *ops, void *ctx)
{
	pthread_mutex_lock(&io_lock);
	for (struct port_map *m = maps; m; m = m->next) {
		/* Ranges exclude their end: with 8 ports mapped at 0x300, a new base of 0x308 is free but
		   0x307 collides. */
		if (base < m->base + m->len && m->base < base + len) {
			pthread_mutex_unlock(&io_lock);
			return -EBUSY;
		}
	}
	struct port_map *m = calloc(1, sizeof *m);
	if (!m)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	*m = (struct port_map){ base, len, ops, ctx, maps };
	maps = m;
	pthread_mutex_unlock(&io_lock);
	return 0;
}

void klayer_ioport_unmap(unsigned long base)
{
	pthread_mutex_lock(&io_lock);
	/* Walking the links rather than the nodes lets the head be removed like any other entry. A
	   base that is not mapped is ignored. */
	for (struct port_map **p = &maps; *p; p = &(*p)->next) {
		if ((*p)->base == base) {
			struct port_map *gone = *p;
			*p = gone->next;
			free(gone);
			break;
		}
	}
	pthread_mutex_unlock(&io_lock);
}

static struct port_map *map_of(unsigned long port)
{
	struct port_map *found = NULL;
	pthread_mutex_lock(&io_lock);
	for (struct port_map *m = maps; m; m = m->next)
		if (port >= m->base && port < m->base + m->len)
			found = m;
	pthread_mutex_unlock(&io_lock);
	return found;
}

/* A port that no device answers reads as all ones, as on the bus. */
u8 inb(unsigned long port)
{
	struct port_map *m = map_of(port);
	return m && m->ops->read8 ? m->ops->read8(m->ctx, port - m->base) :
				    0xff;
}

void outb(u8 value, unsigned long port)
{
	struct port_map *m = map_of(port);
	if (m && m->ops->write8)
		m->ops->write8(m->ctx, port - m->base, value);
}

struct resource *request_region(unsigned long start, unsigned long n,
				const char *name)
{
	if (n == 0)
		return NULL;
	/* The end is inclusive, unlike in the port maps: 8 ports from 0x300 end at 0x307. That is why
	   the overlap test uses <=. */
	unsigned long end = start + n - 1;
	pthread_mutex_lock(&io_lock);
	for (struct resource *r = regions; r; r = r->next) {
		if (start <= r->end && r->start <= end) {
			pthread_mutex_unlock(&io_lock);
			return NULL;
		}
	}
	struct resource *r = calloc(1, sizeof *r);
	if (!r)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	*r = (struct resource){ start, end, name, regions };
	regions = r;
	pthread_mutex_unlock(&io_lock);
	return r;
}

void release_region(unsigned long start, unsigned long n)
{
	pthread_mutex_lock(&io_lock);
	for (struct resource **p = &regions; *p; p = &(*p)->next) {
		/* Both ends must match the original claim, so part of a region cannot be released. */
		if ((*p)->start == start && (*p)->end == start + n - 1) {
			struct resource *gone = *p;
			*p = gone->next;
			free(gone);
			pthread_mutex_unlock(&io_lock);
			return;
		}
	}
	pthread_mutex_unlock(&io_lock);
	printk(KERN_WARNING "Trying to free nonexistent resource <%#lx-%#lx>\n",
	       start, start + n - 1);
}

int klayer_region_busy(unsigned long port)
{
	int count = 0;
	pthread_mutex_lock(&io_lock);
	/* request_region refuses overlaps, so the count is 0 or 1. */
	for (struct resource *r = regions; r; r = r->next)
		if (port >= r->start && port <= r->end)
			count++;
	pthread_mutex_unlock(&io_lock);
	return count;
}
