/* The raw-client keyset walk of the benchmark: pages through a time window of the location
 * log with the service's own ordered statements, one connection, each page continuing after
 * the (location_time, id) of the last row of the page before, and prints records/s.
 *
 *   MYSQL_PWD=... keyset_walk -h 127.0.0.1 -P 3306 -u orvane -D db -s START -e END -l 1000 \
 *       -f 'SELECT ... WHERE 1=1 AND location_time >= ? AND location_time <= ? ORDER BY .. LIMIT ?'
 *       -k 'SELECT ... AND (`location_time` > ? OR (`location_time` = ? AND `id` > ?)) ..'
 * The first statement takes START, END and the limit; the next one START, END, the last
 * time twice, the last id and the limit. The first result column is the id, the third the
 * location time (the table's column order).
 */
#include <mysql.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "anchor_columns.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void text_param(MYSQL_BIND* b, const char* text, unsigned long* len) {
  b->buffer_type = MYSQL_TYPE_STRING;
  b->buffer = (void*)text;
  *len = strlen(text);
  b->buffer_length = *len;
  b->length = len;
}

int main(int argc, char** argv) {
  const char *host = "127.0.0.1", *user = "root", *db = NULL, *first_sql = NULL, *next_sql = NULL;
  const char *start = NULL, *end = NULL;
  unsigned port = 3306;
  long long limit = 1000;
  int c;
  while ((c = getopt(argc, argv, "h:P:u:D:s:e:l:f:k:")) != -1) {
    switch (c) {
      case 'h': host = optarg; break;
      case 'P': port = (unsigned)atoi(optarg); break;
      case 'u': user = optarg; break;
      case 'D': db = optarg; break;
      case 's': start = optarg; break;
      case 'e': end = optarg; break;
      case 'l': limit = atoll(optarg); break;
      case 'f': first_sql = optarg; break;
      case 'k': next_sql = optarg; break;
      default:
        fprintf(stderr, "usage: MYSQL_PWD=.. %s -h host -P port -u user -D db -s start -e end "
                        "-l limit -f first_sql -k next_sql\n", argv[0]);
        return 2;
    }
  }
  if (!first_sql || !next_sql || !start || !end || limit < 1) {
    fprintf(stderr, "need -f, -k, -s, -e and -l >= 1\n");
    return 2;
  }
  MYSQL* m = mysql_init(NULL);
  unsigned proto = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, host, user, getenv("MYSQL_PWD"), db, port, NULL, 0)) {
    fprintf(stderr, "%s\n", mysql_error(m));
    return 1;
  }
  MYSQL_STMT* stmts[2] = {mysql_stmt_init(m), mysql_stmt_init(m)};
  const char* texts[2] = {first_sql, next_sql};
  MYSQL_BIND* columns[2] = {NULL, NULL};
  unsigned ncols[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (mysql_stmt_prepare(stmts[i], texts[i], strlen(texts[i])) != 0) {
      fprintf(stderr, "%s\n", mysql_stmt_error(stmts[i]));
      return 1;
    }
    columns[i] = bind_result_columns(stmts[i], &ncols[i]);
    if (ncols[i] < 3 || mysql_stmt_bind_result(stmts[i], columns[i]) != 0) {
      fprintf(stderr, "unexpected result columns\n");
      return 1;
    }
  }
  /* start, end, [last time, last time, last id,] limit */
  char last_time[32] = "", last_id[kColumnBuffer] = "";
  unsigned long lens[6];
  MYSQL_BIND first[3], next[6];
  memset(first, 0, sizeof first);
  memset(next, 0, sizeof next);
  text_param(&first[0], start, &lens[0]);
  text_param(&first[1], end, &lens[1]);
  first[2].buffer_type = MYSQL_TYPE_LONGLONG;
  first[2].buffer = &limit;
  next[0] = first[0];
  next[1] = first[1];
  for (int i = 2; i <= 4; ++i) {
    next[i].buffer_type = MYSQL_TYPE_STRING;
    next[i].buffer = i == 4 ? last_id : last_time;
    next[i].length = &lens[i];
  }
  next[5] = first[2];
  if (mysql_stmt_bind_param(stmts[0], first) != 0 || mysql_stmt_bind_param(stmts[1], next) != 0) {
    fprintf(stderr, "bind: %s %s\n", mysql_stmt_error(stmts[0]), mysql_stmt_error(stmts[1]));
    return 1;
  }
  long long records = 0, pages = 0;
  double t0 = now();
  for (int k = 0;; k = 1) {
    MYSQL_STMT* s = stmts[k];
    if (mysql_stmt_execute(s) != 0) {
      fprintf(stderr, "%s\n", mysql_stmt_error(s));
      return 1;
    }
    long long rows = 0;
    int rc;
    while ((rc = mysql_stmt_fetch(s)) == 0 || rc == MYSQL_DATA_TRUNCATED) ++rows;
    if (rc == 1) {
      fprintf(stderr, "%s\n", mysql_stmt_error(s));
      return 1;
    }
    mysql_stmt_free_result(s);
    records += rows;
    ++pages;
    if (rows < limit) break;
    /* The buffers hold the last row fetched: column 0 the id, column 2 the location time. */
    MYSQL_BIND* cols = columns[k];
    lens[4] = *cols[0].length;
    memcpy(last_id, cols[0].buffer, lens[4]);
    const MYSQL_TIME* t = cols[2].buffer;
    lens[2] = lens[3] = (unsigned long)snprintf(last_time, sizeof last_time,
                                                "%04u-%02u-%02u %02u:%02u:%02u", t->year, t->month,
                                                t->day, t->hour, t->minute, t->second);
  }
  double seconds = now() - t0;
  printf("records %lld pages %lld seconds %.3f records/s %.0f\n", records, pages, seconds,
         records / seconds);
  for (int i = 0; i < 2; ++i) {
    free_result_columns(columns[i], ncols[i]);
    mysql_stmt_close(stmts[i]);
  }
  mysql_close(m);
  return 0;
}
