#pragma once
// TBrowseForFolderDialog: lets the user choose a folder in a modal window of our own (a folder tree
// over the file system, an optional status line with the current path, an optional edit box), with a
// start folder, preselection of a path, placement against the desktop, the main window or the
// active window, a changed window caption, a selection-changed event that controls the OK button, a
// validation event for the edit box, and upper- or lower-casing of the path as read.
//
// Start folders: the special folders that have a meaning here (bfoDesktop and bfoMyComputer are the
// file system's root "/", the user's home, documents, pictures, ... folders); the others, and a
// folder that does not exist, make Execute answer false at once.
//
// Threads: GUI thread only; a QApplication must exist for Execute. Raises nothing of its own; an
// exception of an event handler is caught inside the window (it counts as a handler that did
// nothing) so that it never crosses the event loop.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace vesk::base {

enum class TBFFOptions {
  doBrowseForComputer,
  doBrowseForPrinter,
  doDontGoBelowDomain,
  doReturnFileSysAncestors,
  doReturnFileSysDirs,
  doBrowseIncludeFiles,
  doStatusText,
  doEditBox,
  doEnableOK,
  doPreselectPath,
  doNewDialogStyle,
  doBrowseIncludeURLs,
  doNoNewFolderButton,
};
using enum TBFFOptions;

// A set of TBFFOptions.
class TBFFOption {
public:
  constexpr TBFFOption() = default;
  constexpr TBFFOption(std::initializer_list<TBFFOptions> options) {
    for (auto o : options)
      Include(o);
  }
  constexpr bool Contains(TBFFOptions o) const { return (bits_ >> unsigned(o)) & 1u; }
  constexpr void Include(TBFFOptions o) { bits_ |= 1u << unsigned(o); }
  constexpr void Exclude(TBFFOptions o) { bits_ &= ~(1u << unsigned(o)); }
  constexpr bool operator==(const TBFFOption &) const = default;

private:
  uint32_t bits_ = 0;
};

enum class TBFFPathCase { pcUpperCase, pcLowerCase, pcDefault };
enum class TBFFRelatePos { brDesktop, brApplicationMainForm, brActiveWindow };
enum class TBFFPosition {
  bpTopLeft,
  bpTopCenter,
  bpTopRight,
  bpCenterLeft,
  bpCenter,
  bpCenterRight,
  bpBottomLeft,
  bpBottomCenter,
  bpBottomRight,
};
using enum TBFFPathCase;
using enum TBFFRelatePos;
using enum TBFFPosition;

enum class TBFFStartFolders {
  bfoRecycleBin,
  bfoControlPanel,
  bfoDesktop,
  bfoDesktopDirectory,
  bfoMyComputer,
  bfoFonts,
  bfoNetworkNeighborhood,
  bfoNetwork,
  bfoPersonal,
  bfoPrinters,
  bfoPrintersNeighborhood,
  bfoPrograms,
  bfoRecent,
  bfoSendTo,
  bfoStartMenu,
  bfoStartUp,
  bfoTemplates,
  bfoFavorites,
  bfoAdminTools,
  bfoAltStartup,
  bfoAppData,
  bfoCDBurnArea,
  bfoCommonAdminTools,
  bfoCommonAltStartup,
  bfoCommonAppData,
  bfoCommonDesktopDirectory,
  bfoCommonDocuments,
  bfoCommonFavorites,
  bfoCommonMusic,
  bfoCommonOEMLinks,
  bfoCommonPictures,
  bfoCommonPrograms,
  bfoCommonStartMenu,
  bfoCommonStartup,
  bfoCommonTemplates,
  bfoCommonVideo,
  bfoComputersNearMe,
  bfoConnections,
  bfoControls,
  bfoCookies,
  bfoHistory,
  bfoInternet,
  bfoInternetCache,
  bfoLocalAppData,
  bfoMyDocuments,
  bfoMyMusic,
  bfoMyPictures,
  bfoMyVideo,
  bfoProfile,
  bfoProgramFiles,
  bfoProgramFilesX86,
  bfoProgramFilesCommon,
  bfoProgramFilesCommonX86,
  bfoResources,
  bfoResourcesLocalized,
  bfoSystem,
  bfoSystemX86,
  bfoWindows,
};
using enum TBFFStartFolders;

