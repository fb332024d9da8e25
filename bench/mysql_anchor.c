/* The raw-client anchor of the benchmark: runs one prepared statement from C threads (one
 * connection each) on MariaDB Connector/C, for a number of executions in total (-n) or for
 * a number of seconds (-d), and prints requests/s and p99. Result rows are fetched one at a
 * time into buffers bound with the columns' own types, as a client that reads them does.
 *
 * Parameters: each -a gives the next "?" a value: "s:TEXT" text, "i:N" integer, "d:X"
 * double, "n:" NULL, "u:PREFIX" the text PREFIX followed by a text unique to the execution
 * (for keys). Without any -a every "?" gets a unique number text. With -r ROWS the -a list
 * describes one row of a multi-row INSERT whose statement has ROWS times as many "?"; each
 * row's "u:" value is unique to the execution and the row.
 *
 * With -R RATE the executions are paced to RATE per second in all (each thread keeps its share
 * on a fixed schedule and sleeps until its next turn), so that the server can be measured at a
 * client's request rate rather than at the raw client's own; -b US spends US microseconds of
 * CPU after each execution, as a client that does work of its own per request.
 *
 *   MYSQL_PWD=... mysql_anchor -h 127.0.0.1 -P 3306 -u orvane -D db -c 64 -d 5 \
 *       -q 'INSERT INTO `t` (`id`, `n`) VALUES (?, ?)' -a u:a -a i:1
 */
#include <errno.h>
#include <mysql.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include "anchor_columns.h"

enum { kMaxParams = 64 };

struct param {
  char kind; /* 's', 'i', 'd', 'n', 'u' */
  const char* text;
  long long int_value;
  double double_value;
};

struct options {
  const char *host, *user, *password, *db, *sql;
  unsigned port;
  long threads, requests;
  long rows;      /* row groups of a multi-row statement (-r), 1 otherwise */
  double seconds; /* > 0: run for this long instead of a count */
  double rate;    /* > 0: executions per second in all, paced (-R) */
  double busy_us; /* CPU spent by the client after each execution (-b) */
  struct param params[kMaxParams];
  int nparams;
};

struct worker {
  const struct options* opt;
  long index, count; /* thread number; executions in count mode */
  long done;
  double* latencies; /* seconds, one per request */
  long capacity;
  long failures;
  long long rows;
  char error[512];
};

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static volatile int go; /* threads start together once every connection is open */
static pthread_mutex_t ready_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ready_cv = PTHREAD_COND_INITIALIZER;
static long ready_count;
static double deadline;
static long long run_id; /* the wall clock in milliseconds: unique keys across runs */

static void wait_start(void) {
  pthread_mutex_lock(&ready_mu);
  ++ready_count;
  pthread_cond_broadcast(&ready_cv);
  while (!go) pthread_cond_wait(&ready_cv, &ready_mu);
  pthread_mutex_unlock(&ready_mu);
}

/* Spends about us microseconds of CPU (the client's own work per request). */
static void spin(double us) {
  double until = now() + us / 1e6;
  while (now() < until) {
  }
}

/* Sleeps until the absolute monotonic time t (seconds). */
static void sleep_until(double t) {
  struct timespec ts;
  ts.tv_sec = (time_t)t;
  ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
  }
}

static int record_latency(struct worker* w, double seconds) {
  if (w->done == w->capacity) {
    long cap = w->capacity ? w->capacity * 2 : 4096;
    double* grown = realloc(w->latencies, (size_t)cap * sizeof *grown);
    if (grown == NULL) return -1;
    w->latencies = grown;
    w->capacity = cap;
  }
  w->latencies[w->done++] = seconds;
  return 0;
}

