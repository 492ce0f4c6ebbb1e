// The option documents and the progress dictionary of the incremental backups.
#include "service/jobs/VESK_Maintenance.Service.NBackup.Classes.h"

#include "base/xProcs.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::service;

TEST(NBackupOptions, BackupDocumentReadsBackWhatItWrote) {
  TBackupOptions a;
  // A new object already has a working folder. The next check makes sure that the variable was
  // really replaced, as the first would also hold if neither side had expanded it.
  EXPECT_EQ(a.WorkingDirectory(), vesk::base::ExpandEnvironmentPath("%TMP%"));
  EXPECT_EQ(a.WorkingDirectory().find('%'), std::string::npos);
  a.SetDatabaseName("localhost:/daten/Kunde.fdb");
  a.SetWorkingDirectory("/var/tmp/arbeit");
  a.SetCompressionMode(9);
  a.SetBackupLevel(2);
  a.SetSuppressDatabaseTriggers(true);
  // Markup characters and umlauts have to survive the way through the XML: escaped when written,
  // restored when read.
  a.SetBackupDescription("Tägliche Sicherung <&>");
  a.SetBackupName("Müller & Söhne");
  a.SetBackupDirectory("/sicherung/Ärzte");
  a.UseDatabaseIDSubStructure = false;

  const std::string xml = a.AsXML();
  EXPECT_EQ(xml.substr(xml.size() - 2), "\r\n");
  // The first line break found is the one at the end, so there is no other before it.
  EXPECT_EQ(xml.find("\r\n"), xml.size() - 2); // one line: no indentation
  EXPECT_NE(xml.find("<BackupLevel>2</BackupLevel>"), std::string::npos);
  EXPECT_NE(xml.find("<SuppressDatabaseTriggers>True</SuppressDatabaseTriggers>"), std::string::npos);

  TBackupOptions b;
  int changes = 0;
  b.OnChanged = [&](void *) { ++changes; };
  b.SetAsXML(xml);
  // Reading a whole document counts as one change, however many fields it sets.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.DatabaseName(), a.DatabaseName());
  EXPECT_EQ(b.WorkingDirectory(), a.WorkingDirectory());
  EXPECT_EQ(b.CompressionMode(), 9);
  EXPECT_EQ(b.BackupLevel(), 2);
  EXPECT_TRUE(b.SuppressDatabaseTriggers());
  EXPECT_EQ(b.BackupDescription(), "Tägliche Sicherung <&>");
  EXPECT_EQ(b.BackupName(), "Müller & Söhne");
  EXPECT_EQ(b.BackupDirectory(), "/sicherung/Ärzte");
  EXPECT_FALSE(b.UseDatabaseIDSubStructure);
}

TEST(NBackupOptions, RestoreDocumentReadsBackWhatItWrote) {
  TRestoreOptions a;
  a.SetDatabaseName("localhost:/daten/Kunde.fdb");
  a.SetBackupFile("/sicherung/4711/L1_20261219_101010000_4711.BS");
  a.SetVYRConnectionString("127.0.0.2/3050:/daten/VYR Ä.fdb");
  a.SetForceCloseConnections(true);
  TRestoreOptions b;
  b.SetAsXML(a.AsXML());
  EXPECT_EQ(b.DatabaseName(), a.DatabaseName());
  EXPECT_EQ(b.BackupFile(), a.BackupFile());
  EXPECT_EQ(b.VYRConnectionString(), a.VYRConnectionString());
  EXPECT_TRUE(b.ForceCloseConnections());
}

