#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/prefs/PreferencePaneProtocol.h"
#include "app/prefs/PrefsContext.h"

class QLabel;

namespace velto {

// What the panes share: the context, the view built on first request
// (deleted with the pane unless the window's stack took it first), the
// image by name from the painted artwork and a message line for refused
// input. Main thread only.
class PrefsPaneBase : public QObject, public PreferencePaneProtocol {
  Q_OBJECT

 public:
  PrefsPaneBase(PrefsContext context, QString imageName, QObject* parent = nullptr);
  ~PrefsPaneBase() override;

  QWidget* paneView() final;
  QIcon paneIcon() const override;

 protected:
  // Builds the pane's controls into `view` (called once).
  virtual void buildView(QWidget* view) = 0;
  const PrefsContext& context() const { return mContext; }
  QWidget* view() const { return mView; }
  // A red line that shows why input was refused (plain text); empty otherwise.
  static QLabel* makeMessageLine(QWidget* parent);
  static void showMessage(QLabel* line, const QString& text);

 private:
  PrefsContext mContext;
  QString mImageName;
  QPointer<QWidget> mView;
};

}  // namespace velto
