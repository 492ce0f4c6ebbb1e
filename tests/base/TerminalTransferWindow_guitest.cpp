// The terminal transfer window with real widgets, against tests/support/terminal_peer.py.
#include "base/ui/TerminalScanUnit_Gui.h"
#include "base/ui/qv_ProgressChart.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TerminalPeer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::errorOf;
using vesk::test::putFile;
using vesk::test::randomBytes;
using vesk::test::TerminalPeer;
using vesk::test::TerminalPeerOptions;

namespace {

// What the window showed at each progress step of a transfer.
struct Step {
  int64_t position, total;
  bool windowVisible, chartVisible, otherWindowEnabled;
  int64_t chartPosition;
  std::string caption;
};

// A visible main window of the program, as the transfer window finds it.
struct ProgramWindow {
  QMainWindow main;
  ProgramWindow() {
    main.setWindowTitle(QStringLiteral("Programm"));
    main.resize(300, 200);
    main.show();
  }
};

Step stepOf(TTerminalServer_Extention &window, const QWidget &other, int64_t position, int64_t total) {
  return {position,
          total,
          window.isVisible(),
          !window.ProgressChart->isHidden(),
          other.isEnabled(),
          window.ProgressChart->Position(),
          window.LabelAktion->text().toStdString()};
}

void recordSteps(TTerminalServer_Extention &window, QWidget &other, std::vector<Step> &steps) {
  window.Client().TerminalServer_Progress = [&window, &other, &steps](int64_t position, int64_t total) {
    steps.push_back(stepOf(window, other, position, total));
  };
}

} // namespace

// The window stays hidden for transfers up to 10000 bytes and shows itself with the chart for larger
// ones, both ways; the chart follows the bytes; the program's other windows are disabled while the
// transfer window lives and enabled again when it goes.
TEST(TerminalTransferWindow, ShowsItselfAbove10000BytesAndDisablesTheOtherWindows) {
  struct Case {
    size_t size;
    bool toClient;
    const char *caption;
  } cases[] = {{10000, false, "Datei vom Client"},
               {600000, false, "Datei vom Client"},
               {10000, true, "Datei zum Client"},
               {600000, true, "Datei zum Client"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.toClient ? " to the client" : " from the client"));
    TerminalPeer peer;
    const std::string content = randomBytes(c.size);
    const fs::path server = peer.folder() / "server" / "file.bin";
    if (c.toClient)
      putFile(server, content);
    else
      putFile(peer.disk() / "file.bin", content);
    peer.InstallAndDetect();
    ProgramWindow program;
    std::vector<Step> steps;
    {
      TTerminalServer_Extention window;
      EXPECT_FALSE(window.isVisible());
      EXPECT_FALSE(program.main.isEnabled());
      recordSteps(window, program.main, steps);
      if (c.toClient)
        ASSERT_TRUE(window.Client().CopyFileFromServerToClient("C:\\file.bin", server.string(), false));
      else
        ASSERT_TRUE(window.Client().CopyFileFromClientToServer("C:\\file.bin", server.string()));
      EXPECT_TRUE(window.ProgressChart->isHidden()); // the transfer is over
      EXPECT_FALSE(program.main.isEnabled());
    }
    EXPECT_TRUE(program.main.isEnabled());
    if (c.toClient) {
      ASSERT_TRUE(peer.WaitForLog({"\"event\": \"saved\"", "file.bin"}));
    }
    EXPECT_TRUE(vesk::test::readFile(c.toClient ? peer.disk() / "file.bin" : server) == content);

    // Written to the client, the total is what goes on the wire (compressed).
    ASSERT_FALSE(steps.empty());
    const int64_t total = steps.front().total;
    if (!c.toClient) {
      EXPECT_EQ(total, int64_t(c.size));
    }
    EXPECT_EQ(steps.back().position, total);
    int64_t lastChart = 0;
    bool shown = false; // once shown, the window stays until it is hidden or freed
    for (const Step &s : steps) {
      EXPECT_EQ(s.total, total);
      shown = shown || (total > 10000 && s.position < total);
      EXPECT_EQ(s.windowVisible, shown) << s.position;
      EXPECT_TRUE(s.chartVisible);
      EXPECT_FALSE(s.otherWindowEnabled);
      EXPECT_EQ(s.caption, c.caption);
      EXPECT_GE(s.chartPosition, lastChart) << s.position;
      lastChart = s.chartPosition;
    }
    if (c.size > 10000) {
      EXPECT_GE(steps.size(), 3u);
      EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const Step &s) { return s.windowVisible; }));
      EXPECT_EQ(lastChart, total); // the chart moved to the end
    }
  }
}