// The top left corner of a window of `size` at `position` within `reference`: top, vertical centre
// or bottom edge, and left, horizontal centre or right edge (halves by integer division).
QPoint BFFDialogPlacement(const QRect &reference, const QSize &size, TBFFPosition position);

// The folder a start folder stands for here, or none.
std::optional<std::string> BFFStartFolderPath(TBFFStartFolders folder);

// The rectangle a window is placed against: the primary screen, the application's main window (the
// first visible top-level window that is no dialog) or the active window; the screen when the
// window is missing.
QRect BFFReferenceRect(TBFFRelatePos relatePos);

class TBrowseForFolderDialog;

// The window that Execute shows. Its parts are open for tests.
class TBrowseForFolderWindow : public QDialog {
  Q_OBJECT
public:
  TBrowseForFolderWindow(TBrowseForFolderDialog &dialog, const QString &root, QWidget *parent = nullptr);

  QTreeView *Tree() const { return FTree; }
  QFileSystemModel *Model() const { return FModel; }
  QLabel *TitleLabel() const { return FTitle; }
  QLabel *StatusLabel() const { return FStatus; }
  QLineEdit *EditBox() const { return FEdit; }
  QPushButton *OkButton() const { return FOk; }
  QPushButton *CancelButton() const { return FCancel; }
  // The selected folder (the start folder while nothing is selected).
  QString SelectedPath() const;
  // The path that OK chose.
  QString ChosenPath() const { return FChosen; }
  // True once the preselected path is the current item (or there was none to select).
  bool PreselectDone() const { return FPreselectDone; }

  // Where the window goes when it is shown: at `position` within `reference`, keeping its size.
  void SetPlacement(const QRect &reference, TBFFPosition position);

  void accept() override;

protected:
  void showEvent(QShowEvent *event) override;

private:
  void Preselect(const QString &path);
  void OnDirectoryLoaded(const QString &folder);
  void OnSelectionChanged();
  void SetStatus(const QString &path);

  TBrowseForFolderDialog &FDialog;
  QString FRoot;
  QString FPending;
  bool FPreselectDone = true;
  QString FChosen;
  std::optional<std::pair<QRect, TBFFPosition>> FPlacement;
  QFileSystemModel *FModel;
  QTreeView *FTree;
  QLabel *FTitle;
  QLabel *FStatus;
  QLineEdit *FEdit;
  QPushButton *FOk;
  QPushButton *FCancel;
};

class TBrowseForFolderDialog {
public:
  // (Sender, Wnd, Path, EnableOK): Wnd is the window, Path the new selection.
  using TBFFChangeNotifyEvent = std::function<void(TBrowseForFolderDialog &Sender, QWidget *Wnd,
                                                   const std::string &Path, bool &EnableOK)>;
  // (Sender, EditText, CanCloseDialog).
  using TBFFValidateFailedEvent =
      std::function<void(TBrowseForFolderDialog &Sender, const std::string &EditText, bool &CanCloseDialog)>;

  explicit TBrowseForFolderDialog(QWidget *owner = nullptr) : FOwner(owner) {}

  TBFFOption Options{doReturnFileSysAncestors, doReturnFileSysDirs, doBrowseIncludeFiles, doPreselectPath};
  TBFFStartFolders StartFolder = bfoDesktop;
  std::string StatusText;
  std::string Title;
  std::string CaptionTitle;
  TBFFPathCase PathCase = pcDefault;
  TBFFRelatePos RelatePos = brActiveWindow;
  TBFFPosition Position = bpCenter;
  TBFFChangeNotifyEvent OnSelectionChanged;
  TBFFValidateFailedEvent OnValidationFailed;

  // The chosen (before Execute: the preselected) path, in the case PathCase asks for.
  std::string Path() const;
  void SetPath(const std::string &path) { FPath = path; }
  // The path as it was chosen or set.
  const std::string &StoredPath() const { return FPath; }

  // Shows the window modally; true when the user chose a folder, which Path then holds.
  bool Execute();

private:
  QWidget *FOwner;
  std::string FPath;
};

} // namespace vesk::base
