/*
 * Network devices, their operations, socket buffers, Ethernet helpers and
 * routing-netlink link kinds, as the network modules here use them.
 */
#ifndef KLAYER_NETDEVICE_H
#define KLAYER_NETDEVICE_H

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IFNAMSIZ 16
#define MAX_ADDR_LEN 32
#define ETH_ALEN 6
#define ETH_HLEN 14
/* Shortest frame on the wire without the frame check sequence: the 14-byte header plus 46 bytes of
   payload. */
#define ETH_ZLEN 60
#define ETH_DATA_LEN 1500
/* Header plus the largest payload, 14 + 1500 = 1514; the frame check sequence is not counted. */
#define ETH_FRAME_LEN 1514
#define ARPHRD_ETHER 1

/* Interface flags. */
#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MULTICAST 0x1000
/* Private flags. */
#define IFF_TX_SKB_SHARING 0x10000
#define IFF_LIVE_ADDR_CHANGE 0x100000

/* Feature bits. */
typedef u64 netdev_features_t;
/* Feature sets are masks combined with |. The ULL suffix keeps the shifts 64 bits wide, matching
   netdev_features_t. */
#define NETIF_F_SG (1ULL << 0)
#define NETIF_F_HW_CSUM (1ULL << 3)
#define NETIF_F_HIGHDMA (1ULL << 5)
#define NETIF_F_FRAGLIST (1ULL << 6)
#define NETIF_F_LLTX (1ULL << 12)
#define NETIF_F_TSO (1ULL << 16)

/* How the hardware address was assigned. */
#define NET_ADDR_PERM 0
#define NET_ADDR_RANDOM 1
#define NET_ADDR_SET 3

/* With NETDEV_TX_OK the driver has taken over the packet, even if it then drops it. A driver that
   returns NETDEV_TX_BUSY must not have freed it, because the caller still owns it. */
typedef enum {
	NETDEV_TX_OK = 0x00,
	NETDEV_TX_BUSY = 0x10
} netdev_tx_t;

#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3

struct net_device;

/* By the usual socket buffer convention the packet bytes run from data to head + tail, and the
   buffer ends at head + end. Here data is a pointer while tail and end are offsets: after
   reserving 2 bytes and putting 60, data is head + 2, tail is 62 and len is 60. */
struct sk_buff {
	struct sk_buff *next;
	struct net_device *dev;
	unsigned int len;
	__be16 protocol;
	unsigned char pkt_type;
	bool tx_timestamped;
	unsigned char *head;
	unsigned char *data;
	unsigned int tail; /* offsets from head */
	unsigned int end;
};

struct sk_buff *alloc_skb(unsigned int size, gfp_t gfp);
struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length);
struct sk_buff *dev_alloc_skb(unsigned int length);
void kfree_skb(struct sk_buff *skb);
/* The kernel's separate release calls for different contexts share one function here. Whichever is
   used, the packet must not be touched afterwards. */
#define dev_kfree_skb(skb) kfree_skb(skb)
#define dev_kfree_skb_any(skb) kfree_skb(skb)
#define consume_skb(skb) kfree_skb(skb)
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_reserve(struct sk_buff *skb, int len);
/* Reads no clock. The flag only records that the driver passed the packet through this hook before
   handing it to the hardware. */
static inline void skb_tx_timestamp(struct sk_buff *skb)
{
	skb->tx_timestamped = true;
}

struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped;
	unsigned long multicast, collisions;
	unsigned long rx_length_errors, rx_over_errors, rx_crc_errors;
	unsigned long rx_frame_errors, rx_fifo_errors, rx_missed_errors;
	unsigned long tx_aborted_errors, tx_carrier_errors, tx_fifo_errors;
	unsigned long tx_heartbeat_errors, tx_window_errors;
};

/* Same counters as net_device_stats but 64 bits wide on every platform, where unsigned long may be
   32 bits. */
struct rtnl_link_stats64 {
	u64 rx_packets, tx_packets, rx_bytes, tx_bytes;
	u64 rx_errors, tx_errors, rx_dropped, tx_dropped;
	u64 multicast, collisions;
	u64 rx_length_errors, rx_over_errors, rx_crc_errors;
	u64 rx_frame_errors, rx_fifo_errors, rx_missed_errors;
	u64 tx_aborted_errors, tx_carrier_errors, tx_fifo_errors;
	u64 tx_heartbeat_errors, tx_window_errors;
};

/* A driver points net_device.netdev_ops at such a table. Several devices can share one, so state
   that belongs to a single device goes in its netdev_priv area. */
struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb,
				      struct net_device *dev);
	void (*ndo_set_rx_mode)(struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	void (*ndo_tx_timeout)(struct net_device *dev);
	struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
	/* The caller supplies the storage, so a driver can sum its counters into it without keeping a
	   second copy. */
	struct rtnl_link_stats64 *(*ndo_get_stats64)(
		struct net_device *dev, struct rtnl_link_stats64 *storage);
	int (*ndo_change_carrier)(struct net_device *dev, bool new_carrier);
	void (*ndo_poll_controller)(struct net_device *dev);
};

