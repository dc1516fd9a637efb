/* The peer of the startup benchmark: the smallest WebKitGTK program that
 * shows the same built web pages in a 1024 x 600 window, read from a folder
 * through the same kind of custom URI scheme, with no bridge, tray or core.
 * Closing the window hides it, as the application does.
 *
 * usage: minimal_webview WEB_DIST_DIR */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *root;

static const char *mime_for(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "text/html";
  if (!strcmp(dot, ".js") || !strcmp(dot, ".mjs")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".json")) return "application/json";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  return "text/html";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  gchar *file = g_build_filename(root, path, NULL);
  if (g_file_test(file, G_FILE_TEST_IS_DIR) || !g_file_test(file, G_FILE_TEST_EXISTS)) {
    g_free(file);
    file = g_build_filename(root, "index.html", NULL);
  }
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents(file, &contents, &length, NULL)) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_for(file));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvalo", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvalo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvalo");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 600);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvalo://app/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
