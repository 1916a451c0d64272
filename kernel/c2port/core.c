/*
 * core: the C2 port core. Reads, writes and erases the flash of a
 * microcontroller over its two-wire C2 programming interface, bit-banged on
 * the lines of a board driver, and shows every port as a device
 * "c2port%d" of the class "c2port" with sysfs attributes.
 *
 * Bus transactions send their bits least significant first; a transaction
 * is framed by a start and a stop strobe of the clock. To release the data
 * line is to set its direction to input.
 */
#include "klayer/kernel.h"
#include "klayer/device.h"

#include "c2port.h"

#define DRIVER_NAME "c2port"
#define DRIVER_VERSION "0.51.0"

static DEFINE_SPINLOCK(c2port_idr_lock);
static DEFINE_IDR(c2port_idr);

static struct class *c2port_class;

/* C2 registers. */
#define C2PORT_DEVICEID 0x00
#define C2PORT_REVID 0x01
#define C2PORT_FPCTL 0x02
#define C2PORT_FPDAT 0xB4

/* Flash programming commands and their answer. */
#define C2PORT_DEVICE_ERASE 0x03
#define C2PORT_BLOCK_READ 0x06
#define C2PORT_BLOCK_WRITE 0x07
#define C2PORT_COMMAND_OK 0x0D

/* Status bits of the address register. */
#define C2PORT_OUT_READY 0x01
#define C2PORT_IN_BUSY 0x02

/* Bytes moved by one block read or write. */
#define C2PORT_MAX_BLOCK 128

/* A registered port: the record the board sees, and its flash image file,
 * sized to this port's own flash. */
struct c2port_port {
	struct c2port_device c2dev;
	struct bin_attribute flash_data;
};

static unsigned int c2port_flash_size(const struct c2port_device *dev)
{
	return (unsigned int)dev->ops->block_size * dev->ops->blocks_num;
}

/* ---- Low-level line handling ---- */

static void c2_reset_pulse(struct c2port_device *dev)
{
	struct c2port_board_ops *ops = dev->ops;

	/* A clock held low for at least 20us resets the chip; keep
	 * interrupts off so the pulse is not stretched. */
	local_irq_disable();
	ops->set_clock(dev, 0);
	udelay(25);
	ops->set_clock(dev, 1);
	local_irq_enable();

	udelay(1);
}

static void c2_strobe(struct c2port_device *dev)
{
	struct c2port_board_ops *ops = dev->ops;
	unsigned long flags;

	/* The low pulse must stay short: no interrupt in between. */
	local_irq_save(flags);
	ops->set_clock(dev, 0);
	udelay(1);
	ops->set_clock(dev, 1);
	local_irq_restore(flags);

	udelay(1);
}

static void c2_send_bits(struct c2port_device *dev, unsigned int bits, int n)
{
	struct c2port_board_ops *ops = dev->ops;
	int i;

	for (i = 0; i < n; i++) {
		ops->set_data(dev, bits & 1);
		c2_strobe(dev);
		bits >>= 1;
	}
}

static u8 c2_receive_byte(struct c2port_device *dev)
{
	struct c2port_board_ops *ops = dev->ops;
	u8 data = 0;
	int i;

	for (i = 0; i < 8; i++) {
		data >>= 1;
		c2_strobe(dev);
		if (ops->get_data(dev))
			data |= 0x80;
	}
	return data;
}

/* The target holds the data line low until it has done its part. */
static int c2_wait_target(struct c2port_device *dev)
{
	struct c2port_board_ops *ops = dev->ops;
	int i;

	for (i = 0; i < 20; i++) {
		udelay(1);
		c2_strobe(dev);
		if (ops->get_data(dev))
			return 0;
	}
	return -EIO;
}

/* ---- Bus transactions ---- */

static void c2_address_write(struct c2port_device *dev, u8 addr)
{
	struct c2port_board_ops *ops = dev->ops;

	c2_strobe(dev); /* start */
	ops->set_data_dir(dev, 0);
	c2_send_bits(dev, 0x3, 2); /* address write */
	c2_send_bits(dev, addr, 8);
	ops->set_data_dir(dev, 1);
	c2_strobe(dev); /* stop */
}

static int c2_address_read(struct c2port_device *dev, u8 *addr)
{
	struct c2port_board_ops *ops = dev->ops;

	c2_strobe(dev); /* start */
	ops->set_data_dir(dev, 0);
	c2_send_bits(dev, 0x2, 2); /* address read */
	ops->set_data_dir(dev, 1);
	*addr = c2_receive_byte(dev);
	c2_strobe(dev); /* stop */

	return 0;
}