// Cancel in the middle of a transfer (Escape, the form's cancel button, or the button itself)
// closes the channel: the transfer fails with the channel error, the old file stays, the next
// transfer gets a new connection. The window's picture in the middle of the transfer goes to
// test-artefacts/terminal/.
TEST(TerminalTransferWindow, CancelMidTransferClosesTheChannel) {
  struct Case {
    bool toClient, byEscape;
  } cases[] = {{false, true}, {true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.toClient ? "to the client, by the button" : "from the client, by Escape");
    TerminalPeer peer;
    const std::string content = randomBytes(4 << 20);
    const fs::path server = peer.folder() / "server" / "gross.bin";
    const fs::path client = peer.disk() / "Daten" / "gross.bin";
    putFile(c.toClient ? server : client, content);
    putFile(c.toClient ? client : server, "the old content");
    peer.InstallAndDetect();
    ProgramWindow program;
    auto transfer = [&](TTerminalServer_Extention &window) {
      return c.toClient
                 ? window.Client().CopyFileFromServerToClient("Daten\\gross.bin", server.string(), false)
                 : window.Client().CopyFileFromClientToServer("Daten\\gross.bin", server.string());
    };

    std::vector<Step> steps;
    bool aborted = false, screenshot = false;
    {
      TTerminalServer_Extention window;
      window.Client().OnAbortEvent = [&](TTerminalServer_Client &) { aborted = true; };
      int cancelAt = 0;
      window.Client().TerminalServer_Progress = [&](int64_t position, int64_t total) {
        steps.push_back(stepOf(window, program.main, position, total));
        if (cancelAt != 0 || position < total / 2) return;
        EXPECT_TRUE(window.CancelBtn->isEnabled()); // a channel is being read or written
        if (!c.toClient) {
          vesk::test::saveScreenshot(&window, "terminal", "transfer-window-mid-transfer");
          screenshot = true;
        }
        cancelAt = int(steps.size());
        if (c.byEscape)
          QTest::keyClick(&window, Qt::Key_Escape);
        else
          window.CancelBtn->click();
      };
      const size_t connections = peer.Connections();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(errorOf([&] { transfer(window); }), std::string(TerminalChannelErrorText));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      EXPECT_EQ(screenshot, !c.toClient);
      EXPECT_GT(cancelAt, 0);
      EXPECT_EQ(int(steps.size()), cancelAt); // no step after Cancel
      EXPECT_TRUE(aborted);
      EXPECT_FALSE(window.isVisible());
      ASSERT_GT(window.ListBox12->count(), 0);
      EXPECT_EQ(window.ListBox12->currentItem()->text(), QStringLiteral("A B B R U C H !"));
      if (c.toClient) {
        ASSERT_TRUE(peer.WaitForLog({"\"event\": \"incomplete\""}));
      }
      EXPECT_TRUE(vesk::test::readFile(c.toClient ? client : server) == "the old content");
      EXPECT_EQ(std::distance(fs::directory_iterator(server.parent_path()), fs::directory_iterator()), 1);
      EXPECT_EQ(peer.Connections(), connections);

      // The next transfer opens a new connection and replaces the file.
      window.Client().TerminalServer_Progress = nullptr;
      ASSERT_TRUE(transfer(window));
      EXPECT_EQ(peer.Connections(), connections + 1);
      if (c.toClient) {
        ASSERT_TRUE(peer.WaitForLog({"\"event\": \"saved\""}));
      }
      EXPECT_TRUE(vesk::test::readFile(c.toClient ? client : server) == content);
      EXPECT_FALSE(program.main.isEnabled());
    }
    EXPECT_TRUE(program.main.isEnabled());
  }
}

// A transfer that fails (the client closes the channel in the middle of a block) leaves the
// program's windows enabled again once the window goes; a window that was hidden is never touched.
TEST(TerminalTransferWindow, OtherWindowsComeBackAfterAFailedTransfer) {
  TerminalPeerOptions options;
  options.cues = {"close-mid-block"};
  TerminalPeer peer(options);
  putFile(peer.disk() / "big.bin", randomBytes(600000));
  peer.Install(); // the cue would break the detection's read too
  ProgramWindow program;
  QWidget hidden;
  hidden.setEnabled(true);
  try {
    TTerminalServer_Extention window;
    EXPECT_FALSE(program.main.isEnabled());
    EXPECT_TRUE(hidden.isEnabled());
    window.Client().CopyFileFromClientToServer("big.bin", (peer.folder() / "server" / "big.bin").string());
    ADD_FAILURE() << "the transfer did not fail";
  } catch (const ETerminalServerException &e) {
    EXPECT_EQ(std::string(e.what()), std::string(TerminalChannelErrorText));
  }
  EXPECT_TRUE(program.main.isEnabled());
  EXPECT_TRUE(hidden.isEnabled());
}