TEST(NBackupOptions, ElementsThatAreMissingOrNoNumberLeaveTheirField) {
  TBackupOptions o;
  o.SetBackupLevel(3);
  o.SetCompressionMode(5);
  // The document holds only the name, so the level set before stays 3.
  o.SetAsXML(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><BackupOptions><BackupName>x</BackupName></BackupOptions>");
  EXPECT_EQ(o.BackupLevel(), 3);
  // "x" is no number and leaves the level at 3. 300 is one but does not fit into the field: 300 -
  // 256 = 44.
  o.SetAsXML(
      "<BackupOptions><BackupLevel>x</BackupLevel><CompressionMode>300</CompressionMode></BackupOptions>");
  EXPECT_EQ(o.BackupLevel(), 3);
  EXPECT_EQ(o.CompressionMode(), 44); // the low 8 bits
  EXPECT_EQ(o.BackupName(), "x");
  // A 1 is read as true as well, although the document is written with the word True.
  o.SetAsXML("<BackupOptions><SuppressDatabaseTriggers>1</SuppressDatabaseTriggers></BackupOptions>");
  EXPECT_TRUE(o.SuppressDatabaseTriggers());

  // A Boolean that does not convert raises; the fields read before it keep their new values.
  EXPECT_ANY_THROW(o.SetAsXML("<BackupOptions><BackupLevel>7</BackupLevel><SuppressDatabaseTriggers>ja"
                              "</SuppressDatabaseTriggers></BackupOptions>"));
  EXPECT_EQ(o.BackupLevel(), 7);
  // A document that breaks off in the middle raises too.
  EXPECT_ANY_THROW(o.SetAsXML("<BackupOptions><BackupName>"));
}

TEST(NBackupOptions, ChangesAreReportedAsEachSetterPromises) {
  TBackupOptions o;
  int changes = 0;
  o.OnChanged = [&](void *) { ++changes; };
  // A plain field without a setter, so nothing can report its change.
  o.UseDatabaseIDSubStructure = false;
  EXPECT_EQ(changes, 0);
  o.SetBackupLevel(1);
  o.SetBackupLevel(1);
  EXPECT_EQ(changes, 1);
  o.SetBackupName("a");
  o.SetBackupName("a"); // always reported
  // One report for the level, since its second call changes nothing, and two for the name: 1 + 2 =
  // 3.
  EXPECT_EQ(changes, 3);

  TBackupOptions source;
  source.SetBackupLevel(4);
  source.SetDatabaseName("db");
  source.UseDatabaseIDSubStructure = true;
  o.Assign(source);
  // Assign copies several fields but reports once: 3 + 1 = 4.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(o.BackupLevel(), 4);
  EXPECT_TRUE(o.UseDatabaseIDSubStructure);

  // Options of the other class give only the common fields.
  TRestoreOptions other;
  other.SetDatabaseName("other");
  o.Assign(other);
  EXPECT_EQ(o.DatabaseName(), "other");
  EXPECT_EQ(o.BackupLevel(), 4);
}

TEST(NBackupProgress, PercentageIsTheMeanOfTheSteps) {
  TProgressDictionary d;
  std::vector<int64_t> reported;
  d.OnProgress = [&](void *, int64_t max, int64_t position) {
    EXPECT_EQ(max, 100);
    reported.push_back(position);
  };
  d.InitProgress("a");
  d.InitProgress("b");
  d.InitProgress("c");
  // Adding steps reports nothing, as they all start at 0.
  EXPECT_TRUE(reported.empty());
  d.UpdateProgress("a", 100);
  d.UpdateProgress("b", 50);
  d.UpdateProgress("b", 50); // unchanged: no report
  // The mean over all three steps, without decimals: (100 + 0 + 0) / 3 = 33, then (100 + 50 + 0) /
  // 3 = 50.
  EXPECT_EQ(reported, (std::vector<int64_t>{33, 50}));
  d.DeleteProgress("c");
  // A deleted step leaves the sum and the count: (100 + 50) / 2 = 75.
  EXPECT_EQ(reported.back(), 75);
  d.ReportDone();
  // Reports the full 100 although step b still stands at 50.
  EXPECT_EQ(reported.back(), 100);
  d.DeleteProgress("a");
  d.DeleteProgress("b");
  // With the last step gone there is nothing to divide by, and the position reported is 0.
  EXPECT_EQ(reported.back(), 0);
}

} // namespace
