/* Device classes, class devices and the sysfs files of their attributes. */
#include "klayer/device.h"
#include "klayer/sim.h"
#include "layer_internal.h"

#include <stdio.h>
#include <stdlib.h>

/* Keeps a global list of classes, each owning a list of devices, and gives each device two lists
   of attribute files, one text and one binary. Four-part paths are resolved by walking those
   lists, and the read and write calls then run the attribute's own callback on a scratch page. One
   mutex, class_lock, covers linking, searching and single removals at every level. A class must
   exist before its devices, and a device before its files; tearing down a class also frees the
   devices left in it. */
static LIST_HEAD(classes);
static pthread_mutex_t class_lock = PTHREAD_MUTEX_INITIALIZER;

/* A node only points at the caller's attribute, so the attribute must outlive its registration.
   The pointer is untyped because the same node serves text and binary files; the list it sits on
   decides the type. */
struct file_node {
	struct list_head list;
	const void *attr;
};

struct class *__class_create(struct module *owner, const char *name)
{
	struct class *cls = kzalloc(sizeof *cls, GFP_KERNEL);
	if (!cls)
		return ERR_PTR(-ENOMEM);
	cls->owner = owner;
	/* The name is stored by pointer, not copied, so the string must stay valid while the class is
	   listed. */
	cls->name = name;
	INIT_LIST_HEAD(&cls->devices);
	/* The duplicate check and the insertion share one hold of the lock, so two threads cannot both
	   add the same name. */
	pthread_mutex_lock(&class_lock);
	struct class *other;
	list_for_each_entry(other, &classes, list)
	{
		if (strcmp(other->name, name) == 0) {
			pthread_mutex_unlock(&class_lock);
			kfree(cls);
			return ERR_PTR(-EEXIST);
		}
	}
	list_add_tail(&cls->list, &classes);
	pthread_mutex_unlock(&class_lock);
	return cls;
}

static void files_free(struct list_head *files)
{
	/* Restarts from the head each time, because the node just freed can no longer be used to step
	   forward. */
	while (!list_empty(files)) {
		struct file_node *node =
			list_entry(files->next, struct file_node, list);
		list_del(&node->list);
		kfree(node);
	}
}

static void device_free(struct device *dev)
{
	files_free(&dev->bin_files);
	files_free(&dev->files);
	kfree(dev);
}

void class_destroy(struct class *cls)
{
	/* Accepts the error pointers __class_create returns, so a caller may pass on a failed creation
	   unchecked. */
	if (IS_ERR_OR_NULL(cls))
		return;
	pthread_mutex_lock(&class_lock);
	list_del(&cls->list);
	/* Leftover devices are unlinked and freed here rather than through device_unregister, which
	   would take class_lock a second time. Pointers to them held elsewhere become invalid. */
	while (!list_empty(&cls->devices)) {
		struct device *dev = list_entry(cls->devices.next,
						struct device, class_node);
		printk(KERN_WARNING
		       "class %s destroyed with device %s still present\n",
		       cls->name, dev->name);
		list_del(&dev->class_node);
		device_free(dev);
	}
	pthread_mutex_unlock(&class_lock);
	kfree(cls);
}

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
{
	struct device *dev = kzalloc(sizeof *dev, GFP_KERNEL);
	if (!dev)
		return ERR_PTR(-ENOMEM);
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(dev->name, sizeof dev->name, fmt, ap);
	va_end(ap);
	/* vsnprintf returns the length the whole name needs without its terminator, so a result equal
	   to the buffer size already means the name was cut. */
	if (n < 0 || (size_t)n >= sizeof dev->name) {
		kfree(dev);
		return ERR_PTR(-EINVAL);
	}
	dev->kobj.name = dev->name;
	dev->class = cls;
	dev->parent = parent;
	dev->devt = devt;
	dev->driver_data = drvdata;
	/* Both lists must be ready before the device is linked, because a lookup can walk them as soon
	   as the lock is released. */
	INIT_LIST_HEAD(&dev->bin_files);
	INIT_LIST_HEAD(&dev->files);
	pthread_mutex_lock(&class_lock);
	struct device *other;
	list_for_each_entry(other, &cls->devices, class_node)
	{
		if (strcmp(other->name, dev->name) == 0) {
			pthread_mutex_unlock(&class_lock);
			printk(KERN_ERR
			       "sysfs: cannot create duplicate filename '/class/%s/%s'\n",
			       cls->name, dev->name);
			/* A plain kfree is enough here: the device was never linked and its file lists are
			   still empty. */
			kfree(dev);
			return ERR_PTR(-EEXIST);
		}
	}
	list_add_tail(&dev->class_node, &cls->devices);
	pthread_mutex_unlock(&class_lock);
	return dev;
}

