// The windows in GTK 3, with Cairo for the bar.
#include <gtk/gtk.h>

#include <set>
#include <stdexcept>

#include "update_ui/update_ui.h"
#include "update/update.h"

namespace dabori {

namespace {

// Milliseconds the progress window is held above the others before drop_keep_above returns it to
// the normal stacking order.
constexpr int FRONT_MS = 700;

// Fallbacks where the Windows fonts are missing.
const std::string UI_FAMILY = std::string("\"") + UI_FONT + "\", \"Noto Sans CJK KR\", sans-serif";
const std::string MONO_FAMILY = std::string("\"") + MONOSPACE_FONT + "\", \"DejaVu Sans Mono\", monospace";

// GTK is started at the first call and the answer is kept in the static, so after a failure each
// later call throws again without a new try. It has to come before the first widget is made.
void ensure_toolkit() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) throw std::runtime_error("화면에 창을 띄울 수 없습니다(GTK 시작 실패)");
}

// Every rule is scoped to the update window, so none reaches the program's main window.
std::string css() {
  const std::string ui = "font-family: " + UI_FAMILY + ";";
  const std::string mono = "font-family: " + MONO_FAMILY + ";";
  // The trailing space makes descendant selectors: w + "#rule" becomes "#dabori-update #rule". The
  // names after it must match those that build() gives its widgets, or a rule silently applies to
  // nothing.
  const std::string w = "#dabori-update ";
  return "#dabori-update, " + w + "box, " + w + "label { background-color: " + BG + "; }\n" +
         w + "#heading { color: " + TEXT + "; " + ui + " font-size: 13pt; font-weight: bold; }\n" +
         w + "#rule { background-color: " + HAIR + "; }\n" +
         w + "#version { color: " + DATA + "; " + mono + " font-size: 11pt; }\n" +
         w + "#hint { color: " + DIM + "; " + ui + " font-size: 10pt; }\n" +
         w + "#status { " + mono + " font-size: 10pt; }\n" +
         w + "#status.data { color: " + DATA + "; }\n" +
         w + "#status.text { color: " + TEXT + "; }\n" +
         w + "#status.bad { color: " + BAD + "; }\n" +
         w + "#skip-frame { background-color: " + LINE + "; padding: 1px; }\n" +
         w + "#skip { background-color: " + PANEL2 + "; background-image: none; color: " + DIM + "; " + ui +
         " font-size: 10pt; border: none; border-radius: 0; box-shadow: none; outline: none; text-shadow: none;"
         " padding: 8px 18px; min-height: 0; min-width: 0; }\n" +
         w + "#skip label { background-color: transparent; color: inherit; }\n" +
         w + "#skip:active { background-color: " + LINE + "; color: " + TEXT + "; }\n";
}

