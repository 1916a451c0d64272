/* Network devices, socket buffers, Ethernet helpers and link kinds. */
#include "klayer/netdevice.h"
#include "klayer/sim.h"
#include "layer_internal.h"

#include <stdio.h>
#include <stdlib.h>

/* ---- The routing-netlink lock ---- */

static pthread_mutex_t rtnl_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
/* A pthread mutex can't be asked who owns it, so each thread keeps its own note of holding the
   lock; rtnl_is_locked_by_me reads only this copy. */
static __thread bool rtnl_held;

/* The lock isn't recursive. The error-checking mutex returns an error when its owner takes it
   again, and that ends in klayer_bug rather than a deadlock, so code already under the lock must
   call the register_netdevice and unregister_netdevice forms. */
void rtnl_lock(void)
{
	if (pthread_mutex_lock(&rtnl_mutex) != 0)
		klayer_bug(__FILE__, __LINE__, "rtnl taken twice");
	rtnl_held = true;
}

void rtnl_unlock(void)
{
	rtnl_held = false;
	if (pthread_mutex_unlock(&rtnl_mutex) != 0)
		klayer_bug(__FILE__, __LINE__, "rtnl not held");
}

bool rtnl_is_locked_by_me(void)
{
	return rtnl_held;
}

/* ---- Socket buffers ---- */

struct sk_buff *alloc_skb(unsigned int size, gfp_t gfp)
{
	struct sk_buff *skb = kzalloc(sizeof *skb, gfp);
	if (!skb)
		return NULL;
	/* A zero size still allocates one byte, so a NULL head can only mean that allocation failed;
	   end stays 0 and nothing can be put in the buffer. */
	skb->head = kmalloc(size ? size : 1, gfp);
	if (!skb->head) {
		kfree(skb);
		return NULL;
	}
	skb->data = skb->head;
	/* head stays fixed for kfree while data moves. tail and end are offsets from head, not
	   pointers, and kzalloc has left tail and len at 0. */
	skb->end = size;
	return skb;
}

struct sk_buff *dev_alloc_skb(unsigned int length)
{
	return alloc_skb(length, GFP_ATOMIC);
}

struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length)
{
	struct sk_buff *skb = alloc_skb(length, GFP_ATOMIC);
	if (skb)
		skb->dev = dev;
	return skb;
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb)
		return;
	kfree(skb->head);
	kfree(skb);
}

/* Appends len bytes and returns where they start, for the caller to fill. With tail 14, len 14 and
   end 64, putting 20 returns head + 14 and leaves tail and len at 34; going past end is a BUG. */
unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *at = skb->head + skb->tail;
	BUG_ON(skb->tail + len > skb->end);
	skb->tail += len;
	skb->len += len;
	return at;
}

/* Drops len bytes from the front without moving memory. Asking for more than the buffer holds
   returns NULL and changes nothing. */
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return NULL;
	skb->len -= len;
	skb->data += len;
	return skb->data;
}

void skb_reserve(struct sk_buff *skb, int len)
{
	/* Headroom can only be made while the buffer is empty, because data and tail move together and
	   bytes already stored would be left behind. */
	BUG_ON(skb->len != 0 || skb->tail + (unsigned int)len > skb->end);
	skb->data += len;
	skb->tail += (unsigned int)len;
}

struct sk_buff *klayer_skb_from(const void *data, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(len, GFP_KERNEL);
	if (skb)
		memcpy(skb_put(skb, len), data, len);
	return skb;
}

/* rx_tail points at the link to fill next: rx_head itself when the queue is empty, otherwise the
   last buffer's next field. Appending therefore needs no empty case. */
static struct sk_buff *rx_head, **rx_tail = &rx_head;
static pthread_mutex_t rx_lock = PTHREAD_MUTEX_INITIALIZER;

int netif_rx(struct sk_buff *skb)
{
	pthread_mutex_lock(&rx_lock);
	skb->next = NULL;
	*rx_tail = skb;
	rx_tail = &skb->next;
	pthread_mutex_unlock(&rx_lock);
	return 0;
}

