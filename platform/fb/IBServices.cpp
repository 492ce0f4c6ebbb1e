/*
 * Drives the Firebird service manager: attaches to it, starts requests such as backup, restore,
 * validation, property changes and user management, and decodes the tagged answers. A request is
 * built in startBuffer_ as an action byte followed by tagged parameters, sent by StartRequest, and
 * then read to its end through Query, which needs a prior Attach. Services with a
 * PrepareServiceStart of their own are started by ServiceStart and read by the caller, while the
 * configuration and security services fill the buffer, start and wait within one call. When a
 * request fails, FinishFailedRequest waits until the server is done with it or replaces the
 * attachment, so that the object can take another request.
 */
#include "platform/fb/IBServices.h"

#include "platform/TextEncoding.h"
#include "platform/fb/FbApi.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace vesk::fb {

using namespace Firebird;
using detail::guarded;
using detail::Status;

namespace {

// Little-endian whatever the host's byte order: the bytes 2C 01 give 300. The caller must have two
// bytes to read.
unsigned readWord(const unsigned char *p) {
  return unsigned(p[0]) | (unsigned(p[1]) << 8);
}
// The bytes are joined as unsigned values, so the top one can be shifted into the sign bit; FF FF
// FF FF becomes -1.
int32_t readInt(const unsigned char *p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TServiceStartBuffer::AddString(uint8_t tag, const std::string &text) {
  // An empty text leaves out the tag as well, so the server sees the parameter as not given rather
  // than as blank.
  if (text.empty()) return;
  // The length goes out in two bytes, low byte first, so 65535 is the longest text that can be
  // described; 300 characters are announced as 2C 01.
  if (text.size() > 0xFFFF) throw EIBClientError("Service parameter too long");
  bytes_ += char(tag);
  bytes_ += char(text.size() & 0xFF);
  bytes_ += char((text.size() >> 8) & 0xFF);
  bytes_ += text;
}

void TServiceStartBuffer::AddInteger(uint8_t tag, int32_t value) {
  // Converted to unsigned first, so that the shifts below are well defined for negative values
  // too.
  const uint32_t v = uint32_t(value);
  bytes_ += char(tag);
  for (int k = 0; k < 4; ++k)
    bytes_ += char((v >> (8 * k)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------

TIBCustomService::~TIBCustomService() {
  // A destructor must not let an exception out, least of all while another one is unwinding the
  // stack.
  try {
    Detach();
  } catch (...) {
  }
}

void TIBCustomService::SetActive(bool value) {
  if (value)
    Attach();
  else
    Detach();
}

// Only TCP falls back to localhost when ServerName is empty. Local, and any value outside the
// enumeration, ignores ServerName and goes to the local machine over TCP.
std::string TIBCustomService::ServiceManagerName() const {
  switch (Protocol) {
  case TProtocol::TCP:
    return (ServerName.empty() ? std::string("localhost") : ServerName) + ":service_mgr";
  case TProtocol::SPX:
    return ServerName + "@service_mgr";
  case TProtocol::NamedPipe:
    return "\\\\" + ServerName + "\\service_mgr";
  case TProtocol::Local:
  default:
    return "localhost:service_mgr";
  }
}

void TIBCustomService::Attach() {
  // A second call changes nothing, so new Params or a new ServerName take effect only after a
  // Detach.
  if (service_) return;
  guarded([&] {
    Status st;
    // The builder owns the bytes that getBuffer returns, so it has to live until the attach call
    // is over; both the normal and the failing path dispose of it.
    IXpbBuilder *spb = detail::util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
    try {
      for (const std::string &line : Params.Lines()) {
        std::string name, value;
        bool hasValue = false;
        detail::splitParamLine(line, name, value, hasValue);
        if (name.empty()) continue;
        // Both spellings are accepted: "isc_spb_password" loses its 8-character prefix and is then
        // handled as "password". A name that matches nothing below raises an error quoting only
        // the text before "=", so the value stays out of the message.
        if (name.rfind("isc_spb_", 0) == 0) name = name.substr(8);
        if (name == "user_name" || name == "user")
          spb->insertString(&st, isc_spb_user_name, value.c_str());
        else if (name == "password")
          spb->insertString(&st, isc_spb_password, value.c_str());
        else if (name == "sql_role_name" || name == "role")
          spb->insertString(&st, isc_spb_sql_role_name, value.c_str());
        else if (name == "lc_ctype")
          continue; // services speak the system's encoding
        else
          throw EIBClientError("Unknown service parameter: " + line.substr(0, line.find('=')));
      }
      // getDispatcher hands out a counted reference, which is given back on success and on failure
      // alike; the attached service does not depend on it.
      IProvider *provider = detail::master()->getDispatcher();
      try {
        const std::string name = ServiceManagerName();
        service_ =
            provider->attachServiceManager(&st, name.c_str(), spb->getBufferLength(&st), spb->getBuffer(&st));
      } catch (...) {
        provider->release();
        throw;
      }
      provider->release();
    } catch (...) {
      spb->dispose();
      throw;
    }
    spb->dispose();
  });
}

void TIBCustomService::Detach() {
  if (!service_) return;
  // service_ is cleared before the server is asked, so the object counts as detached even when the
  // call fails, and a repeated Detach returns at once.
  IService *s = service_;
  service_ = nullptr;
  try {
    Status st;
    s->detach(&st);
  } catch (const FbException &) {
    // A successful detach also gives up the interface; after a failed one the reference is still
    // held and must be released here.
    s->release();
  }
}

void TIBCustomService::CheckActive() const {
  if (!service_) throw EIBClientError("Service is not attached");
}

// The result is the whole buffer at its full size, zero-filled behind the answer, not cut to the
// answer's length. Callers therefore find their way by the tags and lengths inside it. sendItems
// carries data to the service, receiveItems lists the tags wanted back.
std::string TIBCustomService::Query(const std::string &sendItems, const std::string &receiveItems,
                                    size_t bufferSize) {
  CheckActive();
  std::string buffer(bufferSize, '\0');
  guarded([&] {
    Status st;
    service_->query(&st, unsigned(sendItems.size()),
                    reinterpret_cast<const unsigned char *>(sendItems.data()), unsigned(receiveItems.size()),
                    reinterpret_cast<const unsigned char *>(receiveItems.data()), unsigned(buffer.size()),
                    reinterpret_cast<unsigned char *>(buffer.data()));
  });
  return buffer;
}

// ---------------------------------------------------------------------------------------------

void TIBControlService::PrepareServiceStart() {
  startBuffer_.Clear();
  startBuffer_.AddByte(uint8_t(action_));
}

void TIBControlService::ServiceStart() {
  CheckActive();
  PrepareServiceStart();
  if (startBuffer_.Empty()) throw EIBClientError("No service action");
  StartRequest();
}

// The answer is the item's tag followed by a four-byte number, which is non-zero while a request
// is running. An answer with another tag counts as not running.
bool TIBControlService::IsServiceRunning() {
  const std::string answer = Query({}, std::string(1, char(isc_info_svc_running)), 64);
  const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
  return p[0] == isc_info_svc_running && readInt(p + 1) != 0;
}

void TIBControlService::WaitForServiceEnd() {
  // Reading the output to its end waits for the request and raises its error.
  for (;;) {
    const std::string answer = RequestOutput(isc_info_svc_to_eof);
    // The layout is one tag byte, two length bytes, then the data. With a length of 0 the byte at
    // offset 3 is already the next marker: "truncated" there means more is to come, anything else
    // ends the wait.
    const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
    if (p[0] != isc_info_svc_to_eof) break;
    const unsigned len = readWord(p + 1);
    if (len == 0 && p[3] != isc_info_truncated) break;
  }
}

std::string TIBControlService::RequestOutput(uint8_t item) {
  try {
    return Query({}, std::string(1, char(item)), 32767);
  } catch (...) {
    // The clean-up handles its own exceptions, so the bare throw below still passes on the
    // server's original error.
    FinishFailedRequest();
    throw;
  }
}

// Expects an attached service and a filled startBuffer_. Callers that build the buffer themselves
// come here directly, because ServiceStart would have PrepareServiceStart overwrite it.
void TIBControlService::StartRequest() {
  try {
    guarded([&] {
      Status st;
      const std::string &b = startBuffer_.Bytes();
      service_->start(&st, unsigned(b.size()), reinterpret_cast<const unsigned char *>(b.data()));
    });
  } catch (...) {
    // A request the server refuses at its start may still be ending.
    FinishFailedRequest();
    throw;
  }
}

void TIBCustomService::FinishFailedRequest() noexcept {
  // The server reports a request's error before the request has ended; a request sent meanwhile
  // would find the service busy. Wait for the end, or start over on a new attachment.
  if (!service_) return;
  // The wait is bounded: the state is polled every 5 ms for at most about 10 seconds between
  // queries. If the request is still running then, or a poll fails, the attachment is replaced.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  try {
    for (;;) {
      // Goes through Query and not RequestOutput, which would call this method again on an error.
      const std::string answer = Query({}, std::string(1, char(isc_info_svc_running)), 64);
      const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
      if (p[0] != isc_info_svc_running || readInt(p + 1) == 0) return;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception &) {
  }
  try {
    Detach();
    Attach();
  } catch (const std::exception &) {
    // Left detached: the next request says so.
  }
}

// ---------------------------------------------------------------------------------------------

void TIBControlAndQueryService::ServiceStart() {
  // Clears what the previous run left, since the reading methods return nothing while eof_ is set.
  pending_.clear();
  eof_ = false;
  TIBControlService::ServiceStart();
}

// An empty result has two meanings: the end of the output, or a blank line whose line end was
// stripped. Only eof_ tells them apart, so a reading loop must not stop at the first empty string.
std::string TIBControlAndQueryService::GetNextLine() {
  if (eof_) return {};
  const std::string answer = RequestOutput(isc_info_svc_line);
  const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
  if (p[0] != isc_info_svc_line) {
    eof_ = true;
    return {};
  }
  const unsigned len = readWord(p + 1);
  if (len == 0) {
    eof_ = true;
    return {};
  }
  std::string line(answer.data() + 3, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return detail::toUtf8(line, detail::CS_NONE);
}

std::string TIBControlAndQueryService::GetNextChunk() {
  if (eof_) return {};
  // The server answers with what its buffer holds, also nothing while the request is busy: an
  // empty answer ends the output only once the request has ended and a last read found nothing.
  for (bool ended = false;;) {
    std::string answer;
    try {
      answer = Query(std::string{char(isc_info_svc_timeout), 1, 0, 0, 0},
                     std::string(1, char(isc_info_svc_to_eof)), 32767);
    } catch (...) {
      // Marks the output as finished before the clean-up, so a later call returns empty instead of
      // querying an attachment that no longer has this request's output.
      eof_ = true;
      FinishFailedRequest();
      throw;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
    if (p[0] != isc_info_svc_to_eof) {
      eof_ = true;
      return {};
    }
    const unsigned len = readWord(p + 1);
    // The bytes are passed on as they came, neither converted nor trimmed, and a chunk may stop in
    // the middle of a line.
    if (len > 0) return std::string(answer.data() + 3, len);
    // Either marker says that output is still due, so the query is simply repeated, without
    // counting as an empty read.
    if (p[3] == isc_info_truncated || p[3] == isc_info_data_not_ready) continue;
    if (ended) {
      eof_ = true;
      return {};
    }
    // The state is asked after the empty read, so output written between the two would be missed
    // if the loop stopped here. With ended set, one more pass fetches it, and only a second empty
    // answer finishes.
    ended = !IsServiceRunning();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The request must have been started by ServiceStart, which clears eof_. ARead fills the given
// space with up to that many bytes and returns 0 at the end of the input; AOnLine may be empty, in
// which case the output is read and discarded.
void TIBControlAndQueryService::FeedInput(const TInputReader &ARead,
                                          const std::function<void(const std::string &)> &AOnLine) {
  // Each query sends what the server asked for last time (at most one item of 65000 bytes: the
  // item's length and the whole send buffer are 16-bit; a restore asks for 256 KiB at a time, so the
  // largest item halves the round trips against 32000) and asks how much it wants next and for one
  // line of output. The request has ended when it wants nothing more and has no more to say.
  constexpr size_t MaxItem = 65000;
  std::string chunk;
  size_t wanted = 0;
  bool inputEnded = false;
  const std::string receive{char(isc_info_svc_stdin), char(isc_info_svc_line)};
  while (!eof_) {
    std::string send;
    if (wanted > 0) {
      // A wish for 262144 bytes is served with 65000; the server states again in its answer how
      // much it wants.
      chunk.resize(std::min(wanted, MaxItem));
      size_t filled = 0;
      // ARead may return less than asked, so it is called until the item is full or the input
      // ends. If the server asks again after that, the item goes out with length 0.
      while (!inputEnded && filled < chunk.size()) {
        const size_t n = ARead(chunk.data() + filled, chunk.size() - filled);
        if (n == 0) inputEnded = true;
        filled += n;
      }
      // In the sending direction the line tag marks input data. 65000 is FDE8 in hexadecimal, so
      // its length bytes are E8 and FD.
      send += char(isc_info_svc_line);
      send += char(filled & 0xff);
      send += char(filled >> 8);
      send.append(chunk.data(), filled);
    }
    std::string answer;
    try {
      answer = Query(send, receive, 65535);
    } catch (...) {
      eof_ = true;
      FinishFailedRequest();
      throw;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
    const auto *end = p + answer.size();
    wanted = 0;
    bool lineSeen = false, notReady = false;
    // The items can come in any order, and several can share one answer. An unknown byte, which
    // includes the zero fill behind the answer, ends the reading.
    while (p < end && *p != isc_info_end) {
      if (*p == isc_info_svc_stdin && p + 5 <= end) {
        // A negative number is taken as no request for data, as it would otherwise become a huge
        // size.
        wanted = size_t(std::max<int32_t>(readInt(p + 1), 0));
        p += 5;
      } else if (*p == isc_info_svc_line && p + 3 <= end) {
        // The length is capped at what is left of the buffer, so that a line is never read past
        // its end.
        const unsigned len = std::min<unsigned>(readWord(p + 1), unsigned(end - p - 3));
        if (len > 0) {
          lineSeen = true;
          std::string line(reinterpret_cast<const char *>(p + 3), len);
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
          if (AOnLine) AOnLine(detail::toUtf8(line, detail::CS_NONE));
        }
        p += 3 + len;
      } else if (*p == isc_info_truncated || *p == isc_info_data_not_ready) {
        notReady = true;
        ++p;
      } else {
        break;
      }
    }
    // A marker alone keeps the loop alive: the request then had neither a wish nor a line ready,
    // but it has not finished.
    if (wanted == 0 && !lineSeen && !notReady) eof_ = true;
  }
}

// ---------------------------------------------------------------------------------------------

std::vector<TBackupFileItem> ParseBackupFileLines(const TParamList &lines) {
  std::vector<TBackupFileItem> items;
  for (const std::string &line : lines.Lines()) {
    const size_t eq = line.find('=');
    TBackupFileItem item;
    item.FileName = platform::Trim(line.substr(0, eq));
    if (item.FileName.empty()) continue;
    if (eq != std::string::npos) {
      const std::string size = platform::Trim(line.substr(eq + 1));
      try {
        size_t used = 0;
        item.Length = std::stoll(size, &used);
        // stoll stops quietly at the first character that is no digit, so "20MB" would pass as 20.
        // Here used is 2 and the size 4; the exception is caught just below and becomes the same
        // error as for a text without a number.
        if (used != size.size()) throw std::invalid_argument(size);
      } catch (const std::exception &) {
        throw EIBClientError("Invalid file length in \"" + line + "\"");
      }
    }
    items.push_back(item);
  }
  return items;
}

void TIBBackupService::PrepareServiceStart() {
  action_ = isc_action_svc_backup;
  startBuffer_.Clear();
  startBuffer_.AddByte(isc_action_svc_backup);
  startBuffer_.AddString(isc_spb_dbname, DatabaseName);
  for (const auto &item : ParseBackupFileLines(BackupFile)) {
    startBuffer_.AddString(isc_spb_bkp_file, item.FileName);
    // The length belongs to the file named just before it, so the two must stay next to each
    // other. Without a positive length only the name is sent.
    if (item.Length > 0) startBuffer_.AddInteger(isc_spb_bkp_length, int32_t(item.Length));
  }
  if (BlockingFactor > 0) startBuffer_.AddInteger(isc_spb_bkp_factor, BlockingFactor);
  if (Verbose) startBuffer_.AddByte(isc_spb_verbose);
  // Each option is one bit of a single number, so neither order nor repetition in Options matters.
  // The number is sent even when it is 0.
  int32_t options = 0;
  for (TBackupOption o : Options) {
    switch (o) {
    case TBackupOption::IgnoreChecksums:
      options |= isc_spb_bkp_ignore_checksums;
      break;
    case TBackupOption::IgnoreLimbo:
      options |= isc_spb_bkp_ignore_limbo;
      break;
    case TBackupOption::MetadataOnly:
      options |= isc_spb_bkp_metadata_only;
      break;
    case TBackupOption::NoGarbageCollection:
      options |= isc_spb_bkp_no_garbage_collect;
      break;
    case TBackupOption::OldMetadataDesc:
      options |= isc_spb_bkp_old_descriptions;
      break;
    case TBackupOption::NonTransportable:
      options |= isc_spb_bkp_non_transportable;
      break;
    case TBackupOption::ConvertExtTables:
      options |= isc_spb_bkp_convert;
      break;
    case TBackupOption::NoDBTriggers:
      options |= isc_spb_bkp_no_triggers;
      break;
    }
  }
  startBuffer_.AddInteger(isc_spb_options, options);
}

// The roles are the reverse of a backup's: the backup files are the input, so lengths given with
// them are not sent, while DatabaseName is read as file lines and may spread the database over
// several files with lengths.
void TIBRestoreService::PrepareServiceStart() {
  action_ = isc_action_svc_restore;
  startBuffer_.Clear();
  startBuffer_.AddByte(isc_action_svc_restore);
  for (const auto &item : ParseBackupFileLines(BackupFile))
    startBuffer_.AddString(isc_spb_bkp_file, item.FileName);
  for (const auto &item : ParseBackupFileLines(DatabaseName)) {
    startBuffer_.AddString(isc_spb_dbname, item.FileName);
    if (item.Length > 0) startBuffer_.AddInteger(isc_spb_res_length, int32_t(item.Length));
  }
  // Values of 0 or less are left out, which leaves the page size and the number of buffers to the
  // server.
  if (PageSize > 0) startBuffer_.AddInteger(isc_spb_res_page_size, PageSize);
  if (PageBuffers > 0) startBuffer_.AddInteger(isc_spb_res_buffers, PageBuffers);
  if (Verbose) startBuffer_.AddByte(isc_spb_verbose);
  int32_t options = 0;
  for (TRestoreOption o : Options) {
    switch (o) {
    case TRestoreOption::DeactivateIndexes:
      options |= isc_spb_res_deactivate_idx;
      break;
    case TRestoreOption::NoShadow:
      options |= isc_spb_res_no_shadow;
      break;
    case TRestoreOption::NoValidityCheck:
      options |= isc_spb_res_no_validity;
      break;
    case TRestoreOption::OneRelationAtATime:
      options |= isc_spb_res_one_at_a_time;
      break;
    case TRestoreOption::Replace:
      options |= isc_spb_res_replace;
      break;
    case TRestoreOption::CreateNewDB:
      options |= isc_spb_res_create;
      break;
    case TRestoreOption::UseAllSpace:
      options |= isc_spb_res_use_all_space;
      break;
    case TRestoreOption::MetadataOnly:
      options |= isc_spb_res_metadata_only;
      break;
    }
  }
  startBuffer_.AddInteger(isc_spb_options, options);
}

void TIBValidationService::PrepareServiceStart() {
  action_ = isc_action_svc_repair;
  startBuffer_.Clear();
  startBuffer_.AddByte(isc_action_svc_repair);
  startBuffer_.AddString(isc_spb_dbname, DatabaseName);
  // Checks and repairs share one service action, so these bits alone decide what the server does
  // with the database.
  int32_t options = 0;
  for (TValidateOption o : Options) {
    switch (o) {
    case TValidateOption::LimboTransactions:
      options |= isc_spb_rpr_list_limbo_trans;
      break;
    case TValidateOption::CheckDB:
      options |= isc_spb_rpr_check_db;
      break;
    case TValidateOption::IgnoreChecksum:
      options |= isc_spb_rpr_ignore_checksum;
      break;
    case TValidateOption::KillShadows:
      options |= isc_spb_rpr_kill_shadows;
      break;
    case TValidateOption::MendDB:
      options |= isc_spb_rpr_mend_db;
      break;
    case TValidateOption::SweepDB:
      options |= isc_spb_rpr_sweep_db;
      break;
    case TValidateOption::ValidateDB:
      options |= isc_spb_rpr_validate_db;
      break;
    case TValidateOption::ValidateFull:
      options |= isc_spb_rpr_full;
      break;
    }
  }
  startBuffer_.AddInteger(isc_spb_options, options);
}

// ---------------------------------------------------------------------------------------------

void TIBConfigService::run(uint8_t tag, int32_t value, bool asByte) {
  CheckActive();
  action_ = isc_action_svc_properties;
  startBuffer_.Clear();
  startBuffer_.AddByte(isc_action_svc_properties);
  startBuffer_.AddString(isc_spb_dbname, DatabaseName);
  if (asByte) {
    startBuffer_.AddByte(tag);
    startBuffer_.AddByte(uint8_t(value));
  } else {
    startBuffer_.AddInteger(tag, value);
  }
  StartRequest();
  // Waiting here makes the setter raise the server's error itself and leaves the service free for
  // the next call.
  WaitForServiceEnd();
}

void TIBConfigService::runOptions(int32_t options) {
  run(isc_spb_options, options, false);
}

// The mode picks the tag, and wait travels as that tag's value: the seconds the server allows
// before the shutdown takes effect or is given up.
void TIBConfigService::ShutdownDatabase(TShutdownMode mode, int wait) {
  switch (mode) {
  case TShutdownMode::Forced:
    run(isc_spb_prp_shutdown_db, wait, false);
    break;
  case TShutdownMode::DenyTransaction:
    run(isc_spb_prp_deny_new_transactions, wait, false);
    break;
  case TShutdownMode::DenyAttachment:
    run(isc_spb_prp_deny_new_attachments, wait, false);
    break;
  }
}

void TIBConfigService::BringDatabaseOnline() {
  // Going online is a bit in the options number, not a tag with a value, hence the way through
  // runOptions.
  runOptions(isc_spb_prp_db_online);
}
void TIBConfigService::SetSweepInterval(int interval) {
  run(isc_spb_prp_sweep_interval, interval, false);
}
void TIBConfigService::SetAsyncMode(bool value) {
  run(isc_spb_prp_write_mode, value ? isc_spb_prp_wm_async : isc_spb_prp_wm_sync, true);
}
void TIBConfigService::SetReadOnly(bool value) {
  run(isc_spb_prp_access_mode, value ? isc_spb_prp_am_readonly : isc_spb_prp_am_readwrite, true);
}
void TIBConfigService::SetPageBuffers(int value) {
  run(isc_spb_prp_page_buffers, value, false);
}
void TIBConfigService::SetReserveSpace(bool value) {
  run(isc_spb_prp_reserve_space, value ? isc_spb_prp_res : isc_spb_prp_res_use_full, true);
}
void TIBConfigService::SetDBSqlDialect(int value) {
  run(isc_spb_prp_set_sql_dialect, value, false);
}

// ---------------------------------------------------------------------------------------------

void TIBSecurityService::runUserAction(int action, bool withDetails) {
  CheckActive();
  action_ = action;
  startBuffer_.Clear();
  startBuffer_.AddByte(uint8_t(action));
  startBuffer_.AddString(isc_spb_sec_username, UserName);
  if (withDetails) {
    startBuffer_.AddString(isc_spb_sec_password, Password);
    startBuffer_.AddString(isc_spb_sec_firstname, FirstName);
    startBuffer_.AddString(isc_spb_sec_middlename, MiddleName);
    startBuffer_.AddString(isc_spb_sec_lastname, LastName);
    if (UserID) startBuffer_.AddInteger(isc_spb_sec_userid, UserID);
    if (GroupID) startBuffer_.AddInteger(isc_spb_sec_groupid, GroupID);
  }
  StartRequest();
  WaitForServiceEnd();
}

void TIBSecurityService::AddUser() {
  // Tested here because AddString would drop an empty name without a word and the request would go
  // out naming no user.
  if (UserName.empty()) throw EIBClientError("User name is missing");
  runUserAction(isc_action_svc_add_user, true);
}
void TIBSecurityService::DeleteUser() {
  if (UserName.empty()) throw EIBClientError("User name is missing");
  runUserAction(isc_action_svc_delete_user, false);
}
void TIBSecurityService::ModifyUser() {
  if (UserName.empty()) throw EIBClientError("User name is missing");
  runUserAction(isc_action_svc_modify_user, true);
}

// Fills users_ anew. With an empty name no user name is sent, and the server then lists all users,
// which is what DisplayUsers relies on.
void TIBSecurityService::DisplayUser(const std::string &name) {
  CheckActive();
  users_.clear();
  startBuffer_.Clear();
  startBuffer_.AddByte(isc_action_svc_display_user);
  startBuffer_.AddString(isc_spb_sec_username, name);
  StartRequest();
  std::string data;
  for (;;) {
    const std::string answer = RequestOutput(isc_info_svc_get_users);
    const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
    if (p[0] != isc_info_svc_get_users) break;
    const unsigned len = readWord(p + 1);
    if (len == 0) break;
    // Everything is collected before it is decoded, since a user's entry may be split between two
    // answers.
    data.append(answer.data() + 3, len);
  }
  const auto *p = reinterpret_cast<const unsigned char *>(data.data());
  const auto *end = p + data.size();
  while (p < end) {
    const unsigned char tag = *p++;
    // The ids are four-byte numbers without a length. They belong to the user last named, so one
    // that comes before any name ends the decoding.
    if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid) {
      if (end - p < 4 || users_.empty()) break;
      (tag == isc_spb_sec_userid ? users_.back().UserID : users_.back().GroupID) = readInt(p);
      p += 4;
      continue;
    }
    // Also a bare four-byte number, which is not kept; it has to be stepped over before the next
    // tag can be read.
    if (tag == isc_spb_sec_admin) {
      p += 4;
      continue;
    }
    // All other tags are taken as text with a two-byte length, so an unknown one can be passed
    // over. A length beyond the remaining data ends the decoding, and the users read so far stay.
    if (end - p < 2) break;
    const unsigned len = readWord(p);
    p += 2;
    if (unsigned(end - p) < len) break;
    const std::string text =
        detail::toUtf8(std::string(reinterpret_cast<const char *>(p), len), detail::CS_NONE);
    p += len;
    // A user name opens a new entry, and the name parts that follow go into the last one.
    if (tag == isc_spb_sec_username)
      users_.push_back(TUserInfo{text, {}, {}, {}});
    else if (users_.empty())
      continue;
    else if (tag == isc_spb_sec_firstname)
      users_.back().FirstName = text;
    else if (tag == isc_spb_sec_middlename)
      users_.back().MiddleName = text;
    else if (tag == isc_spb_sec_lastname)
      users_.back().LastName = text;
  }
}

void TIBSecurityService::DisplayUsers() {
  DisplayUser({});
}

// ---------------------------------------------------------------------------------------------

std::vector<int> TVersionInfo::VersionNumbers() const {
  // "LI-V3.0.11.33703 Firebird 3.0": the numbers after the first digit.
  std::vector<int> numbers;
  size_t i = ServerVersion.find_first_of("0123456789");
  // The sample above gives 3, 0, 11 and 33703; the blank after them ends the loop, so the second
  // "3.0" is not read. A text without digits, or one never fetched, gives an empty list.
  while (i != std::string::npos && i < ServerVersion.size() &&
         std::isdigit(static_cast<unsigned char>(ServerVersion[i]))) {
    int v = 0;
    while (i < ServerVersion.size() && std::isdigit(static_cast<unsigned char>(ServerVersion[i])))
      v = v * 10 + (ServerVersion[i++] - '0');
    numbers.push_back(v);
    if (i < ServerVersion.size() && ServerVersion[i] == '.')
      ++i;
    else
      break;
  }
  return numbers;
}

bool TVersionInfo::IsMinimumVersion(const std::string &version) const {
  const std::vector<int> have = VersionNumbers();
  std::vector<int> want;
  size_t i = 0;
  while (i < version.size()) {
    size_t used = 0;
    try {
      // Reading stops at the first character after a number that is not a dot, so "3.0 beta" asks
      // for 3.0, while "3.x" is an error. An empty version asks for nothing and is met by any
      // server.
      want.push_back(std::stoi(version.substr(i), &used));
    } catch (const std::exception &) {
      throw EIBClientError("Invalid version \"" + version + "\"");
    }
    i += used;
    if (i < version.size() && version[i] == '.')
      ++i;
    else
      break;
  }
  for (size_t k = 0; k < want.size(); ++k) {
    // The first differing number decides: 3.0.11 meets "3.0.5" because 11 is above 5. Numbers the
    // server does not report count as 0, so 3.0 meets "3.0.0" but not "3.0.1".
    const int h = k < have.size() ? have[k] : 0;
    if (h != want[k]) return h > want[k];
  }
  return true;
}

void TIBServerProperties::FetchVersionInfo() {
  const std::string items = {char(isc_info_svc_server_version), char(isc_info_svc_implementation),
                             char(isc_info_svc_version)};
  const std::string answer = Query({}, items, 4096);
  const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
  const auto *end = p + answer.size();
  // Cleared only after the query has succeeded, so a failed one leaves the earlier values in
  // place.
  version_ = {};
  while (p < end && *p != isc_info_end) {
    const unsigned char tag = *p++;
    // The service version is a bare four-byte number, the two texts carry a two-byte length first.
    // The tags are told apart one by one, so the order of the answer does not matter.
    if (tag == isc_info_svc_version) {
      version_.ServiceVersion = readInt(p);
      p += 4;
    } else if (tag == isc_info_svc_server_version || tag == isc_info_svc_implementation) {
      const unsigned len = readWord(p);
      const std::string text(reinterpret_cast<const char *>(p + 2), len);
      p += 2 + len;
      (tag == isc_info_svc_server_version ? version_.ServerVersion : version_.ServerImplementation) = text;
    } else {
      break;
    }
  }
}

void TIBServerProperties::FetchDatabaseInfo() {
  const std::string answer = Query({}, std::string(1, char(isc_info_svc_svr_db_info)), 16384);
  const auto *p = reinterpret_cast<const unsigned char *>(answer.data());
  const auto *end = p + answer.size();
  databases_ = {};
  // If the answer is not the item asked for, the result stays empty; otherwise the tag is stepped
  // over and the entries follow.
  if (*p++ != isc_info_svc_svr_db_info) return;
  // Two marks can end the list: one closes this item, the other the whole answer.
  while (p < end && *p != isc_info_flag_end && *p != isc_info_end) {
    const unsigned char tag = *p++;
    if (tag == isc_spb_num_att) {
      databases_.NoOfAttachments = readInt(p);
      p += 4;
    } else if (tag == isc_spb_num_db) {
      databases_.NoOfDatabases = readInt(p);
      p += 4;
    } else if (tag == isc_spb_dbname) {
      // The name tag comes once per database, so each pass here adds one entry to DbName.
      const unsigned len = readWord(p);
      databases_.DbName.push_back(
          detail::toUtf8(std::string(reinterpret_cast<const char *>(p + 2), len), detail::CS_NONE));
      p += 2 + len;
    } else {
      break;
    }
  }
}

} // namespace vesk::fb
