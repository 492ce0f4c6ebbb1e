// An example client of the maintenance service, for the run command (scripts/run demo): through the
// client component it asks the service for a full backup of a database into a backup folder alias
// (command 11), looks up the backup set that came out (command 3) and restores the database from it
// (command 12), printing every progress line that the service pushes on the way.
//
//   VESK_Maintenance_Demo <service host> <service port> <database file> [backup folder alias, default Demo]
//
// The database file is the service machine's path of the database; the service reaches it through
// its own Firebird server and database user. Exit code 0 when backup and restore both succeeded.

#include "service/client/VESK_Maintenance.Service.Client.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

using namespace vesk;

namespace {

struct BackupSet {
  std::string subStruct;
  std::string fileName;
  std::string name;
  platform::TDateTime date = 0;
};

void say(const std::string &text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <service host> <service port> <database file> [backup folder alias]\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::string host = argv[1];
    const int32_t port = std::stoi(argv[2]);
    const std::string database = argv[3];
    const std::string alias = argc > 4 ? argv[4] : "Demo";

    auto client = service::TVESK_MaintenanceServices::CreateService(host, port);
    client->SetOnGBAKProgress([](void *, const std::string &line) { say("  " + line); });
    client->SetOnConnectionError(
        [&](void *) { say("demo: no connection to the service at " + host + ":" + std::to_string(port)); });
    client->SetOnAccessDenied([](void *, const std::string &msg) { say("demo: access denied: " + msg); });

    say("== Full backup of " + database + " into the backup folder alias \"" + alias + "\"");
    if (!client->Backup(database, alias, "", "Demo", "Demo-Sicherung", true, false)) {
      say("demo: the backup failed");
      return 1;
    }
    say("== Backup done");

    // The newest backup set of the alias is the one just made (sets are numbered upwards).
    std::optional<BackupSet> newest;
    client->SetOnEnumBackupFiles([&](void *, const std::string &, const std::string &subStruct,
                                     const std::string &fileName, const std::string &name,
                                     platform::TDateTime date) {
      if (!newest || date > newest->date || (date == newest->date && fileName > newest->fileName))
        newest = BackupSet{subStruct, fileName, name, date};
    });
    if (!client->EnumBackupFiles(alias, "", false) || !newest) {
      say("demo: the backup folder alias \"" + alias + "\" lists no backup set");
      return 1;
    }
    say("== Restore of " + database + " from the backup set " + newest->subStruct + newest->fileName +
        " (\"" + newest->name + "\")");
    if (!client->Restore(database, alias, newest->subStruct, newest->fileName, true, false, "")) {
      say("demo: the restore failed");
      return 1;
    }
    say("== Restore done");
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
