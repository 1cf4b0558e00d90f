// The picture floor for the Linux start-up: the bare floor's window and plain widgets, plus the
// splash picture the toolkit's own way, a GtkImage of the file as gdk-pixbuf loads it, showing
// the part the program's picture box shows. The same picture in the same window, nothing else.
//
//   floor_gtk_picture SPLASH.png
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr int kPictureWidth = 1393, kPictureHeight = 632;  // the box's visible part

gboolean PaintBackground(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0, 128 / 255.0, 128 / 255.0);
  cairo_paint(cr);
  return FALSE;
}

void Put(GtkWidget* layout, GtkWidget* widget, int x, int y, int width, int height) {
  gtk_widget_set_size_request(widget, width, height);
  gtk_layout_put(GTK_LAYOUT(layout), widget, x, y);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_gtk_picture SPLASH.png\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvel解析播放");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 50, 50);
  GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_size_request(layout, 1507, 728);
  g_signal_connect(layout, "draw", G_CALLBACK(PaintBackground), nullptr);
  gtk_container_add(GTK_CONTAINER(window), layout);

  // Decoded whole, as the program decodes it; the image shows the visible part of it.
  GError* error = nullptr;
  GdkPixbuf* whole = gdk_pixbuf_new_from_file(argv[1], &error);
  if (whole == nullptr) {
    std::fprintf(stderr, "floor_gtk_picture: %s\n", error->message);
    return 1;
  }
  GdkPixbuf* shown = gdk_pixbuf_new_subpixbuf(
      whole, 0, 0, MIN(kPictureWidth, gdk_pixbuf_get_width(whole)),
      MIN(kPictureHeight, gdk_pixbuf_get_height(whole)));
  g_object_unref(whole);  // the part keeps it
  GtkWidget* picture = gtk_image_new_from_pixbuf(shown);
  g_object_unref(shown);
  gtk_layout_put(GTK_LAYOUT(layout), picture, 0, 0);

  Put(layout, gtk_entry_new(), 0, 640, 552, 56);
  Put(layout, gtk_button_new_with_label("TV弹发射"), 576, 648, 192, 48);
  Put(layout, gtk_button_new_with_label("返回机场"), 888, 640, 176, 56);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