struct sk_buff *klayer_rx_pop(void)
{
	pthread_mutex_lock(&rx_lock);
	struct sk_buff *skb = rx_head;
	if (skb) {
		rx_head = skb->next;
		/* Once the last buffer leaves, rx_tail still points into it. It must go back to rx_head,
		   or the next netif_rx would write into a buffer the caller may have freed. */
		if (!rx_head)
			rx_tail = &rx_head;
		skb->next = NULL;
	}
	pthread_mutex_unlock(&rx_lock);
	return skb;
}

/* ---- Devices ---- */

static LIST_HEAD(dev_base);
static int next_ifindex = 1;

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    void (*setup)(struct net_device *dev),
				    unsigned int txqs, unsigned int rxqs)
{
	if (sizeof_priv < 0 || txqs < 1 || rxqs < 1 || strlen(name) >= IFNAMSIZ)
		return NULL;
	/* The private area follows the structure, whose size is rounded up to 32 so that the area is
	   aligned as well: a structure of 100 bytes would put it at offset 128. */
	size_t size = ALIGN(sizeof(struct net_device), (size_t)32) +
		      (size_t)sizeof_priv;
	struct net_device *dev = klayer_alloc_aligned(size, 32, true);
	if (!dev)
		return NULL;
	strcpy(dev->name, name);
	dev->num_tx_queues = txqs;
	dev->num_rx_queues = rxqs;
	INIT_LIST_HEAD(&dev->mc.list);
	INIT_LIST_HEAD(&dev->dev_list);
	/* setup runs last, on a zeroed device whose name, queue counts and lists are ready, so it may
	   override them. The device is not yet registered or findable by name. */
	setup(dev);
	return dev;
}

static void mc_list_flush(struct net_device *dev)
{
	while (!list_empty(&dev->mc.list)) {
		struct netdev_hw_addr *ha = list_entry(
			dev->mc.list.next, struct netdev_hw_addr, list);
		list_del(&ha->list);
		kfree(ha);
	}
	dev->mc.count = 0;
}

void free_netdev(struct net_device *dev)
{
	if (!dev)
		return;
	/* A registered device is still linked in dev_base, so freeing it would leave the list pointing
	   at freed memory. Unregister first. */
	BUG_ON(dev->registered);
	mc_list_flush(dev);
	kfree(dev);
}

struct net_device *klayer_netdev_get(const char *name)
{
	struct net_device *dev;
	list_for_each_entry(dev, &dev_base,
			    dev_list) if (strcmp(dev->name, name) ==
					  0) return dev;
	return NULL;
}

int klayer_netdev_count(void)
{
	int n = 0;
	struct net_device *dev;
	list_for_each_entry(dev, &dev_base, dev_list) n++;
	return n;
}

/* Fills a "%d" name pattern with the lowest number not in use. */
static int dev_alloc_name(struct net_device *dev)
{
	const char *pct = strchr(dev->name, '%');
	/* A plain name is used as it stands, and is refused with -EEXIST if a registered device has
	   it. */
	if (!pct)
		return klayer_netdev_get(dev->name) ? -EEXIST : 0;
	/* The name becomes a printf format below, so exactly one conversion, "%d", is let through; a
	   second '%' would make snprintf read an argument that was not passed. */
	if (pct[1] != 'd' || strchr(pct + 2, '%'))
		return -EINVAL;
	char pattern[IFNAMSIZ];
	strcpy(pattern, dev->name);
	for (int i = 0; i < 32768; i++) {
		/* The buffer is longer than a device name so that a result that is too long shows up in
		   the length check instead of being cut short. If "x0" and "x2" are registered, the
		   pattern "x%d" gives "x1". */
		char name[IFNAMSIZ + 8];
		snprintf(name, sizeof name, pattern, i);
		if (strlen(name) >= IFNAMSIZ)
			return -ENFILE;
		if (!klayer_netdev_get(name)) {
			strcpy(dev->name, name);
			return 0;
		}
	}
	return -ENFILE;
}

