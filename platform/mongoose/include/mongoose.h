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
  char* header_name;
  char* header_value;
};

/* What the library knows of the request being served. The texts are NUL-terminated and stay
 * valid for the call of the callback; a text the request does not carry is null. */
struct mg_request_info {
  void* user_data;        /* the user data given to mg_start */
  char* request_method;   /* "GET", "POST", ... */
  char* uri;              /* decoded path, without the query string */
  char* http_version;     /* "1.0" or "1.1" */
  char* query_string;     /* the text after '?', or null */
  char* remote_user;      /* the authenticated user, or null */
  char* log_message;      /* the message of an MG_EVENT_LOG event, or null */
  unsigned int remote_ip; /* client IPv4 address, first dotted part most significant;
                             0 for a client that is not reached over IPv4 */
  int remote_port;        /* client port */
  int status_code;        /* reply status, once known (0 for MG_NEW_REQUEST) */
  int is_ssl;             /* 1 on a TLS connection */
  int num_headers;        /* header slots in use, 0 to MG_MAX_HEADERS; later headers of
                             the request are not in the record (mg_get_header finds them) */
  struct mg_header http_headers[MG_MAX_HEADERS];
};

/* One row of the option table that mg_get_valid_option_names returns; the table ends with a row
 * whose short_name is null. */
struct cfg_option {
  const char* short_name;    /* one-letter flag */
  const char* long_name;     /* option name */
  const char* default_value; /* default, or null for none */
};

/* The binding reads these records by their 32-bit layout. */
#if defined(__i386__)
#ifdef __cplusplus
#define MG_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define MG_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
MG_LAYOUT_CHECK(sizeof(struct mg_request_info) == 304, "mg_request_info is 304 bytes");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, request_method) == 4, "request_method at 4");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, uri) == 8, "uri at 8");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, http_version) == 12, "http_version at 12");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, query_string) == 16, "query_string at 16");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, remote_user) == 20, "remote_user at 20");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, log_message) == 24, "log_message at 24");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, remote_ip) == 28, "remote_ip at 28");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, remote_port) == 32, "remote_port at 32");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, status_code) == 36, "status_code at 36");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, is_ssl) == 40, "is_ssl at 40");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, num_headers) == 44, "num_headers at 44");
MG_LAYOUT_CHECK(offsetof(struct mg_request_info, http_headers) == 48, "http_headers at 48");
MG_LAYOUT_CHECK(sizeof(struct mg_header) == 8, "mg_header is 8 bytes");
MG_LAYOUT_CHECK(sizeof(struct cfg_option) == 12, "cfg_option is 12 bytes");
#undef MG_LAYOUT_CHECK
#endif

enum mg_event {
  MG_NEW_REQUEST = 0,     /* a request has arrived; a non-null result means it was answered */
  MG_HTTP_ERROR = 1,      /* the library is about to send an error reply (status_code is set);
                             a non-null result means the callback sent the reply itself; the
                             library's own carries no byte of the request in its status line
                             or headers, and closes the connection */
  MG_EVENT_LOG = 2,       /* the library has a message to log (log_message is set); a non-null
                             result means the callback logged it, so the library does not */
  MG_INIT_SSL = 3,        /* the TLS context is being set up: the connection argument is the
                             engine's TLS context; a non-null result means the callback set it up */
  MG_REQUEST_COMPLETE = 4 /* the reply to a request has been sent (status_code is set) */
};

struct mg_context;
struct mg_connection;

/* Called on the thread that serves the connection. The record and its texts are valid for the
 * call only; the connection functions below accept the connection only on that thread, during
 * that call. Authentication (protect_uri, global_passwords_file) is checked before
 * MG_NEW_REQUEST, so a protected request reaches the callback only with valid credentials. */
typedef void* (*mg_callback_t)(enum mg_event event, struct mg_connection* conn,
                               const struct mg_request_info* request_info);

