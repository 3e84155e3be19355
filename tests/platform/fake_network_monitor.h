/*
 * Provides a network monitor object whose whole state is one flag, initially available. Code under
 * test reads it through the standard GNetworkMonitor properties or listens for its signals, and
 * tallix_fake_monitor_set changes the flag and then announces it.
 */
#pragma once
// A GNetworkMonitor whose availability the test sets, announced the way GIO's
// own monitors do it: "notify::network-available" and "network-changed".
#include <gio/gio.h>

G_BEGIN_DECLS

#define TALLIX_TYPE_FAKE_MONITOR (tallix_fake_monitor_get_type())
G_DECLARE_FINAL_TYPE(TallixFakeMonitor, tallix_fake_monitor, TALLIX, FAKE_MONITOR, GObject)

struct _TallixFakeMonitor {
  // Has to come first, since GObject casts between the instance and its parent by address.
  GObject parent;
  gboolean available;
};

// Sets no interface methods; the properties are supplied by the class below.
static void tallix_fake_monitor_iface_init(GNetworkMonitorInterface*) {}
// Succeeds at once because there is nothing to set up that could fail.
static gboolean tallix_fake_monitor_initable_init(GInitable*, GCancellable*, GError**) { return TRUE; }
static void tallix_fake_monitor_initable_iface_init(GInitableIface* iface) {
  iface->init = tallix_fake_monitor_initable_init;
}

// GNetworkMonitor requires GInitable.
G_DEFINE_TYPE_WITH_CODE(TallixFakeMonitor, tallix_fake_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, tallix_fake_monitor_initable_iface_init)
                        G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, tallix_fake_monitor_iface_init))

enum { PROP_0, PROP_AVAILABLE, PROP_METERED, PROP_CONNECTIVITY };

static void tallix_fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = TALLIX_FAKE_MONITOR(object);
  switch (id) {
    case PROP_AVAILABLE: g_value_set_boolean(value, self->available); break;
    case PROP_METERED: g_value_set_boolean(value, FALSE); break;
    case PROP_CONNECTIVITY:
      // Derived from the same flag, so the two properties cannot disagree: TRUE gives FULL, FALSE
      // gives LOCAL.
      g_value_set_enum(value, self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void tallix_fake_monitor_class_init(TallixFakeMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  // Assigned before the overrides because GObject rejects a readable property on a class without a
  // getter.
  object->get_property = tallix_fake_monitor_get_property;
  g_object_class_override_property(object, PROP_AVAILABLE, "network-available");
  g_object_class_override_property(object, PROP_METERED, "network-metered");
  g_object_class_override_property(object, PROP_CONNECTIVITY, "connectivity");
}

static void tallix_fake_monitor_init(TallixFakeMonitor* self) { self->available = TRUE; }

static inline void tallix_fake_monitor_set(TallixFakeMonitor* self, gboolean available) {
  // Stored before the announcements, since a handler may read the property straight away. Setting
  // the same value again still announces it.
  self->available = available;
  g_object_notify(G_OBJECT(self), "network-available");
  g_signal_emit_by_name(self, "network-changed", available);
}

G_END_DECLS
