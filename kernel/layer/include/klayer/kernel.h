/*
 * The part of the kernel interface every module here needs: basic types,
 * error pointers, logging, allocation, module init/exit and parameters,
 * spinlocks and mutexes, interrupt lines, port I/O and regions, delays and
 * jiffies, the id allocator, CRC-32 and bit reversal, per-CPU data and
 * intrusive lists.
 *
 * The modules are built against this layer, not against a kernel tree: the
 * names follow the kernel's so that the module code reads as kernel code,
 * and the behaviour is what the modules rely on. Macros that use typeof are
 * meant for the C modules; everything else can be included from C++ tests.
 */
#ifndef KLAYER_KERNEL_H
#define KLAYER_KERNEL_H

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef u16 __be16;
typedef u32 __be32;
typedef unsigned int gfp_t;
typedef unsigned short umode_t;

#define GFP_KERNEL 0x10u
#define GFP_ATOMIC 0x20u
#define GFP_NOWAIT 0x40u

/* Kernel-code spellings; C++ tests do not see them (the C++ library uses
 * some of these names itself). */
#ifndef __cplusplus
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __read_mostly
#define __iomem
#define __percpu
#define __user
#define __must_check
#define __aligned(x) __attribute__((aligned(x)))
#define __packed __attribute__((packed))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define ALIGN(x, a) (((x) + ((a)-1)) & ~((__typeof__(x))(a)-1))
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define BIT(n) (1UL << (n))
#define min_t(type, a, b) ((type)(a) < (type)(b) ? (type)(a) : (type)(b))
#define max_t(type, a, b) ((type)(a) > (type)(b) ? (type)(a) : (type)(b))
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr)-offsetof(type, member)))
#define BUILD_BUG_ON(cond) _Static_assert(!(cond), #cond)
#endif
#define PAGE_SIZE 4096UL

/* Failed internal consistency checks end the test process loudly. */
void klayer_bug(const char *file, int line, const char *what);
#define BUG() klayer_bug(__FILE__, __LINE__, "BUG")
#define BUG_ON(c)                                           \
	do {                                                \
		if (unlikely(c))                            \
			klayer_bug(__FILE__, __LINE__, #c); \
	} while (0)
#define WARN_ON(c) klayer_warn_on(!!(c), __FILE__, __LINE__, #c)
int klayer_warn_on(int cond, const char *file, int line, const char *what);

/* Error pointers: the top 4095 addresses carry a negative errno value. */
#define MAX_ERRNO 4095
static inline void *ERR_PTR(long error)
{
	return (void *)error;
}
static inline long PTR_ERR(const void *ptr)
{
	return (long)ptr;
}
static inline bool IS_ERR(const void *ptr)
{
	return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO;
}
static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR(ptr);
}

/* ---- Logging ---------------------------------------------------------
 * Messages start with a level marker (KERN_ERR and friends); the layer keeps
 * every line with its level so tests can read the kernel log back. */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_CONT ""

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list ap);
#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warning pr_warn
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
/* Dynamic debug is switched on for everything built against the layer. */
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)

/* ---- Allocation ------------------------------------------------------- */
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void kfree(const void *ptr);

/* ---- Modules -----------------------------------------------------------
 * Each module source is compiled with KBUILD_MODNAME set to its name. The
 * macros below register the module's init and exit routines, parameters
 * and information strings with the layer's module table from constructors,
 * so several modules can be linked into one program without their init
 * routines clashing; the layer loads and unloads them by name. */
#ifndef KBUILD_MODNAME
#define KBUILD_MODNAME "klayer"
#endif
struct module;
#define THIS_MODULE ((struct module *)0)

enum klayer_param_type {
	KLAYER_PARAM_int,
	KLAYER_PARAM_uint,
	KLAYER_PARAM_long,
	KLAYER_PARAM_ulong,
	KLAYER_PARAM_bool,
};

void klayer_module_set_init(const char *module, int (*fn)(void));
void klayer_module_set_exit(const char *module, void (*fn)(void));
void klayer_module_add_info(const char *module, const char *key,
			    const char *value);
