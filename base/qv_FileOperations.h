#pragma once
// Batches of file operations: copy, move, delete, rename and new folders, run as one batch with
// progress, error reports and cancel.
//
// A caller fills Operations, sets Options and events, and calls Execute. Execute queues every item
// with the platform's batch engine (platform/FileOperationEngine.h, our stand-in for the shell's
// file-operation object; what it guarantees is stated there), then performs the batch on the
// calling thread; the engine calls back a progress sink (IFileOperationProgressSink) and a
// progress dialog (IOperationsProgressDialog), from which the events of Tqv_FileOperation fire.
//
// Items added with Tqv_NameForm::nfLiteral name exactly one entry: '*' and '?' are plain characters
// there. Names from clients must use that form. A source that ends in a path delimiter names the
// folder itself.
//
// Threads: one object belongs to the thread that calls Execute; all events fire on that thread.
// Cancel and Cancelled may be called from any thread at any time.
// Errors: failures of the batch are reported through OnError / OnErrorAction and the result, not
// raised. An exception from an event handler propagates out of Execute (after clean-up).

#include "base/qv_EnumSet.h"
#include "base/qv_Generics.Collections.h" // S_OK of the product's COM-style results
#include "platform/FileOperationEngine.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::base {

// The engine's result codes, items, sink and dialog interfaces keep their names here.
using platform::fileop::COPYENGINE_E_DEST_SUBTREE;
using platform::fileop::E_FAIL;
using platform::fileop::E_UNEXPECTED;
using platform::fileop::Failed;
using platform::fileop::FILE_ATTRIBUTE_DIRECTORY;
using platform::fileop::HRESULT;
using platform::fileop::HResultFromErrno;
using platform::fileop::HResultFromWin32;
using platform::fileop::IFileOperationProgressSink;
using platform::fileop::IFileOperationProgressSinkPtr;
using platform::fileop::IOperationsProgressDialog;
using platform::fileop::IOperationsProgressDialogPtr;
using platform::fileop::IShellItem;
using platform::fileop::IShellItemPtr;
using platform::fileop::S_FALSE;
using platform::fileop::Succeeded;
using platform::fileop::Tqv_ItemDisplayName;
using platform::fileop::Tqv_OperationStatus;
using platform::fileop::Tqv_ProgressAction;
using platform::fileop::Tqv_ProgressDialogFactory;
using platform::fileop::Tqv_ShellItem;

// The engine's file-system seam (rename and block copy), under the name its callers use.
class Tqv_FileOperationPort : public platform::fileop::FileOperationPort {};
using Tqv_FileOperationPortPtr = std::shared_ptr<Tqv_FileOperationPort>;

enum class Tqv_FileOperationType : uint8_t { foCopy = 0, foMove = 1, foDelete = 2, foRename = 3, foNew = 4 };
using enum Tqv_FileOperationType;

enum class Tqv_FileOperationOption : uint8_t {
  fofAllowUndo,
  fofFilesOnly,
  fofNoConfirmation,
  fofNoConfirmMkDir,
  fofNoConnectedElements,
  fofNoCopySecurityAttribs,
  fofNoErrorUi,
  fofNoRecursion,
  fofRenameOnCollision,
  fofSilent,
  fofWantNukeWarning,
  fofxAddUndoRecord,
  fofxNoSkipJunctions,
  fofxPreferHardlink,
  fofxShowElevationPrompt,
  fofxEarlyFailure,
  fofxPreserveFileExtensions,
  fofxKeepNewerFile,
  fofxNoCopyHooks,
  fofxNoMinimizeBox,
  fofxMoveAclsAcrossVolumes,
  fofxDontDisplaySourcePath,
  fofxDontDisplayDestPath,
  fofxRecycleOnDelete,
  fofxRequireElevation,
  fofxCopyAsDownload,
  fofxDontDisplayLocations,
};
using enum Tqv_FileOperationOption;

// A set of options (bit n: the option of ordinal n).
// What the engine does with them: fofNoConfirmation replaces existing files (without it a name
// collision fails with ERROR_FILE_EXISTS, unless fofRenameOnCollision picks "name (2).ext");
// fofxKeepNewerFile keeps a newer destination file; fofFilesOnly limits wildcard masks to
// non-folders; fofNoRecursion does not descend into sub-folders; fofxEarlyFailure stops the batch at
// the first failed item (otherwise the remaining items still run). Missing destination folders are
// always created (there is nobody to ask). Deletes are final: a server has no recycle bin, so
// fofAllowUndo and fofxRecycleOnDelete change nothing. The other options concern the shell's own
// windows and have no effect here.
using Tqv_FileOperationOptions = TEnumSet<Tqv_FileOperationOption>;