static int c2_data_write(struct c2port_device *dev, u8 data)
{
	struct c2port_board_ops *ops = dev->ops;
	int ret;

	c2_strobe(dev); /* start */
	ops->set_data_dir(dev, 0);
	c2_send_bits(dev, 0x1, 2); /* data write */
	c2_send_bits(dev, 0x0, 2); /* one byte */
	c2_send_bits(dev, data, 8);
	ops->set_data_dir(dev, 1);
	ret = c2_wait_target(dev);
	if (ret)
		return ret;
	c2_strobe(dev); /* stop */

	return 0;
}

static int c2_data_read(struct c2port_device *dev, u8 *data)
{
	struct c2port_board_ops *ops = dev->ops;
	int ret;

	c2_strobe(dev); /* start */
	ops->set_data_dir(dev, 0);
	c2_send_bits(dev, 0x0, 2); /* data read */
	c2_send_bits(dev, 0x0, 2); /* one byte */
	ops->set_data_dir(dev, 1);
	ret = c2_wait_target(dev);
	if (ret)
		return ret;
	*data = c2_receive_byte(dev);
	c2_strobe(dev); /* stop */

	return 0;
}

static int c2_poll_input_idle(struct c2port_device *dev)
{
	u8 addr;
	int ret, timeout = 20;

	do {
		ret = c2_address_read(dev, &addr);
		if (ret < 0)
			return -EIO;
		if (!(addr & C2PORT_IN_BUSY))
			return 0;
		udelay(1);
	} while (--timeout > 0);

	return -EIO;
}

static int c2_poll_output_ready(struct c2port_device *dev)
{
	u8 addr;
	int ret, timeout = 10000;

	do {
		ret = c2_address_read(dev, &addr);
		if (ret < 0)
			return -EIO;
		if (addr & C2PORT_OUT_READY)
			return 0;
		udelay(1);
	} while (--timeout > 0);

	return -EIO;
}

/* A data write followed by the input-busy poll. */
static int c2_data_write_settled(struct c2port_device *dev, u8 data)
{
	int ret;

	ret = c2_data_write(dev, data);
	if (ret < 0)
		return ret;
	return c2_poll_input_idle(dev);
}

/* Reads the answer of a flash programming step once it is ready. */
static int c2_command_status(struct c2port_device *dev)
{
	u8 status;
	int ret;

	ret = c2_poll_output_ready(dev);
	if (ret < 0)
		return ret;
	ret = c2_data_read(dev, &status);
	if (ret < 0)
		return ret;
	return status == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

static int c2_flash_command(struct c2port_device *dev, u8 command)
{
	int ret;

	c2_address_write(dev, C2PORT_FPDAT);
	ret = c2_data_write_settled(dev, command);
	if (ret < 0)
		return ret;
	return c2_command_status(dev);
}

/* Opens a block read or write: command, address and length. */
static int c2_block_open(struct c2port_device *dev, u8 command,
			 unsigned int offset, unsigned int n)
{
	int ret;

	ret = c2_flash_command(dev, command);
	if (ret < 0)
		return ret;
	ret = c2_data_write_settled(dev, (u8)(offset >> 8));
	if (ret < 0)
		return ret;
	ret = c2_data_write_settled(dev, (u8)(offset & 0xff));
	if (ret < 0)
		return ret;
	ret = c2_data_write_settled(dev, (u8)n);
	if (ret < 0)
		return ret;
	return c2_command_status(dev);
}

/* ---- Flash operations, called with the port's mutex held ---- */

static ssize_t flash_read_block(struct c2port_device *dev, char *buffer,
				loff_t offset, size_t count)
{
	unsigned int size = c2port_flash_size(dev);
	unsigned int nread, i;
	u8 byte;
	int ret;

	if (offset < 0)
		return -EINVAL;
	if (offset >= size)
		return 0;
	nread = (unsigned int)min_t(size_t, count, C2PORT_MAX_BLOCK);
	nread = min_t(unsigned int, nread, size - (unsigned int)offset);

	ret = c2_block_open(dev, C2PORT_BLOCK_READ, (unsigned int)offset,
			    nread);
	if (ret < 0)
		return ret;

	for (i = 0; i < nread; i++) {
		ret = c2_poll_output_ready(dev);
		if (ret < 0)
			return ret;
		ret = c2_data_read(dev, &byte);
		if (ret < 0)
			return ret;
		buffer[i] = (char)byte;
	}

	return nread;
}

static ssize_t flash_write_block(struct c2port_device *dev, const char *buffer,
				 loff_t offset, size_t count)
{
	unsigned int size = c2port_flash_size(dev);
	unsigned int nwrite, i;
	int ret;

	if (offset < 0 || offset >= size)
		return -EINVAL;
	nwrite = (unsigned int)min_t(size_t, count, C2PORT_MAX_BLOCK);
	nwrite = min_t(unsigned int, nwrite, size - (unsigned int)offset);

	ret = c2_block_open(dev, C2PORT_BLOCK_WRITE, (unsigned int)offset,
			    nwrite);
	if (ret < 0)
		return ret;

	for (i = 0; i < nwrite; i++) {
		ret = c2_data_write_settled(dev, (u8)buffer[i]);
		if (ret < 0)
			return ret;
	}

	ret = c2_poll_output_ready(dev);
	if (ret < 0)
		return ret;

	return nwrite;
}

static ssize_t flash_erase_all(struct c2port_device *dev)
{
	static const u8 erase_key[] = { 0xDE, 0xAD, 0xA5 };
	unsigned int i;
	int ret;

	ret = c2_flash_command(dev, C2PORT_DEVICE_ERASE);
	if (ret < 0)
		return ret;
	for (i = 0; i < ARRAY_SIZE(erase_key); i++) {
		ret = c2_data_write_settled(dev, erase_key[i]);
		if (ret < 0)
			return ret;
	}
	return c2_poll_output_ready(dev);
}

/* ---- Sysfs attributes ---- */

static ssize_t name_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%s\n", c2dev->name);
}
static DEVICE_ATTR_RO(name);

