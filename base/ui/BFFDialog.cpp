/*
 * Shows a modal folder tree over the file system and hands the chosen path back to the dialog
 * object. Execute resolves the start folder, takes the reference rectangle, then builds, places
 * and runs the window; accept puts the choice into FChosen, and Execute copies it to FPath. The
 * model lists folders in the background, so a preselected path waits in FPending until the folder
 * that holds it is loaded. A change of the current item refreshes the edit box, the status line
 * and the OK button together.
 */
#include "base/ui/BFFDialog.h"

#include "base/ui/HandlerGuard.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

namespace vesk::base {

// The enum's order is the contract: its value divided by 3 gives the row, the remainder the
// column. For a 380 x 440 window in a 1920 x 1080 reference at the origin, bpCenter (4) gives
// (770, 320) and bpBottomRight (8) gives (1540, 640).
QPoint BFFDialogPlacement(const QRect &reference, const QSize &size, TBFFPosition position) {
  const int index = int(position);
  const int row = index / 3, column = index % 3; // top, centre, bottom; left, centre, right
  const int top = row == 0   ? reference.top()
                  : row == 1 ? reference.top() + reference.height() / 2 - size.height() / 2
                             : reference.top() + reference.height() - size.height();
  const int left = column == 0   ? reference.left()
                   : column == 1 ? reference.left() + reference.width() / 2 - size.width() / 2
                                 : reference.left() + reference.width() - size.width();
  return {left, top};
}

std::optional<std::string> BFFStartFolderPath(TBFFStartFolders folder) {
  auto location = [](QStandardPaths::StandardLocation l) -> std::optional<std::string> {
    // Qt answers an empty path when it cannot determine the location; that becomes nullopt, which
    // makes Execute stop before a window is built.
    const QString path = QStandardPaths::writableLocation(l);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
  switch (folder) {
  case bfoDesktop:
  case bfoMyComputer:
    return std::string("/");
  case bfoDesktopDirectory:
    return location(QStandardPaths::DesktopLocation);
  case bfoPersonal:
  case bfoMyDocuments:
    return location(QStandardPaths::DocumentsLocation);
  case bfoMyMusic:
    return location(QStandardPaths::MusicLocation);
  case bfoMyPictures:
    return location(QStandardPaths::PicturesLocation);
  case bfoMyVideo:
    return location(QStandardPaths::MoviesLocation);
  case bfoProfile:
    return location(QStandardPaths::HomeLocation);
  case bfoFonts:
    return location(QStandardPaths::FontsLocation);
  case bfoAppData:
    return location(QStandardPaths::GenericConfigLocation);
  case bfoLocalAppData:
    return location(QStandardPaths::GenericDataLocation);
  case bfoInternetCache:
    return location(QStandardPaths::GenericCacheLocation);
  default:
    return std::nullopt;
  }
}

QRect BFFReferenceRect(TBFFRelatePos relatePos) {
  QRect screen;
  if (QScreen *s = QGuiApplication::primaryScreen()) screen = s->geometry();
  QWidget *window = nullptr;
  if (relatePos == brActiveWindow) {
    window = QApplication::activeWindow();
  } else if (relatePos == brApplicationMainForm) {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowType() == Qt::Window && !qobject_cast<QDialog *>(w)) {
        window = w;
        break;
      }
  }
  return window ? window->frameGeometry() : screen;
}

// --- the window ------------------------------------------------------------------------------------

namespace {

QString StatusLine(const std::string &statusText, const QString &path) {
  const QString text = QString::fromStdString(statusText);
  if (text.trimmed().isEmpty()) return path;
  return text + QLatin1Char('\n') + path;
}

} // namespace

// The dialog object is kept by reference and must outlive the window. FRoot is cleaned here
// because Preselect compares it as text with other cleaned paths.
TBrowseForFolderWindow::TBrowseForFolderWindow(TBrowseForFolderDialog &dialog, const QString &root,
                                               QWidget *parent)
    : QDialog(parent), FDialog(dialog), FRoot(QDir::cleanPath(root)) {
  const TBFFOption &options = dialog.Options;
  const QString caption = QString::fromStdString(dialog.CaptionTitle);
  setWindowTitle(caption.trimmed().isEmpty() ? QStringLiteral("Ordner suchen") : caption);

  auto *layout = new QVBoxLayout(this);
  FTitle = new QLabel(QString::fromStdString(dialog.Title), this);
  FTitle->setWordWrap(true);
  FTitle->setVisible(!dialog.Title.empty());
  layout->addWidget(FTitle);
  FStatus = new QLabel(this);
  FStatus->setWordWrap(true);
  FStatus->setTextFormat(Qt::PlainText);
  FStatus->setVisible(options.Contains(doStatusText));
  layout->addWidget(FStatus);

  FModel = new QFileSystemModel(this);
  FModel->setReadOnly(true);
  QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden;
  if (options.Contains(doBrowseIncludeFiles)) filter |= QDir::Files;
  FModel->setFilter(filter);
  // Connected before setRootPath starts the listing, so that the first loaded folder is not
  // missed.
  connect(FModel, &QFileSystemModel::directoryLoaded, this, &TBrowseForFolderWindow::OnDirectoryLoaded);
  FModel->setRootPath(FRoot);

  FTree = new QTreeView(this);
  FTree->setModel(FModel);
  FTree->setRootIndex(FModel->index(FRoot));
  FTree->setHeaderHidden(true);
  for (int column = 1; column < FModel->columnCount(); ++column)
    FTree->hideColumn(column);
  layout->addWidget(FTree, 1);
  // setModel gives the tree a new selection model, so this connection has to come after it.
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TBrowseForFolderWindow::OnSelectionChanged);

