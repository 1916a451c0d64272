/*
 * Module table and loader, kernel log, allocation with fault injection,
 * simulated processors and time, random bytes.
 */
#include "klayer/kernel.h"
#include "klayer/sim.h"
#include "layer_internal.h"

#include <stdio.h>
#include <stdlib.h>

/* ---- Faults in the layer itself ---- */

void klayer_bug(const char *file, int line, const char *what)
{
	/* Goes straight to stderr and not through printk: log_append reports its own failure here
	   while log_lock is held, and logging again would wait on that lock forever. */
	fprintf(stderr, "kernel BUG at %s:%d: %s\n", file, line, what);
	abort();
}

/* Hands cond back unchanged, so the check can stand inside an if that also handles the condition. */
int klayer_warn_on(int cond, const char *file, int line, const char *what)
{
	if (cond)
		printk(KERN_WARNING "WARNING: at %s:%d: %s\n", file, line,
		       what);
	return cond;
}

/* ---- Kernel log ---- */

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
/* The whole log is one NUL-terminated string. log_len leaves out the NUL and log_cap is the
   allocated size; log_lock guards changes to the three. */
static char *log_buf;
static size_t log_len, log_cap;

/* The caller must hold log_lock. */
static void log_append(const char *text, size_t n)
{
	/* The extra byte is for the NUL. Capacity starts at 4096 and doubles: with 4000 bytes used,
	   adding 100 needs 4101, so the buffer grows to 8192. */
	if (log_len + n + 1 > log_cap) {
		size_t cap = log_cap ? log_cap * 2 : 4096;
		while (cap < log_len + n + 1)
			cap *= 2;
		char *grown = realloc(log_buf, cap);
		if (!grown)
			klayer_bug(__FILE__, __LINE__, "log buffer");
		log_buf = grown;
		log_cap = cap;
	}
	memcpy(log_buf + log_len, text, n);
	log_len += n;
	log_buf[log_len] = '\0';
}

/* Holds the lock over prefix, text and newline together, so lines from two threads cannot mix. */
static void log_line(char level, const char *text, size_t n)
{
	pthread_mutex_lock(&log_lock);
	char prefix[2] = { level, ' ' };
	log_append(prefix, 2);
	log_append(text, n);
	/* A newline is added only when the text lacks one, which keeps one message from leaving a
	   blank line behind it. An empty message still gives a line holding just its prefix. */
	if (n == 0 || text[n - 1] != '\n')
		log_append("\n", 1);
	pthread_mutex_unlock(&log_lock);
}

/* The device printers: "who: text" at a KERN_* level. */
void klayer_log_prefixed(const char *level, const char *who, const char *fmt,
			 va_list ap)
{
	/* Level 4 applies when the level string is not the start byte followed by a digit from 0 to 7. */
	char digit = '4';
	if (level[0] == KERN_SOH[0] && level[1] >= '0' && level[1] <= '7')
		digit = level[1];
	char *text = NULL;
	/* The message is expanded first and joined to the name in a second call as a plain %s
	   argument, so a percent sign in either is not read as a format again. */
	if (vasprintf(&text, fmt, ap) < 0)
		klayer_bug(__FILE__, __LINE__, "log line");
	char *line = NULL;
	int n = asprintf(&line, "%s: %s", who, text);
	if (n < 0)
		klayer_bug(__FILE__, __LINE__, "log line");
	log_line(digit, line, (size_t)n);
	free(line);
	free(text);
}

int vprintk(const char *fmt, va_list ap)
{
	char level = '4';
	/* A level is recognised only at the very start of the format and is cut off before formatting,
	   so the returned length does not include it. */
	if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
		level = fmt[1];
		fmt += 2;
	}
	char *text = NULL;
	int n = vasprintf(&text, fmt, ap);
	if (n < 0)
		klayer_bug(__FILE__, __LINE__, "log line");
	log_line(level, text, (size_t)n);
	free(text);
	return n;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