static ssize_t flash_blocks_num_show(struct device *dev,
				     struct device_attribute *attr, char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%d\n", c2dev->ops->blocks_num);
}
static DEVICE_ATTR_RO(flash_blocks_num);

static ssize_t flash_block_size_show(struct device *dev,
				     struct device_attribute *attr, char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%d\n", c2dev->ops->block_size);
}
static DEVICE_ATTR_RO(flash_block_size);

static ssize_t flash_size_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%u\n", c2port_flash_size(c2dev));
}
static DEVICE_ATTR_RO(flash_size);

static ssize_t access_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%d\n", c2dev->access);
}

static ssize_t access_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t count)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);
	struct c2port_board_ops *ops = c2dev->ops;
	int status;

	(void)attr;
	if (sscanf(buf, "%d", &status) != 1)
		return -EINVAL;

	mutex_lock(&c2dev->mutex);

	c2dev->access = !!status;

	/* Connecting: clock idle high first, then the lines, then let the
	 * data line float until a transaction drives it. */
	if (c2dev->access) {
		ops->set_clock(c2dev, 1);
		ops->set_access(c2dev, 1);
		ops->set_data_dir(c2dev, 1);
	} else {
		ops->set_access(c2dev, 0);
	}

	mutex_unlock(&c2dev->mutex);

	return count;
}
static DEVICE_ATTR_RW(access);

static ssize_t reset_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	(void)buf;
	if (!c2dev->access)
		return -EBUSY;

	mutex_lock(&c2dev->mutex);
	c2_reset_pulse(c2dev);
	c2dev->flash_access = 0;
	mutex_unlock(&c2dev->mutex);

	return count;
}
static DEVICE_ATTR_WO(reset);

static ssize_t show_chip_register(struct device *dev, u8 reg, char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);
	u8 data;
	int ret;

	if (!c2dev->access)
		return -EBUSY;

	mutex_lock(&c2dev->mutex);
	c2_address_write(c2dev, reg);
	ret = c2_data_read(c2dev, &data);
	mutex_unlock(&c2dev->mutex);

	if (ret < 0) {
		dev_err(dev, "cannot read from %s\n", c2dev->name);
		return ret;
	}

	return sprintf(buf, "%d\n", data);
}

static ssize_t dev_id_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	(void)attr;
	return show_chip_register(dev, C2PORT_DEVICEID, buf);
}
static DEVICE_ATTR_RO(dev_id);

static ssize_t rev_id_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	(void)attr;
	return show_chip_register(dev, C2PORT_REVID, buf);
}
static DEVICE_ATTR_RO(rev_id);

