/*
 * Builds a tray indicator with a menu. The RGBA icon is saved as a PNG in image_dir, because the
 * indicator loads its image by name from that folder, and one menu item is made per option item.
 * Each item's activate signal carries a pointer to its id string and finds the Impl through object
 * data, so on_item receives the id of the clicked item.
 */
#include "platform/tray.h"

#include <libayatana-appindicator/app-indicator.h>

namespace tessarin::platform {

struct Tray::Impl {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Each id sits in its own heap string, so growing the vector never moves what a callback points
  // to.
  std::vector<std::unique_ptr<std::string>> item_ids;  // pointed to by the menu items' callbacks

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(item), "tessarin-tray"));
    if (self != nullptr && self->options.on_item) self->options.on_item(*static_cast<std::string*>(data));
  }
};

namespace {

void add_icon_search_path(const std::filesystem::path& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = dir == paths[i];
  g_strfreev(paths);
  // The folder is appended only once, however many times this runs.
  if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->indicator != nullptr) {
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl_->indicator);
  }
  if (impl_->menu != nullptr) gtk_widget_destroy(impl_->menu);
}

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* self = impl.get();

  // The image: a copy of the icon, as a PNG file named after the indicator.
  const auto& icon = self->options.icon;
  // The buffer must hold exactly four bytes per pixel; e.g. a 32 by 32 icon needs 4096 bytes.
  if (icon.width <= 0 || icon.pixels.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return fail("tray icon: no image");
  }
  // The pixbuf reads the icon's pixels in place and has no destroy function, so it must not
  // outlive the options; it is released right after saving.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  // E.g. the indicator id "app" gives the icon name "app-tray" and the file app-tray.png.
  const std::string icon_name = self->options.indicator_id + "-tray";
  const auto image_path = self->options.image_dir / (icon_name + ".png");
  GError* error = nullptr;
  const bool is_saved = gdk_pixbuf_save(pixbuf, image_path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!is_saved) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail("tray icon: writing " + image_path.string() + ": " + message);
  }

  self->menu = gtk_menu_new();
  // ref_sink turns the floating menu into a reference held by the Impl rather than by a parent
  // widget.
  g_object_ref_sink(self->menu);
  GtkWidget* first = nullptr;
  for (const auto& item : self->options.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    self->item_ids.push_back(std::make_unique<std::string>(item.id));
    // The Impl pointer rides on the widget while the id rides on the signal, so one handler serves
    // every item.
    g_object_set_data(G_OBJECT(widget), "tessarin-tray", self);
    g_signal_connect(widget, "activate", G_CALLBACK(Impl::on_activate), self->item_ids.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu), widget);
    gtk_widget_show(widget);
    if (first == nullptr) first = widget;
  }

  // Without a tray host the indicator library reads past an array soon after start (its fallback to a
  // status icon); with its icon folder already on the icon theme's search path it does not.
  add_icon_search_path(self->options.image_dir);
  self->indicator = app_indicator_new_with_path(self->options.indicator_id.c_str(), icon_name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                self->options.image_dir.c_str());
  if (self->indicator == nullptr) return fail("tray icon: the indicator could not be created");
  app_indicator_set_title(self->indicator, self->options.tooltip.c_str());
  app_indicator_set_menu(self->indicator, GTK_MENU(self->menu));
  // The first item, if there is one, becomes the middle-click target.
  if (first != nullptr) app_indicator_set_secondary_activate_target(self->indicator, first);
  app_indicator_set_status(self->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

// Kept in the options so that tooltip() returns the last text set.
void Tray::set_tooltip(const std::string& text) {
  impl_->options.tooltip = text;
  app_indicator_set_title(impl_->indicator, text.c_str());
}

std::string Tray::tooltip() const { return impl_->options.tooltip; }

}  // namespace tessarin::platform
