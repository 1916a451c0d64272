/* Spinlocks, mutexes, local interrupt state and interrupt lines. */
#include "klayer/kernel.h"
#include "klayer/sim.h"
#include "layer_internal.h"

/* Models locks and interrupts for a simulated processor on top of pthreads. Spinlocks and mutexes
   are both error-checking pthread mutexes, so misuse by a thread ends in klayer_bug through one
   shared check. Interrupt lines live in a table under irq_lock: a handler is requested, the line
   may be disabled to any depth, and a fired interrupt is either delivered or remembered until the
   last enable. While a handler runs, the thread's own interrupt flag is set to off. */
static void lock_checked(pthread_mutex_t *m, int rc, const char *what)
{
	(void)m;
	if (rc != 0)
		klayer_bug(__FILE__, __LINE__, what);
}

/* The error-checking type makes a second lock by the owner, or an unlock by another thread, return
   an error code instead of hanging or being undefined. */
static void errorcheck_init(pthread_mutex_t *m)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
	pthread_mutex_init(m, &attr);
	pthread_mutexattr_destroy(&attr);
}

void spin_lock_init(spinlock_t *lock)
{
	errorcheck_init(&lock->m);
}
void spin_lock(spinlock_t *lock)
{
	lock_checked(&lock->m, pthread_mutex_lock(&lock->m),
		     "spinlock taken twice");
}
void spin_unlock(spinlock_t *lock)
{
	lock_checked(&lock->m, pthread_mutex_unlock(&lock->m),
		     "spinlock not held");
}

void mutex_init(struct mutex *lock)
{
	errorcheck_init(&lock->m);
}
void mutex_destroy(struct mutex *lock)
{
	pthread_mutex_destroy(&lock->m);
}
void mutex_lock(struct mutex *lock)
{
	lock_checked(&lock->m, pthread_mutex_lock(&lock->m),
		     "mutex taken twice");
}
void mutex_unlock(struct mutex *lock)
{
	lock_checked(&lock->m, pthread_mutex_unlock(&lock->m),
		     "mutex not held");
}

/* ---- Local interrupt state of the simulated processor (per thread) ---- */

static __thread bool local_irqs_off;

/* Returns the earlier state so that pairs can nest: an inner save returns 1, and its restore keeps
   interrupts off until the outer one restores 0. */
unsigned long klayer_local_irq_save(void)
{
	unsigned long flags = local_irqs_off;
	local_irqs_off = true;
	return flags;
}

void klayer_local_irq_restore(unsigned long flags)
{
	local_irqs_off = flags != 0;
}
void local_irq_enable(void)
{
	local_irqs_off = false;
}
bool irqs_disabled(void)
{
	return local_irqs_off;
}

/* ---- Interrupt lines ---- */

struct irq_line {
	/* NULL marks the line as free; free_irq clears only this field. */
	irq_handler_t handler;
	void *dev_id;
	int depth;
	/* A flag, not a count: several interrupts fired while the line is disabled are delivered as
	   one. */
	bool pending;
};

static struct irq_line lines[NR_IRQS];
static pthread_mutex_t irq_lock = PTHREAD_MUTEX_INITIALIZER;

void klayer_irq_reset(void)
{
	pthread_mutex_lock(&irq_lock);
	memset(lines, 0, sizeof lines);
	pthread_mutex_unlock(&irq_lock);
}

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev_id)
{
	(void)flags;
	(void)name;
	if (irq >= NR_IRQS || !handler)
		return -EINVAL;
	pthread_mutex_lock(&irq_lock);
	int err = 0;
	if (lines[irq].handler) {
		err = -EBUSY;
	} else {
		lines[irq].handler = handler;
		lines[irq].dev_id = dev_id;
		/* A new owner starts with an enabled line and no interrupt left over from the previous
		   one. */
		lines[irq].depth = 0;
		lines[irq].pending = false;
	}
	pthread_mutex_unlock(&irq_lock);
	return err;
}

void free_irq(unsigned int irq, void *dev_id)
{
	if (irq >= NR_IRQS)
		return;
	pthread_mutex_lock(&irq_lock);
	/* Only the dev_id given at request time frees the line; another value leaves the handler in
	   place. */
	if (lines[irq].dev_id == dev_id)
		lines[irq].handler = NULL;
	pthread_mutex_unlock(&irq_lock);
}

void disable_irq_nosync(unsigned int irq)
{
	BUG_ON(irq >= NR_IRQS);
	pthread_mutex_lock(&irq_lock);
	lines[irq].depth++;
	pthread_mutex_unlock(&irq_lock);
}

void disable_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
}

/* Runs the handler of an enabled line outside the table lock. */
static int deliver(unsigned int irq)
{
	pthread_mutex_lock(&irq_lock);
	irq_handler_t handler = lines[irq].handler;
	void *dev_id = lines[irq].dev_id;
	int result;
	if (!handler) {
		result = -2;
		handler = NULL;
	} else if (lines[irq].depth > 0) {
		lines[irq].pending = true;
		result = -1;
		handler = NULL;
	} else {
		lines[irq].pending = false;
		result = 0;
	}
	pthread_mutex_unlock(&irq_lock);
	if (!handler)
		return result;
	/* The handler and dev_id were copied under the lock and the handler runs without it, so it may
	   itself call disable_irq_nosync or enable_irq, which take irq_lock. */
	unsigned long flags = klayer_local_irq_save();
	result = handler((int)irq, dev_id);
	klayer_local_irq_restore(flags);
	return result;
}

void enable_irq(unsigned int irq)
{
	BUG_ON(irq >= NR_IRQS);
	pthread_mutex_lock(&irq_lock);
	/* An enable without a matching disable warns and leaves the depth at 0 rather than going
	   negative. */
	if (lines[irq].depth == 0) {
		pthread_mutex_unlock(&irq_lock);
		WARN_ON(1);
		return;
	}
	/* Only the enable that brings the depth to 0 replays: from depth 2 with an interrupt pending,
	   the first call gives 1 and nothing runs, the second gives 0 and delivers it. */
	bool now = --lines[irq].depth == 0 && lines[irq].pending;
	pthread_mutex_unlock(&irq_lock);
	if (now)
		deliver(irq);
}

int klayer_irq_fire(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return -2;
	return deliver(irq);
}

int klayer_irq_disable_depth(unsigned int irq)
{
	pthread_mutex_lock(&irq_lock);
	/* A number outside the table reads as depth 0 instead of indexing past it. */
	int depth = irq < NR_IRQS ? lines[irq].depth : 0;
	pthread_mutex_unlock(&irq_lock);
	return depth;
}

bool klayer_irq_installed(unsigned int irq)
{
	pthread_mutex_lock(&irq_lock);
	bool installed = irq < NR_IRQS && lines[irq].handler;
	pthread_mutex_unlock(&irq_lock);
	return installed;
}
