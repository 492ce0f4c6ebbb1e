// Values of fields, parameters and format arguments: each family of conversions, and which error a
// value of the wrong kind raises: the plain value its own error, the database layer's value the
// layer's client error (which the jobs catch with the layer's other errors), with the same text.

#include "platform/Variant.h"
#include "platform/fb/FbTypes.h"
#include "platform/fb/IBError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace vesk;
using platform::TVariant;

// Each case wraps its checks in a lambda that returns one bool, so a failure names the family in
// what and the remaining cases still run.
TEST(Variant, ConversionsOfEachFamily) {
  struct Case {
    const char *what;
    std::function<bool()> holds;
  };
  const std::vector<Case> cases = {
      {"null reads as zero, empty and false",
       [] {
         const TVariant v;
         // IsNull is checked together with the reads, which shows that null converts without an
         // error and still stays distinct from a stored 0, false or empty text.
         return v.IsNull() && v.AsInt64() == 0 && v.AsFloat() == 0 && !v.AsBoolean() &&
                v.AsString().empty() && v.AsDateTime() == 0;
       }},
      {"integer text with blanks", [] { return TVariant("  42 ").AsInt64() == 42; }},
      {"floats round half to even",
       [] { return TVariant(2.5).AsInt64() == 2 && TVariant(3.5).AsInteger() == 4; }},
      {"true is -1", [] { return TVariant(true).AsInt64() == -1; }},
      {"the largest 32-bit integer", [] { return TVariant(int64_t(2147483647)).AsInteger() == 2147483647; }},
      {"a decimal comma", [] { return TVariant("1,5").AsFloat() == 1.5; }},
      {"Boolean words and numbers",
       [] {
         // Case and surrounding blanks do not matter for the words. "0" is no such word and is
         // false by its number, and 2 shows that true is not tied to 1 or -1.
         return TVariant("true").AsBoolean() && !TVariant(" FALSE ").AsBoolean() &&
                !TVariant("0").AsBoolean() && TVariant(2).AsBoolean();
       }},
      {"German date texts",
       [] {
         // Dates count in days from 30.12.1899, so the next day is 1.0 and noon on day zero is
         // 0.5.
         return TVariant("31.12.1899").AsDateTime() == 1.0 &&
                TVariant("30.12.1899 12:00").AsDateTime() == 0.5;
       }},
      {"texts of numbers, dates and Booleans",
       [] {
         // The time appears in the text only when the value has a fraction: 1.5 gives 12:00:00,
         // 1.0 the date alone. A Boolean prints as a word, although as an integer it reads -1.
         return TVariant(1.5).AsString() == "1,5" &&
                TVariant::FromDateTime(1.5).AsString() == "31.12.1899 12:00:00" &&
                TVariant::FromDateTime(1.0).AsString() == "31.12.1899" &&
                TVariant(true).AsString() == "True" && TVariant(int64_t(-7)).AsString() == "-7";
       }},
      {"bytes are not text", [] { return TVariant::FromBytes("ab").Type() == platform::TVarType::Bytes; }},
      {"the database layer's value is the same value",
       [] {
         const fb::TVariant v("12");
         // Binding to the plain type and constructing back from it covers both directions in which
         // a value crosses between the layers.
         const platform::TVariant &plain = v;
         return v.AsInteger() == 12 && plain == TVariant("12") && fb::TVariant(plain) == v;
       }},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(c.holds()) << c.what;
}

// Each value is converted twice, once as the plain type and once as the database type. The two
// lambdas make the same call and differ in their parameter type.
TEST(Variant, AValueOfTheWrongKindRaisesTheErrorOfItsLayer) {
  struct Case {
    const char *what;
    TVariant value;
    std::function<void(const TVariant &)> plain;
    std::function<void(const fb::TVariant &)> database;
    const char *message;
  };
  // The limits sit just outside what is accepted: 1 << 31 is 2147483648, one above the largest
  // 32-bit integer, and 1e19 exceeds the 64-bit maximum of about 9.22e18. "maybe" is no Boolean
  // word and is then tried as a number, hence the floating point text in its message.
  const std::vector<Case> cases = {
      {"integer from text", "x1", [](const TVariant &v) { v.AsInt64(); },
       [](const fb::TVariant &v) { v.AsInt64(); }, "\"x1\" is not a valid integer value"},
      {"integer beyond 32 bits", int64_t(1) << 31, [](const TVariant &v) { v.AsInteger(); },
       [](const fb::TVariant &v) { v.AsInteger(); }, "Integer overflow"},
      {"integer from a huge float", 1e19, [](const TVariant &v) { v.AsInt64(); },
       [](const fb::TVariant &v) { v.AsInt64(); }, "Integer overflow"},
      {"float from text", "abc", [](const TVariant &v) { v.AsFloat(); },
       [](const fb::TVariant &v) { v.AsFloat(); }, "\"abc\" is not a valid floating point value"},
      {"Boolean from text", "maybe", [](const TVariant &v) { v.AsBoolean(); },
       [](const fb::TVariant &v) { v.AsBoolean(); }, "\"maybe\" is not a valid floating point value"},
      {"date from a bad day", "32.01.2000", [](const TVariant &v) { v.AsDateTime(); },
       [](const fb::TVariant &v) { v.AsDateTime(); }, "\"32.01.2000\" is not a valid date and time value"},
      {"date from a Boolean", true, [](const TVariant &v) { v.AsDateTime(); },
       [](const fb::TVariant &v) { v.AsDateTime(); }, "\"True\" is not a valid date and time value"},
  };
  for (const Case &c : cases) {
    try {
      c.plain(c.value);
      // Reached only if the conversion returned. ADD_FAILURE records this and goes on, so the
      // database half of the case still runs.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const platform::EVariantError &e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    try {
      c.database(fb::TVariant(c.value));
      ADD_FAILURE() << c.what << ": no error from the database layer's value";
    } catch (const fb::EIBError &e) {
      // Catching the base class proves that a handler for EIBError is enough; the pointer cast
      // then checks for the client error and yields null on a mismatch instead of throwing.
      EXPECT_NE(dynamic_cast<const fb::EIBClientError *>(&e), nullptr) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}
