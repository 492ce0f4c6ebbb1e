#pragma once
// TSHFileOperation: one copy, move, delete or rename of a list of files as a component with events,
// in the manner of the shell's file operation. It runs on the base library's file-operation batch
// (Tqv_FileOperation): there is no progress window, confirmation or undo on a server, so Title and
// the options that concern them are kept but change nothing.
//
// Destinations: with fofMultiDestFiles every source has its own destination (same index, the last
// one repeated when the list is shorter); otherwise the first destination serves all. A destination
// that is an existing folder, or that serves several sources, is a folder to copy or move into;
// otherwise it is the new file name. A rename takes the name part of its destination.
//
// Failures are not raised: they fire OnError with the code and make Execute false. An exception from
// an event handler propagates. The component and its events belong to the thread that calls Execute.

#include "base/qv_Classes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vesk::config {

enum TSHFileOpType { foCopy, foMove, foDelete, foRename };

enum TSHFileOpOptions {
  fofAllowUndo,
  fofFilesOnly,
  fofMultiDestFiles,
  fofNoConfirmation,
  fofNoConfirmMkDir,
  fofRenameOnCollision,
  fofSilent,
  fofSimpleProgress,
  fofNoErrorUI
};
using TSHFileOpOtion = std::set<TSHFileOpOptions>;

// The code given to OnError when there is no source, or no destination for a copy, move or rename.
inline constexpr int32_t SHFileOpNoSourceError = 87; // ERROR_INVALID_PARAMETER
// The code given to OnError when a source named without wildcards does not exist; nothing is done.
inline constexpr int32_t SHFileOpSourceMissingError = 2; // ERROR_FILE_NOT_FOUND

class TSHFileOperation : public base::TComponent {
public:
  using TNotifyEvent = std::function<void(TSHFileOperation *Sender)>;
  using TSHFileOperationError = std::function<void(TSHFileOperation *Sender, int32_t ErrorCode)>;

  explicit TSHFileOperation(base::TComponent *AOwner) : base::TComponent(AOwner) {}
  std::string ClassName() const override { return "TSHFileOperation"; }

  // True when every item succeeded and nothing was cancelled. Events fire in the order
  // OnBeforeOperation, OnAfterOperation, OnAborted (when cancelled), OnError (when failed).
  bool Execute();

  TSHFileOpType FileOPType = foCopy;
  TSHFileOpOtion Options;
  std::vector<std::string> SourceFileList;
  std::vector<std::string> DestinationFileList;
  std::string Title;
  bool Aborted() const { return FAborted; }

  TNotifyEvent OnBeforeOperation;
  TNotifyEvent OnAfterOperation;
  TNotifyEvent OnAborted;
  TSHFileOperationError OnError;

private:
  bool FAborted = false;
};

} // namespace vesk::config