/* Starts a server. options: null, or a null-terminated array of name, value, name, value ...,
 * each name long or one-letter short (see mg_get_valid_option_names); a later value of the same
 * option wins; an option not given takes its default. The array and its texts are not kept.
 * Beyond the table, the long name request_timeout_ms is also taken (default 10000): how long
 * the server waits on a client, for the bytes of a request and for a write to make progress;
 * a request whose reply makes no progress for that long ends and its connection closes. So is
 * cgi_timeout_ms (default 30000): a CGI script that takes no input and gives no output for that
 * long is killed, and a client still waiting for its headers gets 504. Both take a whole number
 * of milliseconds above 0.
 * enable_keep_alive and enable_directory_listing take "yes" or "no" only; listening_ports may
 * not be empty. callback may be null: the engine then serves every request. Returns the
 * server context, or null when no server started (unknown option, option without a value or
 * with a bad one, port in use ...), with the reason on standard error in one line. */
struct mg_context* mg_start(mg_callback_t callback, void* user_data, const char** options);
/* Stops the server and waits for its threads; the context is gone afterwards. Null is ignored. */
void mg_stop(struct mg_context* ctx);
/* The running server's value of an option, by long or short name: the value given to mg_start,
 * else the default, else "" for an option without default; for listening_ports the ports as
 * bound (a port given as 0 shows the port the system chose). Null for an unknown name. The
 * text stays valid until mg_stop. */
const char* mg_get_option(const struct mg_context* ctx, const char* name);
/* The library's static option table, ended by a row whose short_name is null. */
const struct cfg_option* mg_get_valid_option_names(void);
/* Edits an htdigest file of user:domain:hash lines (hash = MD5 of "user:domain:password" in
 * lower-case hex): adds the user, changes the password of an existing one, or deletes the user
 * when password is "" or null. Lines that the edit does not concern (comments, other users,
 * lines of any other form) stay as they were, in their order. The file is created when missing
 * and replaced whole, keeping its permissions, so a failure leaves it as it was. 1 on success,
 * 0 on failure (unwritable place, a ':' or line end in user or domain, a null name). */
int mg_modify_passwords_file(const char* passwords_file_name, const char* domain, const char* user,
                             const char* password);
/* Sends len bytes as they are (the callback writes its own status line and headers). Small
 * writes are gathered and sent together with the next one, at the latest when the callback
 * returns (or calls mg_read or mg_send_file). Returns len when all were sent or gathered, 0 or
 * -1 when the peer has gone, the write made no progress for request_timeout_ms or an earlier
 * write of the reply failed: the rest of the reply is then dropped. A reply written this way
 * carries no length the library could check, so its connection closes after it, also with
 * enable_keep_alive. */
int mg_write(struct mg_connection* conn, const void* buf, size_t len);
/* Sends a whole reply for the file at path: status line, headers, body; a missing file gives
 * a 404 reply. */
void mg_send_file(struct mg_connection* conn, const char* path);
/* Reads up to len bytes of the request body into buf. Returns the count read, 0 at the end of
 * the body, -1 on error. */
int mg_read(struct mg_connection* conn, void* buf, size_t len);
/* The value of the first request header of that name (any letter case), or null. The text
 * stays valid for the request. */
const char* mg_get_header(const struct mg_connection* conn, const char* name);
/* Finds var_name in the first data_len bytes of form-encoded data ("a=1&b=2"; names match
 * without regard to letter case, the first match wins), decodes %XX and '+' (a malformed
 * escape stays as it is) and writes the value, NUL-terminated, from buf's first byte, never
 * more than buf_len bytes. Returns the value's length (a %00 counts as one byte); -1 when the
 * variable is absent (buf holds ""); -2 when buf is null, buf_len is 0 or the value with its
 * NUL does not fit (then all buf_len bytes are zero, so no cut-off value is left). */
int mg_get_var(const char* data, size_t data_len, const char* var_name, char* buf, size_t buf_len);
/* The value of the first cookie of exactly that name (letter case counts) over every Cookie
 * header of the request, in order ("a=1; b=2", also "a=1;b=2"), blanks around the value
 * dropped, written and returned as by mg_get_var (no decoding): its length, -1 when the cookie
 * or the header is absent, -2 when it does not fit (buf all zero). */
int mg_get_cookie(const struct mg_connection* conn, const char* cookie_name, char* buf,
                  size_t buf_len);
/* The version text of the engine underneath ("1.15"). */
const char* mg_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MONGOOSE_H */
