/* The raw-client anchor of the benchmark: runs one prepared statement N times in total from
 * C threads (one connection each) on MariaDB Connector/C and prints requests/s and p99.
 * Every "?" of the statement gets the text of a number unique to the run, so an INSERT
 * can use it as the key.
 *
 *   MYSQL_PWD=... mysql_anchor -h 127.0.0.1 -P 3306 -u orvane -D db -c 64 -n 100000 \
 *       -q 'INSERT INTO `location_record` (`id`) VALUES (?)'
 */
#include <mysql.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct options {
  const char *host, *user, *password, *db, *sql;
  unsigned port;
  long threads, requests;
};

struct worker {
  const struct options* opt;
  long first, count; /* unique numbers first .. first+count-1 */
  double* latencies; /* seconds, one per request */
  long failures;
  char error[512];
};

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void* run(void* arg) {
  struct worker* w = arg;
  const struct options* o = w->opt;
  MYSQL* m = mysql_init(NULL);
  unsigned proto = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, o->host, o->user, o->password, o->db, o->port, NULL, 0)) {
    snprintf(w->error, sizeof w->error, "%s", mysql_error(m));
    w->failures = w->count;
    mysql_close(m);
    return NULL;
  }
  MYSQL_STMT* s = mysql_stmt_init(m);
  if (mysql_stmt_prepare(s, o->sql, strlen(o->sql)) != 0) {
    snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    w->failures = w->count;
    mysql_stmt_close(s);
    mysql_close(m);
    return NULL;
  }
  unsigned long nparams = mysql_stmt_param_count(s);
  MYSQL_BIND* binds = calloc(nparams ? nparams : 1, sizeof *binds);
  char text[32];
  unsigned long text_len = 0;
  for (unsigned long i = 0; i < nparams; ++i) {
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = text;
    binds[i].buffer_length = sizeof text;
    binds[i].length = &text_len;
  }
  for (long i = 0; i < w->count; ++i) {
    text_len = (unsigned long)snprintf(text, sizeof text, "a%ld", w->first + i);
    double start = now();
    int failed = (nparams && mysql_stmt_bind_param(s, binds)) || mysql_stmt_execute(s);
    if (!failed && mysql_stmt_field_count(s) > 0) {
      failed = mysql_stmt_store_result(s) != 0;
      mysql_stmt_free_result(s);
    }
    w->latencies[i] = now() - start;
    if (failed) {
      if (w->failures++ == 0) snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    }
  }
  free(binds);
  mysql_stmt_close(s);
  mysql_close(m);
  return NULL;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  struct options o = {"127.0.0.1", "root", getenv("MYSQL_PWD"), NULL, NULL, 3306, 8, 10000};
  int c;
  while ((c = getopt(argc, argv, "h:P:u:D:c:n:q:")) != -1) {
    switch (c) {
      case 'h':
        o.host = optarg;
        break;
      case 'P':
        o.port = (unsigned)atoi(optarg);
        break;
      case 'u':
        o.user = optarg;
        break;
      case 'D':
        o.db = optarg;
        break;
      case 'c':
        o.threads = atol(optarg);
        break;
      case 'n':
        o.requests = atol(optarg);
        break;
      case 'q':
        o.sql = optarg;
        break;
      default:
        fprintf(stderr,
                "usage: MYSQL_PWD=.. %s -h host -P port -u user -D db -c threads "
                "-n requests -q sql\n",
                argv[0]);
        return 2;
    }
  }
  if (o.sql == NULL || o.threads < 1 || o.requests < o.threads) {
    fprintf(stderr, "need -q sql, -c >= 1 and -n >= -c\n");
    return 2;
  }
  mysql_library_init(0, NULL, NULL);
  double* latencies = calloc((size_t)o.requests, sizeof *latencies);
  struct worker* workers = calloc((size_t)o.threads, sizeof *workers);
  pthread_t* ids = calloc((size_t)o.threads, sizeof *ids);
  long per = o.requests / o.threads, offset = 0;
  unsigned seed = (unsigned)time(NULL);
  long base = (long)(seed % 100000) * 100000000L; /* unique across runs of one day */
  double start = now();
  for (long t = 0; t < o.threads; ++t) {
    workers[t].opt = &o;
    workers[t].count = t == o.threads - 1 ? o.requests - offset : per;
    workers[t].first = base + offset;
    workers[t].latencies = latencies + offset;
    offset += workers[t].count;
    pthread_create(&ids[t], NULL, run, &workers[t]);
  }
  long failures = 0;
  for (long t = 0; t < o.threads; ++t) {
    pthread_join(ids[t], NULL);
    failures += workers[t].failures;
    if (workers[t].failures && workers[t].error[0]) {
      fprintf(stderr, "thread %ld: %s\n", t, workers[t].error);
    }
  }
  double elapsed = now() - start;
  qsort(latencies, (size_t)o.requests, sizeof *latencies, by_value);
  long p99 = (long)((double)o.requests * 0.99);
  if (p99 >= o.requests) p99 = o.requests - 1;
  printf("requests %ld threads %ld failures %ld seconds %.3f requests/s %.0f p99_ms %.3f\n",
         o.requests, o.threads, failures, elapsed, (double)o.requests / elapsed,
         latencies[p99] * 1000.0);
  free(ids);
  free(workers);
  free(latencies);
  mysql_library_end();
  return failures ? 1 : 0;
}
