/* A small module for the loader tests: two parameters, an init that fails
 * on request and counts its runs, an exit that counts too. */
#include "klayer/kernel.h"

int probe_count = 3;
bool probe_fail;
int probe_inits, probe_exits, probe_seen_count;

module_param(probe_count, int, 0);
MODULE_PARM_DESC(probe_count, "How many probes");
module_param(probe_fail, bool, 0644);

static int __init probe_init(void)
{
	probe_inits++;
	probe_seen_count = probe_count;
	return probe_fail ? -EIO : 0;
}

static void __exit probe_exit(void)
{
	probe_exits++;
}

module_init(probe_init);
module_exit(probe_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("probe-alias");