void klayer_module_add_param(const char *module, const char *name,
			     enum klayer_param_type type, void *value,
			     umode_t perm);
int request_module(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifndef __cplusplus
#define KL_CAT2(a, b) a##b
#define KL_CAT(a, b) KL_CAT2(a, b)
#define KL_CTOR(prefix) \
	static void __attribute__((constructor)) KL_CAT(prefix, __LINE__)(void)

#define module_init(fn)                                     \
	KL_CTOR(klayer_init_ctor_)                          \
	{                                                   \
		klayer_module_set_init(KBUILD_MODNAME, fn); \
	}
#define module_exit(fn)                                     \
	KL_CTOR(klayer_exit_ctor_)                          \
	{                                                   \
		klayer_module_set_exit(KBUILD_MODNAME, fn); \
	}
#define KL_MODINFO(key, value)                                      \
	KL_CTOR(klayer_info_ctor_)                                  \
	{                                                           \
		klayer_module_add_info(KBUILD_MODNAME, key, value); \
	}
#define MODULE_LICENSE(x) KL_MODINFO("license", x)
#define MODULE_DESCRIPTION(x) KL_MODINFO("description", x)
#define MODULE_AUTHOR(x) KL_MODINFO("author", x)
#define MODULE_VERSION(x) KL_MODINFO("version", x)
#define MODULE_ALIAS(x) KL_MODINFO("alias", x)
#define MODULE_PARM_DESC(name, desc) KL_MODINFO("parm", #name ":" desc)
#define module_param(name, type, perm)                                         \
	KL_CTOR(klayer_param_ctor_)                                            \
	{                                                                      \
		klayer_module_add_param(KBUILD_MODNAME, #name,                 \
					KLAYER_PARAM_##type, &(name), (perm)); \
	}
/* Exported symbols are ordinary external functions here. */
#define EXPORT_SYMBOL(sym) struct klayer_exported_symbol
#define EXPORT_SYMBOL_GPL(sym) struct klayer_exported_symbol
#endif

/* ---- Spinlocks and mutexes ---------------------------------------------
 * Both are error-checking mutexes, so taking one twice on one thread or
 * releasing one that is not held stops the test at once. */
typedef struct {
	pthread_mutex_t m;
} spinlock_t;
#define __SPIN_LOCK_UNLOCKED(x)                         \
	{                                               \
		PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP \
	}
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);

/* Local interrupt state of the calling (simulated) processor. */
unsigned long klayer_local_irq_save(void);
void klayer_local_irq_restore(unsigned long flags);
bool irqs_disabled(void);
#define local_irq_save(flags)                      \
	do {                                       \
		(flags) = klayer_local_irq_save(); \
	} while (0)
#define local_irq_restore(flags) klayer_local_irq_restore(flags)
#define local_irq_disable() ((void)klayer_local_irq_save())
void local_irq_enable(void);

#define spin_lock_irqsave(lock, flags)             \
	do {                                       \
		(flags) = klayer_local_irq_save(); \
		spin_lock(lock);                   \
	} while (0)
#define spin_unlock_irqrestore(lock, flags)      \
	do {                                     \
		spin_unlock(lock);               \
		klayer_local_irq_restore(flags); \
	} while (0)
#define spin_lock_irq(lock)          \
	do {                         \
		local_irq_disable(); \
		spin_lock(lock);     \
	} while (0)
#define spin_unlock_irq(lock)       \
	do {                        \
		spin_unlock(lock);  \
		local_irq_enable(); \
	} while (0)
#define spin_lock_bh(lock) spin_lock(lock)
#define spin_unlock_bh(lock) spin_unlock(lock)

struct mutex {
	pthread_mutex_t m;
};
#define DEFINE_MUTEX(x) \
	struct mutex x = { PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP }
void mutex_init(struct mutex *lock);
void mutex_destroy(struct mutex *lock);
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);

/* ---- Interrupt lines ---------------------------------------------------- */
typedef enum {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1
} irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);
#define IRQF_SHARED 0x80UL
#define NR_IRQS 64
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);

