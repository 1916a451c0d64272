/*
 * The test side of the kernel layer: what a test does in place of user
 * space, the module loader and the hardware. Plain functions over opaque or
 * layer-defined records, includable from C++.
 */
#ifndef KLAYER_SIM_H
#define KLAYER_SIM_H

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Puts the layer back in its start state between tests: clears the log,
 * the allocation fault, jiffies, the simulated clock and the processor. The
 * test must have unloaded its modules and freed its devices first. */
void klayer_reset(void);

/* ---- Modules ---- */
/* Loads a module by name or alias: sets its parameters back to their
 * defaults, applies "name=value" words from params (null or empty for
 * none), and runs its init. Returns 0 or the negative error of the init or
 * of a bad parameter; -ENOENT for an unknown module, -EEXIST when loaded. */
int klayer_module_load(const char *name, const char *params);
/* Runs the module's exit; -ENOENT when it is not loaded. */
int klayer_module_unload(const char *name);
bool klayer_module_loaded(const char *name);
/* The module's information string for key (the first one), or null. */
const char *klayer_module_info(const char *name, const char *key);
/* The permission bits of a parameter, or -1 when there is no such one. */
int klayer_module_param_perm(const char *name, const char *param);

/* ---- Kernel log ---- */
/* Every line logged since the last clear, one per line, each prefixed by
 * its level digit and a space ("3 eth0: ..."). */
const char *klayer_log_text(void);
/* Number of logged lines containing text (at any level when level < 0). */
int klayer_log_count(const char *text, int level);
void klayer_log_clear(void);

/* ---- Allocation ---- */
/* Makes the allocation after the next `skip` ones fail (once); -1 disarms. */
void klayer_alloc_fail_after(int skip);
/* Blocks allocated through the layer and not yet freed. */
long klayer_alloc_outstanding(void);

/* ---- Processors, time ---- */
void klayer_set_cpu(int cpu);
unsigned long long klayer_clock_ns(void);
int klayer_cond_resched_count(void);

/* ---- Interrupt lines ---- */
/* Delivers an interrupt on the line: runs the handler when the line is
 * enabled and returns its result, otherwise marks it pending (it is
 * delivered when the line is enabled again) and returns -1; -2 when no
 * handler is installed. */
int klayer_irq_fire(unsigned int irq);
/* Depth of disable_irq calls not yet balanced by enable_irq. */
int klayer_irq_disable_depth(unsigned int irq);
bool klayer_irq_installed(unsigned int irq);

/* ---- Simulated port I/O ---- */
struct klayer_port_ops {
	u8 (*read8)(void *ctx, unsigned long offset);
	void (*write8)(void *ctx, unsigned long offset, u8 value);
};
/* Maps len ports from base to a device model; -EBUSY on overlap. */
int klayer_ioport_map(unsigned long base, unsigned long len,
		      const struct klayer_port_ops *ops, void *ctx);
void klayer_ioport_unmap(unsigned long base);
/* Number of requested I/O regions that contain the port. */
int klayer_region_busy(unsigned long port);

/* ---- Sysfs of device classes ----
 * Paths are "class/<class>/<device>/<attribute>". Text reads return the
 * length written into buf (NUL-terminated, at most cap - 1 bytes) or a
 * negative error; binary reads and writes follow sysfs: an offset at or
 * past a sized file's end reads 0 bytes, a write starting past the end
 * fails with -EFBIG, and counts are cut at the end. */
bool klayer_sysfs_exists(const char *path);
int klayer_sysfs_mode(const char *path);
long klayer_sysfs_size(const char *path);
long klayer_sysfs_read(const char *path, char *buf, size_t cap);
long klayer_sysfs_write(const char *path, const char *text);
long klayer_sysfs_read_bin(const char *path, long long offset, void *buf,
			   size_t count);
long klayer_sysfs_write_bin(const char *path, long long offset, const void *buf,
			    size_t count);

#ifdef __cplusplus
}
#endif

#endif
