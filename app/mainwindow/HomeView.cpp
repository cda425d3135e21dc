#include "app/mainwindow/HomeView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ContactNames.h"
#include "app/core/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/widgets/PlainText.h"

namespace velto {

HomeView::HomeView(MainWindowController& window, QWidget* parent) : QWidget(parent), mWindow(window) {
  setObjectName(QStringLiteral("homeView"));
  setAccessibleName(QCoreApplication::translate("MainWindow", "Home"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  mName = new QLabel(this);
  mName->setObjectName(QStringLiteral("homeNameField"));
  mName->setAccessibleName(QCoreApplication::translate("MainWindow", "Your name"));
  QFont font = mName->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.15);
  mName->setFont(font);
  layout->addWidget(mName);
  layout->addStretch();
  connect(&mWindow.session(), &LoginSession::profileChanged, this, [this] { setupMyInfo(); });
  setupMyInfo();
}

void HomeView::setupMyInfo() {
  LoginSession& s = mWindow.session();
  QString name = ContactNames::displayNameForProfile(s.profile()).value_or(QString());
  if (name.size() < 2) name = s.veltoUserName().value_or(QString());
  widgets::setPlainText(mName, name);
}

}  // namespace velto