/* ---- Port I/O and I/O regions ------------------------------------------ */
u8 inb(unsigned long port);
void outb(u8 value, unsigned long port);
#define inb_p(port) inb(port)
#define outb_p(value, port) outb(value, port)

struct resource {
	unsigned long start;
	unsigned long end;
	const char *name;
	struct resource *next;
};
struct resource *request_region(unsigned long start, unsigned long n,
				const char *name);
void release_region(unsigned long start, unsigned long n);

/* ---- Time ---------------------------------------------------------------
 * Delays advance a simulated clock instead of spinning; jiffies moves only
 * when a test moves it. */
#define HZ 100
extern unsigned long volatile jiffies;
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);
void msleep(unsigned int msecs);
void cond_resched(void);

/* ---- Random bytes ---------------------------------------------------- */
void get_random_bytes(void *buf, int nbytes);

/* ---- Id allocator ------------------------------------------------------ */
struct idr {
	void **ptrs;
	unsigned char *used;
	int capacity;
};
#define DEFINE_IDR(name) struct idr name = { NULL, NULL, 0 }
void idr_preload(gfp_t gfp);
void idr_preload_end(void);
int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_find(struct idr *idr, int id);
void idr_remove(struct idr *idr, int id);
void idr_destroy(struct idr *idr);

/* ---- CRC-32 and bit reversal -------------------------------------------- */
u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
u8 bitrev8(u8 x);
u16 bitrev16(u16 x);
u32 bitrev32(u32 x);

/* ---- Simulated processors and per-CPU data ------------------------------ */
int klayer_nr_cpus(void);
int smp_processor_id(void);
#define for_each_possible_cpu(cpu) \
	for ((cpu) = 0; (cpu) < klayer_nr_cpus(); (cpu)++)
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
void *klayer_per_cpu_ptr(void *ptr, int cpu);
#ifndef __cplusplus
#define alloc_percpu(type) \
	((type *)__alloc_percpu(sizeof(type), __alignof__(type)))
#define per_cpu_ptr(ptr, cpu) \
	((__typeof__(ptr))klayer_per_cpu_ptr((void *)(ptr), (cpu)))
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
#endif

/*
 * 64-bit counters need no sequence lock on a 64-bit machine. The structure
 * holds one byte so that it has the same size in C and in the C++ tests
 * that include this header (an empty structure has size 0 in C, 1 in C++).
 */
struct u64_stats_sync {
	char unused;
};
static inline void u64_stats_update_begin(struct u64_stats_sync *s)
{
	(void)s;
}
static inline void u64_stats_update_end(struct u64_stats_sync *s)
{
	(void)s;
}
static inline unsigned int
u64_stats_fetch_begin_bh(const struct u64_stats_sync *s)
{
	(void)s;
	return 0;
}
static inline bool u64_stats_fetch_retry_bh(const struct u64_stats_sync *s,
					    unsigned int start)
{
	(void)s;
	(void)start;
	return false;
}

/* ---- Intrusive doubly linked lists ---------------------------------------- */
struct list_head {
	struct list_head *next, *prev;
};
#define LIST_HEAD_INIT(name)     \
	{                        \
		&(name), &(name) \
	}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)
static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list;
	list->prev = list;
}
static inline void list_add_tail(struct list_head *item, struct list_head *head)
{
	item->prev = head->prev;
	item->next = head;
	head->prev->next = item;
	head->prev = item;
}
static inline void list_del(struct list_head *item)
{
	item->prev->next = item->next;
	item->next->prev = item->prev;
	item->next = item->prev = item;
}
static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}
#ifndef __cplusplus
#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_for_each_entry(pos, head, member)                         \
	for (pos = list_entry((head)->next, __typeof__(*pos), member); \
	     &pos->member != (head);                                   \
	     pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member)                  \
	for (pos = list_entry((head)->next, __typeof__(*pos), member),  \
	    n = list_entry(pos->member.next, __typeof__(*pos), member); \
	     &pos->member != (head);                                    \
	     pos = n, n = list_entry(n->member.next, __typeof__(*n), member))
#endif

#ifdef __cplusplus
}
#endif

#endif
