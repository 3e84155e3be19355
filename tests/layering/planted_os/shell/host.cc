// A shell source that talks to GTK itself: the check must refuse it.
#include <gtk/gtk.h>
