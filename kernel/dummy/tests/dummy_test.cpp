// The dummy module loaded through the kernel layer: interfaces made at load
// and through the link kind, address checks, counting and dropping packets.
#include "klayer/netdevice.h"
#include "klayer/sim.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

// These tests drive the dummy module from outside, through the simulated kernel layer. A test
// loads the module by name with a parameter string, or lets a link request load it, then looks
// interfaces up by name and checks their fields, counters or error codes. The lookups need a
// successful load first, since loading is what creates the interfaces. The fixture resets the
// layer before a test, and afterwards unloads the module if it is still loaded and checks that no
// interface or allocation remains.
class Dummy : public ::testing::Test {
    protected:
	void SetUp() override
	{
		klayer_reset();
		// Taken after the reset and before any load, so TearDown compares against the state
		// without the module.
		baseline_ = klayer_alloc_outstanding();
	}
	void TearDown() override
	{
		// A test may end with the module loaded or not. Unloading has to come before the two
		// checks below, because live interfaces and their counters would be reported as leaks.
		if (klayer_module_loaded("dummy")) {
			EXPECT_EQ(0, klayer_module_unload("dummy"));
		}
		EXPECT_EQ(0, klayer_netdev_count());
		EXPECT_EQ(baseline_, klayer_alloc_outstanding())
			<< "module left memory behind";
	}
	long baseline_ = 0;
};

// Passes one frame to the device. dummy_xmit reads only the length and frees the buffer, so it
// must not be freed here. A failing ASSERT leaves this helper only; the calling test carries on.
void send(net_device *dev, unsigned int bytes)
{
	std::vector<unsigned char> frame(bytes, 0x42);
	sk_buff *skb = klayer_skb_from(frame.data(), bytes);
	ASSERT_NE(nullptr, skb);
	ASSERT_EQ(NETDEV_TX_OK, klayer_xmit(dev, skb));
}

TEST_F(Dummy, ModuleInformationAndParameter)
{
	EXPECT_STREQ("GPL", klayer_module_info("dummy", "license"));
	EXPECT_STREQ("rtnl-link-dummy", klayer_module_info("dummy", "alias"));
	// MODULE_PARM_DESC joins the parameter name, a colon and the description into this one string.
	EXPECT_STREQ("numdummies:Number of dummy pseudo devices",
		     klayer_module_info("dummy", "parm"));
	EXPECT_EQ(0, klayer_module_param_perm("dummy", "numdummies"));
}

TEST_F(Dummy, NumdummiesSetsHowManyInterfacesLoadCreates)
{
	struct Case {
		const char *params;
		std::vector<std::string> names;
	} cases[] = {
		{ nullptr, { "dummy0" } },
		{ "numdummies=0", {} },
		{ "numdummies=3", { "dummy0", "dummy1", "dummy2" } },
	};
	for (const Case &c : cases) {
		// dummy_init_module calls cond_resched once per pass of its creation loop, so the counter
		// must grow by the number of interfaces: 3 for "numdummies=3", 0 for "numdummies=0".
		int yields = klayer_cond_resched_count();
		ASSERT_EQ(0, klayer_module_load("dummy", c.params));
		EXPECT_EQ((int)c.names.size(), klayer_netdev_count());
		EXPECT_EQ((int)c.names.size(),
			  klayer_cond_resched_count() - yields);
		for (const std::string &name : c.names)
			EXPECT_NE(nullptr, klayer_netdev_get(name.c_str()))
				<< name;
		// The link kind is registered even without interfaces.
		EXPECT_EQ(0,
			  klayer_rtnl_newlink("dummy", "extra0", nullptr, 0));
		// extra0 was made through the link kind, not by the load, and must disappear with the
		// others when the kind is unregistered.
		EXPECT_EQ(0, klayer_module_unload("dummy"));
		EXPECT_EQ(0, klayer_netdev_count())
			<< "unloading removes every interface";
	}
}

