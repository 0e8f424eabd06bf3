// The host facts of the machine identity, from the running system: the host name (whose first
// label is the NetBIOS name the system keeps, in capitals) and the version text.
#include "inventory/report_identity_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <regex>

namespace orvo::inventory {
namespace {

TEST(WindowsHostFacts, NameAndVersionComeFromTheSystem) {
  const HostFacts f = read_host_facts();
  ASSERT_TRUE(f.hostname);
  ASSERT_TRUE(f.os);
  wchar_t netbios[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(netbios, &n));
  std::string upper = f.hostname->substr(0, f.hostname->find('.'));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper.substr(0, MAX_COMPUTERNAME_LENGTH), std::string(netbios, netbios + n));
  EXPECT_TRUE(
      std::regex_match(*f.os, std::regex(R"(Windows-(10|11|\d+\.\d+)-\d+\.\d+\.\d+-SP\d+)")))
      << *f.os;
}

}  // namespace
}  // namespace orvo::inventory
