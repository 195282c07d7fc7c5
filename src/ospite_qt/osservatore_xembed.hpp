// Watches the X display for an XEmbed tray (a notification area): the owner
// of the selection _NET_SYSTEM_TRAY_S<screen> of the default screen.
//
// It has an X connection of its own, apart from Qt's, so that selecting the
// root window's structure events (which carry the MANAGER message a tray
// sends when it takes the selection) leaves the event mask of Qt's own
// connection alone. Only for a program on Qt's xcb platform, which is the
// one that can dock in such a tray. UI thread only.

#pragma once

#include <QObject>
#include <memory>

namespace ospite_qt {

class OsservatoreXembed final : public QObject {
  Q_OBJECT
 public:
  // Connects to the display named by DISPLAY (the one Qt's xcb platform
  // uses) and starts watching. attivo() tells whether that worked.
  explicit OsservatoreXembed(QObject* genitore);
  ~OsservatoreXembed() override;

  bool attivo() const;

  // Whether a tray holds the selection now (asks the X server).
  bool presente();

 signals:
  // A tray has taken the selection (once per MANAGER message).
  void comparso();

 private:
  void leggi();

  struct Stato;
  std::unique_ptr<Stato> s_;
};

}  // namespace ospite_qt
