// DesktopService: how the window asks the desktop to open a folder or a web address, behind a
// small interface so that tests can put a fake in its place. Window thread only.
#pragma once

#include <QUrl>

namespace tovren {

class DesktopService {
 public:
  virtual ~DesktopService() = default;
  // Asks the desktop to open `address` (a web address, or a local folder as a file: address)
  // with its default handler. Returns false when the desktop could not start one (no file
  // manager or browser found); what the handler does afterwards is not seen here.
  virtual bool Open(const QUrl& address) = 0;
};

// The running session's desktop (QDesktopServices). Lives as long as the process.
DesktopService& SystemDesktop();

}  // namespace tovren
