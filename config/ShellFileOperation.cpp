/*
 * Turns one request for a list of files into a batch run: Execute checks the source and
 * destination lists, translates the options, queues one operation per source, runs the batch and
 * then fires the events. The checks come before anything is queued, so a refused request touches
 * no file. The first error code, whether from the checks or from the batch, is held until the
 * batch is over and then handed to OnError.
 */
#include "config/ShellFileOperation.h"

#include "base/qv_FileOperations.h"

#include "platform/PathDelimiter.h"
#include "platform/Wildcard.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vesk::config {
namespace {

namespace fs = std::filesystem;

base::Tqv_FileOperationOptions batchOptions(const TSHFileOpOtion &options) {
  base::Tqv_FileOperationOptions out;
  for (TSHFileOpOptions o : options) {
    switch (o) {
    case fofAllowUndo:
      out.Include(base::fofAllowUndo);
      break;
    case fofFilesOnly:
      out.Include(base::fofFilesOnly);
      break;
    case fofNoConfirmation:
      out.Include(base::fofNoConfirmation);
      break;
    case fofNoConfirmMkDir:
      out.Include(base::fofNoConfirmMkDir);
      break;
    case fofRenameOnCollision:
      out.Include(base::fofRenameOnCollision);
      break;
    case fofSilent:
      out.Include(base::fofSilent);
      break;
    case fofNoErrorUI:
      out.Include(base::fofNoErrorUi);
      break;
    case fofMultiDestFiles:
    case fofSimpleProgress:
      break; // destinations are resolved here; there is no progress window
    }
  }
  return out;
}

} // namespace

bool TSHFileOperation::Execute() {
  if (OnBeforeOperation) OnBeforeOperation(this);
  FAborted = false;

  // Stays empty until a failure has a code. It is separate from ok because a batch can fail
  // without reporting one.
  std::optional<int32_t> error;
  bool ok = false;
  const bool needsDestination = FileOPType != foDelete;
  if (SourceFileList.empty() || (needsDestination && DestinationFileList.empty())) {
    error = SHFileOpNoSourceError;
  } else if (const auto missing =
                 std::find_if(SourceFileList.begin(), SourceFileList.end(),
                              [](const std::string &s) {
                                // The error_code overload does not raise. A link counts as present
                                // even when its target is gone, since symlink_status does not
                                // follow it; a path whose status cannot be read counts as missing.
                                std::error_code ec;
                                return !platform::HasWildcards(fs::path(s).filename().string()) &&
                                       !fs::exists(fs::symlink_status(s, ec));
                              });
             missing != SourceFileList.end()) {
    // As the shell does, a named source that is not there fails the whole operation.
    error = SHFileOpSourceMissingError;
  } else {
    base::Tqv_FileOperation batch;
    batch.Options = batchOptions(Options);
    const bool multiDest = Options.count(fofMultiDestFiles) > 0;
    for (size_t i = 0; i < SourceFileList.size(); ++i) {
      const std::string &source = SourceFileList[i];
      std::string destination;
      // With three sources and two destinations, the last source gets min(2, 1) = 1, the second
      // destination. The size is at least 1 here, so the subtraction cannot wrap. Only a delete
      // can leave destination empty.
      if (!DestinationFileList.empty())
        destination = DestinationFileList[multiDest ? std::min(i, DestinationFileList.size() - 1) : 0];
      std::error_code ec;
      // Several sources sharing one destination make it a folder even when it does not exist yet;
      // a single source then needs an existing folder, or the destination is taken as the new
      // name.
      const bool folderTarget =
          std::filesystem::is_directory(destination, ec) || (!multiDest && SourceFileList.size() > 1);
      switch (FileOPType) {
      case foCopy:
        batch.Operations().AddCopyOperation(source, folderTarget ? platform::WithDelimiter(destination)
                                                                 : destination);
        break;
      case foMove:
        batch.Operations().AddMoveOperation(source, folderTarget ? platform::WithDelimiter(destination)
                                                                 : destination);
        break;
      case foDelete:
        batch.Operations().AddDeleteOperation(source);
        break; // never a destination
      case foRename:
        batch.Operations().AddRenameOperation(source, std::filesystem::path(destination).filename().string());
        break;
      }
    }
    batch.OnError = [&](base::Tqv_FileOperation *, base::HRESULT code) {
      if (!error) error = code;
    };
    ok = batch.Execute();
    FAborted = batch.Aborted();
    // A failed batch that was not cancelled and gave no code still needs one, or OnError would
    // stay silent.
    if (!ok && !FAborted && !error) error = base::E_FAIL;
  }
  // Fixed before the handlers run, so a handler that calls Execute again cannot alter what this
  // call returns.
  const bool result = ok && !FAborted && !error;

  if (OnAfterOperation) OnAfterOperation(this);
  if (FAborted && OnAborted) OnAborted(this);
  if (error && OnError) OnError(this, *error);
  return result;
}

} // namespace vesk::config