TEST_F(Dummy, SetupMakesANoArpInterfaceWithARandomLocalAddress)
{
	ASSERT_EQ(0, klayer_module_load("dummy", "numdummies=2"));
	net_device *a = klayer_netdev_get("dummy0");
	net_device *b = klayer_netdev_get("dummy1");
	ASSERT_NE(nullptr, a);
	ASSERT_NE(nullptr, b);
	for (net_device *dev : { a, b }) {
		EXPECT_TRUE(dev->flags & IFF_NOARP);
		EXPECT_FALSE(dev->flags & IFF_MULTICAST);
		EXPECT_TRUE(dev->priv_flags & IFF_LIVE_ADDR_CHANGE);
		// The whole feature word is compared, so a bit gained or lost in dummy_setup fails here.
		EXPECT_EQ(0x11069u, dev->features);
		EXPECT_EQ(0u, dev->tx_queue_len);
		EXPECT_EQ(ETH_ALEN, dev->addr_len);
		// Of the two low bits of the first byte, bit 0 (multicast) must be clear and bit 1
		// (locally administered) set, which gives 2.
		EXPECT_EQ(0x02, dev->dev_addr[0] & 0x03)
			<< "locally administered unicast";
		EXPECT_EQ(NET_ADDR_RANDOM, dev->addr_assign_type);
	}
	EXPECT_NE(0, memcmp(a->dev_addr, b->dev_addr, ETH_ALEN));
}

TEST_F(Dummy, LinkKindCreatesMoreInterfacesAndLoadsTheModuleOnDemand)
{
	ASSERT_FALSE(klayer_module_loaded("dummy"));
	// The kind is not registered yet, so the link layer must find the module by its alias, and the
	// load must register dummy_link_ops before the request can be served.
	ASSERT_EQ(0, klayer_rtnl_newlink("dummy", nullptr, nullptr, 0));
	EXPECT_TRUE(klayer_module_loaded("dummy"));
	// The load made dummy0; the request made the next one.
	EXPECT_EQ(2, klayer_netdev_count());
	ASSERT_NE(nullptr, klayer_netdev_get("dummy1"));

	const unsigned char good[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	ASSERT_EQ(0, klayer_rtnl_newlink("dummy", "mine", good, 6));
	net_device *mine = klayer_netdev_get("mine");
	ASSERT_NE(nullptr, mine);
	EXPECT_EQ(0, memcmp(good, mine->dev_addr, 6));
	EXPECT_EQ(0, klayer_rtnl_dellink("mine"));
	EXPECT_EQ(nullptr, klayer_netdev_get("mine"));
	EXPECT_EQ(-ENODEV, klayer_rtnl_dellink("mine"));
}

TEST_F(Dummy, LinkAddressIsCheckedBeforeAnInterfaceIsMade)
{
	// With no interfaces made at load, a count of 0 after each request proves that the rejected
	// request created nothing.
	ASSERT_EQ(0, klayer_module_load("dummy", "numdummies=0"));
	// The three six-byte addresses are multicast, all zero and broadcast, which
	// is_valid_ether_addr refuses. The last two have 4 and 7 bytes and fail the length check,
	// which dummy_validate makes before it looks at the bytes.
	struct Case {
		std::vector<unsigned char> addr;
		int error;
	} cases[] = {
		{ { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 }, -EADDRNOTAVAIL },
		{ { 0, 0, 0, 0, 0, 0 }, -EADDRNOTAVAIL },
		{ { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }, -EADDRNOTAVAIL },
		{ { 0x02, 0x00, 0x00, 0x01 }, -EINVAL },
		{ { 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }, -EINVAL },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.error,
			  klayer_rtnl_newlink("dummy", nullptr, c.addr.data(),
					      (int)c.addr.size()));
		EXPECT_EQ(0, klayer_netdev_count());
	}
}

TEST_F(Dummy, TransmitCountsPacketsAndBytesAndDropsThem)
{
	ASSERT_EQ(0, klayer_module_load("dummy", nullptr));
	net_device *dev = klayer_netdev_get("dummy0");
	ASSERT_NE(nullptr, dev);
	ASSERT_EQ(0, dev_open(dev));
	// Measured after dev_open, so only what the ten packets leave behind could change it.
	long before = klayer_alloc_outstanding();
	for (int i = 0; i < 10; i++) {
		// Spreads the packets over the per-processor records; the totals below are right only if
		// dummy_get_stats64 sums them all.
		klayer_set_cpu(i % klayer_nr_cpus());
		send(dev, 100);
	}
	EXPECT_EQ(before, klayer_alloc_outstanding()) << "packets are freed";
	EXPECT_EQ(nullptr, klayer_rx_pop()) << "packets go nowhere";

	// Left uninitialised on purpose of the check: dummy_get_stats64 adds to what it finds, so the
	// exact totals depend on dev_get_stats clearing the record first.
	rtnl_link_stats64 stats;
	dev_get_stats(dev, &stats);
	EXPECT_EQ(10u, stats.tx_packets);
	EXPECT_EQ(1000u, stats.tx_bytes);
	EXPECT_EQ(0u, stats.rx_packets);
	EXPECT_EQ(0u, stats.rx_bytes);
	EXPECT_EQ(0u, stats.tx_errors);
}