// The shell's operation flags of a set: the OR of the flag of every option in it.
uint32_t FileOperationFlags(Tqv_FileOperationOptions options);

// How an item's source names its entries.
enum class Tqv_NameForm : uint8_t {
  nfMask,    // the file-name part is a wildcard mask (case-insensitive); without wildcards it is exact
  nfLiteral, // the source names exactly one entry; '*' and '?' are ordinary characters
};
using enum Tqv_NameForm;

// ----- progress information -----

class Iqv_ItemInfo {
public:
  virtual ~Iqv_ItemInfo() = default;
  virtual IShellItemPtr ShellItem() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string FullName() const = 0;
};
using Iqv_ItemInfoPtr = std::shared_ptr<const Iqv_ItemInfo>;

class Iqv_FileOperationProgressInfo {
public:
  virtual ~Iqv_FileOperationProgressInfo() = default;
  virtual Iqv_ItemInfoPtr Source() const = 0;      // null for a new item
  virtual Iqv_ItemInfoPtr Destination() const = 0; // null for rename and delete
  virtual Tqv_FileOperationType OperationType() const = 0;
  virtual std::string NewName() const = 0; // empty for delete
};
using Iqv_FileOperationProgressInfoPtr = std::shared_ptr<const Iqv_FileOperationProgressInfo>;

// ----- sinks and dialogs -----

