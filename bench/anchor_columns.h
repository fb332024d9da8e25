/* Result columns of the raw-client helpers: a receiving buffer bound with the column's own
 * type (DATETIME, BIGINT, DOUBLE; text for the rest) for every column, as a client that reads
 * the rows does. */
#ifndef ORVANE_BENCH_ANCHOR_COLUMNS_H
#define ORVANE_BENCH_ANCHOR_COLUMNS_H

#include <mysql.h>
#include <stdlib.h>

enum { kColumnBuffer = 1024 };

/* Binds a receiving buffer of the column's type for every result column. */
static inline MYSQL_BIND* bind_result_columns(MYSQL_STMT* s, unsigned* ncols) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(s);
  if (meta == NULL) {
    *ncols = 0;
    return NULL;
  }
  *ncols = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  MYSQL_BIND* binds = calloc(*ncols, sizeof *binds);
  for (unsigned i = 0; i < *ncols; ++i) {
    enum enum_field_types t = fields[i].type;
    binds[i].buffer_type = t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP ||
                                   t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_DOUBLE
                               ? t
                               : MYSQL_TYPE_STRING;
    binds[i].buffer = calloc(1, kColumnBuffer);
    binds[i].buffer_length = kColumnBuffer;
    binds[i].length = calloc(1, sizeof(unsigned long));
    binds[i].is_null = calloc(1, sizeof(my_bool));
  }
  mysql_free_result(meta);
  return binds;
}

static inline void free_result_columns(MYSQL_BIND* binds, unsigned ncols) {
  if (binds == NULL) return;
  for (unsigned i = 0; i < ncols; ++i) {
    free(binds[i].buffer);
    free(binds[i].length);
    free(binds[i].is_null);
  }
  free(binds);
}

#endif
