/*
 * Turns a list of copy, move, delete, rename and new-file items into one batch for the platform's
 * file operation engine. The Add methods fill the list, and Execute resolves each item's source
 * pattern and target folder, hands the steps to the engine and then has them performed together.
 * While the batch runs, a sink translates the engine's callbacks into the On events, and a dialog
 * passes on a cancel request. Results travel as HRESULTs through CheckResult, which reports
 * failures; exceptions raised in callbacks are kept and thrown again at the end of Execute.
 */
#include "base/qv_FileOperations.h"

#include <utility>

namespace vesk::base {

namespace {

using platform::fileop::FileOperationEngine;

// Indexed by the ordinal of the option, so the order must match the enumeration. The values do not
// rise with the index and cannot be had by shifting; an option inserted in the middle needs its
// entry at the same place.
constexpr uint32_t kFlagValues[27] = {
    0x40,     0x80,      0x10,       0x200,     0x2000,    0x800,   0x400,      0x1000,     0x8,
    0x4,      0x4000,    0x20000000, 0x10000,   0x20000,   0x40000, 0x100000,   0x200000,   0x400000,
    0x800000, 0x1000000, 0x2000000,  0x4000000, 0x8000000, 0x80000, 0x10000000, 0x40000000, 0x80000000,
};

using platform::fileop::DirectoryPart;
using platform::fileop::FileNamePart;

} // namespace

uint32_t FileOperationFlags(Tqv_FileOperationOptions options) {
  uint32_t flags = 0;
  // Options of ordinals 0 and 2 give 0x40 | 0x10 = 0x50. The limit is the table's size, so set
  // bits from 27 up are ignored.
  for (unsigned i = 0; i < 27; ++i)
    if (options.SetValue() & (1u << i)) flags |= kFlagValues[i];
  return flags;
}

void SetNativeProgressDialogFactory(Tqv_ProgressDialogFactory factory) {
  platform::fileop::SetSystemProgressDialogFactory(std::move(factory));
}

// Never returns null: without a system dialog the plain custom one stands in.
// Tqv_fopOperationsProgressDialog relies on this and calls its dialog without a test.
IOperationsProgressDialogPtr CreateNativeProgressDialog() {
  if (auto dialog = platform::fileop::CreateSystemProgressDialog()) return dialog;
  return std::make_shared<Tqv_CustomOperationsProgressDialog>();
}

void Tqv_FileOperationItem::SetTemplate(const std::string &value) {
  // Only the bare name is kept; a folder given with the template is dropped.
  FTemplate = FileNamePart(value);
}

Tqv_FileOperationItem &Tqv_FileOperationItems::append(Tqv_FileOperationType type, const std::string &source,
                                                      const std::string &destination, Tqv_NameForm form) {
  auto item = std::make_unique<Tqv_FileOperationItem>();
  item->OperationType = type;
  item->Source = source;
  item->Destination = destination;
  item->NameForm = form;
  FItems.push_back(std::move(item));
  // The item lives on the heap, so this reference stays valid when the list grows. AddNewOperation
  // uses it to fill in the attributes and the template.
  return *FItems.back();
}

void Tqv_FileOperationItems::AddCopyOperation(const std::string &aSource, const std::string &aDestination,
                                              Tqv_NameForm form) {
  append(foCopy, aSource, aDestination, form);
}
void Tqv_FileOperationItems::AddMoveOperation(const std::string &aSource, const std::string &aDestination,
                                              Tqv_NameForm form) {
  append(foMove, aSource, aDestination, form);
}
void Tqv_FileOperationItems::AddDeleteOperation(const std::string &aSource, Tqv_NameForm form) {
  append(foDelete, aSource, {}, form);
}
void Tqv_FileOperationItems::AddRenameOperation(const std::string &aSource, const std::string &aNewName,
                                                Tqv_NameForm form) {
  append(foRename, aSource, aNewName, form);
}
void Tqv_FileOperationItems::AddNewOperation(const std::string &aDestination, uint32_t aFileAttributes,
                                             const std::string &aTemplateName) {
  // The empty source and the name form are placeholders: Execute handles foNew before it looks for
  // sources.
  auto &item = append(foNew, {}, aDestination, nfLiteral);
  item.FileAttributes = aFileAttributes;
  item.SetTemplate(aTemplateName);
}

// ----- Tqv_FileOperation -----

Tqv_FileOperation::Tqv_FileOperation() : FPort(std::make_shared<Tqv_FileOperationPort>()) {}
Tqv_FileOperation::~Tqv_FileOperation() = default;

void Tqv_FileOperation::SetPort(Tqv_FileOperationPortPtr port) {
  // A null port brings back the default one, because Execute dereferences FPort without a test.
  FPort = port ? std::move(port) : std::make_shared<Tqv_FileOperationPort>();
}

// True lets the caller go on. Every call with a failed code calls both handlers, so call it once
// per point where a report is wanted, not as a mere test; Succeeded does that silently.
bool Tqv_FileOperation::CheckResult(HRESULT hr) {
  if (Succeeded(hr)) return true;
  if (OnError) OnError(this, hr);
  if (OnErrorAction) OnErrorAction(this, hr);
  return false;
}

void Tqv_FileOperation::KeepCallbackException(std::exception_ptr e) {
  // The first exception wins, since later ones are often only its consequences.
  if (!FCallbackException) FCallbackException = std::move(e);
}

void Tqv_FileOperation::DoStartOperations() {
  if (OnStartOperations) OnStartOperations(this);
}
void Tqv_FileOperation::DoFinishOperations() {
  if (OnFinishOperations) OnFinishOperations(this);
}
void Tqv_FileOperation::DoProgress(int32_t aWorkTotal, int32_t aWorkSoFar,
                                   const Iqv_FileOperationProgressInfoPtr &aInfo) {
  if (OnProgress) OnProgress(this, aWorkTotal, aWorkSoFar, aInfo);
  if (OnProgressAction) OnProgressAction(this, aWorkTotal, aWorkSoFar, aInfo);
}

bool Tqv_FileOperation::Execute() {
  // Starts each run afresh, so a cancel requested before Execute is forgotten, as are the abort
  // mark and a kept exception of an earlier run.
  FCancelOperation.store(false);
  FAborted = false;
  FCallbackException = nullptr;

  FileOperationEngine batch(*FPort, [this](std::exception_ptr e) { KeepCallbackException(std::move(e)); });
  HRESULT hr = batch.SetOperationFlags(FileOperationFlags(Options));

  for (size_t i = 0; i < FOperations.Count(); ++i) {
    const Tqv_FileOperationItem &item = FOperations[i];
    // hr carries over from the previous item and is not reset after a failure. One failed step
    // therefore makes all remaining items be reported and skipped, and the batch is not performed,
    // not even for the items before it.
    if (!CheckResult(hr)) continue;
    const std::string folderPath = DirectoryPart(item.Destination);
    const std::string newName = FileNamePart(item.Destination);
    IShellItemPtr folder;
    // Done for every type. A delete item has an empty destination, so the engine is asked for the
    // folder of an empty path, and a failure there would stop the item.
    hr = batch.CreateFolderItem(folderPath, folder);
    if (!CheckResult(hr)) continue;

    if (item.OperationType == foNew) {
      hr = batch.NewItem(folder, item.FileAttributes, newName, item.Template());
      // The result of NewItem is checked at the top of the next round or, for the last item, after
      // the loop.
      continue;
    }
    std::vector<std::string> matches;
    hr =
        platform::fileop::FindEntries(item.Source, item.NameForm == nfLiteral, item.OperationType == foDelete,
                                      Options.Contains(fofFilesOnly), matches);
    // One item can stand for several entries, each becoming its own step with the same folder and
    // new name. If the search fails with no matches, the loop is skipped and hr takes the failure
    // on to the next check.
    for (const auto &match : matches) {
      if (!CheckResult(hr)) break;
      IShellItemPtr source;
      hr = batch.CreateItem(match, source);
      if (!CheckResult(hr)) break;
      switch (item.OperationType) {
      case foCopy:
        hr = batch.CopyItem(source, folder, newName);
        break;
      case foMove:
        hr = batch.MoveItem(source, folder, newName);
        break;
      case foDelete:
        hr = batch.DeleteItem(source);
        break;
      case foRename:
        hr = batch.RenameItem(source, newName);
        break;
      case foNew:
        break;
      }
    }
  }

  if (CheckResult(hr)) {
    // The default sink is what calls DoStartOperations, DoFinishOperations and DoProgress for this
    // object. A sink set by the caller replaces it and does not add to it.
    IFileOperationProgressSinkPtr sink = FileOperationProgressSink
                                             ? FileOperationProgressSink
                                             : std::make_shared<Tqv_DefaultFileOperationProgressSink>(this);
    batch.Advise(sink);
    hr = S_OK;
    // The batch gets this dialog only with fofSilent; its GetOperationStatus is how a cancel
    // request reaches the engine.
    if (Options.Contains(fofSilent) && CheckResult(hr))
      hr = batch.SetProgressDialog(std::make_shared<Tqv_fopOperationsProgressDialog>(this));
    if (CheckResult(hr)) hr = batch.PerformOperations();
    batch.Unadvise();
  }
  // An abort can come with a successful hr, so it is asked for separately and turns the result to
  // false on its own.
  FAborted = batch.AnyOperationsAborted();
  if (FAborted && OnAborted) OnAborted(this);
  bool ok = CheckResult(hr) && !FAborted;
  // Comes last, so the sink is already detached and OnAborted has been called. The exchange
  // empties the member, so the object does not hold on to the exception.
  if (FCallbackException) std::rethrow_exception(std::exchange(FCallbackException, nullptr));
  return ok;
}

// ----- sink, progress information, dialog -----

Tqv_FileOperation::Tqv_ItemInfo::Tqv_ItemInfo(IShellItemPtr aShellItem) : FShellItem(std::move(aShellItem)) {
  // A null item leaves both names empty. For a real item both names are required, and a failure
  // throws, which announce catches.
  if (!FShellItem) return;
  HRESULT hr = FShellItem->GetDisplayName(Tqv_ItemDisplayName::sigdnFileSysPath, FFullName);
  if (Failed(hr)) throw EComError(hr, "item has no file-system path");
  hr = FShellItem->GetDisplayName(Tqv_ItemDisplayName::sigdnNormalDisplay, FName);
  if (Failed(hr)) throw EComError(hr, "item has no display name");
}

Tqv_FileOperation::Tqv_ProgressInfo::Tqv_ProgressInfo(Tqv_FileOperationType aOperationType,
                                                      const IShellItemPtr &aSource,
                                                      const IShellItemPtr &aDestination, std::string aNewName)
    : FOperationType(aOperationType), FNewName(std::move(aNewName)) {
  // A side that the step does not have stays null, such as the destination of a delete, so
  // progress handlers must test before use.
  if (aSource) FSource = std::make_shared<Tqv_ItemInfo>(aSource);
  if (aDestination) FDestination = std::make_shared<Tqv_ItemInfo>(aDestination);
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::StartOperations() {
  if (fop) fop->DoStartOperations();
  return S_OK;
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::FinishOperations(HRESULT) {
  if (fop) fop->DoFinishOperations();
  return S_OK;
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::announce(Tqv_FileOperationType type,
                                                                          const IShellItemPtr &source,
                                                                          const IShellItemPtr &destination,
                                                                          const std::string &newName) {
  // Cleared first: if building the new information throws, UpdateProgress passes null rather than
  // the details of the previous step.
  fCurrentInfo.reset();
  try {
    fCurrentInfo = std::make_shared<Tqv_ProgressInfo>(type, source, destination, newName);
  } catch (const EComError &e) {
    if (fop) fop->CheckResult(e.ErrorCode); // reported, but the step goes on
  }
  return S_OK;
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreRenameItem(uint32_t,
                                                                               const IShellItemPtr &item,
                                                                               const std::string &newName) {
  return announce(foRename, item, nullptr, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreMoveItem(
    uint32_t, const IShellItemPtr &item, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foMove, item, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreCopyItem(
    uint32_t, const IShellItemPtr &item, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foCopy, item, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreDeleteItem(uint32_t,
                                                                               const IShellItemPtr &item) {
  return announce(foDelete, item, nullptr, {});
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreNewItem(
    uint32_t, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foNew, nullptr, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::UpdateProgress(uint32_t workTotal,
                                                                                uint32_t workSoFar) {
  // Reports without a total or without any work done are dropped: 100 and 0 call nothing, 100 and
  // 1 call DoProgress. The information is that of the latest Pre call.
  if (fop && workTotal != 0 && workSoFar != 0)
    fop->DoProgress(static_cast<int32_t>(workTotal), static_cast<int32_t>(workSoFar), fCurrentInfo);
  return S_OK;
}

Tqv_FileOperation::Tqv_fopOperationsProgressDialog::Tqv_fopOperationsProgressDialog(
    Tqv_FileOperation *aFileOperation)
    : FNativeProgressDialog(CreateNativeProgressDialog()), fop(aFileOperation) {}

HRESULT Tqv_FileOperation::Tqv_fopOperationsProgressDialog::GetOperationStatus(Tqv_OperationStatus &status) {
  // Asked before the native dialog, so a cancel made through the operation wins over whatever
  // status the dialog reports.
  if (fop && fop->Cancelled()) {
    status = Tqv_OperationStatus::pdopsCancelled;
    return S_OK;
  }
  return FNativeProgressDialog->GetOperationStatus(status);
}

} // namespace vesk::base