int register_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	BUG_ON(dev->registered);
	int err = dev_alloc_name(dev);
	if (err)
		return err;
	/* ndo_init runs once the name is final but before the device has an index or is listed. If it
	   fails, the device stays unregistered and still belongs to the caller. */
	if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
		err = dev->netdev_ops->ndo_init(dev);
		if (err)
			return err;
	}
	dev->ifindex = next_ifindex++;
	dev->registered = true;
	dev->carrier_ok = true;
	list_add_tail(&dev->dev_list, &dev_base);
	return 0;
}

int register_netdev(struct net_device *dev)
{
	rtnl_lock();
	int err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}

static int dev_close_locked(struct net_device *dev)
{
	if (!dev->running)
		return 0;
	int err = 0;
	if (dev->netdev_ops && dev->netdev_ops->ndo_stop)
		err = dev->netdev_ops->ndo_stop(dev);
	/* The device counts as down even when ndo_stop reports an error; the error is only passed
	   back. */
	dev->running = false;
	dev->flags &= ~IFF_UP;
	return err;
}

/* Unregistration ends with the device's destructor, where it has one
 * (devices that free themselves); otherwise its owner frees it. */
void unregister_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	BUG_ON(!dev->registered);
	/* The order matters: the device is stopped while still registered, then ndo_uninit runs, then
	   it leaves the list. */
	dev_close_locked(dev);
	if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	list_del(&dev->dev_list);
	dev->registered = false;
	/* The destructor may free the device, so nothing may touch dev after this call. */
	if (dev->destructor)
		dev->destructor(dev);
}

void unregister_netdev(struct net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}

static void set_rx_mode(struct net_device *dev)
{
	if (dev->running && dev->netdev_ops && dev->netdev_ops->ndo_set_rx_mode)
		dev->netdev_ops->ndo_set_rx_mode(dev);
}

int dev_open(struct net_device *dev)
{
	rtnl_lock();
	int err = 0;
	if (!dev->running) {
		const struct net_device_ops *ops = dev->netdev_ops;
		if (ops && ops->ndo_validate_addr)
			err = ops->ndo_validate_addr(dev);
		if (!err) {
			/* running is set before ndo_open, so the driver already sees its device as running,
			   and is taken back if the open fails. IFF_UP and the receive mode follow only on
			   success. Opening a running device does nothing and returns 0. */
			dev->running = true;
			if (ops && ops->ndo_open)
				err = ops->ndo_open(dev);
			if (err) {
				dev->running = false;
			} else {
				dev->flags |= IFF_UP;
				set_rx_mode(dev);
			}
		}
	}
	rtnl_unlock();
	return err;
}

int dev_close(struct net_device *dev)
{
	rtnl_lock();
	int err = dev_close_locked(dev);
	rtnl_unlock();
	return err;
}

netdev_tx_t klayer_xmit(struct net_device *dev, struct sk_buff *skb)
{
	if (dev->queue_stopped && dev->running)
		return NETDEV_TX_BUSY;
	/* skb->dev is set before the hand-over because the driver may free the buffer; afterwards only
	   dev is used. A BUSY return from the check above leaves the buffer untouched. */
	skb->dev = dev;
	netdev_tx_t rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
	if (rc == NETDEV_TX_OK)
		dev->trans_start = jiffies;
	return rc;
}

struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev,
					struct rtnl_link_stats64 *storage)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	memset(storage, 0, sizeof *storage);
	/* The driver's 64-bit counters come first, then its older record, then the counters kept in
	   the device itself. */
	if (ops && ops->ndo_get_stats64)
		return ops->ndo_get_stats64(dev, storage);
	const struct net_device_stats *s = ops && ops->ndo_get_stats ?
						   ops->ndo_get_stats(dev) :
						   &dev->stats;
	/* Both records list the same counters in the same order. */
	const unsigned long *from = (const unsigned long *)s;
	u64 *to = (u64 *)storage;
	/* Copied field by field rather than with memcpy, because unsigned long may be narrower than
	   u64. */
	for (size_t i = 0; i < sizeof *s / sizeof(unsigned long); i++)
		to[i] = from[i];
	return storage;
}