  FEdit = new QLineEdit(this);
  FEdit->setVisible(options.Contains(doEditBox) || options.Contains(doNewDialogStyle));
  layout->addWidget(FEdit);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  FOk = new QPushButton(QStringLiteral("OK"), this);
  FOk->setDefault(true);
  FCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  layout->addLayout(buttons);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(380, 440);

  FEdit->setText(QFileInfo(FRoot).fileName());
  if (options.Contains(doPreselectPath)) Preselect(QString::fromStdString(dialog.StoredPath()));
  if (options.Contains(doStatusText))
    FStatus->setText(StatusLine(dialog.StatusText, QString::fromStdString(dialog.StoredPath())));
  if (options.Contains(doEnableOK)) FOk->setEnabled(true);
}

QString TBrowseForFolderWindow::SelectedPath() const {
  const QModelIndex index = FTree->currentIndex();
  return index.isValid() ? FModel->filePath(index) : FRoot;
}

void TBrowseForFolderWindow::Preselect(const QString &path) {
  // A relative path is taken from the root; an absolute one stands as it is. The slash at the end
  // of the prefix keeps a root /home/u from matching /home/user2.
  const QString target = QDir::cleanPath(QDir(FRoot).absoluteFilePath(path));
  const QString rootPrefix = FRoot.endsWith(QLatin1Char('/')) ? FRoot : FRoot + QLatin1Char('/');
  if (path.isEmpty() || !QFileInfo::exists(target) || !target.startsWith(rootPrefix)) return; // at the root
  FPending = target;
  FPreselectDone = false;
  // The model lists folders in the background: expand the way down and select the item once the
  // folder that holds it is listed.
  for (QString folder = QFileInfo(target).path(); folder.startsWith(rootPrefix) || folder == FRoot;
       folder = QFileInfo(folder).path()) {
    // For root /home/u and target /home/u/a/b this expands /home/u/a, then /home/u. The break is
    // needed at "/", whose parent is "/" again: the loop would not end.
    FTree->expand(FModel->index(folder));
    if (folder == FRoot || folder == QLatin1String("/")) break;
  }
}

void TBrowseForFolderWindow::OnDirectoryLoaded(const QString &folder) {
  // The signal comes for each folder the model lists, but just the parent of FPending matters.
  // Once the item is selected, later signals must not pull the selection back from the user.
  if (FPreselectDone || QDir::cleanPath(folder) != QFileInfo(FPending).path()) return;
  const QModelIndex index = FModel->index(FPending);
  if (!index.isValid()) return;
  FPreselectDone = true;
  FTree->setCurrentIndex(index);
  // The folder's rows are sorted after they are listed: scroll once they stand.
  FTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
  QTimer::singleShot(0, this,
                     [this] { FTree->scrollTo(FTree->currentIndex(), QAbstractItemView::PositionAtCenter); });
}

