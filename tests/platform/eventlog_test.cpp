/*
 * Covers writing to the system event log and swapping the log the process currently uses.
 * SyslogEventLog passes each entry to a sink function, which the test replaces to see ident,
 * priority and text. LogEvent goes to whichever log is current; ScopedEventLog puts a capturing
 * log there for a block and brings the previous one back at its end.
 */
#include "platform/EventLog.h"

#include <gtest/gtest.h>

#include <syslog.h>
#include <thread>

using namespace vesk::platform;

TEST(EventLog, SyslogEntriesCarryTheSourceAsIdentAndTheTypeAsPriority) {
  struct Sent {
    std::string ident;
    int priority;
    std::string text;
  };
  // Declared before the log because the sink holds a reference to it.
  std::vector<Sent> sent;
  SyslogEventLog log([&](const std::string &ident, int priority, const std::string &text) {
    sent.push_back({ident, priority, text});
  });
  log.Info("VESK_MaintenanceService", "Dienst installiert");
  log.Warning("VESKServicesGuardian", "100% %s %n"); // the text is data, never a format
  log.Error("VESKServicesGuardian", "Fehler");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].ident, "VESK_MaintenanceService");
  EXPECT_EQ(sent[0].priority, LOG_INFO);
  EXPECT_EQ(sent[1].priority, LOG_WARNING);
  EXPECT_EQ(sent[1].text, "100% %s %n");
  EXPECT_EQ(sent[2].ident, "VESKServicesGuardian");
  EXPECT_EQ(sent[2].priority, LOG_ERR);

  // A sink that throws must not disturb the caller: the entry is lost and the exception stays
  // inside the log.
  SyslogEventLog failing(
      [](const std::string &, int, const std::string &) { throw std::runtime_error("gone"); });
  EXPECT_NO_THROW(failing.Error("x", "lost, not raised"));
}

TEST(EventLog, TheCurrentLogCanBeReplacedAndRestored) {
  const auto original = CurrentEventLog();
  EXPECT_NE(dynamic_cast<SyslogEventLog *>(original.get()), nullptr);
  auto capture = std::make_shared<CaptureEventLog>();
  {
    ScopedEventLog scoped(capture);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i)
          LogEvent("src" + std::to_string(t), EventType::Warning, "line");
      });
    for (auto &th : threads)
      th.join();
    // Written after the joins, so it is certain to be the last entry, which the check of back()
    // needs.
    LogEvent("VESKServicesGuardian", EventType::Error, "EAccessViolation: Zugriffsverletzung");
  }
  EXPECT_EQ(CurrentEventLog(), original);
  // Four threads with 50 lines each, plus the one error: 201. A smaller number would mean that
  // concurrent writes lost entries.
  EXPECT_EQ(capture->Entries().size(), 201u);
  EXPECT_TRUE(capture->Contains(EventType::Error, "Zugriffsverletzung"));
  EXPECT_FALSE(capture->Contains(EventType::Information, "Zugriffsverletzung"));
  EXPECT_EQ(capture->Entries().back(), (CaptureEventLog::Entry{"VESKServicesGuardian", EventType::Error,
                                                               "EAccessViolation: Zugriffsverletzung"}));
  capture->Clear();
  EXPECT_TRUE(capture->Entries().empty());

  SetCurrentEventLog(nullptr); // back to a syslog log
  EXPECT_NE(dynamic_cast<SyslogEventLog *>(CurrentEventLog().get()), nullptr);
}