TEST_F(Dummy, ProcessorsCountWithoutLosingPackets)
{
	ASSERT_EQ(0, klayer_module_load("dummy", nullptr));
	net_device *dev = klayer_netdev_get("dummy0");
	ASSERT_NE(nullptr, dev);
	std::vector<std::thread> cpus;
	for (int cpu = 0; cpu < klayer_nr_cpus(); cpu++) {
		// cpu is captured by value because the loop changes it while threads run. Each thread
		// takes a different processor, so no two write the same counters, which dummy_xmit updates
		// without a lock.
		cpus.emplace_back([dev, cpu] {
			klayer_set_cpu(cpu);
			for (int i = 0; i < 500; i++)
				send(dev, 60 + (unsigned)cpu);
		});
	}
	// The statistics are read only after all threads end; the layer's u64_stats functions do
	// nothing and would not hold back a reader.
	for (std::thread &t : cpus)
		t.join();
	rtnl_link_stats64 stats;
	dev_get_stats(dev, &stats);
	EXPECT_EQ(500u * (unsigned)klayer_nr_cpus(), stats.tx_packets);
	// Written out for four processors, 500 * 246 = 123000 bytes, while the packet check above
	// scales with klayer_nr_cpus. Another processor count needs this line changed.
	EXPECT_EQ(500u * (60 + 61 + 62 + 63), stats.tx_bytes);
}

TEST_F(Dummy, CarrierAndAddressChangeWhileUp)
{
	ASSERT_EQ(0, klayer_module_load("dummy", nullptr));
	net_device *dev = klayer_netdev_get("dummy0");
	ASSERT_NE(nullptr, dev);
	ASSERT_EQ(0, dev_open(dev));
	EXPECT_EQ(0, dev_change_carrier(dev, false));
	EXPECT_FALSE(netif_carrier_ok(dev));
	EXPECT_EQ(0, dev_change_carrier(dev, true));
	EXPECT_TRUE(netif_carrier_ok(dev));

	sockaddr_klayer sa = {};
	const unsigned char addr[6] = { 0x02, 9, 8, 7, 6, 5 };
	memcpy(sa.sa_data, addr, 6);
	// The device is up, and eth_mac_addr accepts a change then only because dummy_setup sets
	// IFF_LIVE_ADDR_CHANGE.
	EXPECT_EQ(0, dev->netdev_ops->ndo_set_mac_address(dev, &sa));
	EXPECT_EQ(0, memcmp(addr, dev->dev_addr, 6));
	// Sets the multicast bit, which makes the address invalid for an interface.
	sa.sa_data[0] = 0x01;
	EXPECT_EQ(-EADDRNOTAVAIL,
		  dev->netdev_ops->ndo_set_mac_address(dev, &sa));
}

TEST_F(Dummy, FailedAllocationUndoesTheWholeLoad)
{
	// Allocations: dummy0, its counters, dummy1 (fails).
	klayer_alloc_fail_after(2);
	// dummy0 is already registered when dummy1 fails, so the count of 0 below depends on
	// dummy_init_module unregistering the link kind, which takes dummy0 with it.
	EXPECT_EQ(-ENOMEM, klayer_module_load("dummy", "numdummies=2"));
	EXPECT_FALSE(klayer_module_loaded("dummy"));
	EXPECT_EQ(0, klayer_netdev_count());
	// The counters of the one interface cannot be allocated.
	klayer_alloc_fail_after(1);
	// Here register_netdevice fails through dummy_dev_init, and dummy_create_one must free the
	// device itself.
	EXPECT_EQ(-ENOMEM, klayer_module_load("dummy", nullptr));
	EXPECT_EQ(0, klayer_netdev_count());
	// The kind was unregistered: loading again works.
	EXPECT_EQ(0, klayer_module_load("dummy", nullptr));
	// One interface is the default, so the "numdummies=2" of the first load must not carry over.
	EXPECT_EQ(1, klayer_netdev_count());
}

} // namespace
