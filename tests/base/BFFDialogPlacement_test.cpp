// Where the folder dialog goes: nine positions against three reference rectangles (the desktop, a
// main window, an active window on a monitor left of the primary one), without a display.
#include "base/ui/BFFDialog.h"

#include <gtest/gtest.h>

using namespace vesk::base;

TEST(BFFDialogPlacement, NinePositionsAgainstThreeReferences) {
  const QSize dialog(381, 441); // odd sizes: halves by integer division
  struct Reference {
    const char *name;
    QRect rect;
    int lefts[3]; // left, centre, right
    int tops[3];  // top, centre, bottom
  } references[] = {
      {"desktop", QRect(0, 0, 1920, 1080), {0, 770, 1539}, {0, 320, 639}},
      {"main window", QRect(100, 50, 801, 601), {100, 310, 520}, {50, 130, 210}},
      {"active window left of the primary screen",
       QRect(-300, 200, 400, 300),
       {-300, -290, -281},
       {200, 130, 59}},
  };
  const TBFFPosition positions[] = {bpTopLeft,     bpTopCenter,  bpTopRight,     bpCenterLeft, bpCenter,
                                    bpCenterRight, bpBottomLeft, bpBottomCenter, bpBottomRight};
  for (const auto &r : references)
    for (int p = 0; p < 9; ++p)
      EXPECT_EQ(BFFDialogPlacement(r.rect, dialog, positions[p]), QPoint(r.lefts[p % 3], r.tops[p / 3]))
          << r.name << ", position " << p;
}

TEST(BFFDialogPlacement, BottomRightPutsTheCornerOnTheReferencesCorner) {
  const QRect desktop(0, 0, 1280, 1024);
  const QSize size(300, 200);
  const QRect placed(BFFDialogPlacement(desktop, size, bpBottomRight), size);
  EXPECT_EQ(placed.bottomRight(), desktop.bottomRight());
}

TEST(BFFDialogPlacement, StartFoldersWithoutAMeaningHereHaveNoPath) {
  EXPECT_EQ(BFFStartFolderPath(bfoDesktop), "/");
  EXPECT_EQ(BFFStartFolderPath(bfoMyComputer), "/");
  for (auto folder : {bfoRecycleBin, bfoControlPanel, bfoPrinters, bfoNetwork, bfoWindows, bfoCookies})
    EXPECT_FALSE(BFFStartFolderPath(folder).has_value()) << int(folder);
}
