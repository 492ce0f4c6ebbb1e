#pragma once
// Whether the process runs in a remote-desktop session, and the IPv4 addresses that belong to its
// user: in a remote session the client's address, otherwise the addresses of this machine's
// network adapters. The lists are made on first use and kept for the process's life.
//
// Here the session comes from the virtual-channel seam (platform/VirtualChannel.h); the client's
// address and the session's connect state cannot be read on this platform, so a remote session has
// no client address ("127.0.0.1" stands in) and an unknown connect state. Adapters come from
// getifaddrs(3), their types from /sys/class/net/<name>/type, given as the Windows adapter types
// (Ethernet 6, token ring 9, loopback 24, other 1).
//
// Threads: any; the lists are read only after they are made. Nothing raises.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vesk::base {

using TStringList = std::vector<std::string>;

constexpr int32_t AdapterTypeOther = 1;
constexpr int32_t AdapterTypeEthernet = 6;
constexpr int32_t AdapterTypeTokenRing = 9;
constexpr int32_t AdapterTypeLoopback = 24;

bool IsRemoteSession();
// Whether in a remote session the connect state could not be read.
bool RemoteConnectStateUnknown();
const TStringList &ClientIPList();
const TStringList &LocalAdapterIPList();

// The session's connect state; -1 when it cannot be read (always, on this platform).
int32_t SessionConnectState();
// Outside a remote session the adapter addresses; in one the client's address (none here).
TStringList ClientAddressList();
// Every IPv4 address of every adapter (the loopback interface is none), in the system's order.
TStringList AdapterAddresses();
TStringList AdapterAddressesOfTypes(const std::set<int32_t> &aTypes);

// The Windows adapter type of a Linux interface type (ARPHRD_* number of /sys/class/net/*/type).
int32_t AdapterTypeOfLinuxType(int32_t linuxType);
// The lists as the unit makes them at start, from the given parts: used by the getters above.
void BuildAddressLists(bool remoteSession, TStringList client, const TStringList &allAdapters,
                       TStringList localAdapters, TStringList &clientList, TStringList &localList);

} // namespace vesk::base
