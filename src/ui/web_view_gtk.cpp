// The application window on WebKitGTK in a GTK 3 window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ui/web_view.h"
#include "ui/work_area.h"

namespace dabori::ui {

namespace {

// The window's own colour, for the moment before the web view has drawn.
void paint_background(GtkWidget* window, const std::string& colour) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Lives as long as the process: the window's signals hold a pointer to it.
class GtkWebWindow : public SizedWindow {
 public:
  GtkWebWindow(const WebViewSpec& spec, std::function<void()> on_closed, std::function<void()> on_failed)
      : url_(spec.url), unfinished_(spec.unfinished), on_closed_(std::move(on_closed)), on_failed_(std::move(on_failed)) {
    GdkRGBA background{};
    if (!gdk_rgba_parse(&background, spec.background.c_str())) background = {0, 0, 0, 1};

    const std::string data = to_utf8(spec.data_dir / "data");
    const std::string cache = to_utf8(spec.data_dir / "cache");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    // "자막 글 복사" writes the clipboard after its request has come back, when the click
    // no longer counts as the user's: the page is the program's own, so it may.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(spec.size.w), static_cast<int>(spec.size.h));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_size.w);
    hints.min_height = static_cast<int>(spec.min_size.h);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    paint_background(GTK_WIDGET(window_), spec.background);
    gtk_container_add(GTK_CONTAINER(window_), view);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return !static_cast<GtkWebWindow*>(self)->may_close();
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkWebWindow*>(self)->closed();
                     }),
                     this);
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                                          gpointer self) -> gboolean {
                       // A load that another replaced or that became a download is no failure.
                       if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
                           !g_error_matches(error, WEBKIT_POLICY_ERROR,
                                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
                         static_cast<GtkWebWindow*>(self)->failed();
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                       static_cast<GtkWebWindow*>(self)->failed();
                     }),
                     this);
    view_ = WEBKIT_WEB_VIEW(view);
    webkit_web_view_load_uri(view_, url_.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  WindowSize size() override {
    int w = 0;
    int h = 0;
    gtk_window_get_size(live(), &w, &h);
    return {w, h};
  }

  void resize(WindowSize size) override {
    gtk_window_resize(live(), static_cast<int>(size.w), static_cast<int>(size.h));
  }

  std::optional<WindowSize> work_area() override { return primary_work_area(); }

  bool active() override { return window_ && gtk_window_is_active(window_); }

  void bring_forward() override {
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;  // browser mode has taken over
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

 private:
  GtkWindow* live() {
    if (!window_) throw std::runtime_error("창이 닫혔습니다.");
    return window_;
  }

  bool may_close() {
    return ui::may_close(unfinished_, window_, [this] {
      if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }

  void closed() {
    window_ = nullptr;
    if (auto fn = std::move(on_closed_)) fn();
  }

  // The first failure is given one more load; at the next the window is hidden, not
  // destroyed: the web view's end in the middle of its own signal, while it may be starting
  // a web process, would abort the program.
  void failed() {
    if (++failures_ == 1) {
      webkit_web_view_load_uri(view_, url_.c_str());
      return;
    }
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    gtk_widget_hide(GTK_WIDGET(window_));
    if (auto fn = std::move(on_failed_)) fn();
  }

  const std::string url_;
  const UnfinishedJobs unfinished_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> on_closed_;
  std::function<void()> on_failed_;
  int failures_ = 0;
};

}  // namespace

std::shared_ptr<SizedWindow> open_web_view(const WebViewSpec& spec, std::function<void()> on_closed,
                                           std::function<void()> on_failed) {
  return std::make_shared<GtkWebWindow>(spec, std::move(on_closed), std::move(on_failed));
}

}  // namespace dabori::ui
