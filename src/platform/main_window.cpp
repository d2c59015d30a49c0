#include "platform/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "platform/main_loop.h"
#include "platform/pending_events.h"

namespace tessarin::platform {

std::string_view shell_interface_script();  // generated from shell_interface.js

namespace {

constexpr std::string_view kScheme = "tessarin";

bool is_own_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with(kPageOrigin) && text.size() > kPageOrigin.size() && text[kPageOrigin.size()] == '/';
}

GdkPixbuf* pixbuf_from(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string envelope(bool is_ok, const std::string& json_or_text) {
  if (is_ok) return R"({"ok":true,"value":)" + json_or_text + "}";
  nlohmann::json refusal = {{"ok", false}, {"error", json_or_text}};
  return refusal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The envelope shell_interface.js sends: {"kind": "command", "service" or "events", "name": text,
// "args": the arguments as JSON text, or null}. The arguments stay text: whoever takes the call reads
// them by its own rules, a member name given twice included, so nothing is decided here by reading them
// once and writing them out again.
std::optional<PageCall> parse_call(std::string_view text) {
  auto parsed = read_json(text, DuplicateKeys::kRefuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto kind = parsed->find("kind");
  const auto name = parsed->find("name");
  if (kind == parsed->end() || !kind->is_string() || name == parsed->end() || !name->is_string()) return std::nullopt;
  if (*kind != "command" && *kind != "service" && *kind != "events") return std::nullopt;
  const auto args = parsed->find("args");
  std::string args_text = "null";
  if (args != parsed->end() && !args->is_null()) {
    if (!args->is_string()) return std::nullopt;
    args_text = args->get<std::string>();
  }
  return PageCall{kind->get<std::string>(), name->get<std::string>(), std::move(args_text)};
}

// Answers a page call with `envelope_text` on the main thread and releases the reply.
void answer_now(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& envelope_text) {
  JSCValue* value = jsc_value_new_string(js, envelope_text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(js);
}

}  // namespace

struct MainWindow::Impl {
  MainWindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<gulong> content_handlers;
  std::vector<gulong> view_handlers;

  // Events reach the page as answers to its one open request for events (shell_interface.js): one
  // script evaluation per event would leave a few hundred bytes behind in the web view for every event,
  // which a flood of bridge requests turns into hundreds of megabytes. Events wait here only while a
  // page has asked for them; until the page asks, and once it is gone, they are dropped (a page fetches
  // the state when it loads).
  PendingEvents pending;
  bool page_listens = false;
  WebKitScriptMessageReply* open_request = nullptr;  // with its context; both referenced while open
  JSCContext* open_request_js = nullptr;

  // Under a flood of events (any web page can make one with bridge requests) a batch goes out at most
  // every kBatchGap, the events merging here meanwhile, so that the page fetches and draws its state a
  // few times a second rather than as often as it can. An event after a quiet spell goes out at once.
  static constexpr std::chrono::milliseconds kBatchGap{250};
  std::chrono::steady_clock::time_point last_batch;
  guint batch_timer = 0;

  void deliver_pending() {
    if (open_request == nullptr || pending.empty() || batch_timer != 0) return;
    const auto since_last = std::chrono::steady_clock::now() - last_batch;
    if (since_last < kBatchGap) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kBatchGap - since_last);
      batch_timer = g_timeout_add(static_cast<guint>(wait.count()), on_batch_timer, this);
      return;
    }
    last_batch = std::chrono::steady_clock::now();
    answer_now(std::exchange(open_request, nullptr), std::exchange(open_request_js, nullptr),
               envelope(true, pending.take_batch()));
  }

  static gboolean on_batch_timer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->batch_timer = 0;
    self->deliver_pending();
    return G_SOURCE_REMOVE;
  }

  // Answers an open request for events with nothing, so that no reply is held for a page that is gone.
  void close_open_request() {
    if (open_request == nullptr) return;
    answer_now(std::exchange(open_request, nullptr), std::exchange(open_request_js, nullptr), envelope(true, "[]"));
  }

  void page_gone() {
    page_listens = false;
    pending.clear();
    close_open_request();
  }

  void take_request_for_events(WebKitScriptMessageReply* reply, JSCContext* js) {
    close_open_request();  // the request of a page that has been replaced
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    open_request = reply;
    open_request_js = js;
    page_listens = true;
    deliver_pending();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->page_gone();
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<Impl*>(data)->page_gone();
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> file;
    if (is_own_uri(uri) && path != nullptr) file = self->options.serve(path);
    if (!file) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto size = static_cast<gint64>(file->bytes.size());
    auto* held = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer s) { delete static_cast<std::string*>(s); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    // WebKit takes the bare media type here; a "; charset=..." part would hide that it is a script.
    const std::string media_type = file->media_type.substr(0, file->media_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->options.content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only our own origin may be shown in the view: a dropped file or a link would otherwise put a foreign
  // page where the script channel is reachable.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!is_own_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // Reload and history would restart the page and lose its state; the rest of the menu stays.
  static gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
          webkit_context_menu_remove(menu, item);
          break;
        default:
          break;
      }
    }
    g_list_free(items);
    return FALSE;
  }

  static gboolean hide_instead_of_close(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(message);
    const bool from_own_page = is_own_uri(webkit_web_view_get_uri(self->view));
    std::optional<PageCall> call;
    if (from_own_page && jsc_value_is_string(message)) {
      char* text = jsc_value_to_string(message);
      call = parse_call(text);
      g_free(text);
    }
    std::optional<std::string> events_refusal;
    if (call && call->kind == "events") {
      if (self->options.events_refusal) events_refusal = self->options.events_refusal();
      if (!events_refusal) {
        self->take_request_for_events(reply, js);
        return TRUE;
      }
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // Exactly one answer, always on the main thread, whatever thread gives it.
    PageReply answer = [reply, js](bool is_ok, std::string json_or_text) {
      post_to_main([reply, js, text = envelope(is_ok, json_or_text)] { answer_now(reply, js, text); });
    };
    if (!from_own_page) {
      answer(false, "calls are accepted only from the application's own page");
      return TRUE;
    }
    if (!call) {
      answer(false, "malformed call");
      return TRUE;
    }
    if (events_refusal) {
      answer(false, *events_refusal);
      return TRUE;
    }
    self->options.on_call(std::move(*call), std::move(answer));
    return TRUE;
  }
};

MainWindow::MainWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MainWindow::~MainWindow() {
  for (const gulong id : impl_->content_handlers) g_signal_handler_disconnect(impl_->content, id);
  for (const gulong id : impl_->view_handlers) g_signal_handler_disconnect(impl_->view, id);
  if (impl_->batch_timer != 0) g_source_remove(impl_->batch_timer);
  impl_->page_gone();
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

std::unique_ptr<MainWindow> MainWindow::create(MainWindowOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* self = impl.get();

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  webkit_web_context_register_uri_scheme(context, kScheme.data(), Impl::serve, self, nullptr);

  self->content = webkit_user_content_manager_new();
  std::string allowed(kPageOrigin);
  allowed += "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script(shell_interface_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(self->content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content, "tessarin", nullptr);
  self->content_handlers.push_back(g_signal_connect(self->content, "script-message-with-reply-received::tessarin",
                                                    G_CALLBACK(Impl::on_message), self));

  self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            self->content, nullptr));
  g_object_unref(self->content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(self->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const auto& bg = self->options.background;
  const GdkRGBA background{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(self->view, &background);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(Impl::decide_policy), nullptr);
  g_signal_connect(self->view, "context-menu", G_CALLBACK(Impl::trim_context_menu), nullptr);
  self->view_handlers.push_back(
      g_signal_connect(self->view, "load-changed", G_CALLBACK(Impl::on_load_changed), self));
  self->view_handlers.push_back(
      g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), self));

  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(self->window);
  gtk_window_set_title(window, self->options.title.c_str());
  gtk_window_set_default_size(window, self->options.width, self->options.height);
  GdkGeometry hints{};
  hints.min_width = self->options.min_width;
  hints.min_height = self->options.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GList* icons = nullptr;
  for (const auto& icon : self->options.icons) icons = g_list_append(icons, pixbuf_from(icon));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  g_signal_connect(self->window, "delete-event", G_CALLBACK(Impl::hide_instead_of_close), nullptr);
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  gtk_widget_show(GTK_WIDGET(self->view));  // the window itself stays hidden until the program shows it

  const std::string start = std::string(kPageOrigin) + "/" + self->options.page;
  webkit_web_view_load_uri(self->view, start.c_str());
  return std::unique_ptr<MainWindow>(new MainWindow(std::move(impl)));
}

void MainWindow::show() {
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void MainWindow::deliver_event(std::string_view name, std::string_view payload_json) {
  if (!impl_->page_listens) return;
  impl_->pending.push(name, payload_json);
  impl_->deliver_pending();
}

void MainWindow::choose_file(std::vector<FileFilter> filters,
                             std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Open", GTK_WINDOW(impl_->window),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);  // takes the filter
  }
  // The response runs on the main loop: no nested loop waits for the user.
  auto* held = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = chosen;
                         g_free(chosen);
                       }
                     }
                     g_object_unref(dialog);
                     (*callback)(std::move(path));
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tessarin::platform