void device_unregister(struct device *dev)
{
	/* Lets device_destroy pass on the NULL it gets when no device number matches. */
	if (!dev)
		return;
	pthread_mutex_lock(&class_lock);
	list_del(&dev->class_node);
	pthread_mutex_unlock(&class_lock);
	device_free(dev);
}

void device_destroy(struct class *cls, dev_t devt)
{
	struct device *dev, *found = NULL;
	pthread_mutex_lock(&class_lock);
	list_for_each_entry(dev, &cls->devices, class_node)
	{
		/* The oldest match wins, so devices sharing a number are removed one per call. */
		if (dev->devt == devt) {
			found = dev;
			break;
		}
	}
	pthread_mutex_unlock(&class_lock);
	device_unregister(found);
}

static int file_add(struct list_head *files, const void *attr)
{
	struct file_node *node = kzalloc(sizeof *node, GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	node->attr = attr;
	pthread_mutex_lock(&class_lock);
	list_add_tail(&node->list, files);
	pthread_mutex_unlock(&class_lock);
	return 0;
}

static void file_remove(struct list_head *files, const void *attr)
{
	struct file_node *node;
	pthread_mutex_lock(&class_lock);
	list_for_each_entry(node, files, list)
	{
		/* Matches by address, not by name, and removes one node per call; an attribute that was
		   never added is silently ignored. The loop must stop here because the node it would
		   advance from is gone. */
		if (node->attr == attr) {
			list_del(&node->list);
			kfree(node);
			break;
		}
	}
	pthread_mutex_unlock(&class_lock);
}

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return file_add(&dev->files, attr);
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	file_remove(&dev->files, attr);
}

int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	return file_add(&dev->bin_files, attr);
}

void device_remove_bin_file(struct device *dev,
			    const struct bin_attribute *attr)
{
	file_remove(&dev->bin_files, attr);
}

void dev_printk(const char *level, const struct device *dev, const char *fmt,
		...)
{
	va_list ap;
	va_start(ap, fmt);
	klayer_log_prefixed(level, dev ? dev->name : "(NULL device *)", fmt,
			    ap);
	va_end(ap);
}

/* ---- The sysfs view: "class/<class>/<device>/<attribute>" ---- */

struct sysfs_file {
	/* After a successful lookup at least one of text and bin is set. Both are set when a text and
	   a binary attribute share a name, and each caller picks the kind it needs. */
	struct device *dev;
	struct device_attribute *text;
	struct bin_attribute *bin;
};

static bool sysfs_lookup(const char *path, struct sysfs_file *file)
{
	/* strtok_r writes into the string it splits, so it works on a copy; paths of 256 characters or
	   more count as not found. */
	char copy[256];
	if (strlen(path) >= sizeof copy)
		return false;
	strcpy(copy, path);
	char *save = NULL;
	char *top = strtok_r(copy, "/", &save);
	char *cls_name = strtok_r(NULL, "/", &save);
	char *dev_name_part = strtok_r(NULL, "/", &save);
	char *attr_name = strtok_r(NULL, "/", &save);
	/* Exactly four parts are required: "class/a/b" and "class/a/b/c/d" both fail. strtok_r skips
	   repeated slashes, so "/class//a/b/c" is accepted. */
	if (!top || strcmp(top, "class") || !cls_name || !dev_name_part ||
	    !attr_name || strtok_r(NULL, "/", &save))
		return false;

	memset(file, 0, sizeof *file);
	pthread_mutex_lock(&class_lock);
	struct class *cls;
	struct device *dev;
	list_for_each_entry(cls, &classes, list)
	{
		if (strcmp(cls->name, cls_name))
			continue;
		list_for_each_entry(dev, &cls->devices, class_node)
		{
			if (strcmp(dev->name, dev_name_part))
				continue;
			file->dev = dev;
			/* Class-wide groups are searched before the device's own files, and a later match
			   overwrites an earlier one. A file added to the device therefore takes precedence
			   over a group attribute of the same name and kind. */
			for (const struct attribute_group **g = cls->dev_groups;
			     g && *g; g++) {
				for (struct attribute **a = (*g)->attrs;
				     a && *a; a++)
					if (!strcmp((*a)->name, attr_name))
						file->text = container_of(
							*a,
							struct device_attribute,
							attr);
				for (struct bin_attribute **b = (*g)->bin_attrs;
				     b && *b; b++)
					if (!strcmp((*b)->attr.name, attr_name))
						file->bin = *b;
			}
			struct file_node *node;
			list_for_each_entry(node, &dev->files, list)
			{
				struct device_attribute *a =
					(struct device_attribute *)node->attr;
				if (!strcmp(a->attr.name, attr_name))
					file->text = a;
			}
			list_for_each_entry(node, &dev->bin_files, list)
			{
				struct bin_attribute *b =
					(struct bin_attribute *)node->attr;
				if (!strcmp(b->attr.name, attr_name))
					file->bin = b;
			}
		}
	}
	pthread_mutex_unlock(&class_lock);
	return file->text || file->bin;
}

