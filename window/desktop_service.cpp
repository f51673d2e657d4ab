/*
 * Backs SystemDesktop with QDesktopServices::openUrl; a single function-local static instance
 * serves every caller.
 */
#include "window/desktop_service.h"

#include <QDesktopServices>

namespace tovren {

namespace {

class QtDesktop : public DesktopService {
 public:
  bool Open(const QUrl& address) override { return QDesktopServices::openUrl(address); }
};

}  // namespace

DesktopService& SystemDesktop() {
  static QtDesktop desktop;
  return desktop;
}

}  // namespace tovren