int dev_mc_add(struct net_device *dev, const unsigned char *addr)
{
	struct netdev_hw_addr *ha = kzalloc(sizeof *ha, GFP_ATOMIC);
	if (!ha)
		return -ENOMEM;
	/* Copies addr_len bytes, so the device's setup must have set that length first. Addresses are
	   not compared, so adding the same one twice makes two entries and counts two. */
	memcpy(ha->addr, addr, dev->addr_len);
	list_add_tail(&ha->list, &dev->mc.list);
	dev->mc.count++;
	set_rx_mode(dev);
	return 0;
}

/* Only the sign of inc matters: positive sets the flag, negative clears it, zero leaves it. The
   driver is told through set_rx_mode in each case, provided the device is running. */
static int change_flag(struct net_device *dev, unsigned int flag, int inc)
{
	if (inc > 0)
		dev->flags |= flag;
	else if (inc < 0)
		dev->flags &= ~flag;
	set_rx_mode(dev);
	return 0;
}

int dev_set_promiscuity(struct net_device *dev, int inc)
{
	return change_flag(dev, IFF_PROMISC, inc);
}
int dev_set_allmulti(struct net_device *dev, int inc)
{
	return change_flag(dev, IFF_ALLMULTI, inc);
}

int dev_change_carrier(struct net_device *dev, bool new_carrier)
{
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_change_carrier)
		return -EOPNOTSUPP;
	return dev->netdev_ops->ndo_change_carrier(dev, new_carrier);
}

void netdev_printk(const char *level, const struct net_device *dev,
		   const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	klayer_log_prefixed(level, dev ? dev->name : "(NULL net_device)", fmt,
			    ap);
	va_end(ap);
}

/* ---- Ethernet ---- */

void ether_setup(struct net_device *dev)
{
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}

int eth_mac_addr(struct net_device *dev, void *p)
{
	const struct sockaddr_klayer *addr = p;
	/* A running device refuses a new address with -EBUSY unless its driver has set
	   IFF_LIVE_ADDR_CHANGE. */
	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr(addr->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
	dev->addr_assign_type = NET_ADDR_SET;
	return 0;
}

int eth_validate_addr(struct net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

int eth_change_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu < 68 || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = (unsigned int)new_mtu;
	return 0;
}

/* Classifies a received frame by its destination, then strips the Ethernet header so that data
   points at the payload. The result stays in network byte order. A frame shorter than the header
   returns 0 and keeps its data and pkt_type. */
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	const unsigned char *dest = skb->data;
	skb->dev = dev;
	if (skb->len < ETH_HLEN)
		return 0;
	/* Broadcast is also a multicast address, so it is told apart inside this branch. */
	if (is_multicast_ether_addr(dest))
		skb->pkt_type = is_broadcast_ether_addr(dest) ?
					PACKET_BROADCAST :
					PACKET_MULTICAST;
	else if (memcmp(dest, dev->dev_addr, ETH_ALEN) != 0)
		skb->pkt_type = PACKET_OTHERHOST;
	else
		skb->pkt_type = PACKET_HOST;
	__be16 proto;
	/* The type field follows the two 6-byte addresses, at offset 12. It must be read before the
	   pull moves data past it, and memcpy avoids an unaligned load. */
	memcpy(&proto, skb->data + 12, sizeof proto);
	skb_pull(skb, ETH_HLEN);
	return proto;
}

void eth_random_addr(u8 *addr)
{
	get_random_bytes(addr, ETH_ALEN);
	/* A first byte of 0x01 becomes 0x00 here and 0x02 after the next line. */
	addr[0] &= 0xfe; /* not multicast */
	addr[0] |= 0x02; /* locally administered */
}

void eth_hw_addr_random(struct net_device *dev)
{
	dev->addr_assign_type = NET_ADDR_RANDOM;
	eth_random_addr(dev->dev_addr);
}

/* ---- Link kinds ---- */

static LIST_HEAD(link_ops);

static struct rtnl_link_ops *link_ops_find(const char *kind)
{
	struct rtnl_link_ops *ops;
	list_for_each_entry(ops, &link_ops,
			    list) if (strcmp(ops->kind, kind) == 0) return ops;
	return NULL;
}

int __rtnl_link_register(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	if (link_ops_find(ops->kind))
		return -EEXIST;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}

