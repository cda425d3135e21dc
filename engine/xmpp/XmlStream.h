#pragma once

#include <iksemel.h>

#include <cstddef>

#include "engine/xmpp/StanzaTypes.h"
#include "engine/xmpp/StreamTls.h"

namespace korvane {

// The XML stream of the XMPP client over iksemel's SAX parser: bytes from a
// connected socket (or fed by hand) become complete top-level elements handed
// to a stream hook; elements and raw text go out through the same socket, in
// TLS once STARTTLS has completed; SASL PLAIN and DIGEST-MD5 are carried here.
// The handle is the iksemel parser; these functions are ours ("kvx", never the
// library's iks_ stream functions, which iksemel also exports).
//
// Threads: one reader thread calls kvx_recv (all hooks, the TLS handshake and
// the DIGEST-MD5 answers run on it); kvx_send* may come from any thread: one
// lock per stream serialises the socket and the TLS session, so texts never
// interleave. kvx_disconnect and kvx_stream_delete must not run while the
// reader is inside kvx_recv (join the reader first), except on the reader
// itself after its loop. Every blocking step has a deadline: the TLS handshake
// and each send (StreamTlsSettings), each receive wait (its time-out).

// Results: 0 success.
enum kvx_result : int {
  KVX_OK = 0,
  KVX_NOMEM = 1,
  KVX_BADXML = 2,  // malformed XML, or a stanza past the size or depth limits
  KVX_HOOK = 3,
  KVX_NET_NODNS = 4,
  KVX_NET_NOSOCK = 5,
  KVX_NET_NOCONN = 6,  // no transport (never connected, or reset)
  KVX_NET_RWERR = 7,   // read or write failed, send timed out, peer closed
  KVX_NET_NOTSUPP = 8,
  KVX_NET_TLSFAIL = 9,
};

// Node types given to the stream hook.
enum kvx_nodetype : int {
  KVX_NODE_START = 0,   // the opening stream:stream element
  KVX_NODE_NORMAL = 1,  // a complete top-level element
  KVX_NODE_ERROR = 2,   // a complete stream:error element
  KVX_NODE_STOP = 3,    // the closing stream tag; no element
};

enum kvx_sasltype : int { KVX_SASL_PLAIN = 0, KVX_SASL_DIGEST_MD5 = 1 };

// Stream record flags.
inline constexpr unsigned kStreamForeignSocket = 1;
inline constexpr unsigned kStreamTlsPending = 2;
inline constexpr unsigned kStreamTlsActive = 4;

// Limits on one top-level element (a hostile server cannot make us grow
// without end): its text, names and attribute bytes, and its nesting depth.
inline constexpr size_t kMaxStanzaBytes = 8u << 20;
inline constexpr int kMaxStanzaDepth = 128;

// The hook owns the element it gets (null for KVX_NODE_STOP) and deletes it.
// A non-zero result ends the parse and is returned by kvx_recv / kvx_feed.
using kvx_stream_hook = int (*)(void* userData, int type, iks* node);
using kvx_log_hook = void (*)(void* userData, const char* data, size_t size, int incoming);

// Null when memory runs out. Free with kvx_stream_delete.
iksparser* kvx_stream_new(const char* nameSpace, void* userData, kvx_stream_hook streamHook);
// Resets (closing the socket) and frees the stream.
void kvx_stream_delete(iksparser* prs);

// Binds a connected socket; the stream owns it from now on (the reset closes
// it) and makes it non-blocking. 0, or 1 when the buffer cannot be made.
int kvx_connect_fd(iksparser* prs, int fd);
void kvx_set_log_hook(iksparser* prs, kvx_log_hook logHook);
void kvx_set_tls_settings(iksparser* prs, const StreamTlsSettings& settings);
// The domain the stream addresses: DIGEST-MD5's default realm and digest-uri
// host, and the name the TLS certificate must carry. Set once; later calls
// keep the first.
void kvx_set_server(iksparser* prs, const char* server);
const char* kvx_server(iksparser* prs);
unsigned kvx_flags(iksparser* prs);
bool kvx_is_secure(iksparser* prs);

// "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams'
//  xmlns='NS' to='TO' version='1.0'>"
int kvx_send_header(iksparser* prs, const char* to);
// 0, 6 without a transport, 7 when the write failed or missed its deadline.
int kvx_send_raw(iksparser* prs, const char* text);
int kvx_send(iksparser* prs, iks* node);

// Waits up to timeoutSeconds (-1: no limit) for the socket, or for `wakeFd`
// when it is above 0 (up to 16 bytes are then read from it and dropped), reads
// and parses, then goes on with no wait until nothing more is ready. 0 when
// the wait ended (parsed, nothing came, or woken), 6 without a transport, 7
// on a read error or a closed connection, else the parse's first non-zero
// result (hook results, 2 malformed XML, 9 TLS refused or failed).
int kvx_recv(iksparser* prs, int timeoutSeconds, int wakeFd);
// Parses bytes as if they had been received (the fuzz target and the
// benchmark). Same results as the parse step of kvx_recv.
int kvx_feed(iksparser* prs, const char* data, size_t size);

// Sends STARTTLS after preparing the TLS context; the server's proceed runs
// the handshake inside the next receive (its failure, or a failure element,
// ends that receive with 9). Bytes that follow proceed before the handshake
// are refused (9): they would otherwise pass as if they came through TLS.
int kvx_start_tls(iksparser* prs);
// PLAIN is refused (8) on a stream without TLS. DIGEST-MD5 answers the
// challenge itself and checks the server's rspauth: a wrong or missing proof
// reaches the hook as a SASL failure element instead of the success. The
// credentials are copied and wiped at the reset. 8 for other types.
int kvx_start_sasl(iksparser* prs, kvx_sasltype type, const char* username, const char* password);
// Resets the stream: TLS ends, the socket is closed once, the partial element
// is dropped, the flags are cleared. The server name survives.
void kvx_disconnect(iksparser* prs);

// The negotiated TLS version ("TLSv1.3"), empty without TLS.
const char* kvx_tls_version(iksparser* prs);

}  // namespace korvane