void TBrowseForFolderWindow::SetStatus(const QString &path) {
  FStatus->setText(StatusLine(FDialog.StatusText, path));
}

void TBrowseForFolderWindow::OnSelectionChanged() {
  const QString path = SelectedPath();
  const QFileInfo info(path);
  FEdit->setText(info.fileName());
  const TBFFOption &options = FDialog.Options;
  if (options.Contains(doStatusText)) SetStatus(path);
  const bool folderOnly = options.Contains(doReturnFileSysDirs) || options.Contains(doReturnFileSysAncestors);
  if (FDialog.OnSelectionChanged) {
    // enableOk starts as false, so a handler must set it to let the user choose, unless doEnableOK
    // is in the options. Without a handler a folder enables OK, and a file does so just when
    // neither doReturnFileSysDirs nor doReturnFileSysAncestors is set.
    bool enableOk = false;
    GuardHandler("folder dialog: event handler",
                 [&] { FDialog.OnSelectionChanged(FDialog, this, path.toStdString(), enableOk); });
    FOk->setEnabled(options.Contains(doEnableOK) || enableOk);
  } else {
    FOk->setEnabled(info.isDir() || !folderOnly);
  }
}

void TBrowseForFolderWindow::SetPlacement(const QRect &reference, TBFFPosition position) {
  FPlacement.emplace(reference, position);
}

void TBrowseForFolderWindow::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (!FPlacement) return;
  move(BFFDialogPlacement(FPlacement->first, frameGeometry().size(), FPlacement->second));
  // Used up at the first show, so that showing the window again does not move it.
  FPlacement.reset();
}

void TBrowseForFolderWindow::accept() {
  QString chosen = SelectedPath();
  const QString text = FEdit->text().trimmed();
  // Text that differs from the selected item's name counts as typed. With /home/u/Docs selected,
  // Docs keeps that folder, Sub means /home/u/Docs/Sub, and an absolute path replaces the
  // selection. isHidden tests the explicit hiding, not whether the window is on screen.
  if (!FEdit->isHidden() && !text.isEmpty() && text != QFileInfo(chosen).fileName()) {
    const QString candidate = QDir::cleanPath(QDir(chosen).absoluteFilePath(text));
    if (!QFileInfo(candidate).isDir()) {
      // canClose starts as true: without a handler, or when it leaves the flag alone, wrong text
      // ends the dialog as cancelled. A handler that clears it keeps the window open for another
      // try.
      bool canClose = true;
      if (FDialog.OnValidationFailed)
        GuardHandler("folder dialog: event handler",
                     [&] { FDialog.OnValidationFailed(FDialog, FEdit->text().toStdString(), canClose); });
      if (canClose) QDialog::reject(); // the edit box named nothing: the dialog ends without a choice
      return;
    }
    chosen = candidate;
  }
  FChosen = chosen;
  QDialog::accept();
}

// --- the component ---------------------------------------------------------------------------------

std::string TBrowseForFolderDialog::Path() const {
  // The case is applied to a copy on reading; FPath keeps its spelling, which the preselection
  // needs on a case-sensitive file system.
  switch (PathCase) {
  case pcUpperCase:
    return QString::fromStdString(FPath).toUpper().toStdString();
  case pcLowerCase:
    return QString::fromStdString(FPath).toLower().toStdString();
  default:
    return FPath;
  }
}

bool TBrowseForFolderDialog::Execute() {
  const std::optional<std::string> root = BFFStartFolderPath(StartFolder);
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into a plain false instead of an
  // exception.
  if (!root || !std::filesystem::is_directory(*root, ec)) return false;
  // Taken before the window exists, so that brActiveWindow means the caller's window and not this
  // dialog.
  const QRect reference = BFFReferenceRect(RelatePos);
  TBrowseForFolderWindow window(*this, QString::fromStdString(*root),
                                FOwner ? FOwner : QApplication::activeWindow());
  window.SetPlacement(reference, Position);
  // A cancelled dialog leaves FPath as it was, ready for the next preselection.
  if (window.exec() != QDialog::Accepted) return false;
  FPath = window.ChosenPath().toStdString();
  return true;
}

} // namespace vesk::base