// Answers every call with S_OK and does nothing; derive and override what you need.
class Tqv_CustomFileOperationProgressSink : public IFileOperationProgressSink {
public:
  HRESULT StartOperations() override { return S_OK; }
  HRESULT FinishOperations(HRESULT) override { return S_OK; }
  HRESULT PreRenameItem(uint32_t, const IShellItemPtr &, const std::string &) override { return S_OK; }
  HRESULT PostRenameItem(uint32_t, const IShellItemPtr &, const std::string &, HRESULT,
                         const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT PreMoveItem(uint32_t, const IShellItemPtr &, const IShellItemPtr &, const std::string &) override {
    return S_OK;
  }
  HRESULT PostMoveItem(uint32_t, const IShellItemPtr &, const IShellItemPtr &, const std::string &, HRESULT,
                       const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT PreCopyItem(uint32_t, const IShellItemPtr &, const IShellItemPtr &, const std::string &) override {
    return S_OK;
  }
  HRESULT PostCopyItem(uint32_t, const IShellItemPtr &, const IShellItemPtr &, const std::string &, HRESULT,
                       const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT PreDeleteItem(uint32_t, const IShellItemPtr &) override { return S_OK; }
  HRESULT PostDeleteItem(uint32_t, const IShellItemPtr &, HRESULT, const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT PreNewItem(uint32_t, const IShellItemPtr &, const std::string &) override { return S_OK; }
  HRESULT PostNewItem(uint32_t, const IShellItemPtr &, const std::string &, const std::string &, uint32_t,
                      HRESULT, const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT UpdateProgress(uint32_t, uint32_t) override { return S_OK; }
  HRESULT ResetTimer() override { return S_OK; }
  HRESULT PauseTimer() override { return S_OK; }
  HRESULT ResumeTimer() override { return S_OK; }
};

// Answers every call with S_OK and shows nothing; the outputs of GetMilliseconds and
// GetOperationStatus are left as they are.
class Tqv_CustomOperationsProgressDialog : public IOperationsProgressDialog {
public:
  HRESULT StartProgressDialog(uint32_t) override { return S_OK; }
  HRESULT StopProgressDialog() override { return S_OK; }
  HRESULT SetOperation(Tqv_ProgressAction) override { return S_OK; }
  HRESULT SetMode(uint32_t) override { return S_OK; }
  HRESULT UpdateProgress(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) override { return S_OK; }
  HRESULT UpdateLocations(const IShellItemPtr &, const IShellItemPtr &, const IShellItemPtr &) override {
    return S_OK;
  }
  HRESULT ResetTimer() override { return S_OK; }
  HRESULT PauseTimer() override { return S_OK; }
  HRESULT ResumeTimer() override { return S_OK; }
  HRESULT GetMilliseconds(uint64_t &, uint64_t &) override { return S_OK; }
  HRESULT GetOperationStatus(Tqv_OperationStatus &) override { return S_OK; }
};

// The progress dialog of the system: the engine shows it for batches without fofSilent, and the
// cancel-aware dialog of silent batches asks it for its status. Headless processes get
// Tqv_CustomOperationsProgressDialog (nothing shown); a GUI program installs its window's factory
// (base/ui). The factory runs on the thread that calls Execute and may raise. Any thread; the
// factory is process-wide.
void SetNativeProgressDialogFactory(Tqv_ProgressDialogFactory factory);
IOperationsProgressDialogPtr CreateNativeProgressDialog();

// ----- the queue -----

class Tqv_FileOperationItem {
public:
  std::string Source;
  std::string Destination;
  Tqv_FileOperationType OperationType = foCopy;
  uint32_t FileAttributes = 0;
  Tqv_NameForm NameForm = nfMask;

  const std::string &Template() const { return FTemplate; }
  // Keeps only the file-name part.
  void SetTemplate(const std::string &value);

private:
  std::string FTemplate;
};

// Owns its items. Callers Clear it before reusing it.
class Tqv_FileOperationItems {
public:
  void AddCopyOperation(const std::string &aSource, const std::string &aDestination,
                        Tqv_NameForm form = nfMask);
  void AddMoveOperation(const std::string &aSource, const std::string &aDestination,
                        Tqv_NameForm form = nfMask);
  void AddDeleteOperation(const std::string &aSource, Tqv_NameForm form = nfMask);
  void AddRenameOperation(const std::string &aSource, const std::string &aNewName,
                          Tqv_NameForm form = nfMask);
  void AddNewOperation(const std::string &aDestination, uint32_t aFileAttributes,
                       const std::string &aTemplateName);

  size_t Count() const { return FItems.size(); }
  Tqv_FileOperationItem &operator[](size_t i) { return *FItems.at(i); }
  const Tqv_FileOperationItem &operator[](size_t i) const { return *FItems.at(i); }
  void Delete(size_t i) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i)); }
  void Clear() { FItems.clear(); }

private:
  Tqv_FileOperationItem &append(Tqv_FileOperationType type, const std::string &source,
                                const std::string &destination, Tqv_NameForm form);
  std::vector<std::unique_ptr<Tqv_FileOperationItem>> FItems;
};

// ----- the batch -----

class Tqv_FileOperation;
using Tqv_FileOperationErrorEvent = std::function<void(Tqv_FileOperation *Sender, HRESULT ErrorCode)>;
using Tqv_FileOperationErrorAction = Tqv_FileOperationErrorEvent;
using Tqv_FileOperationProgressEvent =
    std::function<void(Tqv_FileOperation *Sender, int32_t aWorkTotal, int32_t aWorkSoFar,
                       const Iqv_FileOperationProgressInfoPtr &aInfo)>;
using Tqv_FileOperationProgressAction = Tqv_FileOperationProgressEvent;
using Tqv_NotifyEvent = std::function<void(Tqv_FileOperation *Sender)>;

class Tqv_FileOperation {
public:
  Tqv_FileOperation();
  ~Tqv_FileOperation();
  Tqv_FileOperation(const Tqv_FileOperation &) = delete;
  Tqv_FileOperation &operator=(const Tqv_FileOperation &) = delete;

  // Runs every queued item as one batch on the calling thread. True when every step succeeded and
  // nothing was aborted. Leaves the queue as it is. Requires: no other Execute of this object runs.
  bool Execute();
  // Stops a running batch at the next block or item (any thread). Effective only for batches with
  // fofSilent (without it the progress dialog decides); a Cancel before Execute is forgotten.
  void Cancel() { FCancelOperation.store(true); }
  bool Cancelled() const { return FCancelOperation.load(); }
  bool Aborted() const { return FAborted; }
  Tqv_FileOperationItems &Operations() { return FOperations; }

  Tqv_FileOperationOptions Options;
  // Replaces the default sink when set.
  IFileOperationProgressSinkPtr FileOperationProgressSink;
  Tqv_FileOperationProgressEvent OnProgress;
  Tqv_FileOperationProgressAction OnProgressAction;
  Tqv_NotifyEvent OnStartOperations;
  Tqv_NotifyEvent OnFinishOperations;
  Tqv_FileOperationErrorEvent OnError;
  Tqv_FileOperationErrorAction OnErrorAction;
  Tqv_NotifyEvent OnAborted;

  void SetPort(Tqv_FileOperationPortPtr port);

  // The sink that Execute advises unless FileOperationProgressSink is set: raises the start,
  // finish and progress events of its operation and describes the item announced last.
  class Tqv_DefaultFileOperationProgressSink : public Tqv_CustomFileOperationProgressSink {
  public:
    explicit Tqv_DefaultFileOperationProgressSink(Tqv_FileOperation *aFileOperation) : fop(aFileOperation) {}
    HRESULT StartOperations() override;
    HRESULT FinishOperations(HRESULT hrResult) override;
    HRESULT PreRenameItem(uint32_t flags, const IShellItemPtr &item, const std::string &newName) override;
    HRESULT PreMoveItem(uint32_t flags, const IShellItemPtr &item, const IShellItemPtr &destinationFolder,
                        const std::string &newName) override;
    HRESULT PreCopyItem(uint32_t flags, const IShellItemPtr &item, const IShellItemPtr &destinationFolder,
                        const std::string &newName) override;
    HRESULT PreDeleteItem(uint32_t flags, const IShellItemPtr &item) override;
    HRESULT PreNewItem(uint32_t flags, const IShellItemPtr &destinationFolder,
                       const std::string &newName) override;
    HRESULT UpdateProgress(uint32_t workTotal, uint32_t workSoFar) override;
    Iqv_FileOperationProgressInfoPtr CurrentInfo() const { return fCurrentInfo; }

  private:
    HRESULT announce(Tqv_FileOperationType type, const IShellItemPtr &source,
                     const IShellItemPtr &destination, const std::string &newName);
    Tqv_FileOperation *fop;
    Iqv_FileOperationProgressInfoPtr fCurrentInfo;
  };

  // The dialog of silent batches: reports pdopsCancelled once Cancel was called, otherwise the
  // status of the system's progress dialog (which it creates and never starts). Its constructor
  // raises when that dialog cannot be created.
  class Tqv_fopOperationsProgressDialog : public Tqv_CustomOperationsProgressDialog {
  public:
    explicit Tqv_fopOperationsProgressDialog(Tqv_FileOperation *aFileOperation);
    HRESULT GetOperationStatus(Tqv_OperationStatus &status) override;

  private:
    IOperationsProgressDialogPtr FNativeProgressDialog;
    Tqv_FileOperation *fop;
  };

  // Description of one item (Iqv_ItemInfo); the constructor raises EComError when the item has no
  // display name of either form.
  class Tqv_ItemInfo : public Iqv_ItemInfo {
  public:
    explicit Tqv_ItemInfo(IShellItemPtr aShellItem);
    IShellItemPtr ShellItem() const override { return FShellItem; }
    std::string Name() const override { return FName; }
    std::string FullName() const override { return FFullName; }

  private:
    IShellItemPtr FShellItem;
    std::string FName;
    std::string FFullName;
  };

  class Tqv_ProgressInfo : public Iqv_FileOperationProgressInfo {
  public:
    Tqv_ProgressInfo(Tqv_FileOperationType aOperationType, const IShellItemPtr &aSource,
                     const IShellItemPtr &aDestination, std::string aNewName);
    Iqv_ItemInfoPtr Source() const override { return FSource; }
    Iqv_ItemInfoPtr Destination() const override { return FDestination; }
    Tqv_FileOperationType OperationType() const override { return FOperationType; }
    std::string NewName() const override { return FNewName; }

  private:
    Iqv_ItemInfoPtr FSource;
    Iqv_ItemInfoPtr FDestination;
    Tqv_FileOperationType FOperationType;
    std::string FNewName;
  };

  // A failed item description carries its HRESULT.
  class EComError : public std::runtime_error {
  public:
    EComError(HRESULT code, const std::string &what) : std::runtime_error(what), ErrorCode(code) {}
    HRESULT ErrorCode;
  };

  // The result check: true for a success code; for a failure raises OnError and OnErrorAction with it
  // and answers false. Public for the sink and dialog classes.
  bool CheckResult(HRESULT hr);
  // Keeps the first exception raised inside a callback; Execute raises it again at its end.
  void KeepCallbackException(std::exception_ptr e);

  void DoStartOperations();
  void DoFinishOperations();
  void DoProgress(int32_t aWorkTotal, int32_t aWorkSoFar, const Iqv_FileOperationProgressInfoPtr &aInfo);

private:
  bool FAborted = false;
  Tqv_FileOperationItems FOperations;
  std::atomic<bool> FCancelOperation{false};
  Tqv_FileOperationPortPtr FPort;
  std::exception_ptr FCallbackException;
};

} // namespace vesk::base