/* The pointer leads into the live buffer. Logging another line may move that buffer, so use or
   copy the text before then. */
const char *klayer_log_text(void)
{
	return log_buf ? log_buf : "";
}

/* Counts lines, not occurrences: a line with the text twice adds one. */
int klayer_log_count(const char *text, int level)
{
	int count = 0;
	pthread_mutex_lock(&log_lock);
	const char *line = log_buf;
	while (line && *line) {
		const char *end = strchr(line, '\n');
		size_t len = end ? (size_t)(end - line) : strlen(line);
		if (level < 0 || line[0] == '0' + level) {
			/* The search starts after the digit and space, so a text such as "3" cannot match the
			   level prefix. */
			const char *hit =
				memmem(line + 2, len - 2, text, strlen(text));
			if (hit)
				count++;
		}
		line = end ? end + 1 : line + len;
	}
	pthread_mutex_unlock(&log_lock);
	return count;
}

void klayer_log_clear(void)
{
	pthread_mutex_lock(&log_lock);
	/* The buffer stays allocated for reuse; writing the NUL at its start is what makes the log
	   read as empty. */
	log_len = 0;
	if (log_buf)
		log_buf[0] = '\0';
	pthread_mutex_unlock(&log_lock);
}

/* ---- Allocation ---- */

static pthread_mutex_t alloc_lock = PTHREAD_MUTEX_INITIALIZER;
/* -1 means disarmed, 0 means the next allocation fails, and a positive number is how many succeed
   first. Set to 2, it goes to 1 and then 0 over two allocations, the third fails and returns it to
   -1, and the fourth succeeds. */
static int alloc_fail_skip = -1;
static long alloc_outstanding;

void klayer_alloc_fail_after(int skip)
{
	pthread_mutex_lock(&alloc_lock);
	alloc_fail_skip = skip;
	pthread_mutex_unlock(&alloc_lock);
}

long klayer_alloc_outstanding(void)
{
	pthread_mutex_lock(&alloc_lock);
	long n = alloc_outstanding;
	pthread_mutex_unlock(&alloc_lock);
	return n;
}

/* Decides whether this allocation is the one a test asked to fail. */
static bool alloc_should_fail(void)
{
	bool fail = false;
	pthread_mutex_lock(&alloc_lock);
	if (alloc_fail_skip == 0) {
		fail = true;
		alloc_fail_skip = -1;
	} else if (alloc_fail_skip > 0) {
		alloc_fail_skip--;
	}
	/* A refused allocation is not counted, since its caller gets null and has nothing to free.
	   Counting before the memory is obtained is sound because a real host failure aborts. */
	if (!fail)
		alloc_outstanding++;
	pthread_mutex_unlock(&alloc_lock);
	return fail;
}

/* Common path of the allocators below, and so the single place where an injected failure takes
   effect. */
void *klayer_alloc_aligned(size_t size, size_t align, bool zero)
{
	if (alloc_should_fail())
		return NULL;
	/* posix_memalign demands a power of two that is also a multiple of the pointer size, so
	   smaller requests are raised: 1 becomes 8 on a 64-bit host. */
	if (align < sizeof(void *))
		align = sizeof(void *);
	void *p = NULL;
	/* Asking for at least one byte gives a zero-size request a real pointer, so null means only an
	   injected failure. */
	if (posix_memalign(&p, align, size ? size : 1) != 0)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	if (zero)
		memset(p, 0, size);
	return p;
}

void *kmalloc(size_t size, gfp_t flags)
{
	(void)flags;
	return klayer_alloc_aligned(size, 16, false);
}

void *kzalloc(size_t size, gfp_t flags)
{
	(void)flags;
	return klayer_alloc_aligned(size, 16, true);
}

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	/* Refuses a product that would wrap around to a small block. This return comes before the
	   fault counter is consulted, so it uses up no armed failure; testing size first avoids
	   dividing by zero. */
	if (size && n > SIZE_MAX / size)
		return NULL;
	return kzalloc(n * size, flags);
}

