/* The floor of the benchmark: libfyaml's own parse and emit of a text, with
 * the emitter settings the pipeline uses, and nothing else. */
#include <libfyaml.h>
#include <stdlib.h>
#include <string.h>

size_t fyaml_round_trip(const char* text, size_t length) {
  struct fy_parse_cfg cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.flags = FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2;
  struct fy_document* doc = fy_document_build_from_string(&cfg, text, length);
  if (doc == NULL) return 0;
  char* out = fy_emit_document_to_string(doc, FYECF_MODE_BLOCK | FYECF_WIDTH_INF | FYECF_INDENT_2);
  size_t written = out != NULL ? strlen(out) : 0;
  free(out);
  fy_document_destroy(doc);
  return written;
}
