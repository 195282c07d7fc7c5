#include "ospite_qt/osservatore_xembed.hpp"

#include <xcb/xcb.h>

#include <QSocketNotifier>
#include <cstdlib>
#include <string>

namespace ospite_qt {

struct OsservatoreXembed::Stato {
  xcb_connection_t* x = nullptr;
  xcb_atom_t selezione = XCB_ATOM_NONE;
  xcb_atom_t manager = XCB_ATOM_NONE;
  QSocketNotifier* notifica = nullptr;
};

namespace {

xcb_atom_t atomo(xcb_connection_t* x, const std::string& nome) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(nome.size()), nome.data()), nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

}  // namespace

OsservatoreXembed::OsservatoreXembed(QObject* genitore) : QObject(genitore), s_(std::make_unique<Stato>()) {
  int schermo = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &schermo);
  if (xcb_connection_has_error(x) != 0) {
    xcb_disconnect(x);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < schermo && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(x);
    return;
  }
  const xcb_window_t radice = it.data->root;
  s_->x = x;
  s_->selezione = atomo(x, "_NET_SYSTEM_TRAY_S" + std::to_string(schermo));
  s_->manager = atomo(x, "MANAGER");
  if (s_->selezione == XCB_ATOM_NONE || s_->manager == XCB_ATOM_NONE) {
    xcb_disconnect(x);
    s_->x = nullptr;
    return;
  }
  // A tray that takes the selection tells the root window's clients that
  // select its structure events; selected before anyone asks presente(), so
  // a tray coming up between the two is not missed.
  const uint32_t maschera = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, radice, XCB_CW_EVENT_MASK, &maschera);
  xcb_flush(x);
  s_->notifica = new QSocketNotifier(xcb_get_file_descriptor(x), QSocketNotifier::Read, this);
  connect(s_->notifica, &QSocketNotifier::activated, this, [this] { leggi(); });
}

OsservatoreXembed::~OsservatoreXembed() {
  if (s_->x != nullptr) xcb_disconnect(s_->x);
}

bool OsservatoreXembed::attivo() const { return s_->x != nullptr; }

bool OsservatoreXembed::presente() {
  if (s_->x == nullptr) return false;
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(s_->x, xcb_get_selection_owner(s_->x, s_->selezione), nullptr);
  const bool occupata = r != nullptr && r->owner != XCB_WINDOW_NONE;
  std::free(r);
  // Waiting for the reply may have queued events the socket will not
  // announce again: read them, after this call has returned.
  QMetaObject::invokeMethod(this, [this] { leggi(); }, Qt::QueuedConnection);
  return occupata;
}

void OsservatoreXembed::leggi() {
  if (s_->x == nullptr) return;
  bool arrivato = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(s_->x)) {
    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      if (m->type == s_->manager && m->format == 32 && m->data.data32[1] == s_->selezione) arrivato = true;
    }
    std::free(e);
  }
  if (xcb_connection_has_error(s_->x) != 0) {
    // The display has gone: nothing more to watch.
    s_->notifica->setEnabled(false);
    xcb_disconnect(s_->x);
    s_->x = nullptr;
  }
  if (arrivato) emit comparso();
}

}  // namespace ospite_qt