void kfree(const void *ptr)
{
	/* Null must leave the count alone, as no allocation was counted for it. */
	if (!ptr)
		return;
	pthread_mutex_lock(&alloc_lock);
	alloc_outstanding--;
	pthread_mutex_unlock(&alloc_lock);
	free((void *)ptr);
}

/* ---- Processors and per-CPU data ---- */

#define KLAYER_NR_CPUS 4
/* Kept per thread: each thread starts on processor 0, and klayer_set_cpu moves only the thread
   that calls it. */
static __thread int current_cpu;

int klayer_nr_cpus(void)
{
	return KLAYER_NR_CPUS;
}
int smp_processor_id(void)
{
	return current_cpu;
}

void klayer_set_cpu(int cpu)
{
	BUG_ON(cpu < 0 || cpu >= KLAYER_NR_CPUS);
	current_cpu = cpu;
}

/* A per-CPU block: a header with the stride, then one copy per processor,
 * each on its own cache line. The pointer handed out is that of copy 0. */
#define PERCPU_HEADER 64

/* A size of 24 with alignment 8 gives a stride of 64 and a block of 64 + 4 * 64 = 320 bytes. The
   block is zeroed, so per-CPU counters start at 0. */
void *__alloc_percpu(size_t size, size_t align)
{
	size_t stride = ALIGN(size ? size : 1, (size_t)64);
	if (align > 64)
		stride = ALIGN(stride, align);
	char *block =
		klayer_alloc_aligned(PERCPU_HEADER + stride * KLAYER_NR_CPUS,
				     align > 64 ? align : 64, true);
	if (!block)
		return NULL;
	/* Storing the stride in the header lets klayer_per_cpu_ptr find a copy without being told the
	   size. */
	memcpy(block, &stride, sizeof stride);
	return block + PERCPU_HEADER;
}

/* Takes the pointer returned by __alloc_percpu, not that of another copy, because the stride is
   read 64 bytes in front of it. With a stride of 64, processor 2 is at ptr + 128. */
void *klayer_per_cpu_ptr(void *ptr, int cpu)
{
	size_t stride;
	BUG_ON(cpu < 0 || cpu >= KLAYER_NR_CPUS);
	memcpy(&stride, (char *)ptr - PERCPU_HEADER, sizeof stride);
	return (char *)ptr + stride * (size_t)cpu;
}

/* Steps back to the start of the block, which is the address kfree has to get. */
void free_percpu(void *ptr)
{
	if (ptr)
		kfree((char *)ptr - PERCPU_HEADER);
}

/* ---- Time ---- */

unsigned long volatile jiffies;
/* Simulated time moves only through the delay functions below; jiffies is separate and is not
   advanced by them. */
static unsigned long long clock_ns;
static int resched_count;
static pthread_mutex_t clock_lock = PTHREAD_MUTEX_INITIALIZER;

static void clock_advance(unsigned long long ns)
{
	pthread_mutex_lock(&clock_lock);
	clock_ns += ns;
	pthread_mutex_unlock(&clock_lock);
}

unsigned long long klayer_clock_ns(void)
{
	pthread_mutex_lock(&clock_lock);
	unsigned long long now = clock_ns;
	pthread_mutex_unlock(&clock_lock);
	return now;
}

void ndelay(unsigned long nsecs)
{
	clock_advance(nsecs);
}
void udelay(unsigned long usecs)
{
	clock_advance(usecs * 1000ULL);
}
void mdelay(unsigned long msecs)
{
	clock_advance(msecs * 1000000ULL);
}
/* Returns at once without sleeping. The ULL factor makes the product 64 bits wide: 5000 ms is
   5000000000 ns, more than 32 bits can hold. */