int rtnl_link_register(struct rtnl_link_ops *ops)
{
	rtnl_lock();
	int err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}

/* Removing a kind deletes every device of it. */
void __rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	struct net_device *dev, *next;
	/* The safe form fetches the next device beforehand, since the body unlinks the current one and
	   may free it. */
	list_for_each_entry_safe(dev, next, &dev_base, dev_list)
	{
		if (dev->rtnl_link_ops != ops)
			continue;
		if (ops->dellink)
			ops->dellink(dev, NULL);
		else
			unregister_netdevice(dev);
	}
	list_del(&ops->list);
}

void rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}

int klayer_rtnl_newlink(const char *kind, const char *ifname,
			const unsigned char *addr, int addr_len)
{
	rtnl_lock();
	struct rtnl_link_ops *ops = link_ops_find(kind);
	if (!ops) {
		/* The lock is dropped while the module loads, because its init may call
		   rtnl_link_register, which takes the same lock. The kind is then looked up again, as the
		   table may have changed meanwhile. */
		rtnl_unlock();
		request_module("rtnl-link-%s", kind);
		rtnl_lock();
		ops = link_ops_find(kind);
	}
	if (!ops) {
		rtnl_unlock();
		return -EOPNOTSUPP;
	}

	struct nlattr *tb[IFLA_MAX + 1] = { 0 };
	union {
		struct nlattr nla;
		unsigned char bytes[NLA_HDRLEN + MAX_ADDR_LEN];
	} addr_attr;
	int err = 0;
	if (addr) {
		if (addr_len < 0 || addr_len > MAX_ADDR_LEN) {
			rtnl_unlock();
			return -EINVAL;
		}
		/* Builds the one attribute that a netlink request would carry, header first and address
		   after it. Without addr the slot stays NULL, so the kind's callbacks can tell that none
		   was given. */
		addr_attr.nla.nla_len = (u16)(NLA_HDRLEN + addr_len);
		addr_attr.nla.nla_type = IFLA_ADDRESS;
		memcpy(addr_attr.bytes + NLA_HDRLEN, addr, (size_t)addr_len);
		tb[IFLA_ADDRESS] = &addr_attr.nla;
	}
	if (ops->validate)
		err = ops->validate(tb, NULL);
	if (err) {
		rtnl_unlock();
		return err;
	}

	char pattern[IFNAMSIZ + 8];
	if (ifname)
		snprintf(pattern, sizeof pattern, "%s", ifname);
	else
		snprintf(pattern, sizeof pattern, "%s%%d", kind);
	/* The buffer has 8 spare bytes, so a name that is too long still measures as such after
	   snprintf has cut it. With no ifname, a kind "foo" gives the pattern "foo%d", which
	   registration numbers. */
	if (strlen(pattern) >= IFNAMSIZ) {
		rtnl_unlock();
		return -EINVAL;
	}
	struct net_device *dev =
		alloc_netdev((int)ops->priv_size, pattern, ops->setup);
	if (!dev) {
		rtnl_unlock();
		return -ENOMEM;
	}
	if (addr) {
		memcpy(dev->dev_addr, addr, (size_t)addr_len);
		dev->addr_assign_type = NET_ADDR_SET;
	}
	dev->rtnl_link_ops = ops;
	/* A kind's own newlink must do the registering; without one it is done here. On failure the
	   device is freed below, so it must not be left registered. */
	err = ops->newlink ? ops->newlink(dev, tb, NULL) :
			     register_netdevice(dev);
	if (err)
		free_netdev(dev);
	rtnl_unlock();
	return err;
}

int klayer_rtnl_dellink(const char *ifname)
{
	rtnl_lock();
	struct net_device *dev = klayer_netdev_get(ifname);
	int err = 0;
	if (!dev)
		err = -ENODEV;
	else if (!dev->rtnl_link_ops)
		err = -EOPNOTSUPP;
	else if (dev->rtnl_link_ops->dellink)
		dev->rtnl_link_ops->dellink(dev, NULL);
	else
		unregister_netdevice(dev);
	rtnl_unlock();
	return err;
}
