// HyperlinkButton: a flat button drawn as a link (blue, underlined, hand cursor) that holds
// the address it stands for; whoever handles its clicked() signal opens it. GUI thread only.
#pragma once

#include <QPushButton>
#include <QUrl>

namespace tovren {

class HyperlinkButton : public QPushButton {
  Q_OBJECT

 public:
  HyperlinkButton(const QString& text, const QUrl& address, QWidget* parent);

  const QUrl& address() const { return address_; }

 private:
  QUrl address_;
};

}  // namespace tovren
