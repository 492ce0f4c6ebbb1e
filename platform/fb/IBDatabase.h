#pragma once
// The database and transaction components of the Firebird access layer (the stand-ins for the
// IBX TIBDatabase and TIBTransaction).
//
// TIBDatabase: one attachment to a database named by DatabaseName ("host/port:path",
// "host:path"; a name without a host part is reached as "localhost:name", never through an engine
// inside this process). Params holds the connection parameters as name=value lines: user_name,
// password, sql_role_name, lc_ctype (connection character set; text is UTF-8 at this layer's
// edge whatever it is), num_buffers, sql_dialect (also with the prefix "isc_dpb_"). Closing ends
// every transaction of the database with its DefaultAction and releases every statement.
// TIBTransaction: one transaction on its DefaultDatabase. Params are the transaction parameter
// lines: read_committed, rec_version, no_rec_version, concurrency, consistency, wait, nowait, read,
// write, no_auto_undo, lock_timeout=n (also with the prefix "isc_tpb_"); none gives concurrency,
// wait, write. A statement run on an inactive transaction starts it when AllowAutoStart is set.
// Freeing or closing with an active transaction ends it with DefaultAction (commit by default).
//
// Components refer to each other by plain pointers; each unregisters itself on destruction, so the
// order of destruction does not matter. One thread at a time per database and its components.
// Raises EIBInterBaseError for server errors and EIBClientError for misuse.

#include "platform/fb/FbTypes.h"

#include <set>
#include <string>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace vesk::fb {

class TIBTransaction;
class TIBSQL;

enum class TTransactionAction { Commit, Rollback, CommitRetaining, RollbackRetaining };

class TIBDatabase {
public:
  TIBDatabase() = default;
  ~TIBDatabase();
  TIBDatabase(const TIBDatabase &) = delete;
  TIBDatabase &operator=(const TIBDatabase &) = delete;

  std::string DatabaseName;
  TParamList Params;
  bool LoginPrompt = false; // kept for the callers; there is never a prompt
  int SQLDialect = 3;

  bool Connected() const { return attachment_ != nullptr; }
  // true: Open, false: Close.
  void SetConnected(bool value);
  void Open();
  void Close();
  // Creates the database file named by DatabaseName and stays connected to it. Params as for
  // Open, plus page_size and set_db_charset (the default character set of the new database).
  void CreateDatabase();
  // Creates the database with the server's own statement, "CREATE DATABASE '<name>'" followed by
  // the clauses given (USER, PASSWORD, PAGE_SIZE, DEFAULT CHARACTER SET, ...), and stays connected
  // with the connection character set NONE. The name is DatabaseName as Open reaches it (through
  // "localhost:" when it has no host), its quotes doubled. Params are not used.
  void CreateDatabaseFromStatement(const std::string &clauses);
  // Drops the connected database (its file is deleted by the server).
  void DropDatabase();
  // Raises when the server cannot be asked; false when the connection is gone.
  bool TestConnected();

  TIBTransaction *DefaultTransaction() const { return defaultTransaction_; }
  void SetDefaultTransaction(TIBTransaction *transaction);

  // The connection character set id (from lc_ctype at Open).
  unsigned CharSet() const { return charSet_; }
  // The database name as it is passed to fbclient.
  std::string ConnectString() const;

  // Raw database information (isc_info_* items); the answer buffer.
  std::string GetInfo(const std::string &items, size_t bufferSize = 16384);

  Firebird::IAttachment *Handle() const { return attachment_; }

private:
  friend class TIBTransaction;
  friend class TIBSQL;
  void attach(bool create);
  Firebird::IAttachment *attachment_ = nullptr;
  TIBTransaction *defaultTransaction_ = nullptr;
  std::set<TIBTransaction *> transactions_;
  std::set<TIBSQL *> statements_;
  unsigned charSet_ = 0;
};

class TIBTransaction {
public:
  TIBTransaction() = default;
  ~TIBTransaction();
  TIBTransaction(const TIBTransaction &) = delete;
  TIBTransaction &operator=(const TIBTransaction &) = delete;

  TParamList Params;
  bool AllowAutoStart = true;
  TTransactionAction DefaultAction = TTransactionAction::Commit;

  TIBDatabase *DefaultDatabase() const { return database_; }
  void SetDefaultDatabase(TIBDatabase *database);

  bool Active() const { return transaction_ != nullptr; }
  void SetActive(bool value); // true: StartTransaction, false: end with DefaultAction
  void StartTransaction();
  void Commit();
  void CommitRetaining();
  void Rollback();
  void RollbackRetaining();
  // Ends the transaction with the given action when it is active.
  void EndTransaction(TTransactionAction action);

  // Raises EIBClientError unless active; starts it first when allowed.
  void EnsureActive();

  Firebird::ITransaction *Handle() const { return transaction_; }

private:
  friend class TIBDatabase;
  friend class TIBSQL;
  void closeCursors();
  Firebird::ITransaction *transaction_ = nullptr;
  TIBDatabase *database_ = nullptr;
  std::set<TIBSQL *> statements_;
};

} // namespace vesk::fb