// A scan on the waiting thread: its steps reach the window on the GUI thread (the action text while
// it waits, the log lines of the documents), the window hides itself when the scan is over.
TEST(TerminalTransferWindow, ScanStepsReachTheWindow) {
  TerminalPeerOptions options;
  options.version = 14;
  options.scanResult = "C:\\Scans\\set.bin";
  TerminalPeer peer(options);
  std::string set;
  auto put32 = [&](int32_t v) { set.append(reinterpret_cast<const char *>(&v), 4); };
  put32(1);
  put32(20000);
  std::string name(65, '\0');
  name[0] = 12;
  std::memcpy(&name[1], "Rechnung.jpg", 12);
  set += name + randomBytes(20000);
  putFile(peer.disk() / "Scans" / "set.bin", set);
  peer.InstallAndDetect();

  TTerminalServer_Extention window;
  window.show();
  std::vector<std::pair<std::string, size_t>> documents;
  bool closed = false;
  window.Client().OnTwainFetched = [&](vesk::platform::TMemoryStream &m, const std::string &documentName) {
    documents.emplace_back(documentName, size_t(m.GetSize()));
  };
  window.Client().OnScanCloseEvent = [&](TTerminalServer_Client &) { closed = true; };
  window.Client().TwainAcquireObsolet();
  bool sawWaiting = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!closed && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    sawWaiting = sawWaiting || window.LabelAktion->text() == QStringLiteral("Warte auf Scandokument....");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(closed);
  EXPECT_TRUE(sawWaiting);
  EXPECT_EQ(documents, (std::vector<std::pair<std::string, size_t>>{{"Rechnung.jpg", 20000}}));
  QStringList log;
  for (int i = 0; i < window.ListBox12->count(); ++i)
    log << window.ListBox12->item(i)->text();
  EXPECT_EQ(log, (QStringList{"Start Scannen...", "SCAN Rechnung.jpg erhalten 20 KiB", "SCAN Closed"}));
  EXPECT_EQ(window.ListBox12->currentRow(), 2);
  EXPECT_EQ(window.LabelAktion->text(), QString());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.Client().ChannelCancelHandle(), 0);
}

// The steps of a scan's waiting thread that reach the GUI thread after the window is gone do nothing;
// freeing the window while the scan still waits ends that wait at once.
TEST(TerminalTransferWindow, ScanStepsAfterTheWindowIsGoneDoNothing) {
  struct Case {
    const char *cue;
    bool answered;
  } cases[] = {{"scan-silent", false}, {"", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(*c.cue ? c.cue : "answered");
    TerminalPeerOptions options;
    options.version = 14;
    if (*c.cue) options.cues = {c.cue};
    options.scanResult = "C:\\Scans\\set.bin";
    TerminalPeer peer(options);
    std::string set(4, '\0');
    const int32_t one = 1, length = 5;
    std::memcpy(set.data(), &one, 4);
    set.append(reinterpret_cast<const char *>(&length), 4);
    std::string name(65, '\0');
    name[0] = 7;
    std::memcpy(&name[1], "Seite 1", 7);
    set += name + "JPEG!";
    putFile(peer.disk() / "Scans" / "set.bin", set);
    peer.InstallAndDetect();

    bool fetched = false, closed = false;
    auto window = std::make_unique<TTerminalServer_Extention>();
    window->Client().OnTwainFetched = [&](vesk::platform::TMemoryStream &, const std::string &) {
      fetched = true;
    };
    window->Client().OnScanCloseEvent = [&](TTerminalServer_Client &) { closed = true; };
    window->Client().TwainAcquireObsolet();
    ASSERT_TRUE(peer.WaitForLog({"\"request\": \"CLIENT_SCAN_THREAD\""}));
    if (c.answered) {
      ASSERT_TRUE(peer.WaitForLog({"\"dir\": \"out\"", "set.bin"}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the thread's last step is queued
    const auto start = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    EXPECT_FALSE(fetched);
    EXPECT_FALSE(closed);
  }
}

// With a limit of 100 KiB/s each progress step pauses by the chart's current speed above it.
TEST(TerminalTransferWindow, BandwidthLimitPausesTheSteps) {
  struct FakeClock : Tqv_ProgressChartClock {
    int64_t ms = 0;
    int64_t Milliseconds() const override { return ms; }
  };
  struct Case {
    int64_t bytesPerSecond;
    int32_t pauseMs;
  } cases[] = {{150000, 100}, {102450, 50}, {102400, 0}};
  TerminalBandwidthLimitKiB = 100;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytesPerSecond);
    FakeClock clock;
    TTerminalServer_Extention window;
    EXPECT_EQ(window.ProgressChart->Description(), "Bandbreitenbegrenzung auf 100 KiB aktiv.");
    window.ProgressChart->SetClock(&clock);
    window.ShowTransferProgress(true, "Datei vom Client", "gelesen");
    window.UpdateTransferProgress(0, 10000000);
    clock.ms = 1000;
    window.UpdateTransferProgress(20000, 10000000);
    clock.ms = 2000;
    const auto start = std::chrono::steady_clock::now();
    window.UpdateTransferProgress(20000 + c.bytesPerSecond, 10000000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(window.LastPauseMs(), c.pauseMs);
    EXPECT_GE(took, std::chrono::milliseconds(c.pauseMs));
    window.ProgressChart->SetClock(nullptr);
  }
  TerminalBandwidthLimitKiB = 0;
  TTerminalServer_Extention unlimited;
  EXPECT_EQ(unlimited.ProgressChart->Description(), "");
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