// Turns a "#RRGGBB" constant into the 0 to 1 channels that Cairo takes: 0x25 in "#2563EB" is 37,
// so red becomes 37/255, about 0.145. The parse result is not tested, so hex must be a valid
// colour.
void rgb(cairo_t* cr, const char* hex) {
  GdkRGBA colour;
  gdk_rgba_parse(&colour, hex);
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

// Sets the name that the rules in css() select by, and hands the widget back so that creating and
// naming fit in one expression.
GtkWidget* named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

GtkWidget* label(const std::string& text, const char* name) {
  GtkWidget* l = named(gtk_label_new(text.c_str()), name);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}

void set_margins(GtkWidget* widget, int start, int end, int top, int bottom) {
  gtk_widget_set_margin_start(widget, start);
  gtk_widget_set_margin_end(widget, end);
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_bottom(widget, bottom);
}

// The resource folder is tried before the program folder. A file that is absent, cannot be looked
// up or does not load as an image leads on to the next; when both fail the window simply keeps its
// default icon.
void _set_icon(GtkWindow* window) {
  for (const fs::path& icon : {UPDATE_SITE.folders.res / "icon.ico", UPDATE_SITE.folders.app / "icon.ico"}) {
    std::error_code ec;
    if (fs::exists(icon, ec) && gtk_window_set_icon_from_file(window, icon.c_str(), nullptr)) return;
  }
}

void _center(GtkWindow* window, int width, int height) {
  // A window that cannot be resized takes its size from its request, so the size is set here and
  // not as a default size.
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some display systems name no primary monitor; the first one is used then.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;  // the size alone
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  // A 1920 x 1080 monitor gives x = (1920 - 560) / 2 = 680 and y = (1080 - 258) / 3 = 274.
  const Placement at = centred(screen.width, screen.height, width, height);
  gtk_window_move(window, at.x, at.y);
}

// Runs once per _front() call and releases the reference taken there; G_SOURCE_REMOVE ends the
// timer.
gboolean drop_keep_above(gpointer window) {
  gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

void _front(GtkWindow* window) {
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_present(window);
  // The extra reference keeps the window object allocated if the window is destroyed within these
  // 700 ms. This timer is not in timers_, so the view's destructor does not cancel it.
  g_timeout_add(FRONT_MS, drop_keep_above, g_object_ref(window));
}

// Shows one ProgressFlow: run() hands the view to the flow, which then drives it through the
// ProgressView methods, while clicks and the close button go back as flow_.skip(). A non-null
// window_ means the window is open; once destroy() has cleared it, later calls change nothing on
// screen.
class GtkProgressView : public ProgressView {
 public:
  explicit GtkProgressView(ProgressFlow& flow) : flow_(flow) { build(); }

  ~GtkProgressView() override {
    if (window_) gtk_widget_destroy(window_);  // left by a failure: it must not outlive the flow
    // Timers that have not fired hold a raw pointer to this view, so they must leave the main loop
    // before the view goes. Those that fired took themselves out of both sets, so no id is removed
    // twice and no Timer deleted twice.
    for (guint id : timers_) g_source_remove(id);
    for (Timer* timer : pending_) delete timer;
    // The provider is attached to the screen and not to the window, so destroying the window would
    // leave its rules in force.
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider_));
    g_object_unref(provider_);
  }

  void run() {
    _front(GTK_WINDOW(window_));
    flow_.begin(*this);
    gtk_main();
  }

  // Only stores the value and asks for a redraw; on_draw_track() reads it when GTK next paints,
  // and caps it there.
  void set_pct(double fraction) override {
    fraction_ = fraction;
    if (track_) gtk_widget_queue_draw(track_);
  }

  void set_status(const std::string& text, Tone tone) override {
    if (!status_) return;
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(status_);
    // The old tone has to go first. With two classes set, the later rule in css() would win: a
    // status once "bad" would keep that colour after a change to "text".
    for (const char* cls : {"data", "text", "bad"}) gtk_style_context_remove_class(style, cls);
    gtk_style_context_add_class(style, tone == Tone::bad ? "bad" : tone == Tone::text ? "text" : "data");
  }

  // Handles what is already queued and does not wait for more. That includes clicks and due
  // timers, so flow_.skip() or a function given to after() can run inside this call.
  void flush() override {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  // Runs fn once, after at least ms milliseconds, from the main loop. The Timer belongs to the
  // view until fire() or the destructor deletes it. With the window gone the request is dropped
  // and fn never runs.
  void after(int ms, std::function<void()> fn) override {
    if (!window_) return;
    auto* timer = new Timer{this, std::move(fn), 0};
    timer->id = g_timeout_add(static_cast<guint>(ms), fire, timer);
    timers_.insert(timer->id);
    pending_.insert(timer);
  }

  void destroy() override {
    if (!window_) return;
    GtkWidget* window = window_;
    // Cleared before the widget is destroyed, so that anything called during the destruction
    // already finds the view closed. It also makes a second call return early, without another
    // gtk_main_quit().
    window_ = track_ = status_ = nullptr;
    gtk_widget_destroy(window);
    gtk_main_quit();
  }

 private:
  struct Timer {
    GtkProgressView* view;
    std::function<void()> fn;
    guint id;
  };

  // Takes the timer out of both sets and moves its function to a local before calling it, because
  // the function may itself call after() or destroy(). A timer that comes due after destroy() is
  // cleaned up here but its function is not called.
  static gboolean fire(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    GtkProgressView* view = timer->view;
    view->timers_.erase(timer->id);
    view->pending_.erase(timer);
    const std::function<void()> fn = std::move(timer->fn);
    delete timer;
    if (view->window_) fn();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkProgressView*>(self)->flow_.skip();
    return TRUE;  // the flow decides whether the window goes
  }

  static void on_skip(GtkButton*, gpointer self) { static_cast<GtkProgressView*>(self)->flow_.skip(); }

  // A widget has no GdkWindow until it is realised, so the cursor cannot be set in build(). GDK
  // keeps its own reference to the cursor and ours is released; a theme without a "pointer" cursor
  // gives null, which means the inherited one.
  static void on_button_realize(GtkWidget* button, gpointer) {
    GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(button), "pointer");
    gdk_window_set_cursor(gtk_widget_get_window(button), hand);
    if (hand) g_object_unref(hand);
  }

  // Paints in layers: the border colour everywhere, the panel colour one pixel in, then the bar
  // from the left edge over both. At a width of 512, a fraction of 0.333 gives 170.496, cut to 170
  // pixels; above 1 it stays at 512, and at 0 no bar is drawn.
  static gboolean on_draw_track(GtkWidget* widget, cairo_t* cr, gpointer self) {
    const double fraction = static_cast<GtkProgressView*>(self)->fraction_;
    const int width = std::max(1, gtk_widget_get_allocated_width(widget));
    const int height = gtk_widget_get_allocated_height(widget);
    rgb(cr, LINE);
    cairo_paint(cr);
    rgb(cr, PANEL);
    cairo_rectangle(cr, 1, 1, width - 2, height - 2);
    cairo_fill(cr);
    if (fraction > 0) {
      rgb(cr, FILL);
      cairo_rectangle(cr, 0, 0, static_cast<int>(width * std::min(fraction, 1.0)), 12);
      cairo_fill(cr);
    }
    return TRUE;
  }

  void build() {
    provider_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider_, css().c_str(), -1, nullptr);
    // Application priority ranks above the desktop theme, so these colours hold under whichever
    // theme is in use.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    window_ = named(gtk_window_new(GTK_WINDOW_TOPLEVEL), "dabori-update");
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, UPDATE_CAPTION);
    gtk_window_set_resizable(window, FALSE);
    _center(window, WINDOW_WIDTH, WINDOW_HEIGHT);
    _set_icon(window);
    // The handlers get a raw pointer to this view. That holds because the destructor destroys a
    // window that is still open.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    GtkWidget* heading = label("새 버전으로 업데이트하고 있습니다", "heading");
    set_margins(heading, 24, 24, 20, 0);
    gtk_box_pack_start(GTK_BOX(column), heading, FALSE, FALSE, 0);

    GtkWidget* rule = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "rule");
    gtk_widget_set_size_request(rule, -1, 1);
    set_margins(rule, 24, 24, 14, 0);
    gtk_box_pack_start(GTK_BOX(column), rule, FALSE, FALSE, 0);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    set_margins(body, 24, 24, 16, 18);
    // The body expands, so it takes the height left under the heading and the rule.
    gtk_box_pack_start(GTK_BOX(column), body, TRUE, TRUE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), label(flow_.version_line(), "version"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), label("   끝나면 자동으로 다시 열립니다.", "hint"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), row, FALSE, FALSE, 0);

    track_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(track_, -1, 12);  // 10 pixels inside a 1-pixel border
    set_margins(track_, 0, 0, 16, 10);
    g_signal_connect(track_, "draw", G_CALLBACK(on_draw_track), this);
    gtk_box_pack_start(GTK_BOX(body), track_, FALSE, FALSE, 0);

    status_ = label("받는 중… 0%", "status");
    // Same text again, but this call also adds the tone class; "#status" alone has no colour in
    // css().
    set_status("받는 중… 0%", Tone::data);
    gtk_box_pack_start(GTK_BOX(body), status_, FALSE, FALSE, 0);

    // The button has no border of its own. This box, filled with the line colour and padded by one
    // pixel, shows around it as one.
    GtkWidget* frame = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "skip-frame");
    gtk_widget_set_halign(frame, GTK_ALIGN_END);
    gtk_widget_set_margin_top(frame, 16);
    GtkWidget* skip = named(gtk_button_new_with_label("건너뛰고 지금 시작"), "skip");
    gtk_button_set_relief(GTK_BUTTON(skip), GTK_RELIEF_NONE);
    // Without keyboard focus, a Space or Enter typed as the window comes up cannot press the
    // button.
    gtk_widget_set_can_focus(skip, FALSE);
    gtk_widget_set_focus_on_click(skip, FALSE);
    g_signal_connect(skip, "clicked", G_CALLBACK(on_skip), this);
    g_signal_connect(skip, "realize", G_CALLBACK(on_button_realize), nullptr);
    gtk_box_pack_start(GTK_BOX(frame), skip, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), frame, FALSE, FALSE, 0);

    // Showing the window realises its widgets, so the "realize" and "draw" handlers have to be
    // connected by now.
    gtk_widget_show_all(window_);
  }

  ProgressFlow& flow_;
  GtkCssProvider* provider_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* track_ = nullptr;
  GtkWidget* status_ = nullptr;
  double fraction_ = 0;
  // The source ids and the Timer objects of the same waiting calls; after() fills both sets and
  // fire() empties both, so they must change together.
  std::set<guint> timers_;
  std::set<Timer*> pending_;
};

class GtkWindows : public UpdateWindows {
 public:
  void notice_box(const std::string& text) override {
    ensure_toolkit();
    // Never shown; it only serves as the parent that the modal box needs.
    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_keep_above(GTK_WINDOW(owner), TRUE);
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), UPDATE_CAPTION);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    // GTK 3 dialogs show no icon of their own; the information icon is asked for.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(icon);
    gtk_dialog_run(GTK_DIALOG(box));
    // The main loop may not run again after this, so the events left by the destruction are
    // handled at once; otherwise the closed box could linger on the screen.
    gtk_widget_destroy(box);
    gtk_widget_destroy(owner);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void run_progress(ProgressFlow& flow) override {
    ensure_toolkit();
    // The view lives for this call only, so an exception from the flow still closes the window on
    // the way out.
    GtkProgressView view(flow);
    view.run();
  }
};

}  // namespace

// GTK is not started here; a missing display shows up as an exception when a window is first
// opened.
std::unique_ptr<UpdateWindows> make_toolkit_windows() { return std::make_unique<GtkWindows>(); }

}  // namespace dabori
