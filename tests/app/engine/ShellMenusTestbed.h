#pragma once

// The shell testbed with the application's controller and menus attached, as
// the program runs them: for tests that drive the shell through its menus.

#include <memory>

#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "tests/app/engine/ShellTestbed.h"

namespace velto::shelltestbed {

class ShellMenusTestbed : public ShellTestbed {
 protected:
  // The menus go before the shell, the controller after it.
  void TearDown() override {
    menus.reset();
    endShell();
    controller.reset();
    stopServers();
  }

  // Once the shell is made: a controller that confirms nothing and never
  // exits, and the menus over it.
  void attachControllerAndMenus() {
    AppController::Dependencies deps = shell->dependencies();
    deps.confirm = [](const QString&) { return false; };
    deps.exit = [](int) {};
    controller = std::make_unique<AppController>(std::move(deps), AppController::Options());
    shell->attach(*controller);
    AppMenus::Dependencies md;
    md.controller = controller.get();
    md.session = session.get();
    md.settings = settings.get();
    md.opener = &opener;
    md.logOut = [this] { shell->logOut(); };
    md.trayAvailable = [] { return false; };
    menus = std::make_unique<AppMenus>(std::move(md), AppMenus::Options());
    shell->attachMenus(*menus);
  }

  std::unique_ptr<AppController> controller;
  std::unique_ptr<AppMenus> menus;
};

}  // namespace velto::shelltestbed