void msleep(unsigned int msecs)
{
	clock_advance(msecs * 1000000ULL);
}

/* Does not yield; it counts calls so that a test can see a long loop offering to give up the
   processor. */
void cond_resched(void)
{
	pthread_mutex_lock(&clock_lock);
	resched_count++;
	pthread_mutex_unlock(&clock_lock);
}

int klayer_cond_resched_count(void)
{
	pthread_mutex_lock(&clock_lock);
	int n = resched_count;
	pthread_mutex_unlock(&clock_lock);
	return n;
}

/* ---- Random bytes: a fixed-seed generator keeps tests repeatable ---- */

static u64 random_state = 0x9e3779b97f4a7c15ULL;
static pthread_mutex_t random_lock = PTHREAD_MUTEX_INITIALIZER;

/* An xorshift generator whose state must not be 0, as it would then stay 0. klayer_reset does not
   rewind it, so the bytes depend on how many were drawn earlier in the process. */
void get_random_bytes(void *buf, int nbytes)
{
	unsigned char *out = buf;
	pthread_mutex_lock(&random_lock);
	for (int i = 0; i < nbytes; i++) {
		random_state ^= random_state << 13;
		random_state ^= random_state >> 7;
		random_state ^= random_state << 17;
		out[i] = (unsigned char)(random_state >> 32);
	}
	pthread_mutex_unlock(&random_lock);
}

/* ---- Modules ---- */

struct module_info {
	char *key;
	char *value;
	struct module_info *next;
};

/* The value pointer refers to the module's own variable, and initial keeps its value from
   registration; sizeof(long) bytes are enough for each parameter type. */
struct module_param {
	char *name;
	enum klayer_param_type type;
	void *value;
	umode_t perm;
	unsigned char initial[sizeof(long)];
	struct module_param *next;
};

/* One entry per module name, whether loaded or not; unloading clears the flag and keeps the entry
   so the module can be loaded again. */
struct module_entry {
	char *name;
	int (*init)(void);
	void (*exit)(void);
	bool loaded;
	struct module_info *info;
	struct module_param *params;
	struct module_entry *next;
};

static struct module_entry *modules;
static pthread_mutex_t module_lock = PTHREAD_MUTEX_INITIALIZER;

static char *host_strdup(const char *s)
{
	char *copy = strdup(s);
	if (!copy)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	return copy;
}

static struct module_entry *module_find(const char *name)
{
	for (struct module_entry *m = modules; m; m = m->next)
		if (strcmp(m->name, name) == 0)
			return m;
	return NULL;
}

/* Entries are made by constructors before main, so need no locking. */
static struct module_entry *module_get(const char *name)
{
	/* Whichever registration call comes first creates the entry, so a module's init, exit,
	   information and parameters may register in any order. */
	struct module_entry *m = module_find(name);
	if (m)
		return m;
	m = calloc(1, sizeof *m);
	if (!m)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	m->name = host_strdup(name);
	m->next = modules;
	modules = m;
	return m;
}

void klayer_module_set_init(const char *module, int (*fn)(void))
{
	module_get(module)->init = fn;
}

void klayer_module_set_exit(const char *module, void (*fn)(void))
{
	module_get(module)->exit = fn;
}

void klayer_module_add_info(const char *module, const char *key,
			    const char *value)
{
	struct module_entry *m = module_get(module);
	struct module_info *info = calloc(1, sizeof *info);
	if (!info)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	info->key = host_strdup(key);
	info->value = host_strdup(value);
	/* Appending keeps the order of registration, which info_of relies on to return the first value
	   of a repeated key. */
	struct module_info **tail = &m->info;
	while (*tail)
		tail = &(*tail)->next;
	*tail = info;
}

