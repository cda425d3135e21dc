#pragma once

#include <QWidgetAction>

#include <functional>

class QToolBar;

namespace velto {

// A toolbar item (often one carrying its own widget) that asks its owner
// whether it is enabled each time its toolbar is validated: enabled exactly
// when the owner's check says so, disabled without a check. Windows validate
// their toolbar on their own state signals and before it is shown. Main
// thread only.
class VXToolbarItem : public QWidgetAction {
  Q_OBJECT

 public:
  using Check = std::function<bool(const VXToolbarItem& item)>;

  explicit VXToolbarItem(QObject* parent = nullptr);

  void setValidator(Check check) { mCheck = std::move(check); }
  void validate();

  // Validates every VXToolbarItem on the toolbar.
  static void validateToolbar(QToolBar& toolbar);

 private:
  Check mCheck;
};

}  // namespace velto
