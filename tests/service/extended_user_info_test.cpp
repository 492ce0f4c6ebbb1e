// The extended user information document read back by an independent parser: every column value
// that the service writes comes back from xmllint as it was given (trimmed), umlauts and markup
// characters included; line breaks come back as LF, as XML normalises them.

#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"
#include "tests/support/Xmllint.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::service::ExtendedUserInfoXML;
using vesk::service::TExtendedUserInfoRow;

TEST(ExtendedUserInfo, XmllintReadsEveryColumnBack) {
  const std::vector<TExtendedUserInfoRow> rows = {
      {{"UserName", " M\xC3\xBCller\t"},
       {"RemoteProcess", "C:\\Programme\\a&b <x>.exe"},
       {"Note", "Zeile 1\r\nZeile 2\rZeile 3"},
       {"RemoteAddress", ""}},
      {{"UserName", "SYSDBA"}, {"RemoteProcess", "\"quoted\" & 'single' \xC3\x9F"}},
  };
  const std::vector<std::vector<std::string>> expected = {
      {"M\xC3\xBCller", "C:\\Programme\\a&b <x>.exe", "Zeile 1\nZeile 2\nZeile 3", ""},
      {"SYSDBA", "\"quoted\" & 'single' \xC3\x9F"},
  };
  const std::string document = ExtendedUserInfoXML(rows);
  ASSERT_EQ(test::xmllintCp1252(document, "--noout").rc, 0) << document;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string path =
          "/ExtentedUserInfo/ExtentedUserInfoRecord[" + std::to_string(r + 1) + "]/" + rows[r][c].first;
      // The value in brackets and how many such elements there are, so that a missing or doubled
      // element shows too; xmllint ends the result with a line feed.
      const auto result =
          test::xmllintCp1252(document, "--xpath \"concat('[', " + path + ", ']', count(" + path + "))\"");
      EXPECT_EQ(result.out, "[" + expected[r][c] + "]1\n") << path << "\n" << result.err;
    }
}