static ssize_t flash_access_show(struct device *dev,
				 struct device_attribute *attr, char *buf)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);

	(void)attr;
	return sprintf(buf, "%d\n", c2dev->flash_access);
}

/* Flash programming is enabled by writing 0x02 then 0x01 to the
 * programming control register. The port says it is enabled only once the
 * chip has taken both writes. */
static ssize_t flash_access_store(struct device *dev,
				  struct device_attribute *attr,
				  const char *buf, size_t count)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);
	int status;
	ssize_t ret = (ssize_t)count;

	(void)attr;
	if (sscanf(buf, "%d", &status) != 1)
		return -EINVAL;

	mutex_lock(&c2dev->mutex);

	if (!c2dev->access) {
		ret = -EBUSY;
		goto out;
	}

	if (!status) {
		c2dev->flash_access = 0;
		goto out;
	}

	c2_address_write(c2dev, C2PORT_FPCTL);
	ret = c2_data_write(c2dev, 0x02);
	if (ret == 0)
		ret = c2_data_write(c2dev, 0x01);
	if (ret < 0) {
		c2dev->flash_access = 0;
		goto out;
	}

	/* The chip needs 20ms before the first programming command. */
	mdelay(25);
	c2dev->flash_access = 1;
	ret = (ssize_t)count;

out:
	mutex_unlock(&c2dev->mutex);
	if (ret < 0)
		dev_err(dev, "cannot enable %s flash programming\n",
			c2dev->name);
	return ret;
}
static DEVICE_ATTR_RW(flash_access);

static ssize_t flash_erase_store(struct device *dev,
				 struct device_attribute *attr, const char *buf,
				 size_t count)
{
	struct c2port_device *c2dev = dev_get_drvdata(dev);
	ssize_t ret;

	(void)attr;
	(void)buf;
	if (!c2dev->access || !c2dev->flash_access)
		return -EBUSY;

	mutex_lock(&c2dev->mutex);
	ret = flash_erase_all(c2dev);
	mutex_unlock(&c2dev->mutex);

	if (ret < 0) {
		dev_err(dev, "cannot erase %s flash\n", c2dev->name);
		return ret;
	}

	return count;
}
static DEVICE_ATTR_WO(flash_erase);

/* One flash image transfer: needs the lines and programming, holds the
 * port's mutex, and logs a failure with the operation's name. */
static ssize_t flash_data_transfer(struct kobject *kobj, char *buffer,
				   loff_t offset, size_t count, bool write)
{
	struct device *dev = kobj_to_dev(kobj);
	struct c2port_device *c2dev = dev_get_drvdata(dev);
	ssize_t ret;

	if (!c2dev->access || !c2dev->flash_access)
		return -EBUSY;

	mutex_lock(&c2dev->mutex);
	if (write)
		ret = flash_write_block(c2dev, buffer, offset, count);
	else
		ret = flash_read_block(c2dev, buffer, offset, count);
	mutex_unlock(&c2dev->mutex);

	if (ret < 0)
		dev_err(dev, "cannot %s %s flash\n", write ? "write" : "read",
			c2dev->name);

	return ret;
}

static ssize_t flash_data_read(struct file *filp, struct kobject *kobj,
			       struct bin_attribute *attr, char *buffer,
			       loff_t offset, size_t count)
{
	(void)filp;
	(void)attr;
	return flash_data_transfer(kobj, buffer, offset, count, false);
}

static ssize_t flash_data_write(struct file *filp, struct kobject *kobj,
				struct bin_attribute *attr, char *buffer,
				loff_t offset, size_t count)
{
	(void)filp;
	(void)attr;
	return flash_data_transfer(kobj, buffer, offset, count, true);
}

/* Template of every port's flash image file; each port gets its own copy
 * with the size of its own flash. */
static const struct bin_attribute c2port_bin_attr_flash_data = {
	.attr = { .name = "flash_data", .mode = 0644 },
	.read = flash_data_read,
	.write = flash_data_write,
};

static struct attribute *c2port_attrs[] = {
	&dev_attr_name.attr,
	&dev_attr_flash_blocks_num.attr,
	&dev_attr_flash_block_size.attr,
	&dev_attr_flash_size.attr,
	&dev_attr_access.attr,
	&dev_attr_reset.attr,
	&dev_attr_dev_id.attr,
	&dev_attr_rev_id.attr,
	&dev_attr_flash_access.attr,
	&dev_attr_flash_erase.attr,
	NULL,
};

static const struct attribute_group c2port_group = {
	.attrs = c2port_attrs,
};