struct netdev_hw_addr {
	struct list_head list;
	unsigned char addr[MAX_ADDR_LEN];
};

/* The count has to be kept in step with the list: netdev_mc_count and netdev_mc_empty read only
   the count, while netdev_for_each_mc_addr walks only the list. */
struct netdev_hw_addr_list {
	struct list_head list;
	int count;
};

struct rtnl_link_ops;
struct pcpu_dstats;

struct net_device {
	char name[IFNAMSIZ];
	unsigned int flags;
	unsigned int priv_flags;
	netdev_features_t features;
	netdev_features_t hw_features;
	unsigned int mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned char addr_len;
	unsigned char addr_assign_type;
	unsigned char dev_addr[MAX_ADDR_LEN];
	unsigned char broadcast[MAX_ADDR_LEN];
	unsigned long tx_queue_len;
	int watchdog_timeo;
	unsigned long trans_start;
	int irq;
	unsigned long base_addr;
	unsigned char if_port;
	struct net_device_stats stats;
	const struct net_device_ops *netdev_ops;
	const struct rtnl_link_ops *rtnl_link_ops;
	void (*destructor)(struct net_device *dev);
	struct netdev_hw_addr_list mc;
	/* Both members occupy the same memory, so a driver may use one or the other; storing ml_priv
	   overwrites dstats. */
	union {
		void *ml_priv;
		struct pcpu_dstats *dstats;
	};
	unsigned int num_tx_queues;
	unsigned int num_rx_queues;
	int ifindex;
	/* Layer state: registration, running, queue and carrier. */
	bool registered;
	/* netif_running reads this field and not IFF_UP in flags, so the two have to be changed
	   together. */
	bool running;
	bool queue_stopped;
	bool carrier_ok;
	unsigned int queue_wakes;
	struct list_head dev_list;
};

/* The private area follows the device structure, rounded up to a multiple of 32: a structure of
   1000 bytes would put it at (1000 + 31) & ~31 = 1024. The device must therefore come from an
   allocator that reserves this padding as well as the private size. */
static inline void *netdev_priv(const struct net_device *dev)
{
	return (char *)dev + ((sizeof(struct net_device) + 31) & ~(size_t)31);
}

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    void (*setup)(struct net_device *dev),
				    unsigned int txqs, unsigned int rxqs);
/* Shorthand for a device with one transmit and one receive queue. */
#define alloc_netdev(sizeof_priv, name, setup) \
	alloc_netdev_mqs(sizeof_priv, name, setup, 1, 1)
void free_netdev(struct net_device *dev);
/* By kernel convention this form takes the rtnl lock itself, while register_netdevice expects the
   caller to hold it already. The two unregister functions differ in the same way. */
int register_netdev(struct net_device *dev);
int register_netdevice(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
void unregister_netdevice(struct net_device *dev);
/* The list head is dropped, so devices are unregistered one at a time instead of being gathered
   for a batch. */
#define unregister_netdevice_queue(dev, head) unregister_netdevice(dev)

static inline bool netif_running(const struct net_device *dev)
{
	return dev->running;
}
static inline void netif_start_queue(struct net_device *dev)
{
	dev->queue_stopped = false;
}
static inline void netif_stop_queue(struct net_device *dev)
{
	dev->queue_stopped = true;
}
/* Unlike netif_start_queue this also counts the call, even when the queue was not stopped, so
   queue_wakes is a number of calls and not of state changes. */
static inline void netif_wake_queue(struct net_device *dev)
{
	dev->queue_stopped = false;
	dev->queue_wakes++;
}
static inline bool netif_queue_stopped(const struct net_device *dev)
{
	return dev->queue_stopped;
}
static inline void netif_carrier_on(struct net_device *dev)
{
	dev->carrier_ok = true;
}
/* Changes the flag alone; the transmit queue keeps its state, and a driver that wants it stopped
   must do that separately. */
static inline void netif_carrier_off(struct net_device *dev)
{
	dev->carrier_ok = false;
}
static inline bool netif_carrier_ok(const struct net_device *dev)
{
	return dev->carrier_ok;
}
/* Hands a received packet to the stack (the layer keeps it for the test). */
int netif_rx(struct sk_buff *skb);

static inline int netdev_mc_count(const struct net_device *dev)
{
	return dev->mc.count;
}
static inline bool netdev_mc_empty(const struct net_device *dev)
{
	return dev->mc.count == 0;
}
#ifndef __cplusplus
/* The loop step reads the link inside ha, so the current entry must not be removed or freed in the
   body. */
#define netdev_for_each_mc_addr(ha, dev) \
	list_for_each_entry(ha, &(dev)->mc.list, list)
#endif

void netdev_printk(const char *level, const struct net_device *dev,
		   const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* The ## before __VA_ARGS__ removes the preceding comma when there are no arguments, so a plain
   message compiles too. */
#define netdev_err(dev, fmt, ...) \
	netdev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define netdev_warn(dev, fmt, ...) \
	netdev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define netdev_notice(dev, fmt, ...) \
	netdev_printk(KERN_NOTICE, dev, fmt, ##__VA_ARGS__)
#define netdev_info(dev, fmt, ...) \
	netdev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
#define netdev_dbg(dev, fmt, ...) \
	netdev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__)

/* ---- Ethernet ---- */
void ether_setup(struct net_device *dev);
int eth_mac_addr(struct net_device *dev, void *addr);
int eth_validate_addr(struct net_device *dev);
int eth_change_mtu(struct net_device *dev, int new_mtu);
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
void eth_random_addr(u8 *addr);
void eth_hw_addr_random(struct net_device *dev);

static inline bool is_zero_ether_addr(const u8 *addr)
{
	return !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]);
}
/* The group bit is the lowest bit of the first byte: 01:00:5e:00:00:01 has it set,
   02:00:00:00:00:01 does not. Broadcast, ff in each byte, counts as multicast too. */
