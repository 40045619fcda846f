// The desktop shell over GTK 3 and WebKitGTK 4.1.
//
// The page is served from the embedded assets under quillon://app/. Page calls arrive as script
// messages with a reply; events are raised by evaluating a small call into the page's bridge.
// Every GTK and WebKit call happens on the main thread; other threads hand work over through
// sources attached to the main context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/handoff.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/desktop_shell.h"

namespace quillon::platform {
namespace {

constexpr const char* kScheme = "quillon";
constexpr const char* kOrigin = "quillon://app/";

// Installed into the page before any of its own scripts: the command bridge, the event
// listeners and the link opener.
constexpr const char* kBridgeScript = R"JS((() => {
  const listeners = new Map();
  let nextId = 1;
  const bridge = {
    // Every answer comes back as the reply's text: "=" and the JSON answer, or "!" and the
    // error text. A reply with a value means that the program dropped the call unanswered.
    invoke(command, args) {
      const text = JSON.stringify(args === undefined ? {} : args);
      return window.webkit.messageHandlers.quillon.postMessage([String(command), text]).then(
        () => { throw 'the command gave no answer'; },
        (error) => {
          const reply = String((error && error.message !== undefined) ? error.message : error);
          if (reply.startsWith('=')) return JSON.parse(reply.slice(1));
          throw reply.startsWith('!') ? reply.slice(1) : reply;
        });
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => { const m = listeners.get(event); if (m) m.delete(id); });
    },
    __emit(event, payload) {
      const m = listeners.get(event);
      if (!m) return;
      for (const handler of Array.from(m.values())) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__QUILLON__', { value: Object.freeze(bridge) });
  document.addEventListener('click', (e) => {
    let el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement;
    if (!el) return;
    const href = el.href;
    if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === '_blank') {
      e.preventDefault();
      window.webkit.messageHandlers.quillonOpenLink.postMessage(href);
    }
  }, true);
})();)JS";

struct Shell;

// Raises events into the page from any thread. Holds the shell weakly: events raised after the
// window is gone are dropped.
class WebKitEvents final : public DesktopEvents {
 public:
  explicit WebKitEvents(std::shared_ptr<Shell*> shell) : shell_(std::move(shell)) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  std::weak_ptr<Shell*> shell_;
};

struct Shell {
  ShellConfig config;
  ShellHooks hooks;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Shell*> self;  // weak handles for other threads point at this
  AppHandle events;
  bool setup_failed = false;
  std::string setup_error;
};

// Always through a source of the main context, never g_main_context_invoke: that one runs the
// work on the calling thread whenever it can take the context, which a worker thread can between
// two iterations of the main loop.
// The hand-over is marked for the sanitizer: GLib's own locks order the work, unseen by it.
void run_on_main(std::function<void()> f) {
  auto* work = new std::function<void()>(std::move(f));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        const CallbackScope scope(data);
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      work,
      [](gpointer data) {
        taken_back(data);
        delete static_cast<std::function<void()>*>(data);
      });
  handed_over(work);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::string js_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