static void* run(void* arg) {
  struct worker* w = arg;
  const struct options* o = w->opt;
  MYSQL_STMT* s = NULL;
  MYSQL_BIND* params = NULL;
  MYSQL_BIND* columns = NULL;
  unsigned ncols = 0;
  char(*uniques)[64] = NULL;
  unsigned long* unique_lens = NULL;
  MYSQL* m = mysql_init(NULL);
  unsigned proto = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, o->host, o->user, o->password, o->db, o->port, NULL, 0)) {
    snprintf(w->error, sizeof w->error, "%s", mysql_error(m));
    w->failures = 1;
    wait_start();
    goto out;
  }
  s = mysql_stmt_init(m);
  if (mysql_stmt_prepare(s, o->sql, strlen(o->sql)) != 0) {
    snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    w->failures = 1;
    wait_start();
    goto out;
  }
  unsigned long nparams = mysql_stmt_param_count(s);
  if (o->nparams > 0 && (unsigned long)(o->nparams * o->rows) != nparams) {
    snprintf(w->error, sizeof w->error, "statement has %lu parameters, %ld x %d given", nparams,
             o->rows, o->nparams);
    w->failures = 1;
    wait_start();
    goto out;
  }
  params = calloc(nparams ? nparams : 1, sizeof *params);
  /* One unique text per row group (the whole statement is one group without -r). */
  uniques = calloc((size_t)o->rows, sizeof *uniques);
  unique_lens = calloc((size_t)o->rows, sizeof *unique_lens);
  const char* unique_prefix = "a";
  for (unsigned long i = 0; i < nparams; ++i) {
    const struct param* p = o->nparams ? &o->params[i % (unsigned long)o->nparams] : NULL;
    long row = o->nparams ? (long)(i / (unsigned long)o->nparams) : 0;
    char kind = p ? p->kind : 'u';
    switch (kind) {
      case 's':
        params[i].buffer_type = MYSQL_TYPE_STRING;
        params[i].buffer = (void*)p->text;
        params[i].buffer_length = strlen(p->text);
        break;
      case 'i':
        params[i].buffer_type = MYSQL_TYPE_LONGLONG;
        params[i].buffer = (void*)&p->int_value;
        break;
      case 'd':
        params[i].buffer_type = MYSQL_TYPE_DOUBLE;
        params[i].buffer = (void*)&p->double_value;
        break;
      case 'n':
        params[i].buffer_type = MYSQL_TYPE_NULL;
        break;
      default: /* 'u' */
        if (p) unique_prefix = p->text;
        params[i].buffer_type = MYSQL_TYPE_STRING;
        params[i].buffer = uniques[row];
        params[i].buffer_length = sizeof uniques[row];
        params[i].length = &unique_lens[row];
        break;
    }
  }
  if (nparams && mysql_stmt_bind_param(s, params) != 0) {
    snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    w->failures = 1;
    wait_start();
    goto out;
  }
  columns = bind_result_columns(s, &ncols);
  if (columns && mysql_stmt_bind_result(s, columns) != 0) {
    snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    w->failures = 1;
    wait_start();
    goto out;
  }
  wait_start();
  /* Paced: thread t's executions are due every interval, the threads' turns staggered. */
  double interval = o->rate > 0 ? (double)o->threads / o->rate : 0;
  double due = now() + interval * (double)w->index / (double)o->threads;
  for (long i = 0;; ++i) {
    if (interval > 0) {
      sleep_until(due);
      due += interval;
    }
    if (o->seconds > 0 ? now() >= deadline : i >= w->count) break;
    for (long r = 0; r < o->rows; ++r) {
      unique_lens[r] = (unsigned long)snprintf(uniques[r], sizeof uniques[r], "%s%lld-%ld-%ld-%ld",
                                               unique_prefix, run_id, w->index, i, r);
    }
    double start = now();
    int failed = mysql_stmt_execute(s) != 0;
    if (!failed && ncols > 0) {
      int rc;
      while ((rc = mysql_stmt_fetch(s)) == 0 || rc == MYSQL_DATA_TRUNCATED) ++w->rows;
      failed = rc == 1;
      mysql_stmt_free_result(s);
    }
    if (record_latency(w, now() - start) != 0) failed = 1;
    if (o->busy_us > 0) spin(o->busy_us);
    if (failed && w->failures++ == 0) {
      snprintf(w->error, sizeof w->error, "%s", mysql_stmt_error(s));
    }
  }
out:
  free_result_columns(columns, ncols);
  free(params);
  free(uniques);
  free(unique_lens);
  if (s) mysql_stmt_close(s);
  mysql_close(m);
  return NULL;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int parse_param(const char* arg, struct param* p) {
  if (strlen(arg) < 2 || arg[1] != ':' || strchr("sidnu", arg[0]) == NULL) return -1;
  p->kind = arg[0];
  p->text = arg + 2;
  char* end = NULL;
  if (p->kind == 'i') p->int_value = strtoll(p->text, &end, 10);
  if (p->kind == 'd') p->double_value = strtod(p->text, &end);
  if ((p->kind == 'i' || p->kind == 'd') && (end == p->text || *end != '\0')) return -1;
  return 0;
}

