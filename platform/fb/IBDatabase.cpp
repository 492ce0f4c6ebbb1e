/*
 * Opens, creates, drops and closes a database attachment and runs transactions on it through the
 * Firebird client interfaces. Parameter lines are packed into a parameter block, the client call
 * runs inside guarded so that its failure leaves as the layer's exception, and the handle is
 * stored when the call succeeds. Databases, transactions and statements hold plain pointers to one
 * another, so each side has to be told when the other goes. Closing works from the inside out:
 * cursors before their transaction, transactions before statements, statements before the
 * attachment.
 */
#include "platform/fb/IBDatabase.h"

#include "platform/fb/FbApi.h"
#include "platform/fb/IBSQL.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>

namespace vesk::fb {

using namespace Firebird;
using detail::guarded;
using detail::Status;

namespace {

// The whole text must be a number: "12x" stops after 2 of 3 characters and is refused, as are an
// empty text and a number beyond int, for which stoi throws.
int toInt(const std::string &name, const std::string &value) {
  try {
    size_t used = 0;
    const int v = std::stoi(value, &used);
    if (used == value.size()) return v;
  } catch (const std::exception &) {
  }
  throw EIBClientError("Invalid value \"" + value + "\" of parameter " + name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TIBDatabase

TIBDatabase::~TIBDatabase() {
  // A destructor must not let an exception out, so an error while closing is dropped.
  try {
    Close();
  } catch (...) {
  }
  // Transactions and statements that outlive the database lose their pointer to it; otherwise a
  // transaction's destructor would unregister itself in freed memory.
  for (TIBTransaction *t : std::set<TIBTransaction *>(transactions_))
    t->database_ = nullptr;
  for (TIBSQL *s : std::set<TIBSQL *>(statements_))
    s->database_ = nullptr;
}

std::string TIBDatabase::ConnectString() const {
  return detail::withLocalHost(DatabaseName);
}

void TIBDatabase::SetConnected(bool value) {
  if (value)
    Open();
  else
    Close();
}

void TIBDatabase::SetDefaultTransaction(TIBTransaction *transaction) {
  defaultTransaction_ = transaction;
}

void TIBDatabase::Open() {
  attach(false);
}

void TIBDatabase::CreateDatabase() {
  if (attachment_) throw EIBClientError("Database is connected");
  attach(true);
}

void TIBDatabase::CreateDatabaseFromStatement(const std::string &clauses) {
  if (attachment_) throw EIBClientError("Database is connected");
  if (DatabaseName.empty()) throw EIBClientError("Database name is missing");
  std::string name;
  // Doubling the quotes keeps the name inside its SQL literal: o'b.fdb becomes o''b.fdb.
  for (char c : ConnectString()) {
    name += c;
    if (c == '\'') name += c;
  }
  const std::string statement = "CREATE DATABASE '" + name + "' " + clauses;
  guarded([&] {
    Status st;
    FB_BOOLEAN isCreate = false;
    attachment_ = detail::util()->executeCreateDatabase(&st, unsigned(statement.size()), statement.c_str(),
                                                        unsigned(SQLDialect), &isCreate);
  });
  // Params, and with them lc_ctype, play no part here, so a set remembered from an earlier Open
  // must not stay.
  charSet_ = detail::CS_NONE;
}

void TIBDatabase::DropDatabase() {
  if (!attachment_) throw EIBClientError("Database not connected");
  // The work is lost with the file, so transactions are rolled back whatever their DefaultAction.
  // An error here leaves the database attached and not dropped.
  for (TIBTransaction *t : std::set<TIBTransaction *>(transactions_))
    t->EndTransaction(TTransactionAction::Rollback);
  for (TIBSQL *s : std::set<TIBSQL *>(statements_))
    s->FreeHandle();
  guarded([&] {
    Status st;
    attachment_->dropDatabase(&st);
  });
  // Reached only when the drop succeeded; after a failure Connected() stays true.
  attachment_ = nullptr;
}

void TIBDatabase::attach(bool create) {
  // Opening an open database does nothing, while the create methods check for a connection
  // themselves and raise.
  if (attachment_) return;
  if (DatabaseName.empty()) throw EIBClientError("Database name is missing");
  unsigned charSet = detail::CS_NONE;
  // A client error raised inside, such as an unknown parameter, passes through guarded as it is,
  // since that catches only FbException.
  guarded([&] {
    Status st;
    IXpbBuilder *dpb = detail::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    try {
      bool dialectGiven = false;
      for (const std::string &line : Params.Lines()) {
        std::string name, value;
        bool hasValue;
        detail::splitParamLine(line, name, value, hasValue);
        if (name.empty()) continue;
        // Both spellings are accepted: "isc_dpb_user_name" loses its first 8 characters and goes
        // on as "user_name".
        if (name.rfind("isc_dpb_", 0) == 0) name = name.substr(8);
        if (name == "user_name" || name == "user")
          dpb->insertString(&st, isc_dpb_user_name, value.c_str());
        else if (name == "password")
          dpb->insertString(&st, isc_dpb_password, value.c_str());
        else if (name == "sql_role_name" || name == "role")
          dpb->insertString(&st, isc_dpb_sql_role_name, value.c_str());
        else if (name == "lc_ctype") {
          dpb->insertString(&st, isc_dpb_lc_ctype, value.c_str());
          // Held in a local until the attachment stands, so a failed Open leaves charSet_ as it
          // was.
          charSet = detail::charSetIdOfName(value);
        } else if (name == "num_buffers")
          dpb->insertInt(&st, isc_dpb_num_buffers, toInt(name, value));
        else if (name == "sql_dialect") {
          dpb->insertInt(&st, isc_dpb_sql_dialect, toInt(name, value));
          dialectGiven = true;
        } else if (name == "no_garbage_collect")
          dpb->insertTag(&st, isc_dpb_no_garbage_collect);
        else if (name == "no_db_triggers")
          dpb->insertInt(&st, isc_dpb_no_db_triggers, 1);
        else if (create && name == "page_size")
          dpb->insertInt(&st, isc_dpb_page_size, toInt(name, value));
        else if (create && name == "set_db_charset")
          dpb->insertString(&st, isc_dpb_set_db_charset, value.c_str());
        else
          throw EIBClientError("Unknown database parameter: " + line.substr(0, line.find('=')));
      }
      // An sql_dialect line in Params wins over the SQLDialect property, which is sent only when
      // no such line was found.
      if (!dialectGiven) dpb->insertInt(&st, isc_dpb_sql_dialect, SQLDialect);
      // The dispatcher is a reference to be released on both ways out. The inner handler rethrows
      // so that the outer one can dispose of the parameter block as well.
      IProvider *provider = detail::master()->getDispatcher();
      try {
        const std::string name = ConnectString();
        attachment_ =
            create
                ? provider->createDatabase(&st, name.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st))
                : provider->attachDatabase(&st, name.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
      } catch (...) {
        provider->release();
        throw;
      }
      provider->release();
    } catch (...) {
      dpb->dispose();
      throw;
    }
    dpb->dispose();
  });
  charSet_ = charSet;
}

void TIBDatabase::Close() {
  if (!attachment_) return;
  for (TIBTransaction *t : std::set<TIBTransaction *>(transactions_)) {
    try {
      // A retaining action would leave the transaction open, so it is mapped to its ending form:
      // CommitRetaining to Commit, RollbackRetaining to Rollback.
      t->EndTransaction(t->DefaultAction == TTransactionAction::Rollback ||
                                t->DefaultAction == TTransactionAction::RollbackRetaining
                            ? TTransactionAction::Rollback
                            : TTransactionAction::Commit);
    } catch (...) {
      // A transaction that cannot be ended is given up with the attachment.
      if (t->transaction_) {
        t->transaction_->release();
        t->transaction_ = nullptr;
      }
    }
  }
  for (TIBSQL *s : std::set<TIBSQL *>(statements_))
    s->FreeHandle();
  IAttachment *a = attachment_;
  // Cleared before the detach, so the object counts as closed even when the server no longer
  // answers.
  attachment_ = nullptr;
  // Not run through guarded, which would turn the FbException into the layer's error and so past
  // this handler.
  try {
    Status st;
    a->detach(&st);
  } catch (const FbException &) {
    // A lost connection cannot be detached; the handle is released all the same.
    a->release();
  }
}

// Connected() says only that a handle exists, so one small item is requested to make the server
// answer. The handle is kept when the result is false; Close is needed before Open will attach
// again.
bool TIBDatabase::TestConnected() {
  if (!attachment_) return false;
  try {
    GetInfo(std::string(1, char(isc_info_ods_version)), 64);
    return true;
  } catch (const EIBError &) {
    return false;
  }
}

std::string TIBDatabase::GetInfo(const std::string &items, size_t bufferSize) {
  if (!attachment_) throw EIBClientError("Database not connected");
  // The string keeps its full size, with zero bytes behind a shorter answer; the reader finds the
  // end from the lengths inside it.
  std::string buffer(bufferSize, '\0');
  guarded([&] {
    Status st;
    attachment_->getInfo(&st, unsigned(items.size()), reinterpret_cast<const unsigned char *>(items.data()),
                         unsigned(buffer.size()), reinterpret_cast<unsigned char *>(buffer.data()));
  });
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// TIBTransaction

TIBTransaction::~TIBTransaction() {
  // Retaining actions are mapped to ending ones as in Close, since they would leave a live handle
  // behind. If ending fails, the handle is just released.
  try {
    EndTransaction(DefaultAction == TTransactionAction::Rollback ||
                           DefaultAction == TTransactionAction::RollbackRetaining
                       ? TTransactionAction::Rollback
                       : TTransactionAction::Commit);
  } catch (...) {
    if (transaction_) transaction_->release();
    transaction_ = nullptr;
  }
  // The loop walks a copy so that a statement may leave the set meanwhile.
  for (TIBSQL *s : std::set<TIBSQL *>(statements_))
    s->detachFromTransaction();
  // The database must not keep a pointer to a destroyed transaction. When the database went first,
  // its destructor has already set database_ to null.
  if (database_) {
    database_->transactions_.erase(this);
    if (database_->defaultTransaction_ == this) database_->defaultTransaction_ = nullptr;
  }
}

// Moves the registration from the old database's set to the new one; null only unregisters.
// Passing the current database is accepted even while active.
void TIBTransaction::SetDefaultDatabase(TIBDatabase *database) {
  if (database == database_) return;
  if (transaction_) throw EIBClientError("Cannot change the database of an active transaction");
  if (database_) database_->transactions_.erase(this);
  database_ = database;
  if (database_) database_->transactions_.insert(this);
}

void TIBTransaction::SetActive(bool value) {
  if (value) {
    if (!transaction_) StartTransaction();
  } else {
    // DefaultAction is passed on unmapped, so with a retaining action the transaction stays
    // active.
    EndTransaction(DefaultAction);
  }
}

void TIBTransaction::StartTransaction() {
  if (transaction_) throw EIBClientError("Transaction is active");
  if (!database_) throw EIBClientError("Transaction has no database");
  if (!database_->Connected()) throw EIBClientError("Database not connected");
  guarded([&] {
    Status st;
    IXpbBuilder *tpb = detail::util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
    try {
      for (const std::string &line : Params.Lines()) {
        std::string name, value;
        bool hasValue;
        detail::splitParamLine(line, name, value, hasValue);
        if (name.empty()) continue;
        if (name.rfind("isc_tpb_", 0) == 0) name = name.substr(8);
        // These options carry no value. lock_timeout needs a number and is handled after the
        // table: "isc_tpb_lock_timeout=5" inserts its tag with 5.
        static const struct {
          const char *name;
          unsigned char tag;
        } tags[] = {{"consistency", isc_tpb_consistency},
                    {"concurrency", isc_tpb_concurrency},
                    {"read_committed", isc_tpb_read_committed},
                    {"rec_version", isc_tpb_rec_version},
                    {"no_rec_version", isc_tpb_no_rec_version},
                    {"wait", isc_tpb_wait},
                    {"nowait", isc_tpb_nowait},
                    {"read", isc_tpb_read},
                    {"write", isc_tpb_write},
                    {"no_auto_undo", isc_tpb_no_auto_undo},
                    {"ignore_limbo", isc_tpb_ignore_limbo},
                    {"autocommit", isc_tpb_autocommit}};
        bool known = false;
        for (const auto &t : tags)
          if (name == t.name) {
            tpb->insertTag(&st, t.tag);
            known = true;
          }
        if (name == "lock_timeout") {
          tpb->insertInt(&st, isc_tpb_lock_timeout, toInt(name, value));
          known = true;
        }
        if (!known) throw EIBClientError("Unknown transaction parameter: " + line);
      }
      // Assigned only when the start succeeds, so a failure leaves the transaction inactive.
      transaction_ =
          database_->attachment_->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    } catch (...) {
      tpb->dispose();
      throw;
    }
    tpb->dispose();
  });
}

void TIBTransaction::closeCursors() {
  for (TIBSQL *s : std::set<TIBSQL *>(statements_))
    s->Close();
  // The second pass finds cursors opened in this transaction by statements that are not in its own
  // set.
  if (database_)
    for (TIBSQL *s : std::set<TIBSQL *>(database_->statements_))
      if (s->cursorTransaction_ == this) s->Close();
}

void TIBTransaction::EndTransaction(TTransactionAction action) {
  if (!transaction_) return;
  const bool retaining =
      action == TTransactionAction::CommitRetaining || action == TTransactionAction::RollbackRetaining;
  // Cursors stay usable across a retaining commit or rollback. A real end makes them invalid, so
  // they are closed first, while the transaction still exists.
  if (!retaining) closeCursors();
  guarded([&] {
    Status st;
    switch (action) {
    case TTransactionAction::Commit:
      // The handle is cleared after the call, so a commit that throws leaves the transaction
      // active and it can still be rolled back.
      transaction_->commit(&st);
      transaction_ = nullptr;
      break;
    case TTransactionAction::Rollback:
      transaction_->rollback(&st);
      transaction_ = nullptr;
      break;
    case TTransactionAction::CommitRetaining:
      transaction_->commitRetaining(&st);
      break;
    case TTransactionAction::RollbackRetaining:
      transaction_->rollbackRetaining(&st);
      break;
    }
  });
}

// Raises on an inactive transaction, as do the three methods below; EndTransaction returns quietly
// instead, which suits Close and the destructor.
void TIBTransaction::Commit() {
  if (!transaction_) throw EIBClientError("Transaction is not active");
  EndTransaction(TTransactionAction::Commit);
}
void TIBTransaction::CommitRetaining() {
  if (!transaction_) throw EIBClientError("Transaction is not active");
  EndTransaction(TTransactionAction::CommitRetaining);
}
void TIBTransaction::Rollback() {
  if (!transaction_) throw EIBClientError("Transaction is not active");
  EndTransaction(TTransactionAction::Rollback);
}
void TIBTransaction::RollbackRetaining() {
  if (!transaction_) throw EIBClientError("Transaction is not active");
  EndTransaction(TTransactionAction::RollbackRetaining);
}

// A running transaction is used as it is, so Params changed after its start count only from the
// next start.
void TIBTransaction::EnsureActive() {
  if (transaction_) return;
  if (!AllowAutoStart) throw EIBClientError("Transaction is not active");
  StartTransaction();
}

} // namespace vesk::fb