void WebKitEvents::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.__QUILLON__ && window.__QUILLON__.__emit(" + js_string(event) +
                       ", " + (payload_json.empty() ? std::string("null") : payload_json) + ");";
  run_on_main([weak = shell_, script = std::move(script)] {
    auto shell = weak.lock();
    if (!shell || !*shell || !(*shell)->view) return;
    webkit_web_view_evaluate_javascript((*shell)->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = shell->config.page;
  std::optional<Asset> asset = shell->hooks.assets ? shell->hooks.assets(path) : std::nullopt;
  if (!asset) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset named %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   mime.c_str());
  g_object_unref(stream);
}

// One page call's reply, held from the call until its answer has gone to the page. The answer
// travels as text on the reply's error path: a value would have to be made in WebKit's own
// JavaScript context, which may be gone once the call's signal has returned. The holder may be
// shared and dropped on any thread; the reply is answered and released on the main thread only,
// since releasing one that was never answered answers the page with undefined. A page that was
// reloaded meanwhile drops a late answer itself.
class PendingReply {
 public:
  static std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply) {
    return {new PendingReply(reply), [](PendingReply* p) { run_on_main([p] { delete p; }); }};
  }

  // True for the first caller only: one answer per call.
  bool claim() { return !claimed_.exchange(true); }

  // Main thread only.
  void send(const std::string& text) {
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

 private:
  explicit PendingReply(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  WebKitScriptMessageReply* reply_;
  std::atomic<bool> claimed_{false};
};

// "=" and the JSON answer, or "!" and the error text, as the bridge script reads them. The reply
// takes UTF-8 text up to its first NUL, so the text is made fit for that.
std::string reply_text(const Result<std::string>& result) {
  std::string text = repair_utf8(result.ok() ? "=" + result.value() : "!" + result.error());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// A page call: [command, argsJson]. The answer may come at once or later, from any thread.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string command, args = "{}";
  if (jsc_value_is_array(value)) {
    JSCValue* c = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* a = jsc_value_object_get_property_at_index(value, 1);
    if (jsc_value_is_string(c)) {
      char* s = jsc_value_to_string(c);
      command = s;
      g_free(s);
    }
    if (jsc_value_is_string(a)) {
      char* s = jsc_value_to_string(a);
      args = s;
      g_free(s);
    }
    g_object_unref(c);
    g_object_unref(a);
  }
  CommandReply answer = [pending = PendingReply::hold(reply)](Result<std::string> result) {
    if (!pending->claim()) return;
    run_on_main([pending, text = reply_text(result)] { pending->send(text); });
  };
  if (shell->hooks.on_command) {
    shell->hooks.on_command(shell->events, command, args, std::move(answer));
  } else {
    answer(err("command " + command + " not found"));
  }
  return TRUE;
}

void on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(v)) return;
  char* s = jsc_value_to_string(v);
  std::string url = s;
  g_free(s);
  if (shell->hooks.open_url) shell->hooks.open_url(url);
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) return;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::quillon", G_CALLBACK(on_invoke),
                   shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillon",
                                                                         nullptr);
  g_signal_connect(content, "script-message-received::quillonOpenLink", G_CALLBACK(on_open_link),
                   shell);
  webkit_user_content_manager_register_script_message_handler(content, "quillonOpenLink");
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);

  shell->window = gtk_application_window_new(app);
  gtk_widget_set_name(shell->window, shell->config.window_label.c_str());
  gtk_window_set_title(GTK_WINDOW(shell->window), shell->config.window_title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell->window), shell->config.width, shell->config.height);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(
      shell->window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer d) { static_cast<Shell*>(d)->view = nullptr; }), shell);
  std::string url = std::string(kOrigin) + shell->config.page;
  webkit_web_view_load_uri(shell->view, url.c_str());
  gtk_widget_show_all(shell->window);

  if (shell->hooks.setup) {
    Status s = shell->hooks.setup(shell->events);
    if (!s) {
      shell->setup_failed = true;
      shell->setup_error = s.error();
      g_application_quit(G_APPLICATION(app));
    }
  }
}

}  // namespace

void post_to_main(std::function<void()> f) {
  run_on_main(std::move(f));
}

Status run_desktop_shell(const ShellConfig& config, ShellHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return err(std::string("cannot open display: ") + (display ? display : "(DISPLAY not set)"));
  }
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());

  auto shell = std::make_unique<Shell>();
  shell->config = config;
  shell->hooks = std::move(hooks);
  shell->self = std::make_shared<Shell*>(shell.get());
  shell->events = std::make_shared<WebKitEvents>(shell->self);

  shell->app = gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  if (!shell->app) return err("the application could not be built");
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell.get());
  int status = g_application_run(G_APPLICATION(shell->app), 0, nullptr);
  *shell->self = nullptr;
  g_object_unref(shell->app);
  if (shell->setup_failed) return err("setup failed: " + shell->setup_error);
  if (status != 0) return err("the application exited with status " + std::to_string(status));
  // The shell object is left alive on purpose: other threads may still hold its event handle.
  (void)shell.release();
  return {};
}

}  // namespace quillon::platform
