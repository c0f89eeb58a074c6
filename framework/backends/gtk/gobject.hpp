// GObject casts and signal connections for the GTK backend's sources, without the checking macros
// (which are C casts). Include after the GTK headers.
#pragma once

#include <glib-object.h>

namespace framework::gtk {

template <class To, class From>
To* as(From* object) {
  return static_cast<To*>(static_cast<void*>(object));
}

template <class Fn>
gulong connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                               nullptr, GConnectFlags{});
}

}  // namespace framework::gtk