static const struct attribute_group *c2port_groups[] = {
	&c2port_group,
	NULL,
};

/* ---- Exported functions ---- */

struct c2port_device *c2port_device_register(const char *name,
					     struct c2port_board_ops *ops)
{
	struct c2port_port *port;
	struct c2port_device *c2dev;
	int ret;

	if (unlikely(!ops) ||
	    unlikely(!ops->set_access || !ops->set_data_dir || !ops->get_data ||
		     !ops->set_data || !ops->set_clock))
		return ERR_PTR(-EINVAL);

	port = kzalloc(sizeof(*port), GFP_KERNEL);
	if (unlikely(!port))
		return ERR_PTR(-ENOMEM);
	c2dev = &port->c2dev;

	idr_preload(GFP_KERNEL);
	spin_lock_irq(&c2port_idr_lock);
	ret = idr_alloc(&c2port_idr, c2dev, 0, 0, GFP_NOWAIT);
	spin_unlock_irq(&c2port_idr_lock);
	idr_preload_end();
	if (ret < 0)
		goto error_idr_alloc;
	c2dev->id = ret;

	/* Everything a sysfs call may touch is set before the device and
	 * its attributes appear. */
	strncpy(c2dev->name, name, C2PORT_NAME_LEN - 1);
	c2dev->name[C2PORT_NAME_LEN - 1] = '\0';
	c2dev->ops = ops;
	mutex_init(&c2dev->mutex);
	c2dev->access = c2dev->flash_access = 0;
	ops->set_access(c2dev, 0);

	port->flash_data = c2port_bin_attr_flash_data;
	port->flash_data.size = c2port_flash_size(c2dev);

	c2dev->dev = device_create(c2port_class, NULL, 0, c2dev, "c2port%d",
				   c2dev->id);
	if (IS_ERR(c2dev->dev)) {
		ret = (int)PTR_ERR(c2dev->dev);
		goto error_device_create;
	}

	ret = device_create_bin_file(c2dev->dev, &port->flash_data);
	if (ret < 0)
		goto error_bin_file;

	dev_info(c2dev->dev, "C2 port %s added\n", name);
	dev_info(c2dev->dev,
		 "%s flash has %d blocks x %d bytes (%d bytes total)\n", name,
		 ops->blocks_num, ops->block_size,
		 ops->blocks_num * ops->block_size);

	return c2dev;

error_bin_file:
	device_unregister(c2dev->dev);

error_device_create:
	mutex_destroy(&c2dev->mutex);
	spin_lock_irq(&c2port_idr_lock);
	idr_remove(&c2port_idr, c2dev->id);
	spin_unlock_irq(&c2port_idr_lock);

error_idr_alloc:
	kfree(port);

	return ERR_PTR(ret);
}
EXPORT_SYMBOL(c2port_device_register);

void c2port_device_unregister(struct c2port_device *c2dev)
{
	struct c2port_port *port;

	if (!c2dev)
		return;
	port = container_of(c2dev, struct c2port_port, c2dev);

	dev_info(c2dev->dev, "C2 port %s removed\n", c2dev->name);

	/* The port's own device, not the first of the class with its
	 * (shared, empty) device number. */
	device_remove_bin_file(c2dev->dev, &port->flash_data);
	device_unregister(c2dev->dev);

	spin_lock_irq(&c2port_idr_lock);
	idr_remove(&c2port_idr, c2dev->id);
	spin_unlock_irq(&c2port_idr_lock);

	mutex_destroy(&c2dev->mutex);
	kfree(port);
}
EXPORT_SYMBOL(c2port_device_unregister);

/* ---- Module ---- */

static int __init c2port_init(void)
{
	printk(KERN_INFO "Silicon Labs C2 port support v. " DRIVER_VERSION
			 "\n");

	c2port_class = class_create(THIS_MODULE, "c2port");
	if (IS_ERR(c2port_class)) {
		printk(KERN_ERR "c2port: failed to allocate class\n");
		return (int)PTR_ERR(c2port_class);
	}
	c2port_class->dev_groups = c2port_groups;

	return 0;
}

static void __exit c2port_exit(void)
{
	class_destroy(c2port_class);
	idr_destroy(&c2port_idr);
}

module_init(c2port_init);
module_exit(c2port_exit);

MODULE_DESCRIPTION("Silicon Labs C2 port support v. " DRIVER_VERSION);
MODULE_LICENSE("GPL");
