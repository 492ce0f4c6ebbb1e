/*
 * Makes the client and local address lists once, in lists(), and hands out references to them
 * through ClientIPList and LocalAdapterIPList. lists() asks for the session kind, collects
 * addresses through adapterAddresses with a filter on the interface type, and lets
 * BuildAddressLists merge and tidy them. AdapterAddresses and AdapterAddressesOfTypes query the
 * system afresh at every call, so their results can differ from the kept lists after a network
 * change.
 */
#include "base/Ip_RemoteUnit.h"

#include "platform/VirtualChannel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>

namespace vesk::base {

namespace {

struct AddressLists {
  bool remote = false;
  bool connectStateUnknown = false;
  TStringList client, local;
};

const AddressLists &lists() {
  // The initialization of a local static runs once even when several threads arrive together; the
  // others wait for it.
  static const AddressLists made = [] {
    AddressLists l;
    l.remote = IsRemoteSession();
    l.connectStateUnknown = l.remote && SessionConnectState() == -1;
    TStringList all;
    if (!l.remote) all = AdapterAddresses();
    BuildAddressLists(l.remote, ClientAddressList(), all,
                      AdapterAddressesOfTypes({AdapterTypeEthernet, AdapterTypeTokenRing}), l.client,
                      l.local);
    return l;
  }();
  return made;
}

int32_t linuxInterfaceType(const std::string &name) {
  // An unreadable type gives -1, which AdapterTypeOfLinuxType maps to AdapterTypeOther, so such an
  // interface still counts as an adapter in AdapterAddresses.
  std::ifstream in(std::filesystem::path("/sys/class/net") / name / "type");
  int32_t type = -1;
  if (!(in >> type)) return -1;
  return type;
}

template <class Accept> TStringList adapterAddresses(Accept accept) {
  TStringList out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives one entry per address, and ifa_addr may be null. An interface with two IPv4
    // addresses therefore yields two texts.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    if (!accept(std::string(a->ifa_name))) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text))
      out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

void dropZeroNetAndDefault(TStringList &list) {
  // rfind with position 0 matches at the start alone: a text beginning "0." goes, one beginning
  // "10." stays.
  std::erase_if(list, [](const std::string &s) { return s.rfind("0.", 0) == 0; });
  // Runs after the removal, so a list that loses its last entry still gets the default and readers
  // find at least one address.
  if (list.empty()) list.emplace_back("127.0.0.1");
}

} // namespace

bool IsRemoteSession() {
  return platform::VirtualChannelApi()->IsRemoteSession();
}
bool RemoteConnectStateUnknown() {
  return lists().connectStateUnknown;
}
const TStringList &ClientIPList() {
  return lists().client;
}
const TStringList &LocalAdapterIPList() {
  return lists().local;
}

int32_t SessionConnectState() {
  return -1;
}

TStringList ClientAddressList() {
  if (!IsRemoteSession()) return AdapterAddresses();
  return {};
}

TStringList AdapterAddresses() {
  // The loopback interface is no network adapter, so it is not listed.
  return adapterAddresses([](const std::string &name) {
    return AdapterTypeOfLinuxType(linuxInterfaceType(name)) != AdapterTypeLoopback;
  });
}

TStringList AdapterAddressesOfTypes(const std::set<int32_t> &aTypes) {
  return adapterAddresses([&](const std::string &name) {
    return aTypes.count(AdapterTypeOfLinuxType(linuxInterfaceType(name))) != 0;
  });
}

int32_t AdapterTypeOfLinuxType(int32_t linuxType) {
  switch (linuxType) {
  case 1: // ARPHRD_ETHER
    return AdapterTypeEthernet;
  case 800: // ARPHRD_IEEE802_TR
    return AdapterTypeTokenRing;
  case 772: // ARPHRD_LOOPBACK
    return AdapterTypeLoopback;
  default:
    return AdapterTypeOther;
  }
}

// The lists taken by value are working copies that can be changed and then moved into the results.
void BuildAddressLists(bool remoteSession, TStringList client, const TStringList &allAdapters,
                       TStringList localAdapters, TStringList &clientList, TStringList &localList) {
  // Client addresses keep their place at the front, and adapters not yet listed follow: client {A}
  // with adapters {A, B} gives {A, B}.
  if (!remoteSession)
    for (const auto &a : allAdapters)
      if (std::find(client.begin(), client.end(), a) == client.end()) client.push_back(a);
  dropZeroNetAndDefault(client);
  dropZeroNetAndDefault(localAdapters);
  clientList = std::move(client);
  localList = std::move(localAdapters);
}

} // namespace vesk::base
