// The test server answers through fbclient: attach to its service manager and read its version.
#include "tests/support/TestSupport.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Firebird;

// Attaches to the service manager, sends one query and detaches. A failed call throws FbException
// through the status wrapper, and a reply that does not begin with the requested item gives an
// empty string.
std::string serverVersion(const vesk::test::FirebirdServer &fb) {
  IMaster *master = fb_get_master_interface();
  ThrowStatusWrapper status(master->getStatus());
  IProvider *provider = master->getDispatcher();
  IXpbBuilder *spb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::SPB_ATTACH, nullptr, 0);
  spb->insertString(&status, isc_spb_user_name, fb.user.c_str());
  spb->insertString(&status, isc_spb_password, fb.password.c_str());
  const std::string service = fb.host + "/" + std::to_string(fb.port) + ":service_mgr";
  // The parameter block goes over as raw bytes with their length, so it is disposed of only after
  // the attach.
  IService *svc = provider->attachServiceManager(&status, service.c_str(), spb->getBufferLength(&status),
                                                 spb->getBuffer(&status));
  spb->dispose();
  const unsigned char items[] = {isc_info_svc_server_version};
  unsigned char buffer[512] = {};
  svc->query(&status, 0, nullptr, sizeof(items), items, sizeof(buffer), buffer);
  svc->detach(&status);
  provider->release();
  status.dispose();
  if (buffer[0] != isc_info_svc_server_version) return {};
  // The reply is the item byte, a length in two bytes with the low one first, then the text: 0x10
  // 0x00 means 16 characters starting at offset 3.
  const unsigned length = buffer[1] | (buffer[2] << 8);
  return std::string(reinterpret_cast<const char *>(buffer + 3), length);
}

TEST(FirebirdTestServer, AnswersWithItsVersion) {
  const auto fb = vesk::test::firebirdServer();
  std::string version;
  try {
    version = serverVersion(fb);
  } catch (const Firebird::FbException &e) {
    char text[512];
    fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof(text), e.getStatus());
    FAIL() << text;
  }
  // An empty result fails here too, since find then returns npos.
  EXPECT_NE(version.find("Firebird 3."), std::string::npos) << version;
}

} // namespace
