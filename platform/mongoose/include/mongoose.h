/* mongoose.h - C interface of the embedded web-server library lib/libmongoose.so.
 *
 * The library serves HTTP over the CivetWeb engine. A server is started with mg_start and a list
 * of options; every request reaches the caller's callback with a connection record that begins
 * with struct mg_request_info, so the connection address is also the address of that record.
 */
#ifndef MONGOOSE_H
#define MONGOOSE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MG_MAX_HEADERS 32

/* One request header: both pointers are non-null in a slot in use. */
struct mg_header {
  char *header_name;
  char *header_value;
};

/* What the library knows of the request being served. The texts are NUL-terminated and stay
 * valid for the call of the callback; a text the request does not carry is null. */
struct mg_request_info {
  void *user_data;              /* the user data given to mg_start */
  char *request_method;         /* "GET", "POST", ... */
  char *uri;                    /* decoded path, without the query string */
  char *http_version;           /* "1.0" or "1.1" */
  char *query_string;           /* the text after '?', or null */
  char *remote_user;            /* the authenticated user, or null */
  char *log_message;            /* the message of an MG_EVENT_LOG event, or null */
  unsigned int remote_ip;       /* client IPv4 address, first dotted part most significant */
  int remote_port;              /* client port */
  int status_code;              /* reply status, once known */
  int is_ssl;                   /* 1 on a TLS connection */
  int num_headers;              /* header slots in use, 0 to MG_MAX_HEADERS */
  struct mg_header http_headers[MG_MAX_HEADERS];
};

/* One row of the option table that mg_get_valid_option_names returns; the table ends with a row
 * whose short_name is null. */
struct cfg_option {
  const char *short_name;       /* one-letter flag */
  const char *long_name;        /* option name */
  const char *default_value;    /* default, or null for none */
};

enum mg_event {
  MG_NEW_REQUEST = 0,       /* a request has arrived; a non-null result means it was answered */
  MG_HTTP_ERROR = 1,        /* the library is about to send an error reply (status_code is set) */
  MG_EVENT_LOG = 2,         /* the library has a message to log (log_message is set) */
  MG_INIT_SSL = 3,          /* the TLS context is being set up */
  MG_REQUEST_COMPLETE = 4   /* the reply to a request has been sent */
};

struct mg_context;
struct mg_connection;

typedef void *(*mg_callback_t)(enum mg_event event, struct mg_connection *conn,
                               const struct mg_request_info *request_info);

struct mg_context *mg_start(mg_callback_t callback, void *user_data, const char **options);
void mg_stop(struct mg_context *ctx);
const char *mg_get_option(const struct mg_context *ctx, const char *name);
const struct cfg_option *mg_get_valid_option_names(void);
int mg_modify_passwords_file(const char *passwords_file_name, const char *domain,
                             const char *user, const char *password);
int mg_write(struct mg_connection *conn, const void *buf, size_t len);
void mg_send_file(struct mg_connection *conn, const char *path);
int mg_read(struct mg_connection *conn, void *buf, size_t len);
const char *mg_get_header(const struct mg_connection *conn, const char *name);
int mg_get_var(const char *data, size_t data_len, const char *var_name, char *buf, size_t buf_len);
int mg_get_cookie(const struct mg_connection *conn, const char *cookie_name, char *buf,
                  size_t buf_len);
const char *mg_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MONGOOSE_H */
