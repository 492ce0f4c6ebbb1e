// The guardian watches services and never opens a database: neither it nor the base library below
// it brings the Firebird client into the process.

#include "base/Format.h"
#include "guardian/VESKServicesGuardian.CommandLine.h"

#include <gtest/gtest.h>

#include <link.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

} // namespace

TEST(GuardianLinkage, TheFirebirdClientIsNotLoaded) {
  // Something of both libraries is used, so that the linker keeps them.
  EXPECT_EQ(vesk::base::Format("%s-%d", {"a", 1}), "a-1");
  EXPECT_FALSE(vesk::guardian::GuardianHelpText().empty());
  const std::vector<std::string> objects = loadedObjects();
  ASSERT_GT(objects.size(), 2u); // the program, the C library, ...
  bool sawCLibrary = false;
  for (const std::string &name : objects) {
    EXPECT_EQ(name.find("libfbclient"), std::string::npos) << name;
    sawCLibrary = sawCLibrary || name.find("libc.so") != std::string::npos;
  }
  EXPECT_TRUE(sawCLibrary) << "the list of loaded objects is incomplete";
}
