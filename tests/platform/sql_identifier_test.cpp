#include "platform/fb/SQLIdentifier.h"

#include <gtest/gtest.h>

namespace fb = vesk::fb;

// A name that is not plain is quoted with its quotes doubled, so that it stays one identifier.
TEST(SQLIdentifier, PlainNamesStayAndEverythingElseIsQuoted) {
  struct Case {
    const char *name, *written, *stored;
  } cases[] = {
      {"VESK$DBINFO", "VESK$DBINFO", "VESK$DBINFO"},
      {"Gen_Lock", "Gen_Lock", "\"Gen_Lock\""}, // written: the parser folds it; stored: its case kept
      {"_X", "_X", "\"_X\""},
      {"1ST", "\"1ST\"", "\"1ST\""},
      {"A B", "\"A B\"", "\"A B\""},
      {"X\"; DROP TABLE T; --", "\"X\"\"; DROP TABLE T; --\"", "\"X\"\"; DROP TABLE T; --\""},
      {"STRAßE", "\"STRAßE\"", "\"STRAßE\""}, // only ASCII letters are letters, whatever the locale
      {"", "\"\"", "\"\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fb::SQLIdentifier(c.name), c.written) << c.name;
    EXPECT_EQ(fb::StoredNameIdentifier(c.name), c.stored) << c.name;
    EXPECT_EQ(fb::IsPlainStoredName(c.name), c.stored == std::string(c.name)) << c.name;
  }
  EXPECT_EQ(fb::QuotedSQLIdentifier("TABLE"), "\"TABLE\"");
  EXPECT_EQ(fb::QuotedSQLIdentifier("a\"\"b"), "\"a\"\"\"\"b\"");
}
