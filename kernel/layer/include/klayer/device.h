/*
 * Devices, device classes and their sysfs attributes (text and binary).
 * C only: the kernel's record is named "class".
 */
#ifndef KLAYER_DEVICE_H
#define KLAYER_DEVICE_H

#include "kernel.h"

#ifdef __cplusplus
#error "klayer/device.h is for C code; tests reach sysfs through klayer/sim.h"
#endif

/* Declares the records and calls by which a driver exposes devices and their sysfs files. A driver
   builds attributes with the macros, collects them into groups, attaches the groups to a class and
   creates devices in it; files for a single device are added separately. Callbacks for text files
   receive the device itself, those for binary files a kobject that kobj_to_dev turns back into the
   device. Driver state travels in driver_data, and the logging macros at the end tie messages to a
   device. */
struct file;

struct kobject {
	const char *name;
};

struct attribute {
	const char *name;
	umode_t mode;
};

struct device;

/* The plain attribute is embedded because groups list only struct attribute pointers; the
   enclosing record, with its callbacks, is recovered from that member. A NULL show or store marks
   a direction the file does not offer. */
struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr,
			char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr,
			 const char *buf, size_t count);
};

struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private;
	ssize_t (*read)(struct file *filp, struct kobject *kobj,
			struct bin_attribute *attr, char *buf, loff_t off,
			size_t count);
	ssize_t (*write)(struct file *filp, struct kobject *kobj,
			 struct bin_attribute *attr, char *buf, loff_t off,
			 size_t count);
};

/* Both arrays hold pointers and carry no length, so they end with a NULL entry. */
struct attribute_group {
	const char *name;
	struct attribute **attrs;
	struct bin_attribute **bin_attrs;
};

struct class {
	const char *name;
	struct module *owner;
	/* class_create takes no groups, so a driver assigns this NULL-terminated array afterwards,
	   before it creates devices. */
	const struct attribute_group **dev_groups;
	struct list_head devices;
	struct list_head list;
};

struct device {
	struct kobject kobj;
	/* Holds at most 63 characters and the terminator. dev_name returns this copy, not kobj.name. */
	char name[64];
	struct class *class;
	struct device *parent;
	dev_t devt;
	void *driver_data;
	struct list_head class_node;
	struct list_head bin_files; /* binary files added to this device alone */
	struct list_head files;     /* text files added to this device alone */
};

#define __ATTR(_name, _mode, _show, _store)                               \
	{                                                                 \
		.attr = { .name = #_name, .mode = _mode }, .show = _show, \
		.store = _store                                           \
	}
#define DEVICE_ATTR(_name, _mode, _show, _store)   \
	struct device_attribute dev_attr_##_name = \
		__ATTR(_name, _mode, _show, _store)
/* DEVICE_ATTR_RO(size) defines dev_attr_size, a file "size" with mode 0444 that calls size_show.
   That function must be declared earlier under exactly this name. The macro adds no static, so the
   user writes it in front where wanted. */
#define DEVICE_ATTR_RO(_name)                      \
	struct device_attribute dev_attr_##_name = \
		__ATTR(_name, 0444, _name##_show, NULL)
#define DEVICE_ATTR_RW(_name)                      \
	struct device_attribute dev_attr_##_name = \
		__ATTR(_name, 0644, _name##_show, _name##_store)
#define DEVICE_ATTR_WO(_name)                      \
	struct device_attribute dev_attr_##_name = \
		__ATTR(_name, 0200, NULL, _name##_store)
/* ATTRIBUTE_GROUPS(foo) needs a NULL-terminated foo_attrs defined before it, and yields foo_group
   and foo_groups, the latter fit for dev_groups. Only attrs is set, so the group has no name and
   no binary files. */
#define ATTRIBUTE_GROUPS(_name)                                   \
	static const struct attribute_group _name##_group = {     \
		.attrs = _name##_attrs                            \
	};                                                        \
	static const struct attribute_group *_name##_groups[] = { \
		&_name##_group, NULL                              \
	}

/* Plain pointer arithmetic without a check: the kobject must be the one inside a struct device. */
static inline struct device *kobj_to_dev(struct kobject *kobj)
{
	return container_of(kobj, struct device, kobj);
}
static inline const char *dev_name(const struct device *dev)
{
	return dev->name;
}
static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}
static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

struct class *__class_create(struct module *owner, const char *name);
#define class_create(owner, name) __class_create(owner, name)
void class_destroy(struct class *cls);
struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
void device_unregister(struct device *dev);
/* Names the device by class and number instead of by pointer, so devices to be removed this way
   need distinct devt values within their class. */
void device_destroy(struct class *cls, dev_t devt);
int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev,
			const struct device_attribute *attr);
int device_create_bin_file(struct device *dev,
			   const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev,
			    const struct bin_attribute *attr);

void dev_printk(const char *level, const struct device *dev, const char *fmt,
		...) __attribute__((format(printf, 3, 4)));
/* The level is passed as its own argument, unlike pr_err, which pastes it onto the format, and
   pr_fmt is not applied. The ## drops the comma when no arguments follow the format. */
#define dev_err(dev, fmt, ...) dev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) \
	dev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) \
	dev_printk(KERN_NOTICE, dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) dev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
#define dev_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__)

#endif
