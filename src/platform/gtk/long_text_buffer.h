// The address box's text storage: the whole text, however long. GTK's default entry buffer
// stops growing at 65,535 bytes and silently drops the rest of a longer paste.
#pragma once

#include <gtk/gtk.h>

namespace quorvel::platform::gtk {

// A new buffer (one reference, the caller's) with no length limit of its own beyond the
// entry's maximum length, if one is set.
GtkEntryBuffer* NewLongTextBuffer();

}  // namespace quorvel::platform::gtk
