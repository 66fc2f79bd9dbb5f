/* The bench's own bare web view: one GTK window holding one WebKitGTK view, and nothing else, to
 * measure what the toolkit and the page cost without the program around them.
 *
 *   bench_bare_webview --dir DIST [--width W] [--height H]   serves DIST under kiv://app/ (as the
 *                                                            program serves its asset table) and
 *                                                            loads kiv://app/index.html
 *   bench_bare_webview --static [--width W] [--height H]    loads a one-line page: the toolkit's
 *                                                            own start
 *
 * The window has the program's size and background colour, so a screenshot of either starts the
 * same. It quits when the window is closed or on SIGTERM. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* content_type_for(const char* path) {
  static const char* types[][2] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
  };
  const char* dot = strrchr(path, '.');
  if (dot)
    for (size_t i = 0; i < G_N_ELEMENTS(types); ++i)
      if (g_ascii_strcasecmp(dot, types[i][0]) == 0) return types[i][1];
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  const char* root = data;
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* path = g_uri_unescape_string(raw && *raw && strcmp(raw, "/") != 0 ? raw : "/index.html", NULL);
  char* file = path && !strstr(path, "..") ? g_build_filename(root, path, NULL) : NULL;
  char* body = NULL;
  gsize size = 0;
  int status = 200;
  const char* type = content_type_for(path ? path : "");
  if (!file || !g_file_get_contents(file, &body, &size, NULL)) {
    body = g_strdup("not found");
    size = strlen(body);
    status = 404;
    type = "text/plain; charset=utf-8";
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_status(resp, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(resp, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_free(file);
  g_free(path);
}

static gboolean on_term(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const char* dir = NULL;
  gboolean one_line = FALSE;
  int width = 1440, height = 900;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
    else if (strcmp(argv[i], "--static") == 0) one_line = TRUE;
    else if (strcmp(argv[i], "--width") == 0 && i + 1 < argc) width = atoi(argv[++i]);
    else if (strcmp(argv[i], "--height") == 0 && i + 1 < argc) height = atoi(argv[++i]);
    else {
      g_printerr("usage: bench_bare_webview (--dir DIST | --static) [--width W] [--height H]\n");
      return 2;
    }
  }
  if (!dir && !one_line) {
    g_printerr("bench_bare_webview: give --dir DIST or --static\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, on_term, NULL);

  WebKitWebContext* context = webkit_web_context_get_default();
  if (dir) {
    webkit_web_context_register_uri_scheme(context, "kiv", serve, (gpointer)dir, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "kiv");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GdkRGBA bg = {14 / 255.0, 15 / 255.0, 17 / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (dir)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kiv://app/index.html");
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<body style=\"background:#0e0f11;color:#eee;font:16px sans-serif\">Kiv</body>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