bool klayer_sysfs_exists(const char *path)
{
	struct sysfs_file f;
	return sysfs_lookup(path, &f);
}

int klayer_sysfs_mode(const char *path)
{
	struct sysfs_file f;
	if (!sysfs_lookup(path, &f))
		return -ENOENT;
	/* Text wins here when both kinds exist, whereas klayer_sysfs_size prefers the binary one. */
	return f.text ? f.text->attr.mode : f.bin->attr.mode;
}

long klayer_sysfs_size(const char *path)
{
	struct sysfs_file f;
	if (!sysfs_lookup(path, &f))
		return -ENOENT;
	return f.bin ? (long)f.bin->size : (long)PAGE_SIZE;
}

long klayer_sysfs_read(const char *path, char *buf, size_t cap)
{
	struct sysfs_file f;
	if (!sysfs_lookup(path, &f) || !f.text)
		return -ENOENT;
	/* Needs both a callback and at least one read bit: mode 0200 is refused even if show is set. */
	if (!f.text->show || !(f.text->attr.mode & 0444))
		return -EACCES;
	char *page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t n = f.text->show(f.dev, f.text, page);
	/* show is given no length, so an overrun can only be detected afterwards. A result of exactly
	   PAGE_SIZE is rejected too. */
	if (n >= (ssize_t)PAGE_SIZE)
		klayer_bug(__FILE__, __LINE__, "show wrote past its page");
	if (n >= 0 && cap > 0) {
		/* One byte is kept for the terminator: with cap 8 and 20 bytes of output, 7 are copied and
		   7 is returned. With cap 0 nothing is copied and the full length is returned. */
		size_t copy = (size_t)n < cap - 1 ? (size_t)n : cap - 1;
		memcpy(buf, page, copy);
		buf[copy] = '\0';
		n = (ssize_t)copy;
	}
	kfree(page);
	return n;
}

long klayer_sysfs_write(const char *path, const char *text)
{
	struct sysfs_file f;
	if (!sysfs_lookup(path, &f) || !f.text)
		return -ENOENT;
	if (!f.text->store || !(f.text->attr.mode & 0222))
		return -EACCES;
	size_t count = strlen(text);
	/* Leaves at least one zero byte in the page, so store sees a terminated string even when long
	   text is cut. */
	if (count >= PAGE_SIZE)
		count = PAGE_SIZE - 1;
	char *page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	memcpy(page, text, count);
	ssize_t n = f.text->store(f.dev, f.text, page, count);
	kfree(page);
	return n;
}

/* Binary files: the count is cut at a sized file's end; reads there return
 * nothing and writes starting past it are refused. */
static long bin_io(const char *path, long long offset, void *buf, size_t count,
		   bool write)
{
	struct sysfs_file f;
	if (!sysfs_lookup(path, &f) || !f.bin)
		return -ENOENT;
	if (offset < 0)
		return -EINVAL;
	if (write ? (!f.bin->write || !(f.bin->attr.mode & 0222)) :
		    (!f.bin->read || !(f.bin->attr.mode & 0444)))
		return -EACCES;
	/* A size of 0 means the file has no fixed end, and only the page limit below applies. */
	size_t size = f.bin->size;
	if (size) {
		/* A write starting exactly at the end passes and reaches the callback with a count of 0,
		   while a read there returns 0 without calling it. */
		if (write && (unsigned long long)offset > size)
			return -EFBIG;
		if (!write && (unsigned long long)offset >= size)
			return 0;
		/* The checks above keep this subtraction from wrapping. With size 256, offset 250 and
		   count 16, the count becomes 6. */
		if (count > size - (size_t)offset)
			count = size - (size_t)offset;
	}
	/* A transfer moves at most one page, so larger requests end short and the caller must continue
	   at a later offset. */
	if (count > PAGE_SIZE)
		count = PAGE_SIZE;
	char *page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t n;
	if (write) {
		memcpy(page, buf, count);
		n = f.bin->write(NULL, &f.dev->kobj, f.bin, page, offset,
				 count);
	} else {
		n = f.bin->read(NULL, &f.dev->kobj, f.bin, page, offset, count);
		if (n > (ssize_t)count)
			klayer_bug(__FILE__, __LINE__,
				   "binary read returned more than asked");
		if (n > 0)
			memcpy(buf, page, (size_t)n);
	}
	kfree(page);
	return n;
}

long klayer_sysfs_read_bin(const char *path, long long offset, void *buf,
			   size_t count)
{
	return bin_io(path, offset, buf, count, false);
}

long klayer_sysfs_write_bin(const char *path, long long offset, const void *buf,
			    size_t count)
{
	/* The cast only drops const to fit the shared helper; its write branch reads from buf and does
	   not change it. */
	return bin_io(path, offset, (void *)buf, count, true);
}