static inline bool is_multicast_ether_addr(const u8 *addr)
{
	return addr[0] & 0x01;
}
/* The AND of the six bytes is 0xff only when each of them is 0xff. */
static inline bool is_broadcast_ether_addr(const u8 *addr)
{
	return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) ==
	       0xff;
}
/* Accepts an address that can belong to one station. Broadcast needs no test of its own because
   the multicast test already rejects it. */
static inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}
/* Note the swapped order: the macros take the length first, crc32_le takes the data first. The CRC
   starts from all ones and is not inverted at the end; ether_crc also reverses the bits of the
   result. */
#define ether_crc_le(length, data) crc32_le(~0u, data, length)
#define ether_crc(length, data) bitrev32(crc32_le(~0u, data, length))

/* Layout behind the void pointer given to the address setters: the hardware address begins at
   sa_data, so an Ethernet address fills sa_data[0] to sa_data[5]. */
struct sockaddr_klayer {
	unsigned short sa_family;
	unsigned char sa_data[14];
};

/* ---- Routing netlink ---- */
void rtnl_lock(void);
void rtnl_unlock(void);
bool rtnl_is_locked_by_me(void);
/* Warns and carries on; it neither takes the lock nor stops the caller. */
#define ASSERT_RTNL() WARN_ON(!rtnl_is_locked_by_me())

/* The length field counts this header plus the payload: a 6-byte hardware address is stored with
   nla_len 10, and the nla_len function gives back 6. */
struct nlattr {
	u16 nla_len;
	u16 nla_type;
};
#define NLA_HDRLEN 4
static inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}
static inline void *nla_data(const struct nlattr *nla)
{
	return (char *)nla + NLA_HDRLEN;
}

/* These values index the tb array of the link callbacks, so that array needs IFLA_MAX + 1 = 5
   slots. An attribute that was not sent has a null slot by netlink convention. */
enum {
	IFLA_UNSPEC,
	IFLA_ADDRESS,
	IFLA_BROADCAST,
	IFLA_IFNAME,
	IFLA_MTU,
	IFLA_MAX = IFLA_MTU
};

/* The list member links the structure itself into the set of kinds, so it must stay in memory
   until it is unregistered. */
struct rtnl_link_ops {
	struct list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	int maxtype;
	int (*validate)(struct nlattr *tb[], struct nlattr *data[]);
	int (*newlink)(struct net_device *dev, struct nlattr *tb[],
		       struct nlattr *data[]);
	void (*dellink)(struct net_device *dev, struct list_head *head);
};

/* By kernel convention this takes the rtnl lock, and the form with leading underscores is for
   callers that already hold it, such as a module registering a kind and its devices in one step. */
int rtnl_link_register(struct rtnl_link_ops *ops);
int __rtnl_link_register(struct rtnl_link_ops *ops);
void rtnl_link_unregister(struct rtnl_link_ops *ops);
void __rtnl_link_unregister(struct rtnl_link_ops *ops);

/* ---- What user space and the stack do, for tests ---- */
struct net_device *klayer_netdev_get(const char *name);
int klayer_netdev_count(void);
/* Creates a link of a kind as a netlink request would, loading the module
 * of the kind through its "rtnl-link-<kind>" alias when needed. ifname may
 * be null (the kind's "<kind>%d"); addr may be null (no address attribute). */
int klayer_rtnl_newlink(const char *kind, const char *ifname,
			const unsigned char *addr, int addr_len);
int klayer_rtnl_dellink(const char *ifname);
int dev_open(struct net_device *dev);
int dev_close(struct net_device *dev);
/* Runs the device's transmit as the queueing layer does: a stopped queue
 * returns busy without calling it; busy leaves the packet with the caller. */
netdev_tx_t klayer_xmit(struct net_device *dev, struct sk_buff *skb);
struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev,
					struct rtnl_link_stats64 *storage);
int dev_mc_add(struct net_device *dev, const unsigned char *addr);
int dev_set_promiscuity(struct net_device *dev, int inc);
int dev_set_allmulti(struct net_device *dev, int inc);
int dev_change_carrier(struct net_device *dev, bool new_carrier);
struct sk_buff *klayer_skb_from(const void *data, unsigned int len);
/* Received packets handed to netif_rx, oldest first; null when none. */
struct sk_buff *klayer_rx_pop(void);

#ifdef __cplusplus
}
#endif

#endif
