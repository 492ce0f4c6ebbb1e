/*
 * Searches the parent's layout tree depth first; a null widget, a widget without a parent or a
 * parent without a layout gives false.
 */
#include "base/ui/LayoutPlacement.h"

#include <QLayout>
#include <QWidget>

namespace vesk::base {

namespace {
bool inLayout(const QLayout *layout, const QWidget *widget) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem *item = layout->itemAt(i);
    // layout() is null for widget and spacer items, which ends the recursion.
    if (item->widget() == widget || inLayout(item->layout(), widget)) return true;
  }
  return false;
}
} // namespace

bool PlacedByLayout(const QWidget *widget) {
  const QWidget *parent = widget ? widget->parentWidget() : nullptr;
  return parent && inLayout(parent->layout(), widget);
}

} // namespace vesk::base