static size_t param_size(enum klayer_param_type type)
{
	switch (type) {
	case KLAYER_PARAM_int:
		return sizeof(int);
	case KLAYER_PARAM_uint:
		return sizeof(unsigned int);
	case KLAYER_PARAM_long:
		return sizeof(long);
	case KLAYER_PARAM_ulong:
		return sizeof(unsigned long);
	case KLAYER_PARAM_bool:
		return sizeof(bool);
	}
	/* An unknown type gives 0, so the copies of initial values move nothing. */
	return 0;
}

void klayer_module_add_param(const char *module, const char *name,
			     enum klayer_param_type type, void *value,
			     umode_t perm)
{
	struct module_entry *m = module_get(module);
	struct module_param *p = calloc(1, sizeof *p);
	if (!p)
		klayer_bug(__FILE__, __LINE__, "host allocation failed");
	p->name = host_strdup(name);
	p->type = type;
	p->value = value;
	p->perm = perm;
	/* Saves the value the variable was compiled with, before a load can change it; params_apply
	   restores it from here. */
	memcpy(p->initial, value, param_size(type));
	p->next = m->params;
	m->params = p;
}

static const char *info_of(const struct module_entry *m, const char *key)
{
	for (const struct module_info *i = m->info; i; i = i->next)
		if (strcmp(i->key, key) == 0)
			return i->value;
	return NULL;
}

/* An exact name wins over an alias: aliases are searched only after no module has that name. */
static struct module_entry *module_by_name_or_alias(const char *name)
{
	struct module_entry *m = module_find(name);
	if (m)
		return m;
	for (m = modules; m; m = m->next)
		for (const struct module_info *i = m->info; i; i = i->next)
			if (strcmp(i->key, "alias") == 0 &&
			    strcmp(i->value, name) == 0)
				return m;
	return NULL;
}

/* Parses a whole number the way the kernel's parameter parser does (any
 * base prefix), refusing trailing text and values out of the type's range. */
static int param_set(struct module_param *p, const char *text)
{
	char *end;
	/* strtol and strtoul set errno on overflow but do not clear it on success, so an old error
	   would otherwise reject a good number. */
	errno = 0;
	if (p->type == KLAYER_PARAM_bool) {
		bool v;
		if (!strcmp(text, "1") || !strcmp(text, "y") ||
		    !strcmp(text, "Y"))
			v = true;
		else if (!strcmp(text, "0") || !strcmp(text, "n") ||
			 !strcmp(text, "N"))
			v = false;
		else
			return -EINVAL;
		*(bool *)p->value = v;
		return 0;
	}
	if (p->type == KLAYER_PARAM_uint || p->type == KLAYER_PARAM_ulong) {
		/* strtoul accepts a minus sign and wraps, turning "-1" into the largest value, so it is
		   refused beforehand. */
		if (text[0] == '-')
			return -EINVAL;
		unsigned long v = strtoul(text, &end, 0);
		/* end == text means there were no digits, and a character left at end means trailing text
		   as in "12x". */
		if (errno || end == text || *end)
			return -EINVAL;
		if (p->type == KLAYER_PARAM_uint) {
			if (v > 0xffffffffUL)
				return -EINVAL;
			*(unsigned int *)p->value = (unsigned int)v;
		} else {
			*(unsigned long *)p->value = v;
		}
		return 0;
	}
	/* Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. */
	long v = strtol(text, &end, 0);
	if (errno || end == text || *end)
		return -EINVAL;
	if (p->type == KLAYER_PARAM_int) {
		if (v < INT32_MIN || v > INT32_MAX)
			return -EINVAL;
		*(int *)p->value = (int)v;
	} else {
		*(long *)p->value = v;
	}
	return 0;
}