int main(int argc, char** argv) {
  struct options o;
  memset(&o, 0, sizeof o);
  o.host = "127.0.0.1";
  o.user = "root";
  o.password = getenv("MYSQL_PWD");
  o.port = 3306;
  o.threads = 8;
  o.requests = 10000;
  o.rows = 1;
  int c;
  while ((c = getopt(argc, argv, "h:P:u:D:c:n:d:q:a:r:R:b:")) != -1) {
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
      case 'd':
        o.seconds = atof(optarg);
        break;
      case 'q':
        o.sql = optarg;
        break;
      case 'r':
        o.rows = atol(optarg);
        break;
      case 'R':
        o.rate = atof(optarg);
        break;
      case 'b':
        o.busy_us = atof(optarg);
        break;
      case 'a':
        if (o.nparams == kMaxParams || parse_param(optarg, &o.params[o.nparams]) != 0) {
          fprintf(stderr, "bad parameter %s (s:TEXT, i:N, d:X, n:, u:PREFIX)\n", optarg);
          return 2;
        }
        ++o.nparams;
        break;
      default:
        fprintf(stderr,
                "usage: MYSQL_PWD=.. %s -h host -P port -u user -D db -c threads "
                "(-n requests | -d seconds) -q sql [-r rows] [-R rate] [-b busy_us] "
                "[-a s:TEXT|i:N|d:X|n:|u:PREFIX]...\n",
                argv[0]);
        return 2;
    }
  }
  if (o.sql == NULL || o.threads < 1 || o.rows < 1 || (o.seconds <= 0 && o.requests < o.threads)) {
    fprintf(stderr, "need -q sql, -c >= 1 and -d seconds or -n >= -c\n");
    return 2;
  }
  mysql_library_init(0, NULL, NULL);
  struct worker* workers = calloc((size_t)o.threads, sizeof *workers);
  pthread_t* ids = calloc((size_t)o.threads, sizeof *ids);
  long per = o.requests / o.threads, offset = 0;
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  run_id = (long long)wall.tv_sec * 1000 + wall.tv_nsec / 1000000;
  for (long t = 0; t < o.threads; ++t) {
    workers[t].opt = &o;
    workers[t].count = t == o.threads - 1 ? o.requests - offset : per;
    workers[t].index = t;
    offset += workers[t].count;
    pthread_create(&ids[t], NULL, run, &workers[t]);
  }
  pthread_mutex_lock(&ready_mu);
  while (ready_count < o.threads) pthread_cond_wait(&ready_cv, &ready_mu);
  double start = now();
  deadline = start + o.seconds;
  go = 1;
  pthread_cond_broadcast(&ready_cv);
  pthread_mutex_unlock(&ready_mu);
  long failures = 0, total = 0;
  long long rows = 0;
  for (long t = 0; t < o.threads; ++t) {
    pthread_join(ids[t], NULL);
    failures += workers[t].failures;
    total += workers[t].done;
    rows += workers[t].rows;
    if (workers[t].failures && workers[t].error[0]) {
      fprintf(stderr, "thread %ld: %s\n", t, workers[t].error);
    }
  }
  double elapsed = now() - start;
  double* latencies = calloc(total ? (size_t)total : 1, sizeof *latencies);
  long k = 0;
  for (long t = 0; t < o.threads; ++t) {
    memcpy(latencies + k, workers[t].latencies, (size_t)workers[t].done * sizeof *latencies);
    k += workers[t].done;
    free(workers[t].latencies);
  }
  qsort(latencies, (size_t)total, sizeof *latencies, by_value);
  long p99 = (long)((double)total * 0.99);
  if (p99 >= total) p99 = total - 1;
  printf(
      "requests %ld threads %ld failures %ld rows %lld seconds %.3f requests/s %.0f p99_ms %.3f\n",
      total, o.threads, failures, rows, elapsed, total ? (double)total / elapsed : 0.0,
      total ? latencies[p99] * 1000.0 : 0.0);
  free(ids);
  free(workers);
  free(latencies);
  mysql_library_end();
  return failures ? 1 : 0;
}