static int params_apply(struct module_entry *m, const char *params)
{
	/* Done on each load, even without parameters, so values set for an earlier load do not carry
	   over. */
	for (struct module_param *p = m->params; p; p = p->next)
		memcpy(p->value, p->initial, param_size(p->type));
	if (!params)
		return 0;
	/* strtok and the cut at '=' write into the text, so they work on a copy. */
	char *copy = host_strdup(params);
	int err = 0;
	/* Stops at the first bad word; values set by the words before it remain until the next load
	   resets them. */
	for (char *word = strtok(copy, " \t"); word && !err;
	     word = strtok(NULL, " \t")) {
		/* Splits at the first '=', so "debug=1" becomes "debug" and "1". A word without '=' is an
		   error even for a bool parameter. */
		char *eq = strchr(word, '=');
		if (eq)
			*eq = '\0';
		struct module_param *p = m->params;
		while (p && strcmp(p->name, word) != 0)
			p = p->next;
		if (!p) {
			printk(KERN_WARNING "%s: Unknown parameter `%s'\n",
			       m->name, word);
			err = -ENOENT;
		} else if (!eq || param_set(p, eq + 1) != 0) {
			printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n",
			       m->name, eq ? eq + 1 : "", word);
			err = -EINVAL;
		}
	}
	free(copy);
	return err;
}

/* Despite the name, module_lock is not held here; the init routine may come back into the loader. */
static int module_load_locked(struct module_entry *m, const char *params)
{
	if (m->loaded)
		return -EEXIST;
	int err = params_apply(m, params);
	if (err)
		return err;
	if (m->init) {
		err = m->init();
		if (err)
			return err;
	}
	/* Set only after init succeeds, so a module whose init failed can be loaded again and cannot
	   be unloaded. */
	m->loaded = true;
	return 0;
}

/* Module init may load further modules (through request_module), so the
 * table lock is held only for look-ups, never across an init routine. */
int klayer_module_load(const char *name, const char *params)
{
	pthread_mutex_lock(&module_lock);
	struct module_entry *m = module_by_name_or_alias(name);
	pthread_mutex_unlock(&module_lock);
	if (!m)
		return -ENOENT;
	return module_load_locked(m, params);
}

int klayer_module_unload(const char *name)
{
	pthread_mutex_lock(&module_lock);
	/* Looks up the exact name only; an alias that works for loading is not accepted here. */
	struct module_entry *m = module_find(name);
	pthread_mutex_unlock(&module_lock);
	if (!m || !m->loaded)
		return -ENOENT;
	/* A module without an exit routine cannot be removed once loaded, as in the kernel. */
	if (!m->exit)
		return -EBUSY;
	m->exit();
	m->loaded = false;
	return 0;
}

bool klayer_module_loaded(const char *name)
{
	struct module_entry *m = module_find(name);
	return m && m->loaded;
}

const char *klayer_module_info(const char *name, const char *key)
{
	struct module_entry *m = module_find(name);
	return m ? info_of(m, key) : NULL;
}

int klayer_module_param_perm(const char *name, const char *param)
{
	struct module_entry *m = module_find(name);
	for (struct module_param *p = m ? m->params : NULL; p; p = p->next)
		if (strcmp(p->name, param) == 0)
			return p->perm;
	return -1;
}

int request_module(const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(name, sizeof name, fmt, ap);
	va_end(ap);
	/* A name of 64 characters or more is refused, because a shortened one might match a different
	   module. */
	if (n < 0 || (size_t)n >= sizeof name)
		return -ENAMETOOLONG;
	struct module_entry *m = module_by_name_or_alias(name);
	if (!m)
		return -ENOENT;
	int err = module_load_locked(m, NULL);
	/* Being loaded already counts as success, since the caller only needs the module to be
	   present. */
	return err == -EEXIST ? 0 : err;
}

/* ---- Reset between tests ---- */

void klayer_reset(void)
{
	klayer_log_clear();
	klayer_alloc_fail_after(-1);
	jiffies = 0;
	pthread_mutex_lock(&clock_lock);
	clock_ns = 0;
	resched_count = 0;
	pthread_mutex_unlock(&clock_lock);
	/* Affects the calling thread only, as the processor number is kept per thread. */
	current_cpu = 0;
	klayer_irq_reset();
}
